// The traditional PKWARE encryption: its keys, and the password prompt.
#pragma once
#include "core/run_state.h"

// Bytes before an encrypted entry's data; an entry recorded as shorter is damaged.
enum : UINT { ENCRYPTION_HEADER_SIZE = 12 };

// The keys from a password, over a CRC-32 table (the run state's in the stub; the tool's own
// where it encrypts).
void zipkeys_start(ZipKeys* keys, const DWORD* crc_table, const char* password);
// Moves the keys on by one plain byte.
void zipkeys_update(ZipKeys* keys, BYTE plain);
// The byte the next plain or encrypted byte is combined with.
BYTE zipkeys_keystream_byte(const ZipKeys* keys);
// Encrypts one byte for a writer and moves the keys on.
BYTE zipkeys_encrypt(ZipKeys* keys, BYTE plain);
// Starts the run state's keys from the password and runs them over the current entry's
// encryption header (as read, ENCRYPTION_HEADER_SIZE bytes): its UTF-8 form, then its ANSI
// form when there is one. 1 when a form fits the entry (the keys then stand at its data), else 0.
int zipkeys_check_header(const BYTE* header);
// Windows only: the password dialog; true to go on, false when cancelled.
bool ask_password(HWND owner);
