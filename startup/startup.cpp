#include "startup/startup.h"
#include "core/abort.h"
#include "core/run_state.h"
#include "core/zip_format.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/names.h"
#include "resources/language.h"
#include "resources/resources.h"
#include "startup/config.h"

// Only the last three bytes of each record signature live in the stub, so that no complete
// signature occurs in its bytes and a scan of the whole file finds the archive's first record.
// Writable and visible to the linker, so the compiler cannot treat the bytes as constants and
// fold "P" and a tail back into a whole signature.
#define SIGNATURE_TAIL(sig) {char((sig) >> 8), char((sig) >> 16), char((sig) >> 24), 0}
char signature_tails[7][4] = {
    SIGNATURE_TAIL(SIG_LOCAL),
    SIGNATURE_TAIL(SIG_CENTRAL),
    SIGNATURE_TAIL(SIG_END),
    SIGNATURE_TAIL(SIG_SPAN_MARKER),
    SIGNATURE_TAIL(SIG_DESCRIPTOR),
    SIGNATURE_TAIL(SIG_ZIP64_END),
    SIGNATURE_TAIL(SIG_ZIP64_LOCATOR),
};
#undef SIGNATURE_TAIL

static void form_signature(char* field, int which) {
    const volatile char* tail = signature_tails[which];
    field[0] = 'P';
    for (int i = 0; i < 4; ++i) field[i + 1] = tail[i];
}

// The signatures of the run state in the order of signature_tails.
static char* const SIGNATURES[] = {state.sig_local,       state.sig_central,
                                   state.sig_end,         state.sig_span_marker,
                                   state.sig_descriptor,  state.sig_zip64_end,
                                   state.sig_locator};
static_assert(sizeof SIGNATURES / sizeof SIGNATURES[0] ==
                  sizeof signature_tails / sizeof signature_tails[0],
              "a tail for every signature");

void form_signatures() {
#pragma GCC unroll 1
    for (int i = 0; i < 7; ++i) form_signature(SIGNATURES[i], i);
}

void init_extractor() {
    form_signatures();
    build_crc_table();

    // The language's texts first, so that even a damaged file is refused in it: the pack is
    // checked as it is decoded, and its dialogs are shown only after the checks below.
    if (!allocate_buffers()) header_corrupt();
    load_resources();

    state.archive_file = sys_open_file(state.own_path, false);
    if (state.archive_file == HFILE_ERROR) {
        state.archive_file = 0;
        header_corrupt();
    }
    if (stub_config.stub_crc != 0)
        verify_stub_crc(stub_config.archive_start, stub_config.stub_crc, stub_config.signature);

    state.spanned = (stub_config.flags & SFX_SPANNED) ? 1 : 0;
    state.exe_volumes = (stub_config.flags & SFX_SPAN_EXE_VOLUMES) ? 1 : 0;
    state.parts = (stub_config.flags & SFX_PARTS) && !state.spanned ? 1 : 0;

    if (state.spanned) go_to_disk(1, true);
    read_header_texts();
    DWORD length;
    const char* texts = publisher_texts(&length);
    if (texts) take_publisher_texts(texts, length);
    if (state.parts) check_parts();
    check_end_record();
}

// The working buffers of a run, each a local block of its size. A table and loops that stay
// loops (unrolled, they would cost more than the calls they replace): the stub has little room.
static BYTE** const BUFFERS[] = {&state.window, &state.in_buf, &state.out_buf};
static const DWORD BUFFER_SIZES[] = {WINDOW_SIZE, IO_BUFFER_SIZE, IO_BUFFER_SIZE};

bool allocate_buffers() {
    bool all = true;
#pragma GCC unroll 1
    for (int i = 0; i < 3; ++i) {
        *BUFFERS[i] = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, BUFFER_SIZES[i]));
        if (!*BUFFERS[i]) all = false;
    }
    return all;
}

// The text blocks of the run state, each a locked global block of its size.
static char** const RUN_TEXTS[] = {&state.title_text, &state.post_command, &state.post_params,
                                   &state.info_text, &state.msg_buffer};
static const WORD RUN_TEXT_SIZES[] = {TITLE_TEXT_SIZE, COMMAND_TEXT_SIZE, COMMAND_TEXT_SIZE,
                                      INFO_TEXT_SIZE, MSG_BUFFER_SIZE};

void allocate_run_texts() {
    for (int i = 0; i < 5; ++i) {
        HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, RUN_TEXT_SIZES[i]);
        *RUN_TEXTS[i] = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    }
}

static void release_locked(void* pointer) {
    if (!pointer) return;
    HGLOBAL block = GlobalHandle(pointer);
    GlobalUnlock(block);
    GlobalFree(block);
}

void release_run_state() {
    release_extractor();
    for (int i = 0; i < 5; ++i) {
        release_locked(*RUN_TEXTS[i]);
        *RUN_TEXTS[i] = nullptr;
    }
    release_locked(state.password);
    state.password = state.password_ansi = nullptr;
    release_locked(state.resources);
    state.resources = nullptr;
    state.caption = state.header_corrupt_text = nullptr;
    if (state.startup_message) LocalFree(state.startup_message);
    state.startup_message = nullptr;
}

void release_extractor() {
#pragma GCC unroll 1
    for (int i = 0; i < 3; ++i) {
        if (*BUFFERS[i]) LocalFree(*BUFFERS[i]);
        *BUFFERS[i] = nullptr;
    }
    if (state.archive_file) {
        _lclose(state.archive_file);
        state.archive_file = 0;
    }
    if (state.output_file) {
        _lclose(state.output_file);
        state.output_file = 0;
    }
}

// path is a PATH_TEXT buffer (own_path); a longer stored name is cut to fit it.
void own_name_from_disk(char* path) {
    FoundFile found;
    HANDLE find = sys_find_first(path, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    FindClose(find);
    char* name = file_name_part(path);
    copy_text(name, found.name, PATH_TEXT - static_cast<size_t>(name - path));
}
