// Raw Deflate decoding over the global state: lookup tables of CodeEntry slots (a root table
// and sub-tables behind it) in the run state's code space, output written where the sink says
// (inflate_io.h), bits pulled through next_byte only when a step needs them. The fast forms
// (bytes taken straight from in_ptr, a word-wide look-ahead loop, chunked copies) keep every
// observable effect of that byte-at-a-time rule: the same bytes pulled at the same moments, the
// same output.
#include "inflate/inflate.h"
#include "inflate/inflate_io.h"
#include "core/run_state.h"

// Codes 257..287; 286 and 287 carry 99 extra bits, which makes their slots invalid.
const WORD length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                              35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const WORD length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                               3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Codes 0..31; the fixed code has 30 and 31, which name no distance.
const WORD distance_base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577,
                                0,    0};
const WORD distance_extra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

namespace {

const WORD code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

enum : UINT {
    LONGEST_CODE = 15,
    LENGTH_CODES_MAX = 286,
    DISTANCE_CODES_MAX = 30,
    MAX_MATCH = 258,
    CODE_LENGTH_ROOT_BITS = 7,  // the code-length code's lengths are 7 bits at most
    FIXED_LONGEST_LITERAL = 9,
    FIXED_DISTANCE_BITS = 5,
    COMPACT_ROOT_BITS = 9,  // the widest literal root the 64-bit form copies
    // A valid stream is never read more than two bytes past its end; beyond this many pulls
    // that get no byte the stream is damaged and would otherwise decode for ever.
    DRY_PULL_LIMIT = 4,
};

// Where each table lives in the code space. The fixed code's tables stay for the whole run; a
// dynamic block's code-length table takes the front of the literal table's place, which it
// leaves before that table is built. A root at least as wide as the longest code is the whole
// table.
enum : UINT {
    FIXED_LITERALS = 0,
    FIXED_DISTANCES = FIXED_LITERALS + (1u << LITERAL_ROOT_BITS),
    DYNAMIC_LITERALS = FIXED_DISTANCES + (1u << FIXED_DISTANCE_BITS),
    DYNAMIC_DISTANCES = DYNAMIC_LITERALS + LITERAL_SPACE,
    CODE_SPACE_USED = DYNAMIC_DISTANCES + DISTANCE_SPACE,
};
static_assert((UINT)FIXED_LONGEST_LITERAL <= (UINT)LITERAL_ROOT_BITS,
              "the fixed literal code is one root");
static_assert((1u << CODE_LENGTH_ROOT_BITS) <= LITERAL_SPACE, "the code-length table fits");
// LITERAL_SPACE and DISTANCE_SPACE are the bounds for exactly these codes and roots (the tables
// test searches for them; zlib sizes its tables of the same shape with the same numbers).
static_assert(LITERAL_ROOT_BITS == 9 && LENGTH_CODES_MAX == 286 && LONGEST_CODE == 15 &&
                  LITERAL_SPACE == 852,
              "the literal/length bound belongs to a 9-bit root over 286 codes of 15 bits");
static_assert(DISTANCE_ROOT_BITS == 6 && DISTANCE_CODES_MAX == 30 && DISTANCE_SPACE == 592,
              "the distance bound belongs to a 6-bit root over 30 codes of 15 bits");
static_assert((size_t)CODE_SPACE_USED == CODE_SPACE, "the run state holds exactly the code space");
static_assert((UINT)LITERAL_ROOT_BITS <= (UINT)COMPACT_ROOT_BITS,
              "the 64-bit form copies every literal root");

static_assert((WINDOW_SPAN & (WINDOW_SPAN - 1)) == 0, "ring positions are masked");
static_assert(WINDOW_SIZE >= WINDOW_SPAN, "the ring window fits its buffer");
static_assert((size_t)MAX_MATCH < WINDOW_SPAN, "a match fits the window");

// The decoder's forms, from one source. The plain form takes every byte through next_byte and
// copies one byte at a time; tests and fuzzers compare the fast forms with it. The fast forms
// take waiting bytes straight from the source and decode through a look-ahead word of type
// Hold: the machine word, or a 32-bit word (the 32-bit stub's, also built on 64-bit hosts).
struct PlainForm {
    static constexpr bool FAST = false;
    typedef DWORD Hold;
};
template <typename Word>
struct FastForm {
    static constexpr bool FAST = true;
    typedef Word Hold;
};
typedef FastForm<UINT_PTR> NativeForm;

// The stubs have no library copy; the host's is the fastest there is.
#ifdef _WIN32
constexpr bool LIBRARY_COPY = false;
#else
constexpr bool LIBRARY_COPY = true;
#endif

// Eight and four bytes at any address, without a library call and without aliasing trouble.
typedef unsigned long long __attribute__((__may_alias__, __aligned__(1))) Chunk;
typedef unsigned int __attribute__((__may_alias__, __aligned__(1))) Quad;

inline void put_chunk(BYTE* dst, const BYTE* src) {
    *reinterpret_cast<Chunk*>(dst) = *reinterpret_cast<const Chunk*>(src);
}

// Copies n bytes between regions that do not overlap.
template <class Form>
inline void copy_block(BYTE* dst, const BYTE* src, UINT n) {
    if constexpr (!Form::FAST) {
        while (n--) *dst++ = *src++;
    } else if constexpr (LIBRARY_COPY) {
        __builtin_memcpy(dst, src, n);
    } else {
        // The string move is short and, on processors of the last decade, as fast as a
        // library copy for the long runs that come here.
        __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
    }
}

// Copies n bytes front to back exactly as a byte-at-a-time loop would, also when the regions
// overlap (a source just behind the destination repeats itself).
template <class Form>
inline void copy_forward(BYTE* dst, const BYTE* src, UINT n) {
    if constexpr (!Form::FAST) {
        while (n--) *dst++ = *src++;
        return;
    }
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
}

// The two bit readers share one vocabulary: need(n) makes n bits available (false once the
// input has run dry for good), low_bits(n) reads them, drop(n) consumes them, take(n) does all
// three. SourceBits pulls bytes one at a time as the byte-at-a-time rule does; LookAheadBits
// (the fast loop's) reads a word ahead and counts beside it what that rule would hold.

// Where output goes (inflate_io.h), in locals.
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

// One pull through next_byte (a refill, or input used up) with the source handed back in
// state. Returns the byte, or -1 once the stream has run dry for good.
__attribute__((noinline)) int pull_through_source() {
    if (!next_byte(&state.pulled_byte) && ++state.dry_pulls > DRY_PULL_LIMIT) return -1;
    return state.pulled_byte;
}

// The bit buffer and the byte source of the state, in locals for a block operation.
template <class Form>
struct SourceBits {
    DWORD buffer;
    UINT count;
    const BYTE* in;  // bytes that can be taken without a refill
    LONG avail;

