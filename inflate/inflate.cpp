// Raw Deflate decoding over the global state: per-block lookup tables of CodeEntry slots (a root
// table and sub-tables chained behind it), a 32 KiB window flushed into the sink in portions of
// 2048 bytes, bits pulled through next_byte only when a step needs them. The fast paths (bytes
// taken straight from in_ptr, a word-wide look-ahead loop, chunked copies) keep every observable
// effect of that byte-at-a-time rule: the same bytes pulled at the same moments, the same output.
#include "inflate/inflate.h"
#include "inflate/inflate_io.h"
#include "core/run_state.h"
#include "core/abort.h"

const WORD low_bit_masks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

const WORD code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Codes 257..287; 286 and 287 carry 99 extra bits, which makes their slots invalid.
const WORD length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                              35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const WORD length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                               3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

const WORD distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const WORD distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// INFLATE_BYTE_AT_A_TIME builds the plain form: every byte through next_byte, every copy one
// byte at a time. Tests and fuzzers compile it beside this one and compare the two.

namespace {

enum : UINT {
    MAX_CODE_BITS = 16,
    MAX_CODES = 288,
    LENGTH_CODES_MAX = 286,
    DISTANCE_CODES_MAX = 30,
    // A valid stream is never read more than two bytes past its end; beyond this many pulls
    // that get no byte the stream is damaged and would otherwise decode for ever.
    DRY_PULL_LIMIT = 4,
};

// Eight and sixteen bytes at any address, without a library call and without aliasing trouble.
typedef unsigned long long __attribute__((__may_alias__, __aligned__(1))) Chunk;
typedef unsigned char __attribute__((__vector_size__(16), __may_alias__, __aligned__(1))) Wide;
typedef unsigned int __attribute__((__may_alias__, __aligned__(1))) Quad;

inline void put_chunk(BYTE* dst, const BYTE* src) {
    *reinterpret_cast<Chunk*>(dst) = *reinterpret_cast<const Chunk*>(src);
}

// Copies n bytes between regions that do not overlap.
inline void copy_block(BYTE* dst, const BYTE* src, UINT n) {
#ifdef INFLATE_BYTE_AT_A_TIME
    while (n--) *dst++ = *src++;
#elif defined(_WIN32)
    // The stub has no library: the string move is short and, on processors of the last decade,
    // as fast as a library copy for the long runs that come here.
    __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
#else
    __builtin_memcpy(dst, src, n);
#endif
}

// Copies n bytes front to back exactly as a byte-at-a-time loop would, also when the regions
// overlap (a source just behind the destination repeats itself).
inline void copy_forward(BYTE* dst, const BYTE* src, UINT n) {
#ifdef INFLATE_BYTE_AT_A_TIME
    while (n--) *dst++ = *src++;
#else
    UINT_PTR ahead = (UINT_PTR)dst - (UINT_PTR)src;
    UINT_PTR behind = (UINT_PTR)src - (UINT_PTR)dst;
    if (ahead >= 8 && behind >= 8) {
        // Eight or more bytes apart: a chunk never reads what the same chunk writes, and bytes
        // copied twice by the last, overlapping chunk come out the same.
        if (n >= 8) {
            BYTE* end = dst + n;
            const BYTE* src_end = src + n;
            for (; n >= 8; n -= 8, dst += 8, src += 8) put_chunk(dst, src);
            if (n) put_chunk(end - 8, src_end - 8);
        } else if (n >= 4) {
            unsigned head = *reinterpret_cast<const Quad*>(src);
            unsigned tail = *reinterpret_cast<const Quad*>(src + n - 4);
            *reinterpret_cast<Quad*>(dst) = head;
            *reinterpret_cast<Quad*>(dst + n - 4) = tail;
        } else {
            while (n--) *dst++ = *src++;
        }
        return;
    }
    if (ahead - 1 < 7) {
        // Destination 1 to 7 bytes ahead: lay down the first bytes one at a time, then copy
        // from a point a whole number of periods back that is at least 8 bytes behind.
        UINT head = n < 8 ? n : 8;
        n -= head;
        while (head--) *dst++ = *src++;
        if (!n) return;
        UINT period = (UINT)ahead;
        while (period < 8) period += (UINT)ahead;
        src = dst - period;
    }
    // Here the source is at least 8 bytes behind, or ahead of the destination (or the same).
    for (; n >= 8; n -= 8, dst += 8, src += 8) put_chunk(dst, src);
    while (n--) *dst++ = *src++;
#endif
}

// Working copies of the bit buffer and the byte source, kept in locals by the block operations.
struct Bits {
    DWORD buffer;
    UINT count;
    const BYTE* in;  // bytes that can be taken without a refill
    LONG avail;
};

inline void load_bits(Bits& b) {
    b.buffer = state.bit_buffer;
    b.count = state.bit_count;
    b.in = state.in_ptr;
    b.avail = state.in_count;
}

// Hands the byte source back; the last byte taken directly becomes the pulled byte. Out of
// line like need: it runs once per block, refill or window flush.
__attribute__((noinline)) void sync_source(Bits& b) {
    if (b.in != state.in_ptr) {
        state.pulled_byte = b.in[-1];
        state.in_ptr = const_cast<BYTE*>(b.in);
    }
    state.in_count = b.avail;
}

inline void store_bits(const Bits& b) {
    state.bit_buffer = b.buffer;
    state.bit_count = (WORD)b.count;
}

// One pull through next_byte (a refill, or input used up) with the source handed back in
// state. Returns the byte, or -1 once the stream has run dry for good.
__attribute__((noinline)) int pull_through_source() {
    if (!next_byte(&state.pulled_byte) && ++state.dry_pulls > DRY_PULL_LIMIT) return -1;
    return state.pulled_byte;
}

// Makes at least n bits available (n <= 16). A byte still waiting at in_ptr is exactly what
// next_byte would deliver, so it is taken directly. Out of line: it runs only outside the hot
// loop (fast_symbols), and one call per use keeps the stub small.
__attribute__((noinline)) bool need(Bits& b, UINT n) {
    while (b.count < n) {
#ifdef INFLATE_BYTE_AT_A_TIME
        if (false) {
#else
        if (b.avail > 0) {
#endif
            b.buffer |= (DWORD)*b.in++ << b.count;
            b.avail--;
        } else {
            sync_source(b);
            int byte = pull_through_source();
            if (byte < 0) return false;
            b.buffer |= (DWORD)byte << b.count;
            b.in = state.in_ptr;
            b.avail = state.in_count;
        }
        b.count += 8;
    }
    return true;
}

__attribute__((always_inline)) inline void drop(Bits& b, UINT n) {
    b.buffer >>= n;
    b.count -= n;
}

// The same as masking with low_bit_masks[n], without the table read in the decoding chain.
inline UINT low_bits(const Bits& b, UINT n) { return b.buffer & ((1u << n) - 1); }

// Takes the next n bits (n <= 16); -1 once the input has run dry for good.
__attribute__((noinline)) int take(Bits& b, UINT n) {
    if (!need(b, n)) return -1;
    UINT value = low_bits(b, n);
    drop(b, n);
    return (int)value;
}

// Follows sub-table links from a root slot; none when the bits name no code or the input ran
// dry for good.
__attribute__((always_inline)) inline const CodeEntry* walk_links(Bits& b, const CodeEntry* slot) {
    UINT op = slot->op;
    while (op > OP_LITERAL) {
        if (op == OP_INVALID) return nullptr;
        drop(b, slot->bits);
        if (!need(b, op - 16)) return nullptr;
        slot = slot->next + low_bits(b, op - 16);
        op = slot->op;
    }
    return slot;
}

// Working copy of where output goes (inflate_io.h).
struct Out {
    BYTE* base;
    UINT pos;
    UINT end;
};

inline void load_out(Out& o) {
    o.base = state.window_base;
    o.pos = state.window_pos;
    o.end = state.window_end;
}

// Hands the output so far to the sink (the source handed back first: a flush may write a file
// and run the busy pump) and takes back where output goes on.
__attribute__((noinline)) void hand_on(Bits& b, Out& o) {
    sync_source(b);
    flush_window(o.pos, FLUSH_FULL);
    load_out(o);
}

// Where the byte distance back from pos lies: in the area, or before its start in the tail of
// the window; *room: how many bytes on from there the source stays in that part.
inline const BYTE* match_source(const Out& o, UINT distance, UINT* room) {
    if (distance <= o.pos) {
        *room = ~0u;
        return o.base + o.pos - distance;
    }
    *room = distance - o.pos;
    return state.window + WINDOW_SPAN - *room;
}

}  // namespace

void release_code_table(CodeEntry* table) {
    while (table) {
        CodeEntry* front = table - 1;
        table = front->next;
        LocalFree(front);
    }
}

int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry** table, int* lookup_bits) {
    UINT length_count[MAX_CODE_BITS + 1] = {};
    for (UINT n = 0; n < count; ++n) length_count[lengths[n]]++;
    *table = nullptr;
    if (length_count[0] == count) {
        *lookup_bits = 0;
        return 0;
    }

    UINT min_len = 1;
    while (!length_count[min_len]) ++min_len;
    UINT max_len = MAX_CODE_BITS;
    while (!length_count[max_len]) --max_len;
    int l = *lookup_bits;
    if (l < (int)min_len) l = (int)min_len;
    if (l > (int)max_len) l = (int)max_len;
    *lookup_bits = l;

    // Check the code; patterns left over become codes without a symbol at the longest length.
    int unused = 1 << min_len;
    for (UINT k = min_len; k < max_len; ++k, unused <<= 1)
        if ((unused -= (int)length_count[k]) < 0) return 2;
    if ((unused -= (int)length_count[max_len]) < 0) return 2;
    length_count[max_len] += (UINT)unused;

    // Symbols by code length, then by value.
    UINT offset[MAX_CODE_BITS + 1];
    offset[1] = 0;
    for (UINT k = 1; k < max_len; ++k) offset[k + 1] = offset[k] + length_count[k];
    WORD sorted[MAX_CODES];
    for (UINT n = 0; n < count; ++n)
        if (lengths[n]) sorted[offset[lengths[n]]++] = (WORD)n;
    const WORD* symbol = sorted;
    const WORD* symbols_end = sorted + offset[max_len];

    CodeEntry* level_table[MAX_CODE_BITS];
    UINT level_code[MAX_CODE_BITS + 1];
    CodeEntry** chain = table;
    CodeEntry* current = nullptr;
    UINT current_size = 0;
    int h = -1;
    int w = -l;
    UINT code = 0;
    WORD last_value = 0;
    level_code[0] = 0;

    for (UINT k = min_len; k <= max_len; ++k) {
        UINT left = length_count[k];
        while (left--) {
            while ((int)k > w + l) {
                ++h;
                w += l;
                UINT limit = max_len - (UINT)w;
                if (limit > (UINT)l) limit = (UINT)l;
                UINT j = k - (UINT)w;
                UINT f = 1u << j;
                if (f > left + 1) {
                    // Too few codes of this length to fill a k - w bit table: widen it while
                    // the longer codes use the room up.
                    f -= left + 1;
                    UINT at = k;
                    while (++j < limit) {
                        f <<= 1;
                        if (f <= length_count[++at]) break;
                        f -= length_count[at];
                    }
                }
                current_size = 1u << j;
                CodeEntry* block = static_cast<CodeEntry*>(
                    LocalAlloc(LMEM_ZEROINIT, (current_size + 1) * sizeof(CodeEntry)));
                if (!block) {
                    if (h) release_code_table(level_table[0]);
                    fatal_message(NOT_ENOUGH_MEMORY);
                }
                *chain = block + 1;
                chain = &block->next;
                current = block + 1;
                level_table[h] = current;
                if (h) {
                    level_code[h] = code;
                    CodeEntry& link = level_table[h - 1][code >> (w - l)];
                    link.op = (BYTE)(16 + j);
                    link.bits = (BYTE)l;
                    link.next = current;
                }
            }

            CodeEntry slot;
            slot.bits = (BYTE)(k - (UINT)w);
            if (symbol >= symbols_end) {
                slot.op = OP_INVALID;
                slot.value = last_value;
            } else if (*symbol < simple_count) {
                slot.op = *symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                slot.value = *symbol++;
            } else {
                slot.op = (BYTE)extras[*symbol - simple_count];
                slot.value = bases[*symbol - simple_count];
                ++symbol;
            }
            last_value = slot.value;

            UINT step = 1u << (k - (UINT)w);
            for (UINT j = code >> w; j < current_size; j += step) current[j] = slot;

            // Next code, kept bit-reversed.
            UINT bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            while ((code & ((1u << w) - 1)) != level_code[h]) {
                --h;
                w -= l;
            }
        }
    }
    return unused != 0 && max_len != 1 ? 1 : 0;
}

