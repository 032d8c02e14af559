// The Deflate decoder: edge cases of the format, table shapes, the sink in memory mode, input
// that runs dry, and byte-exact agreement with zlib and with the plain byte-at-a-time build.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "engine/archive_input.h"
#include "engine/entry_output.h"
#include "core/run_state.h"
#include "inflate/inflate.h"
#include "platform/host_ui.h"
#include "startup/engine_state.h"
#include "core/abort.h"
#include "tests/raw_deflate.h"

namespace {

// Writes a Deflate bit stream: fields low bit first, Huffman codes first bit first.
class BitWriter {
public:
    BitWriter& bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1);
        return *this;
    }
    BitWriter& code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) put((code >> i) & 1);
        return *this;
    }
    // Fixed-code symbols.
    BitWriter& fixed_symbol(unsigned symbol) {
        if (symbol < 144) return code(0x30 + symbol, 8);
        if (symbol < 256) return code(0x190 + symbol - 144, 9);
        if (symbol < 280) return code(symbol - 256, 7);
        return code(0xC0 + symbol - 280, 8);
    }
    size_t written() const { return bytes_.size() * 8 + used_; }
    std::string finish() {
        std::string out = bytes_;
        if (used_) out += char(acc_);
        return out;
    }

private:
    void put(unsigned bit) {
        acc_ |= bit << used_;
        if (++used_ == 8) {
            bytes_ += char(acc_);
            acc_ = 0;
            used_ = 0;
        }
    }
    std::string bytes_;
    unsigned acc_ = 0;
    int used_ = 0;
};

std::string deflate_with(const std::string& plain_bytes, int level, int strategy) {
    std::string out = deflate_raw(plain_bytes, level, strategy);
    EXPECT_FALSE(out.empty()) << "zlib failed at level " << level;
    return out;
}

// Deterministic test data: words, structured binary, noise and runs, so that every block type
// and long and short matches occur.
std::string mixed_data(size_t size, uint32_t seed) {
    std::string out;
    uint32_t x = seed;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    static const char* words[] = {"inflate ", "window ", "table ", "block ", "the ", "of ",
                                  "Kestro ", "stream\n", "code ", "length ", "distance "};
    while (out.size() < size) {
        switch (next() % 4) {
        case 0:
            for (int i = 0; i < 200; ++i) out += words[next() % 11];
            break;
        case 1:
            for (uint32_t i = 0; i < 300; ++i) {
                uint32_t v = i * 4 + (next() & 3);
                out.append(reinterpret_cast<const char*>(&v), 4);
            }
            break;
        case 2:
            for (int i = 0; i < 700; ++i) out += char(next());
            break;
        default: {
            size_t run = 1 + next() % 600;  // two statements: argument order is unspecified
            out.append(run, char(next()));
            break;
        }
        }
    }
    out.resize(size);
    return out;
}

using RunFn = int (*)();

// What one decode leaves behind.
struct Outcome {
    int result = -1;
    std::string block;  // the whole caller block, guard bytes included
    ptrdiff_t advance = 0;
    LONG out_count = 0;
    ptrdiff_t in_taken = 0;  // memory mode: in_ptr - start of the stream
    LONG in_count = 0;
    WORD pulled_byte = 0;
    WORD dry_pulls = 0;
    DWORD bit_buffer = 0;
    WORD bit_count = 0;
    long file_position = -1;  // file mode: where the archive file stands afterwards

    std::string output(size_t capacity) const {
        return block.substr(0, std::min<size_t>(capacity, (size_t)std::max<ptrdiff_t>(advance, 0)));
    }
};

class InflateTest : public ::testing::Test {
protected:
    static constexpr BYTE GUARD = 0xA5;
    static constexpr size_t GUARD_BYTES = 16;

