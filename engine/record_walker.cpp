#include "engine/record_walker.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/disk_span.h"
#include "engine/entry_output.h"
#include "engine/run_hooks.h"
#include "engine/utf8_names.h"
#include "inflate/inflate.h"
#include "resources/resources.h"

namespace {

enum : UINT {
    LOCAL_FIXED = 26,
    CENTRAL_FIXED = 42,
    END_FIXED = 18,
    DESCRIPTOR_SIZE = 16,
    FLAG_ENCRYPTED = 0x1,
    FLAG_DESCRIPTOR = 0x8,
    METHOD_STORED = 0,
    METHOD_DEFLATED = 8,
};

// Sizes are unsigned 32-bit; _llseek takes a signed offset, so a large distance is passed in
// steps that stay positive instead of turning into a move backwards. In a disk set the data
// passed over may run on past the end of the volume: the rest is passed over on the next
// volume, as a read would continue there. (Left at the end of the volume, the walker would
// search the next one for a signature and could take bytes inside some entry's data for one.)
void skip_forward(DWORD distance) {
    // What the run holds is passed over first; past it the file's position is the walk's.
    distance -= skip_in_run(distance);
    while (distance > 0) {
        DWORD step = distance > 0x40000000u ? 0x40000000u : distance;
        if (state.spanned) {
            LONG at = _llseek(state.archive_file, 0, FILE_CURRENT);
            LONG end = _llseek(state.archive_file, 0, FILE_END);
            DWORD left = at >= 0 && end > at ? (DWORD)(end - at) : 0;
            if (step > left) {
                distance -= left;
                continue_on_next_volume();
                continue;
            }
            _llseek(state.archive_file, at, FILE_BEGIN);
        }
        _llseek(state.archive_file, (LONG)step, FILE_CURRENT);
        distance -= step;
    }
}

// Reads count fixed bytes of a record that may continue on the next volume of a disk set.
void read_fixed_continuing(BYTE* buffer, UINT count, int single_code, int spanned_code) {
    if (read_archive(buffer, count) == count) return;
    if (!state.spanned) read_error(single_code);
    continue_on_next_volume();
    if (read_archive(buffer, count) != count) read_error(spanned_code);
}

void read_fixed(BYTE* buffer, UINT count, int code) {
    if (read_archive(buffer, count) != count) read_error(code);
}

bool is_signature(const BYTE* bytes, const char* signature) { return same_bytes(bytes, signature, 4); }

[[noreturn]] void invalid_header() { fatal_message(resource_entry(MSG_INVALID_HEADER)); }
[[noreturn]] void name_too_long() { fatal_message(resource_entry(MSG_NAME_TOO_LONG)); }

// Passes over the extra field of a local header. A name that is not flagged as UTF-8 takes
// the UTF-8 name of an Info-ZIP Unicode Path block whose version is known and whose CRC
// matches the stored name; that name then stands in for the stored one in every check.
void read_extra_field(UINT length, UINT name_length) {
    while (!state.unicode_name && length >= 4) {
        BYTE block[4 + UNICODE_PATH_FIXED + 1];  // read_exact adds a NUL
        read_exact(4, block);
        length -= 4;
        UINT id = le16(block), size = le16(block + 2);
        if (size > length) break;  // a block that overruns the field: the rest is passed over
        length -= size;
        if (id != EXTRA_UNICODE_PATH || size <= UNICODE_PATH_FIXED) {
            skip_forward(size);
            continue;
        }
        read_exact(UNICODE_PATH_FIXED, block + 4);
        size -= UNICODE_PATH_FIXED;
        DWORD name_crc = ~crc_update(0xFFFFFFFFu, (const BYTE*)state.entry_path, name_length);
        if (block[4] != UNICODE_PATH_VERSION || le32(block + 5) != name_crc) {
            skip_forward(size);
            continue;
        }
        if (size > NAME_BYTES) name_too_long();
        read_exact(size, state.entry_path);
        state.unicode_name = 1;
    }
    skip_forward(length);
}

// From here on the name is UTF-8: one stored in a code page is converted as it is read (from
// the ANSI code page, which Windows writers mostly share with their readers). The limit counts
// its characters.
void take_entry_name() {
    char* name = state.entry_path;
    if (!state.unicode_name) {
        char converted[NAME_BYTES + 1];
        if (!sys_text_from_ansi(name, (int)text_length(name), converted, NAME_BYTES + 1))
            name_too_long();
        copy_text(name, converted, NAME_BYTES + 1);
    }
    if (text_units(name, text_length(name)) > NAME_CHARS) name_too_long();
}

// What the local header alone says is beyond reading, refused before the entry's folders or
// file exist, so that nothing is left behind under the entry's name. AES (method 99) is one of
// the methods not read, whatever its encryption bit says.
void check_entry_header(const LocalHeader& header) {
    if (header.compressed_size > 0 && header.method != METHOD_STORED &&
        header.method != METHOD_DEFLATED)
        fatal_message(resource_entry(MSG_UNSUPPORTED_METHOD));
    // Shorter than its own encryption header: the data would run into the next record.
    if (state.encrypted && header.compressed_size < ENCRYPTION_HEADER_SIZE)
        read_error(READ_SHORT_ENCRYPTION_HEADER);
}

}  // namespace