#ifndef INFLATE_BYTE_AT_A_TIME
namespace {

// The look-ahead buffer is a machine word: 64-bit words hold a whole symbol with its extra
// bits after one refill; 32-bit words (the 32-bit stub) refill before the distance and, when
// short, before its extra bits: 9 bytes at most are read from where a symbol starts.
#ifndef INFLATE_HOLD_TYPE
#define INFLATE_HOLD_TYPE UINT_PTR  // tests build the 32-bit form on 64-bit hosts too
#endif
typedef INFLATE_HOLD_TYPE Hold;
typedef INFLATE_HOLD_TYPE __attribute__((__may_alias__, __aligned__(1))) LoadWord;
const UINT HOLD_BITS = sizeof(Hold) * 8;

enum : UINT {
    FAST_INPUT = HOLD_BITS == 64 ? 8 : 12,  // bytes that must wait at the source per symbol
    MAX_MATCH = 258,
    FAST_STOPPED = 2,                       // fast_symbols: no room left, go on one at a time
};

// Decodes symbols while at least FAST_INPUT bytes wait at the source and the window has room
// for a whole match, so that no refill and no flush can fall inside a symbol. Bits are taken
// a word at a time into a word-wide buffer; beside it runs the count of bits that the
// byte-at-a-time rule would hold (pulled only when a step needs more than it holds). On leaving,
// the bytes read ahead of that count go back to the source, so the source, the pulled byte and
// the bit buffer end up exactly as that rule leaves them. Returns 0 at the end of the block,
// 1 on an invalid code, FAST_STOPPED when it ran out of room.
int fast_symbols(Bits& b, Out& o, UINT fast_end, const CodeEntry* literal_table,
                 const CodeEntry* distance_table, UINT literal_bits, UINT distance_bits) {
    const BYTE* in = b.in;
    const BYTE* const in_end = b.in + b.avail;
    Hold hold = b.buffer;
    UINT held = b.count;  // bits in hold
    UINT lazy = b.count;  // bits the byte-at-a-time rule would hold
    BYTE* const base = o.base;
    const BYTE* const window_tail = state.window + WINDOW_SPAN;
    UINT p = o.pos;
    const UINT literal_mask = (1u << literal_bits) - 1;
    const UINT distance_mask = (1u << distance_bits) - 1;
    int result = FAST_STOPPED;

#define FAST_NEED(n)                      \
    do {                                  \
        lazy += lazy < (n) ? 8 : 0;       \
        lazy += lazy < (n) ? 8 : 0;       \
    } while (0)
// Fills hold up to HOLD_BITS - 8 bits or more, a whole number of bytes taken.
#define FAST_REFILL()                                           \
    do {                                                        \
        hold |= *reinterpret_cast<const LoadWord*>(in) << held; \
        in += (HOLD_BITS - 1 - held) >> 3;                      \
        held |= HOLD_BITS - 8;                                  \
    } while (0)
#define FAST_DROP(n)       \
    do {                   \
        UINT n_ = (n);     \
        hold >>= n_;       \
        held -= n_;        \
        lazy -= n_;        \
    } while (0)

    while (in_end - in >= (ptrdiff_t)FAST_INPUT && p < fast_end) {
        FAST_REFILL();  // 24 bits or more: a length code with its extra bits fits

        FAST_NEED(literal_bits);
        const CodeEntry* slot = literal_table + (hold & literal_mask);
        UINT op = slot->op;
        while (op > OP_LITERAL) {
            if (op == OP_INVALID) goto invalid;
            FAST_DROP(slot->bits);
            FAST_NEED(op - 16);
            slot = slot->next + (hold & ((1u << (op - 16)) - 1));
            op = slot->op;
        }
        FAST_DROP(slot->bits);
        if (op == OP_LITERAL) {
            base[p++] = (BYTE)slot->value;
            continue;
        }
        if (op == OP_END_OF_BLOCK) {
            result = 0;
            break;
        }
        FAST_NEED(op);
        UINT length = slot->value + (UINT)(hold & ((1u << op) - 1));
        FAST_DROP(op);

        if (HOLD_BITS < 64) FAST_REFILL();
        FAST_NEED(distance_bits);
        if (!distance_table) goto invalid;
        slot = distance_table + (hold & distance_mask);
        op = slot->op;
        while (op > OP_LITERAL) {
            if (op == OP_INVALID) goto invalid;
            FAST_DROP(slot->bits);
            FAST_NEED(op - 16);
            slot = slot->next + (hold & ((1u << (op - 16)) - 1));
            op = slot->op;
        }
        FAST_DROP(slot->bits);
        if (HOLD_BITS < 64 && held < op) FAST_REFILL();
        FAST_NEED(op);
        UINT distance = slot->value + (UINT)(hold & ((1u << op) - 1));
        FAST_DROP(op);

        BYTE* dst = base + p;
        if (distance <= p) {
            copy_forward(dst, dst - distance, length);
        } else {
            // The source starts before the area, in the window's tail (the end of the ring),
            // and goes on from the start of the area; the destination cannot reach its end.
            UINT first = distance - p;
            if (first >= length) {
                copy_forward(dst, window_tail - first, length);
            } else {
                copy_forward(dst, window_tail - first, first);
                copy_forward(dst + first, base, length - first);
            }
        }
        p += length;
    }
    if (false) {
    invalid:
        result = 1;
    }
#undef FAST_NEED
#undef FAST_REFILL
#undef FAST_DROP
    // Give back what was read ahead of the byte-at-a-time rule.
    in -= (held - lazy) >> 3;
    b.in = in;
    b.avail = (LONG)(in_end - in);
    b.buffer = (DWORD)hold & ((1u << lazy) - 1);  // lazy is 23 at most
    b.count = lazy;
    o.pos = p;
    return result;
}

}  // namespace
#endif

