// The ZIP CRC-32 over the table in the run state, eight bytes per step.
#include "engine/crc32.h"
#include "core/run_state.h"

namespace {

// Eight tables of 256: entry n of table k is the register after byte n followed by k zero
// bytes; table 0 repeats the run state's table so that one loop reads all eight.
// Zero-initialised data (no room in the stub's file), filled at start-up.
DWORD tables[8 * 256];

}  // namespace

void build_crc_table() {
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        state.crc_table[n] = tables[n] = c;
    }
    for (DWORD i = 256; i < 8 * 256; ++i)
        tables[i] = (tables[i - 256] >> 8) ^ tables[tables[i - 256] & 0xFF];
}

DWORD crc_update(DWORD reg, const BYTE* bytes, size_t count) {
    for (; count >= 8; count -= 8, bytes += 8) {
        DWORD low = reg ^ le32(bytes), high = le32(bytes + 4);
        reg = 0;
        for (int k = 0; k < 4; ++k, low >>= 8, high >>= 8)
            reg ^= tables[(7 - k) * 256 + (low & 0xFF)] ^ tables[(3 - k) * 256 + (high & 0xFF)];
    }
    while (count--) reg = tables[(reg ^ *bytes++) & 0xFF] ^ (reg >> 8);
    return reg;
}
