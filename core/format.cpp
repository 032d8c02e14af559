#include "core/format.h"
#include <stdarg.h>

namespace {

// value / base in place, the remainder returned, in 32-bit divisions only: the 64-bit ones are
// library calls the i386 stub would have to carry.
DWORD divide(uint64_t* value, DWORD base) {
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

enum : int { MOST_ARGUMENTS = 9 };

// One conversion, from just after its %: [N$][0][width][l|ll]kind.
struct Conversion {
    int argument;  // 0-based
    char pad;
    size_t width;
    bool wide;  // ll: a 64-bit number
    char kind;
    const char* last;  // its last character
};

// Reads the conversion at f; a conversion without N$ takes the argument after the last one.
Conversion read_conversion(const char* f, int* next) {
    Conversion c;
    size_t number = 0;
    const char* digits = f;
    while (*f >= '0' && *f <= '9') number = number * 10 + (size_t)(*f++ - '0');
    if (*f == '$' && number >= 1 && number <= MOST_ARGUMENTS) {
        c.argument = (int)number - 1;
        ++f;
    } else {
        c.argument = *next;
        f = digits;
    }
    c.pad = *f == '0' ? *f++ : ' ';
    c.width = 0;
    while (*f >= '0' && *f <= '9') c.width = c.width * 10 + (size_t)(*f++ - '0');
    c.wide = false;
    if (*f == 'l' && *++f == 'l') ++f, c.wide = true;
    c.kind = *f;
    c.last = f;
    return c;
}

bool takes_text(char kind) { return kind == 's'; }
bool takes_number(char kind) { return kind == 'd' || kind == 'u' || kind == 'x' || kind == 'X'; }

union Argument {
    const char* text;
    uint64_t number;
};

}  // namespace

int format_args(char* out, size_t size, const char* format, va_list args) {
    // The arguments are taken in their order first, each as what its conversion reads, so that
    // a translation may name them in any order (%2$s before %1$s).
    char kinds[MOST_ARGUMENTS] = {};
    bool wides[MOST_ARGUMENTS] = {};
    int next = 0;
    int used = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%' || !f[1]) continue;
        Conversion c = read_conversion(f + 1, &next);
        f = c.last;
        if (!takes_text(c.kind) && !takes_number(c.kind)) continue;
        if (c.argument >= MOST_ARGUMENTS) continue;
        kinds[c.argument] = c.kind;
        wides[c.argument] = c.wide;
        next = c.argument + 1;
        if (next > used) used = next;
    }
    Argument values[MOST_ARGUMENTS];
    for (int i = 0; i < used; ++i) {
        if (takes_text(kinds[i])) values[i].text = va_arg(args, const char*);
        else if (wides[i]) values[i].number = va_arg(args, uint64_t);
        else values[i].number = va_arg(args, DWORD);
    }

    size_t length = 0;
    next = 0;
    for (const char* f = format; *f; ++f) {
        char digits[24];
        const char* piece = f;
        size_t count = 1;
        if (*f == '%' && f[1]) {
            Conversion c = read_conversion(f + 1, &next);
            f = c.last;
            piece = f;  // "%%" and anything unknown: the character itself
            bool known = (takes_text(c.kind) || takes_number(c.kind)) && c.argument < used;
            if (known) next = c.argument + 1;
            if (known && takes_text(c.kind)) {
                piece = values[c.argument].text;
                count = text_length(piece);
            } else if (known) {
                uint64_t value = values[c.argument].number;
                char kind = c.kind;
                bool negative = !c.wide && kind == 'd' && (LONG)value < 0;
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
                while (at > digits && (size_t)(digits + sizeof digits - at) < c.width)
                    *--at = c.pad;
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
