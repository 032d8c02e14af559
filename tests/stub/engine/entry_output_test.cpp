// Output paths, refused entry names, folders, portions, the meter and file times.
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include "engine/entry_output.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

class EntryOutput : public EngineTest {};

const BYTE ZEROS[2048] = {};

std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<WPARAM> meter_positions() {
    std::vector<WPARAM> positions;
    for (const auto& call : host_dialog_log())
        if (call.id == 201 && call.message == 0x0402) positions.push_back(call.wparam);
    return positions;
}

}  // namespace

TEST_F(EntryOutput, ComposesTheOutputPath) {
    struct Case {
        const char* target;
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\OUT", "/a/b.txt", "C:\\OUT\\a\\b.txt"},
        {"C:\\OUT\\", "a/b.txt", "C:\\OUT\\a\\b.txt"},
        {"C:\\OUT/", "\\a\\b.txt", "C:\\OUT\\a\\b.txt"},
        {"", "a/b.txt", "a\\b.txt"},
        {"", "/a/b.txt", "\\a\\b.txt"},  // only a target makes the leading slash go
        {"D:", "x", "D:\\x"},
    };
    for (const auto& c : cases) {
        copy_text(state.target_folder, c.target, PATH_TEXT);
        copy_text(state.entry_path, c.name, ENTRY_TEXT);
        compose_output_path();
        EXPECT_STREQ(c.path, state.entry_path) << c.target << " + " << c.name;
    }
}

// Refused names stop the run before anything is made; the box names the entry.
TEST_F(EntryOutput, RefusesNamesThatLeaveTheTarget) {
    const char* names[] = {
        "../evil.txt",  "a/../../evil.txt", "..\\evil.txt", "a\\..\\..\\evil.txt",
        "../",          "..",               "a/../../",     "... /evil.txt",
        ". ./evil.txt", " .. /evil.txt",    "a/.../../x",   "C:evil.txt",
        "/C:/evil.txt", "\\C:\\evil.txt",   "//evil.txt",   "\\\\server\\share\\evil.txt",
        "/\\evil.txt",  "\\/evil.txt",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        restart();
        use_archive(ZipWriter()
                        .add(ZipEntry("a/", ""))
                        .add(ZipEntry(name, "evil"))
                        .finish());
        EXPECT_EQ(2, run_extraction());
        char expected[700];
        snprintf(expected, sizeof expected, UNSAFE_ENTRY_NAME, name);
        EXPECT_EQ(std::vector<std::string>{expected}, box_texts());
        EXPECT_EQ((std::vector<std::string>{"archive.zip", "out", "out/a"}), tree_of(dir));
        EXPECT_EQ(0u, state.files_done);
    }
}

