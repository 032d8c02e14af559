// The helpers every part of kestro-sfx shares (reader, builder, packer, normaliser, PE and
// disk-set code): byte spans, little-endian writers, alignment, UTF-8 output and the limits the
// extractor sets. Little-endian fields are read with le16/le32 of platform/bytes.h, the reader
// the extractor itself uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/run_state.h"

namespace sfx {

// A view of bytes the caller keeps alive: a mapped input file, a part of it, or a buffer.
using Bytes = std::span<const uint8_t>;

// True when [at, at + length) lies inside a buffer of size bytes.
inline bool inside(uint64_t at, uint64_t length, size_t size) {
    return at <= size && length <= size - at;
}

// The bytes as a string: how names and texts read from a file are kept until decided.
inline std::string text_of(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// A failure's reason with the file it concerns, "FILE: why", for a failure that the caller
// cannot tell from its own input (a file inside a folder, the icon beside the stub).
inline std::string about(const std::string& file, const std::string& why) {
    return file + ": " + why;
}

// --- Little-endian fields written: in place through a pointer, or appended to a buffer.
inline void set_le16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void set_le32(uint8_t* p, uint32_t v) { set_le16(p, v), set_le16(p + 2, v >> 16); }
inline void set_le64(uint8_t* p, uint64_t v) { set_le32(p, uint32_t(v)), set_le32(p + 4, uint32_t(v >> 32)); }
inline void put_le16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put_le32(std::vector<uint8_t>& b, uint32_t v) {
    put_le16(b, v);
    put_le16(b, v >> 16);
}
inline void put_le64(std::vector<uint8_t>& b, uint64_t v) {
    put_le32(b, uint32_t(v));
    put_le32(b, uint32_t(v >> 32));
}

// v rounded up to a multiple of alignment (not 0).
inline uint64_t align_up(uint64_t v, uint32_t alignment) {
    return (v + alignment - 1) / alignment * alignment;
}

// Appends code (below 0x110000) in UTF-8.
void append_utf8(std::string& out, uint32_t code);

// Writes all size bytes to the descriptor (again after a short write or EINTR); false on an error.
bool write_all(int fd, const uint8_t* data, size_t size);

// The extractor seeks with signed 32-bit offsets: no offset or size of an archive it reads
// may reach 2 GiB.
constexpr uint64_t OFFSET_LIMIT = 0x7FFFFFFF;
// The longest entry name the extractor accepts, in characters (UTF-16 units), and the most
// bytes its stored form may take.
constexpr size_t ENTRY_NAME_MAX = NAME_CHARS;
constexpr size_t ENTRY_NAME_BYTES = NAME_BYTES;
// What the password dialog lets through, and so what a password may be long, in characters.
constexpr size_t PASSWORD_MAX = 254;

}  // namespace sfx
