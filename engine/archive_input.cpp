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

namespace {

// Reads the next run into in_buf: its length, 0 at the end of the file, (UINT)-1 on an error.
UINT read_run() {
    UINT got = _lread(state.archive_file, state.in_buf, RUN);
    state.in_ptr = state.in_buf;
    state.in_count = 0;
    state.in_ahead = got > RUN ? 0 : got;
    return got;
}

}  // namespace

LONG refill_input() {
    // What next_byte has taken is gone; whatever else is left in the run lies past it.
    if (state.entry_remaining == 0) {
        state.in_count = 0;
        return 0;
    }
    if (state.in_ahead == 0) {
        UINT wanted = state.entry_remaining < RUN ? (UINT)state.entry_remaining : (UINT)RUN;
        UINT got = read_run();
        if (got > RUN) read_error(READ_SHORT_DATA);
        if (got < wanted) {
            // A short count in a disk set is the end of the volume: the entry goes on at the
            // start of the next one once this run's bytes are used.
            if (!state.spanned) read_error(READ_SHORT_DATA);
            if (got == 0) {
                continue_on_next_volume();
                if (read_run() > RUN) read_error(READ_SHORT_DATA);
            }
        }
    }
    UINT used = state.in_ahead;
    if (used > state.entry_remaining) used = (UINT)state.entry_remaining;
    state.in_ahead -= used;
    state.entry_remaining -= used;
    if (state.encrypted) {
        for (UINT i = 0; i < used; ++i) {
            BYTE plain = (BYTE)(state.in_ptr[i] ^ zipkeys_keystream_byte());
            state.in_ptr[i] = plain;
            zipkeys_update(plain);
        }
    }
    state.in_count = used > 0 ? (LONG)used - 1 : 0;
    return (LONG)used;
}

UINT read_archive(void* buffer, UINT count) {
    BYTE* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (state.in_ahead == 0) {
            UINT got = read_run();
            if (got == 0 || got > RUN) break;
        }
        UINT take = state.in_ahead;
        if (take > count - done) take = count - done;
        copy_bytes(out + done, state.in_ptr, take);
        state.in_ptr += take;
        state.in_ahead -= take;
        done += take;
    }
    return done;
}

UINT skip_in_run(DWORD count) {
    UINT take = count < state.in_ahead ? (UINT)count : state.in_ahead;
    state.in_ptr += take;
    state.in_ahead -= take;
    return take;
}

void drop_run() {
    state.in_ahead = 0;
    state.in_count = 0;
}

void leave_entry_data() {
    if (state.in_count > 0) state.in_ptr += state.in_count;
    state.in_count = 0;
}

void read_exact(UINT count, void* buffer) {
    if (read_archive(buffer, count) != count) read_error(READ_SHORT_NAME);
    static_cast<BYTE*>(buffer)[count] = 0;
}

int read_encryption_header() {
    if (!state.password) return 0;
    BYTE header[ENCRYPTION_HEADER_SIZE];
    if (read_archive(header, ENCRYPTION_HEADER_SIZE) != ENCRYPTION_HEADER_SIZE)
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
