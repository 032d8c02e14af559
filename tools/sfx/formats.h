// The helpers every part of kestro-sfx shares (reader, builder, packer, normaliser, PE and
// disk-set code): little-endian fields, alignment, UTF-8 output, the ZIP records' signatures
// and sizes with the limits the extractor sets, and the traditional encryption keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_state.h"

// --- Little-endian fields: read from and written into a byte vector at an offset, appended to
// one, or read and written through a pointer. The caller has checked the bounds.

inline uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
inline uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}
inline void wr16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint64_t get64(const uint8_t* p) { return get32(p) | (uint64_t(get32(p + 4)) << 32); }
inline void set16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void set32(uint8_t* p, uint32_t v) { set16(p, v), set16(p + 2, v >> 16); }

// v rounded up to a multiple of alignment (not 0).
inline uint64_t align_up(uint64_t v, uint32_t alignment) {
    return (v + alignment - 1) / alignment * alignment;
}

// Appends code (below 0x110000) in UTF-8.
void append_utf8(std::string& out, uint32_t code);

// --- ZIP records.
constexpr uint32_t SIG_LOCAL = 0x04034B50;
constexpr uint32_t SIG_CENTRAL = 0x02014B50;
constexpr uint32_t SIG_END = 0x06054B50;
constexpr uint32_t SIG_DESCRIPTOR = 0x08074B50;
// At the very start of a disk set's first volume: the archive spans.
constexpr uint32_t SIG_SPANNING = SIG_DESCRIPTOR;
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064B50;
constexpr size_t LOCAL_FIXED = 30;    // a local header up to its name, signature included
constexpr size_t CENTRAL_FIXED = 46;  // a central directory header up to its name
constexpr size_t END_FIXED = 22;      // the end record up to its comment
constexpr size_t DESCRIPTOR_SIZE = 16;
constexpr size_t MAX_COMMENT = 0xFFFF;
constexpr uint16_t FLAG_ENCRYPTED = 0x1, FLAG_DESCRIPTOR = 0x8;
// The extractor seeks with signed 32-bit offsets: no offset or size of an archive it reads
// may reach 2 GiB.
constexpr uint64_t OFFSET_LIMIT = 0x7FFFFFFF;
// The longest entry name the extractor accepts, in characters (UTF-16 units), and the most
// bytes its stored form may take.
constexpr size_t ENTRY_NAME_MAX = NAME_CHARS;
constexpr size_t ENTRY_NAME_BYTES = NAME_BYTES;

// --- The traditional PKWARE encryption keys, for encrypting.
struct PkwareKeys {
    uint32_t key0, key1, key2;
    explicit PkwareKeys(const char* password);
    void update(uint8_t plain);
    uint8_t stream_byte() const;
    uint8_t encrypt(uint8_t plain);
};
