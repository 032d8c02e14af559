/*
 * Reads and rebuilds the resource section of a PE image, and builds two kinds of resource data.
 * read_resources flattens the three-level directory of type, id and language into ResourceLeaf
 * records holding copies of their data. write_resources turns such leaves back into a section
 * image whose data entries hold RVAs from a given base. pe_replace_resources puts that image in
 * place and patches the headers that describe it. parse_version and make_version read and write
 * the version resource's nested blocks, and icon_to_resources turns an .ico file into icon and
 * group-icon leaves for write_resources.
 */
#include "tools/sfx/zip/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/bytes.h"
#include "tools/sfx/zip/formats.h"

namespace sfx {

namespace {

// Version blocks align every key, value and child to 4 bytes.
void pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4) b.push_back(0);
}

// High bit set: the entry's second word is a subdirectory offset; clear: it is a data entry
// offset.
constexpr uint32_t SUBDIRECTORY = 0x80000000u;
// Directory header of 16 bytes with named and id entry counts at 12 and 14, 8-byte entries, and
// 16-byte data entries starting with RVA and size.
constexpr size_t DIRECTORY_SIZE = 16, DIR_ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
// A data directory's entry in the optional header (index 2: the resources).
uint32_t directory_entry(const PeImage& pe, int index) {
    // Data directories of 8 bytes each (RVA, size) start at 96 in PE32 and 112 in PE32+; index 2
    // in PE32+ is at optional header + 128.
    return pe.optional_header_offset + (pe.pe32plus ? 112 : 96) + 8 * index;
}

const PeSection* resource_section(Bytes file, const PeImage& pe) {
    // The section is the one whose [virtual_address, virtual_address + raw_size) holds the
    // directory's RVA; an RVA of 0 means no resources.
    uint32_t rva = le32(&file[directory_entry(pe, 2)]);
    for (const PeSection& s : pe.sections)
        if (rva != 0 && rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
            return &s;
    return nullptr;
}

// UTF-16LE text of a version block key or value, up to its NUL or the end.
std::string utf16_to_utf8(const std::vector<uint8_t>& b, size_t at, size_t end, size_t* after) {
    // at + 1 < end ignores a lone trailing byte; *after gets the position just past the NUL, which
    // read_block aligns to find the value.
    std::string out;
    while (at + 1 < end) {
        uint32_t c = le16(&b[at]);
        at += 2;
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && at + 1 < end) {
            uint32_t low = le16(&b[at]);
            if (low >= 0xDC00 && low < 0xE000) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a high
                // surrogate without a following low one is passed on as it is.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        append_utf8(out, c);
    }
    if (after) *after = at;
    return out;
}

// Appends text as UTF-16LE with its NUL; the text has been checked to be UTF-8.
void put_utf16(std::vector<uint8_t>& b, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t step = utf8_decode((const uint8_t*)text.data() + i, text.size() - i, &cp);
        if (step == 0) break;  // not reached: the text was checked
        i += step;
        // The reverse of the decoding: 0x1F600 becomes 0xF600, then D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_le16(b, uint16_t(0xD800 + (cp >> 10)));
            put_le16(b, uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put_le16(b, uint16_t(cp));
        }
    }
    put_le16(b, 0);
}

// One block of the version resource: length, value length, type, key, value, children.
struct VersionBlock {
    // Positions are absolute offsets into the resource's bytes; end is one past the block.
    std::string key;
    size_t value_at = 0, value_length = 0;  // value_length in bytes
    uint16_t type = 0;
    size_t children_at = 0, end = 0;
};

bool read_block(const std::vector<uint8_t>& b, size_t at, size_t limit, VersionBlock& out) {
    // A block begins with three 16-bit words: length, value length, type.
    if (at + 6 > limit) return false;
    size_t length = le16(&b[at]);
    uint16_t value_length = le16(&b[at + 2]);
    out.type = le16(&b[at + 4]);
    // Lengths under 6 are refused, so loops that step to the next block always move forward.
    if (length < 6 || at + length > limit) return false;
    out.end = at + length;
    size_t after = 0;
    out.key = utf16_to_utf8(b, at + 6, out.end, &after);
    out.value_at = align_up(after, 4);
    // Type 1 is text, whose value length counts UTF-16 units, so bytes are twice that; type 0
    // counts bytes.
    out.value_length = out.type == 1 ? size_t(value_length) * 2 : value_length;
    // A value claiming to run past its block is cut to the block's end, or to nothing when it
    // starts beyond it.
    if (out.value_at + out.value_length > out.end) out.value_length = out.end - std::min(out.end, out.value_at);
    out.children_at = align_up(out.value_at + out.value_length, 4);
    return true;
}

