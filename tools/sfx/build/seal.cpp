#include "tools/sfx/build/seal.h"

#include <zlib.h>

#include <algorithm>

#include "core/config_block.h"
#include "tools/sfx/build/pe_finish.h"
#include "tools/sfx/build/pe_section.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"

namespace sfx {

namespace {

constexpr uint32_t SECTION_CHARACTERISTICS = 0xE2000040;
constexpr uint16_t COMPLETION_MARKER = 1;

}  // namespace

int configure(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive) {
    std::string error;
    std::vector<uint8_t>& file = stub.file;
    const std::vector<uint8_t>& texts = stub.texts;
    // Only the header texts are mapped: the stub reads its archive through file calls.
    file.resize(stub.header_texts_start, 0);
    file.insert(file.end(), texts.begin(), texts.end());
    const Volume* in_program = archive.in_program();
    uint64_t data_size = texts.size() + (in_program ? in_program->size : 0);
    if (!pe_add_section(file, stub.pe, APPENDED_SECTION, SECTION_CHARACTERISTICS,
                        stub.header_texts_start, data_size, uint32_t(texts.size()), error))
        return fail(SFX_EXIT_FAILED, stub.path, error);
    stub.padding = pe_raw_size(stub.pe, data_size) - data_size;
    // Windows starts no program of 4 GiB or more (the build keeps to the part size before).
    if (uint64_t(stub.header_texts_start) + data_size + stub.padding > PART_SIZE_MAX)
        return fail(SFX_EXIT_FAILED, "", "the self-extractor would be 4 GiB or larger");
    if (archive.division == Division::parts &&
        stub.header_texts_start + data_size + stub.padding != archive.part_size)
        return fail(SFX_EXIT_FAILED, "", "the program's part is not of the part size");

    uint8_t* block = file.data() + stub.config;
    uint32_t archive_start = uint32_t(stub.archive_start);
    set_le32(block + CONFIG_OFFSET_ARCHIVE_START, archive_start);
    set_le32(block + CONFIG_OFFSET_HEADER_TEXTS_START, stub.header_texts_start);
    // A set of parts has its end record on the last part, at this offset of that file, where
    // the stub checks that the set ends before it writes anything; a disk set's is found on its
    // last disk when that is in the drive, so it has none.
    const ZipLayout& layout = archive.laid.layout;
    uint64_t end_record = archive.division == Division::disks ? 0 : layout.end_record_offset;
    set_le32(block + CONFIG_OFFSET_END_RECORD, uint32_t(end_record));
    set_le32(block + CONFIG_OFFSET_END_RECORD_HIGH, uint32_t(end_record >> 32));
    // A payload of 4 GiB or more gives the largest total the field holds.
    set_le32(block + CONFIG_OFFSET_TOTAL_SIZE,
             uint32_t(std::min<uint64_t>(layout.total_uncompressed, 0xFFFFFFFF)));
    uint32_t flags = o.flags;
    if (archive.division == Division::parts) {
        flags |= SFX_PARTS;
        set_le64(block + CONFIG_OFFSET_PART_SIZE, archive.part_size);
        set_le16(block + CONFIG_OFFSET_PART_COUNT, uint32_t(archive.laid.volumes.size()));
    }
    set_le32(block + CONFIG_OFFSET_FLAGS, flags);
    set_le32(block + CONFIG_OFFSET_ENTRY_POINT_RVA, stub.pe.entry_point_rva);
    set_le16(block + CONFIG_OFFSET_COMPLETION_MARKER, COMPLETION_MARKER);
    return SFX_GO_ON;
}

int seal(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive) {
    std::vector<uint8_t>& file = stub.file;
    uint8_t* block = file.data() + stub.config;
    // The CRC covers everything configured, the section table included, so it comes after
    // them; the header checksum covers the CRC, so it comes last. A CRC over the PE headers
    // covers the checksum field too: there the field is set to 0 ("none") before the CRC.
    bool checksum_last = o.no_crc || (o.flags & SFX_CRC_SKIPS_PE_HEADERS);
    if (!checksum_last) pe_set_checksum(file, stub.pe, false);
    set_le32(block + CONFIG_OFFSET_STUB_CRC, 0);
    if (!o.no_crc) {
        uint32_t start = 0;
        if (o.flags & SFX_CRC_SKIPS_PE_HEADERS) start = stub.pe.e_lfanew + NT_HEADERS_SIZE;
        if (start >= stub.archive_start)
            return fail(SFX_EXIT_FAILED, stub.path, "the PE headers reach past the archive start");
        uint32_t crc =
            uint32_t(crc32(0L, file.data() + start, uInt(stub.archive_start - start)));
        set_le32(block + CONFIG_OFFSET_STUB_CRC, crc);
    }
    if (checksum_last) {
        std::string error;
        uint64_t rest_sum = 0, rest_size = 0;
        if (const Volume* in_program = archive.in_program()) {
            if (!volume_word_sum(archive.source, *in_program, file.size(), rest_sum, error))
                return fail(SFX_EXIT_FAILED, "", error);
            rest_size = in_program->size;
        }
        pe_set_checksum(file, stub.pe, true, rest_sum, rest_size + stub.padding);
    }
    return SFX_GO_ON;
}

}  // namespace sfx
