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

// archive: a plain ZIP whose offsets count from its first byte. Returns false with a message in
// error for input that is not a readable single-disk ZIP, and for ZIP64 archives.
bool normalise_zip(const std::vector<uint8_t>& archive, std::vector<uint8_t>& out,
                   ZipLayout& layout, std::string& error);

// True when normalise_zip would return the archive unchanged, byte for byte; layout is then
// what it would report. Reads only the records, so the entry data may stay on disk (mapped).
bool zip_is_normal(const uint8_t* archive, size_t size, ZipLayout& layout);

// Adds delta to every offset stored inside a normalised archive (each central header's local
// header offset and the end record's central directory offset).
void shift_zip_offsets(std::vector<uint8_t>& archive, const ZipLayout& layout, uint32_t delta);
