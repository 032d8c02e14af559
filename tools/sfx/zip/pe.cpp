/*
 * Reads PE headers from a byte span in two independent ways. parse_pe fills a PeImage with the
 * loader's header fields and the section table, checking each bound and the alignments and failing
 * with a message. pe_image_end makes a lighter pass that only finds where the image's own bytes
 * stop, returning 0 instead of a message. Both find the PE signature through the 32-bit offset at
 * 0x3C, then find the section table after the file header and an optional header whose size the
 * file header gives.
 */
#include "tools/sfx/zip/pe.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace sfx {

namespace {

// Zero is excluded explicitly, since 0 & (0 - 1) is also 0.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// COFF file header after the signature: machine at 0, section count at 2, optional header size at
// 16.
constexpr uint32_t FILE_HEADER_SIZE = 20;

}  // namespace

bool parse_pe(Bytes file, PeImage& pe, std::string& error) {
    // Resets first so sections from an earlier call are never appended to.
    pe = PeImage{};
    // 64 bytes ensure the four bytes at 0x3C can be read.
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') {
        error = "not a PE executable (no MZ header)";
        return false;
    }
    pe.e_lfanew = le32(&file[0x3C]);
    // The sum is taken in 64 bits so a huge e_lfanew cannot wrap past the bound; the signature and
    // the whole file header must fit.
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
    // The optional header must reach at least to the end of SizeOfHeaders (60 + 4 = 64), since
    // every field read below lies in those 64 bytes; the whole section table must lie inside the
    // file.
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
    // For example, file alignment 512 with section alignment 4096 passes; 0x300 fails as no power
    // of two; file 4096 with section 512 fails.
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
        // The 8-byte name field need not end with a NUL, so strnlen stops at 8.
        s.name.assign(reinterpret_cast<const char*>(&file[at]),
                      strnlen(reinterpret_cast<const char*>(&file[at]), 8));
        s.virtual_size = le32(&file[at + 8]);
        s.virtual_address = le32(&file[at + 12]);
        s.raw_size = le32(&file[at + 16]);
        s.raw_offset = le32(&file[at + 20]);
        s.characteristics = le32(&file[at + 36]);
        // Sections with no raw data are not checked against the file.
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
    // Makes the same checks as parse_pe, but reads nothing of the optional header beyond its size.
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
        // The first section named APPENDED_SECTION ends the image at its raw offset, whatever
        // sections follow it in the table.
        if (std::memcmp(s, APPENDED_SECTION, 8) == 0)
            return std::min<uint64_t>(raw_offset, file.size());
        // Otherwise the furthest end of raw data wins: sections ending at 0x600 and 0x1A00 give
        // 0x1A00.
        if (raw_size) end = std::max(end, raw_offset + raw_size);
    }
    // Capped so that headers claiming more never yield an end past the file.
    return std::min<uint64_t>(end, file.size());
}

}  // namespace sfx
