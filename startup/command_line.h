// The command line: program-name split, "-info", AUTO / NOAUTO with an optional folder, and
// the switches of unattended runs, help and the log.
#pragma once
#include "platform/win.h"

char* split_program_name(char* command_line);
bool has_info_request(const char* arguments);
// False when the folder after AUTO is longer than a path may be (nothing is taken then).
bool parse_auto_option(char* arguments);
enum : int {
    SWITCH_SILENT = 1,  // /S, /SILENT, /VERYSILENT, /Q, /QUIET
    SWITCH_HELP = 2,    // /?, /HELP
};
// Finds the switches (/ or -, any case, each a word of its own outside quotes) and blanks them
// out, so that the AUTO folder never takes one in; returns the SWITCH_ flags found. The file of
// /LOG=FILE or /LOG FILE (quoted when it holds a blank) goes to log_path (PATH_TEXT bytes),
// which is left as it was when there is none or it is longer than a path; the language of
// /LANG=xx to language (LANGUAGE_TAG_SIZE bytes) the same way, when a buffer is given.
int take_switches(char* arguments, char* log_path, char* language = nullptr);
