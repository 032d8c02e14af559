#include "engine/archive_input.h"
#include "core/abort.h"
#include "core/format.h"
#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "engine/disk_span.h"
#include "resources/resources.h"

int next_byte(WORD* cell) {
    LONG waiting = state.in_count;
    state.in_count = waiting - 1;
    // Never negative outside this function; "<= 0" only keeps a stray value from reading on.
    if (waiting <= 0 && refill_input() == 0) return 0;
    *cell = *state.in_ptr++;
    return 8;
}

LONG refill_input() {
    if (state.entry_remaining == 0) {
        state.in_count = 0;
        return 0;
    }
    UINT wanted = state.entry_remaining <= PORTION ? (UINT)state.entry_remaining : (UINT)PORTION;
    UINT used = _lread(state.archive_file, state.in_buf, wanted);
    if (used != wanted) {
        // A short count (not -1) in a disk set is the end of the volume.
        if (!state.spanned || used > wanted) read_error(READ_SHORT_DATA);
        continue_on_next_volume();
        if (used == 0) {
            used = _lread(state.archive_file, state.in_buf, wanted);
            if (used == (UINT)-1) read_error(READ_SHORT_DATA);
        }
    }
    state.entry_remaining -= used;
    state.in_ptr = state.in_buf;
    if (state.encrypted) {
        for (UINT i = 0; i < used; ++i) {
            BYTE plain = (BYTE)(state.in_buf[i] ^ zipkeys_keystream_byte());
            state.in_buf[i] = plain;
            zipkeys_update(plain);
        }
    }
    state.in_count = used > 0 ? (LONG)used - 1 : 0;
    return (LONG)used;
}

void read_exact(UINT count, void* buffer) {
    UINT got = _lread(state.archive_file, buffer, count);
    if (got != count) read_error(READ_SHORT_NAME);
    static_cast<BYTE*>(buffer)[count] = 0;
}

int read_encryption_header() {
    if (!state.password) return 0;
    BYTE header[ENCRYPTION_HEADER_SIZE];
    if (_lread(state.archive_file, header, ENCRYPTION_HEADER_SIZE) != ENCRYPTION_HEADER_SIZE)
        read_error(READ_SHORT_ENCRYPTION_HEADER);
    state.entry_remaining -= ENCRYPTION_HEADER_SIZE;
    return zipkeys_check_header(header);
}

void read_error(int code) {
    size_t length = (size_t)format_text(state.msg_buffer, MSG_BUFFER_SIZE,
                                        resource_entry(MSG_READ_ERROR), state.own_path);
    format_text(state.msg_buffer + length, MSG_BUFFER_SIZE - length, " <%d>", code);
    fatal_message(state.msg_buffer);
}
