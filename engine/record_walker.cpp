#include "engine/record_walker.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/log.h"
#include "core/run_state.h"
#include "core/zip_format.h"
#include "crypt/aes_zip.h"
#include "crypt/zipkeys.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/entry_output.h"
#include "engine/run_hooks.h"
#include "resources/resources.h"

namespace {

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

void read_fixed(BYTE* buffer, UINT count, int code) {
    if (read_archive(buffer, count) != count) read_error(code);
}

bool is_signature(const BYTE* bytes, const char* signature) {
    return same_bytes(bytes, signature, SIGNATURE_SIZE);
}

[[noreturn]] void invalid_header() { fatal_message(resource_entry(MSG_INVALID_HEADER)); }
[[noreturn]] void name_too_long() { fatal_message(resource_entry(MSG_NAME_TOO_LONG)); }

// Passes over the extra field of a header, taking what two kinds of block say. A name that is
// not flagged as UTF-8 takes the UTF-8 name of an Info-ZIP Unicode Path block whose version is
// known and whose CRC matches the stored name; that name then stands in for the stored one in
// every check. In a local header, an encrypted entry of method 99 takes its AES form and its
// real method from the first AES block this extractor reads. Returns the bytes of the name read.
UINT read_extra_field(UINT length, UINT name_length, bool local) {
    static_assert((UINT)AES_FIELD_SIZE >= (UINT)UNICODE_PATH_FIXED,
                  "the block buffer holds both");
    LocalHeader& header = state.local_header;
    while (length >= EXTRA_HEADER_SIZE) {
        BYTE block[EXTRA_HEADER_SIZE + AES_FIELD_SIZE + 1];  // read_exact adds a NUL
        BYTE* data = block + EXTRA_HEADER_SIZE;
        read_exact(EXTRA_HEADER_SIZE, block);
        length -= EXTRA_HEADER_SIZE;
        UINT id = le16(block + EXTRA_OFFSET_ID), size = le16(block + EXTRA_OFFSET_DATA_SIZE);
        if (size > length) break;  // a block that overruns the field: the rest is passed over
        length -= size;
        AesField aes;
        if (local && id == EXTRA_AES && size == AES_FIELD_SIZE && header.method == METHOD_AES &&
            state.encrypted) {
            read_exact(AES_FIELD_SIZE, data);
            if (!state.aes_strength && aes_field_read(data, AES_FIELD_SIZE, &aes)) {
                state.aes_strength = (int)aes.strength;
                state.aes_version = (int)aes.version;
                header.method = (WORD)aes.method;
            }
            continue;
        }
        if (id != EXTRA_UNICODE_PATH || state.unicode_name || size <= UNICODE_PATH_FIXED) {
            skip_forward(size);
            continue;
        }
        read_exact(UNICODE_PATH_FIXED, data);
        size -= UNICODE_PATH_FIXED;
        DWORD name_crc = ~crc_update(0xFFFFFFFFu, (const BYTE*)state.entry_path, name_length);
        if (data[UNICODE_PATH_OFFSET_VERSION] != UNICODE_PATH_VERSION ||
            le32(data + UNICODE_PATH_OFFSET_NAME_CRC) != name_crc) {
            skip_forward(size);
            continue;
        }
        if (size > NAME_BYTES) name_too_long();
        read_exact(size, state.entry_path);
        state.unicode_name = 1;
        name_length = size;
    }
    skip_forward(length);
    return name_length;
}

// From here on the name is UTF-8: one stored in a code page is converted as it is read (from
// the ANSI code page, which Windows writers mostly share with their readers). The limit counts
// its characters. A NUL inside the name's length bytes becomes a control character, which the
// checks refuse: the name must not end early, as a shorter name than the one stored.
void take_entry_name(UINT length) {
    char* name = state.entry_path;
    for (UINT i = 0; i < length; ++i)
        if (name[i] == 0) name[i] = 1;
    if (!state.unicode_name) {
        char converted[NAME_BYTES + 1];
        if (!sys_text_from_ansi(name, (int)length, converted, NAME_BYTES + 1))
            name_too_long();
        copy_text(name, converted, NAME_BYTES + 1);
    }
    if (text_units(name, text_length(name)) > NAME_CHARS) name_too_long();
}

// The name and extra field of a local or central header: the name taken as UTF-8 (flag bit
// 11), from a Unicode Path field or from the ANSI code page, checked, and left in entry_path
// as Windows creates it. Only a local header's AES block counts: the walk decrypts by it.
void read_entry_name(UINT flags, UINT name_length, UINT extra_length, bool local) {
    state.unicode_name = (flags & FLAG_UTF8_NAME) ? 1 : 0;
    if (name_length > NAME_BYTES) name_too_long();
    read_exact(name_length, state.entry_path);
    take_entry_name(read_extra_field(extra_length, name_length, local));
    check_entry_name(state.entry_path);
}

// Before the walk, every name of the central directory passes the checks each local header's
// name passes in the walk: an archive with a name the builder would have refused (a changed
// file) is refused before anything of it is written. The directory lies where the end record,
// which start-up has found, says. A disk set keeps it on its last disk: there the walk's check,
// before each entry's folders, file or question, is the only one.
void check_directory_names() {
    BYTE field[4];
    DWORD end = stub_config.end_record_offset;
    if (end == 0) return;
    drop_run();
    _llseek(state.archive_file, (LONG)(end + END_OFFSET_CENTRAL_START), FILE_BEGIN);
    read_fixed(field, 4, READ_SHORT_END);
    // An offset that cannot be reached leaves the file where it is, at no directory.
    drop_run();
    _llseek(state.archive_file, (LONG)le32(field), FILE_BEGIN);
    while (read_archive(field, SIGNATURE_SIZE) == SIGNATURE_SIZE &&
           is_signature(field, state.sig_central))
        read_central_header();
}

// What the local header alone says is beyond reading, refused before the entry's folders or
// file exist, so that nothing is left behind under the entry's name. Method 99 without an AES
// block this extractor reads, or without the encryption bit, is one of the methods not read.
void check_entry_header(const LocalHeader& header) {
    if (header.compressed_size > 0 && header.method != METHOD_STORED &&
        header.method != METHOD_DEFLATED)
        fatal_message(resource_entry(MSG_UNSUPPORTED_METHOD));
    // Shorter than what encryption adds: the data would run into the next record.
    UINT added = state.aes_strength ? aes_overhead((UINT)state.aes_strength)
                                    : (UINT)ENCRYPTION_HEADER_SIZE;
    if (state.encrypted && header.compressed_size < added)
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
        log_line(LOG_TARGET, state.target_folder);
        set_cursor(state.wait_cursor);
        // The dialog was painted and its queue emptied just before the run.
        state.last_meter_tick = state.last_pump_tick = GetTickCount();
        state.pump_owed = 0;
        if (state.spanned) go_to_disk(1, state.exe_volumes != 0);
        else check_directory_names();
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
    aes_zip_end(&state.aes);  // a run that failed in mid-entry leaves its keys
    if (code != 0 && state.output_file != 0) {
        // The partial file stays on disk with what was gathered for it; only the handle goes.
        _lwrite(state.output_file, (LPCSTR)state.out_buf, (UINT)state.out_count);
        _lclose(state.output_file);
        state.output_file = 0;
    }
    set_cursor(state.arrow_cursor);
    state.busy = 0;
    return code;
}

void walk_records() {
    BYTE signature[SIGNATURE_SIZE];
    for (;;) {
        read_fixed_continuing(signature, SIGNATURE_SIZE, READ_SHORT_SIGNATURE,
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

// Each record is read after its signature, which the walk has read already, into a buffer of
// the whole record, so that its fields lie at their offsets.
void read_local_header() {
    BYTE raw[LOCAL_HEADER_SIZE];
    read_fixed_continuing(raw + SIGNATURE_SIZE, LOCAL_HEADER_SIZE - SIGNATURE_SIZE,
                          READ_SHORT_LOCAL, READ_SHORT_LOCAL_CONTINUED);
    LocalHeader& header = state.local_header;
    decode_local_header(raw, &header);

    state.encrypted = header.flags & FLAG_ENCRYPTED;
    state.data_descriptor = (header.flags & FLAG_DESCRIPTOR) ? 1 : 0;
    state.entry_remaining = header.compressed_size;
    state.aes_strength = state.aes_version = 0;

    read_entry_name(header.flags, header.name_length, header.extra_length, true);
    // From here on the name is as Windows creates it; empty, it names the target folder.
    size_t length = text_length(state.entry_path);
    char last = length > 0 ? state.entry_path[length - 1] : '/';
    if (last == '/' || last == '\\') {
        // A folder: what data it carries is passed over.
        if (length > 0) make_folders();
        skip_forward(header.compressed_size);
    } else {
        check_entry_header(header);
        compose_output_path();
        // The password is checked before the entry's folders and file are made: a wrong one
        // leaves nothing of the entry behind.
        if (state.encrypted && read_encryption_header() == 0)
            fatal_message(resource_entry(state.password ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD));
        make_folders();
        if (open_output() != 0) {
            extract_entry();
        } else {
            log_line(LOG_KEPT, state.entry_path);
            decline_entry();
        }
        // The walk goes on where the entry's data ends by its size, whatever the decoder
        // left of it.
        leave_entry_data();
        skip_forward(state.entry_remaining);
    }
    if (header.flags & FLAG_DESCRIPTOR) skip_forward(DESCRIPTOR_SIZE);
}

void read_central_header() {
    BYTE raw[CENTRAL_HEADER_SIZE];
    read_fixed(raw + SIGNATURE_SIZE, CENTRAL_HEADER_SIZE - SIGNATURE_SIZE, READ_SHORT_CENTRAL);
    read_entry_name(le16(raw + CENTRAL_OFFSET_FLAGS), le16(raw + CENTRAL_OFFSET_NAME_LENGTH),
                    le16(raw + CENTRAL_OFFSET_EXTRA_LENGTH), false);
    skip_forward(le16(raw + CENTRAL_OFFSET_COMMENT_LENGTH));
}

void read_end_record() {
    BYTE raw[END_RECORD_SIZE];
    read_fixed(raw + SIGNATURE_SIZE, END_RECORD_SIZE - SIGNATURE_SIZE, READ_SHORT_END);
    skip_forward(le16(raw + END_OFFSET_COMMENT_LENGTH));
}
