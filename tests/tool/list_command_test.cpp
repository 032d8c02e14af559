// kestro-sfx list: each entry's size, time and name, one line each, ZIP64 sizes included; a
// set of parts beside the program read given either end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config_block.h"
#include "platform/bytes.h"
#include "tests/tool/cli_fixture.h"

using namespace cli_fixture;

namespace {

// A self-extractor larger than the part size comes as parts beside the program, named as
// Info-ZIP names split archives (NAME.exe the first, NAME.zip the last): every part but the last
// holds exactly the part size, the block says so, 7-Zip reads the set given NAME.zip (it takes
// NAME.exe, the stub in front of disk 0, as the first volume) and extracts what was packed,
// and list reads the set given either end, naming a missing part.
TEST_F(CliTest, PartsBesideTheProgramFormASplitArchiveThat7ZipReads) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    make("head -c 200000 /dev/urandom > src/noise.bin && touch -d @" + std::to_string(SOURCE_TIME) +
         " src/noise.bin && $K build -q -o p.exe --stub " +
         quote(stub_path()) + " --part-size 96k src");
    const uint64_t part = 96 << 10;
    std::vector<std::string> names = {"p.exe"};
    for (int n = 2; fs::exists(dir / ("p.z" + std::string(n < 10 ? "0" : "") + std::to_string(n))); ++n)
        names.push_back("p.z" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    names.push_back("p.zip");
    ASSERT_GE(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(fs::exists(dir / names[i]));
        if (i + 1 < names.size()) EXPECT_EQ(fs::file_size(dir / names[i]), part);
    }
    std::string exe = slurp(dir / "p.exe");
    size_t block = exe.find(std::string("QRD\x01sfx\x02", 8));  // the configuration block
    ASSERT_NE(block, std::string::npos);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(exe.data()) + block;
    EXPECT_TRUE(le32(b + CONFIG_OFFSET_FLAGS) & SFX_PARTS);
    EXPECT_EQ(le32(b + CONFIG_OFFSET_PART_SIZE) | uint64_t(le32(b + CONFIG_OFFSET_PART_SIZE + 4)) << 32, part);
    EXPECT_EQ(le16(b + CONFIG_OFFSET_PART_COUNT), names.size());

    make("7zz t p.zip > seven.txt && 7zz x -y -ox p.zip > /dev/null");
    auto packed = snapshot(dir / "src"), seven = snapshot(dir / "x/src");
    EXPECT_EQ(seven.size(), packed.size());
    for (const auto& [name, node] : packed)
        if (!seven.count(name) || seven[name].content != node.content)
            ADD_FAILURE() << "differs: " << name;
    Ran listed = k("list p.exe");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(k("list p.zip").out, listed.out);
    EXPECT_NE(listed.out.find("  src/docs/deep/random.bin\n"), std::string::npos) << listed.out;
    fs::rename(dir / "p.z02", dir / "away");
    Ran missing = k("list p.zip");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("part 2 of " + std::to_string(names.size()) + " is missing: "),
              std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("p.z02"), std::string::npos) << missing.err;
}

TEST_F(CliTest, ListShowsSizeTimeAndName) {
    make("python3 special.py listing.zip listing");
    Ran r = k("list listing.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "         0  2020-05-17 13:45:58  dir/\n"
              "         5  1999-12-31 23:59:02  dir/a.txt\n"
              "      4096  2020-05-17 13:45:58  b.bin\n");

    // A size held in the ZIP64 extra field is listed from there.
    make("python3 special.py z64.zip zip64");
    r = k("list z64.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "       100  2020-05-17 13:45:58  big.txt\n");
}

}  // namespace
