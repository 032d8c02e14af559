// Rewrites a plain ZIP into the form the extractor walks: local headers that carry their real
// CRC and sizes, and 16-byte data descriptors with signature. Every read is bounds-checked
// against the input, which may be anything.
#include "tools/sfx/zipnorm.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/utf8_names.h"
#include "platform/bytes.h"

namespace {

constexpr uint16_t EXTRA_ZIP64 = 0x0001;
// "Made by" systems whose names without the UTF-8 flag are in the OEM code page.
constexpr uint8_t HOST_DOS = 0, HOST_OS2_HPFS = 6, HOST_NTFS = 11, HOST_VFAT = 14;
constexpr uint8_t HOST_UNIX = 3;

bool made_on_dos_or_windows(uint8_t system) {
    return system == HOST_DOS || system == HOST_OS2_HPFS || system == HOST_NTFS ||
           system == HOST_VFAT;
}
constexpr uint16_t MAX_NAME_FIELD = 0xFFFF;

std::string quoted(const std::string& name) { return "\"" + escaped_name(name) + "\""; }

bool is_ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string text_of(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// The end record as unzip finds it: the last "PK\5\6" in the final 64 KiB + 22 bytes whose
// comment fits in the file. Bytes after the comment are not part of the archive.
bool find_end_record(Bytes in, size_t& at, zip::EndRecord& end) {
    if (in.size() < zip::EndRecord::SIZE) return false;
    size_t last = in.size() - zip::EndRecord::SIZE;
    size_t lowest = last > zip::MAX_COMMENT ? last - zip::MAX_COMMENT : 0;
    for (size_t pos = last + 1; pos-- > lowest;) {
        if (zip::decode(in, pos, end) && inside(pos, end.length(), in.size())) {
            at = pos;
            return true;
        }
    }
    return false;
}

// The local extra field without a ZIP64 block: the sizes it would widen are now real values
// in the header. A malformed extra field is kept as it is.
std::vector<uint8_t> local_extra_without_zip64(Bytes extra) {
    std::vector<zip::ExtraBlock> blocks;
    if (!zip::split_extra(extra, blocks)) return std::vector<uint8_t>(extra.begin(), extra.end());
    std::vector<uint8_t> out;
    for (const zip::ExtraBlock& block : blocks)
        if (block.id != EXTRA_ZIP64) zip::append_extra(block, out);
    return out;
}

// The name normalising gives an entry, and whether it gets flag bit 11; false when it keeps
// both as they are.
bool rewritten_name(const ArchiveEntry& e, NameRewrite names, std::string& name) {
    if (names == NameRewrite::none || (e.local.flags & FLAG_UTF8_NAME) || is_ascii(e.name))
        return false;
    if (names == NameRewrite::flag_unix_utf8) {
        name = e.name;
        return e.central.system() == HOST_UNIX &&
               utf8_is_valid((const uint8_t*)e.name.data(), e.name.size());
    }
    std::string unicode;
    if (unicode_path_name(e.local_extra, e.name, unicode) ||
        !made_on_dos_or_windows(e.central.system()))
        return false;
    name = cp437_to_utf8(e.name);
    return true;
}

}  // namespace

bool read_archive(Bytes in, ArchiveRecords& zip, std::string& error) {
    zip = ArchiveRecords{};
    zip::EndRecord& end = zip.end;
    size_t end_at;
    if (!find_end_record(in, end_at, end)) {
        error = "not a ZIP archive (no end of central directory record)";
        return false;
    }
    bool zip64_locator = end_at >= 20 && zip::signature_at(in, end_at - 20, zip::SIG_ZIP64_LOCATOR);
    // A ZIP64 end record alone is harmless (Info-ZIP writes one for streamed input); the
    // archive is ZIP64 when a field of the ordinary record needs the wider one.
    if (end.entries == zip::ZIP64_MARK_16 || end.entries_on_disk == zip::ZIP64_MARK_16 ||
        end.central_size == zip::ZIP64_MARK_32 || end.central_offset == zip::ZIP64_MARK_32 ||
        (zip64_locator &&
         (end.disk == zip::ZIP64_MARK_16 || end.central_disk == zip::ZIP64_MARK_16))) {
        error = "ZIP64 archives are not supported";
        return false;
    }
    if (end.disk != 0 || end.central_disk != 0 || end.entries_on_disk != end.entries) {
        error = "multi-disk archives are not supported";
        return false;
    }
    // An archive appended to another file without adjusting its offsets: the directory lies
    // right before the end record, short of where the offsets say by the length of what came
    // first. unzip reads such archives ("extra bytes at beginning"), and so does this.
    uint32_t cd_size = end.central_size, cd_offset = end.central_offset;
    size_t prefix = 0;
    if (end.entries > 0 && cd_size >= 4 && cd_size <= end_at &&
        (uint64_t)cd_offset + cd_size < end_at &&
        zip::signature_at(in, end_at - cd_size, zip::SIG_CENTRAL) &&
        !zip::signature_at(in.first(end_at), cd_offset, zip::SIG_CENTRAL))
        prefix = end_at - cd_size - cd_offset;
    if (!inside((uint64_t)cd_offset + prefix, cd_size, end_at)) {
        error = "central directory lies outside the archive";
        return false;
    }
    zip.end_at = end_at;
    zip.prefix = prefix;
    zip.central_at = cd_offset + prefix;

    std::vector<ArchiveEntry>& entries = zip.entries;
    entries.reserve(end.entries);
    size_t pos = zip.central_at, cd_end = zip.central_at + cd_size;
    Bytes directory = in.first(cd_end);
    for (unsigned i = 0; i < end.entries; ++i) {
        ArchiveEntry e;
        zip::CentralHeader& c = e.central;
        if (!zip::decode(directory, pos, c) || !inside(pos, c.length(), cd_end)) {
            error = "damaged central directory (entry " + std::to_string(i + 1) + ")";
            return false;
        }
        e.central_at = pos;
        e.name = text_of(directory.subspan(pos + c.name_at(), c.name_length));
        if (c.packed_size == zip::ZIP64_MARK_32 || c.size == zip::ZIP64_MARK_32 ||
            c.local_offset == zip::ZIP64_MARK_32 || c.disk == zip::ZIP64_MARK_16) {
            error = "ZIP64 archives are not supported";
            return false;
        }
        if (c.local_offset > cd_offset) {
            error = "no local header for " + quoted(e.name);
            return false;
        }
        if (c.disk != 0) {
            error = "multi-disk archives are not supported";
            return false;
        }
        e.local_at = c.local_offset + prefix;
        entries.push_back(e);
        pos += c.length();
    }
    if (pos != cd_end) {
        error = "central directory size does not match its entries";
        return false;
    }

    // Local headers, in file order, so that each entry's end can be checked against the next.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return entries[a].local_at < entries[b].local_at;
    });
    for (size_t j = 0; j < order.size(); ++j) {
        ArchiveEntry& e = entries[order[j]];
        // Nothing of an entry may reach into the next one or the central directory; the
        // offsets come from the input, so the limit never exceeds the directory's start.
        size_t limit = zip.central_at;
        if (j + 1 < order.size()) limit = std::min(limit, entries[order[j + 1]].local_at);
        size_t at = e.local_at;
        if (j + 1 < order.size() && limit == at) {
            error = "two entries share the local header of " + quoted(e.name);
            return false;
        }
        Bytes part = in.first(limit);
        zip::LocalHeader& l = e.local;
        if (!zip::decode(part, at, l)) {
            error = "no local header for " + quoted(e.name);
            return false;
        }
        e.data_at = at + l.length();
        if (!inside(at, l.length(), limit) || !inside(e.data_at, e.central.packed_size, limit)) {
            error = "entry " + quoted(e.name) + " runs past the next record";
            return false;
        }
        e.local_extra = part.subspan(at + l.extra_at(), l.extra_length);
        if (l.name_length != e.name.size() ||
            std::memcmp(e.name.data(), part.data() + at + l.name_at(), l.name_length) != 0) {
            error = "local and central names differ for " + quoted(e.name);
            return false;
        }
        if (l.flags & zip::FLAG_DESCRIPTOR) {
            const zip::CentralHeader& c = e.central;
            e.descriptor_length = zip::descriptor_length(in, e.data_at + c.packed_size, limit,
                                                         c.crc, c.packed_size, c.size);
            if (e.descriptor_length == 0) {
                error = "data descriptor of " + quoted(e.name) +
                        " is missing or disagrees with the central directory";
                return false;
            }
        }
    }
    return true;
}

