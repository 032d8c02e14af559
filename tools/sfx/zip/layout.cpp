// Lays an archive out again from its records. First each entry's records are made as they
// will be written (names, sizes, ZIP64 blocks); then every record the extractor reads in one
// piece is placed so that it does not cross a volume's end; then the volumes are written as
// pieces, a record that comes out byte for byte as it was read taken as a range of the archive.
#include "tools/sfx/zip/layout.h"

#include <algorithm>
#include <cstring>

#include "core/zip_format.h"
#include "crypt/aes_zip.h"
#include "crypt/zipkeys.h"
#include "platform/bytes.h"

namespace sfx {

void Volume::add_made(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (!pieces.empty() && pieces.back().made &&
        pieces.back().at + pieces.back().length == made.size())
        pieces.back().length += n;
    else
        pieces.push_back({true, made.size(), n});
    made.insert(made.end(), bytes, bytes + n);
    size += n;
}

void Volume::add_source(uint64_t at, uint64_t n) {
    if (n == 0) return;
    if (!pieces.empty() && !pieces.back().made && pieces.back().at + pieces.back().length == at)
        pieces.back().length += n;
    else
        pieces.push_back({false, at, n});
    size += n;
}

std::vector<uint8_t> volume_bytes(Bytes archive, const Volume& volume) {
    std::vector<uint8_t> out;
    out.reserve(size_t(volume.size));
    for (const Piece& p : volume.pieces) {
        const uint8_t* from = p.made ? volume.made.data() + p.at : archive.data() + p.at;
        out.insert(out.end(), from, from + p.length);
    }
    return out;
}

bool volume_is(Bytes archive, const Volume& volume) {
    return volume.pieces.size() == 1 && !volume.pieces[0].made && volume.pieces[0].at == 0 &&
           volume.pieces[0].length == archive.size();
}

namespace {

constexpr size_t FIELD_MAX = 0xFFFF;  // a name's or an extra field's length
// A padding block: its id (one the application note gives no meaning), then zeros.
constexpr uint16_t EXTRA_PADDING = 0xA220;
constexpr uint64_t PADDING_MIN = EXTRA_HEADER_SIZE;

bool needs_64(uint64_t value) { return value >= ZIP64_MARK_32; }

// The extra field with a ZIP64 block holding marks' values where the field had its first
// ZIP64 block (first of all when it had none), other ZIP64 blocks left out; without a Unicode
// Path block when the name is rewritten (the block belongs to the name it replaces). In a
// malformed field the blocks before the one that overruns count as a whole field's, and the
// rest is kept as it is after them: normalising the result again finds the same field.
std::vector<uint8_t> extra_with(Bytes extra, const zip::Zip64Marks& marks, const zip::Wide& values,
                                bool drop_unicode_path) {
    std::vector<uint8_t> zip64;
    if (marks.any()) zip::append_zip64(marks, values, zip64);
    std::vector<zip::ExtraBlock> blocks;
    zip::split_extra(extra, blocks);
    size_t parsed = 0;
    for (const zip::ExtraBlock& block : blocks) parsed += EXTRA_HEADER_SIZE + block.data.size();
    std::vector<uint8_t> out;
    bool placed = false;
    for (const zip::ExtraBlock& block : blocks) {
        if (block.id == EXTRA_ZIP64) {
            if (!placed) out.insert(out.end(), zip64.begin(), zip64.end());
            placed = true;
        } else if (!(drop_unicode_path && block.id == EXTRA_UNICODE_PATH)) {
            zip::append_extra(block, out);
        }
    }
    if (!placed) out.insert(out.begin(), zip64.begin(), zip64.end());
    out.insert(out.end(), extra.begin() + long(parsed), extra.end());
    return out;
}

uint16_t with_utf8_flag(uint16_t flags, bool utf8) {
    return uint16_t(utf8 ? flags | FLAG_UTF8_NAME : flags & ~unsigned(FLAG_UTF8_NAME));
}

// One entry as it will be written.
struct Entry {
    const ArchiveEntry* read = nullptr;
    // The names the headers get: the same new one when renamed, else each header keeps its
    // own (they decide the same path, which is why nothing renamed them).
    std::string name, local_name;
    bool renamed = false, flag = false;
    zip::LocalHeader local;
    std::vector<uint8_t> local_extra;
    // The entry's data in three stretches: what the extractor reads in one piece right after
    // the local header (an encryption header: an AES entry's salt and verification value), the
    // data that may run on over volumes, and an AES entry's authentication code, read in one
    // piece after it; then its descriptor.
    uint64_t sealed = 0, data = 0, code = 0;
    size_t descriptor = 0;
    bool descriptor_64 = false;
    uint64_t head() const { return LOCAL_HEADER_SIZE + local_name.size() + local_extra.size(); }
    // Where the local header went.
    size_t disk = 0;
    uint64_t offset = 0;
    std::vector<uint8_t> central;  // the central header as written, padding aside
    size_t central_extra_length = 0;
};

bool prepare_entry(Bytes in, const ArchiveEntry& e, const NameOptions& names, Entry& out,
                   std::string& error) {
    out.read = &e;
    out.renamed = rewritten_name(e, names, out.name, out.flag);
    if (!out.renamed) out.name = e.name;
    out.local_name = out.name;
    if (!out.renamed) out.local_name = text_of(in.subspan(e.local_at + e.local.name_at(), e.local.name_length));
    if (out.name.size() > FIELD_MAX) {
        error = "the name of " + quoted_name(e.name) + " is too long in UTF-8";
        return false;
    }
    zip::LocalHeader& h = out.local;
    h = e.local;
    if (out.renamed) h.flags = with_utf8_flag(h.flags, out.flag);
    h.crc = e.central.crc;
    zip::Zip64Marks marks;
    marks.size = marks.packed_size = needs_64(e.wide.size) || needs_64(e.wide.packed_size);
    h.size = marks.size ? ZIP64_MARK_32 : uint32_t(e.wide.size);
    h.packed_size = marks.packed_size ? ZIP64_MARK_32 : uint32_t(e.wide.packed_size);
    if (marks.any() && h.version_needed < VERSION_ZIP64) h.version_needed = VERSION_ZIP64;
    out.local_extra = extra_with(e.local_extra, marks, e.wide, out.renamed);
    if (out.local_extra.size() > FIELD_MAX) {
        error = "the local extra field of " + quoted_name(e.name) + " is too long";
        return false;
    }
    h.name_length = uint16_t(out.local_name.size());
    h.extra_length = uint16_t(out.local_extra.size());
    if (e.local.flags & FLAG_DESCRIPTOR) {
        out.descriptor_64 = marks.any();
        out.descriptor = out.descriptor_64 ? zip::Descriptor64::SIZE : zip::Descriptor::SIZE;
    }
    uint64_t packed = e.wide.packed_size;
    AesField aes{};
    bool is_aes = h.method == METHOD_AES && (h.flags & FLAG_ENCRYPTED) &&
                  zip::aes_field_in(out.local_extra, aes);
    if (h.flags & FLAG_ENCRYPTED)
        out.sealed = std::min<uint64_t>(
            packed, is_aes ? aes_salt_size(aes.strength) + AES_VERIFIER_SIZE
                           : uint64_t(ENCRYPTION_HEADER_SIZE));
    out.code = is_aes ? std::min<uint64_t>(AES_CODE_SIZE, packed - out.sealed) : 0;
    out.data = packed - out.sealed - out.code;
    return true;
}

// The central header of an entry whose local header went to entry.disk at entry.offset.
bool make_central(Bytes in, Entry& entry, std::string& error) {
    const ArchiveEntry& e = *entry.read;
    zip::CentralHeader c = e.central;
    if (entry.renamed) c.flags = with_utf8_flag(c.flags, entry.flag);
    zip::Wide values = e.wide;
    values.local_offset = entry.offset;
    values.disk = uint32_t(entry.disk);
    zip::Zip64Marks marks;
    marks.size = needs_64(values.size);
    marks.packed_size = needs_64(values.packed_size);
    marks.local_offset = needs_64(values.local_offset);
    c.size = marks.size ? ZIP64_MARK_32 : uint32_t(values.size);
    c.packed_size = marks.packed_size ? ZIP64_MARK_32 : uint32_t(values.packed_size);
    c.local_offset = marks.local_offset ? ZIP64_MARK_32 : uint32_t(values.local_offset);
    c.disk = uint16_t(values.disk);
    if (marks.any() && c.version_needed < VERSION_ZIP64) c.version_needed = VERSION_ZIP64;
    // The extra field as it was, unless a ZIP64 block comes or goes.
    std::vector<uint8_t> extra(e.central_extra.begin(), e.central_extra.end());
    if (marks.any() || zip::marks_of(e.central).any())
        extra = extra_with(e.central_extra, marks, values, false);
    if (extra.size() > FIELD_MAX) {
        error = "the central extra field of " + quoted_name(e.name) + " is too long";
        return false;
    }
    c.name_length = uint16_t(entry.name.size());
    c.extra_length = uint16_t(extra.size());
    std::vector<uint8_t>& out = entry.central;
    out.clear();
    zip::append(c, out);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    Bytes comment = in.subspan(e.central_at + e.central.extra_at() + e.central.extra_length,
                               e.central.comment_length);
    out.insert(out.end(), comment.begin(), comment.end());
    entry.central_extra_length = extra.size();
    return true;
}

// What is placed, in order: records the extractor reads in one piece and data that may run on.
struct Item {
    enum Kind { signature, head, data, tail, central, end } kind;
    size_t entry = 0;     // of head, data, tail and central
    uint64_t length = 0;  // padding aside
    uint64_t pad = 0;     // a padding block in the extra field of a head or central header
    // Where it starts: the volume, and the archive bytes of that volume before it.
    size_t volume = 0;
    uint64_t used = 0;
    bool whole() const { return kind != data; }
    bool paddable() const { return kind == head || kind == central; }
    uint64_t placed_length() const { return length + pad; }
};

// The record's name with its article, for a message.
const char* item_name(const Item& item, const std::vector<Entry>& entries) {
    switch (item.kind) {
    case Item::signature: return "a spanning signature";
    case Item::head: return "a local header";
    case Item::tail:
        return entries[item.entry].code ? "an authentication code" : "a data descriptor";
    case Item::central: return "a central directory header";
    default: return "an end of central directory record";
    }
}

// Places items so that none the extractor reads in one piece crosses a volume's end.
struct Placer {
    const LayoutOptions& o;
    std::vector<Item>& items;
    const std::vector<Entry>& entries;
    std::string& error;
    size_t fixes_left = 0;

