// Raw Deflate decoder (RFC 1951) from next_byte() into the sink (inflate_io.h), with per-block
// lookup tables of CodeEntry slots.
#pragma once
#include "platform/win.h"

// Results of inflate_run.
enum InflateResult : int {
    INFLATE_DONE = 0,      // the final block ended
    INFLATE_BAD_DATA = 1,  // a code without a meaning, a bad stored length, or input used up
    INFLATE_BAD_CODE = 2,  // an over-subscribed code, or block type 3
};

// Decodes one stream in the form built for this target.
int inflate_run();
// The same decoder in its other forms, for tests and fuzzers: every byte through next_byte and
// every copy one byte at a time; and the fast form with a 32-bit look-ahead word, as the 32-bit
// stub builds it.
int inflate_run_plain();
int inflate_run_hold32();

// The lookup tables, which the tests also build and inspect.
struct CodeEntry {
    BYTE op;    // 0..13 extra bits of a length/distance base; 15 end of block; 16 literal;
                // 17.. link to a sub-table of op - 16 bits; 99 invalid
    BYTE bits;  // bits of the bit buffer this slot accounts for at its level
    union {
        WORD value;
        CodeEntry* next;
    };
};

enum : BYTE { OP_END_OF_BLOCK = 15, OP_LITERAL = 16, OP_INVALID = 99 };

// Results of build_code_table. A block whose code is incomplete or over-subscribed ends the
// stream with the matching result of inflate_run.
enum BuildResult : int {
    BUILD_COMPLETE = 0,
    BUILD_INCOMPLETE = INFLATE_BAD_DATA,      // table made; unused patterns read as invalid
    BUILD_OVERSUBSCRIBED = INFLATE_BAD_CODE,  // no table
};

extern const WORD length_base[31], length_extra[31];  // codes 257..287
extern const WORD distance_base[30], distance_extra[30];

// Builds the table for count code lengths: symbols below simple_count are literals (256 the end
// of block), the others take base and extra bits from bases and extras. *lookup_bits: the root
// width asked for in, the one used out. Out of memory is fatal, with nothing left allocated.
int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry** table, int* lookup_bits);
void release_code_table(CodeEntry* table);
// Releases the tables of a stream abandoned in mid-block. Each stream starts with it; a run's
// guard calls it after an unwind to give the memory back at once.
void inflate_release_tables();
