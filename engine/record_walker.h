// One extraction run: walks the archive's records front to back from archive_start.
#pragma once
#include "platform/win.h"

int run_extraction();  // 0 complete, 1 cancelled at an overwrite question, 2 aborted
void walk_records();
void read_local_header();
void read_central_header();
void read_end_record();
