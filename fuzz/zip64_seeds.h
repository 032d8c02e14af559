// ZIP64 forms of the seed archives: the records a fuzzer would take long to find by itself.
#pragma once
#include <cstdint>
#include <string>

#include "core/zip_format.h"
#include "tests/engine_fixture.h"

namespace zip64_seeds {

inline std::string le(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char(uint8_t(v >> (8 * i)));
    return out;
}

// A ZIP64 block holding both sizes, for an entry whose headers leave them to it.
inline std::string sizes_block(uint64_t size, uint64_t packed) {
    return le(EXTRA_ZIP64, 2) + le(16, 2) + le(size, 8) + le(packed, 8);
}

// archive (no comment) with a ZIP64 end record and locator before its end record, whose
// counts, directory size and offset then hold the marks.
inline std::string with_zip64_end(const std::string& archive) {
    size_t end = archive.size() - END_RECORD_SIZE;
    auto field = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(archive[end + at + i]);
        return v;
    };
    uint64_t entries = field(END_OFFSET_ENTRIES, 2), size = field(END_OFFSET_CENTRAL_SIZE, 4),
             offset = field(END_OFFSET_CENTRAL_START, 4);
    std::string record = le(SIG_ZIP64_END, 4) + le(ZIP64_END_FIXED_FOLLOWING, 8) +
                         le(VERSION_ZIP64, 2) + le(VERSION_ZIP64, 2) + le(0, 4) + le(0, 4) +
                         le(entries, 8) + le(entries, 8) + le(size, 8) + le(offset, 8);
    std::string locator = le(SIG_ZIP64_LOCATOR, 4) + le(0, 4) + le(end, 8) + le(1, 4);
    std::string classic = le(SIG_END, 4) + le(0, 4) + le(ZIP64_MARK_16, 2) +
                          le(ZIP64_MARK_16, 2) + le(ZIP64_MARK_32, 4) + le(ZIP64_MARK_32, 4) +
                          le(0, 2);
    return archive.substr(0, end) + record + locator + classic;
}

// One entry whose headers leave both sizes to their ZIP64 blocks, behind a ZIP64 end record.
inline std::string sizes_in_blocks() {
    using engine_fixture::ZipEntry;
    return with_zip64_end(engine_fixture::ZipWriter()
                              .add(ZipEntry("z.txt", "zip64 sized\n")
                                       .with_extra(sizes_block(12, 12))
                                       .with_central_extra(sizes_block(12, 12))
                                       .with_compressed_size(ZIP64_MARK_32)
                                       .with_uncompressed_size(ZIP64_MARK_32))
                              .finish());
}

}  // namespace zip64_seeds
