/*
 * Finds where raw data can be appended to a PE image and adds one section header describing it.
 * pe_add_section first calls pe_has_room_for_section, which needs an all-zero header-sized gap
 * right after the last section header. It then places the section's virtual address after the
 * highest end of the existing sections and writes the header. Finally it patches NumberOfSections
 * and SizeOfImage in the image held in memory.
 */
#include "tools/sfx/build/pe_section.h"

#include <algorithm>

namespace sfx {

namespace {

// Lowest file offset of any section's raw data: the headers must end before it.
uint32_t first_raw_offset(const PeImage& pe) {
    uint32_t first = UINT32_MAX;
    for (const PeSection& s : pe.sections)
        if (s.raw_size != 0) first = std::min(first, s.raw_offset);
    return first;
}

}  // namespace

// Example: a 5000-byte file whose last section ends at 4608, with a file alignment of 512, gives
// 5120.
uint32_t pe_append_offset(Bytes file, const PeImage& pe) {
    uint64_t end = file.size();
    for (const PeSection& s : pe.sections)
        if (s.raw_size != 0) end = std::max<uint64_t>(end, uint64_t(s.raw_offset) + s.raw_size);
    return uint32_t(align_up(end, pe.file_alignment));
}

bool pe_has_room_for_section(Bytes file, const PeImage& pe, std::string& error) {
    uint64_t new_header = pe.section_table_offset +
                          uint64_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
    // The new header must end before both the first section's raw data and SizeOfHeaders.
    uint64_t limit = std::min<uint64_t>(first_raw_offset(pe), pe.size_of_headers);
    bool room = new_header + PE_SECTION_HEADER_SIZE <= limit &&
                new_header + PE_SECTION_HEADER_SIZE <= file.size();
    // The gap must really be unused: some linkers keep bound imports there.
    for (uint64_t i = new_header; room && i < new_header + PE_SECTION_HEADER_SIZE; ++i)
        if (file[i] != 0) room = false;
    if (!room || pe.sections.size() >= 96) {
        error = "the stub's section table has no room for one more section header";
        return false;
    }
    return true;
}

uint64_t pe_raw_size(const PeImage& pe, uint64_t data_size) {
    return align_up(data_size, pe.file_alignment);
}

bool pe_add_section(std::vector<uint8_t>& file, const PeImage& pe, const char* name,
                    uint32_t characteristics, uint32_t raw_offset, uint64_t data_size,
                    uint32_t mapped_size, std::string& error) {
    if (!pe_has_room_for_section(file, pe, error)) return false;
    uint64_t virtual_end = 0;
    for (const PeSection& s : pe.sections) {
        // A section with VirtualSize 0 is counted by its raw size.
        uint32_t size = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        virtual_end = std::max<uint64_t>(virtual_end, uint64_t(s.virtual_address) + size);
    }
    // A VirtualSize of 0 would make the loader map SizeOfRawData after all.
    mapped_size = std::max<uint32_t>(mapped_size, 1);
    uint64_t va = align_up(virtual_end, pe.section_alignment);
    uint64_t raw_size = pe_raw_size(pe, data_size);
    // Example: with an alignment of 0x1000 and sections ending at 0x5234, va is 0x6000; a mapped
    // size of 1 gives a SizeOfImage of 0x7000.
    uint64_t image_size = align_up(va + mapped_size, pe.section_alignment);
    if (image_size > 0xFFFFFFFFull || uint64_t(raw_offset) + raw_size > 0xFFFFFFFFull) {
        error = "the image would exceed 4 GiB";
        return false;
    }

    uint32_t at = pe.section_table_offset + uint32_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
    // The header is zeroed first, so unset fields such as relocations and line numbers are 0.
    std::fill(file.begin() + at, file.begin() + at + PE_SECTION_HEADER_SIZE, 0);
    // A name of 8 characters fills the field with no terminator, and longer names are cut.
    for (int i = 0; i < 8 && name[i] != '\0'; ++i) file[at + i] = uint8_t(name[i]);
    // Standard section header layout: VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16,
    // PointerToRawData at 20, Characteristics at 36.
    set_le32(&file[at + 8], mapped_size);
    set_le32(&file[at + 12], uint32_t(va));
    set_le32(&file[at + 16], uint32_t(raw_size));
    set_le32(&file[at + 20], raw_offset);
    set_le32(&file[at + 36], characteristics);

    // e_lfanew + 4 skips the "PE\0\0" signature and + 2 skips Machine, which reaches
    // NumberOfSections.
    set_le16(&file[pe.e_lfanew + 4 + 2], uint16_t(pe.sections.size() + 1));
    set_le32(&file[pe.optional_header_offset + OPT_SIZE_OF_IMAGE], uint32_t(image_size));
    return true;
}

}  // namespace sfx
