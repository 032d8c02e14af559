// Just enough of the PE format to read a stub or a self-extractor: the headers the loader
// checks and the section table, for PE32 (i386) and PE32+ (x64) images alike. The builder's
// changes to an image are in build/pe_section.h, pe_resources.h and build/pe_finish.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/formats.h"

namespace sfx {

struct PeSection {
    std::string name;  // up to 8 characters
    uint32_t header_offset = 0;  // file offset of its 40-byte section header
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    uint32_t characteristics = 0;
};

struct PeImage {
    uint32_t e_lfanew = 0;
    bool pe32plus = false;
    uint16_t machine = 0;
    uint32_t optional_header_offset = 0;
    uint32_t section_table_offset = 0;
    uint32_t entry_point_rva = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    std::vector<PeSection> sections;
};

constexpr uint32_t PE_SECTION_HEADER_SIZE = 40;
// Offsets inside the optional header, the same in PE32 and PE32+ up to CheckSum.
constexpr uint32_t OPT_MAGIC = 0, OPT_SIZE_OF_INITIALIZED_DATA = 8, OPT_ENTRY_POINT = 16,
                   OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36, OPT_SIZE_OF_IMAGE = 56,
                   OPT_SIZE_OF_HEADERS = 60, OPT_CHECKSUM = 64;
// The section the builder appends: the header texts and the archive.
constexpr char APPENDED_SECTION[] = "_kestro_";

// False with a message for anything that is not a well-formed PE32 or PE32+ image.
bool parse_pe(Bytes file, PeImage& pe, std::string& error);

// End of the PE image part of file (where the section "_kestro_" starts, or the end of the
// last section's raw data), or 0 when the file is no PE image. Reads only what it needs and
// never past the file, whatever its headers say.
uint64_t pe_image_end(Bytes file);

}  // namespace sfx
