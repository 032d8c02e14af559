// The command line: program-name split, "-info", AUTO / NOAUTO with an optional folder.
#include <gtest/gtest.h>
#include <string>
#include "core/abort.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "resources/resources.h"
#include "startup/command_line.h"
#include "engine_fixture.h"

namespace {

TEST(CommandLine, ProgramNameSplit) {
    struct Case {
        const char* command_line;
        const char* arguments;
    } cases[] = {
        {"\"C:\\Program Files\\a.exe\" /AUTO", " /AUTO"},  // blank after the quote stays
        {"\"C:\\a b\\a.exe\"/AUTO", "/AUTO"},
        {"a.exe /AUTO C:\\x", "/AUTO C:\\x"},
        {"a.exe  two", " two"},  // exactly one blank is passed over
        {"a.exe\t-info", ""},    // tabs do not separate
        {"\"unterminated -info", ""},
        {"a.exe", ""},
        {"a", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.command_line;
        // split_program_name returns a pointer into the same buffer. A quoted name ends right
        // after its closing quote, so a following blank stays. An unquoted name ends at the first
        // blank, and exactly one blank is passed over. Without a closing quote or a blank, the
        // empty tail is returned.
        char* arguments = split_program_name(text.data());
        EXPECT_STREQ(arguments, c.arguments) << c.command_line;
        // The result must lie inside text, at most at its terminating NUL. For "" it is
        // text.data() itself.
        EXPECT_GE(arguments, text.data());
        EXPECT_LE(arguments, text.data() + text.size());
    }
}

TEST(CommandLine, InfoRequest) {
    struct Case {
        const char* arguments;
        bool info;
    } cases[] = {
        {"-info", true},         {"x-infox", true},  {"/AUTO C:\\Out -info", true},
        {"--info", true},        {"-INFO", false},   {"/info", false},
        {"-inf", false},         {"- info", false},  {"", false},
    };
    // "-info" counts as a case-sensitive substring anywhere, so "x-infox" and "--info" match while
    // "-INFO", "/info" and "- info" do not.
    for (const Case& c : cases) EXPECT_EQ(has_info_request(c.arguments), c.info) << c.arguments;
}

class AutoOption : public ::testing::Test {
protected:
    // These buffers belong to the fixture and are handed to state, so SetUp allocates nothing for
    // them.
    BYTE window[WINDOW_SIZE];
    BYTE in_buf[IO_BUFFER_SIZE];
    BYTE out_buf[IO_BUFFER_SIZE];

    void SetUp() override {
        engine_state_begin();
        state.window = window;
        state.in_buf = in_buf;
        state.out_buf = out_buf;
        // load_resources runs under a guard. GUARD_JUMP_SET gives 0 on the direct pass; an abort
        // comes back here with guard.code set, and ASSERT_EQ then fails SetUp.
        AbortGuard guard;
        guard_begin(&guard);
        if (GUARD_JUMP_SET(guard.context) == 0) load_resources();
        guard_end(&guard);
        ASSERT_EQ(guard.code, 0);
    }
    void TearDown() override { engine_state_end(); }
};

const char DEFAULT_FOLDER[] = "C:\\Default";

TEST_F(AutoOption, Cases) {
    const std::string long_folder(300, 'd');
    const std::string bounded(PATH_CHARS, 'd');
    // The limit counts characters: 260 Japanese ones (780 bytes) fit, 261 do not.
    std::string nihon_bounded, nihon_long;
    // Each character is three UTF-8 bytes, so nihon_bounded holds PATH_CHARS characters in 3 *
    // PATH_CHARS bytes, and nihon_long holds one character more.
    for (size_t i = 0; i < PATH_CHARS; ++i) nihon_bounded += "\xe6\x97\xa5";
    nihon_long = nihon_bounded + "\xe6\x97\xa5";
    struct Case {
        std::string arguments;
        int auto_before;
        int auto_after;
        std::string folder;
        std::string arguments_after;  // empty: unchanged
    } cases[] = {
        {"/auto", 0, 1, DEFAULT_FOLDER, "/AUTO"},
        {"-AUTO", 0, 1, DEFAULT_FOLDER, ""},
        {"/AUTO   ", 0, 1, DEFAULT_FOLDER, ""},
        {"/AUTO   C:\\Out Dir", 0, 1, "C:\\Out Dir", ""},
        {"/AUTO \"C:\\Out Dir\" more words", 0, 1, "C:\\Out Dir", ""},
        {"/AUTO \"C:\\Out Dir", 0, 1, "C:\\Out Dir", ""},
        {"/AUTOMATIC", 0, 1, "MATIC", ""},
        {"/AUTOC:\\X", 0, 1, "C\x1A\\X", "/AUTOC\x1A\\X"},
        {"/auto1", 0, 1, "\x11", "/AUTO\x11"},
        // Only ASCII bytes are upper-cased: a UTF-8 character stays itself.
        {"/auto\xc3\xa4\xe6\x97\xa5", 0, 1, "\xc3\xa4\xe6\x97\xa5", "/AUTO\xc3\xa4\xe6\x97\xa5"},
        {"/NOAUTO", 1, 0, DEFAULT_FOLDER, ""},
        {"/noautox C:\\Y", 1, 0, DEFAULT_FOLDER, "/NOAUTOX C:\\Y"},
        {"/aut", 0, 0, DEFAULT_FOLDER, ""},  // too short: left as typed
        {"/aut", 1, 1, DEFAULT_FOLDER, ""},
        {"C:\\my-files /AUTO", 0, 0, DEFAULT_FOLDER, "C:\\my-FILES /AUTO"},
        {"/setup /AUTO", 0, 0, DEFAULT_FOLDER, "/SETUP /AUTO"},  // only the first option counts
        {"plain words", 0, 0, DEFAULT_FOLDER, ""},
        {"", 1, 1, DEFAULT_FOLDER, ""},
        {"/AUTO " + bounded, 0, 1, bounded, ""},
        {"/AUTO \"" + bounded + "\" x", 0, 1, bounded, ""},
        {"/AUTO " + nihon_bounded, 0, 1, nihon_bounded, ""},
        // Longer than a path: refused (parse_auto_option says so), never cut.
        {"/AUTO " + long_folder, 0, 1, DEFAULT_FOLDER, ""},
        {"/AUTO \"" + long_folder + "\" x", 0, 1, DEFAULT_FOLDER, ""},
        {"/AUTO \"" + nihon_long + "\"", 0, 1, DEFAULT_FOLDER, ""},
    };
    // Every case starts with auto_mode as given and the default folder, so a case that takes no
    // folder must leave DEFAULT_FOLDER. The word after the option character is folded in place up
    // to the first blank by clearing bit 0x20 of ASCII bytes. That is why ':' (0x3A) reads back as
    // 0x1A and '1' (0x31) as 0x11, both in the text and in the folder taken from it.
    for (const Case& c : cases) {
        state.auto_mode = c.auto_before;
        copy_text(state.target_folder, DEFAULT_FOLDER, PATH_TEXT);
        std::string text = c.arguments;
        // Only the over-long folders are refused, and each of those cases expects the default
        // folder, so finding the long strings in the arguments picks them out.
        bool too_long = c.arguments.find(long_folder) != std::string::npos ||
                        c.arguments.find(nihon_long) != std::string::npos;
        // parse_auto_option returns false only when a folder was given but refused for its length.
        // Every other case returns true, including text with no option at all.
        EXPECT_EQ(parse_auto_option(text.data()), c.folder != DEFAULT_FOLDER || !too_long)
            << c.arguments;
        EXPECT_EQ(state.auto_mode, c.auto_after) << c.arguments;
        EXPECT_EQ(std::string(state.target_folder), c.folder) << c.arguments;
        // An empty arguments_after means the text must come back byte for byte as typed.
        EXPECT_EQ(text, c.arguments_after.empty() ? c.arguments : c.arguments_after)
            << c.arguments;
    }
}

TEST_F(AutoOption, QuotedProgramNameDirectlyFollowedByAuto) {
    std::string command_line = "\"C:\\Some Folder\\setup.exe\"/AUTO D:\\Target";
    // The closing quote is directly followed by /AUTO, so split_program_name returns "/AUTO
    // D:\\Target" with nothing passed over, and /AUTO is still the first option.
    parse_auto_option(split_program_name(command_line.data()));
    EXPECT_EQ(state.auto_mode, 1);
    EXPECT_STREQ(state.target_folder, "D:\\Target");
}

}  // namespace
