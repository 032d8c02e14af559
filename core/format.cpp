#include "core/format.h"
#include <stdarg.h>

namespace {

struct Output {
    char* out;
    size_t size;
    size_t length;
    bool cut;
    void put(char c) {
        if (length + 1 >= size) cut = true;
        if (!cut) out[length++] = c;
    }
};

}  // namespace

int format_text(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Output o = {out, size, 0, false};
    for (const char* f = format; *f; ++f) {
        char digits[12];
        const char* piece = f;
        size_t count = 1;
        if (*f == '%' && f[1]) {
            ++f;
            char pad = ' ';
            if (*f == '0') pad = *f++;
            size_t width = 0;
            while (*f >= '0' && *f <= '9') width = width * 10 + (size_t)(*f++ - '0');
            if (*f == 'l') ++f;
            char kind = *f;
            piece = f;  // "%%" and anything unknown: the character itself
            if (kind == 's') {
                piece = va_arg(args, const char*);
                count = text_length(piece);
            } else if (kind == 'd' || kind == 'u' || kind == 'x' || kind == 'X') {
                DWORD value = va_arg(args, DWORD);
                bool negative = kind == 'd' && (LONG)value < 0;
                if (negative) value = 0 - value;
                DWORD base = kind == 'x' || kind == 'X' ? 16 : 10;
                char* at = digits + sizeof digits;
                do {
                    DWORD digit = value % base;
                    // 'a' for x and 'A' for X, past the decimal digits.
                    *--at = (char)(digit < 10 ? '0' + digit : kind - 'X' + 'A' + digit - 10);
                    value /= base;
                } while (value);
                if (negative) *--at = '-';
                piece = at;
                count = (size_t)(digits + sizeof digits - at);
            }
            // The padding goes before the piece, the minus sign of a negative number included
            // (no message pads one).
            for (; width > count; --width) o.put(pad);
        }
        for (size_t i = 0; i < count; ++i) o.put(piece[i]);
    }
    va_end(args);
    if (o.cut) {
        // A character cut in two goes whole.
        size_t start = o.length;
        while (start > 0 && ((BYTE)out[start - 1] & 0xC0) == 0x80) --start;
        if (start > 0) {
            BYTE lead = (BYTE)out[start - 1];
            size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (o.length - (start - 1) < needed) o.length = start - 1;
        }
    }
    out[o.length] = 0;
    return (int)o.length;
}
