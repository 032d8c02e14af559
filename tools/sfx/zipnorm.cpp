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
#include "tools/sfx/formats.h"

namespace {

constexpr uint16_t EXTRA_ZIP64 = 0x0001;
// "Made by" systems whose names without the UTF-8 flag are in the OEM code page.
constexpr uint8_t HOST_DOS = 0, HOST_OS2_HPFS = 6, HOST_NTFS = 11, HOST_VFAT = 14;
constexpr uint8_t HOST_UNIX = 3;

bool made_on_dos_or_windows(uint8_t made_by) {
    return made_by == HOST_DOS || made_by == HOST_OS2_HPFS || made_by == HOST_NTFS ||
           made_by == HOST_VFAT;
}
constexpr uint16_t MAX_NAME_FIELD = 0xFFFF;

// True when [at, at + len) lies inside a buffer of size bytes.
bool inside(uint64_t at, uint64_t len, size_t size) { return at <= size && len <= size - at; }

struct Entry {
    size_t central_at;    // central header in the input
    size_t central_len;   // fixed part, name, extra and comment
    std::string name;
    uint8_t made_by;  // the system of the "version made by" field
    uint32_t crc, csize, usize, local_offset;
    // Filled from the local header.
    uint16_t flags = 0;
    size_t local_name_at = 0;
    size_t local_extra_at = 0, local_extra_len = 0;
    size_t data_at = 0;
    size_t descriptor_len = 0;
};

std::string quoted(const std::string& name) { return "\"" + escaped_name(name) + "\""; }

bool is_ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The end record as unzip finds it: the last "PK\5\6" in the final 64 KiB + 22 bytes whose
// comment fits in the file. Bytes after the comment are not part of the archive.
bool find_end_record(const uint8_t* in, size_t size, size_t& at) {
    if (size < END_FIXED) return false;
    size_t lowest = size > END_FIXED + MAX_COMMENT ? size - END_FIXED - MAX_COMMENT : 0;
    for (size_t pos = size - END_FIXED + 1; pos-- > lowest;) {
        if (get32(in + pos) == SIG_END && pos + END_FIXED + get16(in + pos + 20) <= size) {
            at = pos;
            return true;
        }
    }
    return false;
}

// Length of the writer's data descriptor at data_end, recognised by its values matching the
// central entry: 16 or 24 bytes with signature, 12 or 20 without. Where several forms fit (a
// zero high word reads like the next field), the one that ends at the next record wins.
// 0 when none fits.
size_t descriptor_length(const uint8_t* in, size_t data_end, size_t limit, const Entry& e) {
    size_t found = 0;
    for (size_t sig : {4, 0}) {
        if (sig && (!inside(data_end, 4, limit) || get32(in + data_end) != SIG_DESCRIPTOR))
            continue;
        size_t at = data_end + sig;
        size_t fits[2] = {0, 0};
        if (inside(at, 12, limit) && get32(in + at) == e.crc && get32(in + at + 4) == e.csize &&
            get32(in + at + 8) == e.usize)
            fits[0] = sig + 12;
        if (inside(at, 20, limit) && get32(in + at) == e.crc && get64(in + at + 4) == e.csize &&
            get64(in + at + 12) == e.usize)
            fits[1] = sig + 20;
        for (size_t len : fits) {
            if (!len) continue;
            if (data_end + len == limit) return len;
            if (!found) found = len;
        }
    }
    return found;
}

// The local extra field without a ZIP64 block: the sizes it would widen are now real values
// in the header. A malformed extra field is kept as it is.
std::vector<uint8_t> local_extra_without_zip64(const uint8_t* in, size_t at, size_t len) {
    std::vector<uint8_t> out;
    size_t pos = at, end = at + len;
    while (pos < end) {
        if (end - pos < 4) return std::vector<uint8_t>(in + at, in + end);
        uint16_t id = get16(in + pos), n = get16(in + pos + 2);
        if (end - pos - 4 < n) return std::vector<uint8_t>(in + at, in + end);
        if (id != EXTRA_ZIP64) out.insert(out.end(), in + pos, in + pos + 4 + n);
        pos += 4 + (size_t)n;
    }
    return out;
}

// An archive as read: its end record and its entries, each checked against its local header.
struct Archive {
    size_t end_at;
    size_t prefix;  // bytes before the archive that its offsets do not count
    uint16_t count, comment_len;
    uint32_t cd_size, cd_offset;
    std::vector<Entry> entries;  // in central directory order
};

bool read_archive(const uint8_t* in, size_t size, Archive& zip, std::string& error) {
    size_t end_at;
    if (!find_end_record(in, size, end_at)) {
        error = "not a ZIP archive (no end of central directory record)";
        return false;
    }
    uint16_t disk = get16(in + end_at + 4), cd_disk = get16(in + end_at + 6);
    uint16_t on_disk = get16(in + end_at + 8), count = get16(in + end_at + 10);
    uint32_t cd_size = get32(in + end_at + 12), cd_offset = get32(in + end_at + 16);
    bool zip64_locator = end_at >= 20 && get32(in + end_at - 20) == SIG_ZIP64_LOCATOR;
    // A ZIP64 end record alone is harmless (Info-ZIP writes one for streamed input); the
    // archive is ZIP64 when a field of the ordinary record needs the wider one.
    if (count == 0xFFFF || on_disk == 0xFFFF || cd_size == 0xFFFFFFFF ||
        cd_offset == 0xFFFFFFFF || (zip64_locator && (disk == 0xFFFF || cd_disk == 0xFFFF))) {
        error = "ZIP64 archives are not supported";
        return false;
    }
    if (disk != 0 || cd_disk != 0 || on_disk != count) {
        error = "multi-disk archives are not supported";
        return false;
    }
    // An archive appended to another file without adjusting its offsets: the directory lies
    // right before the end record, short of where the offsets say by the length of what came
    // first. unzip reads such archives ("extra bytes at beginning"), and so does this.
    size_t prefix = 0;
    if (count > 0 && cd_size >= 4 && cd_size <= end_at &&
        (uint64_t)cd_offset + cd_size < end_at && get32(in + end_at - cd_size) == SIG_CENTRAL &&
        !(inside(cd_offset, 4, end_at) && get32(in + cd_offset) == SIG_CENTRAL))
        prefix = end_at - cd_size - cd_offset;
    if (!inside((uint64_t)cd_offset + prefix, cd_size, end_at)) {
        error = "central directory lies outside the archive";
        return false;
    }
    cd_offset += (uint32_t)prefix;
    zip.end_at = end_at;
    zip.prefix = prefix;
    zip.count = count;
    zip.comment_len = get16(in + end_at + 20);
    zip.cd_size = cd_size;
    zip.cd_offset = cd_offset;

    std::vector<Entry>& entries = zip.entries;
    entries.clear();
    entries.reserve(count);
    size_t pos = cd_offset, cd_end = (size_t)cd_offset + cd_size;
    for (unsigned i = 0; i < count; ++i) {
        if (!inside(pos, CENTRAL_FIXED, cd_end) || get32(in + pos) != SIG_CENTRAL) {
            error = "damaged central directory (entry " + std::to_string(i + 1) + ")";
            return false;
        }
        Entry e;
        e.central_at = pos;
        size_t n = get16(in + pos + 28), m = get16(in + pos + 30), k = get16(in + pos + 32);
        e.central_len = CENTRAL_FIXED + n + m + k;
        if (!inside(pos, e.central_len, cd_end)) {
            error = "damaged central directory (entry " + std::to_string(i + 1) + ")";
            return false;
        }
        e.name.assign(in + pos + CENTRAL_FIXED, in + pos + CENTRAL_FIXED + n);
        e.made_by = in[pos + 5];
        e.crc = get32(in + pos + 16);
        e.csize = get32(in + pos + 20);
        e.usize = get32(in + pos + 24);
        e.local_offset = get32(in + pos + 42);
        if (e.csize == 0xFFFFFFFF || e.usize == 0xFFFFFFFF || e.local_offset == 0xFFFFFFFF ||
            get16(in + pos + 34) == 0xFFFF) {
            error = "ZIP64 archives are not supported";
            return false;
        }
        if (e.local_offset > cd_offset - prefix) {
            error = "no local header for " + quoted(e.name);
            return false;
        }
        e.local_offset += (uint32_t)prefix;
        if (get16(in + pos + 34) != 0) {
            error = "multi-disk archives are not supported";
            return false;
        }
        entries.push_back(e);
        pos += e.central_len;
    }
    if (pos != cd_end) {
        error = "central directory size does not match its entries";
        return false;
    }

    // Local headers, in file order, so that each entry's end can be checked against the next.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return entries[a].local_offset < entries[b].local_offset;
    });
    for (size_t j = 0; j < order.size(); ++j) {
        Entry& e = entries[order[j]];
        // Nothing of an entry may reach into the next one or the central directory; the
        // offsets come from the input, so the limit never exceeds the directory's start.
        size_t limit = cd_offset;
        if (j + 1 < order.size()) limit = std::min<size_t>(limit, entries[order[j + 1]].local_offset);
        size_t at = e.local_offset;
        if (j + 1 < order.size() && limit == at) {
            error = "two entries share the local header of " + quoted(e.name);
            return false;
        }
        if (!inside(at, LOCAL_FIXED, limit) || get32(in + at) != SIG_LOCAL) {
            error = "no local header for " + quoted(e.name);
            return false;
        }
        e.flags = get16(in + at + 6);
        size_t n = get16(in + at + 26), m = get16(in + at + 28);
        e.local_name_at = at + LOCAL_FIXED;
        e.local_extra_at = e.local_name_at + n;
        e.local_extra_len = m;
        e.data_at = e.local_extra_at + m;
        if (!inside(e.local_name_at, n + m, limit) || !inside(e.data_at, e.csize, limit)) {
            error = "entry " + quoted(e.name) + " runs past the next record";
            return false;
        }
        if (n != e.name.size() || std::memcmp(e.name.data(), in + e.local_name_at, n) != 0) {
            error = "local and central names differ for " + quoted(e.name);
            return false;
        }
        if (e.flags & FLAG_DESCRIPTOR) {
            e.descriptor_len = descriptor_length(in, e.data_at + e.csize, limit, e);
            if (e.descriptor_len == 0) {
                error = "data descriptor of " + quoted(e.name) +
                        " is missing or disagrees with the central directory";
                return false;
            }
        }
    }
    return true;
}

