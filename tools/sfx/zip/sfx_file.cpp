/*
 * Finds a self-extractor's configuration block by searching the leading PE image of a file for the
 * block's 8-byte signature, then decodes the block's fields as little-endian. split_header_texts
 * then takes the decoded header_texts_start and archive_start and cuts the NUL-separated header
 * texts from the region between them.
 */
#include "tools/sfx/zip/sfx_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/bytes.h"
#include "tools/sfx/zip/pe.h"

namespace sfx {

const uint8_t STUB_CONFIG_SIGNATURE[8] = {'Q', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};

namespace {

// A stub is a few dozen KiB; a larger image is searched only this far.
constexpr uint64_t IMAGE_SEARCH_LIMIT = 64u << 20;

}  // namespace

SfxFile read_sfx_file(Bytes file) {
    SfxFile found;
    // The search window ends at the image end or at IMAGE_SEARCH_LIMIT, whichever is smaller. A
    // window too short to hold a block leaves found as a plain ZIP.
    uint64_t end = std::min(pe_image_end(file), IMAGE_SEARCH_LIMIT);
    if (end < sizeof(StubConfig)) return found;
    Bytes image = file.first(size_t(end));
    auto hit = std::search(image.begin(), image.end(), std::begin(STUB_CONFIG_SIGNATURE),
                           std::end(STUB_CONFIG_SIGNATURE));
    if (hit == image.end()) return found;
    size_t at = size_t(hit - image.begin());
    // The signature may sit near the window's end, so the whole block is checked against the file
    // rather than the window.
    if (!inside(at, sizeof(StubConfig), file.size())) return found;
    found.self_extractor = true;
    found.config_offset = at;
    // Field by field: the block is little-endian whatever the host is.
    const uint8_t* block = file.data() + at;
    StubConfig& c = found.config;
    // memcpy fills any field not decoded below with the block's raw bytes; the fields listed next
    // then overwrite their copies.
    std::memcpy(&c, block, sizeof c);
    c.stub_crc = le32(block + CONFIG_OFFSET_STUB_CRC);
    c.archive_start = le32(block + CONFIG_OFFSET_ARCHIVE_START);
    c.header_texts_start = le32(block + CONFIG_OFFSET_HEADER_TEXTS_START);
    c.end_record_offset = le32(block + CONFIG_OFFSET_END_RECORD);
    c.total_size = le32(block + CONFIG_OFFSET_TOTAL_SIZE);
    c.flags = le32(block + CONFIG_OFFSET_FLAGS);
    c.completion_marker = (WORD)le16(block + CONFIG_OFFSET_COMPLETION_MARKER);
    return found;
}

bool split_header_texts(Bytes file, const StubConfig& c, std::vector<std::string>& texts,
                        std::string& error) {
    texts.assign(HEADER_TEXT_COUNT, std::string());
    // A zero start means there are no texts, and each of the HEADER_TEXT_COUNT strings stays
    // empty.
    if (c.header_texts_start == 0) return true;
    if (c.archive_start < c.header_texts_start ||
        c.archive_start - c.header_texts_start > HEADER_TEXTS_MAX) {
        error = "header texts: region " + std::to_string(c.header_texts_start) + ".." +
                std::to_string(c.archive_start) + " is not a valid header-text region";
        return false;
    }
    if (!inside(c.header_texts_start, c.archive_start - c.header_texts_start, file.size())) {
        error = "header texts: the file ends before the archive start";
        return false;
    }
    Bytes region = file.subspan(c.header_texts_start, c.archive_start - c.header_texts_start);
    // As the extractor reads them: a text cut off by the region's end ends there, and texts
    // past the end are empty.
    size_t pos = 0;
    for (std::string& text : texts) {
        auto nul = std::find(region.begin() + pos, region.end(), 0);
        text.assign(region.begin() + pos, nul);
        // Example: a region of a, b, NUL, c with three texts gives "ab" (pos becomes 3), then "c",
        // cut off by the end (pos becomes 4, the region's size), then an empty string.
        pos = nul == region.end() ? region.size() : size_t(nul - region.begin()) + 1;
    }
    return true;
}

}  // namespace sfx