    void SetUp() override {
        engine_state_begin();
        state.window = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_SIZE));
        state.in_buf = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
        state.out_buf = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
        live_blocks = host_live_blocks();
    }
    void TearDown() override {
        // Nothing the decoder took is left.
        EXPECT_EQ(host_live_blocks(), live_blocks);
        if (!file_path.empty()) std::filesystem::remove(file_path);
        engine_state_end();  // frees the window and the buffers
    }

    // Decodes stream from memory into a block of capacity bytes followed by guard bytes.
    Outcome decode(const std::string& stream, size_t capacity, RunFn run = inflate_run) {
        std::string input = stream;
        Outcome o;
        o.block.assign(capacity + GUARD_BYTES, char(GUARD));
        BYTE* block = reinterpret_cast<BYTE*>(o.block.data());
        prepare_window();
        state.pulled_byte = 0;
        state.entry_remaining = 0;
        state.in_ptr = reinterpret_cast<BYTE*>(input.data());
        state.in_count = (LONG)input.size();
        state.memory_sink = 1;
        state.out_ptr = block;
        state.out_count = 0;
        state.out_limit = block + capacity;
        o.result = run();
        o.advance = state.out_ptr - block;
        o.out_count = state.out_count;
        o.in_taken = state.in_ptr - reinterpret_cast<BYTE*>(input.data());
        o.in_count = state.in_count;
        o.pulled_byte = state.pulled_byte;
        o.dry_pulls = state.dry_pulls;
        o.bit_buffer = state.bit_buffer;
        o.bit_count = state.bit_count;
        state.memory_sink = 0;
        state.in_ptr = nullptr;
        return o;
    }

    // Decodes stream as an entry's data read from a file (refills of 2048 bytes), with trailer
    // bytes behind it in the same entry.
    Outcome decode_from_file(const std::string& stream, const std::string& trailer,
                             size_t capacity, RunFn run = inflate_run) {
        if (file_path.empty())
            file_path = std::filesystem::temp_directory_path() /
                        ("kestro_inflate_" + std::to_string(::getpid()) + ".bin");
        std::ofstream(file_path, std::ios::binary | std::ios::trunc) << stream << trailer;
        Outcome o;
        o.block.assign(capacity + GUARD_BYTES, char(GUARD));
        BYTE* block = reinterpret_cast<BYTE*>(o.block.data());
        prepare_window();
        state.archive_file = _lopen(file_path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
        EXPECT_NE(state.archive_file, HFILE_ERROR);
        state.pulled_byte = 0;
        state.entry_remaining = (DWORD)(stream.size() + trailer.size());
        state.in_ptr = state.in_buf;
        state.in_count = 0;
        state.memory_sink = 1;
        state.out_ptr = block;
        state.out_count = 0;
        state.out_limit = block + capacity;
        o.result = run();
        o.advance = state.out_ptr - block;
        o.out_count = state.out_count;
        o.in_taken = state.in_ptr - state.in_buf;
        o.in_count = state.in_count;
        o.pulled_byte = state.pulled_byte;
        o.dry_pulls = state.dry_pulls;
        o.bit_buffer = state.bit_buffer;
        o.bit_count = state.bit_count;
        o.file_position = _llseek(state.archive_file, 0, 1);
        _lclose(state.archive_file);
        state.archive_file = 0;
        state.memory_sink = 0;
        return o;
    }

    // The window as an earlier stream left it (zeros unless a test sets window_before).
    void prepare_window() {
        fill_bytes(state.window, 0, WINDOW_SIZE);
        copy_bytes(state.window, window_before.data(), std::min<size_t>(window_before.size(), WINDOW_SIZE));
    }

    static void expect_same(const Outcome& a, const Outcome& b) {
        EXPECT_EQ(a.result, b.result);
        EXPECT_TRUE(a.block == b.block) << "output bytes differ";
        EXPECT_EQ(a.advance, b.advance);
        EXPECT_EQ(a.out_count, b.out_count);
        EXPECT_EQ(a.in_taken, b.in_taken);
        EXPECT_EQ(a.in_count, b.in_count);
        EXPECT_EQ(a.pulled_byte, b.pulled_byte);
        EXPECT_EQ(a.dry_pulls, b.dry_pulls);
        EXPECT_EQ(a.bit_buffer, b.bit_buffer);
        EXPECT_EQ(a.bit_count, b.bit_count);
        EXPECT_EQ(a.file_position, b.file_position);
    }

    // decode under a guard; *code: the code of an unwind, 0 without one.
    Outcome decode_guarded(const std::string& stream, size_t capacity, RunFn run, int* code) {
        static Outcome o;
        static const std::string* s;
        static size_t c;
        static RunFn f;
        o = Outcome();
        s = &stream;
        c = capacity;
        f = run;
        AbortGuard guard;
        guard_begin(&guard);
        if (GUARD_JUMP_SET(guard.context) == 0) o = decode(*s, c, f);
        guard_end(&guard);
        *code = guard.code;
        return o;
    }

    // Result only, for streams whose output does not matter.
    int result_of(const std::string& stream) { return decode(stream, 1 << 16).result; }

    size_t live_blocks = 0;
    std::filesystem::path file_path;
    std::string window_before;
};

// ---- Format edge cases ------------------------------------------------------------------------

struct ResultCase {
    const char* name;
    std::string stream;
    int result;
    std::string output;
};

std::string dynamic_header(unsigned hlit, unsigned hdist, unsigned hclen) {
    return BitWriter().bits(1, 1).bits(2, 2).bits(hlit, 5).bits(hdist, 5).bits(hclen, 4).finish();
}

// A dynamic block for "AAA": literal 'A' and end of block with 1-bit codes, no distance codes.
// Its code lengths open with repeat code 16, which repeats length 0.
std::string aaa_dynamic_block() {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(14, 4);  // 257 + 1 codes, 18 CL codes
    // Code-length code: symbols 0, 1, 16, 18 with 2-bit codes 00, 01, 10, 11.
    const unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (unsigned s : order) w.bits(s == 0 || s == 1 || s == 16 || s == 18 ? 2 : 0, 3);
    w.code(2, 2).bits(3, 2);    // 16: six zeros (0..5), from the previous length 0
    w.code(3, 2).bits(48, 7);   // 18: 59 zeros (6..64)
    w.code(1, 2);               // 'A' (65): length 1
    w.code(3, 2).bits(127, 7);  // 18: 138 zeros (66..203)
    w.code(3, 2).bits(41, 7);   // 18: 52 zeros (204..255)
    w.code(1, 2);               // 256: length 1
    w.code(0, 2);               // the one distance code: length 0
    w.code(0, 1).code(0, 1).code(0, 1).code(1, 1);
    return w.finish();
}

// A code-length code of one symbol (8) with a 1-bit code; its bits alternate, and both values
// must read as 8. 258 codes of length 8 then over-subscribe the literal/length code.
std::string single_code_length_code() {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(1, 4);  // 5 CL codes: 16, 17, 18, 0, 8
    w.bits(0, 3).bits(0, 3).bits(0, 3).bits(0, 3).bits(1, 3);
    for (int i = 0; i < 258; ++i) w.bits(i & 1, 1);
    return w.finish();
}

