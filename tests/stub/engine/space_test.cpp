// Room on the target before anything is written: the files' sizes rounded up to the volume's
// clusters against the space the user may use there, the 4 GiB limit of a FAT volume, and a
// write that fails for lack of space taking its partial file with it.
#include "core/config_block.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

class Space : public EngineTest {
protected:
    int run(const std::string& archive) {
        stub_config.end_record_offset = (DWORD)(archive.size() - END_RECORD_SIZE);
        use_archive(archive);
        return run_extraction();
    }
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(out()); it != fs::end(it); ++it)
            names.push_back(fs::relative(it->path(), out()).string());
        return names;
    }
};

}  // namespace

// Three files of 1, 4096 and 4097 bytes take 1 + 1 + 2 clusters of 4096 bytes; a folder and an
// empty file take none. A file that is there already gives its clusters back.
TEST_F(Space, FilesRoundedToClustersAgainstTheRoomLeft) {
    std::string archive = ZipWriter()
                              .add(ZipEntry("one.txt", "1"))
                              .add(ZipEntry("dir/"))
                              .add(ZipEntry("dir/page.bin", std::string(4096, 'p')))
                              .add(ZipEntry("dir/more.bin", std::string(4097, 'm')))
                              .add(ZipEntry("empty.txt"))
                              .finish();
    struct Case {
        const char* what;
        uint64_t available;
        bool existing;  // dir/more.bin is there already, 5000 bytes
        const char* refusal;
    } cases[] = {
        {"exactly enough", 4 * 4096, false, nullptr},
        {"a byte short", 4 * 4096 - 1, false,
         "Not enough free space to unzip to %s: 1 MB more are needed.\nNothing was unzipped."},
        {"a replaced file gives its room back", 2 * 4096, true, nullptr},
        {"a replaced file's room is not enough", 2 * 4096 - 1, true,
         "Not enough free space to unzip to %s: 1 MB more are needed.\nNothing was unzipped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        host_reset_platform();
        if (c.existing) {
            fs::create_directories(out() / "dir");
            write_file(out() / "dir" / "more.bin", std::string(5000, 'o'));
            state.overwrite_all = 1;
        }
        host_set_volume_space(out().string(), c.available, 4096);
        int code = run(archive);
        if (!c.refusal) {
            EXPECT_EQ(0, code) << testing::PrintToString(box_texts());
            EXPECT_EQ(std::string(4097, 'm'), read_file(out() / "dir" / "more.bin"));
            continue;
        }
        EXPECT_EQ(2, code);
        char want[512];
        std::snprintf(want, sizeof want, c.refusal, out().c_str());
        EXPECT_EQ(std::vector<std::string>{want}, box_texts());
        std::vector<std::string> before;
        if (c.existing) before = {"dir", "dir/more.bin"};
        EXPECT_EQ(before, written());
    }
}

// The shortfall is told in whole megabytes, rounded up; sizes past 4 GiB add up in 64 bits.
TEST_F(Space, ShortfallInMegabytesPast4GiB) {
    std::string wide;  // a central ZIP64 field: 6 GiB, 1 byte packed, at offset 0
    put16(wide, EXTRA_ZIP64);
    put16(wide, 24);
    put64(wide, 6ull << 30);
    put64(wide, 1);
    put64(wide, 0);
    std::string archive = Zip64Writer().add({"big.bin", "x", 0, wide}).finish();
    host_set_volume_space(out().string(), (5ull << 30) + 1, 4096);
    EXPECT_EQ(2, run(archive));
    char want[512];
    std::snprintf(want, sizeof want,
                  "Not enough free space to unzip to %s: 1024 MB more are needed.\nNothing was "
                  "unzipped.",
                  out().c_str());
    EXPECT_EQ(std::vector<std::string>{want}, box_texts());
    EXPECT_TRUE(written().empty());
}

// A FAT volume holds no file of 4 GiB or more: the file is named (as the archive names it)
// before anything is written,
// however much room there is; one byte less is a file like any other.
TEST_F(Space, FatTargetRefusesA4GiBFile) {
    for (uint64_t size : {(1ull << 32) - 1, 1ull << 32}) {
        SCOPED_TRACE(size);
        restart();
        host_reset_platform();
        std::string wide;
        put16(wide, EXTRA_ZIP64);
        put16(wide, 24);
        put64(wide, size);
        put64(wide, 1);
        put64(wide, 0);
        std::string archive =
            Zip64Writer().add({"first.txt", "first"}).add({"dir/big.bin", "x", 0, wide}).finish();
        host_set_volume_space(out().string(), 1ull << 40, 32768, true);
        int code = run(archive);
        if (size < (1ull << 32)) {
            // Past the check: the walk finds the data shorter than the size it was given.
            EXPECT_EQ("first", read_file(out() / "first.txt"));
            continue;
        }
        EXPECT_EQ(2, code);
        EXPECT_EQ(std::vector<std::string>{"Cannot unzip dir/big.bin: it is 4 GB or larger, and "
                                           "the target folder is on a FAT disk, whose files are "
                                           "smaller.  Choose a folder on an NTFS or exFAT "
                                           "disk.\nNothing was unzipped."},
                  box_texts());
        EXPECT_TRUE(written().empty());
    }
}

// A disk that fills up during a write: the partial file goes, the files before it stay, and the
// message names the file.
TEST_F(Space, FullDiskRemovesThePartialFile) {
    std::string archive = ZipWriter()
                              .add(ZipEntry("done.txt", "complete"))
                              .add(ZipEntry("half.bin", std::string(300000, 'h')).with_method(8))
                              .finish();
    host_set_room_left(100000);
    EXPECT_EQ(2, run(archive));
    EXPECT_EQ("complete", read_file(out() / "done.txt"));
    EXPECT_FALSE(fs::exists(out() / "half.bin"));
    std::string path = (out() / "half.bin").string();
    for (char& ch : path)
        if (ch == '/') ch = '\\';
    EXPECT_EQ(std::vector<std::string>{"Error writing to " + path + ".  Possible cause: disk full."},
              box_texts());
}
