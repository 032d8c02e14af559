/*
 * Keeps a chain of abort guards through innermost_guard: guard_begin links a guard in front,
 * unwind stores its code in the innermost one and jumps back to its saved context, and guard_end
 * unlinks it. Every message box passes through show_box, which logs the text and, in a silent run,
 * answers for the absent user; fatal_message and header_corrupt show an error, then unwind with
 * GUARD_FAILED.
 */
#include "core/abort.h"
#include "core/log.h"
#include "core/run_state.h"

// English, for what fails before the language's texts are decoded.
const char CAPTION[] = "Kestro Self-Extractor";
const char HEADER_CORRUPT_TEXT[] =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

AbortGuard* innermost_guard;

void guard_begin(AbortGuard* guard) {
    guard->outer = innermost_guard;
    guard->code = 0;
    innermost_guard = guard;
}

void guard_end(AbortGuard* guard) {
    // Only the innermost guard is unlinked; ending any other leaves the chain as it is.
    if (innermost_guard == guard) innermost_guard = guard->outer;
}

void unwind(int code) {
    // A guard must be set before any unwind, since innermost_guard is used without a check.
    AbortGuard* guard = innermost_guard;
    guard->code = code;
    GUARD_JUMP_GO(guard->context);
#ifndef _WIN32
    __builtin_unreachable();
#endif
}

int exit_code_for(int guard_code) {
    if (guard_code == 0) return EXIT_DONE;
    if (guard_code == GUARD_CANCELLED || state.user_aborted) return EXIT_CANCELLED;
    return EXIT_FAILED;
}

int show_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    log_line(state.silent ? LOG_SUPPRESSED : LOG_SHOWN, text);
    // Only the CAPTION pointer itself is swapped for the language's caption; any other caption
    // stays.
    if (caption == CAPTION && state.caption) caption = state.caption;
    // A right-to-left language reads from the right and aligns its lines there.
    if (state.right_to_left) type |= MB_RTLREADING | MB_RIGHT;
    if (!state.silent) return sys_message_box(owner, text, caption, type);
    // The low four bits are the button set; a silent run picks the answer that goes no further.
    switch (type & 0xF) {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDNO;
    default: return IDOK;
    }
}

void fatal_message(LPCSTR text) {
    show_box(state.main_window, text, CAPTION, MB_ICONERROR);
    unwind(GUARD_FAILED);
}

void header_corrupt() {
    fatal_message(state.header_corrupt_text ? state.header_corrupt_text : HEADER_CORRUPT_TEXT);
}

void abort_silently() {
    // Without a user, an unanswerable prompt is a failure, not a choice.
    state.user_aborted = !state.silent;
    unwind(GUARD_FAILED);
}

bool ask_ok_cancel(LPCSTR text) {
    return show_box(state.main_window, text, CAPTION, MB_OKCANCEL) == IDOK;
}
