// Installer mode's steps around the one extraction: the fresh folder before it; after it the
// command, the wait, the removal and the exit code. The dialog calls them around its run; a run
// without any window calls the same two around run_extraction().
#pragma once
#include "platform/win.h"

bool installer_mode();
// A new folder under the user's temporary folder becomes target_folder; false after a message.
bool make_fresh_folder();
// Takes run_extraction()'s result. After a complete extraction runs the command from the folder
// and waits for it; removes the folder unless a started program may still use it; returns the
// exit code for the process (the command's own when it ran to its end).
DWORD finish_installer(int extraction_result);
