// Archives that span several removable disks labelled "PKBACK# nnn", and archives in parts
// beside the program.
#pragma once
#include "core/run_state.h"
#include "platform/win.h"

// Asks for disk wanted until the drive holds it (or the user says to take the disk that is
// in), and opens its volume, named as the program is with the extension .EXE or .ZIP: the
// caller takes the handle. The disk taken is current_disk from here on. Unwinds when the user
// gives up or the volume cannot be opened.
HFILE open_disk_volume(WORD wanted, bool exe_names);
WORD label_disk_number(LPCSTR drive);

// A set of parts beside the program, found by name in the program's folder, never asked for.
enum : size_t { VOLUME_PATH_SIZE = PATH_TEXT + 8 };
// The file of part disk (from 0): the program itself, then NAME.z02 ... NAME.zNN (two digits at
// least, as Info-ZIP numbers the parts of a split archive) and NAME.zip, the last; NAME is the
// program's name without its extension. path holds VOLUME_PATH_SIZE bytes.
void form_part_path(char* path, WORD disk);
// Opens part disk for reading; the caller takes the handle. A missing part ends the run with a
// message naming it.
HFILE open_part(WORD disk);
// Ends the run with the message (MSG_PART_MISSING, MSG_PART_DAMAGED) naming the part's file.
[[noreturn]] void part_fault(UINT message, const char* path);
