// The launcher's command-line building and splitting, and the archiver's command line.
#include <gtest/gtest.h>

#include <string>

#include "core/abort.h"
#include "core/run_state.h"
#include "launch/archiver.h"
#include "launch/launcher.h"
#include "platform/host_ui.h"
#include "startup/config.h"
#include "startup/engine_state.h"

namespace {

// Each test runs between engine_state_begin and engine_state_end, so every case starts from a
// fresh engine state.
class Launch : public ::testing::Test {
protected:
    void SetUp() override { engine_state_begin(); }
    void TearDown() override { engine_state_end(); }
};

// In these cases the file part is the text after the last backslash, or the whole command when
// there is none. The folder drops that backslash unless what precedes it is empty or ends in a
// colon, a dot or another backslash: "C:\\APPS" but "C:\\", "..\\", "\\" and "DOCS\\\\".
TEST_F(Launch, SplitsTheCommandAtItsLastBackslash) {
    struct Case {
        const char* command;
        const char* folder;
        const char* file;
    } cases[] = {
        {"README.TXT", "", "README.TXT"},
        {"C:\\APPS\\TOOL.EXE", "C:\\APPS", "TOOL.EXE"},
        {"C:\\README.TXT", "C:\\", "README.TXT"},
        {"..\\SETUP.EXE", "..\\", "SETUP.EXE"},
        {"DOCS\\\\A.TXT", "DOCS\\\\", "A.TXT"},
        {"\\SETUP.EXE", "\\", "SETUP.EXE"},
        {"C:\\APPS\\", "C:\\APPS", ""},
    };
    for (const Case& c : cases) {
        // Seeded with "junk" so that the empty folder of a bare name shows split_command always
        // writes the buffer.
        char folder[PATH_TEXT] = "junk";
        LPCSTR file = split_command(c.command, folder, sizeof folder);
        EXPECT_STREQ(folder, c.folder) << c.command;
        EXPECT_STREQ(file, c.file) << c.command;
    }
}

// No trailing blank is added for empty parameters. Parameters are copied as given, double blanks
// included.
TEST_F(Launch, CommandLineHasABlankOnlyBeforeParameters) {
    char line[COMMAND_LINE_SIZE];
    build_command_line(line, sizeof line, "SETUP.EXE", "");
    EXPECT_STREQ(line, "SETUP.EXE");
    build_command_line(line, sizeof line, "C:\\A B\\SETUP.EXE", "/S  x");
    EXPECT_STREQ(line, "C:\\A B\\SETUP.EXE /S  x");
    // Cut to the buffer, always terminated.
    char small[8];
    // Eight bytes hold seven characters and the NUL: "ABCD", the blank, then only "EF" of the
    // parameters.
    build_command_line(small, sizeof small, "ABCD", "EFGHIJ");
    EXPECT_STREQ(small, "ABCD EF");
}

// The program is taken from the registered value up to its first blank, and the quoted archive
// path is added after one blank. A quoted program runs to its closing quote plus any text stuck to
// it ("/x"). An unclosed quote keeps the whole value. SFX_SPANNED alone turns the path's extension
// to ".zip"; with SFX_SPAN_EXE_VOLUMES it stays ".EXE".
TEST_F(Launch, ArchiverCommandLineFromTheRegisteredOpenCommand) {
    struct Case {
        const char* value;
        DWORD flags;
        const char* expected;
    } cases[] = {
        {"C:\\K\\KESTRO.EXE \"%1\" /x", 0, "C:\\K\\KESTRO.EXE \"D:\\IN\\SETUP.EXE\""},
        {"C:\\Program Files\\K\\KESTRO.EXE %1", 0, "C:\\Program \"D:\\IN\\SETUP.EXE\""},
        {"KESTRO.EXE", 0, "KESTRO.EXE \"D:\\IN\\SETUP.EXE\""},
        // A quoted program path keeps its blanks and its quotes.
        {"\"C:\\Program Files\\K\\KESTRO.EXE\" \"%1\"", 0,
         "\"C:\\Program Files\\K\\KESTRO.EXE\" \"D:\\IN\\SETUP.EXE\""},
        {"\"C:\\Program Files\\K\\KESTRO.EXE\"", 0,
         "\"C:\\Program Files\\K\\KESTRO.EXE\" \"D:\\IN\\SETUP.EXE\""},
        {"\"C:\\A B\\K.EXE\"/x %1", 0, "\"C:\\A B\\K.EXE\"/x \"D:\\IN\\SETUP.EXE\""},
        {"\"C:\\A B\\K.EXE %1", 0, "\"C:\\A B\\K.EXE %1 \"D:\\IN\\SETUP.EXE\""},  // unclosed
        {"KESTRO.EXE %1", SFX_SPANNED, "KESTRO.EXE \"D:\\IN\\SETUP.zip\""},
        {"KESTRO.EXE %1", SFX_SPANNED | SFX_SPAN_EXE_VOLUMES, "KESTRO.EXE \"D:\\IN\\SETUP.EXE\""},
        {"KESTRO.EXE %1", SFX_SPAN_EXE_VOLUMES, "KESTRO.EXE \"D:\\IN\\SETUP.EXE\""},
    };
    for (const Case& c : cases) {
        char line[ARCHIVER_LINE_SIZE] = {};
        // archiver_command_line edits the line in place, so the registry value is copied into the
        // larger zeroed line first, limited to the value's own size.
        copy_text(line, c.value, ARCHIVER_VALUE_SIZE);
        archiver_command_line(line, "D:\\IN\\SETUP.EXE", c.flags);
        EXPECT_STREQ(line, c.expected) << c.value;
    }
}

TEST_F(Launch, LongestArchiverCommandLineFits) {
    // The largest value and path meet here: 260 program characters, a blank, two quotes and a
    // 260-character path give 523 characters, which the line must hold with its NUL.
    std::string value(260, 'K'), path = "C:\\" + std::string(257, 'P');
    char line[ARCHIVER_LINE_SIZE] = {};
    copy_text(line, value.c_str(), ARCHIVER_VALUE_SIZE);
    archiver_command_line(line, path.c_str(), 0);
    EXPECT_EQ(std::string(line), value + " \"" + path + "\"");
    EXPECT_EQ(text_length(line), 523u);
}

}  // namespace
