#include "engine/archive_input.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/run_state.h"
#include "crypt/aes_zip.h"
#include "crypt/zipkeys.h"
#include "engine/disk_span.h"
#include "resources/resources.h"

namespace {

// The walk may go on past the current volume: a disk set's next disk, a set's next part.
bool volume_follows() {
    return state.spanned || (state.parts && state.current_disk + 1 < config_part_count());
}

// Reads the next run into in_buf: its length, 0 at the end of the file, (UINT)-1 on an error.
// Parts beside the program read as one archive: a part ends at its size, and the archive goes
// on at the start of the next one, whether a record is cut there or not.
UINT read_run() {
    UINT wanted = RUN;
    if (state.parts) {
        if (state.volume_at >= state.volume_end && volume_follows())
            continue_on_next_volume();
        if (state.volume_end - state.volume_at < RUN)
            wanted = (UINT)(state.volume_end - state.volume_at);
    }
    UINT got = _lread(state.archive_file, state.in_buf, wanted);
    state.in_ptr = state.in_buf;
    state.in_count = 0;
    state.in_ahead = got > RUN ? 0 : got;
    state.volume_at += state.in_ahead;
    return got;
}

[[noreturn]] void cannot_decrypt() {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_NO_AES), state.entry_path);
    fatal_message(state.msg_buffer);
}

// The one place where a password meets an entry: the traditional check byte, or an AES entry's
// verification value, decides. A password that is not ASCII is tried in both its forms (UTF-8,
// which the AES form asks for, then the ANSI code page, as for the traditional form). An AES
// entry's keys stay for its data; the code after the data is not part of it.
int password_fits(const BYTE* header) {
    if (!state.aes_strength) return zipkeys_check_header(header);
    BYTE verifier[AES_VERIFIER_SIZE];
    UINT strength = (UINT)state.aes_strength;
    const char* forms[2] = {state.password, state.password_ansi};
    for (const char* form : forms) {
        if (!form) continue;
        if (!aes_zip_begin(&state.aes, form, strength, header, verifier)) cannot_decrypt();
        if (same_bytes(verifier, header + aes_salt_size(strength), AES_VERIFIER_SIZE)) {
            state.entry_remaining -= AES_CODE_SIZE;
            return 1;
        }
        aes_zip_end(&state.aes);
    }
    return 0;
}

}  // namespace

int next_byte(WORD* cell) {
    LONG waiting = state.in_count;
    state.in_count = waiting - 1;
    // Never negative outside this function; "<= 0" only keeps a stray value from reading on.
    if (waiting <= 0 && refill_input() == 0) return 0;
    *cell = *state.in_ptr++;
    return 8;
}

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
            // start of the next one once this run's bytes are used. A part's end is where
            // read_run stops a run; the next run begins on the next part.
            if (!state.spanned && !(state.parts && got > 0)) read_error(READ_SHORT_DATA);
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
    if (state.aes_strength) {
        if (!aes_zip_decrypt(&state.aes, state.in_ptr, used)) cannot_decrypt();
    } else if (state.encrypted) {
        for (UINT i = 0; i < used; ++i) {
            BYTE plain = (BYTE)(state.in_ptr[i] ^ zipkeys_keystream_byte(&state.keys));
            state.in_ptr[i] = plain;
            zipkeys_update(&state.keys, plain);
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

UINT skip_in_run(uint64_t count) {
    UINT take = count < state.in_ahead ? (UINT)count : state.in_ahead;
    state.in_ptr += take;
    state.in_ahead -= take;
    return take;
}

void drop_run() {
    state.in_ahead = 0;
    state.in_count = 0;
}

void seek_archive(uint64_t offset) {
    drop_run();
    if (sys_seek(state.archive_file, (int64_t)offset, FILE_BEGIN) != (int64_t)offset)
        fatal_message(resource_entry(MSG_IO_ERROR));
    state.volume_at = offset;
}

void skip_forward(uint64_t distance) {
    distance -= skip_in_run(distance);
    while (distance > 0) {
        uint64_t left = state.volume_end - state.volume_at;
        if (volume_follows() && distance > left) {
            distance -= left;
            continue_on_next_volume();
            continue;
        }
        // Past the end of a single file the position stands where nothing is read.
        sys_seek(state.archive_file, (int64_t)distance, FILE_CURRENT);
        state.volume_at += distance;
        distance = 0;
    }
}

void leave_entry_data() {
    if (state.in_count > 0) state.in_ptr += state.in_count;
    state.in_count = 0;
}

void read_exact(UINT count, void* buffer) {
    if (read_archive(buffer, count) != count) read_error(READ_SHORT_NAME);
    static_cast<BYTE*>(buffer)[count] = 0;
}

void read_fixed_continuing(BYTE* buffer, UINT count, int single_code, int spanned_code) {
    if (read_archive(buffer, count) == count) return;
    if (!state.spanned) read_error(single_code);
    continue_on_next_volume();
    if (read_archive(buffer, count) != count) read_error(spanned_code);
}

int read_encryption_header() {
    if (!state.password) return 0;
    static_assert((UINT)AES_HEADER_MAX >= (UINT)ENCRYPTION_HEADER_SIZE,
                  "the buffer holds either header");
    BYTE header[AES_HEADER_MAX];
    UINT size = state.aes_strength ? aes_salt_size((UINT)state.aes_strength) + AES_VERIFIER_SIZE
                                   : (UINT)ENCRYPTION_HEADER_SIZE;
    if (read_archive(header, size) != size)
        read_error(READ_SHORT_ENCRYPTION_HEADER);
    state.entry_remaining -= size;
    return password_fits(header);
}

bool entry_is_authentic() {
    // What the decoder left of the entry has been through the code's computation already;
    // the rest of the data passes through it before the code itself is read.
    leave_entry_data();
    LONG used;
    while ((used = refill_input()) > 0) {
        state.in_ptr += used;
        state.in_count = 0;
    }
    BYTE stored[AES_CODE_SIZE], made[AES_CODE_SIZE];
    read_fixed_continuing(stored, AES_CODE_SIZE, READ_SHORT_AUTHENTICATION_CODE,
                          READ_SHORT_AUTHENTICATION_CODE);
    bool computed = aes_zip_code(&state.aes, made);
    aes_zip_end(&state.aes);
    if (!computed) cannot_decrypt();
    return same_bytes(stored, made, AES_CODE_SIZE);
}

void decline_entry() {
    if (!state.aes_strength) return;
    aes_zip_end(&state.aes);
    state.entry_remaining += AES_CODE_SIZE;
}

void go_to_disk(WORD wanted, bool exe_names) {
    if (state.archive_file != 0) {
        _lclose(state.archive_file);
        state.archive_file = 0;
    }
    drop_run();
    HFILE volume = state.parts ? open_part(wanted) : open_disk_volume(wanted, exe_names);
    state.archive_file = volume;
    if (state.parts) state.current_disk = wanted;
    // The program's part ends at the part size: what signing appended after it is no archive.
    int64_t size = sys_seek(volume, 0, FILE_END);
    state.volume_end = state.parts && wanted == 0 ? config_part_size() : (uint64_t)size;
    seek_archive(0);
}

void continue_on_next_volume() {
    go_to_disk((WORD)(state.current_disk + 1), state.exe_volumes != 0);
}

void read_error(int code) {
    size_t length = (size_t)format_text(state.msg_buffer, MSG_BUFFER_SIZE,
                                        resource_entry(MSG_READ_ERROR), state.own_path);
    format_text(state.msg_buffer + length, MSG_BUFFER_SIZE - length, " <%d>", code);
    fatal_message(state.msg_buffer);
}
