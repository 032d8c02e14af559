// The archive read in runs of up to RUN bytes, and over it the bounded byte source of the
// current entry's data, decrypted in place. A run may read past the current entry; its bytes
// are handed out only as the entry's or as the next record's.
#pragma once
#include "inflate/inflate_io.h"  // next_byte, the source end of the decoder
#include "core/run_state.h"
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
    READ_SHORT_DESCRIPTOR = 16,           // the data descriptor after an entry's data
};

// Several volumes read one after the other: a disk set, or parts beside the program.
inline bool multi_volume() { return state.spanned || state.parts; }

LONG refill_input();
// Copies up to count bytes of the archive from the current run, reading further runs as
// needed; fewer only at the end of the file (of a volume, in a disk set). Outside an entry's data.
UINT read_archive(void* buffer, UINT count);
// Passes over count bytes of the run (at most in_ahead); returns how many.
UINT skip_in_run(uint64_t count);
// Forgets what the run holds: the file's position is to be moved or the file changed.
void drop_run();
// Moves to offset of the current volume, forgetting the run; MSG_IO_ERROR when it cannot.
void seek_archive(uint64_t offset);
// Passes over distance bytes of the archive from where the walk stands: what the run holds
// first, then the file's position. In a set of volumes the distance may run on past the end of
// the volume: the rest is passed over on the next ones, as a read would continue there.
void skip_forward(uint64_t distance);
// The entry's bytes still waiting in the current run are passed over: the walk goes on at
// the end of the entry's data as its size gives it.
void leave_entry_data();
// Reads exactly count bytes and stores a NUL after them; read_error(READ_SHORT_NAME) when short.
void read_exact(UINT count, void* buffer);
// Reads count fixed bytes of a record that may continue on the next volume of a disk set (a set
// of parts reads as one archive already).
void read_fixed_continuing(BYTE* buffer, UINT count, int single_code, int spanned_code);
// Reads the current entry's encryption header (traditional, or an AES entry's salt and
// verification value) through the byte source's file and checks the password against it
// (crypt/). 0 without a password or with a wrong one; an AES entry's stream then stands at
// its data.
int read_encryption_header();
// After an AES entry's data: passes the rest of it (a stream may end early) through the source
// and reads the authentication code. True when it is the code of the data; the keys are gone.
bool entry_is_authentic();
// An entry passed over after its password was checked: an AES entry's keys go, and its
// authentication code is passed over with the rest of its data (entry_remaining).
void decline_entry();
// Changes the archive to the volume on disk wanted of a disk set (exe_names: the volumes are
// named .EXE, else .ZIP), or to part wanted (from 0, the program) of a set of parts: the
// current one is closed before the user is asked for the disk, and what the run held of it is
// dropped; the new one is read from its start. Unwinds when the user gives up or the part is
// missing.
void go_to_disk(WORD wanted, bool exe_names);
// Moves on to disk current_disk + 1: after a short read in a disk set, at the end of a part.
void continue_on_next_volume();
// MSG_READ_ERROR with own_path and " <code>", then unwinds with GUARD_FAILED.
[[noreturn]] void read_error(int code);
