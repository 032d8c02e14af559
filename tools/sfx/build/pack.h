// Packs files and folders into a ZIP archive: raw Deflate by libdeflate at a chosen level
// (stored when that does not shrink the data), on several threads, written in the entries'
// order so that the same input gives the same bytes; DOS times from the files' modification
// times in local time, and optional encryption of every file entry: AES-256 (aes_entry.h), or
// the traditional PKWARE form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/archive.h"

namespace sfx {

struct PackEntry {
    std::string name;    // entry name with '/' separators; folders end in '/'
    std::string source;  // file system path
    bool folder = false;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t mode = 0;   // POSIX mode bits, kept in the external attributes
    uint64_t size = 0;   // as found when collected: how much of the read-ahead it takes
};

// 0 stores every file; 1 to 12 are libdeflate's levels. The default was chosen by measuring
// size and time against zip -9 and 7-Zip's Deflate (bench/bench_build.sh).
constexpr int PACK_LEVEL_MAX = 12;
constexpr int PACK_DEFAULT_LEVEL = 12;

struct PackSettings {
    int level = PACK_DEFAULT_LEVEL;
    unsigned threads = 0;            // 0: one per core
    const char* password = nullptr;  // null: no encryption
    bool zipcrypto = false;          // the traditional encryption instead of AES-256
};

// The threads a pack uses when asked for `asked` (0: one per core).
unsigned pack_threads(unsigned asked);

// Walks the inputs: a file becomes one entry named after it, a folder becomes "folder/" with
// everything below it. Names are relative to each input's parent and sorted bytewise.
// False with a message for a missing input, an unsupported file type, a name that is not
// valid UTF-8, a name over ENTRY_NAME_MAX characters or a name given twice. Non-ASCII names are
// written with flag bit 11 (UTF-8).
bool collect_entries(const std::vector<std::string>& inputs, std::vector<PackEntry>& entries,
                     std::string& error);

// Writes the entries' local records to out (local_size bytes) as they are packed, one file at a
// time through a bounded queue, and returns the central directory and end record in tail:
// memory grows with the number of entries, not with their size. base_offset is added to every
// offset stored inside, so that the archive can sit at that position of a larger file.
bool pack_entries(const std::vector<PackEntry>& entries, const PackSettings& settings,
                  uint32_t base_offset, int out, uint64_t& local_size,
                  std::vector<uint8_t>& tail, ZipLayout& layout, std::string& error);

// DOS date and time (local time) of a POSIX time, clamped to 1980..2107.
void dos_time_from_unix(int64_t seconds, uint16_t& dos_time, uint16_t& dos_date);

}  // namespace sfx
