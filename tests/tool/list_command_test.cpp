// kestro-sfx list: each entry's size, time and name, one line each; a ZIP64 archive is refused
// by list as by the other reading commands.
#include <gtest/gtest.h>

#include <string>

#include "tests/tool/cli_fixture.h"

using namespace cli_fixture;

namespace {

TEST_F(CliTest, ListShowsSizeTimeAndName) {
    make("python3 special.py listing.zip listing");
    Ran r = k("list listing.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "         0  2020-05-17 13:45:58  dir/\n"
              "         5  1999-12-31 23:59:02  dir/a.txt\n"
              "      4096  2020-05-17 13:45:58  b.bin\n");

    make("python3 special.py z64.zip zip64");
    for (const char* command : {"list z64.zip", "extract z64.zip -d k", "test z64.zip"}) {
        r = k(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ZIP64 archives are not supported"), std::string::npos) << r.err;
    }
}

}  // namespace
