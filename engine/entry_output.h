// Turns one entry into a file under the target folder: path, folders, overwrite question,
// output gathered into runs and counted in portions, CRC, times.
#pragma once
#include "inflate/inflate_io.h"  // flush_window, the sink end of the decoder, is defined here
#include "platform/win.h"

// Refuses (fatal message naming it) an entry name that the rule of engine/names.h refuses, or
// a name stored as UTF-8 (unicode_name) that is not valid UTF-8; puts the name Windows creates
// for it in entry_path. name holds at most NAME_BYTES bytes.
void check_entry_name(const char* name);
void compose_output_path();
void make_folders();
// Creates the entry's file, asking whether to overwrite it when it exists and overwrite_all is
// off: 1 created, 0 pass over; Cancel unwinds with code 1.
int open_output();
void extract_entry();
// Gathers count bytes of output into out_buf. Each whole portion is counted (bytes_done, the
// meter), added to the CRC and followed by the busy pump when due; a full run is written.
void take_output(const BYTE* data, UINT count);
void count_portion();  // the portion that ends at out_count
void write_gathered();  // writes the out_count bytes gathered; a write error ends the run
// A write went out: the busy pump runs unless it ran less than 20 ms ago.
void note_written();
// Ends the run with the write error naming the entry unless result is count.
void check_written(UINT result, UINT count);
// Runs the busy pump when a write skipped it since it last ran: the end of a run makes up for
// the last skipped one.
void pump_if_owed();
void stamp_output_time();
