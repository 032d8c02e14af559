// The bounded byte source over the archive: portions of up to 2048 bytes, decrypted in place.
#pragma once
#include "platform/win.h"

// Delivers the next byte of the current entry into *cell and returns 8, or returns 0 and leaves
// the cell alone when the entry's data is used up.
int next_byte(WORD* cell);
LONG refill_input();
// Reads exactly count bytes and stores a NUL after them; read_error(1) when short.
void read_exact(UINT count, void* buffer);
// Reads the current entry's encryption header through the byte source's file and checks the
// password against it (crypt/). 0 without a password.
int read_encryption_header();
// Message 36 with own_path and " <code>", then unwinds with GUARD_FAILED.
[[noreturn]] void read_error(int code);
