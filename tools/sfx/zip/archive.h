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

#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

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
    Bytes central_extra;
    size_t local_at = 0;        // in the span read, bytes before the archive counted
    zip::LocalHeader local;
    Bytes local_extra;
    size_t data_at = 0;
    size_t descriptor_length = 0;  // the writer's form, when the local flags announce one
    // The name extraction gives the entry, decided from the central header as unzip, bsdtar
    // and 7-Zip decide it (entry_names.h), its form, and why it cannot be read if it cannot. A
    // folder that only the MS-DOS directory attribute marks gets its trailing '/'.
    std::string decided;
    NameForm form = NameForm::bytes;
    std::string name_fault;
    bool folder_by_attribute = false;
    // The local header decides the same path. Where it does not but the stored names name the
    // same path (only a Unicode Path field or the flag differs), the central name counts, as
    // for unzip and 7-Zip; where they do not either, the names differ.
    bool local_agrees = true;
    bool names_differ = false;
};

// An archive as read: its end record, and its entries in central directory order, each entry
// checked against its local header and the next record.
struct ArchiveRecords {
    zip::EndRecord end;
    size_t end_at = 0;
    size_t prefix = 0;          // bytes before the archive that its offsets do not count
    size_t central_at = 0;      // in the span read, the prefix counted
    std::vector<ArchiveEntry> entries;
    NameEncoding encoding;      // names without a UTF-8 form were read in it
};

// archive: a plain ZIP whose offsets count from its first byte (or from the end of bytes put
// in front of it, as unzip allows). False with a message for input that is not a readable
// single-disk ZIP and for ZIP64 archives. Every other function here that reads an archive
// also refuses one with an entry whose names differ.
bool read_archive_records(Bytes archive, ArchiveRecords& records, std::string& error,
                          const NameEncoding& encoding = {});

// read_archive_records, and the refusal of an entry whose headers name different paths: the
// extractor would create the local one, every other reader the central one.
bool read_consistent_archive(Bytes archive, ArchiveRecords& records, std::string& error,
                             const NameEncoding& encoding);

// A folder that only the MS-DOS directory attribute marks, its name without the trailing
// separator: bsdtar and 7-Zip make it a folder (unzip an empty file).
bool folder_by_attribute(const zip::CentralHeader& central, const std::string& decided);

// What normalising does to entry names. Names are bytes: they are compared and kept as bytes,
// and only changed as asked here. Where one is changed, both headers get it (with flag bit 11
// when it is UTF-8 and not ASCII) and the local header loses its Unicode Path field.
enum class NameRewrite {
    none,
    // For the builder, so that the stub creates what unzip, bsdtar and 7-Zip create: a
    // non-ASCII name made elsewhere than on DOS, OS/2 or Windows that is valid UTF-8 (what
    // Info-ZIP zip writes on Linux) is flagged; a name in a code page is converted and flagged
    // when the encoding was given (else the stub reads it in the ANSI code page); a name whose
    // local header decides otherwise than its central one, and a folder marked only by its
    // attribute, get the central name.
    for_builder,
    // For the reader, whose engine then creates every name through the wide calls: as for the
    // builder, but names in a code page are always converted (from 437 by default, as unzip on
    // Linux reads them) and bytes made elsewhere are kept as they are.
    for_reader,
};

// How names are read and what normalising does to them.
struct NameOptions {
    NameRewrite rewrite = NameRewrite::none;
    NameEncoding encoding;
    NameOptions(NameRewrite r = NameRewrite::none, NameEncoding e = {})
        : rewrite(r), encoding(std::move(e)) {}
};

// The archive rewritten as the extractor walks it, its offsets counted from its first byte.
// False with a message in error where read_archive_records refuses it.
bool normalise_zip(Bytes archive, std::vector<uint8_t>& out, ZipLayout& layout,
                   std::string& error, const NameOptions& names = {});

// True when normalise_zip would return the archive unchanged, byte for byte; layout is then
// what it would report. Reads only the records, so the entry data may stay on disk (mapped).
bool zip_is_normal(Bytes archive, ZipLayout& layout, const NameOptions& names = {});

// Entries whose names normalise_zip would rewrite; 0 also for an unreadable archive. archive
// may be a whole self-extractor (its offsets count from the file's start).
size_t count_name_rewrites(Bytes archive, const NameOptions& names);

// Adds delta to every offset stored inside a normalised archive (each central header's local
// header offset and the end record's central directory offset).
void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta);

}  // namespace sfx
