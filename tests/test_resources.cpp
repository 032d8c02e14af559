// The resource block: the generated area decodes into the strings and the main dialog template,
// and a stream that runs past the block is refused.
#include <gtest/gtest.h>
#include <zlib.h>
#include <string>
#include <vector>
#include "core/abort.h"
#include "core/run_state.h"
#include "inflate/inflate.h"
#include "platform/host_ui.h"
#include "resources/resources.h"
#include "startup/command_line.h"
#include "engine_fixture.h"
#include "resource_area.h"

namespace {

// Reference decoder: windowBits -15 makes zlib read a raw deflate stream with no header or
// checksum. Output is capped at 64 KiB and must finish in one Z_FINISH call. A failed expectation
// is recorded, but the bytes produced so far are still returned.
std::vector<BYTE> raw_inflate(const BYTE* data, size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<BYTE> out(65536);
    z.next_in = const_cast<BYTE*>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Raw deflate at level 9 with memLevel 9. deflateBound sizes the output so one Z_FINISH call
// always has room, and the result is trimmed to total_out. Used to build replacement first streams
// for resource_area.
std::vector<BYTE> raw_deflate(const std::vector<BYTE>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<BYTE> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<BYTE*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Each test starts from fresh engine state. Any message box is answered with IDOK at once, so an
// error shows up in host_message_log instead of blocking. The three buffers are fixture members,
// so they live as long as the state that points at them.
class Resources : public ::testing::Test {
protected:
    BYTE window[WINDOW_SIZE];
    BYTE in_buf[IO_BUFFER_SIZE];
    BYTE out_buf[IO_BUFFER_SIZE];

    void SetUp() override {
        engine_state_begin();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        state.window = window;
        state.in_buf = in_buf;
        state.out_buf = out_buf;
    }
    void TearDown() override { engine_state_end(); }

    // load_resources under a guard of its own; returns the guard's code.
    int load_guarded() {
        AbortGuard guard;
        guard_begin(&guard);
        // load_resources runs only when GUARD_JUMP_SET gives 0. Either way guard_end runs before
        // guard.code is read, so a test sees 0 for a clean load and the abort code otherwise.
        if (GUARD_JUMP_SET(guard.context) == 0) load_resources();
        guard_end(&guard);
        return guard.code;
    }
};

// table_entry reads the 32-bit little-endian offset for an id at 4*id; for example, id 3 reads
// bytes 12 to 15. The tests compare these offsets with positions in state.resources, so they count
// from the decoded block's start.
const BYTE* first_stream() { return resource_area + FIRST_STREAM_OFFSET; }
DWORD table_entry(UINT id) { return le32(resource_area + 4 * id); }

TEST_F(Resources, StoredBlockDecodesWholeWithGuardsIntact) {
    ASSERT_EQ(load_guarded(), 0);
    EXPECT_TRUE(host_message_log().empty());
    ASSERT_NE(state.resources, nullptr);
    EXPECT_EQ(state.in_ptr, nullptr);
    EXPECT_EQ(state.memory_sink, 0);

    std::vector<BYTE> expected = raw_inflate(first_stream(), FIRST_STREAM_LENGTH);
    ASSERT_EQ(expected.size(), (size_t)FIRST_DECODED_SIZE);
    ASSERT_LE(expected.size(), (size_t)RESOURCE_GUARD_1);
    EXPECT_TRUE(same_bytes(state.resources, expected.data(), expected.size()));
    // Bytes between the decoded end and the first guard must be zero. The block must be
    // zero-filled, not left holding stale data.
    for (size_t i = expected.size(); i < RESOURCE_GUARD_1; ++i)
        ASSERT_EQ(state.resources[i], 0) << "at " << i;
    EXPECT_EQ(state.resources[RESOURCE_GUARD_1], 0xDE);
    EXPECT_EQ(state.resources[RESOURCE_GUARD_2], 0xAD);

    const BYTE* main_template = reinterpret_cast<const BYTE*>(resource_entry(MAIN_DIALOG_ENTRY));
    EXPECT_EQ(main_template, state.resources + table_entry(MAIN_DIALOG_ENTRY));
    // These four bytes are the template's first dword in little-endian order, the same 0x90C800C4
    // that the template walk reads whole.
    EXPECT_EQ(main_template[0], 0xC4);
    EXPECT_EQ(main_template[1], 0x00);
    EXPECT_EQ(main_template[2], 0xC8);
    EXPECT_EQ(main_template[3], 0x90);
    // The fixed-size copy taken of the main template, starting at its offset, must lie inside the
    // block.
    EXPECT_LE(table_entry(MAIN_DIALOG_ENTRY) + MAIN_TEMPLATE_COPY, (DWORD)RESOURCE_BLOCK_SIZE);
}

TEST_F(Resources, StringsFollowOneAnotherInNumberOrder) {
    ASSERT_EQ(load_guarded(), 0);
    // Strings are packed back to back with one NUL each. If string 0 sat at offset 200 with 5
    // characters, string 1 would sit at 206.
    for (UINT id = 0; id < MAIN_DIALOG_ENTRY; ++id)
        EXPECT_EQ(table_entry(id + 1), table_entry(id) + text_length(resource_entry(id)) + 1)
            << "string " << id;
    // Ids 43 and 44 hold equal texts; since offsets are consecutive, these are two stored copies.
    EXPECT_STREQ(resource_entry(43), resource_entry(44));
    // rfind with position 0 returning 0 is a starts-with test.
    EXPECT_EQ(std::string(resource_entry(MSG_ARCHIVER_NOT_FOUND))
                  .rfind("Kestro not found on your system.\n\n", 0),
              0u);
}

// The box of /? names every switch, and every switch it names is one the command line takes.
TEST_F(Resources, SwitchBoxNamesEverySwitch) {
    ASSERT_EQ(load_guarded(), 0);
    const std::string help = resource_entry(MSG_SWITCHES);
    struct Case {
        const char* word;
        int found;
    } switches[] = {
        {"/S", SWITCH_SILENT},    {"/SILENT", SWITCH_SILENT}, {"/VERYSILENT", SWITCH_SILENT},
        {"/Q", SWITCH_SILENT},    {"/QUIET", SWITCH_SILENT},  {"/?", SWITCH_HELP},
        {"/HELP", SWITCH_HELP},   {"/LOG=file", 0},
    };
    for (const Case& c : switches) {
        // A two-character word such as /S must appear followed by a comma, so it is not matched
        // inside /SILENT. Here c.word[2] is the NUL: "/S" is searched as "/S,", while "/SILENT" is
        // searched as is.
        EXPECT_NE(help.find(std::string(c.word) + (c.word[2] ? "" : ",")), std::string::npos)
            << c.word;
        std::string line = c.word;
        // log starts empty. Only /LOG=file should write into it, leaving "file", and take_switches
        // returns 0 for that word.
        char log[PATH_TEXT] = "";
        EXPECT_EQ(take_switches(line.data(), log), c.found) << c.word;
        EXPECT_EQ(std::string(log), c.found ? "" : "file") << c.word;
    }
    for (const char* word : {"/AUTO [folder]", "/NOAUTO", "-info"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_TRUE(has_info_request("-info"));
    std::string line = "/NOAUTO";
    // auto_mode is set to 1 first, so the check shows that /NOAUTO clears it.
    state.auto_mode = 1;
    EXPECT_TRUE(parse_auto_option(line.data()));
    EXPECT_EQ(0, state.auto_mode);
}

TEST_F(Resources, MessagesAreExact) {
    ASSERT_EQ(load_guarded(), 0);
    struct Case {
        UINT id;
        const char* text;
    } cases[] = {
        {51, "this self-extractor file"},
        {23, "Kestro"},
        {7, "NOAUTO"},
        {9, "AUTO"},
        {12, "File %s is in use by the system.  Skipping ..."},
        {15, "Error changing to \"Unzip To\" folder"},
        {16, "File %s already exists.  Overwrite file?"},
        {18, "\\TEMP"},
        {25, "When &done unzipping open: "},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
             "transfer error."},
        {31, "Invalid ZIP header.  Possible cause: file transfer error."},
        {35, "Error writing to %s.  Possible cause: disk full."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {37, "I/O error on file.  Possible cause: file transfer error."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you "
             "downloaded this file, try downloading again."},
        {40, "ZIP damaged: file %s does not match its authentication code.  Possible cause: "
             "file transfer error, or the file was changed."},
        {41, "Cannot decrypt %s: this system does not offer the AES decryption it needs."},
        {42, "ZIP damaged: file %s: its data does not decompress.  Possible cause: file transfer "
             "error."},
        {50, "Zip contains filenames longer than are allowed by\nWindows. Kestro Self-Extractor "
             "cannot process this\nZip file."},
    };
    for (const Case& c : cases) EXPECT_STREQ(resource_entry(c.id), c.text) << "string " << c.id;
}

// Walks the main template as the dialog manager reads it.
struct TemplateReader {
    const BYTE* base;
    size_t pos = 0;
    WORD word() { WORD w = (WORD)le16(base + pos); pos += 2; return w; }
    DWORD dword() { DWORD d = le32(base + pos); pos += 4; return d; }
    std::string text() {
        std::string s;
        while (WORD w = word()) s += (char)w;
        return s;
    }
    std::string class_or_text() {
        // A 0xFFFF word marks an ordinal instead of a string; the next word becomes "#n". For
        // example, FFFF 0082 gives "#130".
        if (le16(base + pos) == 0xFFFF) { pos += 2; return "#" + std::to_string(word()); }
        return text();
    }
};

TEST_F(Resources, MainTemplateHoldsTheFourteenControls) {
    ASSERT_EQ(load_guarded(), 0);
    TemplateReader r{reinterpret_cast<const BYTE*>(resource_entry(MAIN_DIALOG_ENTRY))};
    // Header order: style, extended style, item count, x, y, cx, cy, menu, class, title, then font
    // size and face name.
    EXPECT_EQ(r.dword(), 0x90C800C4u);
    EXPECT_EQ(r.dword(), 0u);
    ASSERT_EQ(r.word(), 14);
    EXPECT_EQ(r.word(), 94);
    EXPECT_EQ(r.word(), 23);
    EXPECT_EQ(r.word(), 230);
    EXPECT_EQ(r.word(), 114);
    EXPECT_EQ(r.word(), 0);  // menu
    EXPECT_EQ(r.word(), 0);  // class
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.word(), 8);
    EXPECT_EQ(r.text(), "MS Sans Serif");
    struct Item {
        WORD id;
        const char* cls;
        DWORD style;
        const char* text;
    } items[] = {
        {101, "#130", 0x50020080, ""}, {105, "#130", 0x50020000, "Unzip to &folder: "},
        {106, "#129", 0x50810080, ""}, {115, "#128", 0x50010000, "&Browse..."},
        {102, "#128", 0x50010003, "&Overwrite files without prompting"},
        {111, "#128", 0x50010003, ""}, {1, "#128", 0x50010001, "&Unzip"},
        {113, "#128", 0x50010000, "Run &Kestro"}, {2, "#128", 0x50010000, "&Close"},
        {112, "#128", 0x50010000, "&About"}, {104, "#128", 0x50010000, "&Help"},
        {103, "#130", 0x50020080, ""}, {109, "#130", 0x50020081, ""},
        {201, "meter", 0x50800000, ""},
    };
    for (const Item& it : items) {
        // Each item starts on a 4-byte boundary of the template. Position 42 rounds up to 44,
        // while 44 stays 44.
        r.pos = (r.pos + 3) & ~size_t(3);
        EXPECT_EQ(r.dword(), it.style) << it.id;
        EXPECT_EQ(r.dword(), 0u);
        r.pos += 8;  // position and size
        EXPECT_EQ(r.word(), it.id);
        EXPECT_EQ(r.class_or_text(), it.cls) << it.id;
        EXPECT_EQ(r.text(), it.text) << it.id;
        EXPECT_EQ(r.word(), 0) << it.id;  // no creation data
    }
    // Eight zero bytes follow the last item. Offset plus pos plus 8 equals FIRST_DECODED_SIZE, so
    // this template ends the first stream's output.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.base[r.pos + i], 0);
    EXPECT_EQ(table_entry(MAIN_DIALOG_ENTRY) + r.pos + 8, (DWORD)FIRST_DECODED_SIZE);
}

TEST_F(Resources, PasswordTemplateDecodesInMemoryMode) {
    BYTE buffer[PASSWORD_TEMPLATE_BUFFER + 16];
    // The 0x55 fill covers the 16 bytes past out_limit as well. The length check then shows where
    // output stopped.
    fill_bytes(buffer, 0x55, sizeof buffer);
    state.in_ptr = resource_area + SECOND_STREAM_OFFSET;
    state.in_count = SECOND_STREAM_LENGTH;
    state.out_ptr = buffer;
    state.out_limit = buffer + PASSWORD_TEMPLATE_BUFFER;
    state.memory_sink = 1;
    inflate_run();
    // memory_sink and in_ptr are reset so that state matches what a normal load expects; the first
    // test checks both after load_resources.
    state.memory_sink = 0;
    state.in_ptr = nullptr;
    ASSERT_EQ(state.out_ptr - buffer, (ptrdiff_t)PASSWORD_TEMPLATE_SIZE);
    std::vector<BYTE> expected =
        raw_inflate(resource_area + SECOND_STREAM_OFFSET, SECOND_STREAM_LENGTH);
    ASSERT_EQ(expected.size(), (size_t)PASSWORD_TEMPLATE_SIZE);
    EXPECT_TRUE(same_bytes(buffer, expected.data(), expected.size()));
    EXPECT_EQ(le32(buffer), 0x90C800C4u);
    // The second stream begins 8-byte aligned and after the end of the first stream.
    EXPECT_EQ(SECOND_STREAM_OFFSET % 8, 0u);
    EXPECT_GE(SECOND_STREAM_OFFSET, FIRST_STREAM_OFFSET + FIRST_STREAM_LENGTH);
}

TEST_F(Resources, OverlongFirstStreamIsReportedAsCorrupt) {
    // The first stream is swapped for one that decodes to `size` bytes; the guard positions
    // receive `at_guards`.
    struct Case {
        size_t size;
        BYTE at_guards[2];
        bool corrupt;
    } cases[] = {
        {RESOURCE_GUARD_1, {0, 0}, false},         // ends right before the guards
        {RESOURCE_GUARD_1 + 1, {0x41, 0}, true},   // one byte too many
        {9000, {0x41, 0x41}, true},                // far past the block: the rest is dropped
        {9000, {0xDE, 0xAD}, false},               // the guards happen to come out as stored
    };
    // resource_area is overwritten by each case. This copy is put back right after each load, so
    // later cases and tests see the stored streams.
    std::vector<BYTE> saved(resource_area, resource_area + RESOURCE_AREA_SIZE);
    for (const Case& c : cases) {
        // Frees the previous case's resources and reruns SetUp, giving fresh state and an empty
        // message log for each case.
        engine_fixture::free_resources();
        SetUp();
        std::vector<BYTE> plain(c.size, 0x41);
        // Guard values are written only when the plain data reaches past RESOURCE_GUARD_2;
        // otherwise every byte stays 0x41.
        if (c.size > RESOURCE_GUARD_2) {
            plain[RESOURCE_GUARD_1] = c.at_guards[0];
            plain[RESOURCE_GUARD_2] = c.at_guards[1];
        }
        std::vector<BYTE> stream = raw_deflate(plain);
        // The replacement must fit in the first stream's space, or the copy would run into the
        // bytes after it.
        ASSERT_LE(stream.size(), (size_t)FIRST_STREAM_LENGTH);
        copy_bytes(resource_area + FIRST_STREAM_OFFSET, stream.data(), stream.size());
        int code = load_guarded();
        copy_bytes(resource_area, saved.data(), saved.size());
        // The verdict follows the guard bytes. A 9000-byte stream whose guard positions decode as
        // 0xDE and 0xAD passes, while one extra 0x41 at the first guard fails.
        if (c.corrupt) {
            EXPECT_EQ(code, 2) << c.size;
            ASSERT_EQ(host_message_log().size(), 1u) << c.size;
            EXPECT_EQ(host_message_log()[0].text, HEADER_CORRUPT_TEXT);
            EXPECT_EQ(host_message_log()[0].caption, "Kestro Self-Extractor");
            EXPECT_EQ(host_message_log()[0].type, (UINT)MB_ICONERROR);
            EXPECT_EQ(state.resources, nullptr);
        } else {
            EXPECT_EQ(code, 0) << c.size;
            EXPECT_TRUE(host_message_log().empty()) << c.size;
            ASSERT_NE(state.resources, nullptr);
            EXPECT_EQ(state.resources[RESOURCE_GUARD_1], 0xDE);
        }
    }
}

TEST_F(Resources, NoWorkingBufferIsReportedAsCorrupt) {
    // With host_fail_allocation(1), load_resources ends with code 2. It shows the same single
    // corrupt-header message and leaves state.resources null.
    host_fail_allocation(1);
    EXPECT_EQ(load_guarded(), 2);
    ASSERT_EQ(host_message_log().size(), 1u);
    EXPECT_EQ(host_message_log()[0].text, HEADER_CORRUPT_TEXT);
    EXPECT_EQ(state.resources, nullptr);
}

}  // namespace