    SourceBits() : buffer(state.bit_buffer), count(state.bit_count), in(state.in_ptr),
                   avail(state.in_count) {}

    // Hands the byte source back; the last byte taken directly becomes the pulled byte. Out of
    // line like need: it runs once per block, refill or window flush.
    __attribute__((noinline)) void give_back_source() {
        if (in != state.in_ptr) {
            state.pulled_byte = in[-1];
            state.in_ptr = const_cast<BYTE*>(in);
        }
        state.in_count = avail;
    }

    void store() const {
        state.bit_buffer = buffer;
        state.bit_count = (WORD)count;
    }

    // n <= 16. A byte still waiting at in_ptr is exactly what next_byte would deliver, so the
    // fast forms take it directly. Out of line: it runs only outside the hot loop, and one call
    // per use keeps the stub small.
    __attribute__((noinline)) bool need(UINT n) {
        while (count < n) {
            if (Form::FAST && avail > 0) {
                buffer |= (DWORD)*in++ << count;
                avail--;
            } else {
                give_back_source();
                int byte = pull_through_source();
                if (byte < 0) return false;
                buffer |= (DWORD)byte << count;
                in = state.in_ptr;
                avail = state.in_count;
            }
            count += 8;
        }
        return true;
    }

    UINT low_bits(UINT n) const { return buffer & ((1u << n) - 1); }

