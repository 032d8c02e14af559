// The single global state of the process. Every procedure of the extractor reads and writes it;
// nothing else holds state between calls.
#pragma once
#include "platform/win.h"

// One slot of the inflater's lookup tables (inflate/inflate.h), here because the run state
// holds the tables.
struct CodeEntry {
    BYTE op;    // 0..13 extra bits of a length/distance base; 15 end of block; 16 literal;
                // 17.. link to a sub-table of op - 16 bits; 99 invalid
    BYTE bits;  // bits of the bit buffer this slot accounts for at its level
    union {
        WORD value;
        CodeEntry* next;
    };
};

// The fixed fields of the current entry's local header as read, each named as its offset in
// core/zip_format.h is, which also gives the flag bits and methods. The sizes are the ZIP64
// field's where the header's 32-bit ones hold its mark.
struct LocalHeader {
    WORD version_needed;
    WORD flags;
    WORD method;
    WORD mod_time;
    WORD mod_date;
    DWORD crc32;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    WORD name_length;
    WORD extra_length;
};

// The three keys of the traditional encryption (crypt/zipkeys.h) and the CRC-32 table they run
// over; the builder keeps its own to encrypt.
struct ZipKeys {
    DWORD key0;
    DWORD key1;
    DWORD key2;
    const DWORD* crc_table;
};

// The decryption of an AES entry (crypt/aes_zip.h); the builder keeps one of its own to encrypt.
struct AesStream {
    void* cipher;         // the platform's AES key, used a block at a time; none: no stream
    void* mac;            // the platform's HMAC-SHA1 of the encrypted bytes
    BYTE counter[16];     // the next counter block
    BYTE keystream[256];  // the key stream made last, 16 counter blocks at the most
    UINT keystream_left;  // its bytes not used yet, at its end
};

// Texts are UTF-8; their limits count characters (platform/system.h), and each buffer holds
// its limit in UTF-8 with a NUL.
enum : size_t {
    PATH_CHARS = 260,                           // a folder, the program's own path
    NAME_CHARS = 200,                           // an entry name
    COMMAND_CHARS = 256,                        // the post-extraction command, its parameters
    TITLE_CHARS = 64,
    INFO_CHARS = 511,
    MESSAGE_CHARS = 513,                        // the start-up message
    ENTRY_CHARS = PATH_CHARS + 1 + NAME_CHARS,  // folder, separator, entry name
    PATH_TEXT = utf8_room(PATH_CHARS),          // own_path, target_folder
    ENTRY_TEXT = utf8_room(ENTRY_CHARS),        // entry_path
    // The most bytes a name of NAME_CHARS characters takes in any form the archive may store it
    // in (UTF-8, or a code page of one or two bytes a character): longer is too long.
    NAME_BYTES = utf8_room(NAME_CHARS) - 1,
    MESSAGE_WORDS = 128,  // the longest message's own text around the path it names
    MSG_BUFFER_SIZE = ENTRY_TEXT + MESSAGE_WORDS,
    TITLE_TEXT_SIZE = utf8_room(TITLE_CHARS),
    COMMAND_TEXT_SIZE = utf8_room(COMMAND_CHARS),
    INFO_TEXT_SIZE = utf8_room(INFO_CHARS),
    STARTUP_MESSAGE_SIZE = utf8_room(MESSAGE_CHARS),
    // The unit in which output is counted, checked against the meter and the busy pump, and
    // in which the decoder hands on its input.
    PORTION = 2048,
    // Bytes of one file read or write: a system call per portion costs more than the copy.
    RUN = 65536,
    WINDOW_SPAN = 32768,            // the farthest back a Deflate stream may refer
    WINDOW_SIZE = WINDOW_SPAN + 8,  // the window; its last 8 bytes are never used
    IO_BUFFER_SIZE = RUN + 20,      // in_buf, out_buf: a run; the last 20 bytes never filled
    CODE_SPACE = 1988,  // slots of the inflater's tables (inflate.cpp derives the number)
};

// Every shown text and every composed path fits through the boundary.
static_assert(ENTRY_CHARS + 8 <= WIDE_PATH_UNITS, "a composed path in its long form");
static_assert(MSG_BUFFER_SIZE <= SHOWN_TEXT_UNITS && STARTUP_MESSAGE_SIZE <= SHOWN_TEXT_UNITS &&
                  INFO_TEXT_SIZE <= SHOWN_TEXT_UNITS,
              "a message in one box");
static_assert(NAME_BYTES + 1 <= ENTRY_TEXT, "a name as read fits the entry's path");

// The sink writes a full window as whole portions, straight from the window.
static_assert(WINDOW_SPAN % PORTION == 0, "a window is a whole number of portions");
static_assert(RUN % PORTION == 0, "a run is a whole number of portions");

// Fields grouped by the part that owns them (sets them and keeps them true); any part may read
// them.
struct RunState {
    // --- Process: start-up, the command line and the outcome.
    HINSTANCE instance;
    char own_path[PATH_TEXT];
    int auto_mode;
    int silent;        // no window and no box at all (a silent switch, which implies AUTO)
    HFILE log_file;    // the run's log (/LOG=FILE), or 0
    int user_aborted;  // the current run ended because the user chose to abort
    // The process's exit code so far: that of the last run (in installer mode the command's own
    // code, which may use all 32 bits).
    DWORD exit_code;
    BYTE* resources;        // the decoded message strings and dialog templates
    // The language chosen at start-up (a LANGID) and its pack among the file's resources (none:
    // the stub's own English); whether it reads from right to left; and the two texts the
    // core shows in it once the pack is decoded (none before: the English ones of core/abort).
    WORD language;
    const BYTE* language_pack;
    DWORD language_pack_size;
    int right_to_left;
    LPCSTR caption;
    LPCSTR header_corrupt_text;
    char* msg_buffer;       // MSG_BUFFER_SIZE bytes, allocated at start-up
    char* startup_message;  // heap text or none
    char* title_text;       // TITLE_TEXT_SIZE
    char* info_text;        // INFO_TEXT_SIZE