    bool single() const { return o.volume_size == 0; }
    uint64_t room(size_t volume) const {
        if (single()) return UINT64_MAX;
        return volume == 0 ? o.first_room : o.volume_size;
    }
    bool next(size_t& volume, uint64_t& used) {
        if (volume + 1 >= o.max_volumes) {
            error = "the set would need more than " + std::to_string(o.max_volumes) +
                    (o.fit == VolumeFit::pad ? " parts" : " disks");
            return false;
        }
        ++volume, used = 0;
        return true;
    }
    // Where item i ends: its volume, and the archive bytes of that volume up to its end.
    void end_of(size_t i, size_t& volume, uint64_t& used) const {
        volume = items[i].volume, used = items[i].used;
        uint64_t length = items[i].placed_length();
        if (items[i].whole()) {
            used += length;
            return;
        }
        while (length > 0) {
            if (used == room(volume)) ++volume, used = 0;
            uint64_t take = std::min(length, room(volume) - used);
            used += take, length -= take;
        }
    }

    // Places the items from `from` on. Returns false after a failure.
    bool place(size_t from) {
        for (;;) {
            size_t volume = 0;
            uint64_t used = 0;
            if (from > 0) end_of(from - 1, volume, used);
            size_t crossing = walk(from, volume, used);
            if (crossing == SIZE_MAX) return false;
            if (crossing == items.size()) return true;
            if (fixes_left-- == 0 || !pad_before(crossing, from)) {
                if (error.empty())
                    error = std::string("cannot keep ") + item_name(items[crossing], entries) +
                            " whole where part " + std::to_string(items[crossing].volume + 1) +
                            " ends";
                return false;
            }
        }
    }

