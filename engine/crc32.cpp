// The ZIP CRC-32 over the table in the run state.
#include "engine/crc32.h"
#include "engine/run_state.h"

void build_crc_table() {
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        state.crc_table[n] = c;
    }
}

DWORD crc_update(DWORD reg, const BYTE* bytes, size_t count) {
    const DWORD* table = state.crc_table;
    while (count--) reg = table[(reg ^ *bytes++) & 0xFF] ^ (reg >> 8);
    return reg;
}
