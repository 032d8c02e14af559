// A large file compressed in pieces of a fixed size, each on whichever core is free, the
// pieces joined into one raw Deflate stream: memory stays bounded whatever the file's size,
// and the output does not depend on how many threads made it. libdeflate (which has neither a
// flush nor a preset dictionary) compresses each piece on its own; a piece that is not the
// last has the final bit of its last block cleared and an empty stored block after it, which
// brings the stream to a byte boundary where the next piece's first block begins. Where the
// 32 KiB before a piece would have shortened it noticeably (data that repeats within Deflate's
// window), zlib primed with them as its dictionary compresses the piece too, and the shorter
// form is taken. A piece that does not shrink goes in as stored blocks. bench/bench_pieces.sh
// measured the piece size against compressing whole files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace sfx {

// Files up to this size are compressed whole, as one piece; larger ones in pieces of it.
constexpr uint64_t PIECE_SIZE = 4u << 20;
// What a piece may take from before it as zlib's dictionary: Deflate's window.
constexpr size_t PIECE_HISTORY = 32u << 10;

// One worker's compressors: libdeflate at the level asked for, zlib's for the primed form and
// the check of a piece's blocks, made when first needed.
class PieceCompressor {
public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;
    bool ready() const;

    // Compresses data[0, size) (history: the `history` bytes before it, which the stream has
    // already given) into out as part of one stream: `last` ends the stream. False with a
    // message on a failure of the libraries.
    bool piece(const uint8_t* data, size_t size, const uint8_t* history, size_t history_size,
               bool last, std::vector<uint8_t>& out, std::string& error);

    // libdeflate on a whole file as one stream; 0 when it does not shrink the data (out then
    // holds nothing of use). What the builder does with a file of up to PIECE_SIZE bytes.
    size_t whole(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

private:
    int level_;
    libdeflate_compressor* libdeflate_ = nullptr;
    struct Zlib;
    Zlib* zlib_ = nullptr;
};

// Appends data as stored blocks (at most 65,535 bytes each), the last one final when `last`.
void append_stored_blocks(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>& out);

// The working memory of one worker at a level: the compressors (libdeflate takes about 9 MiB
// at levels 10 to 12, under 1 MiB below), a piece read and its history. What the builder's
// budget counts.
uint64_t piece_worker_memory(int level);

}  // namespace sfx
