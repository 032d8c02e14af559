// Archive reading shared by the reader and the builder, and the rules of normalisation, which
// layout.h carries out. The extractor reads local headers only and passes over a fixed-size
// descriptor after an entry with bit 3, so archives from streaming writers are rewritten before it
// sees them: every local header gets the CRC and sizes of its central directory entry (in a ZIP64
// block where they need 64 bits), and every data descriptor becomes the form with its signature
// (16 bytes, or 24 after a local header with a ZIP64 block; bit 3 stays set, so an encrypted entry
// keeps the writer's check byte). All offsets in the central directory and the end records are
// moved to match. Every function takes the archive as a byte span and checks every read against
// it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

// Where an archive's directory and end records lie, offsets as the records store them.
struct ZipLayout {
    uint64_t central_offset = 0;     // offset of the first central directory header
    uint64_t central_size = 0;
    uint64_t end_record_offset = 0;  // the end record (after the ZIP64 ones, when there are)
    uint64_t entries = 0;
    uint64_t total_uncompressed = 0;
    bool zip64_end = false;          // a ZIP64 end record and its locator come first
};

// An entry as read: its central header, and its local header checked against it.
struct ArchiveEntry {
    zip::CentralHeader central;
    zip::Wide wide;             // the central header's values, 64-bit: ZIP64 block resolved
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
    // folder that only its attributes mark gets its trailing '/'.
    std::string decided;
    NameForm form = NameForm::bytes;
    std::string name_fault;
    bool folder_by_attributes = false;
    // The local header decides the same path. Where it does not but the stored names name the
    // same path (only a Unicode Path field or the flag differs), the central name counts, as
    // for unzip and 7-Zip; where they do not either, the names differ.
    bool local_agrees = true;
    bool names_differ = false;
};

// An archive as read: its end records, and its entries in central directory order, each entry
// checked against its local header and the next record.
struct ArchiveRecords {
    zip::EndRecord end;
    size_t end_at = 0;
    bool zip64 = false;         // a ZIP64 end record and its locator stand before the end record
    zip::Zip64End zip64_end;
    size_t zip64_end_at = 0;
    // The end records' values, 64-bit: a marked field of the end record taken from the ZIP64
    // one. A count of 0xFFFF without a ZIP64 record is 65,535 entries.
    uint64_t entries_count = 0, central_size = 0, central_offset = 0;
    size_t prefix = 0;          // bytes before the archive that its offsets do not count
    size_t central_at = 0;      // in the span read, the prefix counted
    std::vector<ArchiveEntry> entries;
    NameEncoding encoding;      // names without a UTF-8 form were read in it
};

// archive: a plain ZIP whose offsets count from its first byte (or from the end of bytes put
// in front of it, as unzip allows), with 32-bit or ZIP64 records. False with a message naming
// the cause for input that is not a readable single-disk ZIP. Every other function here that
// reads an archive also refuses one with an entry whose names differ.
bool read_archive_records(Bytes archive, ArchiveRecords& records, std::string& error,
                          const NameEncoding& encoding = {});

// read_archive_records, and the refusal of an entry whose headers name different paths: the
// extractor would create the local one, every other reader the central one.
bool read_consistent_archive(Bytes archive, ArchiveRecords& records, std::string& error,
                             const NameEncoding& encoding);

// A folder that only its attributes mark, its name without the trailing separator: on a
// system whose attributes are MS-DOS's (made_on_dos_or_windows), the directory attribute;
// made on Unix, a folder's mode in the high 16 bits. bsdtar and 7-Zip make it a folder (unzip
// an empty file); the attribute of any other system means nothing to them.
bool folder_by_attributes(const zip::CentralHeader& central, const std::string& decided);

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
    // attributes, get the central name.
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

// The name normalising gives an entry in both headers, and whether it is flagged as UTF-8;
// false when both headers keep theirs.
bool rewritten_name(const ArchiveEntry& entry, const NameOptions& options, std::string& name,
                    bool& flag);

// Entries whose names normalise_zip would rewrite; 0 also for an unreadable archive. archive
// may be a whole self-extractor (its offsets count from the file's start).
size_t count_name_rewrites(Bytes archive, const NameOptions& names);

}  // namespace sfx