    // Places items from `from` on, item `from` at (volume, used). Returns the index of an item
    // that would cross a volume's end (with pad), items.size() when all are placed, SIZE_MAX
    // after a failure.
    size_t walk(size_t from, size_t volume, uint64_t used) {
        for (size_t i = from; i < items.size(); ++i) {
            Item& item = items[i];
            uint64_t length = item.placed_length();
            if (!item.whole()) {
                item.volume = volume, item.used = used;
                while (length > 0) {
                    if (used == room(volume) && !next(volume, used)) return SIZE_MAX;
                    uint64_t take = std::min(length, room(volume) - used);
                    used += take, length -= take;
                }
                continue;
            }
            if (used + length > room(volume)) {
                if (length > o.volume_size) {
                    error = std::string(item_name(item, entries)) + " of " +
                            std::to_string(length) + " bytes does not fit on a " +
                            (o.fit == VolumeFit::pad ? "part" : "disk") + " of " +
                            std::to_string(o.volume_size) + " bytes";
                    return SIZE_MAX;
                }
                if (o.fit == VolumeFit::pad && used < room(volume)) {
                    item.volume = volume, item.used = used;
                    return i;
                }
                if (!next(volume, used)) return SIZE_MAX;
            }
            item.volume = volume, item.used = used;
            used += length;
        }
        return items.size();
    }

