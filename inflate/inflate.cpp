// Raw Deflate decoding over the global state: per-block lookup tables of CodeEntry slots (a root
// table and sub-tables chained behind it), output written where the sink says (inflate_io.h),
// bits pulled through next_byte only when a step needs them. The fast forms (bytes taken
// straight from in_ptr, a word-wide look-ahead loop, chunked copies) keep every observable
// effect of that byte-at-a-time rule: the same bytes pulled at the same moments, the same output.
#include "inflate/inflate.h"
#include "inflate/inflate_io.h"
#include "core/run_state.h"
#include "core/abort.h"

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

namespace {

const WORD low_bit_masks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

const WORD code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Where the current block keeps each of its tables in the run state.
enum : UINT { TABLE_LENGTHS, TABLE_LITERALS, TABLE_DISTANCES, TABLE_SLOTS };
static_assert(TABLE_SLOTS == sizeof state.block_tables / sizeof state.block_tables[0],
              "one slot of the run state for each table a block holds");

enum : UINT {
    MAX_CODE_BITS = 16,
    MAX_CODES = 288,
    LENGTH_CODES_MAX = 286,
    DISTANCE_CODES_MAX = 30,
    MAX_MATCH = 258,
    COMPACT_ROOT_BITS = 9,  // the widest literal root the 64-bit form copies (dynamic blocks)
    // A valid stream is never read more than two bytes past its end; beyond this many pulls
    // that get no byte the stream is damaged and would otherwise decode for ever.
    DRY_PULL_LIMIT = 4,
};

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
// next_byte would deliver, so the fast forms take it directly. Out of line: it runs only
// outside the hot loop (fast_symbols), and one call per use keeps the stub small.
template <class Form>
__attribute__((noinline)) bool need(Bits& b, UINT n) {
    while (b.count < n) {
        if (Form::FAST && b.avail > 0) {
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
template <class Form>
__attribute__((noinline)) int take(Bits& b, UINT n) {
    if (!need<Form>(b, n)) return -1;
    UINT value = low_bits(b, n);
    drop(b, n);
    return (int)value;
}

// Follows sub-table links from a root slot; none when the bits name no code or the input ran
// dry for good.
template <class Form>
__attribute__((always_inline)) inline const CodeEntry* walk_links(Bits& b, const CodeEntry* slot) {
    UINT op = slot->op;
    while (op > OP_LITERAL) {
        if (op == OP_INVALID) return nullptr;
        drop(b, slot->bits);
        if (!need<Form>(b, op - 16)) return nullptr;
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

}  // namespace

void release_code_table(CodeEntry* table) {
    while (table) {
        CodeEntry* front = table - 1;
        table = front->next;
        LocalFree(front);
    }
}

void inflate_release_tables() {
    for (CodeEntry*& table : state.block_tables) {
        release_code_table(table);
        table = nullptr;
    }
}

int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry** table, int* lookup_bits) {
    UINT length_count[MAX_CODE_BITS + 1] = {};  // codes of each length (0: symbols unused)
    for (UINT n = 0; n < count; ++n) length_count[lengths[n]]++;
    *table = nullptr;
    if (length_count[0] == count) {
        *lookup_bits = 0;
        return BUILD_COMPLETE;
    }

    UINT shortest = 1;  // the shortest and longest code lengths in use
    while (!length_count[shortest]) ++shortest;
    UINT longest = MAX_CODE_BITS;
    while (!length_count[longest]) --longest;
    // Bits each level of tables decodes: the root's width, and the most a sub-table takes.
    int level_bits = *lookup_bits;
    if (level_bits < (int)shortest) level_bits = (int)shortest;
    if (level_bits > (int)longest) level_bits = (int)longest;
    *lookup_bits = level_bits;

    // Check the code; patterns left over become codes without a symbol at the longest length.
    int spare_codes = 1 << shortest;  // patterns of the current length no code has taken
    for (UINT length = shortest; length < longest; ++length, spare_codes <<= 1)
        if ((spare_codes -= (int)length_count[length]) < 0) return BUILD_OVERSUBSCRIBED;
    if ((spare_codes -= (int)length_count[longest]) < 0) return BUILD_OVERSUBSCRIBED;
    length_count[longest] += (UINT)spare_codes;

    // Symbols by code length, then by value.
    UINT offset[MAX_CODE_BITS + 1];  // where each length's symbols begin in sorted
    offset[1] = 0;
    for (UINT length = 1; length < longest; ++length)
        offset[length + 1] = offset[length] + length_count[length];
    WORD sorted[MAX_CODES];
    for (UINT n = 0; n < count; ++n)
        if (lengths[n]) sorted[offset[lengths[n]]++] = (WORD)n;
    const WORD* symbol = sorted;  // the next symbol to place
    const WORD* symbols_end = sorted + offset[longest];

    CodeEntry* level_table[MAX_CODE_BITS];  // the table open at each level
    UINT level_prefix[MAX_CODE_BITS + 1];   // the low code bits that lead to that table
    CodeEntry** chain_end = table;          // where the next table is linked for release
    CodeEntry* current = nullptr;           // the table being filled (level_table[level])
    UINT current_size = 0;                  // its number of slots
    int level = -1;                         // its level: 0 for the root
    int done_bits = -level_bits;            // code bits decoded by the levels above it
    UINT code = 0;                          // the code being placed, bit-reversed
    WORD last_value = 0;                    // value of the last slot made (for spare codes)
    level_prefix[0] = 0;

    for (UINT length = shortest; length <= longest; ++length) {
        UINT left = length_count[length];  // codes of this length still to place
        while (left--) {
            // Open tables (the root first) until the code's last bits fall in the current one.
            while ((int)length > done_bits + level_bits) {
                ++level;
                done_bits += level_bits;
                UINT widest = longest - (UINT)done_bits;  // no wider than the longest code needs
                if (widest > (UINT)level_bits) widest = (UINT)level_bits;
                UINT table_bits = length - (UINT)done_bits;
                UINT spare = 1u << table_bits;  // slots of the new table no code fills yet
                if (spare > left + 1) {
                    // Too few codes of this length to fill a table_bits table: widen it while
                    // the longer codes use the room up.
                    spare -= left + 1;
                    UINT longer = length;
                    while (++table_bits < widest) {
                        spare <<= 1;
                        if (spare <= length_count[++longer]) break;
                        spare -= length_count[longer];
                    }
                }
                current_size = 1u << table_bits;
                CodeEntry* block = static_cast<CodeEntry*>(
                    LocalAlloc(LMEM_ZEROINIT, (current_size + 1) * sizeof(CodeEntry)));
                if (!block) {
                    release_code_table(*table);  // the caller may hold *table where a later
                    *table = nullptr;            // cleanup would release it again
                    fatal_message(NOT_ENOUGH_MEMORY);
                }
                *chain_end = block + 1;
                chain_end = &block->next;
                current = block + 1;
                level_table[level] = current;
                if (level) {
                    level_prefix[level] = code;
                    CodeEntry& link = level_table[level - 1][code >> (done_bits - level_bits)];
                    link.op = (BYTE)(16 + table_bits);
                    link.bits = (BYTE)level_bits;
                    link.next = current;
                }
            }

            CodeEntry slot;
            slot.bits = (BYTE)(length - (UINT)done_bits);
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
            UINT stride = 1u << (length - (UINT)done_bits);
            for (UINT j = code >> done_bits; j < current_size; j += stride) current[j] = slot;

            // Next code, kept bit-reversed.
            UINT bit = 1u << (length - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // Back to the level whose table the next code's prefix leads to.
            while ((code & ((1u << done_bits) - 1)) != level_prefix[level]) {
                --level;
                done_bits -= level_bits;
            }
        }
    }
    return spare_codes != 0 && longest != 1 ? BUILD_INCOMPLETE : BUILD_COMPLETE;
}

namespace {

// What fast_symbols ran into.
enum FastResult { FAST_END_OF_BLOCK, FAST_BAD_DATA, FAST_STOPPED };

// The look-ahead of the fast forms. A 64-bit word holds a whole symbol with its extra bits after
// one refill; a 32-bit word refills before the distance and, when short, before its extra bits.
// A refill reads one word and takes at most its size less one byte.
template <class Form>
struct LookAhead {
    typedef typename Form::Hold Hold;
    typedef Hold __attribute__((__may_alias__, __aligned__(1))) LoadWord;
    static constexpr UINT HOLD_BITS = sizeof(Hold) * 8;
    static constexpr UINT REFILLS_PER_SYMBOL = HOLD_BITS == 64 ? 1 : 3;
    // Bytes that must wait at the source for one symbol: so many are read from where it starts.
    static constexpr UINT INPUT = HOLD_BITS == 64 ? 8 : 12;
    static_assert(INPUT >= (REFILLS_PER_SYMBOL - 1) * (sizeof(Hold) - 1) + sizeof(Hold),
                  "no refill of one symbol reads past the bytes that wait");
    static_assert(INPUT <= PORTION, "one refill of the source can hold a symbol's look-ahead");
};

// Decodes symbols while at least LookAhead::INPUT bytes wait at the source and the area has
// room for a whole match (below fast_end), so that no refill and no flush can fall inside a
// symbol. Bits are taken a word at a time into a word-wide buffer; beside it runs the count of
// bits that the byte-at-a-time rule would hold (pulled only when a step needs more than it
// holds). On leaving, the bytes read ahead of that count go back to the source, so the source,
// the pulled byte and the bit buffer end up exactly as that rule leaves them.
template <class Form>
FastResult fast_symbols(Bits& b, Out& o, UINT fast_end, const CodeEntry* literal_table,
                        const CodeEntry* distance_table, UINT literal_bits, UINT distance_bits,
                        const DWORD* root, bool literal_runs) {
    typedef LookAhead<Form> Look;
    typedef typename Look::LoadWord LoadWord;
    constexpr UINT HOLD_BITS = Look::HOLD_BITS;
    const BYTE* in = b.in;
    const BYTE* const in_end = b.in + b.avail;
    typename Look::Hold hold = b.buffer;
    UINT held = b.count;  // bits in hold
    UINT lazy = b.count;  // bits the byte-at-a-time rule would hold
    BYTE* const base = o.base;
    const BYTE* const window_tail = state.window + WINDOW_SPAN;
    UINT p = o.pos;
    const UINT literal_mask = (1u << literal_bits) - 1;
    const UINT distance_mask = (1u << distance_bits) - 1;
    FastResult result = FAST_STOPPED;

// The byte-at-a-time rule pulls whole bytes until it holds n bits: lazy rises by the fewest
// eights that reach n, which lands on n plus (lazy - n) modulo 8.
#define FAST_NEED(n)                                                   \
    do {                                                               \
        UINT need_ = (n);                                              \
        lazy = lazy < need_ ? need_ + ((lazy - need_) & 7) : lazy;     \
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
// From the slot at hand (slot, op) through sub-table links to the slot of a code; a bit pattern
// that names no code leaves as damaged data.
#define FAST_WALK_LINKS()                                         \
    while (op > OP_LITERAL) {                                     \
        if (op == OP_INVALID) {                                   \
            result = FAST_BAD_DATA;                               \
            goto give_back;                                       \
        }                                                         \
        FAST_DROP(slot->bits);                                    \
        FAST_NEED(op - 16);                                       \
        slot = slot->next + (hold & ((1u << (op - 16)) - 1));     \
        op = slot->op;                                            \
    }
// The same for a compact root slot, whose low byte is its bit count (16 at most): the shift
// takes the slot as it is loaded, one step less in the chain from one symbol to the next.
#define FAST_DROP_ENTRY(e)       \
    do {                         \
        hold >>= (e) & 63;       \
        UINT n_ = (e) & 0xFF;    \
        held -= n_;              \
        lazy -= n_;              \
    } while (0)

    while (in_end - in >= (ptrdiff_t)Look::INPUT && p < fast_end) {
        FAST_REFILL();  // 24 bits or more: a length code with its extra bits fits

        FAST_NEED(literal_bits);
        const CodeEntry* slot;
        UINT op, value;
        DWORD entry = 0;
        if constexpr (HOLD_BITS == 64) entry = root[hold & literal_mask];
        if (HOLD_BITS == 64 && ((entry >> 8) & 0xFF) <= OP_LITERAL) {
            op = (entry >> 8) & 0xFF;
            FAST_DROP_ENTRY(entry);
            value = entry >> 16;
        } else {
            slot = literal_table + (hold & literal_mask);
            op = slot->op;
            FAST_WALK_LINKS();
            FAST_DROP(slot->bits);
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
                    static_assert(MAX_CODE_BITS - 1 + MORE_LITERALS * COMPACT_ROOT_BITS <=
                                      HOLD_BITS - 8,
                                  "the run fits one refill");
                    static_assert(MORE_LITERALS < MAX_MATCH, "the run fits below fast_end");
                    for (int more = 0; more < MORE_LITERALS; ++more) {
                        entry = root[hold & literal_mask];
                        if (((entry >> 8) & 0xFF) != OP_LITERAL) break;
                        FAST_NEED(literal_bits);
                        FAST_DROP_ENTRY(entry);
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
        FAST_NEED(op);
        UINT length = value + (UINT)(hold & ((1u << op) - 1));
        FAST_DROP(op);

        if (HOLD_BITS < 64) FAST_REFILL();
        FAST_NEED(distance_bits);
        if (!distance_table) {
            result = FAST_BAD_DATA;
            goto give_back;
        }
        slot = distance_table + (hold & distance_mask);
        op = slot->op;
        FAST_WALK_LINKS();
        FAST_DROP(slot->bits);
        if (HOLD_BITS < 64 && held < op) FAST_REFILL();
        FAST_NEED(op);
        UINT distance = slot->value + (UINT)(hold & ((1u << op) - 1));
        FAST_DROP(op);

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
#undef FAST_NEED
#undef FAST_REFILL
#undef FAST_DROP
#undef FAST_DROP_ENTRY
#undef FAST_WALK_LINKS
give_back:
    // Give back what was read ahead of the byte-at-a-time rule.
    in -= (held - lazy) >> 3;
    b.in = in;
    b.avail = (LONG)(in_end - in);
    b.buffer = (DWORD)hold & ((1u << lazy) - 1);  // lazy is 23 at most
    b.count = lazy;
    o.pos = p;
    return result;
}

// Decodes the symbols of one block with its tables: INFLATE_DONE at its end of block, else
// INFLATE_BAD_DATA.
template <class Form>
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
        return INFLATE_BAD_DATA;
    }
    // The 64-bit form looks its root slots up in a compact copy, four bytes a slot (bits, op,
    // value): one scaled load, where a slot with its pointer is sixteen bytes. The builder
    // never makes a literal root wider than the 9 bits asked for: a complete code of at most
    // 288 symbols has one of 8 bits or fewer. Any other block would take the symbol-at-a-time
    // path below.
    // The copy also tells whether the block is made of long runs of literals, as data that
    // barely compresses is: when 13 in 16 root slots or more name a literal, so does the
    // code's guess of the next symbol. Such blocks take literals several to a refill; elsewhere
    // that costs more than it saves, as a match mostly follows a literal or two.
    constexpr bool COMPACT_ROOT = Form::FAST && sizeof(typename Form::Hold) == 8;
    DWORD root[COMPACT_ROOT ? 1u << COMPACT_ROOT_BITS : 1];
    bool fast = Form::FAST;
    bool literal_runs = false;
    if constexpr (COMPACT_ROOT) {
        fast = literal_bits <= (int)COMPACT_ROOT_BITS;
        UINT slots = fast ? 1u << literal_bits : 0, literals = 0;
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
            if (fast && b.avail >= (LONG)LookAhead<Form>::INPUT && o.pos < fast_end) {
                FastResult result = fast_symbols<Form>(b, o, fast_end, literal_table,
                                                       distance_table, (UINT)literal_bits,
                                                       (UINT)distance_bits, root, literal_runs);
                if (result == FAST_END_OF_BLOCK) {
                    sync_source(b);
                    store_bits(b);
                    state.window_pos = o.pos;
                    return INFLATE_DONE;
                }
                if (result == FAST_BAD_DATA) break;
            }
        }
        if (!need<Form>(b, (UINT)literal_bits)) break;
        const CodeEntry* slot = literal_table + (b.buffer & literal_mask);
        if (slot->op > OP_LITERAL && !(slot = walk_links<Form>(b, slot))) break;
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
            return INFLATE_DONE;
        }

        int extra = take<Form>(b, op);
        if (extra < 0) break;
        UINT length = slot->value + (UINT)extra;

        if (!need<Form>(b, (UINT)distance_bits) || !distance_table) break;
        slot = distance_table + (b.buffer & distance_mask);
        if (slot->op > OP_LITERAL && !(slot = walk_links<Form>(b, slot))) break;
        drop(b, slot->bits);
        op = slot->op;
        if ((extra = take<Form>(b, op)) < 0) break;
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
            if (o.pos == o.end) hand_on(b, o);
        }
    }
    sync_source(b);
    return INFLATE_BAD_DATA;
}

template <class Form>
int copy_stored_block() {
    Bits b;
    load_bits(b);
    Out o;
    load_out(o);

    drop(b, b.count & 7);
    int length = take<Form>(b, 16);
    if (length < 0 || take<Form>(b, 16) != (~length & 0xFFFF)) {
        sync_source(b);
        return INFLATE_BAD_DATA;
    }
    while (length) {
        if (Form::FAST && b.count == 0 && b.avail > 0) {
            // Nothing held and bytes waiting: take a run of them straight from the source.
            UINT run = length;
            if (run > (UINT)b.avail) run = (UINT)b.avail;
            if (run > o.end - o.pos) run = o.end - o.pos;
            copy_block<Form>(o.base + o.pos, b.in, run);
            b.in += run;
            b.avail -= (LONG)run;
            o.pos += run;
            length -= run;
        } else {
            if (!need<Form>(b, 8)) {
                sync_source(b);
                return INFLATE_BAD_DATA;
            }
            o.base[o.pos++] = (BYTE)b.buffer;
            drop(b, 8);
            length--;
        }
        if (o.pos == o.end) hand_on(b, o);
    }
    store_bits(b);
    state.window_pos = o.pos;
    sync_source(b);
    return INFLATE_DONE;
}

template <class Form>
int decode_fixed_block() {
    WORD lengths[MAX_CODES];
    UINT n = 0;
    for (; n < 144; ++n) lengths[n] = 8;
    for (; n < 256; ++n) lengths[n] = 9;
    for (; n < 280; ++n) lengths[n] = 7;
    for (; n < 288; ++n) lengths[n] = 8;
    CodeEntry*& literal_table = state.block_tables[TABLE_LITERALS];
    int literal_bits = 7;
    int result = build_code_table(lengths, 288, 257, length_base, length_extra, &literal_table,
                                  &literal_bits);
    if (result != BUILD_COMPLETE) return result;

    for (n = 0; n < 30; ++n) lengths[n] = 5;
    CodeEntry*& distance_table = state.block_tables[TABLE_DISTANCES];
    int distance_bits = 5;
    // Codes 30 and 31 have no distance: the code is incomplete, and those slots are invalid.
    result = build_code_table(lengths, 30, 0, distance_base, distance_extra, &distance_table,
                              &distance_bits);
    if (result == BUILD_OVERSUBSCRIBED) {
        inflate_release_tables();
        return INFLATE_BAD_CODE;
    }

    result = decode_symbols<Form>(literal_table, distance_table, literal_bits, distance_bits);
    inflate_release_tables();
    return result;
}

template <class Form>
int decode_dynamic_block() {
    Bits b;
    load_bits(b);
    WORD lengths[LENGTH_CODES_MAX + DISTANCE_CODES_MAX];
    CodeEntry*& table = state.block_tables[TABLE_LENGTHS];
    int result = INFLATE_BAD_DATA;
    UINT literal_count, distance_count, total;

    {
        // The three counts (5, 5 and 4 bits) in one take: the same bytes are pulled in the end.
        int counts = take<Form>(b, 14);
        if (counts < 0) goto fail;
        literal_count = 257 + (counts & 31);
        distance_count = 1 + ((counts >> 5) & 31);
        UINT length_codes = 4 + (counts >> 10);
        if (literal_count > LENGTH_CODES_MAX || distance_count > DISTANCE_CODES_MAX) goto fail;

        UINT n = 0;
        for (; n < length_codes; ++n) {
            int length = take<Form>(b, 3);
            if (length < 0) goto fail;
            lengths[code_length_order[n]] = (WORD)length;
        }
        for (; n < 19; ++n) lengths[code_length_order[n]] = 0;
    }
    {
        int table_bits = 7;
        result = build_code_table(lengths, 19, 19, nullptr, nullptr, &table, &table_bits);
        if (result != BUILD_COMPLETE) goto fail;
        result = INFLATE_BAD_DATA;

        total = literal_count + distance_count;
        UINT n = 0;
        UINT previous = 0;
        while (n < total) {
            if (!need<Form>(b, (UINT)table_bits) || !table) goto fail;
            const CodeEntry& slot = table[low_bits(b, (UINT)table_bits)];
            drop(b, slot.bits);
            UINT symbol = slot.value;
            if (symbol < 16) {
                lengths[n++] = (WORD)symbol;
                previous = symbol;
                continue;
            }
            // 16: the previous length 3 to 6 times; 17 and 18: zero 3 to 10 or 11 to 138 times.
            int repeat = take<Form>(b, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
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
        CodeEntry*& literal_table = state.block_tables[TABLE_LITERALS];
        int literal_bits = 9;
        result = build_code_table(lengths, literal_count, 257, length_base, length_extra,
                                  &literal_table, &literal_bits);
        if (result != BUILD_COMPLETE) {
            inflate_release_tables();
            return result;
        }
        CodeEntry*& distance_table = state.block_tables[TABLE_DISTANCES];
        int distance_bits = 6;
        result = build_code_table(lengths + literal_count, distance_count, 0, distance_base,
                                  distance_extra, &distance_table, &distance_bits);
        if (result != BUILD_COMPLETE) {
            inflate_release_tables();
            return result;
        }
        result = decode_symbols<Form>(literal_table, distance_table, literal_bits, distance_bits);
        inflate_release_tables();
        return result;
    }

fail:
    inflate_release_tables();
    sync_source(b);
    return result;
}

template <class Form>
int decode_block(int* last) {
    Bits b;
    load_bits(b);
    int type = -1;
    *last = take<Form>(b, 1);
    if (*last < 0)
        *last = 0;
    else
        type = take<Form>(b, 2);
    sync_source(b);
    if (type < 0) return INFLATE_BAD_DATA;
    store_bits(b);
    switch (type) {
    case 0:
        return copy_stored_block<Form>();
    case 1:
        return decode_fixed_block<Form>();
    case 2:
        return decode_dynamic_block<Form>();
    default:
        return INFLATE_BAD_CODE;  // block type 3
    }
}

template <class Form>
int run() {
    inflate_release_tables();  // left by a stream that a run abandoned in mid-block
    state.bit_count = 0;
    state.bit_buffer = 0;
    state.dry_pulls = 0;
    flush_window(0, FLUSH_START);
    int last = 0;
    do {
        int result = decode_block<Form>(&last);
        if (result != INFLATE_DONE) return result;
    } while (!last);
    flush_window(state.window_pos, FLUSH_END);
    return INFLATE_DONE;
}

}  // namespace

int inflate_run() { return run<NativeForm>(); }
int inflate_run_plain() { return run<PlainForm>(); }
int inflate_run_hold32() { return run<FastForm<DWORD>>(); }
