// The command line: program-name split, "-info", AUTO / NOAUTO with an optional folder.
#pragma once
#include "platform/win.h"

char* split_program_name(char* command_line);
bool has_info_request(const char* arguments);
void parse_auto_option(char* arguments);
