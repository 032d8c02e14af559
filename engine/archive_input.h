// The bounded byte source over the archive: portions of up to 2048 bytes, decrypted in place.
#pragma once
#include "inflate/inflate_io.h"  // next_byte, the source end of the decoder
#include "platform/win.h"

// The number read_error() appends to its message: which read of the archive came up short.
enum : int {
    READ_SHORT_NAME = 1,                 // an entry's name or a block of its extra field
    READ_SHORT_DATA = 2,                 // an entry's data
    READ_SHORT_LOCAL_CONTINUED = 3,      // a local header, on the next volume of a disk set
    READ_SHORT_LOCAL = 4,                // a local header
    READ_SHORT_CENTRAL = 6,              // a central directory header
    READ_SHORT_END = 7,                  // the end record
    READ_SHORT_SIGNATURE_CONTINUED = 8,  // a record signature, on the next volume
    READ_SHORT_SIGNATURE = 9,            // a record signature
    // an entry's encryption header, or an entry recorded as too short to hold one
    READ_SHORT_ENCRYPTION_HEADER = 14,
    READ_SHORT_AUTHENTICATION_CODE = 15,  // the code after an AES entry's data
};

LONG refill_input();
// Reads exactly count bytes and stores a NUL after them; read_error(READ_SHORT_NAME) when short.
void read_exact(UINT count, void* buffer);
// Reads count fixed bytes of a record that may continue on the next volume of a disk set.
void read_fixed_continuing(BYTE* buffer, UINT count, int single_code, int spanned_code);
// Reads the current entry's encryption header (traditional, or an AES entry's salt and
// verification value) through the byte source's file and checks the password against it
// (crypt/). 0 without a password or with a wrong one; an AES entry's stream then stands at
// its data.
int read_encryption_header();
// After an AES entry's data: passes the rest of it (a stream may end early) through the source
// and reads the authentication code. True when it is the code of the data; the keys are gone.
bool entry_is_authentic();
// MSG_READ_ERROR with own_path and " <code>", then unwinds with GUARD_FAILED.
[[noreturn]] void read_error(int code);