// Canonical codes (RFC 1951 3.2.2) for a list of code lengths.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t n = 0; n < lengths.size(); ++n)
        if (lengths[n]) codes[n] = next[lengths[n]]++;
    return codes;
}

// A dynamic block from explicit code lengths; every length is sent with a 4-bit code-length
// code (symbols 0..15), so the header itself exercises nothing special.
class DynamicBlock {
public:
    DynamicBlock(bool final, const std::vector<int>& literal, const std::vector<int>& distance)
        : literal_(literal), distance_(distance), lit_codes_(canonical_codes(literal)),
          dist_codes_(canonical_codes(distance)) {
        w_.bits(final, 1).bits(2, 2).bits((uint32_t)literal.size() - 257, 5)
            .bits((uint32_t)distance.size() - 1, 5).bits(15, 4);
        for (int i = 0; i < 19; ++i) w_.bits(i < 3 ? 0 : 4, 3);  // order: 16, 17, 18 unused
        for (int l : literal) w_.code((uint32_t)l, 4);
        for (int l : distance) w_.code((uint32_t)l, 4);
    }
    DynamicBlock& symbol(unsigned s) {
        w_.code(lit_codes_[s], literal_[s]);
        return *this;
    }
    DynamicBlock& distance(unsigned d) {
        w_.code(dist_codes_[d], distance_[d]);
        return *this;
    }
    DynamicBlock& bits(uint32_t v, int n) {
        w_.bits(v, n);
        return *this;
    }
    size_t written() const { return w_.written(); }
    std::string finish() { return w_.finish(); }

private:
    BitWriter w_;
    std::vector<int> literal_, distance_;
    std::vector<uint32_t> lit_codes_, dist_codes_;
};

// Literal/length lengths with 'a', 'b', end of block and length code 257 (length 3) at 2 bits.
std::vector<int> four_symbol_lengths() {
    std::vector<int> l(258, 0);
    l['a'] = l['b'] = l[256] = l[257] = 2;
    return l;
}

