// Raw Deflate decoder (RFC 1951) from next_byte() into the current sink, with per-block lookup
// tables of CodeEntry slots and a 32 KiB sliding window.
#pragma once
#include "platform/win.h"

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

extern const WORD low_bit_masks[17];
extern const WORD code_length_order[19];
extern const WORD length_base[31], length_extra[31];  // codes 257..287
extern const WORD distance_base[30], distance_extra[30];

int inflate_run();  // 0 success, 1 invalid data, 2 over-subscribed code or block type 3
int build_code_table(const WORD* lengths, UINT count, UINT simple_count, const WORD* bases,
                     const WORD* extras, CodeEntry** table, int* lookup_bits);
void release_code_table(CodeEntry* table);
int decode_block(int* last);
int copy_stored_block();
int decode_fixed_block();
int decode_dynamic_block();
int decode_symbols(const CodeEntry* literal_table, const CodeEntry* distance_table,
                   int literal_bits, int distance_bits);
