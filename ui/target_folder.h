// The target folder: its default, the folder a run starts with, the folder browser.
#pragma once
#include "platform/win.h"

// Fills `destination` (PATH_TEXT bytes) from TMP, TEMP or the Windows folder's TEMP; false
// and `destination` untouched when none of them is usable.
bool default_folder(char* destination);
// The folder as a run starts with it: the default when the file names none, the current folder
// for ".".
void settle_target_folder();
// The Browse button: the shell's folder browser; a chosen folder goes to target_folder and
// into the folder field.
void browse_for_folder(HWND dialog);
