// The host platform layer: the behaviour the extractor relies on from each Win32 call.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <vector>
#include "core/abort.h"
#include "core/format.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "startup/engine_state.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder under the system temp folder, named by process id and test
// name so concurrent runs cannot share one. It is removed before use in case an earlier run left
// it behind, and again at teardown.
class Platform : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        engine_state_begin();
        dir = fs::temp_directory_path() /
              ("kestro_platform_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        engine_state_end();
        fs::remove_all(dir);
    }
};

}  // namespace

// This uses a plain TEST without the fixture, since formatting needs no engine state or scratch
// folder.
TEST(Wsprintf, FormatsLikeTheWindowsCall) {
    char buf[1100];
    // Each check compares both the written text and the returned count, which must equal the
    // text's length.
    auto add = [&](std::string expected, int n) {
        EXPECT_EQ(expected, std::string(buf));
        EXPECT_EQ((int)expected.size(), n);
    };
    add("0000beef", wsprintfA(buf, "%08lx", (DWORD)0xBEEF));
    add("FFFFFFFF", wsprintfA(buf, "%lX", (DWORD)0xFFFFFFFF));
    add("bad data <3>", wsprintfA(buf, "%s <%d>", "bad data", 3));
    add("-42|42 |  -7", wsprintfA(buf, "%ld|%-3u|%4i", (LONG)-42, 42u, -7));
    add("-0042", wsprintfA(buf, "%05d", -42));
    add("4294967295", wsprintfA(buf, "%lu", (DWORD)0xFFFFFFFF));
    // The h modifier cuts the argument to 16 bits: 0xFFFF read signed is -1, and 0x1FFFF loses its
    // top bit to give 65535.
    add("-1 65535", wsprintfA(buf, "%hd %hu", 0xFFFF, 0x1FFFF));
    add("x=A 100%", wsprintfA(buf, "x=%c %d%%", 'A', 100));
    // A width pads strings on the left by default, and on the right with the minus flag.
    add("  ab|ab  ", wsprintfA(buf, "%4s|%-4s", "ab", "ab"));
    add("", wsprintfA(buf, ""));
    // Output stops at 1023 characters and a NUL, like the system call.
    std::string big(1500, 'q');
    EXPECT_EQ(1023, wsprintfA(buf, "%s", big.c_str()));
    EXPECT_EQ(std::string(1023, 'q'), std::string(buf));
}

// Unlike wsprintfA, format_text takes the buffer size. It returns the bytes actually written,
// never the length the full text would need.
TEST(FormatText, ConversionsWidthsAndTheBufferEnd) {
    char buf[64];
    auto add = [&](std::string expected, int n) {
        EXPECT_EQ(expected, std::string(buf));
        EXPECT_EQ((int)expected.size(), n);
    };
    add("0000beef", format_text(buf, sizeof buf, "%08lx", (DWORD)0xBEEF));
    add("FFFFFFFF", format_text(buf, sizeof buf, "%lX", (DWORD)0xFFFFFFFF));
    add("ksx0012ABCD", format_text(buf, sizeof buf, "ksx%08X", (DWORD)0x12ABCD));
    add("bad data <3>", format_text(buf, sizeof buf, "%s <%d>", "bad data", 3));
    add("-42|42|  7", format_text(buf, sizeof buf, "%d|%u|%3d", -42, 42u, 7));
    add("4294967295 -2147483648", format_text(buf, sizeof buf, "%lu %d", (DWORD)0xFFFFFFFF,
                                              (int)0x80000000));
    add("100% x", format_text(buf, sizeof buf, "%d%% %s", 100, "x"));
    add("", format_text(buf, sizeof buf, ""));
    // Cut to the buffer, never inside a character: "\xe6\x97\xa5" is one.
    add("ab", format_text(buf, 3, "ab%s", "cd"));
    // With 5 bytes, "ab" plus a three-byte character plus the NUL would need 6, so the character
    // is left out rather than split.
    add("ab", format_text(buf, 5, "%s", "ab\xe6\x97\xa5"));
    // Six bytes fit "ab", the three-byte character and the NUL exactly; the final "z" is cut.
    add("ab\xe6\x97\xa5", format_text(buf, 6, "%s", "ab\xe6\x97\xa5z"));
    // The first two-byte character and the NUL take 3 of the 4 bytes, and the second character
    // cannot be split into the last one.
    add("\xc3\xa4", format_text(buf, 4, "\xc3\xa4\xc3\xb6"));
    add("ab", format_text(buf, 6, "ab%s", "\xf0\x9f\x98\x80"));  // 4 bytes, 3 left
    std::string big(1500, 'q');
    char large[2000];
    EXPECT_EQ(1500, format_text(large, sizeof large, "%s", big.c_str()));
    // Two 1500-byte arguments overflow the 2000-byte buffer, so 1999 bytes are written and the
    // last byte holds the NUL.
    EXPECT_EQ(1999, format_text(large, sizeof large, "%s%s", big.c_str(), big.c_str()));
}

