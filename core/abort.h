// Message boxes and the abort mechanism: a failure shows its box, then control returns to the
// innermost guard, abandoning everything in between.
#pragma once
#include "platform/win.h"

#ifdef _WIN32
// The compiler's own jump context needs no runtime library.
typedef void* JumpContext[5];
#define GUARD_JUMP_SET(ctx) __builtin_setjmp(ctx)
#define GUARD_JUMP_GO(ctx) __builtin_longjmp(ctx, 1)
#else
#include <setjmp.h>
typedef jmp_buf JumpContext;
#define GUARD_JUMP_SET(ctx) setjmp(ctx)
#define GUARD_JUMP_GO(ctx) longjmp(ctx, 1)
#endif

// What an unwind tells its guard. These describe the engine's way out, not the outcome a caller
// of the process sees: exit_code_for() turns them into that.
enum : int {
    GUARD_CANCELLED = 1,  // Cancel at the overwrite question
    GUARD_FAILED = 2,     // an error message, or an abort the user chose (see user_aborted)
};

// Exit codes of the process (and of an interactive session: the last run's).
enum : int {
    EXIT_DONE = 0,       // ended well, or nothing was run
    EXIT_FAILED = 1,     // refused at start-up, or a run ended with an error message
    EXIT_CANCELLED = 2,  // the user cancelled or aborted
};

// The one mapping from a guard's code to the exit code: 0 stays 0, a Cancel at the overwrite
// question and an abort the user asked for are cancellations, everything else a failure.
int exit_code_for(int guard_code);

struct AbortGuard {
    JumpContext context;
    AbortGuard* outer;
    int code;
};

extern AbortGuard* innermost_guard;

// Usage, in the function that owns the guard (the frame must stay alive while it is set):
//   AbortGuard guard;
//   guard_begin(&guard);
//   if (GUARD_JUMP_SET(guard.context) == 0) { ...work...; }
//   guard_end(&guard);   // guard.code is 0, or the abort code after an unwind
void guard_begin(AbortGuard* guard);
void guard_end(AbortGuard* guard);

// Returns to the innermost guard with GUARD_CANCELLED or GUARD_FAILED. Never returns.
[[noreturn]] void unwind(int code);

[[noreturn]] void fatal_message(LPCSTR text);
[[noreturn]] void header_corrupt();
// Ends the run without a message because the user chose to (Yes at the abort question, a disk
// prompt abandoned): GUARD_FAILED, remembered as the user's choice.
[[noreturn]] void abort_silently();
bool ask_ok_cancel(LPCSTR text);

// Every box the extractor shows goes through here. In silent mode nothing is shown: the box is
// answered as an absent user would answer it (OK, No, Cancel, Abort). CAPTION stands for the
// program's name in the chosen language.
int show_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The two texts shown before the language's texts are decoded, in English.
extern const char CAPTION[];
extern const char HEADER_CORRUPT_TEXT[];
