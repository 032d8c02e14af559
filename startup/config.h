// The header texts and the self-checks that refuse a damaged, truncated or changed file.
#pragma once
#include "core/config_block.h"

DWORD config_entry_point_rva();

void verify_stub_crc(DWORD length, DWORD expected_crc, const BYTE* pattern);
void read_header_texts();
// The publisher's texts in the chosen language (UTF-8: message, title and information, each
// NUL-ended, length bytes in all) in place of the header texts they give.
void take_publisher_texts(const char* texts, DWORD length);
void check_end_record();
// Every part of a set beside the program is there with its size (the program at least the part
// size, the others but the last exactly, the last ending with the end record), else a message
// names the first that is missing or damaged and the run ends: before anything is written.
void check_parts();
bool verify_entry_point();
DWORD pe_headers_end(const BYTE* dos_header);
