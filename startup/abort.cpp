/*
 * Shows failure messages with captions built into the stub, and turns a failure into a jump back
 * to the most recently set guard. Guards form a stack through their outer fields: guard_begin
 * pushes one, and guard_end pops it.
 */
#include "startup/abort.h"
#include "engine/run_state.h"

const char CAPTION[] = "Kestro Self-Extractor";
const char HEADER_CORRUPT_TEXT[] =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NO_MEMORY_FOR_RESOURCES[] = "no memory for resources";
const char NOT_ENOUGH_MEMORY[] = "not enough memory";
const char UNSUPPORTED_FOLDER_CHARS[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";
const char UNSAFE_ENTRY_NAME[] =
    "Unsafe file name in Zip: %s\nIt would be written outside the target folder; unzip operation "
    "cancelled.";

AbortGuard* innermost_guard;

void guard_begin(AbortGuard* guard) {
    guard->outer = innermost_guard;
    guard->code = 0;
    innermost_guard = guard;
}

void guard_end(AbortGuard* guard) {
    if (innermost_guard == guard) innermost_guard = guard->outer;
}

// The code is stored before the jump, because GUARD_JUMP_SET then returns nonzero in the guard's
// frame. A guard must be set before any unwind.
void unwind(int code) {
    AbortGuard* guard = innermost_guard;
    guard->code = code;
    GUARD_JUMP_GO(guard->context);
#ifndef _WIN32
    __builtin_unreachable();
#endif
}

void fatal_message(LPCSTR text) {
    MessageBoxA(state.main_window, text, CAPTION, MB_ICONERROR);
    unwind(2);
}

void header_corrupt() { fatal_message(HEADER_CORRUPT_TEXT); }

void abort_silently() { unwind(2); }

bool ask_ok_cancel(LPCSTR text) {
    return MessageBoxA(state.main_window, text, CAPTION, MB_OKCANCEL) == IDOK;
}