TEST_F(InflateTest, FormatEdgeCases) {
    std::string dist1_258 = BitWriter()
                                .bits(1, 1).bits(1, 2)
                                .fixed_symbol('x')
                                .fixed_symbol(285).code(0, 5)  // length 258, distance 1
                                .fixed_symbol(256)
                                .finish();
    std::string stored_then_fixed = BitWriter().bits(0, 1).bits(0, 2).finish() +
                                    std::string("\x03\x00\xFC\xFFxyz", 7) +
                                    BitWriter().bits(1, 1).bits(1, 2)
                                        .fixed_symbol('!').fixed_symbol(256).finish();
    const ResultCase cases[] = {
        {"empty final stored block", std::string("\x01\x00\x00\xFF\xFF", 5), 0, ""},
        {"stored length against complement", std::string("\x01\x05\x00\xFF\xFFhello", 10), 1, ""},
        {"block type 3", "\x07", 2, ""},
        {"287 literal/length codes", dynamic_header(30, 0, 0) + std::string(8, '\0'), 1, ""},
        {"31 distance codes", dynamic_header(0, 30, 0) + std::string(8, '\0'), 1, ""},
        {"repeat 16 as the first code length", aaa_dynamic_block(), 0, "AAA"},
        {"single 1-bit code-length code", single_code_length_code(), 2, ""},
        {"distance 1, length 258", dist1_258, 0, std::string(259, 'x')},
        {"stored block then fixed block", stored_then_fixed, 0, "xyz!"},
        {"length code 286 is invalid",
         BitWriter().bits(1, 1).bits(1, 2).fixed_symbol('a').fixed_symbol(286).finish(), 1, ""},
        {"fixed distance code 30 is invalid",
         BitWriter().bits(1, 1).bits(1, 2).fixed_symbol('a').fixed_symbol(257).code(30, 5).finish(),
         1, ""},
        {"length code without distance codes",
         DynamicBlock(true, four_symbol_lengths(), {0}).symbol('a').symbol(257).symbol(256)
             .finish(), 1, ""},
        {"no distance codes, literals only",
         DynamicBlock(true, four_symbol_lengths(), {0}).symbol('a').symbol('b').symbol(256)
             .finish(), 0, "ab"},
        {"distance code of a single 1-bit code",
         DynamicBlock(true, four_symbol_lengths(), {1}).symbol('a').symbol('b').symbol(257)
             .distance(0).symbol(256).finish(), 0, "abbbb"},
        {"the unused 1-bit distance pattern is invalid",
         DynamicBlock(true, four_symbol_lengths(), {1}).symbol('a').symbol(257).bits(1, 1)
             .symbol(256).finish(), 1, ""},
        {"incomplete literal/length code",
         DynamicBlock(true, [] { auto l = four_symbol_lengths(); l['b'] = 3; return l; }(), {1})
             .symbol('a').symbol(256).finish(), 1, ""},
        {"over-subscribed distance code",
         DynamicBlock(true, four_symbol_lengths(), {1, 1, 1}).symbol(256).finish(), 2, ""},
        // Complete codes everywhere: only the count of distance codes is wrong. Read on, the
        // lengths of 286 + 32 codes would not fit the array that holds them.
        {"31 distance codes in an otherwise sound block",
         DynamicBlock(true, four_symbol_lengths(), [] { std::vector<int> d(31, 0); d[0] = d[1] = 1;
                                                        return d; }())
             .symbol('a').symbol(256).finish(), 1, ""},
        {"32 distance codes after 286 literal/length codes",
         DynamicBlock(true, [] { auto l = four_symbol_lengths(); l.resize(286, 0); return l; }(),
                      [] { std::vector<int> d(32, 0); d[0] = d[1] = 1; return d; }())
             .symbol('a').symbol(256).finish(), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = decode(c.stream, 4096);
        EXPECT_EQ(o.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(o.advance, (ptrdiff_t)c.output.size());
            EXPECT_EQ(o.output(4096), c.output);
        } else {
            EXPECT_EQ(o.advance, 0);  // nothing decoded since the last flush is delivered
        }
    }
}

// ---- Lookup tables ----------------------------------------------------------------------------

unsigned reversed_bits(unsigned code, int length) {
    unsigned r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

// The slot a code's bits (first bit lowest, as the decoder holds them) reach through the root
// and its links; consumed: the bits the slots on the way account for.
const CodeEntry* resolve(const CodeEntry* table, int root_bits, unsigned bits, unsigned* consumed) {
    const CodeEntry* slot = &table[bits & ((1u << root_bits) - 1)];
    *consumed = 0;
    while (slot->op > OP_LITERAL && slot->op != OP_INVALID) {
        *consumed += slot->bits;
        slot = &slot->next[(bits >> *consumed) & ((1u << (slot->op - 16)) - 1)];
    }
    *consumed += slot->bits;
    return slot;
}

// Slots a built table takes from the start of its space: the root and every sub-table.
size_t slots_used(const CodeEntry* space, int root_bits) {
    size_t end = size_t(1) << root_bits;
    for (size_t i = 0; i < (size_t(1) << root_bits); ++i)
        if (space[i].op > OP_LITERAL && space[i].op != OP_INVALID)
            end = std::max(end, size_t(space[i].next - space) + (size_t(1) << (space[i].op - 16)));
    return end;
}

// Checks that every symbol with a length resolves to its slot: literal/length symbols when
// simple_count is 257, plain symbols when it is the count.
void expect_every_code_resolves(const std::vector<WORD>& lengths, UINT simple_count,
                                const CodeEntry* table, int root_bits) {
    auto codes = canonical_codes(std::vector<int>(lengths.begin(), lengths.end()));
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (!lengths[s]) continue;
        unsigned consumed = 0;
        const CodeEntry* slot =
            resolve(table, root_bits, reversed_bits(codes[s], lengths[s]), &consumed);
        ASSERT_EQ(consumed, lengths[s]) << "symbol " << s;
        if (s < std::min<UINT>(simple_count, 256)) {
            ASSERT_EQ(slot->op, OP_LITERAL) << s;
            ASSERT_EQ(slot->value, s);
        } else if (s == 256 && simple_count == 257) {
            ASSERT_EQ(slot->op, OP_END_OF_BLOCK);
        } else if (s >= simple_count) {
            ASSERT_EQ(slot->op, length_extra[s - simple_count]) << s;
            if (slot->op != OP_INVALID) {
                ASSERT_EQ(slot->value, length_base[s - simple_count]) << s;
            }
        } else {
            ASSERT_EQ(slot->op, OP_LITERAL) << s;  // plain symbols of a code-length code
            ASSERT_EQ(slot->value, s);
        }
    }
}

std::vector<WORD> fixed_literal_lengths() {
    std::vector<WORD> lengths(288);
    for (int n = 0; n < 288; ++n) lengths[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    return lengths;
}

TEST_F(InflateTest, FixedLiteralCodeIsOneRootTable) {
    std::vector<WORD> lengths = fixed_literal_lengths();
    std::vector<CodeEntry> space(1024);
    int bits = LITERAL_ROOT_BITS;
    ASSERT_EQ(build_code_table(lengths.data(), 288, 257, length_base, length_extra, space.data(),
                               &bits),
              0);
    EXPECT_EQ(bits, 9);
    EXPECT_EQ(slots_used(space.data(), bits), 512u);  // no sub-tables
    expect_every_code_resolves(lengths, 257, space.data(), bits);
    // 7-bit codes (256..279) fill four slots, 9-bit codes one; 286 and 287 are invalid.
    unsigned end_of_block = reversed_bits(0, 7);
    for (unsigned high = 0; high < 4; ++high)
        EXPECT_EQ(space[end_of_block | high << 7].op, OP_END_OF_BLOCK);
    EXPECT_EQ(space[reversed_bits(0xC0 + 5, 8)].value, 258);
    EXPECT_EQ(space[reversed_bits(0xC0 + 6, 8)].op, OP_INVALID);
    EXPECT_EQ(space[reversed_bits(0xC0 + 7, 8) | 256].op, OP_INVALID);
    EXPECT_EQ(space[reversed_bits(0x1FF, 9)].value, 255);
}

TEST_F(InflateTest, FixedDistanceCodeHasTwoInvalidCodes) {
    std::vector<WORD> lengths(32, 5);
    std::vector<CodeEntry> space(32);
    int bits = 5;
    ASSERT_EQ(build_code_table(lengths.data(), 32, 0, distance_base, distance_extra, space.data(),
                               &bits),
              0);
    EXPECT_EQ(bits, 5);
    int invalid = 0;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(space[i].bits, 5);
        if (space[i].op == OP_INVALID) {
            ++invalid;
            EXPECT_TRUE(i == 0x0F || i == 0x1F);  // 11110 and 11111, bit-reversed
        }
    }
    EXPECT_EQ(invalid, 2);
    EXPECT_EQ(space[0].value, 1);      // code 0: distance 1
    EXPECT_EQ(space[0x17].op, 13);     // code 29 (11101): 13 extra bits
    EXPECT_EQ(space[0x17].value, 24577);
}

TEST_F(InflateTest, BuildResults) {
    struct Case {
        std::vector<WORD> lengths;
        int requested, result, bits;
        size_t slots;  // of a table made
    } cases[] = {
        {{0, 0, 0}, 9, 0, 0, 1},           // no codes: one invalid slot
        {{1, 1, 1}, 9, 2, -1, 0},          // over-subscribed: no table
        {{2, 1, 3, 3, 3}, 9, 2, -1, 0},
        {{1, 2}, 9, 1, -1, 0},             // incomplete: no table
        {{2, 2, 3}, 9, 1, -1, 0},
        {{0, 1, 0}, 9, 0, 1, 2},           // one 1-bit code is accepted
        {{2, 2, 2, 2}, 9, 0, 2, 4},        // root width lowered to the longest code
        {{3, 3, 3, 3, 3, 3, 3, 3}, 2, 0, 2, 4 + 4 * 2},  // every root slot links on
        // Sub-tables of two widths: the 3-bit codes' of one bit, the 4-bit codes' of two.
        {{2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4}, 2, 0, 2, 4 + 2 + 4 + 4},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 6, 0, 6, 64 + 512},
    };
    const BYTE UNTOUCHED = 0xEE;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lengths));
        std::vector<CodeEntry> space(1024);
        std::fill_n(reinterpret_cast<BYTE*>(space.data()), space.size() * sizeof(CodeEntry),
                    UNTOUCHED);
        int bits = c.requested;
        int result = build_code_table(c.lengths.data(), (UINT)c.lengths.size(), 19, nullptr,
                                      nullptr, space.data(), &bits);
        EXPECT_EQ(result, c.result);
        if (c.bits < 0) {
            EXPECT_EQ(space[0].op, UNTOUCHED);
            continue;
        }
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(slots_used(space.data(), bits), c.slots);
        EXPECT_EQ(space[c.slots].op, UNTOUCHED);
        expect_every_code_resolves(c.lengths, 19, space.data(), bits);
        size_t invalid = std::count_if(space.begin(), space.begin() + (std::ptrdiff_t)c.slots,
                                       [](const CodeEntry& e) { return e.op == OP_INVALID; });
        // Only a code without codes and the lone 1-bit code have a pattern that names nothing.
        bool one_invalid = c.slots == 1 || c.slots == 2;
        EXPECT_EQ(invalid, one_invalid ? 1u : 0u);
    }
}

