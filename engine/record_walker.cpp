#include "engine/record_walker.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/log.h"
#include "core/run_state.h"
#include "core/zip_format.h"
#include "crypt/aes_zip.h"
#include "crypt/zipkeys.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/entry_output.h"
#include "engine/names.h"
#include "engine/run_hooks.h"
#include "resources/resources.h"

namespace {

// The most a ZIP64 field holds: three 64-bit values and a disk number.
enum : UINT { ZIP64_FIELD_MAX = 3 * ZIP64_EXTRA_VALUE_SIZE + ZIP64_EXTRA_DISK_SIZE };
static_assert((UINT)ZIP64_FIELD_MAX >= (UINT)AES_FIELD_SIZE &&
                  (UINT)ZIP64_FIELD_MAX >= (UINT)UNICODE_PATH_FIXED,
              "the block buffer holds the fixed part of every block read");
static_assert((UINT)DESCRIPTOR_FIELDS_SIZE_64 - DESCRIPTOR_FIELDS_SIZE ==
                  2 * (ZIP64_EXTRA_VALUE_SIZE - 4),
              "the ZIP64 descriptor widens both sizes");

// The fields of a header whose 32-bit value holds the mark, in the ZIP64 field's order, and the
// values that stand for them (the header's own where it holds no mark).
enum : UINT { WIDE_SIZE = 1, WIDE_PACKED = 2, WIDE_OFFSET = 4, WIDE_DISK = 8 };
struct WideFields {
    UINT marked;
    bool seen;  // the extra field had a ZIP64 block (its first one counts)
    uint64_t size;
    uint64_t packed;
};

void read_fixed(BYTE* buffer, UINT count, int code) {
    if (read_archive(buffer, count) != count) read_error(code);
}

bool is_signature(const BYTE* bytes, const char* signature) {
    return same_bytes(bytes, signature, SIGNATURE_SIZE);
}

[[noreturn]] void refuse(UINT message) { fatal_message(resource_entry(message)); }
[[noreturn]] void invalid_header() { refuse(MSG_INVALID_HEADER); }
[[noreturn]] void name_too_long() { refuse(MSG_NAME_TOO_LONG); }

[[noreturn]] void zip64_field_short() {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_BAD_EXTRA_FIELD),
                state.entry_path);
    fatal_message(state.msg_buffer);
}

// The marks of a header's fields, each a bit of WIDE_ when its value is all ones.
UINT marks_of(DWORD size, DWORD packed, DWORD offset, UINT disk) {
    return (size == ZIP64_MARK_32 ? (UINT)WIDE_SIZE : 0) |
           (packed == ZIP64_MARK_32 ? (UINT)WIDE_PACKED : 0) |
           (offset == ZIP64_MARK_32 ? (UINT)WIDE_OFFSET : 0) |
           (disk == ZIP64_MARK_16 ? (UINT)WIDE_DISK : 0);
}

// The values of a ZIP64 block (length bytes at data) for the marked fields, in order. A local
// header's block of both sizes holds both whichever is marked, as the application note has it;
// otherwise it holds the marked fields only. False when it holds fewer bytes than they need.
bool take_wide_values(const BYTE* data, UINT length, bool local, WideFields* wide) {
    bool both = local && length >= 2 * ZIP64_EXTRA_VALUE_SIZE;
    for (UINT field = WIDE_SIZE; field <= WIDE_DISK; field <<= 1) {
        bool marked = (wide->marked & field) != 0;
        if (!marked && !(both && field <= WIDE_PACKED)) continue;
        UINT width = field == WIDE_DISK ? ZIP64_EXTRA_DISK_SIZE : ZIP64_EXTRA_VALUE_SIZE;
        if (length < width) return false;
        if (marked && field == WIDE_SIZE) wide->size = le64(data);
        if (marked && field == WIDE_PACKED) wide->packed = le64(data);
        data += width;
        length -= width;
    }
    return true;
}

