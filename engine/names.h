// Names and paths as text: the one rule for the names of entries, the file-name part of a path,
// and whether a path or a drive is there. Nothing here touches the run state, so the engine,
// the dialog, start-up, the builder and the tool share one copy.
#pragma once
#include "platform/win.h"

// Why an entry name cannot be created as the archive names it; NAME_SAFE when it can.
enum : int {
    NAME_SAFE = 0,
    // a parent folder (".." and the like), a drive, or a leading separator with no target
    // folder to drop it
    NAME_LEAVES_FOLDER,
    NAME_DEVICE,              // a component Windows opens as a device: CON, nul.txt, COM1, ...
    NAME_RESERVED_CHARACTER,  // : < > " | ? * or a control character
    // an empty name or component ("a//b", "//server"), one of blanks and a dot, or a name that
    // ends in a "." component
    NAME_EMPTY,
};

// The rule for an entry name (UTF-8, as it will be created), applied per component: it is
// checked as Windows creates it below the target folder (under_folder: whether there is one)
// and the name Windows creates goes to out, which holds as many bytes as name (and may be
// name): without a leading separator, every component without its trailing dots and blanks,
// "." components left out. Windows drops those itself in an ordinary path but not in the
// \\?\ form of a long one; dropped here, every path form creates the same name. Returns the
// first fault met, or NAME_SAFE.
int entry_name_fault(const char* name, char* out, bool under_folder);
bool path_exists(LPCSTR path);
bool drive_is_valid(LPCSTR path);
// The part of path after its last separator (the first character is never one).
char* file_name_part(char* path);
const char* file_name_part(const char* path);
