// Appending one section to a stub's image: the header texts and the archive go into it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/pe.h"

namespace sfx {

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

}  // namespace sfx