// The largest table of any complete code of at most `symbols` codes of up to 15 bits, for a
// root of root_bits, found by searching every shape such a code can have; and the lengths of
// one code that makes it. The table is the root and, for every root slot whose codes are
// longer, a sub-table as wide as the longest of them needs. Codes are placed shortest first, so
// at each length the patterns still open are the last ones of the code space and that length's
// codes fill them from the front: a root slot's sub-table is as wide as the length at which its
// last open pattern is filled.
struct LargestTable {
    size_t slots = 0;
    std::vector<WORD> lengths;
};

LargestTable largest_table(int symbols, int root_bits) {
    const int LONGEST = 15;
    auto at = [&](int length, int open, int left) {
        return ((size_t)length * (symbols + 1) + open) * (symbols + 1) + left;
    };
    std::vector<int> most((LONGEST + 1) * (size_t)(symbols + 1) * (symbols + 1), -2);
    std::vector<int> choice(most.size(), 0);
    // Sub-table slots still to come with `open` patterns at `length` and `left` codes to
    // spend; -1 when no complete code fits.
    std::function<int(int, int, int)> search = [&](int length, int open, int left) -> int {
        if (open > left) return -1;
        int& best = most[at(length, open, left)];
        if (best != -2) return best;
        best = -1;
        int per_slot = 1 << (length - root_bits);         // a root slot's patterns here
        int first = open % per_slot ? open % per_slot : per_slot;  // of the first open slot
        for (int codes = length == LONGEST ? open : 0; codes <= std::min(open, left); ++codes) {
            int rest = codes == open ? 0 : search(length + 1, 2 * (open - codes), left - codes);
            if (rest < 0) continue;
            int filled = codes >= first ? 1 + (codes - first) / per_slot : 0;
            if (filled * per_slot + rest > best) {
                best = filled * per_slot + rest;
                choice[at(length, open, left)] = codes;
            }
        }
        return best;
    };
    LargestTable largest;
    int best_open = 0;
    for (int open = 1; open <= 1 << root_bits; ++open) {
        // The root slots before the open ones hold one code for each bit of their number.
        int short_codes = __builtin_popcount((1u << root_bits) - open);
        int sub = search(root_bits + 1, 2 * open, symbols - short_codes);
        if (sub >= 0 && (size_t)sub + (1u << root_bits) > largest.slots) {
            largest.slots = (size_t)sub + (1u << root_bits);
            best_open = open;
        }
    }
    unsigned covered = (1u << root_bits) - best_open;
    for (int length = 1; length <= root_bits; ++length)
        if (covered & (1u << (root_bits - length))) largest.lengths.push_back((WORD)length);
    for (int length = root_bits + 1, open = 2 * best_open,
             left = symbols - (int)largest.lengths.size();
         open > 0; ++length) {
        int codes = choice[at(length, open, left)];
        largest.lengths.insert(largest.lengths.end(), codes, (WORD)length);
        open = 2 * (open - codes);
        left -= codes;
    }
    largest.lengths.resize(symbols, 0);
    return largest;
}

