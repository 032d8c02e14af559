// Archive reading and normalisation shared by the reader and the builder. The extractor reads
// local headers only and passes over exactly 16 bytes after an entry with a data descriptor, so
// archives from streaming writers are rewritten before it sees them: every local header gets
// the CRC and sizes of its central directory entry, and every data descriptor becomes the
// 16-byte form with its signature (bit 3 stays set, so an encrypted entry keeps the writer's
// check byte). All offsets in the central directory and the end record are moved to match.
// Every function takes the archive as a byte span and checks every read against it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/formats.h"
#include "tools/sfx/zip_records.h"

struct ZipLayout {
    uint32_t central_offset = 0;   // offset of the first central directory header
    uint32_t central_size = 0;
    uint32_t end_record_offset = 0;
    uint16_t entries = 0;
    uint64_t total_uncompressed = 0;
};

// An entry as read: its central header, and its local header checked against it.
struct ArchiveEntry {
    zip::CentralHeader central;
    size_t central_at = 0;
    std::string name;           // the stored name, as the central header has it
    size_t local_at = 0;        // in the span read, bytes before the archive counted
    zip::LocalHeader local;
    Bytes local_extra;
    size_t data_at = 0;
    size_t descriptor_length = 0;  // the writer's form, when the local flags announce one
};

// An archive as read: its end record, and its entries in central directory order, each entry
// checked against its local header and the next record.
struct ArchiveRecords {
    zip::EndRecord end;
    size_t end_at = 0;
    size_t prefix = 0;          // bytes before the archive that its offsets do not count
    size_t central_at = 0;      // in the span read, the prefix counted
    std::vector<ArchiveEntry> entries;
};

// archive: a plain ZIP whose offsets count from its first byte (or from the end of bytes put
// in front of it, as unzip allows). False with a message for input that is not a readable
// single-disk ZIP, and for ZIP64 archives.
bool read_archive(Bytes archive, ArchiveRecords& records, std::string& error);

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

// The archive rewritten as the extractor walks it, its offsets counted from its first byte.
// False with a message in error where read_archive refuses it.
bool normalise_zip(Bytes archive, std::vector<uint8_t>& out, ZipLayout& layout,
                   std::string& error, NameRewrite names = NameRewrite::none);

// True when normalise_zip would return the archive unchanged, byte for byte; layout is then
// what it would report. Reads only the records, so the entry data may stay on disk (mapped).
bool zip_is_normal(Bytes archive, ZipLayout& layout, NameRewrite names = NameRewrite::none);

// Entries whose names normalise_zip would rewrite; 0 also for an unreadable archive. archive
// may be a whole self-extractor (its offsets count from the file's start).
size_t count_name_rewrites(Bytes archive, NameRewrite names);

// Adds delta to every offset stored inside a normalised archive (each central header's local
// header offset and the end record's central directory offset).
void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta);

// --- Listing -------------------------------------------------------------------------------

struct ListedEntry {
    std::string name;   // as extraction names it on Linux
    uint32_t size = 0;  // uncompressed
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};

// The entries of an archive that read_archive accepts, named from their local headers (what
// the extractor reads).
bool list_archive(Bytes archive, std::vector<ListedEntry>& entries, std::string& error);

// The entries of a central directory of count headers whose local headers are elsewhere (a
// disk set's), named from the central headers.
bool list_central_directory(Bytes directory, unsigned count, std::vector<ListedEntry>& entries,
                            std::string& error);

// --- Entry names ---------------------------------------------------------------------------

// The name of the Unicode Path field in an extra field, when there is one the extractor uses:
// version 1, its CRC that of the stored name, not empty.
bool unicode_path_name(Bytes extra, const std::string& stored, std::string& name);

// The name an entry gets on Linux, from its local header's flags and extra field (what the
// extractor reads) and its central header's "made by" system: UTF-8 when flagged or from a
// usable Unicode Path field; from code page 437 for DOS, OS/2 and Windows; else the bytes.
std::string linux_entry_name(const std::string& stored, uint16_t local_flags, Bytes local_extra,
                             uint8_t made_by_system);

std::string cp437_to_utf8(const std::string& text);

// A name for messages: valid UTF-8 as it is, control characters and bytes that are not part of
// valid UTF-8 as \xNN.
std::string escaped_name(const std::string& name);