// The name normalising gives an entry, and whether it gets flag bit 11; false when it keeps
// both as they are.
bool rewritten_name(const uint8_t* in, const Entry& e, NameRewrite names, std::string& name) {
    if (names == NameRewrite::none || (e.flags & FLAG_UTF8_NAME) || is_ascii(e.name))
        return false;
    if (names == NameRewrite::flag_unix_utf8) {
        name = e.name;
        return e.made_by == HOST_UNIX &&
               utf8_is_valid((const uint8_t*)e.name.data(), e.name.size());
    }
    std::string unicode;
    if (unicode_path_name(in + e.local_extra_at, e.local_extra_len, e.name, unicode) ||
        !made_on_dos_or_windows(e.made_by))
        return false;
    name = cp437_to_utf8(e.name);
    return true;
}

}  // namespace

bool normalise_zip(const std::vector<uint8_t>& input, std::vector<uint8_t>& out,
                   ZipLayout& layout, std::string& error, NameRewrite names) {
    out.clear();
    layout = ZipLayout{};
    const uint8_t* in = input.data();
    Archive zip;
    if (!read_archive(in, input.size(), zip, error)) return false;

    // Per entry, in central directory order: the name both headers get, and whether it is new.
    std::vector<std::string> new_names(zip.entries.size());
    std::vector<bool> flagged(zip.entries.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const Entry& e = zip.entries[i];
        flagged[i] = rewritten_name(in, e, names, new_names[i]);
        if (!flagged[i]) new_names[i] = e.name;
        if (new_names[i].size() > MAX_NAME_FIELD) {
            error = "the name of " + quoted(e.name) + " is too long in UTF-8";
            return false;
        }
    }

    for (size_t i = 0; i < zip.entries.size(); ++i) {
        Entry& e = zip.entries[i];
        const std::string& name = new_names[i];
        uint32_t new_offset = (uint32_t)out.size();
        std::vector<uint8_t> extra = local_extra_without_zip64(in, e.local_extra_at,
                                                               e.local_extra_len);
        size_t header_at = out.size();
        out.insert(out.end(), in + e.local_offset, in + e.local_offset + LOCAL_FIXED);
        uint8_t* h = out.data() + header_at;
        if (flagged[i]) set16(h + 6, (uint16_t)(e.flags | FLAG_UTF8_NAME));
        set32(h + 14, e.crc);
        set32(h + 18, e.csize);
        set32(h + 22, e.usize);
        set16(h + 26, (uint16_t)name.size());
        set16(h + 28, (uint16_t)extra.size());
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), in + e.data_at, in + e.data_at + e.csize);
        if (e.flags & FLAG_DESCRIPTOR) {
            put32(out, SIG_DESCRIPTOR);
            put32(out, e.crc);
            put32(out, e.csize);
            put32(out, e.usize);
        }
        if (out.size() > OFFSET_LIMIT) {
            error = "archive too large (2 GiB or more)";
            out.clear();
            return false;
        }
        e.local_offset = new_offset;
        layout.total_uncompressed += e.usize;
    }

    layout.central_offset = (uint32_t)out.size();
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const Entry& e = zip.entries[i];
        const std::string& name = new_names[i];
        size_t at = out.size();
        out.insert(out.end(), in + e.central_at, in + e.central_at + CENTRAL_FIXED);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), in + e.central_at + CENTRAL_FIXED + e.name.size(),
                   in + e.central_at + e.central_len);
        uint8_t* h = out.data() + at;
        if (flagged[i]) set16(h + 8, (uint16_t)(get16(h + 8) | FLAG_UTF8_NAME));
        set16(h + 28, (uint16_t)name.size());
        set32(h + 42, e.local_offset);
    }
    layout.central_size = (uint32_t)(out.size() - layout.central_offset);
    layout.end_record_offset = (uint32_t)out.size();
    layout.entries = zip.count;
    size_t end_out = out.size();
    out.insert(out.end(), in + zip.end_at, in + zip.end_at + END_FIXED + zip.comment_len);
    set32(out.data() + end_out + 12, layout.central_size);
    set32(out.data() + end_out + 16, layout.central_offset);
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
bool zip_is_normal(const uint8_t* in, size_t size, ZipLayout& layout, NameRewrite names) {
    layout = ZipLayout{};
    Archive zip;
    std::string error;
    if (size > OFFSET_LIMIT || !read_archive(in, size, zip, error)) return false;
    uint64_t at = 0, total = 0;
    std::string name;
    for (const Entry& e : zip.entries) {
        if (rewritten_name(in, e, names, name)) return false;
        if (e.local_offset != at || get32(in + at + 14) != e.crc || get32(in + at + 18) != e.csize ||
            get32(in + at + 22) != e.usize)
            return false;
        if (local_extra_without_zip64(in, e.local_extra_at, e.local_extra_len).size() !=
            e.local_extra_len)
            return false;
        at = e.data_at + e.csize;
        if (e.flags & FLAG_DESCRIPTOR) {
            if (e.descriptor_len != 16) return false;  // only the form with signature is 16
            at += 16;
        }
        total += e.usize;
    }
    if (zip.cd_offset != at || (uint64_t)zip.cd_offset + zip.cd_size != zip.end_at ||
        zip.end_at + END_FIXED + zip.comment_len != size)
        return false;
    layout.central_offset = zip.cd_offset;
    layout.central_size = zip.cd_size;
    layout.end_record_offset = (uint32_t)zip.end_at;
    layout.entries = zip.count;
    layout.total_uncompressed = total;
    return true;
}