int decode_symbols(const CodeEntry* literal_table, const CodeEntry* distance_table,
                   int literal_bits, int distance_bits) {
    Bits b;
    load_bits(b);
    Out o;
    load_out(o);
    const UINT literal_mask = low_bit_masks[literal_bits];
    const UINT distance_mask = low_bit_masks[distance_bits];

    if (!literal_table) {
        sync_source(b);
        return 1;
    }
    for (;;) {
#ifndef INFLATE_BYTE_AT_A_TIME
        // Room for a whole match before the end of the area.
        UINT fast_end = o.end > MAX_MATCH ? o.end - MAX_MATCH : 0;
        if (b.avail >= (LONG)FAST_INPUT && o.pos < fast_end) {
            int result = fast_symbols(b, o, fast_end, literal_table, distance_table,
                                      (UINT)literal_bits, (UINT)distance_bits);
            if (result == 0) {
                sync_source(b);
                store_bits(b);
                state.window_pos = o.pos;
                return 0;
            }
            if (result == 1) break;
        }
#endif
        if (!need(b, (UINT)literal_bits)) break;
        const CodeEntry* slot = literal_table + (b.buffer & literal_mask);
        if (slot->op > OP_LITERAL && !(slot = walk_links(b, slot))) break;
        drop(b, slot->bits);
        UINT op = slot->op;

        if (op == OP_LITERAL) {
            o.base[o.pos++] = (BYTE)slot->value;
            if (o.pos == o.end) hand_on(b, o);
            continue;
        }
        if (op == OP_END_OF_BLOCK) {
            sync_source(b);
            store_bits(b);
            state.window_pos = o.pos;
            return 0;
        }

        int extra = take(b, op);
        if (extra < 0) break;
        UINT length = slot->value + (UINT)extra;

        if (!need(b, (UINT)distance_bits) || !distance_table) break;
        slot = distance_table + (b.buffer & distance_mask);
        if (slot->op > OP_LITERAL && !(slot = walk_links(b, slot))) break;
        drop(b, slot->bits);
        op = slot->op;
        if ((extra = take(b, op)) < 0) break;
        UINT distance = slot->value + (UINT)extra;

#ifndef INFLATE_BYTE_AT_A_TIME
        if (distance <= o.pos && o.pos + length < o.end) {
            BYTE* dst = o.base + o.pos;
            copy_forward(dst, dst - distance, length);
            o.pos += length;
            continue;
        }
#endif
        // In rounds that stop where the source passes from the window's tail into the area
        // and where the destination reaches the end of the area.
        while (length) {
            UINT round = o.end - o.pos;
            UINT source_room;
            const BYTE* from = match_source(o, distance, &source_room);
            if (round > source_room) round = source_room;
            if (round > length) round = length;
            copy_forward(o.base + o.pos, from, round);
            o.pos += round;
            length -= round;
            if (o.pos == o.end) hand_on(b, o);
        }
    }
    sync_source(b);
    return 1;
}