int run_extraction() {
    state.busy = 1;
    state.user_aborted = 0;
    state.made_folders[0] = 0;  // folders may have gone since the last run
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) {
        set_cursor(state.wait_cursor);
        // The dialog was painted and its queue emptied just before the run.
        state.last_meter_tick = state.last_pump_tick = GetTickCount();
        state.pump_owed = 0;
        if (state.spanned) go_to_disk(1, state.exe_volumes != 0);
        if (!state.spanned || state.exe_volumes) {
            LONG start = (LONG)stub_config.archive_start;
            drop_run();
            if (_llseek(state.archive_file, start, FILE_BEGIN) != start)
                fatal_message(resource_entry(MSG_IO_ERROR));
        }
        walk_records();
        pump_if_owed();
    }
    guard_end(&guard);
    int code = guard.code;
    if (code != 0 && state.output_file != 0) {
        // The partial file stays on disk with what was gathered for it; only the handle goes.
        _lwrite(state.output_file, (LPCSTR)state.out_buf, (UINT)state.out_count);
        _lclose(state.output_file);
        state.output_file = 0;
    }
    if (code != 0) inflate_release_tables();
    set_cursor(state.arrow_cursor);
    state.busy = 0;
    return code;
}

void walk_records() {
    BYTE signature[4];
    for (;;) {
        read_fixed_continuing(signature, 4, READ_SHORT_SIGNATURE,
                              READ_SHORT_SIGNATURE_CONTINUED);
        if (is_signature(signature, state.sig_local)) {
            read_local_header();
        } else if (is_signature(signature, state.sig_descriptor)) {
            if (!state.spanned) invalid_header();
        } else if (is_signature(signature, state.sig_central)) {
            if (state.spanned) return;
            read_central_header();
        } else if (is_signature(signature, state.sig_end)) {
            read_end_record();
            return;
        } else if (is_signature(signature, state.sig_span_marker)) {
            // passed over
        } else if (!state.spanned) {
            invalid_header();
        }
    }
}

void read_local_header() {
    BYTE raw[LOCAL_FIXED];
    read_fixed_continuing(raw, LOCAL_FIXED, READ_SHORT_LOCAL, READ_SHORT_LOCAL_CONTINUED);
    LocalHeader& header = state.local_header;
    header.version_needed = (WORD)le16(raw + 0);
    header.flags = (WORD)le16(raw + 2);
    header.method = (WORD)le16(raw + 4);
    header.mod_time = (WORD)le16(raw + 6);
    header.mod_date = (WORD)le16(raw + 8);
    header.crc32 = le32(raw + 10);
    header.compressed_size = le32(raw + 14);
    header.uncompressed_size = le32(raw + 18);
    header.name_length = (WORD)le16(raw + 22);
    header.extra_length = (WORD)le16(raw + 24);

    state.encrypted = header.flags & FLAG_ENCRYPTED;
    state.data_descriptor = (header.flags & FLAG_DESCRIPTOR) ? 1 : 0;
    state.entry_remaining = header.compressed_size;

    state.unicode_name = (header.flags & FLAG_UTF8_NAME) ? 1 : 0;
    if (header.name_length > NAME_BYTES) name_too_long();
    read_exact(header.name_length, state.entry_path);
    read_extra_field(header.extra_length, header.name_length);
    take_entry_name();

    // Everything below works on the name as text, up to its first NUL.
    size_t length = text_length(state.entry_path);
    if (length == 0) {
        // A nameless entry has nowhere to go: its data is passed over like a declined one.
        skip_forward(header.compressed_size);
    } else {
        check_entry_name(state.entry_path);
        char last = state.entry_path[length - 1];
        if (last == '/' || last == '\\') {
            make_folders();
            if (header.uncompressed_size == 0 && header.compressed_size > 0)
                skip_forward(header.compressed_size);
        } else {
            check_entry_header(header);
            compose_output_path();
            make_folders();
            // The password is checked before the file is made, so that a wrong one leaves no
            // empty file behind.
            if (state.encrypted && read_encryption_header() == 0)
                fatal_message(resource_entry(state.password ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD));
            if (open_output() != 0) extract_entry();
            // The walk goes on where the entry's data ends by its size, whatever the decoder
            // left of it.
            leave_entry_data();
            skip_forward(state.entry_remaining);
        }
    }
    if (header.flags & FLAG_DESCRIPTOR) skip_forward(DESCRIPTOR_SIZE);
}

void read_central_header() {
    BYTE raw[CENTRAL_FIXED];
    read_fixed(raw, CENTRAL_FIXED, READ_SHORT_CENTRAL);
    UINT name_length = le16(raw + 24);
    if (name_length > NAME_BYTES) name_too_long();
    read_exact(name_length, state.entry_path);
    skip_forward(le16(raw + 26));
    skip_forward(le16(raw + 28));
}

void read_end_record() {
    BYTE raw[END_FIXED];
    read_fixed(raw, END_FIXED, READ_SHORT_END);
    skip_forward(le16(raw + 16));
}
