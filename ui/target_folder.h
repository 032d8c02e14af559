// The target folder: its default, the check of its characters, the folder browser.
#pragma once
#include "platform/win.h"

// Fills `destination` (PATH_TEXT bytes) from TMP, TEMP or the Windows folder's TEMP; false
// and `destination` untouched when none of them is usable.
bool default_folder(char* destination);
// True when the name holds a double-byte character with a slash or backslash byte, which the
// byte-wise path handling would split in the wrong place.
bool folder_has_bad_chars(const char* name);
// The Browse button: the shell's folder browser; a chosen folder goes to target_folder and
// into the folder field.
void browse_for_folder(HWND dialog);