    // --- Input: the archive file, read in runs, and the byte source over the current entry's
    // data. in_buf holds the last run read: in_count bytes at in_ptr are the entry's, handed
    // to the decoder; in_ahead bytes after them are read but not yet handed out.
    HFILE archive_file;  // 0 when closed
    BYTE* in_buf;        // IO_BUFFER_SIZE
    BYTE* in_ptr;
    LONG in_count;
    UINT in_ahead;
    uint64_t entry_remaining;
    // Where the file's position stands on the current volume, and where the volume's archive
    // bytes end (a part of a set beside the program ends at its part size; a file that is no
    // part of a set, at the end of the file).
    uint64_t volume_at;
    uint64_t volume_end;
    int encrypted;
    // The typed password in UTF-8 (a global block, or none) and, in the same block, its form in
    // the ANSI code page when that differs (else none).
    char* password;
    char* password_ansi;
    // Traditional decryption keys of the current entry, over crc_table.
    ZipKeys keys;
    // The current entry's AES form (extra field 0x9901): its key size (1, 2, 3: 128, 192 or
    // 256 bits; 0 for an entry without AES) and vendor version (2: no CRC), and its stream.
    int aes_strength;
    int aes_version;
    AesStream aes;
    void* crypto_system;  // the platform's cryptography, set up by the first AES entry

    // --- Walk: the records, front to back.
    char sig_local[5];
    char sig_central[5];
    char sig_end[5];
    char sig_span_marker[5];
    char sig_descriptor[5];
    char sig_zip64_end[5];
    char sig_locator[5];
    LocalHeader local_header;
    int data_descriptor;
    int zip64_entry;  // the local header had a ZIP64 field: its descriptor's sizes are 64-bit
    // The current entry's name, converted to UTF-8 as it was read, then its composed path.
    char entry_path[ENTRY_TEXT];
    // The name was stored as UTF-8 (flag bit 11 or a Unicode Path field), not in a code page.
    int unicode_name;
    // The central directory was read and checked before the walk, which then ends at it.
    int directory_checked;

    // --- Output: the target, the entry's file and the sink the decoder writes to.
    char target_folder[PATH_TEXT];
    int overwrite_all;
    // The folders of the last entry made, known to exist in this run (none: empty): the next
    // entry checks only what lies past them.
    char made_folders[ENTRY_TEXT];
    HFILE output_file;  // 0 when closed
    // Output gathered for one write: out_count bytes (whole portions counted already, the rest
    // not yet). In memory mode out_ptr is the write position and out_count the bytes of the
    // current portion.
    BYTE* out_buf;      // IO_BUFFER_SIZE
    BYTE* out_ptr;
    LONG out_count;
    int memory_sink;
    BYTE* out_limit;  // memory mode: first byte past the caller's block; output there is dropped
    DWORD files_done;
    uint64_t bytes_done;
    // What the run writes in all, for the meter: the sizes of the central directory's files,
    // else (no directory read before the walk) the configuration block's total.
    uint64_t total_bytes;
    DWORD crc_table[256];
    DWORD crc_register;

    // --- Inflater (inflate/inflate_io.h): output goes to window_base + window_pos.
    BYTE* window;  // WINDOW_SIZE
    DWORD bit_buffer;
    WORD bit_count;
    WORD pulled_byte;
    WORD dry_pulls;  // pulls that found the input used up, in the current stream
    BYTE* window_base;  // the window, or in memory mode the caller's block
    UINT window_pos;
    UINT window_end;   // the decoder hands its output to the sink here
    UINT window_done;  // bytes of window_base before this are handed on already
    // The decoder's tables, each kind at a place of its own sized for the most it can take:
    // the fixed code's, built by the first fixed block of a run (fixed_tables_ready), and the
    // current dynamic block's. Nothing is allocated per block, so nothing is left to release
    // when a run unwinds in mid-block.
    CodeEntry code_space[CODE_SPACE];
    int fixed_tables_ready;

    // --- UI: the main dialog, its meter and the busy pump.
    HWND main_window;
    int busy;
    int meter_visible;
    UINT_PTR meter_timer;
    uint64_t bytes_at_last_meter;
    DWORD last_meter_tick;  // GetTickCount when the meter last moved (or the run began)
    DWORD last_pump_tick;   // GetTickCount when the busy pump last ran (or the run began)
    int pump_owed;          // a portion was written since the pump last ran
    HCURSOR wait_cursor;
    HCURSOR arrow_cursor;
    HFONT meter_font;      // made by the meter for meter_font_dpi, the DPI it was made for
    UINT meter_font_dpi;
    HMODULE shell_library;
    int browse_available;
    FARPROC sh_browse_for_folder;
    FARPROC sh_get_malloc;
    FARPROC sh_get_path_from_id_list;

    // --- Launch: the post-extraction command.
    char* post_command;  // COMMAND_TEXT_SIZE
    char* post_params;   // COMMAND_TEXT_SIZE; in a silent run the silent parameters if any
    int silent_command;  // the file has silent parameters: a silent run opens the command

    // --- Disk set on removable disks (spanned), or parts beside the program (parts): volumes
    // read one after the other.
    int spanned;
    int exe_volumes;
    int parts;
    WORD current_disk;
};

// Zero at the start of the process (a host process starts each use of the engine from zero
// again: startup/engine_state.h).
extern RunState state;
