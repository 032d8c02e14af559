// "Run Kestro": hands this very file to the installed archiver application.
#pragma once
#include "platform/win.h"

bool launch_archiver();  // true when the archiver was started

enum : size_t {
    ARCHIVER_VALUE_SIZE = 261,  // room given to the registry read
    ARCHIVER_LINE_SIZE = 524,   // 260 of value, a blank, 260 of path, two quotes, NUL
};

// Turns the registry's open command, already in `line`, into the command line for the file
// at `own_path`: the value up to its first blank outside a leading quoted program path (a blank
// added when it has none), then the quoted path; a disk set with .zip volumes names the path with the extension zip.
void archiver_command_line(char* line, LPCSTR own_path, DWORD flags);
