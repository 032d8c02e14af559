// The ZIP records of kestro-sfx: each record is decoded from a byte span into its fields and
// encoded back from them, by the layout core/zip_format.h gives (the only place in the tool
// that reads or writes a record's fixed part). A record's variable parts (name, extra field,
// comment) follow its fixed part; a decoded record says how far they reach, and its user
// checks that they fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/zip_format.h"
#include "tools/sfx/zip/formats.h"

namespace sfx::zip {

struct LocalHeader {
    // Signature included; the name and extra field follow.
    static constexpr size_t SIZE = LOCAL_HEADER_SIZE;
    uint16_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
    uint32_t crc = 0, packed_size = 0, size = 0;
    uint16_t name_length = 0, extra_length = 0;
    // From the header's start: its name, its extra field, and its data after both.
    size_t name_at() const { return SIZE; }
    size_t extra_at() const { return SIZE + name_length; }
    size_t length() const { return SIZE + name_length + extra_length; }
};

struct CentralHeader {
    // Signature included; name, extra field and comment follow.
    static constexpr size_t SIZE = CENTRAL_HEADER_SIZE;
    uint16_t made_by = 0;  // the writer's system in the high byte, its version in the low
    uint16_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
    uint32_t crc = 0, packed_size = 0, size = 0;
    uint16_t name_length = 0, extra_length = 0, comment_length = 0;
    uint16_t disk = 0, internal_attributes = 0;
    uint32_t external_attributes = 0, local_offset = 0;
    uint8_t system() const { return uint8_t(made_by >> 8); }
    size_t name_at() const { return SIZE; }
    size_t extra_at() const { return SIZE + name_length; }
    size_t length() const { return SIZE + name_length + extra_length + comment_length; }
};

struct EndRecord {
    static constexpr size_t SIZE = END_RECORD_SIZE;  // signature included; the comment follows
    uint16_t disk = 0, central_disk = 0, entries_on_disk = 0, entries = 0;
    uint32_t central_size = 0, central_offset = 0;
    uint16_t comment_length = 0;
    size_t length() const { return SIZE + comment_length; }
};

// The data descriptor in the one form the extractor passes over: signature, CRC, both sizes.
struct Descriptor {
    static constexpr size_t SIZE = DESCRIPTOR_SIZE;
    uint32_t crc = 0, packed_size = 0, size = 0;
};

// Decodes the record at `at` of in: false when its fixed part does not lie inside in or does
// not begin with the record's signature.
bool decode(Bytes in, size_t at, LocalHeader& header);
bool decode(Bytes in, size_t at, CentralHeader& header);
bool decode(Bytes in, size_t at, EndRecord& record);

// Encodes the fixed part, signature included, into the SIZE bytes at out.
void encode(const LocalHeader& header, uint8_t* out);
void encode(const CentralHeader& header, uint8_t* out);
void encode(const EndRecord& record, uint8_t* out);
void encode(const Descriptor& descriptor, uint8_t* out);

// A central header that repeats the fields both headers share (from the version needed to the
// name's length); the rest is the caller's.
CentralHeader central_for(const LocalHeader& local);

// Appends the fixed part of a record to out.
template <class Record>
void append(const Record& record, std::vector<uint8_t>& out) {
    size_t at = out.size();
    out.resize(at + Record::SIZE);
    encode(record, out.data() + at);
}

// True when the four bytes at `at` of in are inside it and are signature.
bool signature_at(Bytes in, size_t at, uint32_t signature);

// The data descriptor that a streaming writer left at `at`, recognised by its values matching
// crc and the sizes: 16 or 24 bytes with a signature, 12 or 20 without (32-bit or 64-bit
// sizes). Where several forms fit (a zero high word reads like the next field), the one that
// ends at limit (the next record) wins. A descriptor whose CRC matches but whose sizes do not
// is recognised too where its form ends at limit. Its length, or 0 when none fits.
size_t descriptor_length(Bytes in, size_t at, size_t limit, uint32_t crc, uint32_t packed_size,
                         uint32_t size);

// One block of an extra field: its id and its data.
struct ExtraBlock {
    uint16_t id = 0;
    Bytes data;
};
// The blocks of an extra field in order; false when the field does not divide into whole
// blocks (what came before the fault is in blocks).
bool split_extra(Bytes extra, std::vector<ExtraBlock>& blocks);
// Appends a block with its header.
void append_extra(const ExtraBlock& block, std::vector<uint8_t>& out);

}  // namespace sfx::zip
