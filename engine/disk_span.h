// Archives that span several removable disks labelled "PKBACK# nnn".
#pragma once
#include "platform/win.h"

// Asks for disk wanted until the drive holds it (or the user says to take the disk that is
// in), and opens its volume, named as the program is with the extension .EXE or .ZIP: the
// caller takes the handle. The disk taken is current_disk from here on. Unwinds when the user
// gives up or the volume cannot be opened.
HFILE open_disk_volume(WORD wanted, bool exe_names);
WORD label_disk_number(LPCSTR drive);
