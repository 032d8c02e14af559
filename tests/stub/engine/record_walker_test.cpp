// The record walk of one extraction run over archives built by the tests.
#include <sys/stat.h>
#include <ctime>
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

const char READ_ERROR[] = "Error reading %s.  Possible cause: bad disk or file transfer error.";
const char INVALID_HEADER[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char NAME_TOO_LONG[] =
    "Zip contains filenames longer than are allowed by\nWindows. Kestro Self-Extractor cannot "
    "process this\nZip file.";

// What the engine names a file: the target and the entry name, slashes turned to backslashes.
std::string engine_path(const fs::path& target, const std::string& name) {
    std::string p = target.string() + "\\" + name;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

time_t mtime_of(const fs::path& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtime;
}

class Walker : public EngineTest {};

}  // namespace

TEST_F(Walker, OneStoredFileIsExtractedWithItsTime) {
    use_archive(ZipWriter().add(ZipEntry("hello.txt", "Hello, world\n")).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(1u, state.files_done);
    EXPECT_EQ("Hello, world\n", read_file(out() / "hello.txt"));
    EXPECT_EQ(local_time(2025, 4, 12, 13, 17, 30), mtime_of(out() / "hello.txt"));
    EXPECT_TRUE(host_message_log().empty());
    EXPECT_EQ(0, state.busy);
    EXPECT_EQ(0, state.output_file);
}

TEST_F(Walker, RunIsBusyWhileItWalks) {
    fs::create_directories(out());
    write_file(out() / "a.txt", "old");
    int busy_at_question = -1;
    host_set_message_handler([&](const HostMessageBox&) {
        busy_at_question = state.busy;
        return IDYES;
    });
    use_archive(ZipWriter().add(ZipEntry("a.txt", "new")).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(1, busy_at_question);
    EXPECT_EQ(0, state.busy);
}

// Each archive is cut short inside the read that the code names.
TEST_F(Walker, ShortReadsStopWithTheirCode) {
    ZipEntry entry("abcdefghij", std::string(100, 'x'));
    std::string local = ZipWriter().add(entry).local_part();
    std::string whole = ZipWriter().add(entry).finish();
    std::string encrypted =
        ZipWriter().add(ZipEntry("e.txt", "secret!").with_flags(1)).local_part();
    struct Case {
        int code;
        std::string bytes;
    } cases[] = {
        {1, local.substr(0, LOCAL_HEADER_SIZE + 3)},                   // entry name
        {2, local.substr(0, LOCAL_HEADER_SIZE + 10 + 50)},             // entry data
        {4, local.substr(0, SIGNATURE_SIZE + 10)},                     // local header's fixed bytes
        {6, local + whole.substr(local.size(), SIGNATURE_SIZE + 20)},  // central header
        {7, whole.substr(0, whole.size() - 8)},                        // end record
        {9, local + "PK"},                                             // next signature
        {14, encrypted.substr(0, LOCAL_HEADER_SIZE + 5 + 7)},          // encryption header
    };
    char password[] = "pw";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        restart();
        state.password = password;
        use_archive(c.bytes);
        EXPECT_EQ(2, run_extraction());
        char expected[700];
        snprintf(expected, sizeof expected, READ_ERROR, state.own_path);
        ASSERT_EQ(1u, host_message_log().size());
        EXPECT_EQ(std::string(expected) + " <" + std::to_string(c.code) + ">",
                  host_message_log()[0].text);
        EXPECT_EQ("Kestro Self-Extractor", host_message_log()[0].caption);
        EXPECT_EQ((UINT)MB_ICONERROR, host_message_log()[0].type);
    }
}

TEST_F(Walker, UnknownSignatureStopsASingleFileRun) {
    use_archive(ZipWriter()
                    .add(ZipEntry("a.txt", "a"))
                    .raw("PK00")  // a spanning marker is passed over
                    .add(ZipEntry("b.txt", "b"))
                    .raw("ABCD")
                    .add(ZipEntry("c.txt", "c"))
                    .finish());
    EXPECT_EQ(2, run_extraction());
    EXPECT_EQ(std::vector<std::string>{INVALID_HEADER}, box_texts());
    EXPECT_EQ(2u, state.files_done);
    EXPECT_FALSE(fs::exists(out() / "c.txt"));
}

TEST_F(Walker, NamesUpTo200Characters) {
    for (size_t length : {200u, 201u}) {
        SCOPED_TRACE(length);
        restart();
        std::string name(length, 'n');
        use_archive(ZipWriter().add(ZipEntry(name, "x")).finish());
        int code = run_extraction();
        if (length == 200) {
            EXPECT_EQ(0, code);
            EXPECT_TRUE(box_texts().empty());
            EXPECT_EQ("x", read_file(out() / name));
        } else {
            EXPECT_EQ(2, code);
            EXPECT_EQ(std::vector<std::string>{NAME_TOO_LONG}, box_texts());
        }
    }
}

TEST_F(Walker, FolderEntryMakesTheFolderAndPassesOverItsData) {
    // An empty deflated stream: uncompressed size 0, compressed size 2.
    use_archive(ZipWriter()
                    .add(ZipEntry("docs/").with_method(8).with_data(std::string("\3\0", 2)))
                    .add(ZipEntry("docs/readme.txt", "read me"))
                    .finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_TRUE(fs::is_directory(out() / "docs"));
    EXPECT_EQ("read me", read_file(out() / "docs" / "readme.txt"));
    EXPECT_EQ(1u, state.files_done);
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(Walker, DataDescriptorIsPassedOver) {
    // The descriptor starts with its own signature, which a single-file walk would refuse.
    use_archive(ZipWriter()
                    .add(ZipEntry("a.txt", "first").with_flags(8))
                    .add(ZipEntry("b.txt", "second"))
                    .finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(2u, state.files_done);
    EXPECT_EQ("second", read_file(out() / "b.txt"));
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(Walker, OverwriteQuestion) {
    struct Case {
        int answer;
        int code;
        std::string a_after;
        bool b_written;
    } cases[] = {
        {IDYES, 0, "new", true},
        {IDNO, 0, "old", true},
        {IDCANCEL, 1, "old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        restart();
        write_file(out() / "a.txt", "old");
        script_answers({c.answer});
        use_archive(ZipWriter()
                        .add(ZipEntry("a.txt", "new"))
                        .add(ZipEntry("b.txt", "b"))
                        .finish());
        EXPECT_EQ(c.code, run_extraction());
        EXPECT_EQ(c.a_after, read_file(out() / "a.txt"));
        EXPECT_EQ(c.b_written, fs::exists(out() / "b.txt"));
        ASSERT_EQ(1u, host_message_log().size());
        const auto& box = host_message_log()[0];
        EXPECT_EQ("File " + engine_path(out(), "a.txt") + " already exists.  Overwrite file?",
                  box.text);
        EXPECT_EQ((UINT)MB_YESNOCANCEL, box.type);
        EXPECT_EQ("Kestro Self-Extractor", box.caption);
    }
}

TEST_F(Walker, OverwriteAllAsksNothing) {
    write_file(out() / "a.txt", "old");
    state.overwrite_all = 1;
    use_archive(ZipWriter().add(ZipEntry("a.txt", "new")).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ("new", read_file(out() / "a.txt"));
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(Walker, UnsupportedMethod) {
    // With data: message 29, and no file is left under the entry's name. Without data: an
    // empty file, no message.
    use_archive(ZipWriter().add(ZipEntry("m.bin", "abc").with_method(12)).finish());
    EXPECT_EQ(2, run_extraction());
    EXPECT_EQ(std::vector<std::string>{"Unsupported compression method"}, box_texts());
    EXPECT_FALSE(fs::exists(out() / "m.bin"));
    EXPECT_EQ(0, state.output_file);

    restart();
    use_archive(ZipWriter().add(ZipEntry("empty.bin", "").with_method(12)).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_TRUE(box_texts().empty());
    EXPECT_EQ(1u, state.files_done);
    EXPECT_EQ(0u, fs::file_size(out() / "empty.bin"));
}

TEST_F(Walker, BadCrcNamesBothValues) {
    use_archive(ZipWriter().add(ZipEntry("sub/c.txt", "abc").with_crc(0x1234)).finish());
    EXPECT_EQ(2, run_extraction());
    EXPECT_EQ(std::vector<std::string>{"ZIP damaged: file " + engine_path(out(), "sub/c.txt") +
                                       ": Bad CRC 352441c2 (should be 00001234).  Possible "
                                       "cause: file transfer error."},
              box_texts());
    EXPECT_EQ("abc", read_file(out() / "sub" / "c.txt"));  // complete, stays
    EXPECT_EQ(1u, state.files_done);
}

// A nameless entry has nowhere to go: it is an unsafe name, refused before its data.
TEST_F(Walker, NamelessEntryIsRefused) {
    use_archive(ZipWriter()
                    .add(ZipEntry("a.txt", "a"))
                    .add(ZipEntry("", "nowhere").with_flags(8))
                    .add(ZipEntry("b.txt", "b"))
                    .finish());
    EXPECT_EQ(2, run_extraction());
    char expected[300];
    snprintf(expected, sizeof expected, UNSAFE_ENTRY_NAME, "");
    EXPECT_EQ(std::vector<std::string>{expected}, box_texts());
    EXPECT_EQ(1u, state.files_done);
    EXPECT_EQ("a", read_file(out() / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(out() / "b.txt"));
}

TEST_F(Walker, ArchiveStartIsSoughtFirst) {
    std::string zip = ZipWriter().add(ZipEntry("a.txt", "a")).finish();
    stub_config.archive_start = 7;
    use_archive("MZstub!" + zip);
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ("a", read_file(out() / "a.txt"));
}

// A click on the dialog answered Yes: the run ends with code 2 at the next pump, the file keeps
// what was written and its handle is closed. Portions 20 ms apart pump after each one; on a
// clock that stands still the pump after the run's last write still asks.
TEST_F(Walker, AbortInTheBusyPumpKeepsThePartialFile) {
    struct Case {
        DWORD ms_per_portion;
        uintmax_t kept;
    } cases[] = {{20, 2048}, {0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms_per_portion);
        restart();
        clock_per_portion(c.ms_per_portion);
        state.main_window = reinterpret_cast<HWND>(0x100);
        host_queue_message(MSG{state.main_window, WM_LBUTTONDOWN, 0, 0, 0, {}});
        script_answers({IDYES});
        use_archive(ZipWriter().add(ZipEntry("big.bin", std::string(5000, 'b'))).finish());
        EXPECT_EQ(2, run_extraction());
        EXPECT_EQ(std::vector<std::string>{"Abort unzip operation?"}, box_texts());
        EXPECT_EQ(c.kept, fs::file_size(out() / "big.bin"));
        EXPECT_EQ(0, state.output_file);
        EXPECT_EQ(0, state.busy);
    }
}

TEST_F(Walker, DeflatedEntries) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    use_archive(ZipWriter()
                    .add(ZipEntry("d/text.txt", text).with_method(8))
                    .add(ZipEntry("d/tiny.txt", "t").with_method(8))
                    .finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(text, read_file(out() / "d" / "text.txt"));
    EXPECT_EQ("t", read_file(out() / "d" / "tiny.txt"));
    EXPECT_EQ(2u, state.files_done);
    EXPECT_TRUE(box_texts().empty());
}

// A run that fails in mid-block (the entry's data ends inside a Deflate block) leaves nothing
// of the decoder behind: the next run in the same state decodes dynamic and fixed blocks as ever.
TEST_F(Walker, RunThatFailsInMidBlockLeavesTheDecoderSound) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 4099) + "\n";
    ZipEntry entry("big.txt", text);
    entry.with_method(8);
    std::string local = ZipWriter().add(entry).local_part();
    size_t live = host_live_blocks();
    use_archive(local.substr(0, local.size() / 2));
    EXPECT_EQ(2, run_extraction());
    ASSERT_EQ(1u, host_message_log().size());
    EXPECT_NE(std::string::npos, host_message_log()[0].text.find("<2>"));
    _lclose(state.archive_file);

    state.overwrite_all = 1;
    use_archive(
        ZipWriter().add(entry).add(ZipEntry("short.txt", "fixed code").with_method(8)).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ(text, read_file(out() / "big.txt"));
    EXPECT_EQ("fixed code", read_file(out() / "short.txt"));
    EXPECT_EQ(1u, host_message_log().size());
    EXPECT_EQ(live, host_live_blocks());
}

TEST_F(Walker, EncryptedEntryNeedsTheRightPassword) {
    std::string plain = "classified";
    uint32_t crc = crc_of(plain);
    std::string archive =
        ZipWriter()
            .add(ZipEntry("e.txt", plain).with_flags(1).with_data(
                encrypt_entry_data("right", plain, (uint8_t)(crc >> 24))))
            .finish();
    char right[] = "right", wrong[] = "wrong";
    struct Case {
        char* password;
        int code;
        std::vector<std::string> boxes;
    } cases[] = {
        {right, 0, {}},
        {wrong, 2, {"Incorrect password specified"}},
        {nullptr, 2, {"No password specified"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password ? c.password : "(none)");
        restart();
        state.password = c.password;
        use_archive(archive);
        EXPECT_EQ(c.code, run_extraction());
        EXPECT_EQ(c.boxes, box_texts());
        EXPECT_EQ(c.code == 0 ? plain : "", read_file(out() / "e.txt"));
    }
}

// A recorded CRC of 0 is a value to check like any other, not "no CRC".
TEST_F(Walker, ZeroRecordedCrcOfDataIsABadCrc) {
    use_archive(ZipWriter().add(ZipEntry("a.txt", "alpha").with_crc(0)).finish());
    EXPECT_EQ(2, run_extraction());
    ASSERT_EQ(1u, host_message_log().size());
    EXPECT_NE(std::string::npos, host_message_log()[0].text.find("CRC")) << box_texts()[0];
}

// The walk passes over the central directory, comments included, to the end record.
TEST_F(Walker, PerFileCommentsInTheCentralDirectoryArePassedOver) {
    use_archive(ZipWriter()
                    .add(ZipEntry("a.txt", "alpha").with_comment("first file's comment"))
                    .add(ZipEntry("b.txt", "beta").with_comment(std::string(300, 'c')))
                    .finish("archive comment"));
    EXPECT_EQ(0, run_extraction());
    EXPECT_TRUE(host_message_log().empty()) << box_texts()[0];
    EXPECT_EQ("beta", read_file(out() / "b.txt"));
}

// ---- AES entries ------------------------------------------------------------------------------

namespace {

// More than two 2048-byte portions, no whole number of 16-byte blocks: text and noise.
std::string aes_content(uint32_t seed) {
    std::string data;
    uint32_t x = seed;
    while (data.size() < 5000) {
        data += "portion " + std::to_string(data.size()) + " of the AES content\n";
        for (int i = 0; i < 40; ++i) data += char((x = x * 1103515245u + 12345u) >> 24);
    }
    data.resize(5003);
    return data;
}

}  // namespace

// Every key size, both forms and both real methods decrypt, each entry through its own keys.
TEST_F(Walker, AesEntriesOfEveryKeySizeFormAndMethod) {
    ZipWriter zip;
    std::vector<std::pair<std::string, std::string>> files;
    for (int strength : {1, 2, 3})
        for (int version : {1, 2})
            for (WORD method : {0, 8}) {
                char name[32];
                std::snprintf(name, sizeof name, "k%dae%dm%d.bin", strength, version, method);
                std::string content = aes_content((uint32_t)files.size());
                zip.add(aes_entry(name, content, "pass word", method, strength, version));
                files.push_back({name, content});
            }
    zip.add(aes_entry("empty.txt", "", "pass word", 0));
    files.push_back({"empty.txt", ""});
    use_archive(zip.finish());
    state.password = const_cast<char*>("pass word");
    EXPECT_EQ(0, run_extraction());
    state.password = nullptr;
    EXPECT_TRUE(host_message_log().empty()) << box_texts()[0];
    EXPECT_EQ(files.size(), state.files_done);
    for (const auto& [name, content] : files) EXPECT_EQ(content, read_file(out() / name)) << name;
}

// The verification value tells a wrong password before the entry's folders or file exist; both
// of its bytes count.
TEST_F(Walker, AesWrongOrMissingPasswordWritesNothing) {
    std::string archive = ZipWriter()
                              .add(aes_entry("sub/a.bin", aes_content(1), "right"))
                              .add(aes_entry("b.bin", "b", "right"))
                              .finish();
    char wrong[] = "wrong", first_byte_only[] = "wrong26";
    auto verifier = [](const char* password) {
        return aes_entry_data(password, "", 3).substr(16);  // after the 16-byte salt
    };
    ASSERT_EQ(verifier("right")[0], verifier(first_byte_only)[0]);
    ASSERT_NE(verifier("right")[1], verifier(first_byte_only)[1]);
    for (char* password : {wrong, first_byte_only, (char*)nullptr}) {
        SCOPED_TRACE(password ? password : "(none)");
        restart();
        state.password = password;
        use_archive(archive);
        EXPECT_EQ(2, run_extraction());
        state.password = nullptr;
        EXPECT_EQ(std::vector<std::string>{password ? "Incorrect password specified"
                                                    : "No password specified"},
                  box_texts());
        EXPECT_TRUE(fs::is_empty(out()));
        EXPECT_EQ(nullptr, state.aes.cipher);
    }
}

// A password that is not ASCII opens an AES entry made with its UTF-8 bytes (what 7-Zip and
// bsdtar use) and one made with its ANSI bytes, as for the traditional form; without the ANSI
// form the second one is refused.
TEST_F(Walker, AesPasswordNotInAsciiTriesUtf8ThenTheAnsiForm) {
    char utf8[] = "P\xc3\xa4ssw\xc3\xb6rd", ansi[] = "P\xe4ssw\xf6rd";  // Pässwörd, 1252
    const std::string content = aes_content(5);
    for (const char* sealed_with : {utf8, ansi}) {
        SCOPED_TRACE(sealed_with == utf8 ? "UTF-8" : "ANSI");
        const char* other = sealed_with == utf8 ? ansi : utf8;
        // A salt under which the other form's verification value differs: only this form fits.
        uint8_t seed = 7;
        auto verifier = [&](const char* form) {
            return aes_entry_data(form, "", 3, seed).substr(16);  // after the 16-byte salt
        };
        while (verifier(other) == verifier(sealed_with)) ++seed;
        ZipEntry e = aes_entry("p.txt", content, sealed_with, 0);
        e.with_data(aes_entry_data(sealed_with, content, 3, seed));
        for (char* ansi_form : {ansi, (char*)nullptr}) {
            restart();
            use_archive(ZipWriter().add(e).finish());
            state.password = utf8;
            state.password_ansi = ansi_form;
            int code = run_extraction();
            state.password = state.password_ansi = nullptr;
            if (sealed_with == ansi && !ansi_form) {
                EXPECT_EQ(2, code);
                EXPECT_EQ(std::vector<std::string>{"Incorrect password specified"}, box_texts());
                continue;
            }
            EXPECT_EQ(0, code);
            EXPECT_EQ(content, read_file(out() / "p.txt"));
        }
    }
}

// A changed byte of the data or of the code, a CRC that does not match (AE-1), a stream the
// decoder refuses in an AE-2 entry: each ends the run at that entry, which stays written, with
// exit code 1; the keys are released.
TEST_F(Walker, AesDamageEndsTheRunAtTheEntry) {
    const std::string content = aes_content(3);
    auto damaged = [&](WORD method, int version, auto change) {
        ZipEntry e = aes_entry("d.bin", content, "pw", method, 3, version);
        change(e);
        return e;
    };
    auto flip = [](size_t from_end) {
        return [from_end](ZipEntry& e) { (*e.data)[e.data->size() - from_end] ^= 0x10; };
    };
    const std::string NOT_AUTHENTIC = "does not match its authentication code";
    struct Case {
        const char* what;
        ZipEntry entry;
        std::string message_part;
    } cases[] = {
        {"data byte, stored", damaged(0, 2, flip(2000)), NOT_AUTHENTIC},
        {"data byte, deflated", damaged(8, 1, flip(200)), NOT_AUTHENTIC},
        {"last data byte", damaged(0, 2, flip(11)), NOT_AUTHENTIC},
        {"code byte", damaged(8, 2, flip(1)), NOT_AUTHENTIC},
        {"CRC of an AE-1 entry", damaged(0, 1, [](ZipEntry& e) { e.with_crc(1234); }), "Bad CRC"},
        {"a stream that stops, AE-2", damaged(8, 2, [&](ZipEntry& e) {
             std::string cut = deflate_raw(content).substr(0, 300);
             e.with_data(aes_entry_data("pw", cut, 3));
         }), "d.bin: its data does not decompress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        state.password = const_cast<char*>("pw");
        use_archive(ZipWriter().add(c.entry).add(ZipEntry("after.txt", "after")).finish());
        EXPECT_EQ(EXIT_FAILED, exit_code_for(run_extraction()));
        state.password = nullptr;
        ASSERT_EQ(1u, host_message_log().size());
        EXPECT_NE(std::string::npos, host_message_log()[0].text.find(c.message_part))
            << host_message_log()[0].text;
        EXPECT_TRUE(fs::exists(out() / "d.bin"));
        EXPECT_FALSE(fs::exists(out() / "after.txt"));
        EXPECT_EQ(nullptr, state.aes.cipher);
        EXPECT_EQ(nullptr, state.aes.mac);
    }
}

// Encrypted bytes after the end of the Deflate stream belong to the data: they are passed
// through the code (a change there is reported) and the next record follows them.
TEST_F(Walker, AesDataAfterTheStreamIsAuthenticated) {
    std::string content = aes_content(4);
    std::string stored = deflate_raw(content) + std::string(3000, 'T');
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed" : "as written");
        restart();
        ZipEntry e = aes_entry("s.bin", content, "pw", 8, 2, 1);
        e.with_data(aes_entry_data("pw", stored, 2));
        if (change) (*e.data)[e.data->size() - 10 - 1500] ^= 1;
        state.password = const_cast<char*>("pw");
        use_archive(ZipWriter().add(e).add(ZipEntry("next.txt", "next")).finish());
        EXPECT_EQ(change ? 2 : 0, run_extraction());
        state.password = nullptr;
        EXPECT_EQ(content, read_file(out() / "s.bin"));
        EXPECT_EQ(change ? "" : "next", read_file(out() / "next.txt"));
    }
}

// AES, traditional and plain entries in one archive, one password for both kinds.
TEST_F(Walker, AesTraditionalAndPlainEntriesInOneRun) {
    std::string secret = "traditional secret";
    uint32_t crc = crc_of(secret);
    use_archive(ZipWriter()
                    .add(ZipEntry("plain.txt", "plain"))
                    .add(aes_entry("aes.bin", aes_content(5), "pw"))
                    .add(ZipEntry("zc.txt", secret).with_flags(1).with_data(
                        encrypt_entry_data("pw", secret, (uint8_t)(crc >> 24))))
                    .add(aes_entry("aes1.bin", aes_content(6), "pw", 0, 1, 1))
                    .finish());
    state.password = const_cast<char*>("pw");
    EXPECT_EQ(0, run_extraction());
    state.password = nullptr;
    EXPECT_TRUE(host_message_log().empty()) << box_texts()[0];
    EXPECT_EQ("plain", read_file(out() / "plain.txt"));
    EXPECT_EQ(aes_content(5), read_file(out() / "aes.bin"));
    EXPECT_EQ(secret, read_file(out() / "zc.txt"));
    EXPECT_EQ(aes_content(6), read_file(out() / "aes1.bin"));
}

// An encrypted entry the user keeps the old file of is passed over whole, its AES
// authentication code with it: the walk finds the next record, and the next entry's keys are
// its own.
TEST_F(Walker, DeclinedEncryptedEntriesArePassedOverWhole) {
    std::string secret = "traditional secret";
    uint32_t crc = crc_of(secret);
    write_file(out() / "aes.bin", "old aes");
    write_file(out() / "zc.txt", "old zc");
    script_answers({IDNO, IDNO});
    use_archive(ZipWriter()
                    .add(aes_entry("aes.bin", aes_content(7), "pw"))
                    .add(ZipEntry("zc.txt", secret).with_flags(1).with_data(
                        encrypt_entry_data("pw", secret, (uint8_t)(crc >> 24))))
                    .add(aes_entry("after.bin", aes_content(8), "pw", 8))
                    .add(ZipEntry("plain.txt", "plain"))
                    .finish());
    state.password = const_cast<char*>("pw");
    EXPECT_EQ(0, run_extraction());
    state.password = nullptr;
    EXPECT_EQ(2u, host_message_log().size());
    EXPECT_EQ("old aes", read_file(out() / "aes.bin"));
    EXPECT_EQ("old zc", read_file(out() / "zc.txt"));
    EXPECT_EQ(aes_content(8), read_file(out() / "after.bin"));
    EXPECT_EQ("plain", read_file(out() / "plain.txt"));
}
