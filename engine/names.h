// Names and paths as text: the file-name part of a path, whether an entry name stays inside the
// target folder, and whether a path or a drive is there. Nothing here touches the run state, so
// the engine, the dialog, start-up and the tool share one copy.
#pragma once
#include "platform/win.h"

// False for an entry name that would leave the target folder (under_folder: whether there is
// one; without it a leading separator would root the name at the top of the drive).
bool entry_name_is_safe(const char* raw_name, bool under_folder);
bool path_exists(LPCSTR path);
bool drive_is_valid(LPCSTR path);
// The part of path after its last separator (the first character is never one).
char* file_name_part(char* path);
const char* file_name_part(const char* path);