// Passes over the extra field of a header, taking what three kinds of block say. A ZIP64 block
// gives the 64-bit values of the fields the header marks (wide). A name that is not flagged as
// UTF-8 takes the UTF-8 name of an Info-ZIP Unicode Path block whose version is known and whose
// CRC matches the stored name; that name then stands in for the stored one in every check. In
// a local header, an encrypted entry of method 99 takes its AES form and its real method from
// the first AES block this extractor reads. Returns the bytes of the name read.
UINT read_extra_field(UINT length, UINT name_length, bool local, WideFields* wide) {
    LocalHeader& header = state.local_header;
    while (length >= EXTRA_HEADER_SIZE) {
        BYTE block[(UINT)EXTRA_HEADER_SIZE + ZIP64_FIELD_MAX + 1];  // read_exact adds a NUL
        BYTE* data = block + EXTRA_HEADER_SIZE;
        read_exact(EXTRA_HEADER_SIZE, block);
        length -= EXTRA_HEADER_SIZE;
        UINT id = le16(block + EXTRA_OFFSET_ID), size = le16(block + EXTRA_OFFSET_DATA_SIZE);
        if (size > length) {
            // A block that overruns the field: the rest is passed over, unless it is the ZIP64
            // block that holds the sizes the header leaves to it.
            if (id == EXTRA_ZIP64 && wide->marked && !wide->seen) zip64_field_short();
            break;
        }
        length -= size;
        if (id == EXTRA_ZIP64 && !wide->seen) {
            UINT taken = size < ZIP64_FIELD_MAX ? size : (UINT)ZIP64_FIELD_MAX;
            read_exact(taken, data);
            skip_forward(size - taken);
            wide->seen = true;
            if (!take_wide_values(data, taken, local, wide)) zip64_field_short();
            if (local) state.zip64_entry = 1;
            continue;
        }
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
    // Without a ZIP64 block, a field that holds the mark holds its real value.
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
void read_entry_name(UINT flags, UINT name_length, UINT extra_length, bool local,
                     WideFields* wide) {
    state.unicode_name = (flags & FLAG_UTF8_NAME) ? 1 : 0;
    wide->seen = false;
    if (name_length > NAME_BYTES) name_too_long();
    read_exact(name_length, state.entry_path);
    take_entry_name(read_extra_field(extra_length, name_length, local, wide));
    check_entry_name(state.entry_path);
}

// A central header after its signature: its name checked as a local header's is; its length
// returned, and the size of the file it describes (none for a folder) in size.
uint64_t read_central_header(uint64_t* size) {
    BYTE raw[CENTRAL_HEADER_SIZE];
    read_fixed(raw + SIGNATURE_SIZE, CENTRAL_HEADER_SIZE - SIGNATURE_SIZE, READ_SHORT_CENTRAL);
    WideFields wide;
    wide.size = le32(raw + CENTRAL_OFFSET_UNCOMPRESSED_SIZE);
    wide.packed = le32(raw + CENTRAL_OFFSET_COMPRESSED_SIZE);
    wide.marked = marks_of((DWORD)wide.size, (DWORD)wide.packed,
                           le32(raw + CENTRAL_OFFSET_LOCAL_HEADER), le16(raw + CENTRAL_OFFSET_DISK));
    UINT name = le16(raw + CENTRAL_OFFSET_NAME_LENGTH);
    UINT extra = le16(raw + CENTRAL_OFFSET_EXTRA_LENGTH);
    UINT comment = le16(raw + CENTRAL_OFFSET_COMMENT_LENGTH);
    read_entry_name(le16(raw + CENTRAL_OFFSET_FLAGS), name, extra, false, &wide);
    skip_forward(comment);
    size_t length = text_length(state.entry_path);
    char last = length > 0 ? state.entry_path[length - 1] : '/';
    *size = last == '/' || last == '\\' ? 0 : wide.size;
    return (uint64_t)CENTRAL_HEADER_SIZE + name + extra + comment;
}

// Where the end of the archive says its central directory lies.
struct Directory {
    uint64_t entries;
    uint64_t size;
    uint64_t start;  // on disk
    uint64_t end;    // where it ends: at the ZIP64 end record, else at the end record
    DWORD disk;      // the disk it starts on (a set of parts)
};

// A ZIP64 end record at offset at of the current volume, read into record.
bool zip64_end_at(uint64_t at, BYTE* record) {
    seek_archive(at);
    return read_archive(record, ZIP64_END_SIZE) == ZIP64_END_SIZE &&
           is_signature(record, state.sig_zip64_end);
}

// Reads the end record at end_at of the current volume and, when a ZIP64 locator stands right
// before it, the ZIP64 end record the locator points at, into the directory's account. A
// ZIP64 end record must end where the locator begins. With bytes in front of the archive that
// its offsets do not count, as in a self-extractor made by joining a program and an archive,
// the offsets are corrected by as much: the directory lies right before what ends it, and the
// ZIP64 end record right before the locator.
void locate_directory(uint64_t end_at, WORD end_disk, Directory* d) {
    BYTE end[END_RECORD_SIZE];
    seek_archive(end_at);
    read_fixed(end, END_RECORD_SIZE, READ_SHORT_END);
    if (!is_signature(end, state.sig_end)) refuse(MSG_DAMAGED);
    d->entries = le16(end + END_OFFSET_ENTRIES);
    d->size = le32(end + END_OFFSET_CENTRAL_SIZE);
    d->start = le32(end + END_OFFSET_CENTRAL_START);
    d->disk = le16(end + END_OFFSET_CENTRAL_DISK);
    d->end = end_at;
    if (end_at < ZIP64_LOCATOR_SIZE) return;
    BYTE locator[ZIP64_LOCATOR_SIZE];
    uint64_t locator_at = end_at - ZIP64_LOCATOR_SIZE;
    seek_archive(locator_at);
    read_fixed(locator, ZIP64_LOCATOR_SIZE, READ_SHORT_END);
    // Without a locator, a count of 0xFFFF or an offset of all ones is what it says.
    if (!is_signature(locator, state.sig_locator)) return;
    BYTE record[ZIP64_END_SIZE];
    uint64_t stored = le64(locator + ZIP64_LOCATOR_OFFSET_END_RECORD);
    uint64_t at = stored;
    if (le32(locator + ZIP64_LOCATOR_OFFSET_END_DISK) != end_disk ||
        locator_at < ZIP64_END_SIZE)
        refuse(MSG_ZIP64_LOCATOR);
    uint64_t last_start = locator_at - ZIP64_END_SIZE;
    bool found = stored <= last_start && zip64_end_at(stored, record);
    if (!found && !state.parts) {
        at = last_start;
        found = zip64_end_at(at, record);
    }
    // Found, the record ends where the locator begins.
    if (!found ||
        le64(record + ZIP64_END_OFFSET_RECORD_SIZE) != locator_at - at - ZIP64_END_OFFSET_MADE_BY)
        refuse(MSG_ZIP64_LOCATOR);
    d->entries = le64(record + ZIP64_END_OFFSET_ENTRIES);
    d->size = le64(record + ZIP64_END_OFFSET_CENTRAL_SIZE);
    d->start = le64(record + ZIP64_END_OFFSET_CENTRAL_START) + (at - stored);
    d->disk = le32(record + ZIP64_END_OFFSET_CENTRAL_DISK);
    d->end = at;
}

// The volume of the target folder, or of the nearest folder above it that exists (the target
// is made by the run); false when the system cannot tell.
bool target_space(VolumeSpace* space) {
    char folder[PATH_TEXT];
    copy_text(folder, state.target_folder[0] ? state.target_folder : ".", PATH_TEXT);
    while (!path_exists(folder)) {
        char* name = file_name_part(folder);
        if (name == folder) return false;
        name[-1] = 0;
        // A drive's root is found by no search: it is there when its drive is.
        if (folder[1] == ':' && folder[2] == 0) {
            folder[2] = '\\', folder[3] = 0;
            break;
        }
    }
    return sys_volume_space(folder, space);
}

uint64_t add_up(uint64_t a, uint64_t b) { return a + b < a ? ~(uint64_t)0 : a + b; }

// Before the walk, the central directory is read as the end of the archive describes it: by
// its size in bytes from where it must lie, every header's name passing the checks each local
// header's name passes in the walk, so that an archive with a name the builder would have
// refused (a changed file) is refused before anything of it is written, and it must hold
// exactly the entries the end counts and end where the end begins. What the files take on the
// target's volume (each rounded up to whole clusters) is added up meanwhile and checked against
// the space left there. The end record lies where the configuration block says (start-up has
// found it there); in a set of parts, on the last part. A disk set keeps its directory on its
// last disk: there the walk's check, before each entry's folders, file or question, is the only
// one.
void read_directory() {
    uint64_t end_at = config_end_record();
    if (end_at == 0) return;
    VolumeSpace space;
    bool space_known = target_space(&space);
    uint64_t cluster_mask = 0;
    while (space_known && cluster_mask + 1 < space.cluster) cluster_mask = cluster_mask * 2 + 1;

    WORD end_disk = state.parts ? (WORD)(config_part_count() - 1) : 0;
    if (state.parts) go_to_disk(end_disk, false);
    Directory d;
    locate_directory(end_at, end_disk, &d);
    if (state.parts) {
        if (d.disk > end_disk) refuse(MSG_DIRECTORY_MISMATCH);
        go_to_disk((WORD)d.disk, false);
    } else {
        // On its own, the directory lies right before its end; its offset, as stored, must
        // count the same bytes in front of the archive as the ZIP64 end record's.
        if (d.size > d.end || (d.end != end_at && d.start != d.end - d.size))
            refuse(MSG_DIRECTORY_MISMATCH);
        d.start = d.end - d.size;
    }
    seek_archive(d.start);

    uint64_t left = d.size, found = 0, needed = 0;
    state.total_bytes = 0;
    while (left > 0) {
        BYTE signature[SIGNATURE_SIZE];
        read_fixed_continuing(signature, SIGNATURE_SIZE, READ_SHORT_CENTRAL, READ_SHORT_CENTRAL);
        if (!is_signature(signature, state.sig_central)) refuse(MSG_DIRECTORY_MISMATCH);
        uint64_t size;
        uint64_t length = read_central_header(&size);
        if (length > left) refuse(MSG_DIRECTORY_MISMATCH);
        left -= length;
        ++found;
        state.total_bytes = add_up(state.total_bytes, size);
        if (!space_known || size == 0) continue;
        if (space.fat && size >= ((uint64_t)1 << 32)) {
            format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_TOO_LARGE_FOR_FAT),
                        state.entry_path);
            fatal_message(state.msg_buffer);
        }
        // A file that is there already gives back its room when it is replaced.
        uint64_t existing = 0;
        compose_output_path();
        FoundFile found;
        HANDLE find = sys_find_first(state.entry_path, &found);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            if (!(found.attributes & FILE_ATTRIBUTE_DIRECTORY)) existing = found.size;
        }
        uint64_t rounded = add_up(size, cluster_mask) & ~cluster_mask;
        existing = add_up(existing, cluster_mask) & ~cluster_mask;
        if (rounded > existing) needed = add_up(needed, rounded - existing);
    }
    // In a set of parts, the end of one part is the start of the next.
    uint64_t at = state.volume_at - state.in_ahead;
    bool ends_there = !state.parts || state.current_disk == end_disk
                          ? at == d.end
                          : d.end == 0 && at == state.volume_end &&
                                state.current_disk + 1 == end_disk;
    if (found != d.entries || !ends_there) refuse(MSG_DIRECTORY_MISMATCH);
    if (space_known && needed > space.available) {
        // The shortfall in whole megabytes, rounded up.
        uint64_t short_by = ((needed - space.available) >> 20) +
                            (((needed - space.available) & 0xFFFFF) != 0);
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_NO_SPACE),
                    state.target_folder, short_by);
        fatal_message(state.msg_buffer);
    }
    state.directory_checked = 1;
}

