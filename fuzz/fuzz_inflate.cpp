// libFuzzer target: arbitrary bytes as one raw Deflate stream, decoded in memory mode into a
// bounded block (ASan sees any store past it). Every input is decoded three ways: by the
// inflater, by its byte-at-a-time form, which must agree in every observable respect, and by
// zlib: when zlib accepts the stream whole and the inflater returns 0, the bytes must match.
//
// KESTRO_WRITE_SEEDS=<dir> in the environment writes a small seed corpus there first.
#include <sys/stat.h>
#include <zlib.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "engine/archive_input.h"
#include "engine/entry_output.h"
#include "core/run_state.h"
#include "inflate/inflate.h"
#include "startup/engine_state.h"
#include "core/abort.h"
#include "tests/raw_deflate.h"

namespace {

struct Outcome {
    int result;
    std::vector<BYTE> block;
    ptrdiff_t advance, in_taken;
    LONG out_count, in_count;
    WORD pulled_byte, dry_pulls;
    DWORD bit_buffer;
    WORD bit_count;
};

Outcome decode(const uint8_t* data, size_t size, size_t capacity, int (*run)()) {
    Outcome o{};
    // Exactly the capacity, so that a store past out_limit is an ASan report.
    BYTE* block = new BYTE[capacity ? capacity : 1];
    std::memset(block, 0xA5, capacity);
    std::vector<BYTE> input(data, data + size);
    std::memset(state.window, 0, WINDOW_SIZE);
    state.pulled_byte = 0;
    state.entry_remaining = 0;
    state.in_ptr = input.data();
    state.in_count = (LONG)input.size();
    state.memory_sink = 1;
    state.out_ptr = block;
    state.out_count = 0;
    state.out_limit = block + capacity;
    o.result = run();
    o.advance = state.out_ptr - block;
    o.in_taken = state.in_ptr - input.data();
    o.out_count = state.out_count;
    o.in_count = state.in_count;
    o.pulled_byte = state.pulled_byte;
    o.dry_pulls = state.dry_pulls;
    o.bit_buffer = state.bit_buffer;
    o.bit_count = state.bit_count;
    o.block.assign(block, block + capacity);
    delete[] block;
    state.memory_sink = 0;
    state.in_ptr = nullptr;
    return o;
}

// zlib's raw inflate of the whole input; empty when it does not reach the end of the stream.
bool zlib_inflate(const uint8_t* data, size_t size, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = (uInt)size;
    int rc = Z_OK;
    char chunk[16384];
    while (rc == Z_OK && out.size() < (64u << 20)) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // wants more input
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

void write_seeds(const char* dir) {
    mkdir(dir, 0777);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "inflate window " + std::to_string(i * 7919 % 1000) + "\n";
    std::string noise;
    uint32_t x = 1;
    for (int i = 0; i < 3000; ++i) noise += char((x = x * 1103515245u + 12345u) >> 16);
    const std::string samples[] = {text, noise, std::string(5000, 'a'), "x"};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    int n = 0;
    for (const auto& s : samples)
        for (int level : {0, 1, 9})
            for (int strategy : strategies) {
                std::ofstream(std::string(dir) + "/seed" + std::to_string(n++), std::ios::binary)
                    << deflate_raw(s, level, strategy);
            }
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine_state_begin();
    state.window = new BYTE[WINDOW_SIZE]();
    if (const char* dir = getenv("KESTRO_WRITE_SEEDS")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the sink's size (when there is one): the resource and password
    // blocks, a window's worth, or room for a little more.
    static const size_t capacities[] = {5619, 600, 0, 1, 32768, 1u << 17};
    size_t capacity = size ? capacities[data[size - 1] % 6] : 5619;

    Outcome fast = decode(data, size, capacity, inflate_run);
    Outcome slow = decode(data, size, capacity, inflate_run_plain);
    check(fast.result == slow.result, "result");
    check(fast.block == slow.block, "output bytes");
    check(fast.advance == slow.advance && fast.out_count == slow.out_count, "sink");
    check(fast.in_taken == slow.in_taken && fast.in_count == slow.in_count, "source");
    check(fast.pulled_byte == slow.pulled_byte && fast.dry_pulls == slow.dry_pulls, "pulls");
    check(fast.bit_buffer == slow.bit_buffer && fast.bit_count == slow.bit_count, "bit buffer");
    check(fast.result >= 0 && fast.result <= 2, "result range");
    check(fast.dry_pulls <= 5, "dry pulls bounded");

    std::string reference;
    if (zlib_inflate(data, size, reference)) {
        check(fast.result == 0, "zlib accepts what we reject");
        check(fast.advance == (ptrdiff_t)reference.size(), "output length against zlib");
        size_t shown = reference.size() < capacity ? reference.size() : capacity;
        check(shown == 0 || std::memcmp(fast.block.data(), reference.data(), shown) == 0,
              "bytes against zlib");
    }
    return 0;
}
