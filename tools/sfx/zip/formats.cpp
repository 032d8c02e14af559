/*
 * Encodes code points as UTF-8 and writes whole buffers to a file descriptor.
 */
#include "tools/sfx/zip/formats.h"

#include <unistd.h>

#include <cerrno>

namespace sfx {

// The length is chosen by range: U+00E9 becomes C3 A9, from 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 &
// 0x3F).
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, so a descriptor that accepts nothing cannot make
        // this loop forever.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace sfx
