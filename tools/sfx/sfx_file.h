// Recognising a self-extractor on the host: its configuration block, found by signature in the
// PE image before the appended section, and its header texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "startup/config.h"

// "QRD" 01 "sfx" 02: the first 8 bytes of the configuration block.
extern const uint8_t STUB_CONFIG_SIGNATURE[8];

struct SfxFile {
    std::string path;
    uint64_t size = 0;
    bool self_extractor = false;  // false: no configuration block, read as a plain ZIP
    uint64_t config_offset = 0;   // file offset of the block
    StubConfig config{};          // zero for a plain ZIP
};

// Opens path and looks for the configuration block in the part of the file that the PE image
// occupies: up to the section "_kestro_", or up to the end of the last section when there is
// none. A file that is no PE image is a plain ZIP candidate. False (with a message) only when
// the file cannot be read.
bool load_sfx_file(const std::string& path, SfxFile& file, std::string& error);

// The header texts, the post-extraction parameters as the sixth (each empty when
// header_texts_start is 0 or the region ends before it), split as the extractor splits them. False with a message when the region lies outside the file or is larger than
// HEADER_TEXTS_MAX.
bool load_header_texts(const SfxFile& file, std::vector<std::string>& texts, std::string& error);

// Reads count bytes at offset; false when the file is shorter.
bool read_file_range(const std::string& path, uint64_t offset, size_t count,
                     std::vector<uint8_t>& bytes);

// Reads a whole file; false with a message naming it in error.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// A file mapped read-only, so that an archive's records can be checked without reading its
// entry data; unmapped when it goes.
struct MappedFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool map(const std::string& path);  // false for a file that is empty or cannot be mapped
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
};
