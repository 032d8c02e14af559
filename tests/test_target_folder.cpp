// The target folder's default (TMP, TEMP, the Windows folder's TEMP) and the check of its
// characters under single- and double-byte code pages.
#include "engine_fixture.h"
#include "ui/target_folder.h"

using namespace engine_fixture;

namespace {

const char* const UNSET = nullptr;
const char UNTOUCHED[] = "untouched";

class TargetFolder : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Drive C: is a folder of this test; the Windows folder lives there when a test has one.
        host_map_drive('C', dir.string(), "", DRIVE_FIXED);
        host_set_environment("TMP", UNSET);
        host_set_environment("TEMP", UNSET);
    }
    // default_folder into a buffer that holds UNTOUCHED before; returns the buffer's text, or
    // nullopt when default_folder said no (the buffer must then still hold UNTOUCHED).
    std::optional<std::string> run_default() {
        char destination[PATH_TEXT];
        copy_text(destination, UNTOUCHED, PATH_TEXT);
        bool found = default_folder(destination);
        if (!found) {
            EXPECT_STREQ(UNTOUCHED, destination);
            return std::nullopt;
        }
        return std::string(destination);
    }
};

}  // namespace

TEST_F(TargetFolder, EnvironmentCandidatesInOrderWithTheTrailingBackslashRule) {
    const std::string long_260(260, 'x'), long_261(261, 'x');
    struct Case {
        const char* tmp;
        const char* temp;
        std::string expected;
    } cases[] = {
        {"C:\\TEMP\\", UNSET, "C:\\TEMP"},
        {"C:\\", UNSET, "C:\\"},
        {"C:\\TEMP\\\\", UNSET, "C:\\TEMP\\\\"},  // a doubled backslash keeps both
        {"AB\\", UNSET, "AB"},
        {"A\\", UNSET, "A\\"},                    // two characters: too short to shorten
        {"D:\\tmp", "E:\\temp", "D:\\tmp"},
        {"", "E:\\temp\\", "E:\\temp"},           // set but empty falls through
        {UNSET, "E:\\temp", "E:\\temp"},
        {long_260.c_str(), "E:\\temp", long_260},  // fits with its NUL in 261 bytes
        {long_261.c_str(), "E:\\temp", "E:\\temp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TMP=") + (c.tmp ? c.tmp : "(unset)") +
                     " TEMP=" + (c.temp ? c.temp : "(unset)"));
        host_set_environment("TMP", c.tmp);
        host_set_environment("TEMP", c.temp);
        EXPECT_EQ(c.expected, run_default());
    }
}

TEST_F(TargetFolder, WindowsFolderTempIsFoundOrMade) {
    struct Case {
        const char* windows;
        const char* expected;
    } cases[] = {
        {"C:\\WINDOWS", "C:\\WINDOWS\\TEMP"},
        {"C:\\WINDOWS\\", "C:\\WINDOWS\\TEMP"},  // no second backslash
        {"C:\\WINDOWS/", "C:\\WINDOWS/TEMP"},
    };
    std::filesystem::create_directories(dir / "WINDOWS");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        std::filesystem::remove_all(dir / "WINDOWS" / "TEMP");
        host_set_windows_folder(c.windows);
        EXPECT_EQ(std::string(c.expected), run_default());
        EXPECT_TRUE(std::filesystem::is_directory(dir / "WINDOWS" / "TEMP"));
        // Found the second time, not made again.
        write_file(dir / "WINDOWS" / "TEMP" / "kept", "x");
        EXPECT_EQ(std::string(c.expected), run_default());
        EXPECT_TRUE(std::filesystem::exists(dir / "WINDOWS" / "TEMP" / "kept"));
    }
}

TEST_F(TargetFolder, NoUsableCandidateLeavesTheDestination) {
    std::filesystem::create_directories(dir / "WINDOWS");
    EXPECT_EQ(std::nullopt, run_default());  // no Windows folder at all

    write_file(dir / "WINDOWS" / "TEMP", "a file, not a folder");
    host_set_windows_folder("C:\\WINDOWS");
    EXPECT_EQ(std::nullopt, run_default());

    host_set_windows_folder("C:\\MISSING\\WINDOWS");  // TEMP cannot be made there
    EXPECT_EQ(std::nullopt, run_default());
    EXPECT_FALSE(std::filesystem::exists(dir / "MISSING"));

    // The Windows folder must fit in 250 bytes with its NUL.
    std::string fits = "C:\\" + std::string(246, 'w');
    host_set_windows_folder((fits + "w").c_str());
    EXPECT_EQ(std::nullopt, run_default());
    host_set_windows_folder(fits.c_str());
    std::filesystem::create_directories(dir / std::string(246, 'w'));
    EXPECT_EQ(fits + "\\TEMP", run_default());
}

// A double-byte character with a backslash as its second byte is rejected, and the next
// candidate is taken; on a single-byte page the same bytes are two plain characters.
TEST_F(TargetFolder, DoubleByteCandidatesAreCheckedCharacterByCharacter) {
    host_set_environment("TMP", "C:\\\x95\x5C");
    host_set_environment("TEMP", "E:\\temp");
    host_set_code_page(932);
    EXPECT_EQ(std::string("E:\\temp"), run_default());
    host_set_environment("TEMP", UNSET);
    EXPECT_EQ(std::nullopt, run_default());
    host_set_code_page(1252);
    EXPECT_EQ(std::string("C:\\\x95"), run_default());  // the 0x5C is a trailing backslash here

    host_set_code_page(932);
    host_set_windows_folder("C:\\\x95\x5C");
    std::filesystem::create_directories(dir / "\x95");
    EXPECT_EQ(std::nullopt, run_default());  // the Windows folder's TEMP is checked too
}

TEST(FolderCharacters, DoubleByteCodePage932) {
    host_reset_platform();
    struct Case {
        const char* name;
        bool bad;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"C:\\dir\\sub/x\\", false},       // single-byte separators are the path's own
        {"C:\\\x95\x5C", true},            // lead byte 0x95, second byte a backslash
        {"C:\\\x95/", true},
        {"\x81\x5C", true},                // the first and last lead bytes of both ranges
        {"\x9F\x5C", true},
        {"\xE0\x5C", true},
        {"\xFC\x5C", true},
        {"\x80\x5C", false},               // not lead bytes: two single-byte characters
        {"\xA0\x5C", false},
        {"\xDF\x5C", false},
        {"\xFD\x5C", false},
        {"C:\\\x82\xA0\\dir", false},      // a double-byte character, then a plain backslash
        {"\x95\x95\x5C", false},           // 0x95 0x95 is one character; the backslash stands alone
        {"C:\\x\x95", false},              // a lead byte at the end is a character of its own
    };
    host_set_code_page(932);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        EXPECT_EQ(c.bad, folder_has_bad_chars(c.name));
    }
    host_set_code_page(1252);
    for (const auto& c : cases) EXPECT_FALSE(folder_has_bad_chars(c.name));
    host_reset_platform();
}

TEST(FolderCharacters, CharNextFollowsTheCodePage) {
    host_reset_platform();
    const char text[] = "\x95\x5C" "a\x95";
    EXPECT_EQ(text + 1, CharNextA(text));
    host_set_code_page(932);
    EXPECT_EQ(text + 2, CharNextA(text));
    EXPECT_EQ(text + 3, CharNextA(text + 2));
    EXPECT_EQ(text + 4, CharNextA(text + 3));  // lead byte before the NUL
    EXPECT_EQ(text + 4, CharNextA(text + 4));
    host_reset_platform();
    EXPECT_EQ(text + 1, CharNextA(text));  // the reset brings the single-byte page back
}
