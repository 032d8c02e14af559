// Reads a plain ZIP, 32-bit or ZIP64, as unzip, bsdtar and 7-Zip read it, refusing what they
// would read otherwise than the extractor: every read is bounds-checked against the input,
// which may be anything, and nothing is allocated from a count read from it. Normalising lays
// the archive out again (layout.h).
#include "tools/sfx/zip/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/zip_format.h"
#include "platform/bytes.h"

namespace sfx {

namespace {

constexpr uint32_t DOS_DIRECTORY = 0x10;  // the MS-DOS attribute in the external attributes
// A Unix mode, in the high 16 bits of the external attributes: its file type, a folder's.
constexpr uint32_t UNIX_TYPE = 0170000, UNIX_FOLDER = 0040000;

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

bool ends_in_separator(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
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
    e.folder_by_attributes = folder_by_attributes(e.central, e.decided);
    if (e.folder_by_attributes) e.decided += '/';
    e.names_differ = !e.local_agrees && !same_path(local_name, e.name);
}

}  // namespace

bool folder_by_attributes(const zip::CentralHeader& c, const std::string& decided) {
    if (decided.empty() || ends_in_separator(decided)) return false;
    if (c.system() == SYSTEM_UNIX) return ((c.external_attributes >> 16) & UNIX_TYPE) == UNIX_FOLDER;
    return made_on_dos_or_windows(c.system()) && (c.external_attributes & DOS_DIRECTORY);
}

bool rewritten_name(const ArchiveEntry& e, const NameOptions& options, std::string& name,
                    bool& flag) {
    if (options.rewrite == NameRewrite::none) return false;
    bool convert = e.form == NameForm::code_page &&
                   (options.rewrite == NameRewrite::for_reader || options.encoding.given);
    bool flag_bytes = options.rewrite == NameRewrite::for_builder &&
                      e.form == NameForm::bytes && !is_ascii(e.name) && is_utf8(e.name);
    if (!convert && !flag_bytes && e.local_agrees && !e.folder_by_attributes) return false;
    if (e.form == NameForm::code_page && !convert) {
        // The stub reads it in the ANSI code page: its bytes stay.
        name = e.name + (e.folder_by_attributes ? "/" : "");
        flag = false;
    } else {
        name = e.decided;
        flag = !is_ascii(name) && (e.form != NameForm::bytes || flag_bytes);
    }
    return true;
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

namespace {

// The ZIP64 end record that the locator right before the end record points at: where it says
// (no bytes in front of the archive), else right before the locator, the usual place, which
// gives the length of what stands in front. False with the cause.
bool find_zip64_end(Bytes in, size_t locator_at, ArchiveRecords& zip, std::string& error) {
    zip::Zip64Locator locator;
    zip::decode(in, locator_at, locator);
    if (locator.end_disk != 0 || locator.disks > 1) {
        error = "multi-disk archives are not supported (the ZIP64 end locator counts " +
                std::to_string(locator.disks) + " disks)";
        return false;
    }
    auto valid_at = [&](uint64_t at) {
        zip::Zip64End end;
        return at < locator_at && zip::decode(in.first(locator_at), size_t(at), end) &&
               end.record_size >= ZIP64_END_FIXED_FOLLOWING &&
               end.record_size <= locator_at - at - ZIP64_END_OFFSET_MADE_BY;
    };
    // Where it says, else right before the locator without extensible data.
    uint64_t at = locator.end_offset;
    if (!valid_at(at)) {
        at = locator_at >= ZIP64_END_SIZE ? locator_at - ZIP64_END_SIZE : locator_at;
        zip::Zip64End end;
        bool adjoining = at >= locator.end_offset && valid_at(at) &&
                         zip::decode(in, size_t(at), end) &&
                         end.record_size == ZIP64_END_FIXED_FOLLOWING;
        if (!adjoining) {
            error = "the ZIP64 end locator points at no ZIP64 end record";
            return false;
        }
    }
    zip.zip64 = true;
    zip.zip64_end_at = size_t(at);
    zip::decode(in, zip.zip64_end_at, zip.zip64_end);
    return true;
}

// The end records' values: a field of the end record that holds the mark is the ZIP64 one; one
// that does not must agree with it. False with the cause.
bool end_values(ArchiveRecords& zip, std::string& error) {
    const zip::EndRecord& end = zip.end;
    zip.entries_count = end.entries;
    zip.central_size = end.central_size;
    zip.central_offset = end.central_offset;
    if (!zip.zip64) {
        // A marked offset or size needs the ZIP64 record that holds it; a count of 0xFFFF is
        // a real count (an archive of 65,535 entries needs no ZIP64 record).
        if (end.central_offset == ZIP64_MARK_32 || end.central_size == ZIP64_MARK_32) {
            error = "the end record leaves the central directory's place to a ZIP64 end "
                    "record, and there is none";
            return false;
        }
        if (end.disk != 0 || end.central_disk != 0 || end.entries_on_disk != end.entries) {
            error = "multi-disk archives are not supported";
            return false;
        }
        return true;
    }
    const zip::Zip64End& z = zip.zip64_end;
    if (z.disk != 0 || z.central_disk != 0 || z.entries_on_disk != z.entries ||
        (end.disk != ZIP64_MARK_16 && end.disk != 0) ||
        (end.central_disk != ZIP64_MARK_16 && end.central_disk != 0)) {
        error = "multi-disk archives are not supported";
        return false;
    }
    struct Pair {
        const char* what;
        uint64_t classic, mark, wide;
        uint64_t& value;
    } pairs[] = {
        {"number of entries", end.entries, ZIP64_MARK_16, z.entries, zip.entries_count},
        {"number of entries on the disk", end.entries_on_disk, ZIP64_MARK_16, z.entries_on_disk,
         zip.entries_count},
        {"central directory size", end.central_size, ZIP64_MARK_32, z.central_size,
         zip.central_size},
        {"central directory offset", end.central_offset, ZIP64_MARK_32, z.central_offset,
         zip.central_offset},
    };
    for (Pair& p : pairs) {
        if (p.classic != p.mark && p.classic != p.wide) {
            error = "the end record and the ZIP64 end record disagree on the " +
                    std::string(p.what) + " (" + std::to_string(p.classic) + " and " +
                    std::to_string(p.wide) + ")";
            return false;
        }
        p.value = p.wide;
    }
    return true;
}

}  // namespace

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
    zip.end_at = end_at;
    if (end_at >= ZIP64_LOCATOR_SIZE &&
        zip::signature_at(in, end_at - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR) &&
        !find_zip64_end(in, end_at - ZIP64_LOCATOR_SIZE, zip, error))
        return false;
    if (!end_values(zip, error)) return false;
    // The records that close the archive: the ZIP64 end record, else the end record.
    size_t records_at = zip.zip64 ? zip.zip64_end_at : end_at;
    // An archive appended to another file without adjusting its offsets: the directory lies
    // right before the end records, short of where the offsets say by the length of what came
    // first. unzip reads such archives ("extra bytes at beginning"), and so does this.
    uint64_t cd_size = zip.central_size, cd_offset = zip.central_offset;
    size_t prefix = 0;
    if (zip.entries_count > 0 && cd_size >= 4 && cd_size <= records_at &&
        cd_offset + cd_size < records_at &&
        zip::signature_at(in, records_at - size_t(cd_size), SIG_CENTRAL) &&
        !zip::signature_at(in.first(records_at), size_t(cd_offset), SIG_CENTRAL))
        prefix = records_at - size_t(cd_size) - size_t(cd_offset);
    if (cd_offset > records_at || !inside(cd_offset + prefix, cd_size, records_at)) {
        error = "central directory lies outside the archive";
        return false;
    }
    // The ZIP64 locator's offset counts what the directory's does.
    if (zip.zip64) {
        zip::Zip64Locator locator;
        zip::decode(in, end_at - ZIP64_LOCATOR_SIZE, locator);
        if (locator.end_offset + prefix != zip.zip64_end_at) {
            error = "the ZIP64 end locator and the central directory disagree on where the "
                    "archive starts";
            return false;
        }
    }
    zip.prefix = prefix;
    zip.central_at = size_t(cd_offset) + prefix;

    // The directory is walked by its size, header after header; its count is checked after.
    // Nothing is reserved from the count: a header takes at least its fixed part.
    std::vector<ArchiveEntry>& entries = zip.entries;
    entries.reserve(size_t(std::min<uint64_t>(zip.entries_count, cd_size / zip::CentralHeader::SIZE)));
    size_t pos = zip.central_at, cd_end = zip.central_at + size_t(cd_size);
    Bytes directory = in.first(cd_end);
    while (pos < cd_end) {
        ArchiveEntry e;
        zip::CentralHeader& c = e.central;
        if (!zip::decode(directory, pos, c) || !inside(pos, c.length(), cd_end)) {
            error = "damaged central directory (entry " + std::to_string(entries.size() + 1) +
                    ")";
            return false;
        }
        e.central_at = pos;
        e.name = text_of(directory.subspan(pos + c.name_at(), c.name_length));
        e.central_extra = directory.subspan(pos + c.extra_at(), c.extra_length);
        e.wide = {c.size, c.packed_size, c.local_offset, c.disk};
        if (!zip::read_zip64(e.central_extra, zip::marks_of(c), e.wide)) {
            error = "the ZIP64 extra field of " + quoted_name(e.name) +
                    " is missing or too short for the values its header leaves to it";
            return false;
        }
        if (e.wide.disk != 0) {
            error = "multi-disk archives are not supported";
            return false;
        }
        if (e.wide.local_offset > cd_offset) {
            error = "no local header for " + quoted_name(e.name);
            return false;
        }
        e.local_at = size_t(e.wide.local_offset) + prefix;
        entries.push_back(std::move(e));
        pos += c.length();
    }
    if (entries.size() != zip.entries_count) {
        error = "the end record counts " + std::to_string(zip.entries_count) +
                " entries, the central directory holds " + std::to_string(entries.size());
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
        if (!inside(at, l.length(), limit) || !inside(e.data_at, e.wide.packed_size, limit)) {
            error = "entry " + quoted_name(e.name) + " runs past the next record";
            return false;
        }
        e.local_extra = part.subspan(at + l.extra_at(), l.extra_length);
        std::string local_name = text_of(part.subspan(at + l.name_at(), l.name_length));
        decide_entry_name(e, local_name, encoding);
        if (l.flags & FLAG_DESCRIPTOR) {
            e.descriptor_length = zip::descriptor_length(in, e.data_at + size_t(e.wide.packed_size),
                                                         limit, e.central.crc,
                                                         e.wide.packed_size, e.wide.size);
            if (e.descriptor_length == 0) {
                error = "data descriptor of " + quoted_name(e.name) +
                        " is missing or disagrees with the central directory";
                return false;
            }
        }
    }
    return true;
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
