// Raw Deflate (no zlib header) with zlib, as ZIP method 8 stores it: the one encoder that tests,
// fuzz seeds and benchmarks use. Empty when zlib fails (a raw stream is never empty).
#pragma once
#include <zlib.h>
#include <string>

inline std::string deflate_raw(const std::string& plain, int level = 9,
                               int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    std::string out;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return out;
    out.assign(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = (uInt)plain.size();
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = (uInt)out.size();
    bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}
