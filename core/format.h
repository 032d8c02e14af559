// Message texts: a format with its arguments written into a buffer of a known size.
#pragma once
#include <stdarg.h>
#include "platform/win.h"

// Writes format into out (size bytes, always terminated) and returns the length written. Text
// that does not fit is cut at the last whole UTF-8 character. Conversions: %s, %d, %u, %x, %X
// and %%, with a 0 flag and a width ("%08X"); a number is 32 bits, or 64 with ll before the
// letter ("%llu"); a single l is taken and ignored. "%2$s" names its argument (1 to 9), so that a translated message may
// put them in another order; a conversion without one takes the argument after the last.
int format_text(char* out, size_t size, const char* format, ...);
// format_text with the arguments already gathered (a log line's).
int format_args(char* out, size_t size, const char* format, va_list args);
