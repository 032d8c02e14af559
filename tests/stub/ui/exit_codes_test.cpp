// How a run ends, as a caller of the process sees it: the exit code of each outcome, the silent
// mode that answers every box as an absent user would, and the refusals decided from an entry's
// local header before anything of the entry exists.
#include <regex>
#include <string>
#include "core/log.h"
#include "engine/disk_span.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"
#include "startup/command_line.h"
#include "ui/silent_run.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

const char UNSUPPORTED[] = "Unsupported compression method";

class ExitCodes : public EngineTest {
protected:
    // One run as the dialog makes it, mapped as the process maps it.
    int run_code() { return exit_code_for(run_extraction()); }
};

TEST(ExitCodeMapping, GuardCodesMapToTheTable) {
    engine_state_begin();
    EXPECT_EQ(EXIT_DONE, exit_code_for(0));
    EXPECT_EQ(EXIT_CANCELLED, exit_code_for(GUARD_CANCELLED));
    EXPECT_EQ(EXIT_FAILED, exit_code_for(GUARD_FAILED));
    state.user_aborted = 1;
    EXPECT_EQ(EXIT_CANCELLED, exit_code_for(GUARD_FAILED));
    EXPECT_EQ(EXIT_DONE, exit_code_for(0));
    engine_state_end();
}

TEST_F(ExitCodes, EachWayARunEndsHasItsCode) {
    std::string good = ZipWriter().add(ZipEntry("a.txt", "alpha")).finish();
    std::string bad_crc = ZipWriter().add(ZipEntry("a.txt", "alpha").with_crc(1234)).finish();

    use_archive(good);
    EXPECT_EQ(EXIT_DONE, run_code());

    restart();
    use_archive(bad_crc);
    EXPECT_EQ(EXIT_FAILED, run_code());
    EXPECT_EQ(1u, host_message_log().size());

    // Cancel at the overwrite question.
    restart();
    write_file(out() / "a.txt", "old");
    script_answers({IDCANCEL});
    use_archive(good);
    EXPECT_EQ(EXIT_CANCELLED, run_code());
    EXPECT_EQ("old", read_file(out() / "a.txt"));

    // A click on the dialog during the run, then Yes at "Abort unzip operation?".
    restart();
    state.main_window = (HWND)0x100;
    MSG click{};
    click.hwnd = state.main_window;
    click.message = WM_LBUTTONDOWN;
    host_queue_message(click);
    script_answers({IDYES});
    use_archive(ZipWriter().add(ZipEntry("big.bin", std::string(3 * PORTION, 'b'))).finish());
    EXPECT_EQ(EXIT_CANCELLED, run_code());
    ASSERT_EQ(1u, host_message_log().size());
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), host_message_log()[0].type);

    // The abort is the last run's, not the session's: a later good run is 0 again.
    restart();
    use_archive(good);
    EXPECT_EQ(EXIT_DONE, run_code());
}

// A disk prompt left with Abort ends the run as the user's choice; in silent mode nobody chose.
TEST_F(ExitCodes, AbandonedDiskPromptIsACancellation) {
    for (int silent : {0, 1}) {
        SCOPED_TRACE(silent);
        restart();
        host_map_drive('A', dir.string(), "NOT A SET");
        copy_text(state.own_path, "A:\\SET.EXE", PATH_TEXT);
        state.spanned = 1;
        state.silent = silent;
        script_answers({IDABORT});
        EXPECT_EQ(silent ? EXIT_FAILED : EXIT_CANCELLED, exit_code_for(run_extraction()));
        EXPECT_EQ(silent ? 0u : 1u, host_message_log().size());
    }
}