bool normalise_zip(Bytes in, std::vector<uint8_t>& out, ZipLayout& layout, std::string& error,
                   NameRewrite names) {
    out.clear();
    layout = ZipLayout{};
    ArchiveRecords zip;
    if (!read_archive(in, zip, error)) return false;

    // Per entry, in central directory order: the name both headers get, and whether it is new.
    std::vector<std::string> new_names(zip.entries.size());
    std::vector<bool> flagged(zip.entries.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ArchiveEntry& e = zip.entries[i];
        flagged[i] = rewritten_name(e, names, new_names[i]);
        if (!flagged[i]) new_names[i] = e.name;
        if (new_names[i].size() > MAX_NAME_FIELD) {
            error = "the name of " + quoted(e.name) + " is too long in UTF-8";
            return false;
        }
    }

    std::vector<uint32_t> new_offsets(zip.entries.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ArchiveEntry& e = zip.entries[i];
        const zip::CentralHeader& c = e.central;
        const std::string& name = new_names[i];
        new_offsets[i] = (uint32_t)out.size();
        std::vector<uint8_t> extra = local_extra_without_zip64(e.local_extra);
        zip::LocalHeader h = e.local;
        if (flagged[i]) h.flags |= FLAG_UTF8_NAME;
        h.crc = c.crc;
        h.packed_size = c.packed_size;
        h.size = c.size;
        h.name_length = (uint16_t)name.size();
        h.extra_length = (uint16_t)extra.size();
        zip::append(h, out);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), extra.begin(), extra.end());
        Bytes data = in.subspan(e.data_at, c.packed_size);
        out.insert(out.end(), data.begin(), data.end());
        if (e.local.flags & zip::FLAG_DESCRIPTOR)
            zip::append(zip::Descriptor{c.crc, c.packed_size, c.size}, out);
        if (out.size() > OFFSET_LIMIT) {
            error = "archive too large (2 GiB or more)";
            out.clear();
            return false;
        }
        layout.total_uncompressed += c.size;
    }

    layout.central_offset = (uint32_t)out.size();
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ArchiveEntry& e = zip.entries[i];
        const std::string& name = new_names[i];
        zip::CentralHeader c = e.central;
        if (flagged[i]) c.flags |= FLAG_UTF8_NAME;
        c.name_length = (uint16_t)name.size();
        c.local_offset = new_offsets[i];
        zip::append(c, out);
        out.insert(out.end(), name.begin(), name.end());
        // The extra field and the comment, as they were.
        Bytes rest = in.subspan(e.central_at + e.central.extra_at(),
                                e.central.length() - e.central.extra_at());
        out.insert(out.end(), rest.begin(), rest.end());
    }
    layout.central_size = (uint32_t)(out.size() - layout.central_offset);
    layout.end_record_offset = (uint32_t)out.size();
    layout.entries = zip.end.entries;
    zip::EndRecord end = zip.end;
    end.central_size = layout.central_size;
    end.central_offset = layout.central_offset;
    zip::append(end, out);
    Bytes comment = in.subspan(zip.end_at + zip::EndRecord::SIZE, end.comment_length);
    out.insert(out.end(), comment.begin(), comment.end());
    if (out.size() > OFFSET_LIMIT) {
        error = "archive too large (2 GiB or more)";
        out.clear();
        return false;
    }
    return true;
}