// The code space's bounds are the largest tables there are, and the builder takes exactly that
// much for a code that makes one.
TEST_F(InflateTest, TableBoundsAreTheLargestTablesOfAnyCode) {
    struct Case {
        int symbols, root_bits;
        UINT bound;
        UINT simple_count;
        const WORD *bases, *extras;
    } cases[] = {
        {286, LITERAL_ROOT_BITS, LITERAL_SPACE, 257, length_base, length_extra},
        {30, DISTANCE_ROOT_BITS, DISTANCE_SPACE, 0, distance_base, distance_extra},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbols);
        LargestTable largest = largest_table(c.symbols, c.root_bits);
        EXPECT_EQ(largest.slots, c.bound);
        std::vector<CodeEntry> space(4096);
        int bits = c.root_bits;
        ASSERT_EQ(build_code_table(largest.lengths.data(), (UINT)c.symbols, c.simple_count,
                                   c.bases, c.extras, space.data(), &bits), 0);
        EXPECT_EQ(bits, c.root_bits);
        EXPECT_EQ(slots_used(space.data(), bits), largest.slots);
    }
}

// Random complete codes of every shape: each code resolves to its symbol, within the bound.
TEST_F(InflateTest, RandomCompleteCodesResolveWithinTheirBound) {
    uint32_t x = 77;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int round = 0; round < 3000; ++round) {
        bool literal = round % 2 == 0;
        UINT symbols = literal ? 286 : 30;
        // Split a random code into two one bit longer until the code has the codes wanted.
        std::vector<WORD> codes = {1, 1};
        size_t wanted = 2 + next() % (symbols - 1);
        for (int tries = 0; codes.size() < wanted && tries < 5000; ++tries) {
            size_t pick = next() % codes.size();
            if (codes[pick] == 15) continue;
            codes[pick]++;
            codes.push_back(codes[pick]);
        }
        std::vector<WORD> lengths(symbols, 0);
        for (WORD length : codes) {
            size_t s = next() % symbols;
            while (lengths[s]) s = (s + 1) % symbols;
            lengths[s] = length;
        }
        std::vector<CodeEntry> space(literal ? LITERAL_SPACE : DISTANCE_SPACE);
        int bits = literal ? LITERAL_ROOT_BITS : DISTANCE_ROOT_BITS;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(build_code_table(lengths.data(), symbols, literal ? 257 : 0,
                                   literal ? length_base : distance_base,
                                   literal ? length_extra : distance_extra, space.data(), &bits),
                  0);
        ASSERT_LE(slots_used(space.data(), bits), space.size());
        if (literal) expect_every_code_resolves(lengths, 257, space.data(), bits);
        if (HasFatalFailure()) return;
    }
}

// Every code of a table decodes to its symbol through the root and its sub-tables.
TEST_F(InflateTest, DeepCodesResolveThroughSubTables) {
    std::vector<WORD> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    std::vector<CodeEntry> space((1u << 15) + 2);  // a 1-bit root links to 14 bits more
    for (int requested : {1, 6, 9, 15}) {
        int bits = requested;
        ASSERT_EQ(build_code_table(lengths.data(), 16, 16, nullptr, nullptr, space.data(), &bits),
                  0);
        EXPECT_EQ(bits, requested);
        expect_every_code_resolves(lengths, 16, space.data(), bits);
    }
}

// The decoder takes no memory of its own: with every allocation failing, streams of every
// kind of block decode as ever, in every form.
TEST_F(InflateTest, DecodingAllocatesNothing) {
    std::string data = mixed_data(60000, 5);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED})
        for (int level : {0, 1, 9})
            for (RunFn run : {inflate_run, inflate_run_plain, inflate_run_hold32}) {
                SCOPED_TRACE("level " + std::to_string(level));
                host_fail_allocation(1);
                int unwound = 0;
                Outcome o = decode_guarded(deflate_with(data, level, strategy), data.size(), run,
                                           &unwound);
                host_fail_allocation(0);
                EXPECT_EQ(unwound, 0);
                EXPECT_TRUE(host_message_log().empty());
                EXPECT_EQ(o.result, 0);
                EXPECT_TRUE(o.output(data.size()) == data);
            }
}

// ---- The sink ---------------------------------------------------------------------------------

TEST_F(InflateTest, MemoryModeAdvancesOutPtrExactly) {
    std::string data = mixed_data(4295, 7);
    Outcome o = decode(deflate_with(data, 6, Z_DEFAULT_STRATEGY), 5000);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.advance, 4295);
    EXPECT_EQ(o.out_count, 4295 - 2048 * 2);
    EXPECT_EQ(o.output(5000), data);
    EXPECT_EQ(o.block.substr(4295), std::string(5000 + GUARD_BYTES - 4295, char(GUARD)));
}

