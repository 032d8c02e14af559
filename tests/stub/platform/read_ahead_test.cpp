// Files opened for reading are read ahead in blocks by the host layer: every read, move and
// position must still be what the file itself gives, and nothing may stick at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/abort.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "startup/engine_state.h"

namespace fs = std::filesystem;

TEST(ReadAhead, ReadsAndMovesAgreeWithTheFile) {
    engine_state_begin();
    fs::path path = fs::temp_directory_path() / ("kestro_read_ahead_" + std::to_string(getpid()));
    std::mt19937 rng(17);
    std::string data(200000, 0);
    for (char& c : data) c = (char)rng();
    std::ofstream(path, std::ios::binary) << data;

    HFILE f = _lopen(path.c_str(), OF_READ);
    ASSERT_NE(HFILE_ERROR, f);
    const LONG size = (LONG)data.size();
    LONG pos = 0;
    std::vector<char> buf(70000);
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(pos));
        switch (rng() % 6) {
        case 0:
        case 1:
        case 2: {  // mostly engine-sized reads, now and then one larger than a block
            UINT n = rng() % 8 == 0 ? 65536 + rng() % 4000 : rng() % 2049;
            UINT expected = pos >= size ? 0 : std::min<UINT>(n, (UINT)(size - pos));
            ASSERT_EQ(expected, _lread(f, buf.data(), n));
            ASSERT_EQ(0, data.compare((size_t)std::min(pos, size), expected, buf.data(), expected));
            pos += (LONG)expected;
            break;
        }
        case 3: {  // short moves either way, as the record walker makes them
            LONG by = (LONG)(rng() % 9000) - 3000;
            if (pos + by < 0) {
                ASSERT_EQ(-1, _llseek(f, by, FILE_CURRENT));  // refused, position kept
                by = -pos;
            }
            ASSERT_EQ(pos + by, _llseek(f, by, FILE_CURRENT));
            pos += by;
            break;
        }
        case 4: {
            LONG to = (LONG)(rng() % (size + 100));
            ASSERT_EQ(to, _llseek(f, to, FILE_BEGIN));
            pos = to;
            break;
        }
        default: {
            LONG back = (LONG)(rng() % 5000);
            ASSERT_EQ(size - back, _llseek(f, -back, FILE_END));
            pos = size - back;
            break;
        }
        }
        ASSERT_EQ(pos, _llseek(f, 0, FILE_CURRENT));
    }

    // A write to a handle opened for reading fails and does not move it.
    EXPECT_EQ((UINT)HFILE_ERROR, _lwrite(f, "x", 1));
    EXPECT_EQ(pos, _llseek(f, 0, FILE_CURRENT));

    // The end of the file is not remembered: what is appended later is read.
    ASSERT_EQ(size, _llseek(f, -100, FILE_END) + 100);
    EXPECT_EQ(100u, _lread(f, buf.data(), 2048));
    EXPECT_EQ(0u, _lread(f, buf.data(), 2048));
    std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
    EXPECT_EQ(8u, _lread(f, buf.data(), 2048));
    EXPECT_EQ("appended", std::string(buf.data(), 8));

    EXPECT_EQ(0, _lclose(f));
    fs::remove(path);
}
