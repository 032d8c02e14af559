// The ZIP CRC-32 over the table in the run state, eight bytes per step.
#include "engine/crc32.h"
#include "engine/run_state.h"

namespace {

// slice[k][n]: the register after byte n is followed by k + 1 zero bytes. Derived from the
// run state's table and left uninitialised (no room in the stub's file), so they cost nothing
// until start-up builds them.
DWORD slice[7][256];

}  // namespace

void build_crc_table() {
    DWORD* table = state.crc_table;
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    const DWORD* previous = table;
    for (int k = 0; k < 7; ++k) {
        for (DWORD n = 0; n < 256; ++n)
            slice[k][n] = (previous[n] >> 8) ^ table[previous[n] & 0xFF];
        previous = slice[k];
    }
}

DWORD crc_update(DWORD reg, const BYTE* bytes, size_t count) {
    const DWORD* table = state.crc_table;
    for (; count >= 8; count -= 8, bytes += 8) {
        DWORD low = reg ^ le32(bytes), high = le32(bytes + 4);
        reg = slice[6][low & 0xFF] ^ slice[5][(low >> 8) & 0xFF] ^ slice[4][(low >> 16) & 0xFF] ^
              slice[3][low >> 24] ^ slice[2][high & 0xFF] ^ slice[1][(high >> 8) & 0xFF] ^
              slice[0][(high >> 16) & 0xFF] ^ table[high >> 24];
    }
    while (count--) reg = table[(reg ^ *bytes++) & 0xFF] ^ (reg >> 8);
    return reg;
}
