#include "tools/sfx/zip/formats.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

namespace sfx {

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

PkwareKeys::PkwareKeys(const char* password)
    : key0(0x12345678), key1(0x23456789), key2(0x34567890) {
    for (const char* p = password; *p != '\0'; ++p) update(uint8_t(*p));
}

void PkwareKeys::update(uint8_t plain) {
    const z_crc_t* table = get_crc_table();
    key0 = (key0 >> 8) ^ uint32_t(table[(key0 ^ plain) & 0xFF]);
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = (key2 >> 8) ^ uint32_t(table[(key2 ^ (key1 >> 24)) & 0xFF]);
}

uint8_t PkwareKeys::stream_byte() const {
    uint32_t t = (key2 | 2) & 0xFFFF;
    return uint8_t((t * (t ^ 1)) >> 8);
}

uint8_t PkwareKeys::encrypt(uint8_t plain) {
    uint8_t c = plain ^ stream_byte();
    update(plain);
    return c;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace sfx
