// Just enough of the PE format to append one section to a stub: the headers the loader checks
// and the section table, for PE32 (i386) and PE32+ (x64) images alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// False with a message for anything that is not a well-formed PE32 or PE32+ image.
bool parse_pe(const std::vector<uint8_t>& file, PeImage& pe, std::string& error);

// File offset where appended raw data starts: the end of the file or of the last section's raw
// data, whichever is further, rounded up to the file alignment.
uint32_t pe_append_offset(const std::vector<uint8_t>& file, const PeImage& pe);

// Adds a section header after the last one for the data_size bytes that the caller has placed
// at raw_offset (= pe_append_offset before they were added), pads the file with zero bytes to
// the file alignment, and updates NumberOfSections and SizeOfImage. The optional header's
// CheckSum is left as it is. False with a message when the section table has no room.
bool pe_add_section(std::vector<uint8_t>& file, const PeImage& pe, const char* name,
                    uint32_t characteristics, uint32_t raw_offset, uint32_t data_size,
                    std::string& error);

// The check without the change: is there room for one more section header?
bool pe_has_room_for_section(const std::vector<uint8_t>& file, const PeImage& pe,
                             std::string& error);