    __attribute__((always_inline)) void drop(UINT n) {
        buffer >>= n;
        count -= n;
    }

    // -1 once the input has run dry for good.
    __attribute__((noinline)) int take(UINT n) {
        if (!need(n)) return -1;
        UINT value = low_bits(n);
        drop(n);
        return (int)value;
    }

    // Hands the output so far to the sink (the source handed back first: a flush may write a
    // file and run the busy pump) and takes back where output goes on.
    __attribute__((noinline)) void hand_on(Out& o) {
        give_back_source();
        flush_window(o.pos, FLUSH_FULL);
        load_out(o);
    }

    // The one way out of a block operation: the source goes back, and after a block (or its
    // header) ended well, the bits and the output position too.
    int finish(int result, const Out* o) {
        give_back_source();
        if (result == INFLATE_DONE) {
            store();
            if (o) state.window_pos = o->pos;
        }
        return result;
    }
};

// From a root slot through sub-table links to the slot of a code; none when the bits name no
// code or the input ran dry for good.
template <class Reader>
__attribute__((always_inline)) inline const CodeEntry* walk_links(Reader& r,
                                                                  const CodeEntry* slot) {
    UINT op = slot->op;
    while (op > OP_LITERAL) {
        if (op == OP_INVALID) return nullptr;
        r.drop(slot->bits);
        if (!r.need(op - 16)) return nullptr;
        slot = slot->next + r.low_bits(op - 16);
        op = slot->op;
    }
    return slot;
}

}  // namespace

