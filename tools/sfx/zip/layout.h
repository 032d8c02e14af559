// An archive written out again from its records as read (archive.h), in the form the extractor
// walks: over one volume, or over the volumes of a split archive. Records that change are made
// anew; entry data, and records that stay as they are, are ranges of the archive read, so that
// the result costs memory for its headers only. ZIP64 records are written where a value needs
// them (a size or an offset of 4 GiB or more, more than 65,535 entries), and only there.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/archive.h"

namespace sfx {

// One stretch of a volume: bytes made here, or a range of the archive read.
struct Piece {
    bool made = false;
    uint64_t at = 0;  // in Volume::made, or in the archive read
    uint64_t length = 0;
};

// A volume's archive bytes in order (the first volume's come after its start).
struct Volume {
    std::vector<Piece> pieces;
    std::vector<uint8_t> made;
    uint64_t size = 0;
    void add_made(const uint8_t* bytes, size_t n);
    void add_source(uint64_t at, uint64_t n);  // joins a range that continues the last one
};

// How a record that the extractor reads in one piece is kept whole where a volume ends.
enum class VolumeFit {
    // A disk set's: the record goes to the next volume; the volume before ends short.
    next_volume,
    // Parts of one size: an earlier header grows by a padding block in its extra field until
    // the record starts the next volume, so that every volume but the last is full.
    pad,
};

struct LayoutOptions {
    NameOptions names;
    // The first volume's offsets count this many bytes that stand before the archive (the
    // program of a self-extractor).
    uint64_t start = 0;
    // 0: one volume. Else the archive bytes every volume after the first holds, and the first
    // holds first_room; the archive then opens with the spanning signature.
    uint64_t volume_size = 0;
    uint64_t first_room = 0;
    VolumeFit fit = VolumeFit::next_volume;
    size_t max_volumes = 65535;
};

struct LaidOut {
    std::vector<Volume> volumes;
    // The end records' place, on the last volume; total_uncompressed of every entry.
    ZipLayout layout;
};

// Lays out the archive records were read from (archive, the bytes read_archive_records took).
// False with a message when a record does not fit on a volume or the volumes run out.
bool lay_out(Bytes archive, const ArchiveRecords& records, const LayoutOptions& options,
             LaidOut& out, std::string& error);

// The volume's bytes in memory, its ranges taken from archive.
std::vector<uint8_t> volume_bytes(Bytes archive, const Volume& volume);

// True when the volume is the whole of archive, unchanged.
bool volume_is(Bytes archive, const Volume& volume);

// The archive rewritten as the extractor walks it, its offsets counted from its first byte.
// False with a message in error where read_archive_records refuses it.
bool normalise_zip(Bytes archive, std::vector<uint8_t>& out, ZipLayout& layout,
                   std::string& error, const NameOptions& names = {});

// True when normalise_zip would return the archive unchanged, byte for byte; layout is then
// what it would report. Reads only the records, so the entry data may stay on disk (mapped).
bool zip_is_normal(Bytes archive, ZipLayout& layout, const NameOptions& names = {});

}  // namespace sfx
