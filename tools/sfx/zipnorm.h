// Archive normalisation shared by the reader and the builder. The extractor reads local headers
// only and passes over exactly 16 bytes after an entry with a data descriptor, so archives from
// streaming writers are rewritten before it sees them: every local header gets the CRC and sizes
// of its central directory entry, and every data descriptor becomes the 16-byte form with its
// signature (bit 3 stays set, so an encrypted entry keeps the writer's check byte). All offsets
// in the central directory and the end record are moved to match.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZipLayout {
    uint32_t central_offset = 0;   // offset of the first central directory header
    uint32_t central_size = 0;
    uint32_t end_record_offset = 0;
    uint16_t entries = 0;
    uint64_t total_uncompressed = 0;
};

// What normalising does to entry names without flag bit 11 (UTF-8). Names are bytes: they are
// compared and kept as bytes, and only changed as asked here.
enum class NameRewrite {
    none,
    // A non-ASCII name made on Unix that is valid UTF-8 (what Info-ZIP zip writes on Linux) is
    // flagged in both headers, so that the extractor creates it as UTF-8. For the builder.
    flag_unix_utf8,
    // A non-ASCII name made on DOS, OS/2 or Windows without a usable Unicode Path field is
    // converted from code page 437 to UTF-8 and flagged, as unzip on Linux reads it. For the
    // reader, whose engine then creates it through the wide calls.
    oem_to_utf8,
};

// archive: a plain ZIP whose offsets count from its first byte. Returns false with a message in
// error for input that is not a readable single-disk ZIP, and for ZIP64 archives.
bool normalise_zip(const std::vector<uint8_t>& archive, std::vector<uint8_t>& out,
                   ZipLayout& layout, std::string& error, NameRewrite names = NameRewrite::none);

// True when normalise_zip would return the archive unchanged, byte for byte; layout is then
// what it would report. Reads only the records, so the entry data may stay on disk (mapped).
bool zip_is_normal(const uint8_t* archive, size_t size, ZipLayout& layout,
                   NameRewrite names = NameRewrite::none);

// Entries whose names normalise_zip would rewrite; 0 also for an unreadable archive. archive
// may be a whole self-extractor (its offsets count from the file's start).
size_t count_name_rewrites(const uint8_t* archive, size_t size, NameRewrite names);

// --- Entry names ---------------------------------------------------------------------------

// The name of the Unicode Path field in an extra field, when there is one the extractor uses:
// version 1, its CRC that of the stored name, not empty.
bool unicode_path_name(const uint8_t* extra, size_t extra_length, const std::string& stored,
                       std::string& name);

// The name an entry gets on Linux, from its local header's flags and extra field (what the
// extractor reads) and its central header's "made by" system: UTF-8 when flagged or from a
// usable Unicode Path field; from code page 437 for DOS, OS/2 and Windows; else the bytes.
std::string linux_entry_name(const std::string& stored, uint16_t local_flags,
                             const uint8_t* local_extra, size_t extra_length, uint8_t made_by);

std::string cp437_to_utf8(const std::string& text);

// A name for messages: valid UTF-8 as it is, control characters and bytes that are not part of
// valid UTF-8 as \xNN.
std::string escaped_name(const std::string& name);

// Adds delta to every offset stored inside a normalised archive (each central header's local
// header offset and the end record's central directory offset).
void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta);
