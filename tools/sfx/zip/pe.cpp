#include "tools/sfx/zip/pe.h"
#include "tools/sfx/zip/formats.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstring>

namespace {


bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Offsets inside the optional header; the same for PE32 and PE32+ up to CheckSum.
constexpr uint32_t OPT_MAGIC = 0, OPT_ENTRY_POINT = 16, OPT_SECTION_ALIGNMENT = 32,
                   OPT_FILE_ALIGNMENT = 36, OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60;
constexpr uint32_t FILE_HEADER_SIZE = 20;

// Lowest file offset of any section's raw data: the headers must end before it.
uint32_t first_raw_offset(const PeImage& pe) {
    uint32_t first = UINT32_MAX;
    for (const PeSection& s : pe.sections)
        if (s.raw_size != 0) first = std::min(first, s.raw_offset);
    return first;
}

}  // namespace

bool parse_pe(Bytes file, PeImage& pe, std::string& error) {
    pe = PeImage{};
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') {
        error = "not a PE executable (no MZ header)";
        return false;
    }
    pe.e_lfanew = le32(&file[0x3C]);
    if (uint64_t(pe.e_lfanew) + 4 + FILE_HEADER_SIZE > file.size() ||
        std::memcmp(&file[pe.e_lfanew], "PE\0\0", 4) != 0) {
        error = "not a PE executable (no PE signature at e_lfanew)";
        return false;
    }
    uint32_t fh = pe.e_lfanew + 4;
    pe.machine = le16(&file[fh]);
    uint16_t sections = le16(&file[fh + 2]);
    uint16_t opt_size = le16(&file[fh + 16]);
    pe.optional_header_offset = fh + FILE_HEADER_SIZE;
    pe.section_table_offset = pe.optional_header_offset + opt_size;
    if (opt_size < OPT_SIZE_OF_HEADERS + 4 ||
        uint64_t(pe.section_table_offset) + uint64_t(sections) * PE_SECTION_HEADER_SIZE >
            file.size()) {
        error = "PE headers are truncated";
        return false;
    }
    uint32_t opt = pe.optional_header_offset;
    uint16_t magic = le16(&file[opt + OPT_MAGIC]);
    if (magic == 0x10B) {
        pe.pe32plus = false;
    } else if (magic == 0x20B) {
        pe.pe32plus = true;
    } else {
        error = "unknown PE optional header magic";
        return false;
    }
    pe.entry_point_rva = le32(&file[opt + OPT_ENTRY_POINT]);
    pe.section_alignment = le32(&file[opt + OPT_SECTION_ALIGNMENT]);
    pe.file_alignment = le32(&file[opt + OPT_FILE_ALIGNMENT]);
    pe.size_of_image = le32(&file[opt + OPT_SIZE_OF_IMAGE]);
    pe.size_of_headers = le32(&file[opt + OPT_SIZE_OF_HEADERS]);
    if (!power_of_two(pe.file_alignment) || pe.file_alignment < 512 ||
        pe.file_alignment > 65536 || !power_of_two(pe.section_alignment) ||
        pe.section_alignment < pe.file_alignment) {
        error = "PE file or section alignment is invalid";
        return false;
    }
    for (uint16_t i = 0; i < sections; ++i) {
        uint32_t at = pe.section_table_offset + i * PE_SECTION_HEADER_SIZE;
        PeSection s;
        s.header_offset = at;
        s.name.assign(reinterpret_cast<const char*>(&file[at]),
                      strnlen(reinterpret_cast<const char*>(&file[at]), 8));
        s.virtual_size = le32(&file[at + 8]);
        s.virtual_address = le32(&file[at + 12]);
        s.raw_size = le32(&file[at + 16]);
        s.raw_offset = le32(&file[at + 20]);
        s.characteristics = le32(&file[at + 36]);
        if (s.raw_size != 0 && uint64_t(s.raw_offset) + s.raw_size > file.size()) {
            error = "PE section " + s.name + " lies beyond the end of the file";
            return false;
        }
        pe.sections.push_back(s);
    }
    if (pe.sections.empty()) {
        error = "PE image has no sections";
        return false;
    }
    return true;
}

uint64_t pe_image_end(Bytes file) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return 0;
    uint64_t e_lfanew = le32(&file[0x3C]);
    if (!inside(e_lfanew, 4 + FILE_HEADER_SIZE, file.size()) ||
        std::memcmp(&file[e_lfanew], "PE\0\0", 4) != 0)
        return 0;
    uint64_t fh = e_lfanew + 4;
    unsigned sections = le16(&file[fh + 2]);
    uint64_t table = fh + FILE_HEADER_SIZE + le16(&file[fh + 16]);
    if (sections == 0 || !inside(table, uint64_t(sections) * PE_SECTION_HEADER_SIZE, file.size()))
        return 0;
    uint64_t end = 0;
    for (unsigned i = 0; i < sections; ++i) {
        const uint8_t* s = &file[table + i * PE_SECTION_HEADER_SIZE];
        uint64_t raw_size = le32(s + 16), raw_offset = le32(s + 20);
        if (std::memcmp(s, APPENDED_SECTION, 8) == 0)
            return std::min<uint64_t>(raw_offset, file.size());
        if (raw_size) end = std::max(end, raw_offset + raw_size);
    }
    return std::min<uint64_t>(end, file.size());
}

uint32_t pe_append_offset(Bytes file, const PeImage& pe) {
    uint64_t end = file.size();
    for (const PeSection& s : pe.sections)
        if (s.raw_size != 0) end = std::max<uint64_t>(end, uint64_t(s.raw_offset) + s.raw_size);
    return uint32_t(align_up(end, pe.file_alignment));
}

bool pe_has_room_for_section(Bytes file, const PeImage& pe, std::string& error) {
    uint64_t new_header = pe.section_table_offset +
                          uint64_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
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
        uint32_t size = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        virtual_end = std::max<uint64_t>(virtual_end, uint64_t(s.virtual_address) + size);
    }
    // A VirtualSize of 0 would make the loader map SizeOfRawData after all.
    mapped_size = std::max<uint32_t>(mapped_size, 1);
    uint64_t va = align_up(virtual_end, pe.section_alignment);
    uint64_t raw_size = pe_raw_size(pe, data_size);
    uint64_t image_size = align_up(va + mapped_size, pe.section_alignment);
    if (image_size > 0xFFFFFFFFull || uint64_t(raw_offset) + raw_size > 0xFFFFFFFFull) {
        error = "the image would exceed 4 GiB";
        return false;
    }

    uint32_t at = pe.section_table_offset + uint32_t(pe.sections.size()) * PE_SECTION_HEADER_SIZE;
    std::fill(file.begin() + at, file.begin() + at + PE_SECTION_HEADER_SIZE, 0);
    for (int i = 0; i < 8 && name[i] != '\0'; ++i) file[at + i] = uint8_t(name[i]);
    set_le32(&file[at + 8], mapped_size);
    set_le32(&file[at + 12], uint32_t(va));
    set_le32(&file[at + 16], uint32_t(raw_size));
    set_le32(&file[at + 20], raw_offset);
    set_le32(&file[at + 36], characteristics);

    set_le16(&file[pe.e_lfanew + 4 + 2], uint16_t(pe.sections.size() + 1));
    set_le32(&file[pe.optional_header_offset + OPT_SIZE_OF_IMAGE], uint32_t(image_size));
    return true;
}
