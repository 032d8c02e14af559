#include "tools/sfx/build/piece_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace sfx {

namespace {

constexpr size_t STORED_MAX = 65535;
// A probe of how much the history helps: the piece's first 32 KiB at zlib's fastest level, with
// and without it. Where it saves more than a fiftieth of the piece's own output, zlib primed
// with the history tries the whole piece.
constexpr size_t PROBE_SIZE = 32u << 10;
constexpr size_t GAIN_SHARE = 50;

}  // namespace

struct PieceCompressor::Zlib {
    z_stream deflate{}, probe{}, inflate{};
    bool deflate_ok = false, probe_ok = false, inflate_ok = false;
    std::vector<uint8_t> scratch, sink = std::vector<uint8_t>(1u << 16);
    ~Zlib() {
        if (deflate_ok) deflateEnd(&deflate);
        if (probe_ok) deflateEnd(&probe);
        if (inflate_ok) inflateEnd(&inflate);
    }
};

PieceCompressor::PieceCompressor(int level) : level_(level) {
    if (level > 0) libdeflate_ = libdeflate_alloc_compressor(level);
}

PieceCompressor::~PieceCompressor() {
    libdeflate_free_compressor(libdeflate_);
    delete zlib_;
}

bool PieceCompressor::ready() const { return level_ == 0 || libdeflate_ != nullptr; }

size_t PieceCompressor::whole(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // The output may take one byte less than the data at most: else it is stored.
    if (libdeflate_ == nullptr || size <= 1) return 0;
    out.resize(size - 1);
    size_t n = libdeflate_deflate_compress(libdeflate_, data, size, out.data(), out.size());
    out.resize(n);
    return n;
}

void append_stored_blocks(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>& out) {
    do {
        size_t n = std::min(size, STORED_MAX);
        bool final = last && n == size;
        out.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00, the rest of the byte padding
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data, data + n);
        data += n;
        size -= n;
    } while (size > 0);
}

namespace {

// zlib's raw Deflate of data into out (at most cap bytes), primed with history; a piece that
// is not the last ends with a sync flush (an empty stored block, final bit clear). False when
// it does not fit.
bool zlib_piece(z_stream& z, const uint8_t* history, size_t history_size, const uint8_t* data,
                size_t size, bool last, std::vector<uint8_t>& out, size_t cap) {
    if (deflateReset(&z) != Z_OK) return false;
    if (history_size > 0 && deflateSetDictionary(&z, history, uInt(history_size)) != Z_OK)
        return false;
    out.resize(cap);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(cap);
    int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A flush that filled the output exactly may not be complete: that counts as not fitting.
    bool done = last ? result == Z_STREAM_END
                     : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out.resize(done ? cap - z.avail_out : 0);
    return done;
}

}  // namespace

bool PieceCompressor::piece(const uint8_t* data, size_t size, const uint8_t* history,
                            size_t history_size, bool last, std::vector<uint8_t>& out,
                            std::string& error) {
    out.clear();
    if (level_ == 0) {
        append_stored_blocks(data, size, last, out);
        return true;
    }
    if (zlib_ == nullptr) {
        zlib_ = new Zlib;
        int zlib_level = std::min(level_, 9);
        zlib_->deflate_ok = deflateInit2(&zlib_->deflate, zlib_level, Z_DEFLATED, -15, 8,
                                         Z_DEFAULT_STRATEGY) == Z_OK;
        zlib_->probe_ok =
            deflateInit2(&zlib_->probe, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        zlib_->inflate_ok = inflateInit2(&zlib_->inflate, -15) == Z_OK;
    }
    if (!zlib_->deflate_ok || !zlib_->probe_ok || !zlib_->inflate_ok) {
        error = "cannot start zlib";
        return false;
    }
    size_t n = whole(data, size, out);
    if (n > 0 && !last) {
        // Where the last block's header lies, and where it ends in the last byte, only a
        // decoder knows: zlib's inflate stops at every block boundary with Z_BLOCK and says how
        // many bits of the last byte it left. The same pass checks the piece.
        z_stream& z = zlib_->inflate;
        if (inflateReset(&z) != Z_OK) {
            error = "cannot start zlib";
            return false;
        }
        z.next_in = out.data();
        z.avail_in = uInt(out.size());
        uint64_t last_header = 0, produced = 0;
        int unused = -1;
        for (;;) {
            z.next_out = zlib_->sink.data();
            z.avail_out = uInt(zlib_->sink.size());
            int result = inflate(&z, Z_BLOCK);
            size_t got = zlib_->sink.size() - z.avail_out;
            if (produced + got > size || std::memcmp(zlib_->sink.data(), data + produced, got) != 0)
                break;
            produced += got;
            if (result != Z_OK && result != Z_BUF_ERROR) break;
            if (z.data_type & 128) {
                uint64_t bit = uint64_t(out.size() - z.avail_in) * 8 - uint64_t(z.data_type & 7);
                if (z.data_type & 64) {  // the block that just ended was the final one
                    unused = z.data_type & 7;
                    break;
                }
                last_header = bit;
            } else if (result == Z_BUF_ERROR && z.avail_in == 0) {
                break;
            }
        }
        uint8_t final_bit = uint8_t(1u << (last_header & 7));
        if (unused < 0 || z.avail_in != 0 || produced != size ||
            !(out[size_t(last_header >> 3)] & final_bit)) {
            error = "libdeflate's output does not decode to its input";
            return false;
        }
        out[size_t(last_header >> 3)] &= uint8_t(~final_bit);
        // The empty stored block: three header bits, all zero (not final, stored), where the
        // last block ended; zero padding to the byte boundary; then LEN 0 and NLEN 0xFFFF.
        if (unused > 0) out.back() &= uint8_t((1u << (8 - unused)) - 1);
        if (unused < 3) out.push_back(0);
        static const uint8_t empty_length[4] = {0x00, 0x00, 0xFF, 0xFF};
        out.insert(out.end(), empty_length, empty_length + 4);
    }
    if (n == 0) {
        out.clear();
        append_stored_blocks(data, size, last, out);
    }
    if (history_size > 0 && size > 0) {
        std::vector<uint8_t>& scratch = zlib_->scratch;
        size_t head = std::min(size, PROBE_SIZE);
        size_t cap = deflateBound(&zlib_->probe, uLong(head)) + 16;
        size_t alone = 0, primed = 0;
        if (zlib_piece(zlib_->probe, nullptr, 0, data, head, true, scratch, cap))
            alone = scratch.size();
        if (zlib_piece(zlib_->probe, history, history_size, data, head, true, scratch, cap))
            primed = scratch.size();
        if (alone > primed && (alone - primed) * GAIN_SHARE > out.size() &&
            zlib_piece(zlib_->deflate, history, history_size, data, size, last, scratch,
                       out.size() - 1))
            out.swap(scratch);
    }
    return true;
}

uint64_t piece_worker_memory(int level) {
    uint64_t compressor = level == 0 ? 0 : level == 1 ? (256u << 10) : level < 10 ? (1u << 20)
                                                                        : (9u << 20);
    uint64_t zlib = level == 0 ? 0 : (1u << 20);
    return compressor + zlib + PIECE_SIZE + PIECE_HISTORY;
}

}  // namespace sfx