// The data descriptor after an entry's data: with or without its signature, its sizes 32 bits
// wide, or 64 after a local header with a ZIP64 field. The shortest form is read first and the
// rest passed over. A descriptor without signature whose CRC happens to read as the signature
// has the entry's CRC in front, not behind it.
void pass_descriptor() {
    BYTE fields[DESCRIPTOR_FIELDS_SIZE];
    // A removable disk may end inside the descriptor: the rest is at the next one's start.
    UINT got = read_archive(fields, DESCRIPTOR_FIELDS_SIZE);
    if (got < DESCRIPTOR_FIELDS_SIZE && state.spanned) {
        continue_on_next_volume();
        got += read_archive(fields + got, DESCRIPTOR_FIELDS_SIZE - got);
    }
    if (got != DESCRIPTOR_FIELDS_SIZE) read_error(READ_SHORT_DESCRIPTOR);
    DWORD crc = state.local_header.crc32;
    bool has_signature = is_signature(fields, state.sig_descriptor) &&
                         (le32(fields) != crc || le32(fields + SIGNATURE_SIZE) == crc);
    skip_forward((has_signature ? (UINT)SIGNATURE_SIZE : 0) +
                 (state.zip64_entry ? (UINT)DESCRIPTOR_FIELDS_SIZE_64 - DESCRIPTOR_FIELDS_SIZE : 0));
}

