/*
 * Decodes and encodes the fixed parts of local headers, central headers and end records at
 * hard-coded byte offsets, counted from each record's signature. It also writes the signed data
 * descriptor, finds a streaming writer's descriptor by its values, and splits or rebuilds extra
 * fields. Sizes here are 32-bit only: descriptor_length compares even the descriptor's 64-bit form
 * against 32-bit sizes, and no ZIP64 record is read.
 */
#include "tools/sfx/zip_records.h"

#include "platform/bytes.h"

namespace zip {

namespace {

// Two bytes of id, then two of data length, both little-endian.
constexpr size_t EXTRA_BLOCK_HEADER = 4;  // id and data length

// The low word comes first, as in every little-endian field of these records.
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

}  // namespace

bool signature_at(Bytes in, size_t at, uint32_t signature) {
    return inside(at, 4, in.size()) && le32(in.data() + at) == signature;
}

// Bounds and signature are checked before any read, so on false h is left as it was. The last
// field read ends at byte 30 of the record.
bool decode(Bytes in, size_t at, LocalHeader& h) {
    if (!inside(at, LocalHeader::SIZE, in.size()) || !signature_at(in, at, SIG_LOCAL))
        return false;
    const uint8_t* p = in.data() + at;
    h.version_needed = uint16_t(le16(p + 4));
    h.flags = uint16_t(le16(p + 6));
    h.method = uint16_t(le16(p + 8));
    h.dos_time = uint16_t(le16(p + 10));
    h.dos_date = uint16_t(le16(p + 12));
    h.crc = le32(p + 14);
    h.packed_size = le32(p + 18);
    h.size = le32(p + 22);
    h.name_length = uint16_t(le16(p + 26));
    h.extra_length = uint16_t(le16(p + 28));
    return true;
}

// p needs room for the whole fixed part. The offsets match decode one for one, so a decode
// followed by an encode restores every byte from 0 to 30.
void encode(const LocalHeader& h, uint8_t* p) {
    set_le32(p, SIG_LOCAL);
    set_le16(p + 4, h.version_needed);
    set_le16(p + 6, h.flags);
    set_le16(p + 8, h.method);
    set_le16(p + 10, h.dos_time);
    set_le16(p + 12, h.dos_date);
    set_le32(p + 14, h.crc);
    set_le32(p + 18, h.packed_size);
    set_le32(p + 22, h.size);
    set_le16(p + 26, h.name_length);
    set_le16(p + 28, h.extra_length);
}

// made_by at offset 4 pushes each field shared with the local header two bytes later, so crc sits
// at 16 here and at 14 there.
bool decode(Bytes in, size_t at, CentralHeader& h) {
    if (!inside(at, CentralHeader::SIZE, in.size()) || !signature_at(in, at, SIG_CENTRAL))
        return false;
    const uint8_t* p = in.data() + at;
    h.made_by = uint16_t(le16(p + 4));
    h.version_needed = uint16_t(le16(p + 6));
    h.flags = uint16_t(le16(p + 8));
    h.method = uint16_t(le16(p + 10));
    h.dos_time = uint16_t(le16(p + 12));
    h.dos_date = uint16_t(le16(p + 14));
    h.crc = le32(p + 16);
    h.packed_size = le32(p + 20);
    h.size = le32(p + 24);
    h.name_length = uint16_t(le16(p + 28));
    h.extra_length = uint16_t(le16(p + 30));
    h.comment_length = uint16_t(le16(p + 32));
    h.disk = uint16_t(le16(p + 34));
    h.internal_attributes = uint16_t(le16(p + 36));
    h.external_attributes = le32(p + 38);
    h.local_offset = le32(p + 42);
    return true;
}

void encode(const CentralHeader& h, uint8_t* p) {
    set_le32(p, SIG_CENTRAL);
    set_le16(p + 4, h.made_by);
    set_le16(p + 6, h.version_needed);
    set_le16(p + 8, h.flags);
    set_le16(p + 10, h.method);
    set_le16(p + 12, h.dos_time);
    set_le16(p + 14, h.dos_date);
    set_le32(p + 16, h.crc);
    set_le32(p + 20, h.packed_size);
    set_le32(p + 24, h.size);
    set_le16(p + 28, h.name_length);
    set_le16(p + 30, h.extra_length);
    set_le16(p + 32, h.comment_length);
    set_le16(p + 34, h.disk);
    set_le16(p + 36, h.internal_attributes);
    set_le32(p + 38, h.external_attributes);
    set_le32(p + 42, h.local_offset);
}

// The last field, the comment length, ends at byte 22; the comment bytes that follow are not read.
bool decode(Bytes in, size_t at, EndRecord& r) {
    if (!inside(at, EndRecord::SIZE, in.size()) || !signature_at(in, at, SIG_END)) return false;
    const uint8_t* p = in.data() + at;
    r.disk = uint16_t(le16(p + 4));
    r.central_disk = uint16_t(le16(p + 6));
    r.entries_on_disk = uint16_t(le16(p + 8));
    r.entries = uint16_t(le16(p + 10));
    r.central_size = le32(p + 12);
    r.central_offset = le32(p + 16);
    r.comment_length = uint16_t(le16(p + 20));
    return true;
}

void encode(const EndRecord& r, uint8_t* p) {
    set_le32(p, SIG_END);
    set_le16(p + 4, r.disk);
    set_le16(p + 6, r.central_disk);
    set_le16(p + 8, r.entries_on_disk);
    set_le16(p + 10, r.entries);
    set_le32(p + 12, r.central_size);
    set_le32(p + 16, r.central_offset);
    set_le16(p + 20, r.comment_length);
}

// Always writes the signed form: 16 bytes with 32-bit sizes.
void encode(const Descriptor& d, uint8_t* p) {
    set_le32(p, SIG_DESCRIPTOR);
    set_le32(p + 4, d.crc);
    set_le32(p + 8, d.packed_size);
    set_le32(p + 12, d.size);
}

// Tries the form with a signature, then the one without, and in each the 12-byte fields before the
// 20-byte ones. A form that ends exactly at limit is returned at once; otherwise the first match
// is returned, or 0 when nothing matches.
size_t descriptor_length(Bytes in, size_t at, size_t limit, uint32_t crc, uint32_t packed_size,
                         uint32_t size) {
    if (limit > in.size()) limit = in.size();
    const uint8_t* base = in.data();
    size_t found = 0;
    for (size_t sig : {4, 0}) {
        // The signature is checked against limit rather than in.size(), so it cannot be read from
        // the next record.
        if (sig && (!inside(at, 4, limit) || le32(base + at) != SIG_DESCRIPTOR)) continue;
        size_t fields = at + sig;
        size_t fits[2] = {0, 0};
        if (inside(fields, 12, limit) && le32(base + fields) == crc &&
            le32(base + fields + 4) == packed_size && le32(base + fields + 8) == size)
            fits[0] = sig + 12;
        // The sizes compared are 32-bit, so the 64-bit form matches only when each 64-bit size has
        // a zero high word.
        if (inside(fields, 20, limit) && le32(base + fields) == crc &&
            le64(base + fields + 4) == packed_size && le64(base + fields + 12) == size)
            fits[1] = sig + 20;
        for (size_t length : fits) {
            if (!length) continue;
            if (at + length == limit) return length;
            if (!found) found = length;
        }
    }
    return found;
}

// Stops at the first block that overruns the field and returns false; the whole blocks before it
// stay in blocks, and each block's data is a subspan of extra.
bool split_extra(Bytes extra, std::vector<ExtraBlock>& blocks) {
    blocks.clear();
    for (size_t pos = 0; pos < extra.size();) {
        if (extra.size() - pos < EXTRA_BLOCK_HEADER) return false;
        size_t length = le16(extra.data() + pos + 2);
        if (extra.size() - pos - EXTRA_BLOCK_HEADER < length) return false;
        blocks.push_back({uint16_t(le16(extra.data() + pos)),
                          extra.subspan(pos + EXTRA_BLOCK_HEADER, length)});
        pos += EXTRA_BLOCK_HEADER + length;
    }
    return true;
}

void append_extra(const ExtraBlock& block, std::vector<uint8_t>& out) {
    put_le16(out, block.id);
    // The data's size is written into a 16-bit length field.
    put_le16(out, uint32_t(block.data.size()));
    out.insert(out.end(), block.data.begin(), block.data.end());
}

}  // namespace zip
