// What the reading commands show and check of an archive: its entries listed as extraction
// names them, and the walk the extractor makes over a self-extractor's local headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/archive.h"

namespace sfx {

struct ListedEntry {
    std::string name;   // decided, as entry_names.h decides it
    uint32_t size = 0;  // uncompressed
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};

// The entries of an archive that read_archive_records accepts, named as extraction names them.
bool list_archive(Bytes archive, std::vector<ListedEntry>& entries, std::string& error,
                  const NameEncoding& encoding = {});

// The entries of a central directory of count headers whose local headers are elsewhere (a
// disk set's), named from the central headers.
bool list_central_directory(Bytes directory, unsigned count, std::vector<ListedEntry>& entries,
                            std::string& error, const NameEncoding& encoding = {});

// The local headers that the extractor meets in a file, walking front to back from start as
// it walks: each entry's data passed over by its local header's compressed size (and 16 bytes
// after it when a descriptor is announced). The walk ends at the first central header or end
// record, or where it finds no record (the extractor's walk then fails too).
struct WalkedEntry {
    size_t at = 0;
    zip::LocalHeader local;
    std::string name;  // stored
    Bytes extra;
};
std::vector<WalkedEntry> walk_local_headers(Bytes file, size_t start);

// What a self-extractor's walk would do otherwise than its central directory says (records is
// the file's directory, read with its offsets from the file's start): a local header that the
// directory does not list, an entry of the directory that the walk does not meet, a local
// header whose name decides another path than its central one. Empty when they agree.
std::string walk_disagrees(const std::vector<WalkedEntry>& walk, const ArchiveRecords& records);

}  // namespace sfx
