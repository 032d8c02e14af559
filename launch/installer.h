// Installer mode: the fresh folder the files are extracted to, the command run from it, and the
// removal of that folder afterwards.
#pragma once
#include "core/run_state.h"

enum : DWORD {
    INSTALL_NAME_TRIES = 64,  // names tried before giving up on a parent folder
    // Room for paths below the folder during the removal walk: the longest an entry makes.
    WALK_PATH_SIZE = ENTRY_TEXT,
};

// Creates a folder "<parent>\ksxXXXXXXXX" (8 hex digits from `seed`) that did not exist before
// and writes its path to `folder` (PATH_TEXT bytes). A name that is taken gives the next seed;
// false when the path does not fit, the parent refuses the folder, or every try was taken.
bool make_install_folder(char* folder, LPCSTR parent, DWORD seed);

struct RemovalCount {
    DWORD removed;  // files, links and folders deleted, the folder itself included
    DWORD left;     // what could not be deleted (in use, refused, path too long)
};

// Deletes `folder` and everything below it. A link or junction is deleted itself and never
// entered, so nothing outside the folder is touched; what cannot be deleted stays, the rest goes.
RemovalCount remove_install_folder(LPCSTR folder);

enum RunOutcome {
    RUN_ENDED,        // the command ran and ended; its exit code is known
    RUN_NOT_STARTED,  // nothing was started (a message said why)
    RUN_NOT_AWAITED,  // started, but the wait failed: it may still be running
};

// How a command is started: a program itself, a batch file (.bat, .cmd) by the command
// interpreter, a package (.msi) by the Windows Installer. By the ending, in any case.
enum CommandKind { COMMAND_PROGRAM, COMMAND_BATCH, COMMAND_PACKAGE };
CommandKind command_kind(LPCSTR command);

// Runs the command (relative: a file in `folder`) from `folder` with params, and waits for it
// and every process it starts while the dialog stays responsive; the exit code (the command's
// own) is stored only for RUN_ENDED.
RunOutcome run_and_wait(LPCSTR command, LPCSTR params, LPCSTR folder, DWORD* exit_code);
