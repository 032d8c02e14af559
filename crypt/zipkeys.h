// Traditional PKWARE decryption and the password prompt.
#pragma once
#include "platform/win.h"

// Bytes before an encrypted entry's data; an entry recorded as shorter is damaged.
enum : UINT { ENCRYPTION_HEADER_SIZE = 12 };

void zipkeys_start(const char* password);
void zipkeys_update(BYTE plain);
BYTE zipkeys_keystream_byte();
// Starts the keys from the password and runs them over the current entry's encryption header
// (as read, ENCRYPTION_HEADER_SIZE bytes): its UTF-8 form, then its ANSI form when there is
// one. 1 when a form fits the entry (the keys then stand at its data), else 0.
int zipkeys_check_header(const BYTE* header);
// Windows only: the password dialog; true to go on, false when cancelled.
bool ask_password(HWND owner);
