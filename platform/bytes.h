// Byte and text helpers that need no C runtime, so the stub can link without one.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline void copy_bytes(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    while (n--) *d++ = *s++;
}

inline void fill_bytes(void* dst, unsigned char value, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    while (n--) *d++ = value;
}

// Overwrites key material; the volatile stores cannot be left out as dead.
inline void wipe_bytes(void* dst, size_t n) {
    volatile unsigned char* d = static_cast<volatile unsigned char*>(dst);
    while (n--) *d++ = 0;
}

inline bool same_bytes(const void* a, const void* b, size_t n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    while (n--) if (*x++ != *y++) return false;
    return true;
}

inline size_t text_length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Copies at most cap - 1 characters and always terminates (cap > 0).
inline void copy_text(char* dst, const char* src, size_t cap) {
    size_t i = 0;
    for (; i + 1 < cap && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}

// The characters of UTF-8 text as Windows counts them (UTF-16 units): each byte that does not
// continue a sequence counts one, and the lead byte of a 4-byte sequence one more.
inline size_t text_units(const char* text, size_t length) {
    size_t units = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        units += ((c & 0xC0) != 0x80) + (c >= 0xF0 && c <= 0xF4);
    }
    return units;
}

// The bytes of the longest start of UTF-8 text (length bytes) that holds whole characters of
// at most units UTF-16 units.
inline size_t text_prefix(const char* text, size_t length, size_t units) {
    size_t at = 0;
    for (; at < length; ++at) {
        unsigned char c = (unsigned char)text[at];
        if ((c & 0xC0) == 0x80) continue;
        size_t need = 1 + (c >= 0xF0 && c <= 0xF4);
        if (need > units) break;
        units -= need;
    }
    return at;
}

// Appends src to dst (which holds cap bytes), always terminated.
inline void append_text(char* dst, const char* src, size_t cap) {
    size_t used = text_length(dst);
    copy_text(dst + used, src, cap - used);
}

// Little-endian field readers for records read from files.
inline unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t le64(const unsigned char* p) { return le32(p) | ((uint64_t)le32(p + 4) << 32); }

// Decodes the character at text (length bytes available) into *code and returns its length in
// bytes, or 0 when it is not strict UTF-8: shortest form only, no surrogate halves, nothing
// above U+10FFFF.
inline size_t utf8_decode(const unsigned char* text, size_t length, uint32_t* code) {
    unsigned lead = text[0];
    size_t more;
    uint32_t value, least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (length - 1 < more) return 0;
    for (size_t i = 1; i <= more; ++i) {
        unsigned next = text[i];
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return more + 1;
}

inline bool utf8_is_valid(const unsigned char* text, size_t length) {
    uint32_t code;
    for (size_t at = 0; at < length;) {
        size_t step = utf8_decode(text + at, length - at, &code);
        if (step == 0) return false;
        at += step;
    }
    return true;
}
