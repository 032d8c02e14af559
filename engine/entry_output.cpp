#include "engine/entry_output.h"
#include "core/abort.h"
#include "core/format.h"
#include "core/log.h"
#include "core/run_state.h"
#include "crypt/aes_zip.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/names.h"
#include "engine/run_hooks.h"
#include "inflate/inflate.h"
#include "inflate/inflate_io.h"
#include "resources/resources.h"

namespace {

enum : DWORD { METER_STEP = 65536 };
// The meter repaints synchronously and every pump is at least one round trip to the window
// system: both are also bounded by time, so that their cost does not grow with the speed of
// the disk. About 30 meter moves a second, and a pump at least every 20 ms while portions come
// faster than that, keep the dialog as lively as a person can tell.
enum : DWORD { METER_INTERVAL_MS = 33, PUMP_INTERVAL_MS = 20 };
enum : size_t { QUESTION_SIZE = ENTRY_TEXT + 64 };  // message 16 with a full output path

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Runs the busy pump now, whatever the time; a confirmed abort unwinds the run.
void pump_now() {
    state.pump_owed = 0;
    bool abort = busy_pump();
    state.last_pump_tick = GetTickCount();  // after the pump: a question may have taken long
    if (abort) abort_silently();
}

[[noreturn]] void fatal_with_path(UINT message, const char* path) {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(message), path);
    fatal_message(state.msg_buffer);
}

// A write of the entry's file failed. When the disk is full, what was written of the file goes
// with it (a partial file of a full disk only takes the room another program needs); after any
// other failure the partial file stays, as after an error elsewhere.
[[noreturn]] void write_failed() {
    DWORD why = GetLastError();
    if (why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL) {
        if (state.output_file) _lclose(state.output_file);
        state.output_file = 0;
        sys_delete_file(state.entry_path);
    }
    fatal_with_path(MSG_WRITE_ERROR, state.entry_path);
}

}  // namespace

void check_entry_name(const char* name) {
    char created[NAME_BYTES + 1];
    int fault = entry_name_fault(name, created, state.target_folder[0] != 0);
    // A name stored as UTF-8 that is not has no Unicode form to create or to check.
    if (state.unicode_name && !utf8_is_valid((const BYTE*)name, text_length(name)))
        fault = NAME_RESERVED_CHARACTER;
    if (fault != NAME_SAFE) {
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_UNSAFE_NAME), name);
        fatal_message(state.msg_buffer);
    }
    copy_text(state.entry_path, created, ENTRY_TEXT);
}

void compose_output_path() {
    if (state.target_folder[0] != 0) {
        char work[ENTRY_TEXT];
        copy_text(work, state.target_folder, ENTRY_TEXT);
        size_t length = text_length(work);
        if (!is_separator(work[length - 1])) append_text(work, "\\", ENTRY_TEXT);
        const char* name = state.entry_path;
        if (is_separator(*name)) ++name;
        append_text(work, name, ENTRY_TEXT);
        copy_text(state.entry_path, work, ENTRY_TEXT);
    }
    for (char* p = state.entry_path; *p; ++p)
        if (*p == '/') *p = '\\';
}

