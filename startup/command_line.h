// The command line: program-name split, "-info", AUTO / NOAUTO with an optional folder, SILENT.
#pragma once
#include "platform/win.h"

char* split_program_name(char* command_line);
bool has_info_request(const char* arguments);
// False when the folder after AUTO is longer than a path may be (nothing is taken then).
bool parse_auto_option(char* arguments);
// Finds "/SILENT" or "-SILENT" (any case) as a word of its own outside quotes, blanks it out so
// that the AUTO folder never takes it in, and says whether it was there.
bool take_silent_option(char* arguments);
