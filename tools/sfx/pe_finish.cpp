#include "tools/sfx/pe_finish.h"

namespace {

constexpr uint32_t OPT_CHECKSUM = 64;  // the same in PE32 and PE32+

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
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + file.size());
}

void pe_set_checksum(std::vector<uint8_t>& file, const PeImage& pe, bool computed) {
    uint32_t value = computed ? pe_checksum(file, pe) : 0;
    const size_t field = pe.optional_header_offset + OPT_CHECKSUM;
    for (int i = 0; i < 4; ++i) file[field + i] = uint8_t(value >> (8 * i));
}
