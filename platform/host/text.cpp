// Text calls. The host's ANSI and OEM code pages are taken to be the same page, so
// OemToCharBuffA copies; CharNextA steps one byte unless a test set a double-byte code page.
// Conversions to UTF-16 treat that page as the bytes of Linux file names (host_win32.h).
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
        if (*f == 'l') ++f;
        else if (*f == 'h') { half = true; ++f; }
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
                if (s < 0) { negative = true; v = (uint32_t)0 - (uint32_t)s; }
            }
            unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
            const char* set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char rev[16];
            int r = 0;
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
        int total = text_len + (negative ? 1 : 0);
        int fill = width > total ? width - total : 0;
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

BOOL OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD length) {
    if (!source || !destination) return FALSE;
    std::memmove(destination, source, length);
    return TRUE;
}

int lstrlenA(LPCSTR text) { return text ? (int)std::strlen(text) : 0; }

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
    if (!destination || !source) return nullptr;
    return std::strcpy(destination, source);
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
    if (!destination || !source) return nullptr;
    return std::strcat(destination, source);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const unsigned char* x = (const unsigned char*)(a ? a : "");
    const unsigned char* y = (const unsigned char*)(b ? b : "");
    while (*x && lower(*x) == lower(*y)) { ++x; ++y; }
    int d = lower(*x) - lower(*y);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// A lead byte followed by the NUL is a character of its own, as on Windows.
LPSTR CharNextA(LPCSTR text) {
    if (!*text) return const_cast<LPSTR>(text);
    if (host_is_lead_byte((BYTE)text[0]) && text[1]) return const_cast<LPSTR>(text + 2);
    return const_cast<LPSTR>(text + 1);
}

namespace {

const uint32_t REPLACEMENT = 0xFFFD;
const uint32_t ESCAPE_BASE = 0xDC00;  // a stray byte b of a host name: U+DC00 + b (b >= 0x80)

// Stores the output of a conversion: counts when there is no buffer, fails when it is full.
template <class Unit>
struct Sink {
    Unit* out;
    int size;
    int used = 0;
    bool full = false;
    void put(Unit unit) {
        if (out) {
            if (used >= size) {
                full = true;
                return;
            }
            out[used] = unit;
        }
        ++used;
    }
};

}  // namespace

int MultiByteToWideChar(UINT page, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                        int wide_size) {
    if (!text || length == 0 || wide_size < 0) return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t count = length < 0 ? std::strlen(text) + 1 : (size_t)length;
    bool host_page = page != CP_UTF8;
    Sink<WCHAR> sink{wide_size ? wide : nullptr, wide_size};
    for (size_t at = 0; at < count;) {
        uint32_t code;
        size_t step = utf8_decode(bytes + at, count - at, &code);
        if (step == 0) {
            if (!host_page && (flags & MB_ERR_INVALID_CHARS)) return 0;
            code = host_page ? ESCAPE_BASE + bytes[at] : REPLACEMENT;
            step = 1;
        }
        if (code >= 0x10000) {
            sink.put((WCHAR)(0xD800 + ((code - 0x10000) >> 10)));
            sink.put((WCHAR)(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            sink.put((WCHAR)code);
        }
        at += step;
    }
    return sink.full ? 0 : sink.used;
}

int WideCharToMultiByte(UINT page, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size,
                        LPCSTR default_char, BOOL* used_default) {
    if (!wide || length == 0 || size < 0) return 0;
    size_t count = 0;
    if (length < 0) {
        while (wide[count]) ++count;
        ++count;
    } else {
        count = (size_t)length;
    }
    bool host_page = page != CP_UTF8;
    Sink<char> sink{size ? text : nullptr, size};
    for (size_t at = 0; at < count; ++at) {
        uint32_t code = wide[at];
        if (code >= 0xD800 && code <= 0xDBFF && at + 1 < count && wide[at + 1] >= 0xDC00 &&
            wide[at + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[at + 1] - 0xDC00);
            ++at;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            if (host_page && code >= ESCAPE_BASE + 0x80 && code <= ESCAPE_BASE + 0xFF) {
                sink.put((char)(code - ESCAPE_BASE));
                continue;
            }
            code = REPLACEMENT;
        }
        if (code < 0x80) {
            sink.put((char)code);
        } else if (code < 0x800) {
            sink.put((char)(0xC0 | (code >> 6)));
            sink.put((char)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            sink.put((char)(0xE0 | (code >> 12)));
            sink.put((char)(0x80 | ((code >> 6) & 0x3F)));
            sink.put((char)(0x80 | (code & 0x3F)));
        } else {
            sink.put((char)(0xF0 | (code >> 18)));
            sink.put((char)(0x80 | ((code >> 12) & 0x3F)));
            sink.put((char)(0x80 | ((code >> 6) & 0x3F)));
            sink.put((char)(0x80 | (code & 0x3F)));
        }
    }
    if (used_default) *used_default = FALSE;
    return sink.full ? 0 : sink.used;
}
