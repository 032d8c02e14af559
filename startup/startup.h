// Process entry, start-up sequence and teardown.
#pragma once
#include "platform/win.h"

extern "C" void stub_entry();
int stub_main(HINSTANCE instance, char* arguments);
void form_signatures();
void init_extractor();
void release_extractor();
void own_name_from_disk(char* path);