void make_folders() {
    char work[ENTRY_TEXT];
    size_t length = text_length(state.entry_path);
    if (length > 0 && is_separator(state.entry_path[length - 1])) {
        // A folder entry: its raw name is still in entry_path.
        copy_text(work, state.target_folder, ENTRY_TEXT);
        size_t target_length = text_length(work);
        if (target_length > 0 && !is_separator(work[target_length - 1]))
            append_text(work, "\\", ENTRY_TEXT);
        append_text(work, state.entry_path, ENTRY_TEXT);
    } else {
        copy_text(work, state.entry_path, ENTRY_TEXT);
    }

    // The folders this run made or found last are there: of this entry's folders only those
    // past the part both share need a call. Entries mostly come folder by folder, and the
    // target folder (and its drive) is part of every entry's path, so it is checked once.
    char* folders_end = file_name_part(work);
    size_t folders_length = (size_t)(folders_end - work);
    size_t known = 0;
    for (size_t i = 0; i < folders_length && work[i] == state.made_folders[i]; ++i)
        if (is_separator(work[i])) known = i + 1;
    if (known == folders_length) return;

    char* place = work + known;
    if (known == 0) {
        if (work[0] != 0 && work[1] == ':' && !drive_is_valid(work)) {
            work[1] = 0;
            fatal_with_path(MSG_INVALID_DRIVE, work);
        }
        if (work[0] == '\\' && work[1] == '\\') {
            // UNC name: server and share are not folders to create.
            place = work + 2;
            while (*place && !is_separator(*place)) ++place;
            if (*place) {
                ++place;
                while (*place && !is_separator(*place)) ++place;
            }
        }
        if (is_separator(*place)) ++place;
    }

    while (place < folders_end) {
        while (*place && !is_separator(*place)) ++place;
        if (*place == 0) break;
        *place = 0;
        bool bare_drive = work[1] == ':' && text_length(work) == 2;
        // Making a folder that is there already fails with its own error, so one call both
        // finds and makes; another failure may still leave it there (a folder the user may
        // not write in), which a look-up tells.
        if (!bare_drive && !sys_make_folder(work) && GetLastError() != ERROR_ALREADY_EXISTS &&
            !path_exists(work))
            fatal_with_path(MSG_COULD_NOT_CREATE, work);
        *place++ = '\\';
    }
    *folders_end = 0;
    copy_text(state.made_folders, work, ENTRY_TEXT);
}

int open_output() {
    // Created only when new, the file says by failing whether it existed: no look-up before,
    // and nothing can come between the question and the creation.
    bool ask = !state.overwrite_all;
    HFILE file = sys_create_file(state.entry_path, ask);
    if (file == HFILE_ERROR && ask && GetLastError() == ERROR_FILE_EXISTS) {
        if (state.meter_visible) show_meter_position();
        char question[QUESTION_SIZE];
        format_text(question, QUESTION_SIZE, resource_entry(MSG_OVERWRITE_QUESTION),
                    state.entry_path);
        int answer = show_box(state.main_window, question, CAPTION, MB_YESNOCANCEL);
        if (answer == IDCANCEL) unwind(GUARD_CANCELLED);
        if (answer != IDYES) return 0;
        file = sys_create_file(state.entry_path, false);
    }
    if (file == HFILE_ERROR) fatal_with_path(MSG_CANT_CREATE_OUTPUT, state.entry_path);
    state.output_file = file;
    return 1;
}

void extract_entry() {
    state.crc_register = 0xFFFFFFFFu;
    state.in_count = 0;
    state.out_count = 0;
    state.out_ptr = state.out_buf;

    int decoded = INFLATE_DONE;
    if (state.entry_remaining > 0) {
        switch (state.local_header.method) {
        case 0: {
            show_unzipping();
            WORD cell;
            // Each refill's bytes go on in one piece, the byte just taken first.
            while (next_byte(&cell)) {
                take_output(state.in_ptr - 1, (UINT)state.in_count + 1);
                state.in_ptr += state.in_count;
                state.in_count = 0;
            }
            break;
        }
        case 8:
            show_unzipping();
            // A damaged stream shows up as a CRC mismatch below; in an AE-2 entry, which has
            // no CRC, by the decoder's result.
            decoded = inflate_run();
            break;
        default:
            fatal_message(resource_entry(MSG_UNSUPPORTED_METHOD));
        }
    }

    state.files_done++;

    UINT last = (UINT)state.out_count % PORTION;
    if (last > 0) {
        // The last portion goes to the file outside the meter's count.
        state.crc_register = crc_update(state.crc_register,
                                        state.out_buf + state.out_count - last, last);
    }
    if (state.out_count > 0) {
        write_gathered();
        note_written();
    }

    stamp_output_time();
    // Closing may write what the system still held back; its failure is a write error too.
    HFILE written = state.output_file;
    state.output_file = 0;
    if (_lclose(written) == HFILE_ERROR) write_failed();

    if (state.aes_strength && !entry_is_authentic())
        fatal_with_path(MSG_NOT_AUTHENTIC, state.entry_path);
    state.crc_register = ~state.crc_register;
    if (state.aes_version == AE_2) {
        if (decoded != INFLATE_DONE) fatal_with_path(MSG_UNDECODABLE, state.entry_path);
    } else if (state.crc_register != state.local_header.crc32) {
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_BAD_CRC),
                    state.entry_path, state.crc_register, state.local_header.crc32);
        fatal_message(state.msg_buffer);
    }
    log_line(LOG_WRITTEN, state.entry_path, state.local_header.uncompressed_size,
             state.crc_register);
}

