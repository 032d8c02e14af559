// The command of installer mode and of a silent run: created suspended, put into a job object
// of its own, resumed, and waited for until no process of the job is left, while the dialog
// goes on painting. A setup that hands over to another process and ends (a bootstrapper) is
// waited for through the process it started.
#include "core/abort.h"
#include "core/log.h"
#include "core/run_state.h"
#include "launch/installer.h"
#include "launch/launcher.h"

namespace {

// How often the job is asked whether a process of it is left. A completion port would say so
// at once, but it cannot be waited for together with the window's messages without a thread of
// its own, and the stub runs one thread.
enum : DWORD { JOB_POLL_MS = 100 };

// The command line: the interpreter in the system folder with its switches, the quoted path
// (folder and command), the parameters, a closing quote.
enum : size_t { LINE_UNITS = MAX_PATH + 32 + PATH_CHARS + 2 * COMMAND_CHARS + 8 };

// Messages keep flowing to every window of the thread (the dialog repaints, moves, and its
// buttons see clicks) until the job has no process left, or without a job until the process
// has ended. A job that cannot be asked leaves the process alone to wait for.
bool wait_for(HANDLE process, HANDLE job) {
    for (;;) {
        if (job) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts;
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts,
                                           sizeof counts, nullptr))
                job = nullptr;
            else if (counts.ActiveProcesses == 0)
                return true;
        }
        DWORD woke = MsgWaitForMultipleObjects(job ? 0 : 1, &process, FALSE,
                                               job ? JOB_POLL_MS : INFINITE, QS_ALLINPUT);
        if (woke == WAIT_FAILED) return false;
        if (!job && woke == WAIT_OBJECT_0) return true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (state.main_window && IsDialogMessageW(state.main_window, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// A job the process's children join too. A process may leave it on purpose (it asks to break
// away) and is then not waited for. None when the system refuses (a process already in a job
// that takes no other, before Windows 8): then the process alone is waited for.
HANDLE job_for(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    fill_bytes(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (AssignProcessToJobObject(job, process)) return job;
    CloseHandle(job);
    return nullptr;
}

}  // namespace

RunOutcome run_and_wait(LPCSTR command, LPCSTR params, LPCSTR folder, DWORD* exit_code) {
    log_line(LOG_STARTED, command, params);
    // A batch file is run by the command interpreter and a package by the Windows Installer,
    // both from the system folder, as the shell would open them; a program starts itself.
    static const char* const INTERPRETERS[] = {nullptr, "\\cmd.exe\" /d /s /c \"",
                                                "\\msiexec.exe\" /i "};
    CommandKind kind = command_kind(command);
    WCHAR line[LINE_UNITS];
    int n = 0;
    if (kind != COMMAND_PROGRAM) {
        line[n++] = '"';
        UINT length = GetSystemDirectoryW(line + n, MAX_PATH);
        if (length >= MAX_PATH) length = 0;
        n += (int)length;
        n += sys_widen(INTERPRETERS[kind], line + n, 24);
    }
    line[n++] = '"';
    // A relative command names a file in the folder, whatever the current directory is.
    if (!(command[0] == '\\' || (command[0] && command[1] == ':'))) {
        n += sys_widen(folder, line + n, PATH_CHARS + 1);
        line[n++] = '\\';
    }
    n += sys_widen(command, line + n, COMMAND_CHARS + 1);
    line[n++] = '"';
    if (params[0]) {
        line[n++] = ' ';
        n += sys_widen(params, line + n, COMMAND_CHARS + 1);
    }
    if (kind == COMMAND_BATCH) line[n++] = '"';
    line[n] = 0;

    WCHAR wide_folder[PATH_CHARS + 1];
    sys_widen(folder, wide_folder, PATH_CHARS + 1);
    STARTUPINFOW startup;
    fill_bytes(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    // Suspended until it is in the job, so that nothing it starts escapes the wait.
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        wide_folder, &startup, &started)) {
        show_launch_error((INT_PTR)GetLastError(), command);
        return RUN_NOT_STARTED;
    }
    HANDLE job = job_for(started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    bool ended = wait_for(started.hProcess, job) && GetExitCodeProcess(started.hProcess, exit_code);
    if (job) CloseHandle(job);
    CloseHandle(started.hProcess);
    if (!ended) return RUN_NOT_AWAITED;
    log_line(LOG_ENDED, *exit_code);
    return RUN_ENDED;
}
