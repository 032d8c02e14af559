// Packs files and folders into a ZIP archive: raw deflate at level 9 (stored when that does not
// shrink the data), DOS times from the files' modification times in local time, and optional
// encryption of every file entry: AES-256 (aes_entry.h), or the traditional PKWARE form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zipnorm.h"

struct PackEntry {
    std::string name;    // entry name with '/' separators; folders end in '/'
    std::string source;  // file system path
    bool folder = false;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t mode = 0;   // POSIX mode bits, kept in the external attributes
};

// Walks the inputs: a file becomes one entry named after it, a folder becomes "folder/" with
// everything below it. Names are relative to each input's parent and sorted bytewise.
// False with a message for a missing input, an unsupported file type, a name that is not
// valid UTF-8, a name over ENTRY_NAME_MAX characters or a name given twice. Non-ASCII names are
// written with flag bit 11 (UTF-8).
bool collect_entries(const std::vector<std::string>& inputs, std::vector<PackEntry>& entries,
                     std::string& error);

// Writes the archive. base_offset is added to every offset stored inside it, so that the
// archive can sit at that position of a larger file. password: null for no encryption;
// zipcrypto: the traditional encryption instead of AES-256.
bool pack_entries(const std::vector<PackEntry>& entries, const char* password, bool zipcrypto,
                  uint32_t base_offset, std::vector<uint8_t>& archive, ZipLayout& layout,
                  std::string& error);

// DOS date and time (local time) of a POSIX time, clamped to 1980..2107.
void dos_time_from_unix(int64_t seconds, uint16_t& dos_time, uint16_t& dos_date);


