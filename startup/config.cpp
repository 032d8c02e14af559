// Header texts and the self-checks of the finished file.
#include "startup/config.h"
#include "core/abort.h"
#include "core/run_state.h"
#include "core/zip_format.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/disk_span.h"
#include "resources/resources.h"

enum : size_t {
    E_LFANEW_OFFSET = 0x3C,
    DOS_HEADER_SIZE = 64,
    ENTRY_POINT_OFFSET = 40,  // AddressOfEntryPoint, inside the NT headers
};

DWORD config_entry_point_rva() { return le32(stub_config.entry_point_rva); }

DWORD pe_headers_end(const BYTE* dos_header) {
    return le32(dos_header + E_LFANEW_OFFSET) + NT_HEADERS_SIZE;
}

static bool seek_to(HFILE file, uint64_t offset) {
    return sys_seek(file, (int64_t)offset, FILE_BEGIN) == (int64_t)offset;
}

static void release_global(void* pointer) {
    HGLOBAL block = GlobalHandle(pointer);
    GlobalUnlock(block);
    GlobalFree(block);
}

[[noreturn]] static void crc_check_failed(BYTE* buffer) {
    release_global(buffer);
    header_corrupt();
}

void verify_stub_crc(DWORD length, DWORD expected_crc, const BYTE* pattern) {
    // A damaged block can ask for up to 4 GiB: a region longer than the file is refused before
    // anything is allocated for it.
    int64_t file_size = sys_seek(state.archive_file, 0, FILE_END);
    if (file_size < (int64_t)length) header_corrupt();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length);
    BYTE* buffer = block ? (BYTE*)GlobalLock(block) : nullptr;
    if (!buffer) {
        if (block) GlobalFree(block);
        header_corrupt();
    }
    if (!seek_to(state.archive_file, 0) || length == 0) crc_check_failed(buffer);
    if (_lread(state.archive_file, buffer, length) != length) crc_check_failed(buffer);

    // The file's copy of the block: the first place where the whole signature matches.
    DWORD match = 0;
    bool found = false;
    for (DWORD pos = 0; length >= 8 && pos <= length - 8; ++pos) {
        if (buffer[pos] == pattern[0] && same_bytes(buffer + pos, pattern, 8)) {
            match = pos;
            found = true;
            break;
        }
    }
    if (!found) crc_check_failed(buffer);
    // The stored CRC counts as zero; a block cut off by the region's end zeroes only what is in.
    for (DWORD i = 0; i < 4 && match + 8 + i < length; ++i) buffer[match + 8 + i] = 0;

    DWORD start = 0;
    if (stub_config.flags & SFX_CRC_SKIPS_PE_HEADERS) {
        // The region must begin inside the file's first part, past a whole DOS header.
        if (length < DOS_HEADER_SIZE || le32(buffer + E_LFANEW_OFFSET) >= length) crc_check_failed(buffer);
        start = pe_headers_end(buffer);
        if (start >= length) crc_check_failed(buffer);
    }

    state.crc_register = 0xFFFFFFFF;
    state.crc_register = crc_update(state.crc_register, buffer + start, length - start);
    if ((state.crc_register ^ 0xFFFFFFFF) != expected_crc) crc_check_failed(buffer);
    GlobalUnlock(block);
    GlobalFree(block);
}

// Finds the end of the text at pos (its NUL, or the region's end) and returns where the next
// one begins.
static DWORD next_text(const char* region, DWORD length, DWORD pos) {
    while (pos < length && region[pos]) ++pos;
    return pos < length ? pos + 1 : length;
}

// One header text into its field of chars characters, as UTF-8. Files of this builder write
// their texts in UTF-8 (SFX_UTF8_TEXTS); older ones in the ANSI code page, converted here. A
// longer text is cut to the field, as it always was: in a code page a byte is at most one
// character.
static void take_text(char* field, size_t chars, const char* text) {
    size_t length = text_length(text);
    if (stub_config.flags & SFX_UTF8_TEXTS) {
        copy_text(field, text, text_prefix(text, length, chars) + 1);
    } else {
        if (length > chars) length = chars;
        sys_text_from_ansi(text, (int)length, field, (int)utf8_room(chars));
    }
}

