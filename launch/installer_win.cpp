// Installer mode's command: started through the shell with a process handle, and waited for
// while the dialog goes on painting.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "launch/installer.h"
#include "resources/resources.h"

// Messages keep flowing to every window of the thread (the dialog repaints, moves, and its
// buttons see clicks) until the process has ended; nothing spins while there is nothing to do.
static bool wait_for_process(HANDLE process) {
    HANDLE handles[1] = {process};
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) return true;
        if (woke != WAIT_OBJECT_0 + 1) return false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (state.main_window && IsDialogMessageA(state.main_window, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

RunOutcome run_and_wait(LPCSTR command, LPCSTR params, LPCSTR folder, DWORD* exit_code) {
    SHELLEXECUTEINFOA run;
    fill_bytes(&run, 0, sizeof run);
    run.cbSize = sizeof run;
    // The shell shows no box of its own: a failure gets the launcher's message below.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.hwnd = state.main_window;
    run.lpVerb = (stub_config.flags & SFX_INSTALL_VERB) ? "Install" : nullptr;
    run.lpFile = command;
    run.lpParameters = params[0] ? params : nullptr;
    run.lpDirectory = folder;
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&run)) {
        INT_PTR code = reinterpret_cast<INT_PTR>(run.hInstApp);
        if (code > 32 || code == 0) code = static_cast<INT_PTR>(GetLastError());
        wsprintfA(state.msg_buffer, resource_entry(MSG_ERROR_RUNNING), static_cast<int>(code),
                  command);
        show_box(state.main_window, state.msg_buffer, CAPTION, MB_OK);
        return RUN_NOT_STARTED;
    }
    // Without a process there is nothing to wait for: the caller must not remove the files
    // from under a program that may still be using them.
    if (!run.hProcess) return RUN_NOT_AWAITED;
    bool ended = wait_for_process(run.hProcess) && GetExitCodeProcess(run.hProcess, exit_code);
    CloseHandle(run.hProcess);
    return ended ? RUN_ENDED : RUN_NOT_AWAITED;
}
