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
#include "crypt/aes_zip.h"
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

// The ZIP64 end record (without extensible data when written) and its locator, which stands
// right before the end record.
struct Zip64End {
    static constexpr size_t SIZE = ZIP64_END_SIZE;
    uint64_t record_size = ZIP64_END_FIXED_FOLLOWING;  // of what follows the field
    uint16_t made_by = 0, version_needed = 0;
    uint32_t disk = 0, central_disk = 0;
    uint64_t entries_on_disk = 0, entries = 0, central_size = 0, central_offset = 0;
    // The record's whole length, extensible data included (no overflow: record_size is checked
    // against the span before it is used).
    uint64_t length() const { return ZIP64_END_OFFSET_MADE_BY + record_size; }
};
struct Zip64Locator {
    static constexpr size_t SIZE = ZIP64_LOCATOR_SIZE;
    uint32_t end_disk = 0;
    uint64_t end_offset = 0;
    uint32_t disks = 1;
};

// The data descriptor in the forms the extractor passes over: signature, CRC, both sizes of 32
// bits, or of 64 after a local header whose ZIP64 block holds the sizes.
struct Descriptor {
    static constexpr size_t SIZE = DESCRIPTOR_SIZE;
    uint32_t crc = 0, packed_size = 0, size = 0;
};
struct Descriptor64 {
    static constexpr size_t SIZE = DESCRIPTOR_SIZE_64;
    uint32_t crc = 0;
    uint64_t packed_size = 0, size = 0;
};

// Decodes the record at `at` of in: false when its fixed part does not lie inside in or does
// not begin with the record's signature.
bool decode(Bytes in, size_t at, LocalHeader& header);
bool decode(Bytes in, size_t at, CentralHeader& header);
bool decode(Bytes in, size_t at, EndRecord& record);
bool decode(Bytes in, size_t at, Zip64End& record);
bool decode(Bytes in, size_t at, Zip64Locator& locator);

// Encodes the fixed part, signature included, into the SIZE bytes at out.
void encode(const LocalHeader& header, uint8_t* out);
void encode(const CentralHeader& header, uint8_t* out);
void encode(const EndRecord& record, uint8_t* out);
void encode(const Zip64End& record, uint8_t* out);
void encode(const Zip64Locator& locator, uint8_t* out);
void encode(const Descriptor& descriptor, uint8_t* out);
void encode(const Descriptor64& descriptor, uint8_t* out);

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
size_t descriptor_length(Bytes in, size_t at, size_t limit, uint32_t crc, uint64_t packed_size,
                         uint64_t size);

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
// As the extractor finds it: the first AES block it can read, among the blocks before the
// first one that overruns the field; false when there is none.
bool aes_field_in(Bytes extra, AesField& field);

// The 64-bit values of a header: its 32-bit fields, or where one holds the mark, the value of
// the ZIP64 block in the extra field.
struct Wide {
    uint64_t size = 0, packed_size = 0, local_offset = 0;
    uint32_t disk = 0;
};
// Which fields a header marks as held by the ZIP64 block, in the block's order.
struct Zip64Marks {
    bool size = false, packed_size = false, local_offset = false, disk = false;
    bool any() const { return size || packed_size || local_offset || disk; }
};
Zip64Marks marks_of(const LocalHeader& header);
Zip64Marks marks_of(const CentralHeader& header);
// Reads the marked fields from the first ZIP64 block of extra into values (the fields not
// marked keep what values holds). False when a field is marked and the block is missing or too
// short to hold it; the block may hold more than it needs.
bool read_zip64(Bytes extra, const Zip64Marks& marks, Wide& values);
// Appends a ZIP64 block that holds the marked fields of values.
void append_zip64(const Zip64Marks& marks, const Wide& values, std::vector<uint8_t>& out);
// The extra field without its ZIP64 blocks (a malformed field as it is).
std::vector<uint8_t> without_zip64(Bytes extra);

}  // namespace sfx::zip