void read_header_texts() {
    DWORD start = stub_config.header_texts_start;
    if (start == 0) return;
    if (start > stub_config.archive_start) header_corrupt();
    DWORD length = stub_config.archive_start - start;
    if (length > HEADER_TEXTS_MAX) header_corrupt();

    if (state.spanned) go_to_disk(1, true);

    char region[HEADER_TEXTS_MAX + 1];
    if (!seek_to(state.archive_file, start)) header_corrupt();
    if (_lread(state.archive_file, region, length) != length) header_corrupt();
    region[length] = 0;  // a last text without its NUL still ends here

    DWORD text[HEADER_TEXT_COUNT];
    DWORD pos = 0;
    for (size_t i = 0; i < HEADER_TEXT_COUNT; ++i) {
        text[i] = pos;
        pos = next_text(region, length, pos);
    }
    // Past the region's end a text reads as empty: region[length] is the NUL.
    take_text(state.target_folder, PATH_CHARS, region + text[HEADER_TEXT_FOLDER]);
    take_text(state.post_command, COMMAND_CHARS, region + text[HEADER_TEXT_COMMAND]);
    state.startup_message = nullptr;
    if (region[text[HEADER_TEXT_MESSAGE]]) {
        char* message = (char*)LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE);
        if (message) {
            take_text(message, MESSAGE_CHARS, region + text[HEADER_TEXT_MESSAGE]);
            state.startup_message = message;
        }
    }
    if (stub_config.flags & SFX_CUSTOM_TITLE)
        take_text(state.title_text, TITLE_CHARS, region + text[HEADER_TEXT_TITLE]);
    take_text(state.info_text, INFO_CHARS, region + text[HEADER_TEXT_INFO]);
    // A silent run opens the command with its silent parameters, when the file has them.
    state.silent_command = region[text[HEADER_TEXT_SILENT_PARAMETERS]] != 0;
    size_t parameters = state.silent && state.silent_command ? HEADER_TEXT_SILENT_PARAMETERS
                                                             : HEADER_TEXT_PARAMETERS;
    take_text(state.post_params, COMMAND_CHARS, region + text[parameters]);
}

void take_publisher_texts(const char* texts, DWORD length) {
    // Message, title and information, each ended by a NUL inside the resource; a missing or
    // empty one leaves the plain option's text.
    char* fields[3] = {state.startup_message, state.title_text, state.info_text};
    static const WORD CHARS[3] = {MESSAGE_CHARS, TITLE_CHARS, INFO_CHARS};
    DWORD pos = 0;
    for (int i = 0; i < 3 && pos < length; ++i) {
        DWORD next = next_text(texts, length, pos);
        if (next > pos + 1 && !texts[next - 1]) {
            if (i == 0 && !fields[0])
                fields[0] = state.startup_message =
                    (char*)LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE);
            if (fields[i]) copy_text(fields[i], texts + pos, text_prefix(texts + pos,
                                                                        next - 1 - pos,
                                                                        CHARS[i]) + 1);
        }
        pos = next;
    }
}

// The end record at offset of file, and the file's size: the record and its comment end it
// (the last of a set of parts), or it is only there (a file that signing may have extended).
static bool has_end_record(HFILE file, uint64_t offset, bool ends_file) {
    BYTE end[END_RECORD_SIZE];
    int64_t size = sys_seek(file, 0, FILE_END);
    return seek_to(file, offset) && _lread(file, end, END_RECORD_SIZE) == END_RECORD_SIZE &&
           same_bytes(end, state.sig_end, SIGNATURE_SIZE) &&
           (!ends_file ||
            (uint64_t)size == offset + END_RECORD_SIZE + le16(end + END_OFFSET_COMMENT_LENGTH));
}

void check_end_record() {
    uint64_t offset = config_end_record();
    if (state.spanned || state.parts || offset == 0) return;
    if (!has_end_record(state.archive_file, offset, false))
        fatal_message(resource_entry(MSG_DAMAGED));
}

void check_parts() {
    WORD count = config_part_count();
    uint64_t part_size = config_part_size();
    if (count < 2 || part_size < stub_config.archive_start) header_corrupt();
    char path[VOLUME_PATH_SIZE];
    for (WORD disk = 0; disk < count; ++disk) {
        form_part_path(path, disk);
        HFILE file = disk ? sys_open_file(path, false) : state.archive_file;
        if (file == HFILE_ERROR) part_fault(MSG_PART_MISSING, path);
        int64_t size = sys_seek(file, 0, FILE_END);
        bool right = disk == 0           ? size >= (int64_t)part_size
                     : disk + 1 < count  ? size == (int64_t)part_size
                                         : has_end_record(file, config_end_record(), true);
        if (disk) _lclose(file);
        if (!right) part_fault(MSG_PART_DAMAGED, path);
    }
}

bool verify_entry_point() {
    BYTE* buffer = (BYTE*)LocalAlloc(LMEM_ZEROINIT, NT_HEADERS_SIZE);
    if (!buffer) return false;
    bool matches = false;
    HFILE file = sys_open_file(state.own_path, true);
    if (file != HFILE_ERROR) {
        if (_lread(file, buffer, DOS_HEADER_SIZE) == DOS_HEADER_SIZE &&
            seek_to(file, le32(buffer + E_LFANEW_OFFSET)) &&
            _lread(file, buffer, NT_HEADERS_SIZE) == NT_HEADERS_SIZE)
            matches = le32(buffer + ENTRY_POINT_OFFSET) == config_entry_point_rva();
        _lclose(file);
    }
    LocalFree(buffer);
    return matches;
}