// What the local header alone says is beyond reading, refused before the entry's folders or
// file exist, so that nothing is left behind under the entry's name. Method 99 without an AES
// block this extractor reads, or without the encryption bit, is one of the methods not read.
void check_entry_header(const LocalHeader& header) {
    if (header.compressed_size > 0 && header.method != METHOD_STORED &&
        header.method != METHOD_DEFLATED)
        refuse(MSG_UNSUPPORTED_METHOD);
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
    state.directory_checked = 0;
    state.total_bytes = stub_config.total_size;
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) {
        log_line(LOG_TARGET, state.target_folder);
        set_cursor(state.wait_cursor);
        // The dialog was painted and its queue emptied just before the run.
        state.last_meter_tick = state.last_pump_tick = GetTickCount();
        state.pump_owed = 0;
        if (state.spanned) go_to_disk(1, state.exe_volumes != 0);
        else read_directory();
        if (state.parts) go_to_disk(0, false);
        if (!state.spanned || state.exe_volumes) seek_archive(stub_config.archive_start);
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
            // The spanning signature at the start of a set's first volume.
            if (!multi_volume()) invalid_header();
        } else if (is_signature(signature, state.sig_central)) {
            // The directory was read before the walk, or lies on the last disk of a set.
            if (multi_volume() || state.directory_checked) return;
            uint64_t size;
            read_central_header(&size);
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
    state.aes_strength = state.aes_version = 0;
    state.zip64_entry = 0;

    WideFields wide;
    wide.size = header.uncompressed_size;
    wide.packed = header.compressed_size;
    wide.marked = marks_of((DWORD)wide.size, (DWORD)wide.packed, 0, 0);
    read_entry_name(header.flags, header.name_length, header.extra_length, true, &wide);
    header.uncompressed_size = wide.size;
    header.compressed_size = wide.packed;
    state.entry_remaining = header.compressed_size;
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
            refuse(state.password ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD);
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
    if (header.flags & FLAG_DESCRIPTOR) pass_descriptor();
}

void read_end_record() {
    BYTE raw[END_RECORD_SIZE];
    read_fixed(raw + SIGNATURE_SIZE, END_RECORD_SIZE - SIGNATURE_SIZE, READ_SHORT_END);
    skip_forward(le16(raw + END_OFFSET_COMMENT_LENGTH));
}