void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta) {
    const uint8_t* in = archive.data();
    size_t pos = layout.central_offset;
    for (unsigned i = 0; i < layout.entries; ++i) {
        if (!inside(pos, CENTRAL_FIXED, archive.size()) || get32(in + pos) != SIG_CENTRAL)
            return;
        set32(archive.data() + pos + 42, get32(in + pos + 42) + delta);
        pos += CENTRAL_FIXED + get16(in + pos + 28) + get16(in + pos + 30) + get16(in + pos + 32);
    }
    size_t end_at = layout.end_record_offset;
    if (inside(end_at, END_FIXED, archive.size()) && get32(in + end_at) == SIG_END)
        set32(archive.data() + end_at + 16, get32(in + end_at + 16) + delta);
}

size_t count_name_rewrites(const uint8_t* in, size_t size, NameRewrite names) {
    Archive zip;
    std::string error, name;
    if (!read_archive(in, size, zip, error)) return 0;
    size_t count = 0;
    for (const Entry& e : zip.entries) count += rewritten_name(in, e, names, name);
    return count;
}

bool unicode_path_name(const uint8_t* extra, size_t extra_length, const std::string& stored,
                       std::string& name) {
    for (size_t pos = 0; extra_length - pos >= 4;) {
        uint16_t id = get16(extra + pos), n = get16(extra + pos + 2);
        if (extra_length - pos - 4 < n) return false;
        const uint8_t* data = extra + pos + 4;
        if (id == EXTRA_UNICODE_PATH && n > UNICODE_PATH_FIXED &&
            data[0] == UNICODE_PATH_VERSION &&
            get32(data + 1) == (uint32_t)crc32(0L, (const Bytef*)stored.data(), (uInt)stored.size())) {
            name.assign(data + UNICODE_PATH_FIXED, data + n);
            return true;
        }
        pos += 4 + (size_t)n;
    }
    return false;
}

std::string linux_entry_name(const std::string& stored, uint16_t local_flags,
                             const uint8_t* local_extra, size_t extra_length, uint8_t made_by) {
    std::string name;
    if (local_flags & FLAG_UTF8_NAME) return stored;
    if (unicode_path_name(local_extra, extra_length, stored, name)) return name;
    if (made_on_dos_or_windows(made_by)) return cp437_to_utf8(stored);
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
