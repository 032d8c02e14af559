// Starting other programs: the change to the target folder and the command launcher.
#pragma once
#include "core/run_state.h"

// 0 when the current directory is now `path`, 1 otherwise; `path` is left as it was.
int change_to_folder(char* path);

enum LaunchMode {
    LAUNCH_DIRECT,  // a program started with the whole command line; no message on failure
    LAUNCH_SHELL,   // the shell opens the file with its associated program
};

// Direct mode returns a value above 31 when the program started, else the system's error (as
// WinExec counted). Shell mode returns ShellExecuteW's result when it is above 32, else 0
// after a message.
INT_PTR launch_command(LPCSTR command, LPCSTR params, LaunchMode mode);
#ifdef _WIN32
// "Error N running command ..." in a box.
void show_launch_error(INT_PTR code, LPCSTR command);
// The verb a command is opened with: Install when the file asks for it, else the default one.
LPCWSTR launch_verb();
#endif

// A direct command line holds a program's path and a quoted path of a file, as the archiver's
// has them, or a command and its parameters.
enum : size_t {
    COMMAND_LINE_CHARS = PATH_CHARS + 1 + PATH_CHARS + 2,
    COMMAND_LINE_SIZE = utf8_room(COMMAND_LINE_CHARS),
};
static_assert(COMMAND_LINE_CHARS >= 2 * COMMAND_CHARS + 1, "a command and its parameters");

// The direct mode's command line: the command, then a blank and the parameters when there are
// any (no trailing blank otherwise). Cut to fit `cap`.
void build_command_line(char* line, size_t cap, LPCSTR command, LPCSTR params);
// Splits a command at its last backslash and returns the file part. The folder keeps that
// backslash after a colon, a backslash or a period (C:\, ..\) and when it is the command's
// first character (the root of the current drive); no backslash gives an empty folder.
LPCSTR split_command(LPCSTR command, char* folder, size_t cap);