TEST_F(InflateTest, MemoryModeDropsOutputPastTheLimit) {
    std::string data = mixed_data(70000, 8);  // more than two window flushes
    for (size_t capacity : {0u, 1u, 600u, 2048u, 5619u, 40000u}) {
        Outcome o = decode(deflate_with(data, 9, Z_DEFAULT_STRATEGY), capacity);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.advance, 70000);  // out_ptr runs on; nothing is stored past the block
        EXPECT_EQ(o.block.substr(0, capacity), data.substr(0, capacity)) << capacity;
        EXPECT_EQ(o.block.substr(capacity), std::string(GUARD_BYTES, char(GUARD))) << capacity;
    }
}

// Output leaves through flush_output in portions of exactly 2048 bytes.
TEST_F(InflateTest, PortionsReachFlushOutput) {
    std::string data = mixed_data(40000, 9);
    std::string stream = deflate_with(data, 6, Z_DEFAULT_STRATEGY);
    std::vector<BYTE> block(40000 + 100, 0);
    state.in_ptr = reinterpret_cast<BYTE*>(stream.data());
    state.in_count = (LONG)stream.size();
    state.memory_sink = 1;
    state.out_ptr = block.data() + 100;
    state.out_count = 100;  // a sink that already holds 100 bytes
    state.out_limit = block.data() + block.size();
    ASSERT_EQ(inflate_run(), 0);
    EXPECT_EQ(state.out_ptr, block.data() + block.size());
    EXPECT_EQ(state.out_count, (LONG)((40000 + 100) % 2048));
    EXPECT_EQ(std::string(block.begin() + 100, block.end()), data);
    state.memory_sink = 0;
}

// ---- Input that runs dry ----------------------------------------------------------------------

TEST_F(InflateTest, StreamThatNeverEndsStopsSoon) {
    struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        // A fixed block of 9-bit literals 255: every further 0xFF repeats them for ever.
        {"repeating literals", std::string("\xFB\xFF", 2)},
        {"stored block longer than its input", std::string("\x01\xFF\xFF\x00\x00" "abc", 8)},
        {"no bytes at all", std::string()},
        {"matches that keep repeating",
         BitWriter().bits(0, 1).bits(1, 2).fixed_symbol('z').fixed_symbol(285).code(0, 5)
             .finish()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = decode(c.stream, 1 << 20);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.advance, 0);
        EXPECT_EQ(o.dry_pulls, 5);
        EXPECT_EQ(o.in_taken, (ptrdiff_t)c.stream.size());
    }
}

// A valid stream reads at most two bytes past its end, and those pulls do no harm.
TEST_F(InflateTest, LookAheadPastTheEndIsHarmless) {
    for (int level = 1; level <= 9; level += 4)
        for (size_t size : {0u, 1u, 2u, 3u, 100u, 1000u, 33000u}) {
            std::string data = mixed_data(size, (uint32_t)(size + level));
            std::string stream = deflate_with(data, level, Z_DEFAULT_STRATEGY);
            Outcome o = decode(stream, size + 1);
            ASSERT_EQ(o.result, 0);
            EXPECT_EQ(o.output(size + 1), data);
            EXPECT_LE(o.dry_pulls, 2);
        }
    // End of block as the very last bit of the stream, read through a 9-bit lookup.
    std::vector<int> lengths(257, 0);
    lengths[256] = 1;
    for (int i = 0; i < 8; ++i) lengths['a' + i] = 2 + i;
    lengths['i'] = 9;
    DynamicBlock block(true, lengths, {0});
    while ((block.written() + 1) % 8) block.symbol('b');
    std::string stream = block.symbol(256).finish();
    Outcome o = decode(stream, 1000);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output(1000), std::string(o.advance, 'b'));
    EXPECT_EQ(o.in_taken, (ptrdiff_t)stream.size());
    EXPECT_EQ(o.dry_pulls, 1);
}

// ---- Agreement with zlib ----------------------------------------------------------------------

TEST_F(InflateTest, ZlibStreamsOfEveryLevelAndStrategy) {
    const std::string data = mixed_data(150000, 42);
    const struct {
        const char* name;
        int strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED},
                      {"huffman-only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE}, {"fixed", Z_FIXED}};
    for (int level = 0; level <= 9; ++level)
        for (const auto& s : strategies) {
            SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level));
            std::string stream = deflate_with(data, level, s.strategy);
            Outcome o = decode(stream, data.size());
            ASSERT_EQ(o.result, 0);
            EXPECT_EQ(o.advance, (ptrdiff_t)data.size());
            EXPECT_TRUE(o.output(data.size()) == data);
            EXPECT_EQ(o.in_taken, (ptrdiff_t)stream.size());
        }
}

// Periodic data makes long matches whose source and destination cross the end of the window
// at different moments, and distances of every size up to 32768.
TEST_F(InflateTest, MatchesAcrossTheWindowEnd) {
    for (size_t period : {1u, 3u, 7u, 8u, 100u, 5000u, 32767u, 32768u}) {
        std::string unit = mixed_data(period, (uint32_t)period);
        std::string data;
        while (data.size() < 140000) data += unit;
        std::string stream = deflate_with(data, 9, Z_DEFAULT_STRATEGY);
        Outcome fast = decode(stream, data.size());
        ASSERT_EQ(fast.result, 0) << period;
        EXPECT_TRUE(fast.output(data.size()) == data) << period;
        expect_same(fast, decode(stream, data.size(), inflate_run_plain));
        expect_same(fast, decode(stream, data.size(), inflate_run_hold32));
    }
}

