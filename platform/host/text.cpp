// wsprintfA, for the tool's own messages; the extractor formats its texts with format_text.
#include <cstdarg>
#include <cstring>
#include "platform/bytes.h"
#include "platform/host/host_internal.h"

namespace {

const int WSPRINTF_LIMIT = 1024;  // the Windows call writes at most this many bytes, NUL included

struct Out {
    char* buf;
    int len;
    void put(char c) {
        if (len < WSPRINTF_LIMIT - 1) buf[len++] = c;
    }
    void pad(char c, int n) {
        while (n-- > 0) put(c);
    }
};

}  // namespace

// Our own formatter: the extractor passes 32-bit values with %lx and %ld, which the C library
// would read as 64-bit longs on this host.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    Out out{buffer, 0};
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false, alt = false;
        // Flags may come in any order and may repeat, so "%-08x" and "%0-8x" parse the same way.
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else if (*f == '#') alt = true;
            else break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            precision = 0;
            ++f;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        bool half = false;
        // 'l' is skipped because every integer is read as 32 bits anyway. 'h' keeps the low 16
        // bits, and for %d/%i it also sign-extends them, so 0xFFFF prints as -1.
        if (*f == 'l') ++f;
        else if (*f == 'h') { half = true; ++f; }
        // A format that ends inside a conversion, such as "%" or "%5", stops here and the
        // conversion prints nothing.
        if (!*f) break;

        char digits[40];
        int n = 0;
        const char* text = digits;
        int text_len = 0;
        bool negative = false, numeric = true;
        switch (*f) {
        case 'd': case 'i': case 'u': case 'x': case 'X': {
            uint32_t v = va_arg(args, unsigned int);
            if (half) v &= 0xFFFF;
            if (*f == 'd' || *f == 'i') {
                int32_t s = half ? (int16_t)v : (int32_t)v;
                // The negation is done in unsigned arithmetic so that INT32_MIN works: s =
                // -2147483648 gives v = 2147483648.
                if (s < 0) { negative = true; v = (uint32_t)0 - (uint32_t)s; }
            }
            unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
            const char* set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char rev[16];
            int r = 0;
            // Digits are collected least significant first. Precision zeros and the "#" prefix are
            // appended in reverse, so "%#.4x" of 0x1F builds "f1", then "f100", then "f100x0", and
            // prints "0x001f".
            do { rev[r++] = set[v % base]; v /= base; } while (v);
            while (r < precision) rev[r++] = '0';
            if (alt && base == 16) { rev[r++] = *f; rev[r++] = '0'; }
            while (r) digits[n++] = rev[--r];
            text_len = n;
            break;
        }
        case 's': {
            numeric = false;
            text = va_arg(args, const char*);
            if (!text) text = "(null)";
            text_len = (int)std::strlen(text);
            if (precision >= 0 && precision < text_len) text_len = precision;
            break;
        }
        case 'c':
            numeric = false;
            digits[0] = (char)va_arg(args, int);
            text_len = 1;
            break;
        default:  // "%%" and unknown conversions give the character itself
            out.put(*f);
            continue;
        }
        // Width counts the sign. "%05d" of -42 gives total 3 and fill 2, and prints "-0042". "%5d"
        // prints "  -42".
        int total = text_len + (negative ? 1 : 0);
        int fill = width > total ? width - total : 0;
        // Zero fill applies only to numbers and only with right alignment. With '-', the fill goes
        // after the text as spaces.
        if (!left && !(zero && numeric)) out.pad(' ', fill);
        if (negative) out.put('-');
        if (!left && zero && numeric) out.pad('0', fill);
        for (int i = 0; i < text_len; ++i) out.put(text[i]);
        if (left) out.pad(' ', fill);
    }
    va_end(args);
    buffer[out.len] = 0;
    return out.len;
}