// Accepted names leave entry_path as Windows creates them: no leading separator, no "."
// component, no trailing dots. (A component of a dot and a blank, "a/. /b", which these names
// once included, is empty to Windows: it is refused now, in the table of
// tests/stub/engine/names_test.cpp.)
TEST_F(EntryOutput, AcceptsNamesThatStayInside) {
    const struct {
        const char* name;
        const char* created;
    } names[] = {{"/a/b.txt", "a/b.txt"}, {"\\a\\b.txt", "a\\b.txt"}, {"a/./b.txt", "a/b.txt"},
                 {"a..b/c.txt", "a..b/c.txt"}, {"..a", "..a"}, {"a..", "a"},
                 {".hidden", ".hidden"}, {"x/y/", "x/y/"}, {"/", ""}, {"a b/.c", "a b/.c"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(0, run_guarded([&] { check_entry_name(n.name); }));
        EXPECT_STREQ(n.created, state.entry_path);
    }
    EXPECT_TRUE(box_texts().empty());

    // Without a target folder nothing drops the leading separator: the name would be rooted.
    state.target_folder[0] = 0;
    EXPECT_EQ(0, run_guarded([] { check_entry_name("a/b.txt"); }));
    EXPECT_EQ(2, run_guarded([] { check_entry_name("/a/b.txt"); }));
    EXPECT_EQ(2, run_guarded([] { check_entry_name("\\a\\b.txt"); }));
    EXPECT_EQ(2u, box_texts().size());
}

TEST_F(EntryOutput, MakesEveryMissingFolderOfAFolderEntry) {
    host_map_drive('C', dir.string(), "SYSTEM");
    copy_text(state.target_folder, "C:\\OUT", PATH_TEXT);
    copy_text(state.entry_path, "x/y/", ENTRY_TEXT);
    EXPECT_EQ(0, run_guarded([] { make_folders(); }));
    EXPECT_TRUE(fs::is_directory(dir / "OUT" / "x" / "y"));

    // A file entry: every folder but the file's own name.
    copy_text(state.entry_path, "C:\\OUT\\p\\q\\file.txt", ENTRY_TEXT);
    EXPECT_EQ(0, run_guarded([] { make_folders(); }));
    EXPECT_TRUE(fs::is_directory(dir / "OUT" / "p" / "q"));
    EXPECT_FALSE(fs::exists(dir / "OUT" / "p" / "q" / "file.txt"));
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(EntryOutput, FolderFailures) {
    copy_text(state.entry_path, "Q:\\OUT\\a.txt", ENTRY_TEXT);  // no drive Q
    EXPECT_EQ(2, run_guarded([] { make_folders(); }));
    auto backslashed = [](fs::path p) {
        std::string s = p.string();
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    };
    write_file(out() / "plain", "a file where a folder should be");
    copy_text(state.entry_path, backslashed(out() / "plain" / "deeper" / "a.txt").c_str(), ENTRY_TEXT);
    EXPECT_EQ(2, run_guarded([] { make_folders(); }));
    std::string deeper = backslashed(out() / "plain" / "deeper");
    EXPECT_EQ((std::vector<std::string>{
                  "Drive Q is not a valid drive, unzip operation cancelled.",
                  "Could not create \"" + deeper + "\" - unzip operation cancelled."}),
              box_texts());
}

// Output is gathered into writes of up to 65536 bytes and counted in portions of 2048: the
// last portion of a file (4097: 1 byte) goes out uncounted. The sizes sit on both sides of a
// portion's and a run's end, stored and deflated, all in one archive so that the runs read
// from it hold the ends and starts of several entries; a run of bad CRC is still found.
TEST_F(EntryOutput, OutputGatheredIntoRunsCountedInPortions) {
    struct Case {
        size_t size;
        WORD method;
    } cases[] = {{0, 0},      {1, 8},      {2047, 0},   {4096, 0},     {4097, 8},
                 {65535, 8},  {65536, 0},  {65537, 0},  {200001, 8},   {131072, 8}};
    ZipWriter zip;
    std::vector<std::string> contents;
    DWORD counted = 0;
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) content[i] = char(i * 7 + i / 2048 + c.size);
        std::string name = std::to_string(c.size) + "-" + std::to_string(c.method) + ".bin";
        zip.add(ZipEntry(name, content).with_method(c.method));
        contents.push_back(content);
        counted += (DWORD)(c.size / 2048 * 2048);
    }
    use_archive(zip.finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(counted, state.bytes_done);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string name =
            std::to_string(cases[i].size) + "-" + std::to_string(cases[i].method) + ".bin";
        EXPECT_TRUE(contents[i] == read_file(out() / name)) << name;
    }
    EXPECT_TRUE(box_texts().empty());

    for (WORD method : {0, 8}) {
        restart();
        use_archive(ZipWriter()
                        .add(ZipEntry("big.bin", std::string(100000, 'b'))
                                 .with_method(method)
                                 .with_crc(0x1234))
                        .finish());
        EXPECT_EQ(2, run_extraction());
        ASSERT_EQ(1u, box_texts().size());
        EXPECT_NE(std::string::npos, box_texts()[0].find("(should be 00001234)"));
        EXPECT_EQ(100000u, fs::file_size(out() / "big.bin"));  // complete, stays
    }
}

TEST_F(EntryOutput, StatusLineNamesTheFile) {
    state.main_window = reinterpret_cast<HWND>(0x100);
    use_archive(ZipWriter().add(ZipEntry("sub/s.txt", "s")).finish());
    EXPECT_EQ(0, run_extraction());
    ASSERT_FALSE(host_dialog_log().empty());
    EXPECT_EQ(109, host_dialog_log()[0].id);
    EXPECT_EQ("Unzipping s.txt", host_dialog_log()[0].text);
}