// The conditions under which normalise_zip copies every byte unchanged: entries back to back
// from offset 0 in central directory order, local headers with the central CRC and sizes and
// no ZIP64 block, descriptors already in the 16-byte form, then the central directory and the
// end record. Only the records are read, not the entry data.
bool zip_is_normal(Bytes in, ZipLayout& layout, NameRewrite names) {
    layout = ZipLayout{};
    ArchiveRecords zip;
    std::string error;
    if (in.size() > OFFSET_LIMIT || !read_archive(in, zip, error)) return false;
    uint64_t at = 0, total = 0;
    std::string name;
    for (const ArchiveEntry& e : zip.entries) {
        const zip::CentralHeader& c = e.central;
        if (rewritten_name(e, names, name)) return false;
        if (e.local_at != at || e.local.crc != c.crc || e.local.packed_size != c.packed_size ||
            e.local.size != c.size)
            return false;
        if (local_extra_without_zip64(e.local_extra).size() != e.local_extra.size())
            return false;
        at = e.data_at + c.packed_size;
        if (e.local.flags & zip::FLAG_DESCRIPTOR) {
            // Only the form with a signature is 16 bytes long.
            if (e.descriptor_length != zip::Descriptor::SIZE) return false;
            at += zip::Descriptor::SIZE;
        }
        total += c.size;
    }
    if (zip.central_at != at || zip.central_at + zip.end.central_size != zip.end_at ||
        zip.end_at + zip.end.length() != in.size())
        return false;
    layout.central_offset = (uint32_t)zip.central_at;
    layout.central_size = zip.end.central_size;
    layout.end_record_offset = (uint32_t)zip.end_at;
    layout.entries = zip.end.entries;
    layout.total_uncompressed = total;
    return true;
}

