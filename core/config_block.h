// The configuration block the builder fills in the stub's data: its layout, its flags and the
// stub's own copy. Start-up checks it, the engine and the dialog read it, the tool writes it.
#pragma once
#include "platform/win.h"

enum : DWORD {
    SFX_OVERWRITE_DEFAULT = 0x2,
    SFX_CUSTOM_TITLE = 0x10,
    SFX_PASSWORD = 0x100,
    SFX_AUTO = 0x200,
    SFX_CRC_SKIPS_PE_HEADERS = 0x800,
    SFX_SPANNED = 0x1000,
    SFX_SPAN_EXE_VOLUMES = 0x8000,
    SFX_INSTALL_VERB = 0x20000,
    SFX_TITLE_AS_CAPTION = 0x40000,
    SFX_PROMPT_ASKS = 0x80000,
    SFX_PROMPT_OKCANCEL = 0x100000,
    // Installer mode: extract into a fresh temporary folder, run the post-extraction command
    // there, wait for it, remove the folder and end with the command's exit code.
    SFX_INSTALLER = 0x1000000,
    // The header texts are UTF-8; without it they are in the ANSI code page (older files).
    SFX_UTF8_TEXTS = 0x2000000,
    // Parts beside the program: the archive is a split archive whose first part is the program
    // itself and whose other parts lie in its folder, named NAME.z02 ... NAME.zNN and NAME.zip
    // (the last) after the program's NAME.exe. The part size and count are in reserved1.
    SFX_PARTS = 0x4000000,
};

// 58 bytes of fields and 2 of padding; integers little-endian.
struct StubConfig {
    BYTE signature[8];  // "QRD" 01 "sfx" 02
    DWORD stub_crc;
    DWORD archive_start;
    DWORD header_texts_start;
    DWORD end_record_offset;
    DWORD total_size;
    DWORD flags;
    BYTE reserved1[10];
    WORD completion_marker;
    BYTE reserved2[10];
    BYTE entry_point_rva[4];  // at offset 54, not aligned
    BYTE padding[2];
};
static_assert(sizeof(StubConfig) == 60, "configuration block layout");

enum : size_t {
    CONFIG_FIELDS_SIZE = 58,
    CONFIG_OFFSET_STUB_CRC = 8,
    CONFIG_OFFSET_ARCHIVE_START = 12,
    CONFIG_OFFSET_HEADER_TEXTS_START = 16,
    CONFIG_OFFSET_END_RECORD = 20,
    CONFIG_OFFSET_TOTAL_SIZE = 24,
    CONFIG_OFFSET_FLAGS = 28,
    // With SFX_PARTS: the size of every part but the last, the program's file included (its
    // part ends there; signing may append more after it), 8 bytes, and the number of parts with
    // the program, 2 bytes. The end record's offset then counts from the start of the last part.
    CONFIG_OFFSET_PART_SIZE = 32,
    CONFIG_OFFSET_PART_COUNT = 40,
    CONFIG_OFFSET_COMPLETION_MARKER = 42,
    // The high 32 bits of the end record's offset, for an archive of 4 GiB or more that the host
    // tool reads (a program that Windows starts is smaller); 0 in every built file.
    CONFIG_OFFSET_END_RECORD_HIGH = 44,
    CONFIG_OFFSET_ENTRY_POINT_RVA = 54,
    HEADER_TEXTS_MAX = 1256,
    NT_HEADERS_SIZE = 248,
};

// The header texts, NUL-terminated one after the other in the region before the archive, in
// this order. Files of older builders end after the information text, and files without silent
// parameters after the parameters: the texts past the region's end read as empty.
enum : size_t {
    HEADER_TEXT_FOLDER = 0,             // the default target folder
    HEADER_TEXT_COMMAND = 1,            // the post-extraction command
    HEADER_TEXT_MESSAGE = 2,            // the start-up message
    HEADER_TEXT_TITLE = 3,
    HEADER_TEXT_INFO = 4,               // the information text
    HEADER_TEXT_PARAMETERS = 5,         // the post-extraction command's parameters
    HEADER_TEXT_SILENT_PARAMETERS = 6,  // its parameters in a silent run
    HEADER_TEXT_COUNT = 7,
};

static_assert(offsetof(StubConfig, reserved1) == CONFIG_OFFSET_PART_SIZE &&
                  offsetof(StubConfig, reserved2) == CONFIG_OFFSET_END_RECORD_HIGH,
              "the fields kept in reserved bytes lie inside them");

// The stub's own block (its signature occurs nowhere else in the stub), as the builder wrote it
// into its data section. The host tool fills it from the file it reads (or leaves it zero for a
// plain archive).
extern StubConfig stub_config;

// The fields kept in the reserved bytes, where their named offsets put them.
inline const BYTE* config_field(size_t offset) {
    return reinterpret_cast<const BYTE*>(&stub_config) + offset;
}
inline uint64_t config_part_size() { return le64(config_field(CONFIG_OFFSET_PART_SIZE)); }
inline WORD config_part_count() { return (WORD)le16(config_field(CONFIG_OFFSET_PART_COUNT)); }
inline uint64_t config_end_record() {
    return stub_config.end_record_offset |
           (uint64_t)le32(config_field(CONFIG_OFFSET_END_RECORD_HIGH)) << 32;
}
