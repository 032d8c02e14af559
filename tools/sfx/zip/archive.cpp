// Rewrites a plain ZIP into the form the extractor walks: local headers that carry their real
// CRC and sizes, and 16-byte data descriptors with signature. Every read is bounds-checked
// against the input, which may be anything.
#include "tools/sfx/zip/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/zip_format.h"
#include "platform/bytes.h"

namespace sfx {

namespace {

constexpr uint16_t MAX_NAME_FIELD = 0xFFFF;
constexpr uint32_t DOS_DIRECTORY = 0x10;  // the MS-DOS attribute in the external attributes

// The end record as unzip finds it: the last "PK\5\6" in the final 64 KiB + 22 bytes whose
// comment fits in the file. Bytes after the comment are not part of the archive.
bool find_end_record(Bytes in, size_t& at, zip::EndRecord& end) {
    if (in.size() < zip::EndRecord::SIZE) return false;
    size_t last = in.size() - zip::EndRecord::SIZE;
    size_t lowest = last > END_COMMENT_MAX ? last - END_COMMENT_MAX : 0;
    for (size_t pos = last + 1; pos-- > lowest;) {
        if (zip::decode(in, pos, end) && inside(pos, end.length(), in.size())) {
            at = pos;
            return true;
        }
    }
    return false;
}

// The local extra field without a ZIP64 block: the sizes it would widen are now real values
// in the header. Without a Unicode Path block too when the name is rewritten: the field
// belongs to the name it replaces. A malformed extra field is kept as it is.
std::vector<uint8_t> local_extra_kept(Bytes extra, bool name_rewritten) {
    std::vector<zip::ExtraBlock> blocks;
    if (!zip::split_extra(extra, blocks)) return std::vector<uint8_t>(extra.begin(), extra.end());
    std::vector<uint8_t> out;
    for (const zip::ExtraBlock& block : blocks)
        if (block.id != EXTRA_ZIP64 && !(name_rewritten && block.id == EXTRA_UNICODE_PATH))
            zip::append_extra(block, out);
    return out;
}

uint16_t with_utf8_flag(uint16_t flags, bool utf8) {
    return uint16_t(utf8 ? flags | FLAG_UTF8_NAME : flags & ~unsigned(FLAG_UTF8_NAME));
}

bool ends_in_separator(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The name normalising gives an entry in both headers, and whether it is flagged as UTF-8;
// false when both headers keep theirs.
bool rewritten_name(const ArchiveEntry& e, const NameOptions& options, std::string& name,
                    bool& flag) {
    if (options.rewrite == NameRewrite::none) return false;
    bool convert = e.form == NameForm::code_page &&
                   (options.rewrite == NameRewrite::for_reader || options.encoding.given);
    bool flag_bytes = options.rewrite == NameRewrite::for_builder &&
                      e.form == NameForm::bytes && !is_ascii(e.name) && is_utf8(e.name);
    if (!convert && !flag_bytes && e.local_agrees && !e.folder_by_attribute) return false;
    if (e.form == NameForm::code_page && !convert) {
        // The stub reads it in the ANSI code page: its bytes stay.
        name = e.name + (e.folder_by_attribute ? "/" : "");
        flag = false;
    } else {
        name = e.decided;
        flag = !is_ascii(name) && (e.form != NameForm::bytes || flag_bytes);
    }
    return true;
}

// Decides e's name from its central header and compares it with the local header's.
void decide_entry_name(ArchiveEntry& e, const std::string& local_name,
                       const NameEncoding& encoding) {
    uint8_t system = e.central.system();
    DecidedName central = decide_name(e.name, e.central.flags, e.central_extra, system, encoding);
    DecidedName local = decide_name(local_name, e.local.flags, e.local_extra, system, encoding);
    e.decided = central.text;
    e.form = central.form;
    e.name_fault = central.fault;
    e.local_agrees = same_path(local.text, central.text) && local.fault == central.fault;
    e.folder_by_attribute = folder_by_attribute(e.central, e.decided);
    if (e.folder_by_attribute) e.decided += '/';
    e.names_differ = !e.local_agrees && !same_path(local_name, e.name);
}

}  // namespace

bool folder_by_attribute(const zip::CentralHeader& c, const std::string& decided) {
    return (c.external_attributes & DOS_DIRECTORY) && !decided.empty() &&
           !ends_in_separator(decided);
}

bool read_consistent_archive(Bytes in, ArchiveRecords& zip, std::string& error,
                             const NameEncoding& encoding) {
    if (!read_archive_records(in, zip, error, encoding)) return false;
    for (const ArchiveEntry& e : zip.entries) {
        if (e.names_differ) {
            error = "local and central names differ for " + quoted_name(e.name);
            return false;
        }
    }
    return true;
}

bool read_archive_records(Bytes in, ArchiveRecords& zip, std::string& error,
                  const NameEncoding& encoding) {
    zip = ArchiveRecords{};
    zip.encoding = encoding;
    zip::EndRecord& end = zip.end;
    size_t end_at;
    if (!find_end_record(in, end_at, end)) {
        error = "not a ZIP archive (no end of central directory record)";
        return false;
    }
    bool zip64_locator = end_at >= ZIP64_LOCATOR_SIZE &&
                         zip::signature_at(in, end_at - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR);
    // A ZIP64 end record alone is harmless (Info-ZIP writes one for streamed input); the
    // archive is ZIP64 when a field of the ordinary record needs the wider one.
    if (end.entries == ZIP64_MARK_16 || end.entries_on_disk == ZIP64_MARK_16 ||
        end.central_size == ZIP64_MARK_32 || end.central_offset == ZIP64_MARK_32 ||
        (zip64_locator &&
         (end.disk == ZIP64_MARK_16 || end.central_disk == ZIP64_MARK_16))) {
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
        zip::signature_at(in, end_at - cd_size, SIG_CENTRAL) &&
        !zip::signature_at(in.first(end_at), cd_offset, SIG_CENTRAL))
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
        e.central_extra = directory.subspan(pos + c.extra_at(), c.extra_length);
        if (c.packed_size == ZIP64_MARK_32 || c.size == ZIP64_MARK_32 ||
            c.local_offset == ZIP64_MARK_32 || c.disk == ZIP64_MARK_16) {
            error = "ZIP64 archives are not supported";
            return false;
        }
        if (c.local_offset > cd_offset) {
            error = "no local header for " + quoted_name(e.name);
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
            error = "two entries share the local header of " + quoted_name(e.name);
            return false;
        }
        Bytes part = in.first(limit);
        zip::LocalHeader& l = e.local;
        if (!zip::decode(part, at, l)) {
            error = "no local header for " + quoted_name(e.name);
            return false;
        }
        e.data_at = at + l.length();
        if (!inside(at, l.length(), limit) || !inside(e.data_at, e.central.packed_size, limit)) {
            error = "entry " + quoted_name(e.name) + " runs past the next record";
            return false;
        }
        e.local_extra = part.subspan(at + l.extra_at(), l.extra_length);
        std::string local_name = text_of(part.subspan(at + l.name_at(), l.name_length));
        decide_entry_name(e, local_name, encoding);
        if (l.flags & FLAG_DESCRIPTOR) {
            const zip::CentralHeader& c = e.central;
            e.descriptor_length = zip::descriptor_length(in, e.data_at + c.packed_size, limit,
                                                         c.crc, c.packed_size, c.size);
            if (e.descriptor_length == 0) {
                error = "data descriptor of " + quoted_name(e.name) +
                        " is missing or disagrees with the central directory";
                return false;
            }
        }
    }
    return true;
}

bool normalise_zip(Bytes in, std::vector<uint8_t>& out, ZipLayout& layout, std::string& error,
                   const NameOptions& names) {
    out.clear();
    layout = ZipLayout{};
    ArchiveRecords zip;
    if (!read_consistent_archive(in, zip, error, names.encoding)) return false;

    // Per entry, in central directory order: the name both headers get, whether it is new,
    // and then whether it is flagged.
    std::vector<std::string> new_names(zip.entries.size());
    std::vector<bool> renamed(zip.entries.size()), flagged(zip.entries.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ArchiveEntry& e = zip.entries[i];
        bool flag = false;
        renamed[i] = rewritten_name(e, names, new_names[i], flag);
        flagged[i] = flag;
        if (!renamed[i]) new_names[i] = e.name;
        if (new_names[i].size() > MAX_NAME_FIELD) {
            error = "the name of " + quoted_name(e.name) + " is too long in UTF-8";
            return false;
        }
    }

    std::vector<uint32_t> new_offsets(zip.entries.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ArchiveEntry& e = zip.entries[i];
        const zip::CentralHeader& c = e.central;
        const std::string& name = new_names[i];
        new_offsets[i] = (uint32_t)out.size();
        std::vector<uint8_t> extra = local_extra_kept(e.local_extra, renamed[i]);
        zip::LocalHeader h = e.local;
        if (renamed[i]) h.flags = with_utf8_flag(h.flags, flagged[i]);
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
        if (e.local.flags & FLAG_DESCRIPTOR)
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
        if (renamed[i]) c.flags = with_utf8_flag(c.flags, flagged[i]);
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
bool zip_is_normal(Bytes in, ZipLayout& layout, const NameOptions& names) {
    layout = ZipLayout{};
    ArchiveRecords zip;
    std::string error;
    if (in.size() > OFFSET_LIMIT || !read_consistent_archive(in, zip, error, names.encoding))
        return false;
    uint64_t at = 0, total = 0;
    std::string name;
    bool flag;
    for (const ArchiveEntry& e : zip.entries) {
        const zip::CentralHeader& c = e.central;
        if (rewritten_name(e, names, name, flag)) return false;
        if (e.local_at != at || e.local.crc != c.crc || e.local.packed_size != c.packed_size ||
            e.local.size != c.size)
            return false;
        if (local_extra_kept(e.local_extra, false).size() != e.local_extra.size())
            return false;
        at = e.data_at + c.packed_size;
        if (e.local.flags & FLAG_DESCRIPTOR) {
            // Only the form with a signature is 16 bytes long; its values are the central ones
            // (its sizes may disagree where its CRC agrees).
            const uint8_t* d = in.data() + at + SIGNATURE_SIZE;
            if (e.descriptor_length != zip::Descriptor::SIZE ||
                le32(d + DESCRIPTOR_OFFSET_COMPRESSED_SIZE) != c.packed_size ||
                le32(d + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE) != c.size)
                return false;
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

size_t count_name_rewrites(Bytes in, const NameOptions& names) {
    ArchiveRecords zip;
    std::string error, name;
    bool flag;
    if (!read_consistent_archive(in, zip, error, names.encoding)) return 0;
    size_t count = 0;
    for (const ArchiveEntry& e : zip.entries) count += rewritten_name(e, names, name, flag);
    return count;
}

}  // namespace sfx
