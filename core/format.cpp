#include "core/format.h"
#include <stdarg.h>

// value / base in place, the remainder returned, in 32-bit divisions only: the 64-bit ones are
// library calls the i386 stub would have to carry.
static DWORD divide(uint64_t* value, DWORD base) {
    uint64_t quotient = 0;
    DWORD rest = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        DWORD part = (rest << 16) | ((DWORD)(*value >> shift) & 0xFFFF);
        quotient = (quotient << 16) | part / base;
        rest = part % base;
    }
    *value = quotient;
    return rest;
}

int format_args(char* out, size_t size, const char* format, va_list args) {
    size_t length = 0;
    for (const char* f = format; *f; ++f) {
        char digits[24];
        const char* piece = f;
        size_t count = 1;
        if (*f == '%' && f[1]) {
            ++f;
            char pad = *f == '0' ? *f++ : ' ';
            size_t width = 0;
            while (*f >= '0' && *f <= '9') width = width * 10 + (size_t)(*f++ - '0');
            bool wide = false;
            if (*f == 'l' && *++f == 'l') ++f, wide = true;
            char kind = *f;
            piece = f;  // "%%" and anything unknown: the character itself
            if (kind == 's') {
                piece = va_arg(args, const char*);
                count = text_length(piece);
            } else if (kind == 'd' || kind == 'u' || kind == 'x' || kind == 'X') {
                uint64_t value = wide ? va_arg(args, uint64_t) : va_arg(args, DWORD);
                bool negative = !wide && kind == 'd' && (LONG)value < 0;
                if (negative) value = 0 - (DWORD)value;
                DWORD base = kind == 'x' || kind == 'X' ? 16 : 10;
                char* at = digits + sizeof digits;
                do {
                    DWORD digit = divide(&value, base);
                    // 'a' for x and 'A' for X, past the decimal digits.
                    *--at = (char)(digit < 10 ? '0' + digit : kind - 'X' + 'A' + digit - 10);
                } while (value);
                if (negative) *--at = '-';
                // The padding goes before the sign too: no message pads a negative number.
                while (at > digits && (size_t)(digits + sizeof digits - at) < width) *--at = pad;
                piece = at;
                count = (size_t)(digits + sizeof digits - at);
            }
        }
        for (size_t i = 0; i < count && length + 1 < size; ++i) out[length++] = piece[i];
    }
    if (length + 1 == size) {
        // Full: a character cut in two at the end goes whole.
        size_t start = length;
        while (start > 0 && ((BYTE)out[start - 1] & 0xC0) == 0x80) --start;
        if (start > 0) {
            BYTE lead = (BYTE)out[start - 1];
            size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length - (start - 1) < needed) length = start - 1;
        }
    }
    out[length] = 0;
    return (int)length;
}

int format_text(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = format_args(out, size, format, args);
    va_end(args);
    return length;
}
