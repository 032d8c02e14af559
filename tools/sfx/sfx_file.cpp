/*
 * Finds a self-extractor's configuration block inside a file's PE image and decodes it, and
 * supplies the file-reading helpers around it. load_sfx_file measures the file, asks image_end
 * where the image part ends, caps that at IMAGE_SEARCH_LIMIT, reads that prefix and searches it
 * for STUB_CONFIG_SIGNATURE. The first match is read field by field into SfxFile::config.
 * load_header_texts later uses that config to cut the region between header_texts_start and
 * archive_start into NUL-terminated texts. read_file_range backs the ranged reads, and MappedFile
 * keeps a read-only mapping until it is destroyed.
 */
#include "tools/sfx/sfx_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/sfx/formats.h"

const uint8_t STUB_CONFIG_SIGNATURE[8] = {'Q', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};

namespace {

constexpr char APPENDED_SECTION[8] = {'_', 'k', 'e', 's', 't', 'r', 'o', '_'};
// A stub is a few dozen KiB; a larger image is searched only this far.
constexpr uint64_t IMAGE_SEARCH_LIMIT = 64u << 20;

// End of the PE image part of the file, or 0 when the file is no PE image.
uint64_t image_end(const std::string& path, uint64_t size) {
    std::vector<uint8_t> dos, nt, table;
    // The DOS header is 64 bytes, and its 32-bit field at 0x3C gives the offset of the PE header;
    // the short-circuit means dos is indexed only after a full read.
    if (!read_file_range(path, 0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
    uint64_t e_lfanew = get32(&dos[0x3C]);
    // These 24 bytes are the 4-byte signature plus the 20-byte file header: the section count sits
    // at +6 and the optional header's size at +20, so the section table follows both.
    if (!read_file_range(path, e_lfanew, 24, nt) || std::memcmp(nt.data(), "PE\0\0", 4) != 0)
        return 0;
    unsigned sections = get16(&nt[6]);
    uint64_t table_at = e_lfanew + 24 + get16(&nt[20]);
    // An image with no sections counts as no image, so the file falls back to being read as a
    // plain ZIP.
    if (sections == 0 || !read_file_range(path, table_at, sections * 40u, table)) return 0;
    uint64_t end = 0;
    // Each 40-byte table row has its raw size at +16 and its raw offset at +20; for example,
    // sections at 0x400 of 0x1000 bytes and at 0x1400 of 0x200 bytes give 0x1600.
    for (unsigned i = 0; i < sections; ++i) {
        const uint8_t* s = &table[i * 40];
        uint64_t raw_size = get32(s + 16), raw_offset = get32(s + 20);
        // The appended section ends the search at once, so rows listed after it never extend the
        // image.
        if (std::memcmp(s, APPENDED_SECTION, 8) == 0) return std::min(raw_offset, size);
        // Sections with no raw data occupy no file bytes and so cannot move the end.
        if (raw_size) end = std::max(end, raw_offset + raw_size);
    }
    return std::min(end, size);
}

}  // namespace

bool read_file_range(const std::string& path, uint64_t offset, size_t count,
                     std::vector<uint8_t>& bytes) {
    // bytes always has count elements afterwards, zero-filled where nothing was read, even when
    // false is returned.
    bytes.assign(count, 0);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg((std::streamoff)offset);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)count);
    return (size_t)in.gcount() == count;
}

