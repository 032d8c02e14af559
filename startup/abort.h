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

// Returns to the innermost guard with code 1 or 2. Never returns.
[[noreturn]] void unwind(int code);

[[noreturn]] void fatal_message(LPCSTR text);
[[noreturn]] void header_corrupt();
[[noreturn]] void abort_silently();
bool ask_ok_cancel(LPCSTR text);

// Plain texts of the stub (they work without the resource block).
extern const char CAPTION[];
extern const char HEADER_CORRUPT_TEXT[];
extern const char NO_MEMORY_FOR_RESOURCES[];
extern const char NOT_ENOUGH_MEMORY[];
extern const char UNSUPPORTED_FOLDER_CHARS[];
extern const char UNSAFE_ENTRY_NAME[];