// The meter moves once bytes_done has grown by 65536 since its last move and at least 33 ms
// have passed (about 30 moves a second): on a slow disk the bytes decide, on a fast one the time.
TEST_F(EntryOutput, MeterMovesPer65536BytesAndAtMost30TimesASecond) {
    struct Case {
        const char* name;
        DWORD ms_per_portion, start;
        std::vector<size_t> moved_after;  // portions of 2048 bytes
        std::vector<WPARAM> percent;
    } cases[] = {
        {"slow output: every 65536 bytes", 40, 1000, {32, 64, 96, 128}, {25, 50, 75, 100}},
        {"fast output: every 33 ms", 1, 1000, {33, 66, 99}, {25, 51, 77}},
        {"across the tick count's wrap", 1, 0xFFFFFFF0u, {33, 66, 99}, {25, 51, 77}},
        {"clock standing still", 0, 1000, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        host_set_discard_output(true);
        clock_per_portion(c.ms_per_portion, c.start);
        state.output_file = _lcreat("unused", 0);
        state.meter_visible = 1;
        state.total_bytes = 4 * 65536;
        state.bytes_done = state.bytes_at_last_meter = 0;
        state.out_count = 0;
        state.last_meter_tick = c.start;  // as the run's start sets it
        std::vector<size_t> moved_after;
        for (size_t portion = 1; portion <= 128; ++portion) {
            size_t before = meter_positions().size();
            EXPECT_EQ(0, run_guarded([] { take_output(ZEROS, 2048); }));
            if (meter_positions().size() != before) moved_after.push_back(portion);
        }
        EXPECT_EQ(c.moved_after, moved_after);
        EXPECT_EQ(c.percent, meter_positions());
        EXPECT_EQ(0, state.out_count);  // four whole runs went out
    }
}

// The busy pump runs after a write only when it last ran 20 ms or more before (the last
// portions of a and d come 0 ms after a full one), and once more after the run's last write
// when that skipped it.
TEST_F(EntryOutput, PumpRunsEvery20MsAndAfterTheRunsLastWrite) {
    struct Case {
        DWORD ms_per_portion;
        size_t pumps;
    } cases[] = {
        {25, 10 + 8 + 1},  // after every full portion, and at the end
        {10, 5 + 4 + 1},   // after every second full portion, and at the end
        {0, 1},            // only at the end
    };
    std::string archive = ZipWriter()
                              .add(ZipEntry("a.bin", std::string(10 * 2048 + 100, 'a')))
                              .add(ZipEntry("b.bin", std::string(8 * 2048, 'b')))
                              .add(ZipEntry("c.txt", ""))
                              .add(ZipEntry("d.txt", "ddddd"))
                              .finish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms_per_portion);
        restart();
        host_set_discard_output(true);
        clock_per_portion(c.ms_per_portion);
        use_archive(archive);
        EXPECT_EQ(0, run_extraction());
        EXPECT_EQ(4u, state.files_done);
        EXPECT_EQ(c.pumps, host_peek_calls());
    }
}

TEST_F(EntryOutput, MeterPercentage) {
    struct Case {
        uint64_t done, total;
        WPARAM percent;
    } cases[] = {
        {100000000, 200000000, 50},
        {4000000000u, 4000000000u, 100},  // the product passes 32 bits
        {65536, 0, 0},                    // no total known
        {3ull << 32, 6ull << 32, 50},     // both past 4 GiB
        {(5ull << 30) - 2048, 5ull << 30, 99},
        {1ull << 40, 3ull << 40, 33},
        {7ull << 32, 6ull << 32, 100},    // a size that lied: a full bar, no more
    };
    host_set_discard_output(true);
    host_set_tick_source([] { return DWORD(1000); });
    state.meter_visible = 1;
    for (const auto& c : cases) {
        state.output_file = _lcreat("unused", 0);
        state.total_bytes = c.total;
        state.bytes_done = c.done - 2048;
        state.bytes_at_last_meter = 0;
        state.last_meter_tick = 0;
        state.out_count = 0;
        EXPECT_EQ(0, run_guarded([] { take_output(ZEROS, 2048); }));
        ASSERT_FALSE(meter_positions().empty());
        EXPECT_EQ(c.percent, meter_positions().back()) << c.done << "/" << c.total;
    }
}

