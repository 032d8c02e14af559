// The CRC-32 eight bytes per step: every length and every alignment of the start against
// zlib, so that both the sliced loop and the bytes around it are exercised.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "core/run_state.h"
#include "engine/crc32.h"
#include "startup/engine_state.h"

TEST(Crc32Slices, EveryLengthAndAlignmentAgreesWithZlib) {
    engine_state_begin();
    build_crc_table();
    std::vector<BYTE> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (BYTE)(i * 167 + 13);
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n = 0; start + n <= data.size(); ++n) {
            DWORD ours = ~crc_update(0xFFFFFFFFu, data.data() + start, n);
            DWORD theirs = (DWORD)crc32(0, data.data() + start, (uInt)n);
            ASSERT_EQ(ours, theirs) << "start " << start << ", length " << n;
        }
    }
    // The decryption keys read the 256-entry table itself.
    EXPECT_EQ(state.crc_table[255], 0x2D02EF8Du);
}
