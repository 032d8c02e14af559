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

// Little-endian field readers for records read from files.
inline unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
