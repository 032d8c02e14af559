// The target folder's default (TMP, TEMP, the Windows folder's TEMP), counted in characters, and
// the folder a run starts with.
#include "engine_fixture.h"
#include "ui/target_folder.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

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

// Text inside is UTF-8, in which no byte after a character's first is a slash or a backslash:
// a folder named with a character that Shift-JIS writes with a backslash byte (0x95 0x5C) is
// taken whole. The limit counts characters, not their bytes.
TEST_F(TargetFolder, CandidatesAreTakenWholeAndCountedInCharacters) {
    const std::string hyo = "\xe8\xa1\xa8", nihon = "\xe6\x97\xa5";
    host_set_environment("TMP", ("C:\\" + hyo + "\\").c_str());
    EXPECT_EQ("C:\\" + hyo, run_default());

    std::string fits = "C:\\";
    for (int i = 0; i < 257; ++i) fits += nihon;  // 260 characters, 774 bytes
    host_set_environment("TMP", fits.c_str());
    host_set_environment("TEMP", "E:\\temp");
    EXPECT_EQ(fits, run_default());
    host_set_environment("TMP", (fits + nihon).c_str());
    EXPECT_EQ(std::string("E:\\temp"), run_default());
}

TEST_F(TargetFolder, ARunStartsWithTheDefaultOrTheCurrentFolder) {
    host_set_environment("TMP", "C:\\TEMP\\");
    state.target_folder[0] = 0;
    settle_target_folder();
    EXPECT_STREQ("C:\\TEMP", state.target_folder);

    copy_text(state.target_folder, ".", PATH_TEXT);
    settle_target_folder();
    EXPECT_EQ(fs::current_path().string(), std::string(state.target_folder));

    copy_text(state.target_folder, "D:\\given", PATH_TEXT);
    settle_target_folder();
    EXPECT_STREQ("D:\\given", state.target_folder);
}
