// The ZIP CRC-32: reflected polynomial 0xEDB88320, register preset to all ones, result
// complemented. One table in the run state, built once at start-up.
#pragma once
#include "platform/win.h"

void build_crc_table();
// Runs the register over count bytes and returns it (not complemented).
DWORD crc_update(DWORD reg, const BYTE* bytes, size_t count);
