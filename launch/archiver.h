// "Run Kestro": hands this very file to the installed archiver application.
#pragma once
#include "launch/launcher.h"

bool launch_archiver();  // true when the archiver was started

enum : size_t {
    ARCHIVER_VALUE_CHARS = 260,                           // room given to the registry read
    ARCHIVER_VALUE_SIZE = utf8_room(ARCHIVER_VALUE_CHARS),
    // The value, a blank, the path in two quotes.
    ARCHIVER_LINE_SIZE = utf8_room(ARCHIVER_VALUE_CHARS + 1 + PATH_CHARS + 2),
};
static_assert(size_t(ARCHIVER_LINE_SIZE) <= size_t(COMMAND_LINE_SIZE),
              "the archiver's line goes direct");

// Turns the registry's open command, already in `line`, into the command line for the file
// at `own_path`: the value up to its first blank outside a leading quoted program path (a blank
// added when it has none), then the quoted path; a disk set with .zip volumes names the path with the extension zip.
void archiver_command_line(char* line, LPCSTR own_path, DWORD flags);
