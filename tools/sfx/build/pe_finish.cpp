#include "tools/sfx/build/pe_finish.h"

#include "tools/sfx/zip/formats.h"

namespace sfx {

namespace {

// The checksum from a sum of the file's 16-bit words (the checksum field's own bytes taken out
// already): folded to 16 bits, plus the file's length.
uint32_t finish_checksum(uint64_t sum, uint64_t length) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + length);
}

}  // namespace

uint32_t pe_checksum(const std::vector<uint8_t>& file, const PeImage& pe) {
    const size_t field = pe.optional_header_offset + OPT_CHECKSUM;
    uint64_t sum = 0;
    // A 64-bit sum of 16-bit words cannot overflow for any file that fits in memory, so the
    // folding waits for the end and the field's own bytes can be taken out again.
    size_t even = file.size() & ~size_t(1);
    for (size_t i = 0; i < even; i += 2) sum += file[i] | (uint32_t(file[i + 1]) << 8);
    if (even < file.size()) sum += file[even];
    for (size_t i = field; i < field + 4 && i < file.size(); ++i)
        sum -= uint64_t(file[i]) << (8 * (i & 1));
    return finish_checksum(sum, file.size());
}

uint64_t pe_word_sum(const uint8_t* data, size_t n, uint64_t at) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += uint64_t(data[i]) << (8 * ((at + i) & 1));
    return sum;
}

void pe_set_checksum(std::vector<uint8_t>& file, const PeImage& pe, bool computed,
                     uint64_t rest_sum, uint64_t rest_size) {
    const size_t field = pe.optional_header_offset + OPT_CHECKSUM;
    uint32_t value = 0;
    if (computed) {
        uint64_t sum = pe_word_sum(file.data(), file.size(), 0) + rest_sum;
        for (size_t i = field; i < field + 4 && i < file.size(); ++i)
            sum -= uint64_t(file[i]) << (8 * (i & 1));
        value = finish_checksum(sum, file.size() + rest_size);
    }
    set_le32(&file[field], value);
}

}  // namespace sfx