int copy_stored_block() {
    Bits b;
    load_bits(b);
    Out o;
    load_out(o);
    int result = 1;

    drop(b, b.count & 7);
    {
        int length = take(b, 16);
        if (length < 0 || take(b, 16) != (~length & 0xFFFF)) goto done;

        while (length) {
#ifdef INFLATE_BYTE_AT_A_TIME
            if (false) {
#else
            if (b.count == 0 && b.avail > 0) {
#endif
                // Nothing held and bytes waiting: take a run of them straight from the source.
                UINT run = length;
                if (run > (UINT)b.avail) run = (UINT)b.avail;
                if (run > o.end - o.pos) run = o.end - o.pos;
                copy_block(o.base + o.pos, b.in, run);
                b.in += run;
                b.avail -= (LONG)run;
                o.pos += run;
                length -= run;
            } else {
                if (!need(b, 8)) goto done;
                o.base[o.pos++] = (BYTE)b.buffer;
                drop(b, 8);
                length--;
            }
            if (o.pos == o.end) hand_on(b, o);
        }
    }
    store_bits(b);
    state.window_pos = o.pos;
    result = 0;
done:
    sync_source(b);
    return result;
}

int decode_fixed_block() {
    WORD lengths[MAX_CODES];
    UINT n = 0;
    for (; n < 144; ++n) lengths[n] = 8;
    for (; n < 256; ++n) lengths[n] = 9;
    for (; n < 280; ++n) lengths[n] = 7;
    for (; n < 288; ++n) lengths[n] = 8;
    CodeEntry* literal_table;
    int literal_bits = 7;
    int result = build_code_table(lengths, 288, 257, length_base, length_extra, &literal_table,
                                  &literal_bits);
    if (result) return result;

    for (n = 0; n < 30; ++n) lengths[n] = 5;
    CodeEntry* distance_table;
    int distance_bits = 5;
    result = build_code_table(lengths, 30, 0, distance_base, distance_extra, &distance_table,
                              &distance_bits);
    if (result > 1) {
        release_code_table(literal_table);
        return result;
    }

    result = decode_symbols(literal_table, distance_table, literal_bits, distance_bits) ? 1 : 0;
    release_code_table(literal_table);
    release_code_table(distance_table);
    return result;
}

int decode_dynamic_block() {
    Bits b;
    load_bits(b);
    WORD lengths[LENGTH_CODES_MAX + DISTANCE_CODES_MAX];
    CodeEntry* table = nullptr;
    int result = 1;
    UINT literal_count, distance_count, total;

    {
        // The three counts (5, 5 and 4 bits) in one take: the same bytes are pulled in the end.
        int counts = take(b, 14);
        if (counts < 0) goto fail;
        literal_count = 257 + (counts & 31);
        distance_count = 1 + ((counts >> 5) & 31);
        UINT length_codes = 4 + (counts >> 10);
        if (literal_count > LENGTH_CODES_MAX || distance_count > DISTANCE_CODES_MAX) goto fail;

        UINT n = 0;
        for (; n < length_codes; ++n) {
            int length = take(b, 3);
            if (length < 0) goto fail;
            lengths[code_length_order[n]] = (WORD)length;
        }
        for (; n < 19; ++n) lengths[code_length_order[n]] = 0;
    }
    {
        int table_bits = 7;
        result = build_code_table(lengths, 19, 19, nullptr, nullptr, &table, &table_bits);
        if (result) {
            release_code_table(table);
            table = nullptr;
            goto fail;
        }
        result = 1;

        total = literal_count + distance_count;
        UINT n = 0;
        UINT previous = 0;
        while (n < total) {
            if (!need(b, (UINT)table_bits) || !table) goto fail;
            const CodeEntry& slot = table[low_bits(b, (UINT)table_bits)];
            drop(b, slot.bits);
            UINT symbol = slot.value;
            if (symbol < 16) {
                lengths[n++] = (WORD)symbol;
                previous = symbol;
                continue;
            }
            // 16: the previous length 3 to 6 times; 17 and 18: zero 3 to 10 or 11 to 138 times.
            int repeat = take(b, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
            if (repeat < 0) goto fail;
            repeat += symbol == 18 ? 11 : 3;
            UINT length = symbol == 16 ? previous : 0;
            previous = length;
            if (n + (UINT)repeat > total) goto fail;
            while (repeat--) lengths[n++] = (WORD)length;
        }
        release_code_table(table);
        table = nullptr;
    }
    sync_source(b);
    store_bits(b);
    {
        CodeEntry* literal_table;
        int literal_bits = 9;
        result = build_code_table(lengths, literal_count, 257, length_base, length_extra,
                                  &literal_table, &literal_bits);
        if (result) {
            if (result == 1) release_code_table(literal_table);
            return result;
        }
        CodeEntry* distance_table;
        int distance_bits = 6;
        result = build_code_table(lengths + literal_count, distance_count, 0, distance_base,
                                  distance_extra, &distance_table, &distance_bits);
        if (result) {
            if (result == 1) release_code_table(distance_table);
            release_code_table(literal_table);
            return result;
        }
        result = decode_symbols(literal_table, distance_table, literal_bits, distance_bits) ? 1 : 0;
        release_code_table(literal_table);
        release_code_table(distance_table);
        return result;
    }

fail:
    release_code_table(table);
    sync_source(b);
    return result;
}

int decode_block(int* last) {
    Bits b;
    load_bits(b);
    int type = -1;
    *last = take(b, 1);
    if (*last < 0)
        *last = 0;
    else
        type = take(b, 2);
    sync_source(b);
    if (type < 0) return 1;
    store_bits(b);
    switch (type) {
    case 0:
        return copy_stored_block();
    case 1:
        return decode_fixed_block();
    case 2:
        return decode_dynamic_block();
    default:
        return 2;
    }
}

int inflate_run() {
    state.bit_count = 0;
    state.bit_buffer = 0;
    state.dry_pulls = 0;
    flush_window(0, FLUSH_START);
    int last = 0;
    do {
        int result = decode_block(&last);
        if (result) return result;
    } while (!last);
    flush_window(state.window_pos, FLUSH_END);
    return 0;
}
