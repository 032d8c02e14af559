/*
 * Lists an archive's entries under the names extraction gives them, and checks a self-extractor by
 * walking its local headers the way the extractor does. The listers either read a consistent
 * archive or decode a raw central directory of a given count. walk_local_headers produces the
 * walk, and walk_disagrees matches each walked header to a directory entry by offset.
 */
#include "tools/sfx/read/listing.h"

#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

bool list_archive(Bytes in, std::vector<ListedEntry>& entries, std::string& error,
                  const NameEncoding& encoding) {
    entries.clear();
    ArchiveRecords zip;
    if (!read_consistent_archive(in, zip, error, encoding)) return false;
    for (const ArchiveEntry& e : zip.entries)
        entries.push_back({e.decided, e.central.size, e.central.dos_time, e.central.dos_date});
    return true;
}

bool list_central_directory(Bytes directory, unsigned count, std::vector<ListedEntry>& entries,
                            std::string& error, const NameEncoding& encoding) {
    entries.clear();
    size_t pos = 0;
    for (unsigned i = 0; i < count; ++i) {
        zip::CentralHeader c;
        // The header must decode and its whole length, name and extra included, must fit in the
        // directory before the subspans below read from it.
        if (!zip::decode(directory, pos, c) || !inside(pos, c.length(), directory.size())) {
            error = "damaged central directory";
            return false;
        }
        std::string stored = text_of(directory.subspan(pos + c.name_at(), c.name_length));
        Bytes extra = directory.subspan(pos + c.extra_at(), c.extra_length);
        std::string name = decide_name(stored, c.flags, extra, c.system(), encoding).text;
        // A folder marked by its attribute rather than by a trailing slash is listed with one, as
        // extraction names it.
        if (folder_by_attribute(c, name)) name += '/';
        entries.push_back({name, c.size, c.dos_time, c.dos_date});
        pos += c.length();
    }
    return true;
}

std::vector<WalkedEntry> walk_local_headers(Bytes in, size_t start) {
    std::vector<WalkedEntry> walk;
    for (size_t at = start;;) {
        WalkedEntry w;
        if (zip::decode(in, at, w.local)) {
            // A header whose name or extra would run past the file's end stops the walk instead of
            // being read.
            if (!inside(at, w.local.length(), in.size())) break;
            w.at = at;
            w.name = text_of(in.subspan(at + w.local.name_at(), w.local.name_length));
            w.extra = in.subspan(at + w.local.extra_at(), w.local.extra_length);
            walk.push_back(w);
            // Widened to 64 bits so a large packed size cannot wrap; a 46-byte header at 100 with
            // 1000 packed bytes and a descriptor leads to 1146 plus the descriptor's size.
            at += w.local.length() + uint64_t(w.local.packed_size) +
                  ((w.local.flags & FLAG_DESCRIPTOR) ? zip::Descriptor::SIZE : 0);
        } else if (zip::signature_at(in, at, SIG_SPAN_MARKER)) {
            at += SIGNATURE_SIZE;  // passed over, as the extractor passes it over
        } else {
            break;
        }
    }
    return walk;
}

std::string walk_disagrees(const std::vector<WalkedEntry>& walk, const ArchiveRecords& records) {
    // Marks directory entries met by some walked header, so the unmet ones can be reported after
    // the walk.
    std::vector<bool> met(records.entries.size());
    for (const WalkedEntry& w : walk) {
        size_t i = 0;
        while (i < records.entries.size() && records.entries[i].local_at != w.at) ++i;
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
    // Runs only after the whole walk, so an unlisted or renamed local header is reported before a
    // missing one.
    for (size_t i = 0; i < met.size(); ++i)
        if (!met[i])
            return "the central directory's entry " + quoted_name(records.entries[i].decided) +
                   " is not where the self-extractor's walk finds its records";
    return {};
}

}  // namespace sfx
