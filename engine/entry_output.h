// Turns one entry into a file under the target folder: path, folders, overwrite question,
// output in portions of 2048 bytes, CRC, times.
#pragma once
#include "inflate/inflate_io.h"  // flush_window, the sink end of the decoder, is defined here
#include "platform/win.h"

// Refuses (fatal message naming it) an entry name that the rule of engine/names.h refuses, or
// a name stored as UTF-8 (unicode_name) that is not valid UTF-8; puts the name Windows creates
// for it in entry_path. name holds at most NAME_BYTES bytes.
void check_entry_name(const char* name);
void compose_output_path();
void make_folders();
int confirm_overwrite();  // 1 extract, 0 pass over; Cancel unwinds with code 1
void create_output();
void extract_entry();
void flush_output();  // the waiting portion in out_buf
// Counts, checks and writes count bytes of output from data (the meter moves by them).
void write_portion(const BYTE* data, UINT count);
// Tests a write of out_count bytes (check_written: of count bytes); the busy pump follows
// unless it ran less than 20 ms ago.
void check_write(UINT result);
void check_written(UINT result, UINT count);
// Runs the busy pump when a write skipped it since it last ran: the end of a run makes up for
// the last skipped one.
void pump_if_owed();
void stamp_output_time();
