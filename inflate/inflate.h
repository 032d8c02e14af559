// Raw Deflate decoder (RFC 1951) from next_byte() into the sink (inflate_io.h), with lookup
// tables of CodeEntry slots in the run state.
#pragma once
#include "core/run_state.h"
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

// The lookup tables, which the tests also build and inspect. A table is a root of
// 2^lookup_bits slots followed by its sub-tables; a root slot whose op is 17 or more links to
// a sub-table that decodes the rest of every code longer than the root.
enum : BYTE { OP_END_OF_BLOCK = 15, OP_LITERAL = 16, OP_INVALID = 99 };

// Root widths the decoder asks for, and the most slots a dynamic block's table takes with them:
// the largest table among all complete codes of up to 286 literal/length or 30 distance symbols
// of at most 15 bits (the tables test searches every shape of code for it).
enum : UINT {
    LITERAL_ROOT_BITS = 9,
    DISTANCE_ROOT_BITS = 6,
    LITERAL_SPACE = 852,
    DISTANCE_SPACE = 592,
};

// Results of build_code_table. A block whose code is incomplete or over-subscribed ends the
// stream with the matching result of inflate_run.
enum BuildResult : int {
    BUILD_COMPLETE = 0,
    BUILD_INCOMPLETE = INFLATE_BAD_DATA,      // no table
    BUILD_OVERSUBSCRIBED = INFLATE_BAD_CODE,  // no table
};

// Codes 257..287 of the literal/length code and 0..31 of the distance code; the last two of
// each carry 99 extra bits, which makes their slots invalid.
extern const WORD length_base[31], length_extra[31];
extern const WORD distance_base[32], distance_extra[32];

// Builds the table for count code lengths into space: symbols below simple_count are literals
// (256 the end of block), the others take base and extra bits from bases and extras.
// *lookup_bits: the root width asked for in, the one used out (no wider than the longest code).
// A code without any lengths gets a root of 0 bits whose one slot is invalid. Only a complete
// code is built, and one 1-bit code, whose other pattern is invalid.
int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry* space, int* lookup_bits);