// Distances are not checked against the bytes decoded so far: a copy that reaches back before
// the stream's start takes what an earlier stream left in the window. The expected bytes come
// from a plain model of the 32 KiB window.
TEST_F(InflateTest, CopiesReachingBeforeTheStreamStart) {
    window_before = mixed_data(32768, 99);
    struct Case {
        size_t literals;  // literals before the copy
        unsigned length, distance;
    } cases[] = {
        {0, 258, 32765},  // source 3 bytes ahead of the destination
        {0, 258, 32768},  // source and destination the same
        {2, 200, 5},      // source wraps after 3 bytes, then repeats a 5-byte period
        {1, 10, 32767},   // source 2 ahead
        {7, 258, 32760},  // source 1 ahead
        {0, 6, 30000},    // short copy from far away
        {3, 258, 20},     // wrapped source, then a period over 8 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        // Length and distance codes with their extra bits, for the fixed code.
        unsigned lcode = 257, lextra = 0, lbits = 0;
        for (unsigned code = 257; code <= 285; ++code)
            if (length_base[code - 257] <= c.length) lcode = code;
        lbits = length_extra[lcode - 257];
        lextra = c.length - length_base[lcode - 257];
        unsigned dcode = 0;
        for (unsigned code = 0; code < 30; ++code)
            if (distance_base[code] <= c.distance) dcode = code;
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        std::string model = window_before;
        size_t pos = 0;
        for (size_t i = 0; i < c.literals; ++i) {
            w.fixed_symbol('a' + i);
            model[pos++] = char('a' + i);
        }
        w.fixed_symbol(lcode).bits(lextra, (int)lbits);
        w.code(dcode, 5).bits(c.distance - distance_base[dcode], distance_extra[dcode]);
        w.fixed_symbol(256);
        size_t from = (pos + 32768 - c.distance) % 32768;
        for (unsigned i = 0; i < c.length; ++i) {
            model[pos] = model[from];
            pos = (pos + 1) % 32768;
            from = (from + 1) % 32768;
        }
        std::string stream = w.finish();
        Outcome o = decode(stream, 1000);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.output(1000), model.substr(0, c.literals + c.length));
        expect_same(o, decode(stream, 1000, inflate_run_plain));
        expect_same(o, decode(stream, 1000, inflate_run_hold32));
    }
}

// Streams read from a file: refills happen exactly where the byte-at-a-time form has them, so
// the file stands at the same place afterwards.
TEST_F(InflateTest, FileInputMatchesTheByteAtATimeForm) {
    for (size_t size : {0u, 500u, 2047u, 4096u, 9000u, 70000u})
        for (int level : {0, 1, 9}) {
            std::string data = mixed_data(size, (uint32_t)size * 3 + level);
            std::string stream = deflate_with(data, level, Z_DEFAULT_STRATEGY);
            for (const std::string& trailer : {std::string(), std::string(3000, 'T')}) {
                SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
                Outcome fast = decode_from_file(stream, trailer, size);
                ASSERT_EQ(fast.result, 0);
                EXPECT_TRUE(fast.output(size) == data);
                expect_same(fast, decode_from_file(stream, trailer, size, inflate_run_plain));
                expect_same(fast, decode_from_file(stream, trailer, size, inflate_run_hold32));
            }
        }
}

// Damaged streams: both forms stop at the same place with the same result and output.
TEST_F(InflateTest, DamagedStreamsMatchTheByteAtATimeForm) {
    uint32_t x = 2024;
    auto next = [&x] { return x = x * 1664525u + 1013904223u, x >> 8; };
    std::vector<std::string> streams;
    for (int level : {1, 6, 9})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
            streams.push_back(deflate_with(mixed_data(60000, level * 7 + strategy), level, strategy));
    streams.push_back(deflate_with(mixed_data(5000, 3), 0, Z_DEFAULT_STRATEGY));
    int results[3] = {};
    for (int round = 0; round < 400; ++round) {
        std::string s = streams[next() % streams.size()];
        switch (next() % 4) {
        case 0:  // flipped bits
            for (int i = 0, n = 1 + next() % 3; i < n; ++i) s[next() % s.size()] ^= char(1 << (next() % 8));
            break;
        case 1:  // cut short
            s.resize(next() % s.size());
            break;
        case 2:  // a stretch of noise
            for (size_t at = next() % s.size(), n = 1 + next() % 40; n-- && at < s.size(); ++at)
                s[at] = char(next());
            break;
        default:  // flipped bit and cut
            s[next() % s.size()] ^= char(1 << (next() % 8));
            s.resize(s.size() - next() % (s.size() / 2));
            break;
        }
        size_t capacity = next() % 2 ? 60000 : next() % 70000;
        SCOPED_TRACE("round " + std::to_string(round));
        Outcome fast = decode(s, capacity);
        expect_same(fast, decode(s, capacity, inflate_run_plain));
        expect_same(fast, decode(s, capacity, inflate_run_hold32));
        if (round % 8 == 0) {
            Outcome file = decode_from_file(s, "trailer", capacity);
            expect_same(file, decode_from_file(s, "trailer", capacity, inflate_run_plain));
            expect_same(file, decode_from_file(s, "trailer", capacity, inflate_run_hold32));
        }
        ASSERT_GE(fast.result, 0);
        ASSERT_LE(fast.result, 2);
        results[fast.result]++;
        if (HasFailure()) break;
    }
    // The damage reaches every kind of ending.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
    EXPECT_GT(results[2], 0);
}

}  // namespace
