#include "tools/sfx/read/listing.h"

#include <unordered_map>

#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

bool list_archive(Bytes in, std::vector<ListedEntry>& entries, std::string& error,
                  const NameEncoding& encoding) {
    entries.clear();
    ArchiveRecords zip;
    if (!read_consistent_archive(in, zip, error, encoding)) return false;
    for (const ArchiveEntry& e : zip.entries)
        entries.push_back({e.decided, e.wide.size, e.central.dos_time, e.central.dos_date});
    return true;
}

bool list_central_directory(Bytes directory, uint64_t count, std::vector<ListedEntry>& entries,
                            std::string& error, const NameEncoding& encoding) {
    entries.clear();
    for (size_t pos = 0; pos < directory.size();) {
        zip::CentralHeader c;
        if (!zip::decode(directory, pos, c) || !inside(pos, c.length(), directory.size())) {
            error = "damaged central directory (entry " + std::to_string(entries.size() + 1) + ")";
            return false;
        }
        std::string stored = text_of(directory.subspan(pos + c.name_at(), c.name_length));
        Bytes extra = directory.subspan(pos + c.extra_at(), c.extra_length);
        zip::Wide wide{c.size, c.packed_size, c.local_offset, c.disk};
        if (!zip::read_zip64(extra, zip::marks_of(c), wide)) {
            error = "the ZIP64 extra field of " + quoted_name(stored) +
                    " is missing or too short for the values its header leaves to it";
            return false;
        }
        std::string name = decide_name(stored, c.flags, extra, c.system(), encoding).text;
        if (folder_by_attributes(c, name)) name += '/';
        entries.push_back({name, wide.size, c.dos_time, c.dos_date});
        pos += c.length();
    }
    if (entries.size() != count) {
        error = "the end record counts " + std::to_string(count) +
                " entries, the central directory holds " + std::to_string(entries.size());
        return false;
    }
    return true;
}

std::vector<WalkedEntry> walk_local_headers(Bytes in, size_t start) {
    std::vector<WalkedEntry> walk;
    for (size_t at = start;;) {
        WalkedEntry w;
        if (zip::decode(in, at, w.local)) {
            if (!inside(at, w.local.length(), in.size())) break;
            w.at = at;
            w.name = text_of(in.subspan(at + w.local.name_at(), w.local.name_length));
            w.extra = in.subspan(at + w.local.extra_at(), w.local.extra_length);
            w.wide.size = w.local.size;
            w.wide.packed_size = w.local.packed_size;
            zip::Zip64Marks marks = zip::marks_of(w.local);
            if (!zip::read_zip64(w.extra, marks, w.wide)) break;
            walk.push_back(w);
            if (w.wide.packed_size > in.size()) break;
            uint64_t next = at + w.local.length() + w.wide.packed_size;
            if (w.local.flags & FLAG_DESCRIPTOR)
                next += marks.any() ? zip::Descriptor64::SIZE : zip::Descriptor::SIZE;
            if (next > in.size()) break;
            at = size_t(next);
        } else if (zip::signature_at(in, at, SIG_SPAN_MARKER)) {
            at += SIGNATURE_SIZE;  // passed over, as the extractor passes it over
        } else {
            break;
        }
    }
    return walk;
}

std::string walk_disagrees(const std::vector<WalkedEntry>& walk, const ArchiveRecords& records) {
    std::vector<bool> met(records.entries.size());
    std::unordered_map<size_t, size_t> by_offset;
    for (size_t i = 0; i < records.entries.size(); ++i)
        by_offset.emplace(records.entries[i].local_at, i);
    for (const WalkedEntry& w : walk) {
        auto found = by_offset.find(w.at);
        size_t i = found == by_offset.end() ? records.entries.size() : found->second;
        if (i == records.entries.size())
            return "the local header of " + quoted_name(w.name) + " at offset " +
                   std::to_string(w.at) +
                   " is not in the central directory, yet the self-extractor extracts it";
        const ArchiveEntry& e = records.entries[i];
        met[i] = true;
        DecidedName local =
            decide_name(w.name, w.local.flags, w.extra, e.central.system(), records.encoding);
        if (!same_path(local.text, e.decided))
            return "the local header of " + quoted_name(e.decided) + " names it " +
                   quoted_name(local.text) + ", which the self-extractor would create instead";
    }
    for (size_t i = 0; i < met.size(); ++i)
        if (!met[i])
            return "the central directory's entry " + quoted_name(records.entries[i].decided) +
                   " is not where the self-extractor's walk finds its records";
    return {};
}

}  // namespace sfx
