/*
 * Reads and writes the fixed parts of ZIP records through one table per record type, each entry
 * pairing a field's byte offset with the member that holds it. One generic decoder and one generic
 * encoder walk these tables, so each layout is stated once and serves both directions. Around them
 * sit helpers for the parts after a fixed part: finding a streaming writer's data descriptor,
 * splitting and rebuilding extra fields, finding an AES block, and reading or writing the ZIP64
 * block that a header points to by putting a mark value in its 32-bit fields.
 */
#include "tools/sfx/zip/records.h"

#include "platform/bytes.h"

namespace sfx::zip {

// The bounds check comes first, so the four bytes are read only when they lie within in.
bool signature_at(Bytes in, size_t at, uint32_t signature) {
    return inside(at, SIGNATURE_SIZE, in.size()) && le32(in.data() + at) == signature;
}

namespace {

// Which member holds each field of a record, and where the field lies (core/zip_format.h):
// read by decode and written by encode.
template <class Record>
struct Field {
    // Offset from the record's first byte, where the signature sits; the half, word or wide helper
    // sets exactly one of the three member pointers below.
    size_t at;
    uint16_t Record::*half;    // a 16-bit field, or
    uint32_t Record::*word;    // a 32-bit one, or
    uint64_t Record::*wide = nullptr;  // a 64-bit one
};

// Each helper sets one member pointer and leaves the others null. decode_fields and encode_fields
// test half, then word, and otherwise use wide, so every table entry must come from one of these
// helpers.
template <class Record>
constexpr Field<Record> half(size_t at, uint16_t Record::*member) {
    return {at, member, nullptr};
}
template <class Record>
constexpr Field<Record> word(size_t at, uint32_t Record::*member) {
    return {at, nullptr, member};
}
template <class Record>
constexpr Field<Record> wide(size_t at, uint64_t Record::*member) {
    return {at, nullptr, nullptr, member};
}

using L = LocalHeader;
// Entries may come in any order because each carries its own offset. The signature has no entry:
// decode checks it and encode writes it separately.
const Field<L> LOCAL_FIELDS[] = {
    half(LOCAL_OFFSET_VERSION_NEEDED, &L::version_needed),
    half(LOCAL_OFFSET_FLAGS, &L::flags),
    half(LOCAL_OFFSET_METHOD, &L::method),
    half(LOCAL_OFFSET_MOD_TIME, &L::dos_time),
    half(LOCAL_OFFSET_MOD_DATE, &L::dos_date),
    word(LOCAL_OFFSET_CRC32, &L::crc),
    word(LOCAL_OFFSET_COMPRESSED_SIZE, &L::packed_size),
    word(LOCAL_OFFSET_UNCOMPRESSED_SIZE, &L::size),
    half(LOCAL_OFFSET_NAME_LENGTH, &L::name_length),
    half(LOCAL_OFFSET_EXTRA_LENGTH, &L::extra_length),
};
using C = CentralHeader;
const Field<C> CENTRAL_FIELDS[] = {
    half(CENTRAL_OFFSET_MADE_BY, &C::made_by),
    half(CENTRAL_OFFSET_VERSION_NEEDED, &C::version_needed),
    half(CENTRAL_OFFSET_FLAGS, &C::flags),
    half(CENTRAL_OFFSET_METHOD, &C::method),
    half(CENTRAL_OFFSET_MOD_TIME, &C::dos_time),
    half(CENTRAL_OFFSET_MOD_DATE, &C::dos_date),
    word(CENTRAL_OFFSET_CRC32, &C::crc),
    word(CENTRAL_OFFSET_COMPRESSED_SIZE, &C::packed_size),
    word(CENTRAL_OFFSET_UNCOMPRESSED_SIZE, &C::size),
    half(CENTRAL_OFFSET_NAME_LENGTH, &C::name_length),
    half(CENTRAL_OFFSET_EXTRA_LENGTH, &C::extra_length),
    half(CENTRAL_OFFSET_COMMENT_LENGTH, &C::comment_length),
    half(CENTRAL_OFFSET_DISK, &C::disk),
    half(CENTRAL_OFFSET_INTERNAL_ATTRIBUTES, &C::internal_attributes),
    word(CENTRAL_OFFSET_EXTERNAL_ATTRIBUTES, &C::external_attributes),
    word(CENTRAL_OFFSET_LOCAL_HEADER, &C::local_offset),
};
using E = EndRecord;
const Field<E> END_FIELDS[] = {
    half(END_OFFSET_DISK, &E::disk),
    half(END_OFFSET_CENTRAL_DISK, &E::central_disk),
    half(END_OFFSET_ENTRIES_ON_DISK, &E::entries_on_disk),
    half(END_OFFSET_ENTRIES, &E::entries),
    word(END_OFFSET_CENTRAL_SIZE, &E::central_size),
    word(END_OFFSET_CENTRAL_START, &E::central_offset),
    half(END_OFFSET_COMMENT_LENGTH, &E::comment_length),
};
using Z = Zip64End;
const Field<Z> ZIP64_END_FIELDS[] = {
    wide(ZIP64_END_OFFSET_RECORD_SIZE, &Z::record_size),
    half(ZIP64_END_OFFSET_MADE_BY, &Z::made_by),
    half(ZIP64_END_OFFSET_VERSION_NEEDED, &Z::version_needed),
    word(ZIP64_END_OFFSET_DISK, &Z::disk),
    word(ZIP64_END_OFFSET_CENTRAL_DISK, &Z::central_disk),
    wide(ZIP64_END_OFFSET_ENTRIES_ON_DISK, &Z::entries_on_disk),
    wide(ZIP64_END_OFFSET_ENTRIES, &Z::entries),
    wide(ZIP64_END_OFFSET_CENTRAL_SIZE, &Z::central_size),
    wide(ZIP64_END_OFFSET_CENTRAL_START, &Z::central_offset),
};
using Loc = Zip64Locator;
const Field<Loc> LOCATOR_FIELDS[] = {
    word(ZIP64_LOCATOR_OFFSET_END_DISK, &Loc::end_disk),
    wide(ZIP64_LOCATOR_OFFSET_END_RECORD, &Loc::end_offset),
    word(ZIP64_LOCATOR_OFFSET_DISKS, &Loc::disks),
};
using D = Descriptor;
// The descriptor's offsets count from its CRC, after the signature.
const Field<D> DESCRIPTOR_FIELDS[] = {
    word(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_CRC32, &D::crc),
    word(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_COMPRESSED_SIZE, &D::packed_size),
    word(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE, &D::size),
};
using D64 = Descriptor64;
// Like DESCRIPTOR_FIELDS, this table is only used for encoding. No decode overload takes a
// descriptor; descriptor_length reads descriptors itself, because their signature is optional.
const Field<D64> DESCRIPTOR64_FIELDS[] = {
    word(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_CRC32, &D64::crc),
    wide(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_COMPRESSED_SIZE, &D64::packed_size),
    wide(SIGNATURE_SIZE + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE_64, &D64::size),
};

// The whole fixed part must lie in in and start with the signature before any field is read; on
// false, record is left as it was.
template <class Record, size_t N>
bool decode_fields(Bytes in, size_t at, uint32_t signature, const Field<Record> (&fields)[N],
                   Record& record) {
    if (!inside(at, Record::SIZE, in.size()) || !signature_at(in, at, signature)) return false;
    const uint8_t* p = in.data() + at;
    for (const Field<Record>& f : fields) {
        if (f.half) record.*f.half = uint16_t(le16(p + f.at));
        else if (f.word) record.*f.word = le32(p + f.at);
        else record.*f.wide = le64(p + f.at);
    }
    return true;
}

// out must have Record::SIZE writable bytes. The signature goes at offset 0 and each entry at its
// own offset; bytes that no entry covers are left as they were.
template <class Record, size_t N>
void encode_fields(const Record& record, uint32_t signature, const Field<Record> (&fields)[N],
                   uint8_t* p) {
    set_le32(p, signature);
    for (const Field<Record>& f : fields) {
        if (f.half) set_le16(p + f.at, record.*f.half);
        else if (f.word) set_le32(p + f.at, record.*f.word);
        else set_le64(p + f.at, record.*f.wide);
    }
}

}  // namespace

// Each overload pairs a record type with its signature and its table.
bool decode(Bytes in, size_t at, LocalHeader& h) {
    return decode_fields(in, at, SIG_LOCAL, LOCAL_FIELDS, h);
}
bool decode(Bytes in, size_t at, CentralHeader& h) {
    return decode_fields(in, at, SIG_CENTRAL, CENTRAL_FIELDS, h);
}
bool decode(Bytes in, size_t at, EndRecord& r) {
    return decode_fields(in, at, SIG_END, END_FIELDS, r);
}
bool decode(Bytes in, size_t at, Zip64End& r) {
    return decode_fields(in, at, SIG_ZIP64_END, ZIP64_END_FIELDS, r);
}
bool decode(Bytes in, size_t at, Zip64Locator& l) {
    return decode_fields(in, at, SIG_ZIP64_LOCATOR, LOCATOR_FIELDS, l);
}

void encode(const LocalHeader& h, uint8_t* out) { encode_fields(h, SIG_LOCAL, LOCAL_FIELDS, out); }
void encode(const CentralHeader& h, uint8_t* out) {
    encode_fields(h, SIG_CENTRAL, CENTRAL_FIELDS, out);
}
void encode(const EndRecord& r, uint8_t* out) { encode_fields(r, SIG_END, END_FIELDS, out); }
void encode(const Zip64End& r, uint8_t* out) {
    encode_fields(r, SIG_ZIP64_END, ZIP64_END_FIELDS, out);
}
void encode(const Zip64Locator& l, uint8_t* out) {
    encode_fields(l, SIG_ZIP64_LOCATOR, LOCATOR_FIELDS, out);
}
void encode(const Descriptor& d, uint8_t* out) {
    encode_fields(d, SIG_DESCRIPTOR, DESCRIPTOR_FIELDS, out);
}
void encode(const Descriptor64& d, uint8_t* out) {
    encode_fields(d, SIG_DESCRIPTOR, DESCRIPTOR64_FIELDS, out);
}

// Fields not copied stay at their default of zero: made_by, the extra and comment lengths, the
// disk, both attributes and the local offset.
CentralHeader central_for(const LocalHeader& l) {
    CentralHeader c;
    c.version_needed = l.version_needed;
    c.flags = l.flags;
    c.method = l.method;
    c.dos_time = l.dos_time;
    c.dos_date = l.dos_date;
    c.crc = l.crc;
    c.packed_size = l.packed_size;
    c.size = l.size;
    c.name_length = l.name_length;
    return c;
}

// Example: a descriptor with a signature at 100, whose 32-bit fields match, followed by the next
// record at 116. The first pass takes the form with a signature, fits(false) gives 4 + 12 = 16,
// and 100 + 16 equals limit, so 16 is returned at once.
size_t descriptor_length(Bytes in, size_t at, size_t limit, uint32_t crc, uint64_t packed_size,
                         uint64_t size) {
    // Clamping limit to the span keeps every later bounds check within the bytes of in.
    if (limit > in.size()) limit = in.size();
    const uint8_t* base = in.data();
    const size_t signature_forms[] = {SIGNATURE_SIZE, 0};  // with a signature, then without
    size_t found = 0;
    for (size_t sig : signature_forms) {
        // in.first(limit) makes the signature test fail when its four bytes would cross limit, so
        // a signed form never reaches into the next record.
        if (sig && !signature_at(in.first(limit), at, SIG_DESCRIPTOR)) continue;
        size_t fields = at + sig;
        // The length of the form with sizes of 32 or 64 bits when its values are these, else 0.
        auto fits = [&](bool wide) -> size_t {
            size_t fields_size = wide ? DESCRIPTOR_FIELDS_SIZE_64 : DESCRIPTOR_FIELDS_SIZE;
            if (!inside(fields, fields_size, limit)) return 0;
            const uint8_t* d = base + fields;
            uint64_t packed = wide ? le64(d + DESCRIPTOR_OFFSET_COMPRESSED_SIZE)
                                   : le32(d + DESCRIPTOR_OFFSET_COMPRESSED_SIZE);
            uint64_t plain = wide ? le64(d + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE_64)
                                  : le32(d + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE);
            bool match = le32(d + DESCRIPTOR_OFFSET_CRC32) == crc && packed == packed_size &&
                         plain == size;
            return match ? sig + fields_size : 0;
        };
        // The 32-bit form is tried before the 64-bit one, and the signed pass runs before the
        // unsigned one. The first match is kept as a fallback, while any later form that ends
        // exactly at limit still wins.
        for (size_t length : {fits(false), fits(true)}) {
            if (!length) continue;
            if (at + length == limit) return length;
            if (!found) found = length;
        }
    }
    if (found) return found;
    // Sizes that disagree with the central directory while the CRC agrees: unzip, bsdtar and
    // 7-Zip take the central values (and check the data against the CRC), so a descriptor is
    // still recognised by its CRC where its form ends at the next record.
    for (size_t sig : signature_forms) {
        if (sig && !signature_at(in.first(limit), at, SIG_DESCRIPTOR)) continue;
        size_t crc_at = at + sig + DESCRIPTOR_OFFSET_CRC32;
        // Only the CRC is compared here. A form is accepted only when it ends exactly at limit,
        // trying signed before unsigned and 32-bit before 64-bit.
        if (!inside(crc_at, 4, limit) || le32(base + crc_at) != crc) continue;
        for (size_t length : {sig + DESCRIPTOR_FIELDS_SIZE, sig + DESCRIPTOR_FIELDS_SIZE_64})
            if (at + length == limit) return length;
    }
    // 0 tells the caller that no form fits.
    return 0;
}

// Example: a 9-byte field holding an id, a length of 5 and five data bytes yields one block and
// true. With a length of 6 it returns false, and blocks is empty.
bool split_extra(Bytes extra, std::vector<ExtraBlock>& blocks) {
    blocks.clear();
    for (size_t pos = 0; pos < extra.size();) {
        if (extra.size() - pos < EXTRA_HEADER_SIZE) return false;
        const uint8_t* block = extra.data() + pos;
        size_t length = le16(block + EXTRA_OFFSET_DATA_SIZE);
        // The remaining size is compared instead of adding pos and length, so the check cannot
        // wrap.
        if (extra.size() - pos - EXTRA_HEADER_SIZE < length) return false;
        blocks.push_back({uint16_t(le16(block + EXTRA_OFFSET_ID)),
                          extra.subspan(pos + EXTRA_HEADER_SIZE, length)});
        pos += EXTRA_HEADER_SIZE + length;
    }
    return true;
}

void append_extra(const ExtraBlock& block, std::vector<uint8_t>& out) {
    put_le16(out, block.id);
    put_le16(out, uint32_t(block.data.size()));
    out.insert(out.end(), block.data.begin(), block.data.end());
}

// The split's result is ignored, so blocks before a malformed one are still searched. A block
// counts only if it has the AES id, exactly AES_FIELD_SIZE bytes and a successful aes_field_read;
// if one fails, later blocks are tried.
bool aes_field_in(Bytes extra, AesField& field) {
    std::vector<ExtraBlock> blocks;
    split_extra(extra, blocks);
    for (const ExtraBlock& block : blocks)
        if (block.id == EXTRA_AES && block.data.size() == AES_FIELD_SIZE &&
            aes_field_read(block.data.data(), AES_FIELD_SIZE, &field))
            return true;
    return false;
}

// A local header has no offset or disk field, so only the two size marks can be set.
Zip64Marks marks_of(const LocalHeader& h) {
    Zip64Marks m;
    m.size = h.size == ZIP64_MARK_32;
    m.packed_size = h.packed_size == ZIP64_MARK_32;
    return m;
}

// The disk field is 16 bits wide, so it is compared with the 16-bit mark; the other fields use the
// 32-bit mark.
Zip64Marks marks_of(const CentralHeader& h) {
    Zip64Marks m;
    m.size = h.size == ZIP64_MARK_32;
    m.packed_size = h.packed_size == ZIP64_MARK_32;
    m.local_offset = h.local_offset == ZIP64_MARK_32;
    m.disk = h.disk == ZIP64_MARK_16;
    return m;
}

// With no marks there is nothing to read, so true comes back even when the block is malformed or
// absent. Example: a central header that marks packed_size and local_offset reads packed_size from
// bytes 0 to 7 of the block and local_offset from bytes 8 to 15; size is not marked and takes no
// room.
bool read_zip64(Bytes extra, const Zip64Marks& marks, Wide& values) {
    if (!marks.any()) return true;
    // Blocks before a malformed one still count, as for the other blocks.
    std::vector<ExtraBlock> blocks;
    split_extra(extra, blocks);
    for (const ExtraBlock& block : blocks) {
        if (block.id != EXTRA_ZIP64) continue;
        Bytes data = block.data;
        size_t at = 0;
        // A value is read only when its field is marked, and at then moves past it, so unmarked
        // fields take no room. The disk takes four bytes; the others take eight.
        auto take = [&](bool marked, size_t width, auto& value) {
            if (!marked) return true;
            if (!inside(at, width, data.size())) return false;
            value = width == ZIP64_EXTRA_DISK_SIZE ? le32(data.data() + at) : le64(data.data() + at);
            at += width;
            return true;
        };
        // The first ZIP64 block decides the result, and later ZIP64 blocks are not consulted.
        return take(marks.size, ZIP64_EXTRA_VALUE_SIZE, values.size) &&
               take(marks.packed_size, ZIP64_EXTRA_VALUE_SIZE, values.packed_size) &&
               take(marks.local_offset, ZIP64_EXTRA_VALUE_SIZE, values.local_offset) &&
               take(marks.disk, ZIP64_EXTRA_DISK_SIZE, values.disk);
    }
    // Reached when some field is marked but no block has the ZIP64 id.
    return false;
}

// Values are written in the same order read_zip64 reads them. With no marks, a block with empty
// data is still appended.
void append_zip64(const Zip64Marks& marks, const Wide& values, std::vector<uint8_t>& out) {
    std::vector<uint8_t> data;
    if (marks.size) put_le64(data, values.size);
    if (marks.packed_size) put_le64(data, values.packed_size);
    if (marks.local_offset) put_le64(data, values.local_offset);
    if (marks.disk) put_le32(data, values.disk);
    append_extra({EXTRA_ZIP64, data}, out);
}

// A field that does not split is returned whole rather than partly filtered. Otherwise every ZIP64
// block is dropped and the rest keep their order.
std::vector<uint8_t> without_zip64(Bytes extra) {
    std::vector<ExtraBlock> blocks;
    if (!split_extra(extra, blocks)) return std::vector<uint8_t>(extra.begin(), extra.end());
    std::vector<uint8_t> out;
    for (const ExtraBlock& block : blocks)
        if (block.id != EXTRA_ZIP64) append_extra(block, out);
    return out;
}

}  // namespace sfx::zip
