#include "tools/sfx/zip/records.h"

#include "platform/bytes.h"

namespace sfx::zip {

namespace {

constexpr size_t EXTRA_BLOCK_HEADER = 4;  // id and data length

uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

}  // namespace

bool signature_at(Bytes in, size_t at, uint32_t signature) {
    return inside(at, 4, in.size()) && le32(in.data() + at) == signature;
}

namespace {

// Where each field of a record lies, and which member holds it: the one statement of each
// record's layout, read by decode and written by encode.
template <class Record>
struct Field {
    size_t at;
    uint16_t Record::*half;  // a 16-bit field, or
    uint32_t Record::*word;  // a 32-bit one
};

template <class Record>
constexpr Field<Record> half(size_t at, uint16_t Record::*member) {
    return {at, member, nullptr};
}
template <class Record>
constexpr Field<Record> word(size_t at, uint32_t Record::*member) {
    return {at, nullptr, member};
}

using L = LocalHeader;
const Field<L> LOCAL_FIELDS[] = {
    half(4, &L::version_needed), half(6, &L::flags),       half(8, &L::method),
    half(10, &L::dos_time),      half(12, &L::dos_date),   word(14, &L::crc),
    word(18, &L::packed_size),   word(22, &L::size),       half(26, &L::name_length),
    half(28, &L::extra_length),
};
using C = CentralHeader;
const Field<C> CENTRAL_FIELDS[] = {
    half(4, &C::made_by),           half(6, &C::version_needed),  half(8, &C::flags),
    half(10, &C::method),           half(12, &C::dos_time),       half(14, &C::dos_date),
    word(16, &C::crc),              word(20, &C::packed_size),    word(24, &C::size),
    half(28, &C::name_length),      half(30, &C::extra_length),   half(32, &C::comment_length),
    half(34, &C::disk),             half(36, &C::internal_attributes),
    word(38, &C::external_attributes), word(42, &C::local_offset),
};
using E = EndRecord;
const Field<E> END_FIELDS[] = {
    half(4, &E::disk),         half(6, &E::central_disk),  half(8, &E::entries_on_disk),
    half(10, &E::entries),     word(12, &E::central_size), word(16, &E::central_offset),
    half(20, &E::comment_length),
};
using D = Descriptor;
const Field<D> DESCRIPTOR_FIELDS[] = {
    word(4, &D::crc), word(8, &D::packed_size), word(12, &D::size),
};

template <class Record, size_t N>
bool decode_fields(Bytes in, size_t at, uint32_t signature, const Field<Record> (&fields)[N],
                   Record& record) {
    if (!inside(at, Record::SIZE, in.size()) || !signature_at(in, at, signature)) return false;
    const uint8_t* p = in.data() + at;
    for (const Field<Record>& f : fields) {
        if (f.half) record.*f.half = uint16_t(le16(p + f.at));
        else record.*f.word = le32(p + f.at);
    }
    return true;
}

template <class Record, size_t N>
void encode_fields(const Record& record, uint32_t signature, const Field<Record> (&fields)[N],
                   uint8_t* p) {
    set_le32(p, signature);
    for (const Field<Record>& f : fields) {
        if (f.half) set_le16(p + f.at, record.*f.half);
        else set_le32(p + f.at, record.*f.word);
    }
}

}  // namespace

bool decode(Bytes in, size_t at, LocalHeader& h) {
    return decode_fields(in, at, SIG_LOCAL, LOCAL_FIELDS, h);
}
bool decode(Bytes in, size_t at, CentralHeader& h) {
    return decode_fields(in, at, SIG_CENTRAL, CENTRAL_FIELDS, h);
}
bool decode(Bytes in, size_t at, EndRecord& r) {
    return decode_fields(in, at, SIG_END, END_FIELDS, r);
}

void encode(const LocalHeader& h, uint8_t* out) { encode_fields(h, SIG_LOCAL, LOCAL_FIELDS, out); }
void encode(const CentralHeader& h, uint8_t* out) {
    encode_fields(h, SIG_CENTRAL, CENTRAL_FIELDS, out);
}
void encode(const EndRecord& r, uint8_t* out) { encode_fields(r, SIG_END, END_FIELDS, out); }
void encode(const Descriptor& d, uint8_t* out) {
    encode_fields(d, SIG_DESCRIPTOR, DESCRIPTOR_FIELDS, out);
}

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

size_t descriptor_length(Bytes in, size_t at, size_t limit, uint32_t crc, uint32_t packed_size,
                         uint32_t size) {
    if (limit > in.size()) limit = in.size();
    const uint8_t* base = in.data();
    size_t found = 0;
    for (size_t sig : {4, 0}) {
        if (sig && (!inside(at, 4, limit) || le32(base + at) != SIG_DESCRIPTOR)) continue;
        size_t fields = at + sig;
        size_t fits[2] = {0, 0};
        if (inside(fields, 12, limit) && le32(base + fields) == crc &&
            le32(base + fields + 4) == packed_size && le32(base + fields + 8) == size)
            fits[0] = sig + 12;
        if (inside(fields, 20, limit) && le32(base + fields) == crc &&
            le64(base + fields + 4) == packed_size && le64(base + fields + 12) == size)
            fits[1] = sig + 20;
        for (size_t length : fits) {
            if (!length) continue;
            if (at + length == limit) return length;
            if (!found) found = length;
        }
    }
    if (found) return found;
    // Sizes that disagree with the central directory while the CRC agrees: unzip, bsdtar and
    // 7-Zip take the central values (and check the data against the CRC), so a descriptor is
    // still recognised by its CRC where its form ends at the next record.
    for (size_t sig : {4, 0}) {
        if (sig && (!inside(at, 4, limit) || le32(base + at) != SIG_DESCRIPTOR)) continue;
        if (!inside(at + sig, 4, limit) || le32(base + at + sig) != crc) continue;
        for (size_t length : {sig + 12, sig + 20})
            if (at + length == limit) return length;
    }
    return 0;
}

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
    put_le16(out, uint32_t(block.data.size()));
    out.insert(out.end(), block.data.begin(), block.data.end());
}

}  // namespace sfx::zip