// text_units counts UTF-16 code units over a UTF-8 byte range. Two- and three-byte sequences count
// as one unit each, a four-byte sequence as two, and a byte that starts no valid sequence as one.
TEST(TextUnits, CountCharactersAsWindowsDoes) {
    struct Case {
        std::string text;
        size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Gr\xc3\xbc\xc3\x9f" "e", 5},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 3},
        {"\xf0\x9f\x98\x80", 2},  // outside the BMP: a surrogate pair
        {"a\xff" "b", 3},          // a stray byte counts as one
    };
    for (const Case& c : cases) EXPECT_EQ(c.units, text_units(c.text.data(), c.text.size())) << c.text;
}

// 8-bit text of a code page becomes UTF-8; without a code page (the tool's way) the bytes stay.
TEST(Boundary, AnsiTextBecomesUtf8) {
    struct Case {
        UINT page;
        std::string ansi, utf8;
    } cases[] = {
        {0, "t\xff\xe4", "t\xff\xe4"},
        {1252, "P\xe4ssw\xf6rd \x80", "P\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac"},
        {932, "\x93\xfa\x96\x7b\x8c\xea.txt", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"},
        {932, "\x95\x5c", "\xe8\xa1\xa8"},  // a second byte that is a backslash in ASCII
        {1251, "\xc4\xe0", "\xd0\x94\xd0\xb0"},
    };
    // Each case checks three things under its code page: the full conversion, a buffer one byte
    // too small for the text plus its NUL, and an empty input that must still give an empty
    // string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The code page is global host state and is set per case.
        host_set_code_page(c.page);
        char out[64];
        ASSERT_TRUE(sys_text_from_ansi(c.ansi.data(), (int)c.ansi.size(), out, sizeof out));
        EXPECT_EQ(c.utf8, std::string(out));
        // One byte short of the text and its NUL does not fit.
        EXPECT_FALSE(sys_text_from_ansi(c.ansi.data(), (int)c.ansi.size(), out,
                                        (int)c.utf8.size()));
        EXPECT_TRUE(sys_text_from_ansi(c.ansi.data(), 0, out, sizeof out));
        EXPECT_STREQ("", out);
    }
    // This TEST has no fixture teardown, so the platform is reset here before later tests run.
    host_reset_platform();
}

