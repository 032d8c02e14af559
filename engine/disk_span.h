// Archives that span several removable disks labelled "PKBACK# nnn".
#pragma once
#include "platform/win.h"

void go_to_disk(WORD wanted, bool exe_names);
WORD label_disk_number(LPCSTR drive);
// After a short read in a disk set: moves on to disk current_disk + 1.
void continue_on_next_volume();
