// Installer mode's command: started through the shell with a process handle, and waited for
// while the dialog goes on painting.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "launch/installer.h"
#include "launch/launcher.h"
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
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (state.main_window && IsDialogMessageW(state.main_window, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

RunOutcome run_and_wait(LPCSTR command, LPCSTR params, LPCSTR folder, DWORD* exit_code) {
    // The command is the folder and a command of the file; the folder at most a path.
    WCHAR wide_command[PATH_CHARS + 1 + COMMAND_CHARS + 1];
    WCHAR wide_params[COMMAND_CHARS + 1];
    WCHAR wide_folder[PATH_CHARS + 1];
    sys_widen(command, wide_command, PATH_CHARS + 1 + COMMAND_CHARS + 1);
    sys_widen(params, wide_params, COMMAND_CHARS + 1);
    sys_widen(folder, wide_folder, PATH_CHARS + 1);
    SHELLEXECUTEINFOW run;
    fill_bytes(&run, 0, sizeof run);
    run.cbSize = sizeof run;
    // The shell shows no box of its own: a failure gets the launcher's message below.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.hwnd = state.main_window;
    run.lpVerb = launch_verb();
    run.lpFile = wide_command;
    run.lpParameters = params[0] ? wide_params : nullptr;
    run.lpDirectory = wide_folder;
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&run)) {
        INT_PTR code = reinterpret_cast<INT_PTR>(run.hInstApp);
        if (code > 32 || code == 0) code = static_cast<INT_PTR>(GetLastError());
        show_launch_error(code, command);
        return RUN_NOT_STARTED;
    }
    // Without a process there is nothing to wait for: the caller must not remove the files
    // from under a program that may still be using them.
    if (!run.hProcess) return RUN_NOT_AWAITED;
    bool ended = wait_for_process(run.hProcess) && GetExitCodeProcess(run.hProcess, exit_code);
    CloseHandle(run.hProcess);
    return ended ? RUN_ENDED : RUN_NOT_AWAITED;
}