int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry* space, int* lookup_bits) {
    UINT length_count[LONGEST_CODE + 1] = {};  // codes of each length (0: symbols unused)
    for (UINT n = 0; n < count; ++n) length_count[lengths[n]]++;
    if (length_count[0] == count) {
        space[0].op = OP_INVALID;
        space[0].bits = 0;
        space[0].value = 0;
        *lookup_bits = 0;
        return BUILD_COMPLETE;
    }

    UINT shortest = 1;  // the shortest and longest code lengths in use
    while (!length_count[shortest]) ++shortest;
    UINT longest = LONGEST_CODE;
    while (!length_count[longest]) --longest;

    // Check the code. Only one 1-bit code may leave patterns over; that one becomes a code
    // without a symbol.
    int spare_codes = 1 << shortest;  // patterns of the current length no code has taken
    for (UINT length = shortest; length < longest; ++length, spare_codes <<= 1)
        if ((spare_codes -= (int)length_count[length]) < 0) return BUILD_OVERSUBSCRIBED;
    if ((spare_codes -= (int)length_count[longest]) < 0) return BUILD_OVERSUBSCRIBED;
    if (spare_codes != 0 && longest != 1) return BUILD_INCOMPLETE;
    length_count[longest] += (UINT)spare_codes;

    UINT root_bits = (UINT)*lookup_bits < longest ? (UINT)*lookup_bits : longest;
    *lookup_bits = (int)root_bits;

    // Symbols by code length, then by value.
    UINT offset[LONGEST_CODE + 1];  // where each length's symbols begin in sorted
    offset[1] = 0;
    for (UINT length = 1; length < longest; ++length)
        offset[length + 1] = offset[length] + length_count[length];
    WORD sorted[288];
    for (UINT n = 0; n < count; ++n)
        if (lengths[n]) sorted[offset[lengths[n]]++] = (WORD)n;
    const WORD* symbol = sorted;  // the next symbol to place
    const WORD* symbols_end = sorted + offset[longest];

    const UINT root_size = 1u << root_bits;
    CodeEntry* free_slots = space + root_size;  // where the next sub-table goes
    CodeEntry* sub = nullptr;                   // the sub-table being filled
    UINT sub_size = 0;
    UINT sub_prefix = 0;  // the root slot that links to it
    UINT code = 0;        // the code being placed, bit-reversed
    WORD last_value = 0;  // value of the last slot made (for a code without a symbol)

    for (UINT length = shortest; length <= longest; ++length) {
        UINT left = length_count[length];  // codes of this length still to place
        while (left--) {
            CodeEntry* table = space;
            UINT size = root_size;
            UINT drop_bits = 0;  // code bits the root decodes before this table
            if (length > root_bits) {
                drop_bits = root_bits;
                UINT prefix = code & (root_size - 1);
                if (!sub || prefix != sub_prefix) {
                    // A new sub-table, as wide as the codes that share this root slot need:
                    // the codes still to place fill their patterns shortest first.
                    UINT table_bits = length - root_bits;
                    int spare = (1 << table_bits) - (int)(left + 1);
                    for (UINT longer = length; spare > 0 && longer < longest;) {
                        ++table_bits;
                        spare = spare * 2 - (int)length_count[++longer];
                    }
                    sub = free_slots;
                    sub_size = 1u << table_bits;
                    sub_prefix = prefix;
                    free_slots += sub_size;
                    CodeEntry& link = space[prefix];
                    link.op = (BYTE)(16 + table_bits);
                    link.bits = (BYTE)root_bits;
                    link.next = sub;
                }
                table = sub;
                size = sub_size;
            }

            CodeEntry slot;
            slot.bits = (BYTE)(length - drop_bits);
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

            // The code's slot and every slot whose bits beyond the code's own differ.
            UINT stride = 1u << (length - drop_bits);
            for (UINT j = code >> drop_bits; j < size; j += stride) table[j] = slot;

            // Next code, kept bit-reversed.
            UINT bit = 1u << (length - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;
        }
    }
    return BUILD_COMPLETE;
}

namespace {

// What fast_symbols ran into.
enum FastResult { FAST_END_OF_BLOCK, FAST_BAD_DATA, FAST_STOPPED };

// The look-ahead of the fast forms. A 64-bit word holds a whole symbol with its extra bits after
// one refill; a 32-bit word refills before the distance and, when short, before its extra bits.
// A refill reads one word and takes at most its size less one byte. Beside the word runs the
// count of bits that the byte-at-a-time rule would hold (pulled only when a step needs more than
// it holds); give_back returns the bytes read ahead of that count, so the source, the pulled
// byte and the bit buffer end up exactly as that rule leaves them.
template <class Form>
struct LookAheadBits {
    typedef typename Form::Hold Hold;
    typedef Hold __attribute__((__may_alias__, __aligned__(1))) LoadWord;
    static constexpr UINT HOLD_BITS = sizeof(Hold) * 8;
    static constexpr UINT REFILLS_PER_SYMBOL = HOLD_BITS == 64 ? 1 : 3;
    // Bytes that must wait at the source for one symbol: so many are read from where it starts.
    static constexpr UINT INPUT = HOLD_BITS == 64 ? 8 : 12;
    static_assert(INPUT >= (REFILLS_PER_SYMBOL - 1) * (sizeof(Hold) - 1) + sizeof(Hold),
                  "no refill of one symbol reads past the bytes that wait");
    static_assert(INPUT <= PORTION, "one refill of the source can hold a symbol's look-ahead");

    Hold hold;
    UINT held;  // bits in hold
    UINT lazy;  // bits the byte-at-a-time rule would hold
    const BYTE* in;
    const BYTE* in_end;

    explicit LookAheadBits(const SourceBits<Form>& b)
        : hold(b.buffer), held(b.count), lazy(b.count), in(b.in), in_end(b.in + b.avail) {}

    bool symbol_waits() const { return in_end - in >= (ptrdiff_t)INPUT; }

    // Fills hold up to HOLD_BITS - 8 bits or more, a whole number of bytes taken.
    __attribute__((always_inline)) void refill() {
        hold |= *reinterpret_cast<const LoadWord*>(in) << held;
        in += (HOLD_BITS - 1 - held) >> 3;
        held |= HOLD_BITS - 8;
    }

    // The byte-at-a-time rule pulls whole bytes until it holds n bits: lazy rises by the fewest
    // eights that reach n, which lands on n plus (lazy - n) modulo 8. The bits are in hold.
    __attribute__((always_inline)) bool need(UINT n) {
        lazy = lazy < n ? n + ((lazy - n) & 7) : lazy;
        return true;
    }

    __attribute__((always_inline)) UINT low_bits(UINT n) const {
        return (UINT)hold & ((1u << n) - 1);
    }

    __attribute__((always_inline)) void drop(UINT n) {
        hold >>= n;
        held -= n;
        lazy -= n;
    }

    // The same for a compact root slot, whose low byte is its bit count (16 at most): the shift
    // takes the slot as it is loaded, one step less in the chain from one symbol to the next.
    __attribute__((always_inline)) void drop_entry(DWORD entry) {
        hold >>= entry & 63;
        UINT n = entry & 0xFF;
        held -= n;
        lazy -= n;
    }

    __attribute__((always_inline)) UINT take(UINT n) {
        need(n);
        UINT value = low_bits(n);
        drop(n);
        return value;
    }

    void give_back(SourceBits<Form>& b) const {
        const BYTE* at = in - ((held - lazy) >> 3);
        b.in = at;
        b.avail = (LONG)(in_end - at);
        b.buffer = (DWORD)hold & ((1u << lazy) - 1);  // lazy is 23 at most
        b.count = lazy;
    }
};

// Decodes symbols while at least LookAheadBits::INPUT bytes wait at the source and the area has
// room for a whole match (below fast_end), so that no refill and no flush can fall inside a
// symbol.
template <class Form>
FastResult fast_symbols(SourceBits<Form>& b, Out& o, UINT fast_end,
                        const CodeEntry* literal_table, const CodeEntry* distance_table,
                        UINT literal_bits, UINT distance_bits, const DWORD* root,
                        bool literal_runs) {
    LookAheadBits<Form> r(b);
    constexpr UINT HOLD_BITS = LookAheadBits<Form>::HOLD_BITS;
    BYTE* const base = o.base;
    const BYTE* const window_tail = state.window + WINDOW_SPAN;
    UINT p = o.pos;
    FastResult result = FAST_STOPPED;

    while (r.symbol_waits() && p < fast_end) {
        r.refill();  // 24 bits or more: a length code with its extra bits fits

        r.need(literal_bits);
        const CodeEntry* slot;
        UINT op, value;
        DWORD entry = 0;
        if constexpr (HOLD_BITS == 64) entry = root[r.low_bits(literal_bits)];
        if (HOLD_BITS == 64 && ((entry >> 8) & 0xFF) <= OP_LITERAL) {
            op = (entry >> 8) & 0xFF;
            r.drop_entry(entry);
            value = entry >> 16;
        } else {
            slot = walk_links(r, literal_table + r.low_bits(literal_bits));
            if (!slot) {
                result = FAST_BAD_DATA;
                break;
            }
            op = slot->op;
            r.drop(slot->bits);
            value = slot->value;
        }
        if (op == OP_LITERAL) {
            base[p++] = (BYTE)value;
            if constexpr (HOLD_BITS == 64) {
                if (literal_runs) {
                    // A few more literals from the same refill while root slots name them: the
                    // first symbol took at most 15 bits of the 56 or more, each of these takes
                    // literal_bits (the compact root's width at most), and fast_end leaves room
                    // for them.
                    constexpr int MORE_LITERALS = 4;
                    static_assert(LONGEST_CODE + MORE_LITERALS * COMPACT_ROOT_BITS <=
                                      HOLD_BITS - 8,
                                  "the run fits one refill");
                    static_assert(MORE_LITERALS < MAX_MATCH, "the run fits below fast_end");
                    for (int more = 0; more < MORE_LITERALS; ++more) {
                        entry = root[r.low_bits(literal_bits)];
                        if (((entry >> 8) & 0xFF) != OP_LITERAL) break;
                        r.need(literal_bits);
                        r.drop_entry(entry);
                        base[p++] = (BYTE)(entry >> 16);
                    }
                }
            }
            continue;
        }
        if (op == OP_END_OF_BLOCK) {
            result = FAST_END_OF_BLOCK;
            break;
        }
        UINT length = value + r.take(op);

        if (HOLD_BITS < 64) r.refill();
        r.need(distance_bits);
        slot = walk_links(r, distance_table + r.low_bits(distance_bits));
        if (!slot) {
            result = FAST_BAD_DATA;
            break;
        }
        r.drop(slot->bits);
        op = slot->op;
        if (HOLD_BITS < 64 && r.held < op) r.refill();
        UINT distance = slot->value + r.take(op);

        BYTE* dst = base + p;
        if (distance <= p) {
            copy_forward<Form>(dst, dst - distance, length);
        } else {
            // The source starts before the area, in the window's tail (the end of the ring),
            // and goes on from the start of the area; the destination cannot reach its end.
            UINT first = distance - p;
            if (first >= length) {
                copy_forward<Form>(dst, window_tail - first, length);
            } else {
                copy_forward<Form>(dst, window_tail - first, first);
                copy_forward<Form>(dst + first, base, length - first);
            }
        }
        p += length;
    }
    r.give_back(b);
    o.pos = p;
    return result;
}

// Decodes the symbols of one block with its tables: INFLATE_DONE at its end of block, else
// INFLATE_BAD_DATA.
template <class Form>
int decode_symbols(const CodeEntry* literal_table, const CodeEntry* distance_table,
                   int literal_bits, int distance_bits) {
    SourceBits<Form> b;
    Out o;
    load_out(o);
    int result = INFLATE_BAD_DATA;

    // The 64-bit form looks its root slots up in a compact copy, four bytes a slot (bits, op,
    // value): one scaled load, where a slot with its pointer is sixteen bytes. No literal root
    // is wider than the 9 bits the decoder asks for.
    // The copy also tells whether the block is made of long runs of literals, as data that
    // barely compresses is: when 13 in 16 root slots or more name a literal, so does the
    // code's guess of the next symbol. Such blocks take literals several to a refill; elsewhere
    // that costs more than it saves, as a match mostly follows a literal or two.
    constexpr bool COMPACT_ROOT = Form::FAST && sizeof(typename Form::Hold) == 8;
    DWORD root[COMPACT_ROOT ? 1u << COMPACT_ROOT_BITS : 1];
    bool literal_runs = false;
    if constexpr (COMPACT_ROOT) {
        UINT slots = 1u << literal_bits, literals = 0;
        for (UINT i = 0; i < slots; ++i) {
            const CodeEntry& slot = literal_table[i];
            root[i] = slot.bits | (UINT)slot.op << 8 |
                      (slot.op > OP_LITERAL ? 0u : (UINT)slot.value << 16);
            literals += slot.op == OP_LITERAL;
        }
        literal_runs = literals * 16 >= slots * 13;
    }
    for (;;) {
        if constexpr (Form::FAST) {
            // Room for a whole match before the end of the area.
            UINT fast_end = o.end > MAX_MATCH ? o.end - MAX_MATCH : 0;
            if (b.avail >= (LONG)LookAheadBits<Form>::INPUT && o.pos < fast_end) {
                FastResult fast = fast_symbols<Form>(b, o, fast_end, literal_table,
                                                     distance_table, (UINT)literal_bits,
                                                     (UINT)distance_bits, root, literal_runs);
                if (fast == FAST_END_OF_BLOCK) {
                    result = INFLATE_DONE;
                    break;
                }
                if (fast == FAST_BAD_DATA) break;
            }
        }
        if (!b.need((UINT)literal_bits)) break;
        const CodeEntry* slot = walk_links(b, literal_table + b.low_bits((UINT)literal_bits));
        if (!slot) break;
        b.drop(slot->bits);
        UINT op = slot->op;

        if (op == OP_LITERAL) {
            o.base[o.pos++] = (BYTE)slot->value;
            if (o.pos == o.end) b.hand_on(o);
            continue;
        }
        if (op == OP_END_OF_BLOCK) {
            result = INFLATE_DONE;
            break;
        }

        int extra = b.take(op);
        if (extra < 0) break;
        UINT length = slot->value + (UINT)extra;

        if (!b.need((UINT)distance_bits)) break;
        slot = walk_links(b, distance_table + b.low_bits((UINT)distance_bits));
        if (!slot) break;
        b.drop(slot->bits);
        if ((extra = b.take(slot->op)) < 0) break;
        UINT distance = slot->value + (UINT)extra;

        if (Form::FAST && distance <= o.pos && o.pos + length < o.end) {
            BYTE* dst = o.base + o.pos;
            copy_forward<Form>(dst, dst - distance, length);
            o.pos += length;
            continue;
        }
        // In rounds that stop where the source passes from the window's tail into the area
        // and where the destination reaches the end of the area.
        while (length) {
            UINT round = o.end - o.pos;
            const BYTE* from = o.base + o.pos - distance;
            if (distance > o.pos) {
                // Before the area's start: in the window's tail.
                UINT behind = distance - o.pos;
                from = state.window + WINDOW_SPAN - behind;
                if (round > behind) round = behind;
            }
            if (round > length) round = length;
            copy_forward<Form>(o.base + o.pos, from, round);
            o.pos += round;
            length -= round;
            if (o.pos == o.end) b.hand_on(o);
        }
    }
    return b.finish(result, &o);
}

template <class Form>
int copy_stored_block() {
    SourceBits<Form> b;
    Out o;
    load_out(o);

    b.drop(b.count & 7);
    int length = b.take(16);
    bool whole = length >= 0 && b.take(16) == (~length & 0xFFFF);
    while (whole && length) {
        if (Form::FAST && b.count == 0 && b.avail > 0) {
            // Nothing held and bytes waiting: take a run of them straight from the source.
            UINT run = (UINT)length;
            if (run > (UINT)b.avail) run = (UINT)b.avail;
            if (run > o.end - o.pos) run = o.end - o.pos;
            copy_block<Form>(o.base + o.pos, b.in, run);
            b.in += run;
            b.avail -= (LONG)run;
            o.pos += run;
            length -= (int)run;
        } else {
            whole = b.need(8);
            if (!whole) break;
            o.base[o.pos++] = (BYTE)b.buffer;
            b.drop(8);
            length--;
        }
        if (o.pos == o.end) b.hand_on(o);
    }
    return b.finish(whole ? INFLATE_DONE : INFLATE_BAD_DATA, &o);
}

// The fixed code's tables, for the whole run.
__attribute__((noinline)) void build_fixed_tables() {
    WORD lengths[288];
    UINT n = 0;
    for (; n < 144; ++n) lengths[n] = 8;
    for (; n < 256; ++n) lengths[n] = 9;
    for (; n < 280; ++n) lengths[n] = 7;
    for (; n < 288; ++n) lengths[n] = 8;
    int bits = LITERAL_ROOT_BITS;
    build_code_table(lengths, 288, 257, length_base, length_extra,
                     state.code_space + FIXED_LITERALS, &bits);
    // All 32 codes: 30 and 31 have no distance, and their slots are invalid.
    for (n = 0; n < 32; ++n) lengths[n] = FIXED_DISTANCE_BITS;
    bits = FIXED_DISTANCE_BITS;
    build_code_table(lengths, 32, 0, distance_base, distance_extra,
                     state.code_space + FIXED_DISTANCES, &bits);
    state.fixed_tables_ready = 1;
}

template <class Form>
int decode_fixed_block() {
    if (!state.fixed_tables_ready) build_fixed_tables();
    return decode_symbols<Form>(state.code_space + FIXED_LITERALS,
                                state.code_space + FIXED_DISTANCES, LITERAL_ROOT_BITS,
                                FIXED_DISTANCE_BITS);
}

// Reads a dynamic block's header up to its code lengths: literal/length codes first, then
// distance codes. INFLATE_DONE when they are all there.
template <class Form>
int read_code_lengths(WORD* lengths, UINT* literal_count, UINT* distance_count) {
    SourceBits<Form> b;
    int result = INFLATE_BAD_DATA;
    do {
        // The three counts (5, 5 and 4 bits) in one take: the same bytes are pulled in the end.
        int counts = b.take(14);
        if (counts < 0) break;
        *literal_count = 257 + (counts & 31);
        *distance_count = 1 + ((counts >> 5) & 31);
        UINT length_codes = 4 + (counts >> 10);
        if (*literal_count > LENGTH_CODES_MAX || *distance_count > DISTANCE_CODES_MAX) break;

        UINT n = 0;
        int length = 0;
        for (; n < length_codes && (length = b.take(3)) >= 0; ++n)
            lengths[code_length_order[n]] = (WORD)length;
        if (length < 0) break;
        for (; n < 19; ++n) lengths[code_length_order[n]] = 0;

        // The code-length code's table, in the literal table's place.
        CodeEntry* table = state.code_space + DYNAMIC_LITERALS;
        int table_bits = CODE_LENGTH_ROOT_BITS;
        result = build_code_table(lengths, 19, 19, nullptr, nullptr, table, &table_bits);
        if (result != BUILD_COMPLETE) break;
        result = INFLATE_BAD_DATA;
        if (table_bits == 0) break;  // no code-length codes at all

        UINT total = *literal_count + *distance_count;
        UINT previous = 0;
        for (n = 0; n < total;) {
            if (!b.need((UINT)table_bits)) break;
            const CodeEntry& slot = table[b.low_bits((UINT)table_bits)];
            b.drop(slot.bits);
            UINT symbol = slot.value;
            if (symbol < 16) {
                lengths[n++] = (WORD)symbol;
                previous = symbol;
                continue;
            }
            // 16: the previous length 3 to 6 times; 17 and 18: zero 3 to 10 or 11 to 138 times.
            int repeat = b.take(symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
            if (repeat < 0) break;
            repeat += symbol == 18 ? 11 : 3;
            UINT repeated = symbol == 16 ? previous : 0;
            previous = repeated;
            if (n + (UINT)repeat > total) break;
            while (repeat--) lengths[n++] = (WORD)repeated;
        }
        if (n == total) result = INFLATE_DONE;
    } while (false);
    return b.finish(result, nullptr);
}

template <class Form>
int decode_dynamic_block() {
    WORD lengths[LENGTH_CODES_MAX + DISTANCE_CODES_MAX];
    UINT literal_count = 0, distance_count = 0;
    CodeEntry* literal_table = state.code_space + DYNAMIC_LITERALS;
    CodeEntry* distance_table = state.code_space + DYNAMIC_DISTANCES;
    int literal_bits = LITERAL_ROOT_BITS, distance_bits = DISTANCE_ROOT_BITS;
    int result = read_code_lengths<Form>(lengths, &literal_count, &distance_count);
    if (result == INFLATE_DONE)
        result = build_code_table(lengths, literal_count, 257, length_base, length_extra,
                                  literal_table, &literal_bits);
    if (result == BUILD_COMPLETE)
        result = build_code_table(lengths + literal_count, distance_count, 0, distance_base,
                                  distance_extra, distance_table, &distance_bits);
    if (result == BUILD_COMPLETE)
        result = decode_symbols<Form>(literal_table, distance_table, literal_bits, distance_bits);
    return result;
}

template <class Form>
int decode_block(int* last) {
    SourceBits<Form> b;
    int type = -1;
    *last = b.take(1);
    if (*last < 0)
        *last = 0;
    else
        type = b.take(2);
    int result = b.finish(type < 0 ? INFLATE_BAD_DATA : INFLATE_DONE, nullptr);
    if (result == INFLATE_DONE) {
        switch (type) {
        case 0:
            result = copy_stored_block<Form>();
            break;
        case 1:
            result = decode_fixed_block<Form>();
            break;
        case 2:
            result = decode_dynamic_block<Form>();
            break;
        default:
            result = INFLATE_BAD_CODE;  // block type 3
        }
    }
    return result;
}

template <class Form>
int run() {
    state.bit_count = 0;
    state.bit_buffer = 0;
    state.dry_pulls = 0;
    flush_window(0, FLUSH_START);
    int last = 0, result;
    do
        result = decode_block<Form>(&last);
    while (result == INFLATE_DONE && !last);
    if (result == INFLATE_DONE) flush_window(state.window_pos, FLUSH_END);
    return result;
}

}  // namespace

int inflate_run() { return run<NativeForm>(); }
int inflate_run_plain() { return run<PlainForm>(); }
int inflate_run_hold32() { return run<FastForm<DWORD>>(); }