// Writes a block around its already-built value and children.
std::vector<uint8_t> block(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                           uint16_t value_length, const std::vector<uint8_t>& children) {
    // Six header bytes are reserved and filled in at the end, once the total length is known.
    std::vector<uint8_t> b(6, 0);
    put_utf16(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    if (!children.empty()) {
        pad4(b);
        b.insert(b.end(), children.begin(), children.end());
    }
    // The length covers key, value and children, but not padding after the block.
    set_le16(&b[0], uint16_t(b.size()));
    // value_length is given by the caller, in UTF-16 units for text blocks.
    set_le16(&b[2], value_length);
    set_le16(&b[4], type);
    return b;
}

}  // namespace

bool read_resources(Bytes file, const PeImage& pe, std::vector<ResourceLeaf>& leaves,
                    std::string& error) {
    leaves.clear();
    const PeSection* s = resource_section(file, pe);
    // An image without resources yields no leaves and succeeds.
    if (!s) return true;  // no resources at all
    const size_t base = s->raw_offset, end = size_t(s->raw_offset) + s->raw_size;
    const uint32_t root_rva = le32(&file[directory_entry(pe, 2)]);
    // File offset of the root: its RVA minus the section's virtual address, plus the section's raw
    // offset.
    const size_t root = base + (root_rva - s->virtual_address);
    // Set in advance so every false return below carries it; cleared only on success.
    error = "the stub's resource directory is damaged or uses names";
    // Three levels: type, id, language; each directory lists its named entries first.
    auto entries = [&](size_t dir, std::vector<std::pair<uint32_t, uint32_t>>& out) {
        if (dir + DIRECTORY_SIZE > end) return false;
        size_t named = le16(&file[dir + 12]), ids = le16(&file[dir + 14]);
        // Directories with named entries are refused, since a leaf holds numeric type, id and
        // language only.
        if (named != 0 || dir + DIRECTORY_SIZE + ids * DIR_ENTRY_SIZE > end) return false;
        for (size_t i = 0; i < ids; ++i) {
            size_t at = dir + DIRECTORY_SIZE + i * DIR_ENTRY_SIZE;
            out.push_back({le32(&file[at]), le32(&file[at + 4])});
        }
        return true;
    };
    std::vector<std::pair<uint32_t, uint32_t>> types;
    if (!entries(root, types)) return false;
    for (auto [type, type_off] : types) {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        // Type and id entries must point to subdirectories; their offsets count from the section's
        // start.
        if (!(type_off & SUBDIRECTORY) || !entries(base + (type_off & ~SUBDIRECTORY), ids))
            return false;
        for (auto [id, id_off] : ids) {
            std::vector<std::pair<uint32_t, uint32_t>> languages;
            if (!(id_off & SUBDIRECTORY) || !entries(base + (id_off & ~SUBDIRECTORY), languages))
                return false;
            for (auto [language, data_off] : languages) {
                size_t entry = base + data_off;
                // Language entries must point to data entries, not directories.
                if ((data_off & SUBDIRECTORY) || entry + DATA_ENTRY_SIZE > end) return false;
                uint32_t rva = le32(&file[entry]), size = le32(&file[entry + 4]);
                // The data, given by RVA, must lie inside the section's raw bytes; the sum is
                // taken in 64 bits.
                if (rva < s->virtual_address || uint64_t(rva - s->virtual_address) + size > s->raw_size)
                    return false;
                size_t at = base + (rva - s->virtual_address);
                leaves.push_back({type, id, language,
                                  std::vector<uint8_t>(file.begin() + at, file.begin() + at + size)});
            }
        }
    }
    error.clear();
    return true;
}