TEST_F(EntryOutput, ClampsTheFileTime) {
    struct Case {
        WORD time, date;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0xFFFF, 45 << 9, 2025, 1, 1, 23, 59, 58},
        {(12 << 11) | (34 << 5) | 28, (45 << 9) | (15 << 5) | 10, 2025, 12, 10, 12, 34, 56},
        {(1 << 11) | (2 << 5) | 3, (44 << 9) | (2 << 5) | 29, 2024, 2, 29, 1, 2, 6},
    };
    for (const auto& c : cases) {
        fs::path file = out() / "t.bin";
        state.output_file = _lcreat(file.c_str(), 0);
        state.local_header.mod_time = c.time;
        state.local_header.mod_date = c.date;
        stamp_output_time();
        _lclose(state.output_file);
        state.output_file = 0;
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        t.tm_isdst = -1;
        struct stat st{};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        EXPECT_EQ(mktime(&t), st.st_mtime) << std::hex << c.time << " " << c.date;
    }
}

// 31 April does not convert to a file time: the file keeps the times it had.
TEST_F(EntryOutput, DayMissingFromItsMonthLeavesTheTimeAlone) {
    fs::path file = out() / "t.bin";
    write_file(file, "x");
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimes(file.c_str(), times));
    state.output_file = _lopen(file.c_str(), OF_READWRITE);
    state.local_header.mod_time = 0;
    state.local_header.mod_date = (45 << 9) | (4 << 5) | 31;
    stamp_output_time();
    _lclose(state.output_file);
    state.output_file = 0;
    struct stat st{};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1000000000, st.st_mtime);
}

TEST_F(EntryOutput, WriteFailureNamesTheFile) {
    state.output_file = _lcreat((out() / "w.bin").c_str(), 0);
    copy_text(state.entry_path, "C:\\OUT\\w.bin", ENTRY_TEXT);
    EXPECT_EQ(2, run_guarded([] { check_written(9, 10); }));
    EXPECT_EQ(2, run_guarded([] { check_written((UINT)-1, 10); }));
    EXPECT_EQ(0, run_guarded([] { check_written(10, 10); }));
    EXPECT_EQ(std::vector<std::string>(2, "Error writing to C:\\OUT\\w.bin.  Possible cause: disk full."),
              box_texts());
}

// The host layer gathers portions into larger writes, so a full disk may show only when the
// file is closed: the run must still end with the write error, for a file that fails at its
// first write and for one that fails on the close alone. /dev/full fails every write.
TEST_F(EntryOutput, WriteFailureSeenOnlyAtCloseStillEndsTheRun) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (size_t size : {100u, 2048u, 200000u}) {
        SCOPED_TRACE(size);
        restart();
        fs::create_symlink("/dev/full", out() / "full.bin");
        script_answers({IDYES});  // overwrite the existing name
        use_archive(ZipWriter().add(ZipEntry("full.bin", std::string(size, 'f'))).finish());
        EXPECT_EQ(2, run_extraction());
        ASSERT_FALSE(box_texts().empty());
        EXPECT_NE(std::string::npos, box_texts().back().find("full.bin.  Possible cause: disk full."))
            << box_texts().back();
        EXPECT_EQ(0, state.output_file);
    }
}

// The folders of the last entry are not searched for again: an entry in a folder whose name
// only begins like the last one's ("a/bc" after "a/b") must still get its own, and a second
// run must not trust folders of the first that have gone since.
TEST_F(EntryOutput, FoldersOfTheLastEntryAreReusedOnlyWhereTheyMatch) {
    const char* names[] = {"a/b/c.txt", "a/bc/d.txt", "a/b/e/f.txt", "a/g.txt", "h.txt",
                           "a/b/c2.txt", "a/bc/e/i.txt"};
    ZipWriter zip;
    for (const char* name : names) zip.add(ZipEntry(name, name));
    use_archive(zip.finish());
    EXPECT_EQ(0, run_extraction());
    for (const char* name : names) EXPECT_EQ(name, read_file(out() / name)) << name;

    fs::remove_all(out() / "a");
    restart();
    use_archive(ZipWriter().add(ZipEntry("a/b/again.txt", "again")).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ("again", read_file(out() / "a" / "b" / "again.txt"));
    EXPECT_TRUE(box_texts().empty());
}
