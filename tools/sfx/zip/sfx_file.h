// Recognising a self-extractor on the host: its configuration block, found by signature in the
// PE image before the appended section, and its header texts; both read from the file's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "startup/config.h"
#include "tools/sfx/zip/formats.h"

namespace sfx {

// "QRD" 01 "sfx" 02: the first 8 bytes of the configuration block.
extern const uint8_t STUB_CONFIG_SIGNATURE[8];

struct SfxFile {
    bool self_extractor = false;  // false: no configuration block, read as a plain ZIP
    uint64_t config_offset = 0;   // file offset of the block
    StubConfig config{};          // zero for a plain ZIP
};

// Looks for the configuration block in the part of the file that the PE image occupies: up to
// the section "_kestro_", or up to the end of the last section when there is none. A file that
// is no PE image is a plain ZIP candidate.
SfxFile read_sfx_file(Bytes file);

// The header texts, the post-extraction parameters as the sixth (each empty when
// header_texts_start is 0 or the region ends before it), split as the extractor splits them.
// False with a message when the region lies outside the file or is larger than
// HEADER_TEXTS_MAX.
bool split_header_texts(Bytes file, const StubConfig& config, std::vector<std::string>& texts,
                        std::string& error);

}  // namespace sfx
