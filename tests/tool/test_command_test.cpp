// kestro-sfx test: every entry decoded and checked, nothing written, a changed byte reported
// as the extractor reports it.
#include <gtest/gtest.h>

#include <string>

#include "tests/tool/cli_fixture.h"

using namespace cli_fixture;

namespace {

TEST_F(CliTest, TestDecodesEverythingAndWritesNothing) {
    make("cd src && zip -qr -0 ../a.zip .");
    fs::create_directories(dir / "run");
    Ran r = run_in(dir / "run", quote(kestro()) + " test ../a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6 file(s) tested OK\n");
    EXPECT_TRUE(fs::is_empty(dir / "run"));

    // One changed byte inside the stored text of readme.txt.
    std::string zip = slurp(dir / "a.zip");
    size_t at = zip.find("Read me.");
    ASSERT_NE(at, std::string::npos);
    zip[at] = 'r';
    spit(dir / "bad.zip", zip);
    r = run_in(dir / "run", quote(kestro()) + " test ../bad.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ZIP damaged: file .\\readme.txt: Bad CRC "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "run"));
}

}  // namespace
