// Starting other programs: the change to the target folder and the command launcher.
#pragma once
#include "platform/win.h"

// 0 when the current directory is now `path`, 1 otherwise; `path` is left as it was.
int change_to_folder(char* path);

enum LaunchMode {
    LAUNCH_DIRECT,  // WinExec with the whole command line; no message on failure
    LAUNCH_SHELL,   // the shell opens the file with its associated program
};

// Direct mode returns WinExec's result. Shell mode returns ShellExecuteA's result when it
// is above 32, else 0 after a message; `shell_result`, when given, receives it in any case.
INT_PTR launch_command(LPCSTR command, LPCSTR params, LaunchMode mode,
                       INT_PTR* shell_result = nullptr);

enum : size_t { COMMAND_LINE_SIZE = 740 };

// The direct mode's command line: the command, then a blank and the parameters when there are
// any (no trailing blank otherwise). Cut to fit `cap`.
void build_command_line(char* line, size_t cap, LPCSTR command, LPCSTR params);
// Splits a command at its last backslash and returns the file part. The folder keeps that
// backslash after a colon, a backslash or a period (C:\, ..\) and when it is the command's
// first character (the root of the current drive); no backslash gives an empty folder.
LPCSTR split_command(LPCSTR command, char* folder, size_t cap);