void flush_window(UINT count, FlushKind kind) {
    if (kind == FLUSH_START) {
        state.window_done = 0;
        state.window_base = state.memory_sink ? state.out_ptr : state.window;
    }
    if (!state.memory_sink) {
        take_output(state.window, count);
    } else {
        // Memory mode: the decoder writes straight into the caller's block, which serves as
        // its history, so the output is in place already (or lies past the block, and is
        // dropped). Only the counts move, as though the bytes had come through out_buf portion
        // by portion. Output is handed on at every 32 KiB of the stream, like the window's, so
        // that a stream that fails later has delivered the same bytes.
        UINT fresh = count - state.window_done;
        state.out_ptr = (BYTE*)((UINT_PTR)state.out_ptr + fresh);
        state.out_count = (LONG)(((UINT)state.out_count + fresh) % PORTION);
        INT_PTR room = (INT_PTR)state.out_limit - (INT_PTR)state.window_base;
        if (state.window_base != state.window && (INT_PTR)count < room) {
            UINT next = (count | (WINDOW_SPAN - 1)) + 1;
            state.window_pos = state.window_done = count;
            state.window_end = room < (INT_PTR)next ? (UINT)room : next;
            return;
        }
        // The block is full: the rest of the stream is dropped, so it is decoded into the ring
        // window without history (what it refers back to no longer matters, only the count).
    }
    state.window_base = state.window;
    state.window_pos = state.window_done = count & (WINDOW_SPAN - 1);
    state.window_end = WINDOW_SPAN;
}

void take_output(const BYTE* data, UINT count) {
    while (count > 0) {
        UINT room = PORTION - (UINT)state.out_count % PORTION;
        if (room > count) room = count;
        copy_bytes(state.out_buf + state.out_count, data, room);
        state.out_count += (LONG)room;
        data += room;
        count -= room;
        if ((UINT)state.out_count % PORTION == 0) count_portion();
    }
}

void count_portion() {
    state.bytes_done += PORTION;
    if (state.bytes_done >= state.bytes_at_last_meter + METER_STEP &&
        GetTickCount() - state.last_meter_tick >= METER_INTERVAL_MS) {
        state.bytes_at_last_meter = state.bytes_done;
        state.last_meter_tick = GetTickCount();
        show_meter_position();
    }
    state.crc_register =
        crc_update(state.crc_register, state.out_buf + state.out_count - PORTION, PORTION);
    if (state.out_count == RUN) write_gathered();
    note_written();
}

void write_gathered() {
    UINT count = (UINT)state.out_count;
    state.out_count = 0;
    check_written(_lwrite(state.output_file, (LPCSTR)state.out_buf, count), count);
}

void note_written() {
    state.pump_owed = 1;
    if (GetTickCount() - state.last_pump_tick >= PUMP_INTERVAL_MS) pump_now();
}

void pump_if_owed() {
    if (state.pump_owed) pump_now();
}

void check_written(UINT result, UINT count) {
    if (result != count) write_failed();
}

void stamp_output_time() {
    WORD time = state.local_header.mod_time;
    WORD date = state.local_header.mod_date;

    WORD seconds = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    if (seconds > 29) seconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    time = (WORD)((hours << 11) | (minutes << 5) | seconds);

    WORD day = date & 0x1F, month = (date >> 5) & 0x0F, year = date >> 9;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    date = (WORD)((year << 9) | (month << 5) | day);

    FILETIME local, utc;
    // A day its month does not have (31 April) does not convert: the file then keeps the time
    // it was written at rather than an undefined one.
    if (!DosDateTimeToFileTime(date, time, &local)) return;
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime((HANDLE)(intptr_t)state.output_file, &utc, &utc, &utc);
}