    // Item i would cross the end of its volume: the nearest earlier header that can grow
    // within its own volume grows until item i starts the next volume (every volume stays
    // full, so all between moves on by as much). `from` is then where placing starts again.
    bool pad_before(size_t i, size_t& from) {
        uint64_t short_by = room(items[i].volume) - items[i].used;
        for (size_t j = i; j-- > 0;) {
            Item& h = items[j];
            if (!h.paddable()) continue;
            uint64_t grow = h.pad == 0 ? std::max(short_by, PADDING_MIN) : short_by;
            uint64_t left = room(h.volume) - h.used - h.placed_length();
            uint64_t extra = h.kind == Item::head ? entries[h.entry].local_extra.size()
                                                  : entries[h.entry].central_extra_length;
            if (grow > left || extra + h.pad + grow > FIELD_MAX) continue;
            h.pad += grow;
            from = j + 1;
            return true;
        }
        return false;
    }
};

// Writes the placed items into volumes.
struct Writer {
    Bytes in;
    const ArchiveRecords& records;
    const LayoutOptions& o;
    std::vector<Volume>& volumes;

    uint64_t room(size_t volume) const {
        if (o.volume_size == 0) return UINT64_MAX;
        return volume == 0 ? o.first_room : o.volume_size;
    }
    void to_volume(size_t volume) {
        while (volumes.size() <= volume) volumes.emplace_back();
    }
    // Bytes made here, or the same bytes of the archive read when they are there.
    void put(const std::vector<uint8_t>& bytes, size_t read_at, size_t read_length) {
        if (read_length == bytes.size() && inside(read_at, read_length, in.size()) &&
            std::memcmp(in.data() + read_at, bytes.data(), bytes.size()) == 0)
            volumes.back().add_source(read_at, read_length);
        else
            volumes.back().add_made(bytes.data(), bytes.size());
    }
    void spread(uint64_t at, uint64_t length) {
        while (length > 0) {
            if (volumes.back().size == room(volumes.size() - 1)) volumes.emplace_back();
            uint64_t take = std::min(length, room(volumes.size() - 1) - volumes.back().size);
            volumes.back().add_source(at, take);
            at += take, length -= take;
        }
    }
};

void append_padding(std::vector<uint8_t>& out, uint64_t pad) {
    if (pad == 0) return;
    put_le16(out, EXTRA_PADDING);
    put_le16(out, uint32_t(pad - EXTRA_HEADER_SIZE));
    out.resize(out.size() + size_t(pad - EXTRA_HEADER_SIZE), 0);
}

// The local header of entry as written, with pad bytes of padding in its extra field.
std::vector<uint8_t> local_bytes(const Entry& entry, uint64_t pad) {
    zip::LocalHeader h = entry.local;
    h.extra_length = uint16_t(entry.local_extra.size() + pad);
    std::vector<uint8_t> out;
    zip::append(h, out);
    out.insert(out.end(), entry.local_name.begin(), entry.local_name.end());
    out.insert(out.end(), entry.local_extra.begin(), entry.local_extra.end());
    append_padding(out, pad);
    return out;
}

}  // namespace

bool lay_out(Bytes in, const ArchiveRecords& records, const LayoutOptions& o, LaidOut& out,
             std::string& error) {
    out = LaidOut{};
    error.clear();
    std::vector<Entry> entries(records.entries.size());
    // Entries in the order of their local headers, which is the order they are written in.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        if (!prepare_entry(in, records.entries[i], o.names, entries[i], error)) return false;
        out.layout.total_uncompressed += records.entries[i].wide.size;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return records.entries[a].local_at < records.entries[b].local_at;
    });

    std::vector<Item> items;
    bool split = o.volume_size != 0;
    if (split) items.push_back({Item::signature, 0, SIGNATURE_SIZE});
    for (size_t i : order) {
        const Entry& e = entries[i];
        items.push_back({Item::head, i, e.head() + e.sealed});
        items.push_back({Item::data, i, e.data});
        if (e.code + e.descriptor) items.push_back({Item::tail, i, e.code + e.descriptor});
    }
    Placer placer{o, items, entries, error, 16 * entries.size() + 64};
    if (!placer.place(0)) return false;

    // The central headers, in directory order, once the local headers have their places (a
    // header of a split archive has the same length wherever its local header lies: its
    // offsets stay below 4 GiB).
    auto set_places = [&] {
        for (const Item& item : items) {
            if (item.kind != Item::head) continue;
            Entry& e = entries[item.entry];
            e.disk = item.volume;
            e.offset = item.used + (item.volume == 0 ? o.start : 0);
        }
    };
    set_places();
    size_t first_central = items.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!make_central(in, entries[i], error)) return false;
        items.push_back({Item::central, i, entries[i].central.size()});
    }
    if (!placer.place(first_central)) return false;

    // The end records: ZIP64 ones where a value needs them.
    const zip::EndRecord& old_end = records.end;
    uint64_t count = entries.size();
    size_t end_item = items.size();  // first_central too when there are no entries
    items.push_back({Item::end, 0, zip::EndRecord::SIZE + uint64_t(old_end.comment_length)});
    // The directory's first disk, its offset there and its size; without entries, where the
    // end records begin.
    auto central_place = [&](size_t& disk, uint64_t& offset, uint64_t& size) {
        size = 0;
        for (size_t i = first_central; i < end_item; ++i) size += items[i].placed_length();
        const Item& first = items[first_central];
        disk = first.volume;
        offset = first.used + (first.volume == 0 ? o.start : 0);
    };
    bool zip64 = false;
    for (int round = 0; round < 2; ++round) {
        items[end_item].length = (zip64 ? zip::Zip64End::SIZE + zip::Zip64Locator::SIZE : 0) +
                                 zip::EndRecord::SIZE + old_end.comment_length;
        if (!placer.place(end_item)) return false;
        size_t disk;
        uint64_t offset, size;
        central_place(disk, offset, size);
        uint64_t on_last = 0;
        for (size_t i = first_central; i < end_item; ++i)
            on_last += items[i].volume == items[end_item].volume;
        bool need = count > ZIP64_MARK_16 || on_last > ZIP64_MARK_16 || needs_64(size) ||
                    needs_64(offset);
        if (need == zip64) break;
        zip64 = need;
    }
    // Padding may have moved local headers: their central headers say where they are now.
    set_places();
    for (size_t i = first_central; i < end_item; ++i) {
        Entry& e = entries[items[i].entry];
        size_t before = e.central.size();
        if (!make_central(in, e, error)) return false;
        if (e.central.size() != before) {
            error = "a central directory header changed its length when placed";
            return false;
        }
    }

    // The volumes.
    Writer w{in, records, o, out.volumes};
    out.volumes.emplace_back();
    for (Item& item : items) {
        if (item.whole()) w.to_volume(item.volume);
        const Entry* e = item.kind == Item::signature || item.kind == Item::end
                             ? nullptr
                             : &entries[item.entry];
        const ArchiveEntry* r = e ? e->read : nullptr;
        switch (item.kind) {
        case Item::signature: {
            std::vector<uint8_t> sig(SIGNATURE_SIZE);
            set_le32(sig.data(), SIG_SPANNING);
            w.put(sig, 0, 0);
            break;
        }
        case Item::head:
            w.put(local_bytes(*e, item.pad), r->local_at, r->local.length());
            out.volumes.back().add_source(r->data_at, e->sealed);
            break;
        case Item::data:
            w.spread(r->data_at + e->sealed, e->data);
            break;
        case Item::tail: {
            uint64_t after = r->data_at + r->wide.packed_size;
            out.volumes.back().add_source(after - e->code, e->code);
            std::vector<uint8_t> d;
            if (e->descriptor_64)
                zip::append(zip::Descriptor64{r->central.crc, r->wide.packed_size, r->wide.size}, d);
            else if (e->descriptor)
                zip::append(zip::Descriptor{r->central.crc, uint32_t(r->wide.packed_size),
                                            uint32_t(r->wide.size)}, d);
            w.put(d, size_t(after), r->descriptor_length);
            break;
        }
        case Item::central: {
            std::vector<uint8_t> c = e->central;
            if (item.pad) {
                // The padding block ends the extra field, before the comment.
                size_t extra_end = CENTRAL_HEADER_SIZE + e->name.size() + e->central_extra_length;
                std::vector<uint8_t> pad;
                append_padding(pad, item.pad);
                c.insert(c.begin() + long(extra_end), pad.begin(), pad.end());
                set_le16(c.data() + CENTRAL_OFFSET_EXTRA_LENGTH,
                         uint32_t(e->central_extra_length + item.pad));
            }
            w.put(c, r->central_at, r->central.length());
            break;
        }
        case Item::end: {
            size_t disk;
            uint64_t offset, size;
            central_place(disk, offset, size);
            size_t last = item.volume;
            uint64_t on_last = 0;
            for (size_t i = first_central; i < end_item; ++i) on_last += items[i].volume == last;
            uint64_t here = item.used + (last == 0 ? o.start : 0);
            std::vector<uint8_t> bytes;
            if (zip64) {
                zip::Zip64End z;
                z.made_by = records.zip64 ? records.zip64_end.made_by
                                          : uint16_t((SYSTEM_UNIX << 8) | VERSION_ZIP64);
                z.version_needed = records.zip64 ? records.zip64_end.version_needed
                                                 : uint16_t(VERSION_ZIP64);
                if (z.version_needed < VERSION_ZIP64) z.version_needed = VERSION_ZIP64;
                z.disk = uint32_t(last);
                z.central_disk = uint32_t(disk);
                z.entries_on_disk = on_last;
                z.entries = count;
                z.central_size = size;
                z.central_offset = offset;
                zip::append(z, bytes);
                zip::Zip64Locator l;
                l.end_disk = uint32_t(last);
                l.end_offset = here;
                l.disks = uint32_t(out.volumes.size());
                zip::append(l, bytes);
            }
            zip::EndRecord end = old_end;
            end.disk = uint16_t(last);
            end.central_disk = uint16_t(disk);
            end.entries_on_disk = uint16_t(std::min<uint64_t>(on_last, ZIP64_MARK_16));
            end.entries = uint16_t(std::min<uint64_t>(count, ZIP64_MARK_16));
            end.central_size = needs_64(size) ? ZIP64_MARK_32 : uint32_t(size);
            end.central_offset = needs_64(offset) ? ZIP64_MARK_32 : uint32_t(offset);
            zip::append(end, bytes);
            Bytes comment = in.subspan(records.end_at + zip::EndRecord::SIZE, old_end.comment_length);
            bytes.insert(bytes.end(), comment.begin(), comment.end());
            size_t read_at = records.zip64 ? records.zip64_end_at : records.end_at;
            w.put(bytes, read_at, records.end_at + old_end.length() - read_at);

            ZipLayout& layout = out.layout;
            layout.central_offset = offset;
            layout.central_size = size;
            layout.end_record_offset =
                here + (zip64 ? zip::Zip64End::SIZE + zip::Zip64Locator::SIZE : 0);
            layout.entries = count;
            layout.zip64_end = zip64;
            break;
        }
        }
    }
    // Every volume but the last is full in a set of parts.
    for (size_t v = 0; o.fit == VolumeFit::pad && v + 1 < out.volumes.size(); ++v)
        if (out.volumes[v].size != w.room(v)) {
            error = "part " + std::to_string(v + 1) + " came out short";
            return false;
        }
    return true;
}

bool normalise_zip(Bytes in, std::vector<uint8_t>& out, ZipLayout& layout, std::string& error,
                   const NameOptions& names) {
    out.clear();
    layout = ZipLayout{};
    ArchiveRecords zip;
    LayoutOptions options;
    options.names = names;
    LaidOut laid;
    if (!read_consistent_archive(in, zip, error, names.encoding) ||
        !lay_out(in, zip, options, laid, error))
        return false;
    out = volume_bytes(in, laid.volumes[0]);
    layout = laid.layout;
    return true;
}

bool zip_is_normal(Bytes in, ZipLayout& layout, const NameOptions& names) {
    layout = ZipLayout{};
    ArchiveRecords zip;
    LayoutOptions options;
    options.names = names;
    LaidOut laid;
    std::string error;
    if (!read_consistent_archive(in, zip, error, names.encoding) ||
        !lay_out(in, zip, options, laid, error) || !volume_is(in, laid.volumes[0]))
        return false;
    layout = laid.layout;
    return true;
}

}  // namespace sfx