bool load_sfx_file(const std::string& path, SfxFile& file, std::string& error) {
    // Reset first, so that any early true return leaves a plain-ZIP result: self_extractor false
    // and config zeroed.
    file = SfxFile{};
    file.path = path;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    file.size = (uint64_t)in.tellg();
    in.close();

    // A file that is not a PE image gives 0 here, so the size check below treats it as a plain ZIP
    // without reading anything.
    uint64_t end = std::min(image_end(path, file.size), IMAGE_SEARCH_LIMIT);
    if (end < sizeof(StubConfig)) return true;
    std::vector<uint8_t> image;
    if (!read_file_range(path, 0, (size_t)end, image)) {
        error = "cannot read " + path;
        return false;
    }
    auto found = std::search(image.begin(), image.end(), std::begin(STUB_CONFIG_SIGNATURE),
                             std::end(STUB_CONFIG_SIGNATURE));
    if (found == image.end()) return true;
    uint64_t at = (uint64_t)(found - image.begin());
    std::vector<uint8_t> block;
    // A block cut off by the end of the file is not an error; the file is simply read as a plain
    // ZIP.
    if (!read_file_range(path, at, sizeof(StubConfig), block)) return true;
    file.self_extractor = true;
    file.config_offset = at;
    // Field by field: the block is little-endian whatever the host is.
    StubConfig& c = file.config;
    std::memcpy(c.signature, block.data(), 8);
    c.stub_crc = get32(&block[CONFIG_OFFSET_STUB_CRC]);
    c.archive_start = get32(&block[CONFIG_OFFSET_ARCHIVE_START]);
    c.header_texts_start = get32(&block[CONFIG_OFFSET_HEADER_TEXTS_START]);
    c.end_record_offset = get32(&block[CONFIG_OFFSET_END_RECORD]);
    c.total_size = get32(&block[CONFIG_OFFSET_TOTAL_SIZE]);
    c.flags = get32(&block[CONFIG_OFFSET_FLAGS]);
    std::memcpy(c.reserved1, &block[32], sizeof c.reserved1);
    c.completion_marker = (WORD)get16(&block[CONFIG_OFFSET_COMPLETION_MARKER]);
    std::memcpy(c.reserved2, &block[44], sizeof c.reserved2);
    std::memcpy(c.entry_point_rva, &block[CONFIG_OFFSET_ENTRY_POINT_RVA], 4);
    std::memcpy(c.padding, &block[58], 2);
    return true;
}

bool load_header_texts(const SfxFile& file, std::vector<std::string>& texts, std::string& error) {
    texts.assign(HEADER_TEXT_COUNT, std::string());
    const StubConfig& c = file.config;
    // A zero start means no text region, so every text stays empty.
    if (c.header_texts_start == 0) return true;
    if (c.archive_start < c.header_texts_start ||
        c.archive_start - c.header_texts_start > HEADER_TEXTS_MAX) {
        error = "header texts: region " + std::to_string(c.header_texts_start) + ".." +
                std::to_string(c.archive_start) + " is not a valid header-text region";
        return false;
    }
    std::vector<uint8_t> region;
    if (!read_file_range(file.path, c.header_texts_start,
                         c.archive_start - c.header_texts_start, region)) {
        error = "header texts: the file ends before the archive start";
        return false;
    }
    // As the extractor reads them: a text cut off by the region's end ends there, and texts
    // past the end are empty.
    size_t pos = 0;
    // For the region "ab\0c" and three texts, the results are "ab", then "c" with pos set to the
    // size, then "" because the search starts at the end.
    for (std::string& text : texts) {
        auto nul = std::find(region.begin() + pos, region.end(), 0);
        text.assign(region.begin() + pos, nul);
        pos = nul == region.end() ? region.size() : (size_t)(nul - region.begin()) + 1;
    }
    return true;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::streamoff size = in.tellg();
    in.seekg(0);
    bool ok;
    // tellg gives -1 on a stream that cannot seek; clear() resets the failure so that the iterator
    // read starts from a good state.
    if (size < 0 || !in) {  // not seekable: byte by byte
        in.clear();
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        ok = !in.bad();
    } else {
        bytes.resize((size_t)size);
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        ok = in.gcount() == size;
    }
    if (!ok) error = "cannot read " + path;
    return ok;
}

bool MappedFile::map(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    void* at = MAP_FAILED;
    // Only a regular, non-empty file is mapped; anything else leaves at as MAP_FAILED, so false is
    // returned.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        at = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed, so the descriptor is released at
    // once.
    close(fd);
    if (at == MAP_FAILED) return false;
    data = static_cast<const uint8_t*>(at);
    size = (size_t)st.st_size;
    return true;
}

MappedFile::~MappedFile() {
    // data is still null when map never succeeded, so nothing is unmapped then.
    if (data) munmap(const_cast<uint8_t*>(data), size);
}
