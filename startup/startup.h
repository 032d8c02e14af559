// Process entry, start-up sequence and teardown.
#pragma once
#include "platform/win.h"

extern "C" void stub_entry();
int stub_main(HINSTANCE instance, char* arguments);
void form_signatures();
// The five text blocks of the run state (title, command, parameters, information, message
// buffer), zero-filled; a block that cannot be had stays none.
void allocate_run_texts();
// The decoder's window and the input and output portions, zero-filled; false when one cannot
// be had (release_extractor frees what was).
bool allocate_buffers();
// Opens the archive, runs the self-checks, allocates the buffers and reads the header texts.
void init_extractor();
// Closes the archive and output files and frees the buffers (again: harmless).
void release_extractor();
// release_extractor, then every other block start-up and a run allocate: the text blocks, the
// password, the resource block and the start-up message. Again: harmless.
void release_run_state();
void own_name_from_disk(char* path);