std::vector<uint8_t> write_resources(std::vector<ResourceLeaf> leaves, uint32_t section_rva) {
    // leaves is taken by value, so sorting leaves the caller's vector alone.
    std::sort(leaves.begin(), leaves.end(), [](const ResourceLeaf& a, const ResourceLeaf& b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    // The sort orders languages within each id; duplicate (type, id, language) leaves become
    // separate entries.
    std::map<uint32_t, std::map<uint32_t, std::vector<const ResourceLeaf*>>> tree;
    for (const ResourceLeaf& l : leaves) tree[l.type][l.id].push_back(&l);

    // Directories first (root, types, ids), then the data entries, then the data.
    size_t dirs = DIRECTORY_SIZE + tree.size() * DIR_ENTRY_SIZE;
    // Sizes every directory before any is written. For example, one type with two ids of one
    // language each: root 16 + 8, type 16 + 16, two id directories of 24, giving 104; data entries
    // then start at 104 and data at 104 + 2 * 16 = 136.
    for (auto& [type, ids] : tree) {
        dirs += DIRECTORY_SIZE + ids.size() * DIR_ENTRY_SIZE;
        for (auto& [id, langs] : ids) dirs += DIRECTORY_SIZE + langs.size() * DIR_ENTRY_SIZE;
    }
    size_t data_entries = dirs;
    size_t data_at = data_entries + leaves.size() * DATA_ENTRY_SIZE;
    // Zero-filled, so characteristics, timestamp, version and named count stay 0 in each
    // directory.
    std::vector<uint8_t> out(data_at, 0);

    size_t next_dir = 0, next_entry = data_entries;
    // Hands out directory slots in call order: root, then each type followed by its ids, the same
    // order in which the sizes were added.
    auto directory = [&](size_t count) {
        size_t at = next_dir;
        set_le16(&out[at + 14], uint16_t(count));
        next_dir += DIRECTORY_SIZE + count * DIR_ENTRY_SIZE;
        return at;
    };
    // Entry index of the directory at dir: its name or id, then its data entry or subdirectory.
    auto dir_entry = [&](size_t dir, size_t index, uint32_t name, uint32_t target) {
        set_le32(&out[dir + DIRECTORY_SIZE + index * DIR_ENTRY_SIZE], name);
        set_le32(&out[dir + DIRECTORY_SIZE + index * DIR_ENTRY_SIZE + 4], target);
    };
    size_t root = directory(tree.size());
    size_t t = 0;
    for (auto& [type, ids] : tree) {
        size_t type_dir = directory(ids.size());
        // Offsets in directory entries count from the start of out, which is the section's start.
        dir_entry(root, t++, type, uint32_t(type_dir) | SUBDIRECTORY);
        size_t i = 0;
        for (auto& [id, langs] : ids) {
            size_t id_dir = directory(langs.size());
            dir_entry(type_dir, i++, id, uint32_t(id_dir) | SUBDIRECTORY);
            size_t k = 0;
            for (const ResourceLeaf* leaf : langs) {
                dir_entry(id_dir, k++, leaf->language, uint32_t(next_entry));
                // Each leaf's data starts on an 8-byte boundary, and its data entry holds
                // section_rva plus that offset: data at 136 (0x88) in a section at 0x5000 gets
                // 0x5088.
                out.resize(align_up(out.size(), 8), 0);
                set_le32(&out[next_entry], section_rva + uint32_t(out.size()));
                set_le32(&out[next_entry + 4], uint32_t(leaf->data.size()));
                next_entry += DATA_ENTRY_SIZE;
                out.insert(out.end(), leaf->data.begin(), leaf->data.end());
            }
        }
    }
    return out;
}

bool pe_replace_resources(std::vector<uint8_t>& file, const PeImage& pe,
                          const std::vector<ResourceLeaf>& leaves, std::string& error) {
    const PeSection* s = resource_section(file, pe);
    const PeSection& last = pe.sections.back();
    // Only a resource section that is last and whose raw data ends the file is replaced, so the
    // new data may be any size without moving other sections.
    if (!s || s != &last || s->name != ".rsrc" ||
        uint64_t(s->raw_offset) + s->raw_size != file.size()) {
        error = "the stub's resources are not in a last .rsrc section at the end of the file";
        return false;
    }
    std::vector<uint8_t> data = write_resources(leaves, s->virtual_address);
    // Rounded to the file alignment: 0x1234 bytes with 512 give 0x1400.
    uint32_t raw_size = uint32_t(align_up(data.size(), pe.file_alignment));
    // Drops the old data, appends the new, then zero-fills to the rounded size.
    file.resize(s->raw_offset);
    file.insert(file.end(), data.begin(), data.end());
    file.resize(size_t(s->raw_offset) + raw_size, 0);

    // Virtual size gets the exact size; raw size gets the rounded one.
    set_le32(&file[s->header_offset + 8], uint32_t(data.size()));
    set_le32(&file[s->header_offset + 16], raw_size);
    set_le32(&file[directory_entry(pe, 2)], s->virtual_address);
    set_le32(&file[directory_entry(pe, 2) + 4], uint32_t(data.size()));
    // pe itself is not updated, so s->raw_size still gives the old raw size here, and the caller's
    // PeImage no longer matches the file afterwards.
    uint32_t initialized = le32(&file[pe.optional_header_offset + OPT_SIZE_OF_INITIALIZED_DATA]);
    set_le32(&file[pe.optional_header_offset + OPT_SIZE_OF_INITIALIZED_DATA],
             initialized - s->raw_size + raw_size);
    // Recomputed from this section's end, as it is the last: address 0x6000 with 0x1234 bytes and
    // alignment 0x1000 give 0x8000.
    set_le32(&file[pe.optional_header_offset + OPT_SIZE_OF_IMAGE],
             uint32_t(align_up(uint64_t(s->virtual_address) + data.size(), pe.section_alignment)));
    return true;
}

bool parse_version(const std::vector<uint8_t>& data, VersionDetails& details, std::string& error) {
    details = VersionDetails{};
    error = "the stub's version resource is damaged";
    VersionBlock root;
    // The root must be keyed VS_VERSION_INFO and hold at least 52 bytes of fixed information
    // beginning with its signature.
    if (!read_block(data, 0, data.size(), root) || root.key != "VS_VERSION_INFO" ||
        root.value_length < 52 || le32(&data[root.value_at]) != 0xFEEF04BDu)
        return false;
    // A version is two 32-bit words, high word first: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
    auto parts = [&](size_t at, uint16_t* out) {
        uint32_t ms = le32(&data[at]), ls = le32(&data[at + 4]);
        out[0] = uint16_t(ms >> 16), out[1] = uint16_t(ms), out[2] = uint16_t(ls >> 16),
        out[3] = uint16_t(ls);
    };
    // After the signature and structure version, the file version is at 8 and the product version
    // at 16.
    parts(root.value_at + 8, details.file_version);
    parts(root.value_at + 16, details.product_version);
    for (size_t at = root.children_at; at < root.end; ) {
        VersionBlock child;
        if (!read_block(data, at, root.end, child)) return false;
        // Only StringFileInfo is read, and only its first string table; other children, such as
        // VarFileInfo, are skipped.
        if (child.key == "StringFileInfo") {
            VersionBlock table;
            // A StringFileInfo without a table is accepted and gives no texts.
            if (child.children_at < child.end && read_block(data, child.children_at, child.end, table)) {
                for (size_t s = table.children_at; s < table.end;) {
                    VersionBlock text;
                    if (!read_block(data, s, table.end, text)) return false;
                    details.texts.push_back(
                        {text.key, utf16_to_utf8(data, text.value_at,
                                                 text.value_at + text.value_length, nullptr)});
                    // Each string and each child is followed by padding to the next 4-byte
                    // boundary.
                    s = align_up(text.end, 4);
                }
            }
        }
        at = align_up(child.end, 4);
    }
    error.clear();
    return true;
}

std::vector<uint8_t> make_version(const VersionDetails& d) {
    // Thirteen 32-bit words, 52 bytes, the least that parse_version accepts.
    std::vector<uint8_t> fixed;
    put_le32(fixed, 0xFEEF04BDu);
    put_le32(fixed, 0x00010000u);
    auto parts = [&](const uint16_t* v) {
        put_le32(fixed, (uint32_t(v[0]) << 16) | v[1]);
        put_le32(fixed, (uint32_t(v[2]) << 16) | v[3]);
    };
    parts(d.file_version);
    parts(d.product_version);
    put_le32(fixed, 0x3F);        // flags mask
    put_le32(fixed, 0);           // flags
    put_le32(fixed, 0x00040004);  // Windows NT, 32-bit Windows
    put_le32(fixed, 1);           // an application
    put_le32(fixed, 0);
    put_le32(fixed, 0);           // no date
    put_le32(fixed, 0);

    std::vector<uint8_t> strings;
    // Each text becomes a text block whose value length counts UTF-16 units with the NUL: "1.0"
    // takes 8 bytes and value length 4.
    for (const auto& [key, value] : d.texts) {
        std::vector<uint8_t> v;
        put_utf16(v, value);
        // Padding goes between blocks only, since strings is still empty before the first one.
        pad4(strings);
        std::vector<uint8_t> b = block(key, 1, v, uint16_t(v.size() / 2), {});
        strings.insert(strings.end(), b.begin(), b.end());
    }
    // Every string goes under one table; the Translation value below repeats the pair the table
    // key names, 0x0409 and 1200 (0x04B0).
    std::vector<uint8_t> table = block("040904B0", 1, {}, 0, strings);
    std::vector<uint8_t> string_info = block("StringFileInfo", 1, {}, 0, table);
    std::vector<uint8_t> translation;
    put_le16(translation, 0x0409);
    put_le16(translation, 1200);
    std::vector<uint8_t> var = block("Translation", 0, translation, 4, {});
    std::vector<uint8_t> var_info = block("VarFileInfo", 1, {}, 0, var);
    std::vector<uint8_t> children = string_info;
    pad4(children);
    children.insert(children.end(), var_info.begin(), var_info.end());
    // The root is a binary block whose value is the fixed information.
    return block("VS_VERSION_INFO", 0, fixed, uint16_t(fixed.size()), children);
}

bool icon_to_resources(Bytes ico, uint32_t group_id, uint32_t language,
                       std::vector<ResourceLeaf>& leaves, std::string& error) {
    // An .ico file starts with reserved 0, type 1 and the image count.
    if (ico.size() < 6 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1) {
        error = "not an icon file (no .ico header)";
        return false;
    }
    size_t count = le16(&ico[4]);
    // At most 64 images; their 16-byte directory entries follow the 6-byte header, so 3 images
    // need 54 bytes.
    if (count == 0 || count > 64 || 6 + 16 * count > ico.size()) {
        error = count == 0 ? "the icon file holds no image" : "the icon file's directory is cut off";
        return false;
    }
    // The group resource repeats the header, then gives each image 14 bytes: the first 8 bytes of
    // its .ico entry, its size, and a 16-bit resource id in place of the file offset.
    std::vector<uint8_t> group;
    put_le16(group, 0);
    put_le16(group, 1);
    put_le16(group, uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        uint32_t size = le32(&ico[e + 8]), offset = le32(&ico[e + 12]);
        std::string which = "image " + std::to_string(i + 1) + " of the icon file ";
        // Every image is at least 40 bytes and lies after the directory, so the 8-byte PNG test
        // below stays inside the file.
        if (size < 40 || uint64_t(offset) + size > ico.size() || offset < 6 + 16 * count) {
            error = which + "lies outside the file";
            return false;
        }
        static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        bool is_png = std::memcmp(&ico[offset], png, 8) == 0;
        if (!is_png) {
            uint32_t header = le32(&ico[offset]), width = le32(&ico[offset + 4]);
            uint32_t height = le32(&ico[offset + 8]);
            uint16_t planes = le16(&ico[offset + 12]), bits = le16(&ico[offset + 14]);
            // A width byte of 0 stands for 256.
            uint32_t entry_width = ico[e] ? ico[e] : 256;
            bool bits_ok = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
            // A bitmap image has a 40-byte header and a height of twice its width, covering both
            // colour rows and mask; so only square images pass.
            if (header != 40 || width != entry_width || height != 2 * width || planes != 1 ||
                !bits_ok) {
                error = which + "is neither a Windows bitmap nor a PNG image";
                return false;
            }
            // Rows are padded to 32 bits. For example, 32×32 at 4 bits gives row 16, mask row 4
            // and palette 64, so at least 40 + 64 + 20 * 32 = 744 bytes.
            uint64_t row = (uint64_t(width) * bits + 31) / 32 * 4;
            uint64_t mask_row = (uint64_t(width) + 31) / 32 * 4;
            uint64_t palette = bits <= 8 ? (uint64_t(1) << bits) * 4 : 0;
            if (40 + palette + (row + mask_row) * width > size) {
                error = which + "is shorter than its pixels";
                return false;
            }
        }
        // Icons are numbered from 1 in file order, and the group entries refer to them by these
        // ids.
        uint32_t id = uint32_t(i + 1);
        leaves.push_back({RES_ICON, id, language,
                          std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + size)});
        group.insert(group.end(), ico.begin() + e, ico.begin() + e + 8);
        put_le32(group, size);
        put_le16(group, uint16_t(id));
    }
    // The group leaf follows all of its icons.
    leaves.push_back({RES_GROUP_ICON, group_id, language, group});
    return true;
}

}  // namespace sfx