TEST_F(ExitCodes, SilentBoxesAreAnsweredWithoutShowing) {
    state.silent = 1;
    EXPECT_EQ(IDOK, show_box(nullptr, "x", CAPTION, MB_OK));
    EXPECT_EQ(IDOK, show_box(nullptr, "x", CAPTION, MB_ICONERROR));
    EXPECT_EQ(IDCANCEL, show_box(nullptr, "x", CAPTION, MB_OKCANCEL));
    EXPECT_EQ(IDNO, show_box(nullptr, "x", CAPTION, MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(IDNO, show_box(nullptr, "x", CAPTION, MB_YESNOCANCEL));
    EXPECT_EQ(IDABORT, show_box(nullptr, "x", CAPTION, MB_ABORTRETRYIGNORE | MB_ICONQUESTION));
    EXPECT_TRUE(host_message_log().empty());
    state.silent = 0;
    script_answers({IDRETRY});
    EXPECT_EQ(IDRETRY, show_box(nullptr, "x", CAPTION, MB_ABORTRETRYIGNORE));
    EXPECT_EQ(1u, host_message_log().size());
}

// An existing file is replaced only when the overwrite box starts checked; a damaged entry ends
// the silent run with 1 and no box.
TEST_F(ExitCodes, SilentRunKeepsOrOverwritesAndEndsByItsCode) {
    std::string archive = ZipWriter()
                              .add(ZipEntry("keep.txt", "new"))
                              .add(ZipEntry("fresh.txt", "fresh"))
                              .finish();
    for (int overwrite : {0, 1}) {
        SCOPED_TRACE(overwrite);
        restart();
        write_file(out() / "keep.txt", "old");
        use_archive(archive);
        state.silent = 1;
        state.auto_mode = 1;
        state.overwrite_all = overwrite;
        EXPECT_EQ(EXIT_DONE, run_silently());
        EXPECT_EQ(overwrite ? "new" : "old", read_file(out() / "keep.txt"));
        EXPECT_EQ("fresh", read_file(out() / "fresh.txt"));
        EXPECT_TRUE(host_message_log().empty());
        // No dialog: no status line to set and nothing to repaint, least of all the desktop.
        EXPECT_TRUE(host_dialog_log().empty());
        EXPECT_EQ(0u, host_desktop_repaints());
    }

    // A large entry, with time passing fast enough for every 64 KiB to move the meter: still
    // no repaint anywhere.
    restart();
    DWORD now = 0;
    host_set_tick_source([&now] { return now += 50; });
    std::string large(300000, 'm');
    use_archive(ZipWriter().add(ZipEntry("large.txt", large)).finish());
    state.silent = 1;
    state.auto_mode = 1;
    EXPECT_EQ(EXIT_DONE, run_silently());
    EXPECT_EQ(large, read_file(out() / "large.txt"));
    EXPECT_EQ(0u, host_desktop_repaints());

    restart();
    use_archive(ZipWriter().add(ZipEntry("a.txt", "alpha").with_crc(99)).finish());
    state.silent = 1;
    EXPECT_EQ(EXIT_FAILED, run_silently());
    EXPECT_TRUE(host_message_log().empty());

    // Nobody can type a password: nothing is written.
    restart();
    use_archive(ZipWriter().add(ZipEntry("a.txt", "alpha")).finish());
    state.silent = 1;
    state.encrypted = 1;
    EXPECT_EQ(EXIT_FAILED, run_silently());
    EXPECT_FALSE(fs::exists(out() / "a.txt"));
    EXPECT_TRUE(host_message_log().empty());
}

TEST(Switches, AreTakenOutOfTheArguments) {
    const std::string long_log = "/LOG=C:\\" + std::string(258, 'l');  // 261 characters
    const std::string bounded_log = "C:\\" + std::string(257, 'l');      // 260 characters
    struct Case {
        std::string arguments;
        int found;
        std::string left;  // empty: as given
        std::string log;
    } cases[] = {
        {"/SILENT", SWITCH_SILENT, "       ", ""},
        {"-silent /AUTO C:\\x", SWITCH_SILENT, "        /AUTO C:\\x", ""},
        {"/AUTO \"C:\\x\" /Silent", SWITCH_SILENT, "/AUTO \"C:\\x\"        ", ""},
        {"/s", SWITCH_SILENT, "  ", ""},
        {"-S /AUTO C:\\x", SWITCH_SILENT, "   /AUTO C:\\x", ""},
        {"/VerySilent", SWITCH_SILENT, "           ", ""},
        {"/q", SWITCH_SILENT, "  ", ""},
        {"-QUIET", SWITCH_SILENT, "      ", ""},
        {"/?", SWITCH_HELP, "  ", ""},
        {"-Help /S", SWITCH_HELP | SWITCH_SILENT, "        ", ""},
        {"/LOG=C:\\logs\\run.log /S", SWITCH_SILENT, std::string(23, ' '), "C:\\logs\\run.log"},
        {"/log \"C:\\my logs\\run.log\" /AUTO C:\\x", 0,
         std::string(25, ' ') + " /AUTO C:\\x", "C:\\my logs\\run.log"},
        {"/AUTO D:\\x -log=\"C:\\a b.log\"", 0, "/AUTO D:\\x " + std::string(17, ' '),
         "C:\\a b.log"},
        {"/LOG", 0, "    ", ""},
        {"/LOG=", 0, "     ", ""},
        // A log path longer than a path is not taken (the run goes unlogged), never cut.
        {long_log, 0, std::string(long_log.size(), ' '), ""},
        {"/LOG=" + bounded_log, 0, std::string(bounded_log.size() + 5, ' '), bounded_log},
        {"/AUTO \"C:\\a /SILENT b\"", 0, "", ""},  // inside quotes
        {"/AUTO C:\\x/SILENT", 0, "", ""},           // not a word of its own
        {"/AUTO C:\\my -s", SWITCH_SILENT, "/AUTO C:\\my   ", ""},
        {"/AUTO C:\\my-s", 0, "", ""},
        {"/SILENTLY /SS /QUIETER /LOGS /??", 0, "", ""},
        {"/SILEN -info", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.arguments;
        char log[PATH_TEXT] = "";
        EXPECT_EQ(c.found, take_switches(text.data(), log)) << c.arguments;
        EXPECT_EQ(c.left.empty() ? c.arguments : c.left, text) << c.arguments;
        EXPECT_EQ(c.log, log) << c.arguments;
    }
}

// The log of a silent run tells afterwards what nobody saw: the folder, each file written with
// its size and CRC, each file kept, every message not shown with its exact text, the exit code.
// It is appended to what the file held, and the password is never in it.
TEST_F(ExitCodes, LogTellsWhatASilentRunDid) {
    const std::string plain = "classified";
    const uint32_t crc = crc_of(plain);
    use_archive(ZipWriter()
                    .add(ZipEntry("kept.txt", "new"))
                    .add(ZipEntry("sub/secret.txt", plain).with_flags(1).with_data(
                        encrypt_entry_data("s3cret", plain, (uint8_t)(crc >> 24))))
                    .add(ZipEntry("bad.txt", "alpha").with_crc(99))
                    .finish());
    write_file(out() / "kept.txt", "old");
    write_file(dir / "run.log", "earlier\r\n");
    copy_text(state.own_path, "C:\\Downloads\\setup.exe", PATH_TEXT);
    char password[] = "s3cret";
    state.password = password;
    state.silent = 1;
    state.auto_mode = 1;
    log_open((dir / "run.log").c_str());
    ASSERT_NE(0, state.log_file);
    EXPECT_EQ(EXIT_FAILED, run_silently());
    log_close(EXIT_FAILED);
    state.password = nullptr;
    EXPECT_EQ(0, state.log_file);
    EXPECT_TRUE(host_message_log().empty());

    // The engine's paths: the target, a backslash, the name with backslashes.
    std::string target = out().string();
    std::string in_target = target + "\\";
    for (char& c : in_target)
        if (c == '/') c = '\\';
    char bad_crc[16];
    std::snprintf(bad_crc, sizeof bad_crc, "%08x", crc_of("alpha"));
    char secret_crc[16];
    std::snprintf(secret_crc, sizeof secret_crc, "%08X", crc);
    std::string log = read_file(dir / "run.log");
    std::smatch when;
    ASSERT_TRUE(std::regex_search(log, when, std::regex("^earlier\r\n\\d{4}-\\d\\d-\\d\\d "
                                                        "\\d\\d:\\d\\d:\\d\\d ")))
        << log;
    EXPECT_EQ(log.substr(when.length()),
              "C:\\Downloads\\setup.exe\r\n"
              "unzipping to " + target + "\r\n"
              "not shown: File " + in_target + "kept.txt already exists.  Overwrite file?\r\n"
              "kept: " + in_target + "kept.txt\r\n"
              "written: " + in_target + "sub\\secret.txt, 10 bytes, CRC " + secret_crc + " OK\r\n"
              "not shown: ZIP damaged: file " + in_target + "bad.txt: Bad CRC " + bad_crc +
              " (should be 00000063).  Possible cause: file transfer error.\r\n"
              "exit code 1\r\n");
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// A log that cannot be opened costs the run nothing.
TEST_F(ExitCodes, ALogThatCannotBeOpenedLeavesTheRunAsItWas) {
    use_archive(ZipWriter().add(ZipEntry("a.txt", "alpha")).finish());
    state.silent = 1;
    log_open((dir / "no such folder" / "run.log").c_str());
    EXPECT_EQ(0, state.log_file);
    EXPECT_EQ(EXIT_DONE, run_silently());
    EXPECT_EQ("alpha", read_file(out() / "a.txt"));
    log_close(EXIT_DONE);
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

class AutoFolder : public EngineTest {};

// A folder that does not fit is refused, never cut: the files would go somewhere else.
TEST_F(AutoFolder, LongerThan260IsRefusedNotCut) {
    state.target_folder[0] = 0;
    std::string fits = "/AUTO C:\\" + std::string(257, 'f');  // 260 characters
    EXPECT_TRUE(parse_auto_option(fits.data()));
    EXPECT_EQ(260u, std::string(state.target_folder).size());

    state.target_folder[0] = 0;
    for (std::string text : {"/AUTO C:\\" + std::string(258, 'f'),
                             "/AUTO \"C:\\" + std::string(258, 'f') + "\" -x"}) {
        EXPECT_FALSE(parse_auto_option(text.data())) << text.size();
        EXPECT_STREQ("", state.target_folder);
    }

    // What blanked-out switches leave behind is not part of the folder.
    std::string text = "/AUTO C:\\out /SILENT /LOG=C:\\run.log";
    char log[PATH_TEXT] = "";
    EXPECT_EQ(SWITCH_SILENT, take_switches(text.data(), log));
    EXPECT_TRUE(parse_auto_option(text.data()));
    EXPECT_STREQ("C:\\out", state.target_folder);
    EXPECT_STREQ("C:\\run.log", log);
}

// Refusals that the local header decides come before the entry's folders and file exist.
TEST_F(ExitCodes, UnreadableEntriesLeaveNothingBehind) {
    struct Case {
        const char* what;
        ZipEntry entry;
        const char* message_start;
    } cases[] = {
        {"bzip2", ZipEntry("sub/a.bin", "data").with_method(12), UNSUPPORTED},
        {"Deflate64", ZipEntry("sub/a.bin", "data").with_method(9), UNSUPPORTED},
        {"AES, encryption bit set", ZipEntry("sub/a.bin", std::string(40, 'z')).with_method(99)
             .with_flags(1), UNSUPPORTED},
        {"encrypted, shorter than its header",
         ZipEntry("sub/a.bin", "short").with_flags(1), "Error reading"},
        {"encrypted, empty", ZipEntry("sub/a.bin", "").with_flags(1), "Error reading"},
        {"AES, a key size it does not know",
         [] { ZipEntry e = aes_entry("sub/a.bin", "data", "pw");
              e.extra[8] = 4;
              return e; }(), UNSUPPORTED},
        {"AES of bzip2 data",
         [] { ZipEntry e = aes_entry("sub/a.bin", "data", "pw", 0);
              e.extra[9] = 12;
              return e; }(), UNSUPPORTED},
        {"AES without the encryption bit", aes_entry("sub/a.bin", "data", "pw").with_flags(0),
         UNSUPPORTED},
        {"AES, shorter than its salt, verification value and code",
         aes_entry("sub/a.bin", "data", "pw").with_data(std::string(16 + 2 + 9, 'x')),
         "Error reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The next entry's bytes would be read as data if the damaged one ran on.
        use_archive(ZipWriter().add(c.entry).add(ZipEntry("after.txt", "after")).finish());
        state.password = const_cast<char*>("pw");
        EXPECT_EQ(EXIT_FAILED, run_code());
        state.password = nullptr;
        ASSERT_EQ(1u, host_message_log().size());
        EXPECT_EQ(0u, host_message_log()[0].text.rfind(c.message_start, 0))
            << host_message_log()[0].text;
        EXPECT_FALSE(fs::exists(out() / "sub")) << c.what;
        EXPECT_FALSE(fs::exists(out() / "after.txt"));
        EXPECT_EQ(0, state.output_file);
    }
}

}  // namespace
