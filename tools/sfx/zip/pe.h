// Just enough of the PE format to append one section to a stub: the headers the loader checks
// and the section table, for PE32 (i386) and PE32+ (x64) images alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/formats.h"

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
// The section the builder appends: the header texts and the archive.
constexpr char APPENDED_SECTION[] = "_kestro_";

// False with a message for anything that is not a well-formed PE32 or PE32+ image.
bool parse_pe(Bytes file, PeImage& pe, std::string& error);

// End of the PE image part of file (where the section "_kestro_" starts, or the end of the
// last section's raw data), or 0 when the file is no PE image. Reads only what it needs and
// never past the file, whatever its headers say.
uint64_t pe_image_end(Bytes file);

// File offset where appended raw data starts: the end of the file or of the last section's raw
// data, whichever is further, rounded up to the file alignment.
uint32_t pe_append_offset(Bytes file, const PeImage& pe);

// Adds a section header after the last one for data_size bytes of raw data at raw_offset
// (= pe_append_offset), of which only the first mapped_size bytes (1 or more) are mapped into
// memory: the section's VirtualSize. Raw data past it stays in the file and costs the loader
// nothing, so the image a 32-bit process must reserve does not grow with the data. Updates
// NumberOfSections and SizeOfImage in the headers held in file; the caller writes the raw data
// and pads it with zero bytes to pe_raw_size. The optional header's CheckSum is left as it is.
// False with a message when the section table has no room or the sizes pass 4 GiB.
bool pe_add_section(std::vector<uint8_t>& file, const PeImage& pe, const char* name,
                    uint32_t characteristics, uint32_t raw_offset, uint64_t data_size,
                    uint32_t mapped_size, std::string& error);

// data_size rounded up to the file alignment: the section's SizeOfRawData.
uint64_t pe_raw_size(const PeImage& pe, uint64_t data_size);

// The check without the change: is there room for one more section header?
bool pe_has_room_for_section(Bytes file, const PeImage& pe, std::string& error);