void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta) {
    size_t pos = layout.central_offset;
    for (unsigned i = 0; i < layout.entries; ++i) {
        zip::CentralHeader c;
        if (!zip::decode(archive, pos, c)) return;
        c.local_offset += delta;
        zip::encode(c, archive.data() + pos);
        pos += c.length();
    }
    zip::EndRecord end;
    if (!zip::decode(archive, layout.end_record_offset, end)) return;
    end.central_offset += delta;
    zip::encode(end, archive.data() + layout.end_record_offset);
}

size_t count_name_rewrites(Bytes in, NameRewrite names) {
    ArchiveRecords zip;
    std::string error, name;
    if (!read_archive(in, zip, error)) return 0;
    size_t count = 0;
    for (const ArchiveEntry& e : zip.entries) count += rewritten_name(e, names, name);
    return count;
}

bool list_archive(Bytes in, std::vector<ListedEntry>& entries, std::string& error) {
    entries.clear();
    ArchiveRecords zip;
    if (!read_archive(in, zip, error)) return false;
    for (const ArchiveEntry& e : zip.entries)
        entries.push_back({linux_entry_name(e.name, e.local.flags, e.local_extra,
                                            e.central.system()),
                           e.central.size, e.central.dos_time, e.central.dos_date});
    return true;
}

bool list_central_directory(Bytes directory, unsigned count, std::vector<ListedEntry>& entries,
                            std::string& error) {
    entries.clear();
    size_t pos = 0;
    for (unsigned i = 0; i < count; ++i) {
        zip::CentralHeader c;
        if (!zip::decode(directory, pos, c) || !inside(pos, c.length(), directory.size())) {
            error = "damaged central directory";
            return false;
        }
        std::string stored = text_of(directory.subspan(pos + c.name_at(), c.name_length));
        Bytes extra = directory.subspan(pos + c.extra_at(), c.extra_length);
        entries.push_back({linux_entry_name(stored, c.flags, extra, c.system()), c.size,
                           c.dos_time, c.dos_date});
        pos += c.length();
    }
    return true;
}

bool unicode_path_name(Bytes extra, const std::string& stored, std::string& name) {
    // Blocks before a malformed one still count, as the extractor reads them in turn.
    std::vector<zip::ExtraBlock> blocks;
    zip::split_extra(extra, blocks);
    for (const zip::ExtraBlock& block : blocks) {
        Bytes data = block.data;
        if (block.id == EXTRA_UNICODE_PATH && data.size() > UNICODE_PATH_FIXED &&
            data[0] == UNICODE_PATH_VERSION &&
            le32(data.data() + 1) ==
                (uint32_t)crc32(0L, (const Bytef*)stored.data(), (uInt)stored.size())) {
            name = text_of(data.subspan(UNICODE_PATH_FIXED));
            return true;
        }
    }
    return false;
}

std::string linux_entry_name(const std::string& stored, uint16_t local_flags, Bytes local_extra,
                             uint8_t made_by_system) {
    std::string name;
    if (local_flags & FLAG_UTF8_NAME) return stored;
    if (unicode_path_name(local_extra, stored, name)) return name;
    if (made_on_dos_or_windows(made_by_system)) return cp437_to_utf8(stored);
    return stored;
}

std::string cp437_to_utf8(const std::string& text) {
    // The upper half of code page 437; the lower half is ASCII.
    static const uint16_t upper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::string out;
    for (unsigned char c : text) {
        append_utf8(out, c < 0x80 ? c : upper[c - 0x80]);
    }
    return out;
}

std::string escaped_name(const std::string& name) {
    const uint8_t* bytes = (const uint8_t*)name.data();
    std::string out;
    for (size_t at = 0; at < name.size();) {
        uint32_t code;
        size_t step = utf8_decode(bytes + at, name.size() - at, &code);
        if (step == 0 || code < 0x20 || code == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", bytes[at]);
            out += hex;
            step = 1;
        } else {
            out.append(name, at, step);
        }
        at += step;
    }
    return out;
}