// A DOS date packs year minus 1980 in bits 9-15, month in 5-8 and day in 0-4. A DOS time packs
// hour in 11-15, minute in 5-10 and seconds divided by two in 0-4. For example, 0xBF7D splits into
// 10111, 111011 and 11101: 23 hours, 59 minutes and 29*2 = 58 seconds.
TEST(Times, DosDateTimeConversion) {
    struct Case {
        WORD date, time;
        bool ok;
        uint64_t ticks;  // 100 ns since 1601-01-01
    };
    const uint64_t S = 10000000ULL;
    // 11960006400 is the number of seconds from 1601-01-01 to 1980-01-01; multiplying by S gives
    // FILETIME ticks.
    const uint64_t t1980 = 11960006400ULL * S;
    // 0x005D is month 0x5D>>5 = 2 and day 0x1D = 29, which is 31 + 28 = 59 days after 1 January in
    // the leap year 1980. The failing rows each break one field: February 29 in a non-leap year,
    // day 31 of a 30-day month, months 0 and 13, day 0, hour 24, minute 60, and seconds field 30,
    // which doubles to 60.
    const Case cases[] = {
        {0x0021, 0x0000, true, t1980},                                // 1980-01-01 00:00:00
        {0x0021, 0xBF7D, true, t1980 + (23 * 3600 + 59 * 60 + 58) * S},  // 23:59:58
        {0x005D, 0x0000, true, t1980 + 59 * 86400 * S},               // 1980-02-29 (leap)
        {(WORD)((24 << 9) | (3 << 5) | 1), 0, true, 12722572800ULL * S},  // 2004-03-01
        {(WORD)((1 << 9) | (2 << 5) | 29), 0, false, 0},              // 1981-02-29
        {(WORD)((20 << 9) | (4 << 5) | 31), 0, false, 0},             // April 31st
        {0x0001, 0x0000, false, 0},                                   // month 0
        {0x01A1, 0x0000, false, 0},                                   // month 13
        {0x0020, 0x0000, false, 0},                                   // day 0
        {0x0021, (WORD)(24 << 11), false, 0},                         // hour 24
        {0x0021, (WORD)(60 << 5), false, 0},                          // minute 60
        {0x0021, 30, false, 0},                                       // second 60
    };
    for (const Case& c : cases) {
        FILETIME ft{0, 0};
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        // Validity is asserted first, and the ticks are compared only for accepted dates, since a
        // failed call gives no time to check.
        ASSERT_EQ(c.ok, DosDateTimeToFileTime(c.date, c.time, &ft) != 0);
        if (c.ok) {
            EXPECT_EQ(c.ticks, ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
        }
    }
}

// A DOS stamp is taken as local time and converted to UTC before SetFileTime. The file's mtime,
// read back through localtime_r under the same TZ, must then show the original fields. The cases
// are a summer date under daylight saving, a winter date and a date before 2000.
TEST_F(Platform, DosTimeStampsTheFileInLocalTime) {
    // A zone with daylight saving, given as a rule so that no zone database is needed.
    std::string old_tz = getenv("TZ") ? getenv("TZ") : "";
    bool had_tz = getenv("TZ") != nullptr;
    // The POSIX rule string sets standard and daylight offsets and switch dates, so the result
    // does not depend on the machine's zone files.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    struct Case {
        int y, mo, d, h, mi, s;
    };
    for (Case c : {Case{2021, 7, 14, 13, 5, 42}, Case{2021, 1, 2, 0, 0, 0}, Case{1999, 12, 31, 23, 59, 58}}) {
        WORD date = (WORD)(((c.y - 1980) << 9) | (c.mo << 5) | c.d);
        // DOS times hold only even seconds, so every case uses an even second to round-trip
        // exactly.
        WORD time = (WORD)((c.h << 11) | (c.mi << 5) | (c.s / 2));
        FILETIME local, utc;
        ASSERT_TRUE(DosDateTimeToFileTime(date, time, &local));
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        std::string path = (dir / "stamped").string();
        HFILE f = _lcreat(path.c_str(), 0);
        ASSERT_GT(f, 0);
        // SetFileTime takes creation, last access and last write times in that order; the write
        // time is what stat reports as st_mtime.
        ASSERT_TRUE(SetFileTime((HANDLE)(intptr_t)f, nullptr, &utc, &utc));
        _lclose(f);
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        struct tm back;
        localtime_r(&st.st_mtime, &back);
        EXPECT_EQ(c.y, back.tm_year + 1900);
        EXPECT_EQ(c.mo, back.tm_mon + 1);
        EXPECT_EQ(c.d, back.tm_mday);
        EXPECT_EQ(c.h, back.tm_hour);
        EXPECT_EQ(c.mi, back.tm_min);
        EXPECT_EQ(c.s, back.tm_sec);
    }
    // TZ is restored, or removed if it was unset, so later tests see the zone they started with.
    if (had_tz) setenv("TZ", old_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(Platform, FilesThroughMappedDrive) {
    // Drive letter Q is mapped onto the scratch folder with a volume label and a drive type. The
    // later opens through "Q:" and "q:" show the letter is matched in either case.
    host_map_drive('q', dir.string(), "PKBACK# 002", DRIVE_REMOVABLE);
    fs::create_directories(dir / "sub");
    HFILE f = _lcreat("Q:\\sub\\data.bin", 0);
    ASSERT_GT(f, 0);
    EXPECT_EQ(5u, _lwrite(f, "hello", 5));
    EXPECT_EQ(0, _lclose(f));
    EXPECT_TRUE(fs::exists(dir / "sub" / "data.bin"));

    f = _lopen("q:\\sub\\data.bin", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(f, 0);
    char buf[8] = {};
    // Seeking to the end returns the new position, which is 5 for the five bytes written; the
    // check subtracts one to compare with 4.
    EXPECT_EQ(4, _llseek(f, 0, FILE_END) - 1);
    EXPECT_EQ(1, _llseek(f, 1, FILE_BEGIN));
    EXPECT_EQ(3u, _lread(f, buf, 3));
    EXPECT_STREQ("ell", buf);
    // From position 4 after the three-byte read, moving 96 gives 100, beyond the end; a read there
    // returns 0 bytes instead of failing.
    EXPECT_EQ(100, _llseek(f, 96, FILE_CURRENT));  // past the end is allowed
    EXPECT_EQ(0u, _lread(f, buf, 3));
    // A negative absolute position is refused with -1.
    EXPECT_EQ(-1, _llseek(f, -200, FILE_BEGIN));
    _lclose(f);
    EXPECT_EQ(HFILE_ERROR, _lopen("Q:\\sub\\missing", OF_READ));
    // The handle was closed just above, so reading through it must fail with (UINT)-1.
    EXPECT_EQ((UINT)-1, _lread(f, buf, 1));  // closed handle

    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("Q:\\SUB", &fd);
    // Only the drive letter ignores case; the rest of the path goes to the case-sensitive host
    // names.
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);  // POSIX names are case-sensitive
    // As on Windows, a trailing separator finds nothing, even where a folder is.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("Q:\\sub\\", &fd));
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("Q:\\sub/", &fd));
    h = FindFirstFileA("Q:\\sub", &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_STREQ("sub", fd.cFileName);
    EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(h));
    h = FindFirstFileA("Q:\\sub\\data.bin", &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_STREQ("data.bin", fd.cFileName);
    EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("Q:\\nothing", &fd));

    EXPECT_TRUE(CreateDirectoryA("Q:\\made", nullptr));
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    // A second create of an existing folder fails.
    EXPECT_FALSE(CreateDirectoryA("Q:\\made", nullptr));

    EXPECT_EQ((UINT)DRIVE_REMOVABLE, GetDriveTypeA("Q:\\"));
    EXPECT_EQ((UINT)DRIVE_NO_ROOT_DIR, GetDriveTypeA("R:\\"));
    char label[32];
    // The label buffer is filled with 'x' first, so the string check also proves the label is
    // NUL-terminated.
    std::memset(label, 'x', sizeof label);
    ASSERT_TRUE(GetVolumeInformationA("Q:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ("PKBACK# 002", label);
    EXPECT_FALSE(GetVolumeInformationA("R:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));

    char cwd[MAX_PATH];
    // The host's current folder is saved before changing it and restored afterwards, because
    // TearDown deletes the scratch folder this test moves into.
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    std::string before = cwd;
    ASSERT_TRUE(SetCurrentDirectoryA("Q:\\sub"));
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // The current folder is reported as the canonical host path, not as the mapped "Q:\\sub".
    EXPECT_EQ(fs::canonical(dir / "sub").string(), std::string(cwd));
    EXPECT_FALSE(SetCurrentDirectoryA("Q:\\nothing"));
    ASSERT_TRUE(SetCurrentDirectoryA(before.c_str()));

    // Resetting the platform drops the drive mapping, so Q: no longer has a root.
    host_reset_platform();
    EXPECT_EQ((UINT)DRIVE_NO_ROOT_DIR, GetDriveTypeA("Q:\\"));
}

// A served file reads as a file would, with a position of its own per handle, and is matched by
// the host file its path names when served: through a drive only while that drive holds it.
TEST_F(Platform, ServedFilesReadFromMemoryAndOpenNothing) {
    fs::create_directories(dir / "disk1");
    fs::create_directories(dir / "disk2");
    std::ofstream(dir / "disk1" / "SET.EXE") << "on the disk";
    std::ofstream(dir / "disk2" / "SET.EXE") << "the second disk";
    const std::string served = "served bytes";
    host_map_drive('A', (dir / "disk1").string(), "PKBACK# 001", DRIVE_REMOVABLE);
    // While A: maps to disk1, the served bytes stand for A:\\SET.EXE. Opening the same file by its
    // host path therefore also reads "served bytes", not the disk text.
    host_serve_file("A:\\SET.EXE", (const uint8_t*)served.data(), served.size());

    HFILE one = _lopen((dir / "disk1" / "SET.EXE").c_str(), OF_READ);
    HFILE two = _lopen("A:\\SET.EXE", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    char buf[32] = {};
    EXPECT_EQ(7u, _lread(one, buf, 7));
    EXPECT_STREQ("served ", buf);
    // This handle reads from offset 0 although the first handle has already read 7 bytes.
    EXPECT_EQ(2u, _lread(two, buf, 2));  // a position of its own
    EXPECT_EQ(std::string("se"), std::string(buf, 2));
    EXPECT_EQ((LONG)served.size(), _llseek(two, 0, FILE_END));
    EXPECT_EQ(0u, _lread(two, buf, 4));
    // From the end at 12, moving back 2 gives 10, leaving "es" to read.
    EXPECT_EQ(10, _llseek(two, -2, FILE_CURRENT));
    EXPECT_EQ(2u, _lread(two, buf, 8));
    EXPECT_EQ(std::string("es"), std::string(buf, 2));
    EXPECT_EQ(-1, _llseek(two, -1, FILE_BEGIN));
    // A served file is read-only: writes fail, and so does an open for reading and writing.
    EXPECT_EQ((UINT)HFILE_ERROR, _lwrite(one, "x", 1));
    EXPECT_EQ(HFILE_ERROR, _lopen("A:\\SET.EXE", OF_READWRITE));
    EXPECT_EQ(0, _lclose(one));
    EXPECT_EQ(0, _lclose(two));

    // Another disk in the drive: the same name is another file, read from the disk.
    host_map_drive('A', (dir / "disk2").string(), "PKBACK# 002", DRIVE_REMOVABLE);
    // With disk2 in the drive, A:\\SET.EXE names a different host file that is not served, so its
    // disk text is read.
    HFILE other = _lopen("A:\\SET.EXE", OF_READ);
    ASSERT_GT(other, 0);
    EXPECT_EQ(15u, _lread(other, buf, 15));
    EXPECT_EQ(std::string("the second disk"), std::string(buf, 15));
    _lclose(other);

    // Once serving stops, the file itself is read; a handle open before keeps its bytes.
    host_map_drive('A', (dir / "disk1").string(), "PKBACK# 001", DRIVE_REMOVABLE);
    // This handle is opened while serving is still active, so it keeps the served bytes after
    // host_stop_serving. The handle opened after the stop reads the disk.
    HFILE kept = _lopen("A:\\SET.EXE", OF_READ);
    host_stop_serving();
    HFILE real = _lopen("A:\\SET.EXE", OF_READ);
    ASSERT_GT(kept, 0);
    ASSERT_GT(real, 0);
    EXPECT_EQ(11u, _lread(real, buf, 11));
    EXPECT_EQ(std::string("on the disk"), std::string(buf, 11));
    EXPECT_EQ(6u, _lread(kept, buf, 6));
    EXPECT_EQ(std::string("served"), std::string(buf, 6));
    _lclose(kept);
    _lclose(real);
}

// A file served from its owner's descriptor: each handle reads at its own position through the
// read-ahead block, and neither a close nor a reset closes the owner's descriptor.
TEST_F(Platform, FilesServedFromADescriptorKeepTheirOwnPositions) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += char('a' + i % 26);  // more than one block
    std::ofstream(dir / "served.bin") << text;
    std::ofstream(dir / "other.bin") << "not read";
    int fd = open((dir / "served.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The owner's descriptor is left at offset 5; the last checks show no handle moves it.
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);  // the owner's position is none of the handles' business
    // The file named other.bin is served from served.bin's descriptor, so opens of other.bin never
    // read its own text.
    host_serve_file((dir / "other.bin").c_str(), fd);

    HFILE one = _lopen((dir / "other.bin").c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    HFILE two = _lopen((dir / "other.bin").c_str(), OF_READ);
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    std::vector<char> buf(70000);
    EXPECT_EQ(3u, _lread(one, buf.data(), 3));
    EXPECT_EQ("abc", std::string(buf.data(), 3));
    EXPECT_EQ(29000, _llseek(two, 29000, FILE_BEGIN));
    // At 29000 only 1000 of the 30000 bytes remain, so a 5000-byte request returns 1000.
    EXPECT_EQ(1000u, _lread(two, buf.data(), 5000));
    EXPECT_EQ(text.substr(29000), std::string(buf.data(), 1000));
    // The first handle continues at its own offset 3 after the second handle's distant read,
    // giving "def".
    EXPECT_EQ(3u, _lread(one, buf.data(), 3));
    EXPECT_EQ("def", std::string(buf.data(), 3));
    EXPECT_EQ(30000, _llseek(one, 0, FILE_END));
    EXPECT_EQ(29990, _llseek(one, -10, FILE_CURRENT));
    // From 29990 only 10 bytes remain of the 20 asked for.
    EXPECT_EQ(10u, _lread(one, buf.data(), 20));
    EXPECT_EQ(0, _llseek(two, 0, FILE_BEGIN));
    // A single request larger than the file returns all 30000 bytes in order, across the
    // read-ahead block's boundary.
    EXPECT_EQ(30000u, _lread(two, buf.data(), 70000));
    EXPECT_EQ(text, std::string(buf.data(), 30000));
    EXPECT_EQ((UINT)HFILE_ERROR, _lwrite(one, "x", 1));
    EXPECT_EQ(0, _lclose(one));
    EXPECT_EQ(0, _lclose(two));
    // This handle stays open across host_reset_platform, to show that a reset with live handles
    // still leaves the owner's descriptor open.
    HFILE left_open = _lopen((dir / "other.bin").c_str(), OF_READ);
    ASSERT_GT(left_open, 0);
    host_reset_platform();
    // F_GETFD returns 0 for an open descriptor with no flags set; it would return -1 had the
    // descriptor been closed.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);  // still the owner's, still open
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
    close(fd);
}

// A path crosses the boundary as its UTF-8 bytes, which are the Linux name (a stray byte too).
TEST_F(Platform, BoundaryFilesUnderUtf8Names) {
    // The path mixes a host prefix, a Windows backslash and UTF-8 names, including a folder whose
    // name holds the lone byte 0xFF.
    std::string folder = (dir / "t\xff").string() + "\\\xe6\x97\xa5";
    fs::create_directories(dir / "t\xff");
    EXPECT_TRUE(sys_make_folder(folder.c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "t\xff" / "\xe6\x97\xa5"));
    // Making an existing folder fails and sets ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(sys_make_folder(folder.c_str()));
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());

    std::string file = folder + "\\Gr\xc3\xbc\xc3\x9f" "e.txt";
    // With true, sys_create_file makes only a new file.
    HFILE h = sys_create_file(file.c_str(), true);
    ASSERT_NE(HFILE_ERROR, h);
    EXPECT_EQ(3u, _lwrite(h, "old", 3));
    EXPECT_EQ(0, _lclose(h));
    // Made only when new: a second time the name is taken, and the file is left as it is.
    EXPECT_EQ(HFILE_ERROR, sys_create_file(file.c_str(), true));
    EXPECT_EQ((DWORD)ERROR_FILE_EXISTS, GetLastError());
    // With false, an existing file is opened for writing; the three new bytes are read back below.
    h = sys_create_file(file.c_str(), false);
    ASSERT_NE(HFILE_ERROR, h);
    EXPECT_EQ(3u, _lwrite(h, "abc", 3));
    EXPECT_EQ(0, _lclose(h));
    h = sys_open_file(file.c_str(), false);
    ASSERT_NE(HFILE_ERROR, h);
    char text[4] = {};
    EXPECT_EQ(3u, _lread(h, text, 3));
    EXPECT_STREQ("abc", text);
    _lclose(h);
    // Opening a folder as a file fails.
    EXPECT_EQ(HFILE_ERROR, sys_open_file(folder.c_str(), true));  // a folder is no file

    FoundFile found;
    HANDLE find = sys_find_first((folder + "\\*").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    std::set<std::string> names;
    // sys_find_first already fills the first entry, so the loop records it before asking for the
    // next.
    do names.insert(found.name);
    while (sys_find_next(find, &found));
    FindClose(find);
    EXPECT_TRUE(names.count("Gr\xc3\xbc\xc3\x9f" "e.txt")) << names.size();

    EXPECT_TRUE(sys_set_attributes(file.c_str(), FILE_ATTRIBUTE_READONLY));
    // A read-only file cannot be deleted until its attribute is set back to normal.
    EXPECT_FALSE(sys_delete_file(file.c_str()));  // read-only, as Windows refuses
    EXPECT_TRUE(sys_set_attributes(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(sys_delete_file(file.c_str()));
    EXPECT_TRUE(sys_remove_folder(folder.c_str()));
    EXPECT_FALSE(fs::exists(dir / "t\xff" / "\xe6\x97\xa5"));
}

// A text of the system is taken when it fits in its characters, however many bytes they take.
TEST_F(Platform, BoundaryTextsFitByCharacters) {
    std::string nihon = "\xe6\x97\xa5";
    std::string fits, longer;
    for (int i = 0; i < 260; ++i) fits += nihon;
    longer = fits + "x";
    // utf8_room(260) gives a buffer size for 260 characters however many bytes each takes; here
    // each takes three.
    char buffer[utf8_room(260)];
    host_set_environment("KESTRO_TEST", fits.c_str());
    // 260 three-byte characters (780 bytes) are within the 260-character limit, and the byte
    // length is returned.
    EXPECT_EQ(fits.size(), sys_environment("KESTRO_TEST", buffer, 260));
    EXPECT_EQ(fits, std::string(buffer));
    copy_text(buffer, "untouched", sizeof buffer);
    host_set_environment("KESTRO_TEST", longer.c_str());
    // One character over the limit returns 0 and leaves the buffer untouched.
    EXPECT_EQ(0u, sys_environment("KESTRO_TEST", buffer, 260));
    EXPECT_STREQ("untouched", buffer);
    host_set_environment("KESTRO_TEST", "");
    // An empty value also returns 0, the same result as a value that does not fit.
    EXPECT_EQ(0u, sys_environment("KESTRO_TEST", buffer, 260));
    host_set_windows_folder(("C:\\" + nihon).c_str());
    // "C:\\" plus one three-byte character is 4 characters and 6 bytes: a limit of 4 returns the 6
    // bytes, and a limit of 3 fails with 0.
    EXPECT_EQ(6u, sys_windows_folder(buffer, 4));
    EXPECT_EQ(0u, sys_windows_folder(buffer, 3));
}

TEST_F(Platform, DiscardedOutputTouchesNothing) {
    std::string out = (dir / "out.txt").string(), sub = (dir / "sub").string();
    // With output discarded, file creation, writes, time stamps and folder creation all report
    // success, but nothing appears on the host.
    host_set_discard_output(true);
    HFILE f = _lcreat(out.c_str(), 0);
    ASSERT_GT(f, 0);
    EXPECT_EQ(7u, _lwrite(f, "swallow", 7));
    FILETIME ft{0, 0};
    EXPECT_TRUE(SetFileTime((HANDLE)(intptr_t)f, nullptr, &ft, &ft));
    EXPECT_EQ(0, _lclose(f));
    EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(sub));
    // The reset turns discarding off, so the same create now makes a real file.
    host_reset_platform();
    f = _lcreat(out.c_str(), 0);
    ASSERT_GT(f, 0);
    _lclose(f);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(Platform, MemoryBlocks) {
    HGLOBAL g = GlobalAlloc(GMEM_ZEROINIT, 100);
    ASSERT_NE(nullptr, g);
    unsigned char* p = (unsigned char*)GlobalLock(g);
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, p[i]);
    // GlobalHandle maps only a block's start address back to its handle; an address inside the
    // block gives null.
    EXPECT_EQ(g, GlobalHandle(p));
    EXPECT_EQ(nullptr, GlobalHandle(p + 1));
    // GlobalUnlock returns FALSE once the lock count drops to zero, and GlobalFree returns null on
    // success.
    EXPECT_FALSE(GlobalUnlock(g));
    EXPECT_EQ(nullptr, GlobalFree(g));

    unsigned char* l = (unsigned char*)LocalAlloc(LMEM_ZEROINIT, 64);
    ASSERT_NE(nullptr, l);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, l[i]);
    EXPECT_EQ(nullptr, LocalFree(l));

    size_t live = host_live_blocks();
    // The count runs across Local and Global allocations together: the second allocation from
    // here, b, fails, while a and c succeed.
    host_fail_allocation(2);
    void* a = LocalAlloc(LMEM_ZEROINIT, 8);
    void* b = GlobalAlloc(GMEM_ZEROINIT, 8);
    void* c = LocalAlloc(LMEM_ZEROINIT, 8);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_NE(nullptr, c);
    // Only the two successful blocks are counted live, and freeing them returns the count to where
    // it started.
    EXPECT_EQ(live + 2, host_live_blocks());
    LocalFree(a);
    LocalFree(c);
    EXPECT_EQ(live, host_live_blocks());
}

TEST_F(Platform, MessageBoxesAreLoggedAndAnswered) {
    struct Case {
        UINT type;
        int answer;
    };
    // With no handler set, each box is answered with the first button of its type: OK, OK, Yes,
    // Yes and Abort.
    for (Case c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDOK}, Case{MB_YESNO, IDYES},
                   Case{MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
                   Case{MB_ABORTRETRYIGNORE, IDABORT}})
        EXPECT_EQ(c.answer, MessageBoxA(nullptr, "text", "cap", c.type));
    ASSERT_EQ(5u, host_message_log().size());
    // The handler replaces the default answers, and each box is still logged with its owner, text,
    // caption and type.
    host_set_message_handler([](const HostMessageBox& b) { return b.text == "q" ? IDNO : IDCANCEL; });
    HWND owner = (HWND)0x77;
    EXPECT_EQ(IDNO, MessageBoxA(owner, "q", "Kestro Self-Extractor", MB_YESNO | MB_ICONERROR));
    const HostMessageBox& last = host_message_log().back();
    EXPECT_EQ(owner, last.owner);
    EXPECT_EQ("q", last.text);
    EXPECT_EQ("Kestro Self-Extractor", last.caption);
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONERROR), last.type);
    // The reset clears the log and drops the handler, so a Yes/No box is again answered Yes.
    host_reset_platform();
    EXPECT_TRUE(host_message_log().empty());
    EXPECT_EQ(IDYES, MessageBoxA(nullptr, "again", "cap", MB_YESNO));
}

TEST_F(Platform, WindowRecorders) {
    HWND dialog = (HWND)0x500;
    // GetDlgItem returns the same handle for the same dialog and id, a different one for another
    // id, and records the dialog as that handle's parent.
    HWND item = GetDlgItem(dialog, 101);
    EXPECT_NE(nullptr, item);
    EXPECT_EQ(item, GetDlgItem(dialog, 101));
    EXPECT_NE(item, GetDlgItem(dialog, 102));
    EXPECT_EQ(dialog, GetParent(item));
    host_set_parent((HWND)0x900, dialog);
    EXPECT_EQ(dialog, GetParent((HWND)0x900));
    // A handle with no recorded parent has a null parent.
    EXPECT_EQ(nullptr, GetParent((HWND)0x901));

    // Item text and item messages go into one dialog log in call order, with their ids and
    // parameters.
    SetDlgItemTextA(dialog, 7, "Unzipping a.txt");
    SendDlgItemMessageW(dialog, 8, 0x0402, 5, 9);
    ASSERT_EQ(2u, host_dialog_log().size());
    EXPECT_EQ(7, host_dialog_log()[0].id);
    EXPECT_EQ("Unzipping a.txt", host_dialog_log()[0].text);
    EXPECT_EQ(0x0402u, host_dialog_log()[1].message);
    EXPECT_EQ(5u, host_dialog_log()[1].wparam);
    EXPECT_EQ(9, host_dialog_log()[1].lparam);

    // SetCursor returns the cursor it replaces, which is null the first time.
    EXPECT_EQ(nullptr, SetCursor((HCURSOR)0x10));
    EXPECT_EQ((HCURSOR)0x10, SetCursor((HCURSOR)0x20));

    MSG in{dialog, WM_TIMER, 69, 0, 0, {0, 0}}, out{};
    // Queued messages come out of PeekMessageW first in, first out, and PM_REMOVE takes each one
    // off the queue.
    host_queue_message(in);
    in.message = WM_KEYDOWN;
    host_queue_message(in);
    ASSERT_TRUE(PeekMessageW(&out, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ((UINT)WM_TIMER, out.message);
    TranslateMessage(&out);
    DispatchMessageW(&out);
    ASSERT_TRUE(PeekMessageW(&out, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ((UINT)WM_KEYDOWN, out.message);
    EXPECT_FALSE(PeekMessageW(&out, nullptr, 0, 0, PM_REMOVE));
    // Only messages passed to DispatchMessageW are recorded: the timer message, not the key
    // message that was only peeked.
    ASSERT_EQ(1u, host_dispatched_messages().size());
    EXPECT_EQ(69u, host_dispatched_messages()[0].wParam);
}
