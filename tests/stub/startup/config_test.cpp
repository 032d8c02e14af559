// The configuration block and the self-checks, over small self-extractors made here: a DOS and
// PE header, a data section with the block, the header texts and a tiny archive.
#include <gtest/gtest.h>
#include <cstring>
#include "engine_fixture.h"

using namespace engine_fixture;

namespace {

// The block as the stub carries it, taken before any test changes the global.
const StubConfig carried_block = stub_config;

// This is the text expected when the end-record check refuses a file, as opposed to
// HEADER_CORRUPT_TEXT from the block, CRC and header-text checks.
const char DAMAGED_TEXT[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";

constexpr uint32_t LFANEW = 0x80;
// The NT headers take 248 bytes: the 4-byte "PE\0\0" signature, the 20-byte file header and a
// 224-byte PE32 optional header. The section table therefore starts at 0x178.
constexpr uint32_t NT_END = LFANEW + 248;
constexpr uint32_t SECTION_TABLE = NT_END;
// The block sits in the zero-filled space after the section table, before the header texts that
// build_sfx appends from TEXTS_AT on.
constexpr uint32_t BLOCK_AT = 0x420;
constexpr uint32_t TEXTS_AT = 0x600;
constexpr uint32_t ENTRY_POINT = 0x1234;
// This is 0xD8, inside the part that SFX_CRC_SKIPS_PE_HEADERS leaves out of the CRC.
constexpr uint32_t PE_CHECKSUM_AT = LFANEW + 24 + 64;  // CheckSum of the optional header

void set32(std::string& s, size_t at, uint32_t v) {
    // Writes v little-endian. s must already reach at + 4, since operator[] does not grow the
    // string.
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

struct Built {
    std::string bytes;
    // Offset of the first archive byte, which is also where the header texts end.
    uint32_t archive_start;
    // Offset of the end-of-central-directory record, taken as the archive's last 22 bytes.
    uint32_t end_record;
};

// A finished self-extractor: its block holds the true CRC of the region that flags select.
Built build_sfx(uint32_t flags, const std::vector<std::string>& texts, bool with_texts = true) {
    // f starts as TEXTS_AT zero bytes, so every fixed offset below lies inside it and the texts
    // are appended exactly at TEXTS_AT.
    std::string f(TEXTS_AT, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    set32(f, 0x3C, LFANEW);
    std::memcpy(&f[0x40], "DOS stub text", 13);
    std::memcpy(&f[LFANEW], "PE\0\0", 4);
    // AddressOfEntryPoint sits 16 bytes into the optional header. verify_entry_point compares it
    // with the block's entry_point_rva.
    set32(f, LFANEW + 24 + 16, ENTRY_POINT);
    set32(f, PE_CHECKSUM_AT, 0xC0FFEE);
    std::memcpy(&f[SECTION_TABLE], ".text\0\0\0", 8);
    std::memcpy(&f[SECTION_TABLE + 40], ".data\0\0\0", 8);
    // Only the signature comes from the carried block. The other fields are written below, once
    // the offsets they hold are known.
    std::memcpy(&f[BLOCK_AT], carried_block.signature, 8);

    // Each text ends in its own NUL, so the last NUL sits just before archive_start.
    for (const auto& t : texts) f += t + std::string(1, '\0');
    uint32_t archive_start = (uint32_t)f.size();
    ZipWriter zip;
    zip.add(ZipEntry("a.txt", "alpha"));
    std::string archive = zip.finish();
    f += archive;
    uint32_t end_record = (uint32_t)f.size() - 22;
    // Zero padding after the archive rounds the size up to a multiple of 512; for example, 1700
    // bytes become 2048. As a result, end_record is no longer the file's last 22 bytes.
    f.resize((f.size() + 511) / 512 * 512, '\0');

    set32(f, BLOCK_AT + CONFIG_OFFSET_ARCHIVE_START, archive_start);
    // A texts start of zero is how a file says it has no header texts.
    set32(f, BLOCK_AT + CONFIG_OFFSET_HEADER_TEXTS_START, with_texts ? TEXTS_AT : 0u);
    set32(f, BLOCK_AT + CONFIG_OFFSET_END_RECORD, end_record);
    set32(f, BLOCK_AT + CONFIG_OFFSET_TOTAL_SIZE, 5);
    set32(f, BLOCK_AT + CONFIG_OFFSET_FLAGS, flags);
    f[BLOCK_AT + CONFIG_OFFSET_COMPLETION_MARKER] = 1;
    set32(f, BLOCK_AT + CONFIG_OFFSET_ENTRY_POINT_RVA, ENTRY_POINT);
    // With SFX_CRC_SKIPS_PE_HEADERS the region runs from NT_END (0x178) to archive_start, leaving
    // the DOS header, DOS stub and NT headers out but the section table in. Otherwise it runs from
    // offset 0. The archive itself is never covered.
    uint32_t start = (flags & SFX_CRC_SKIPS_PE_HEADERS) ? NT_END : 0u;
    // The CRC is taken while its own field still holds zero. Since the intact cases pass, the
    // check must count that field as zero too.
    set32(f, BLOCK_AT + CONFIG_OFFSET_STUB_CRC,
          crc_of(f.substr(start, archive_start - start)));
    return {f, archive_start, end_record};
}

// The texts come in the order the stub reads them: folder, post-extraction command, start-up
// message, title, info. An optional sixth text holds the command's parameters.
const std::vector<std::string> five_texts = {"C:\\Target", "setup.exe", "Hello from the builder",
                                             "My Title", "Built for testing"};

class Config : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Answering IDOK keeps message boxes from waiting, while host_message_log still records
        // each one.
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        state.target_folder[0] = 0;
    }
    // Writes the file, opens it as the running executable and loads its block as the stub would.
    void use_sfx(const std::string& bytes) {
        // Closes the handle from an earlier use_sfx, so one test can load several files in turn.
        if (state.archive_file) _lclose(state.archive_file);
        write_file(dir / "setup.exe", bytes);
        ASSERT_TRUE(open_archive((dir / "setup.exe").string()));
        // Loads the file's block into the global stub_config, which the checks read.
        std::memcpy(&stub_config, bytes.data() + BLOCK_AT, sizeof(StubConfig));
    }
    int crc_check() {
        return run_guarded([] {
            // The block supplies the region's end, the expected CRC and the signature. run_guarded
            // returns the abort code, or 0 when the check returns normally.
            verify_stub_crc(stub_config.archive_start, stub_config.stub_crc, stub_config.signature);
        });
    }
    void expect_header_corrupt(int code) {
        // Code 2 is the abort after the corrupt-header box. Exactly one box must appear, with the
        // error icon and no owner window.
        EXPECT_EQ(2, code);
        ASSERT_EQ(1u, host_message_log().size());
        const HostMessageBox& box = host_message_log()[0];
        EXPECT_EQ(HEADER_CORRUPT_TEXT, box.text);
        EXPECT_EQ("Kestro Self-Extractor", box.caption);
        EXPECT_EQ((UINT)MB_ICONERROR, box.type);
        EXPECT_EQ(nullptr, box.owner);
    }
};

}  // namespace

TEST(Crc32, AgreesWithZlib) {
    engine_state_begin();
    // The table must be built before crc_update uses it.
    build_crc_table();
    std::string data;
    for (int i = 0; i < 3000; ++i) data += char((i * 7919) >> 3);
    for (size_t n : {0, 1, 7, 2048, 3000}) {
        // crc_update takes and returns the raw register. Starting at 0xFFFFFFFF and inverting at
        // the end gives the usual CRC-32, and n = 0 gives 0.
        DWORD reg = crc_update(0xFFFFFFFF, (const BYTE*)data.data(), n) ^ 0xFFFFFFFF;
        EXPECT_EQ(crc_of(data.substr(0, n)), reg) << n;
    }
    // Running the register in pieces gives the same result as in one go.
    DWORD split = crc_update(crc_update(0xFFFFFFFF, (const BYTE*)data.data(), 1000),
                             (const BYTE*)data.data() + 1000, 2000);
    EXPECT_EQ(crc_of(data), split ^ 0xFFFFFFFF);
}

TEST_F(Config, StubCrcCoversTheChosenRegion) {
    struct Case {
        const char* what;
        uint32_t flags;
        long change_at;  // -1: no change; -2: inside the archive
        bool refused;
    };
    const Case cases[] = {
        {"intact", 0, -1, false},
        {"intact, PE headers skipped", SFX_CRC_SKIPS_PE_HEADERS, -1, false},
        {"DOS stub changed", 0, 0x45, true},
        {"PE checksum changed", 0, PE_CHECKSUM_AT, true},
        {"PE checksum changed, PE headers skipped", SFX_CRC_SKIPS_PE_HEADERS, PE_CHECKSUM_AT, false},
        {"DOS stub changed, PE headers skipped", SFX_CRC_SKIPS_PE_HEADERS, 0x45, false},
        {"section table changed, PE headers skipped", SFX_CRC_SKIPS_PE_HEADERS, SECTION_TABLE + 3, true},
        {"flags changed", 0, BLOCK_AT + CONFIG_OFFSET_FLAGS + 2, true},
        {"header text changed", 0, TEXTS_AT + 3, true},
        {"archive changed", 0, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        // Each case starts from a reset platform with an empty log, and the IDOK handler is
        // installed again.
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        Built b = build_sfx(c.flags, five_texts);
        // Flipping bit 0x20 of one byte changes the CRC of any region holding it. A case is
        // therefore refused exactly when change_at lies between the region's start and
        // archive_start.
        if (c.change_at >= 0) b.bytes[c.change_at] ^= 0x20;
        // Forty bytes past archive_start is outside every CRC region, so this change must pass.
        if (c.change_at == -2) b.bytes[b.archive_start + 40] ^= 0x20;
        use_sfx(b.bytes);
        int code = crc_check();
        if (c.refused) {
            expect_header_corrupt(code);
        } else {
            EXPECT_EQ(0, code);
            EXPECT_TRUE(host_message_log().empty());
        }
    }
}

TEST_F(Config, StubCrcRefusesWhatItCannotCheck) {
    struct Case {
        const char* what;
        void (*damage)(Built&);
    };
    const Case cases[] = {
        {"no block in the file", [](Built& b) { b.bytes[BLOCK_AT + 5] = 'x'; }},
        {"region longer than the file",
         [](Built& b) { b.bytes.resize(b.archive_start - 10); }},
        {"PE headers reach past the region",
         [](Built& b) { set32(b.bytes, 0x3C, b.archive_start - 100); }},
        {"e_lfanew wraps around",
         [](Built& b) { set32(b.bytes, 0x3C, 0xFFFFFF10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        Built b = build_sfx(SFX_CRC_SKIPS_PE_HEADERS, five_texts);
        // The block is saved before the damage so that the loaded copy stays exactly as build_sfx
        // made it.
        std::string block = b.bytes.substr(BLOCK_AT, sizeof(StubConfig));
        c.damage(b);
        use_sfx(b.bytes);
        std::memcpy(&stub_config, block.data(), block.size());  // the loaded block is intact
        expect_header_corrupt(crc_check());
    }
    // A zero length and a failed allocation are refused the same way.
    host_reset_platform();
    host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    // An archive_start of 0 gives a region of zero length.
    expect_header_corrupt(run_guarded([] { verify_stub_crc(0, 1, stub_config.signature); }));
    host_reset_platform();
    host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    // The armed failure hits the allocation for the region's buffer.
    host_fail_allocation(1);
    expect_header_corrupt(crc_check());

    // A region longer than the file (a damaged block may ask for up to 4 GiB) is refused before
    // anything is allocated for it: the armed allocation failure is still there afterwards.
    host_reset_platform();
    host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    use_sfx(build_sfx(0, five_texts).bytes);
    host_fail_allocation(1);
    expect_header_corrupt(
        run_guarded([] { verify_stub_crc(0x7FFFFF00, 1, stub_config.signature); }));
    // This allocation meets the still-armed failure. Getting a block here means verify_stub_crc
    // allocated nothing.
    void* next = LocalAlloc(LMEM_ZEROINIT, 16);
    EXPECT_EQ(nullptr, next) << "a block was allocated for the region";
    if (next) LocalFree(next);
    // Turns the allocation failure off again.
    host_fail_allocation(0);
}

TEST_F(Config, ZeroCrcSkipsOnlyTheCrcCheck) {
    Built b = build_sfx(0, five_texts);
    // A stored CRC of zero makes init_extractor skip the CRC check, so the flipped DOS stub byte
    // below goes unnoticed.
    set32(b.bytes, BLOCK_AT + CONFIG_OFFSET_STUB_CRC, 0);
    b.bytes[0x45] ^= 1;  // would fail the CRC
    use_sfx(b.bytes);
    // init_extractor opens the file and allocates the buffers and resources itself, so what
    // use_sfx and the fixture set up is closed and freed first.
    _lclose(state.archive_file);
    state.archive_file = 0;
    release_extractor();
    GlobalFree(GlobalHandle(state.resources));
    state.resources = nullptr;
    EXPECT_EQ(0, run_guarded([] { init_extractor(); }));
    EXPECT_TRUE(host_message_log().empty());
    // The folder from the header texts shows that init_extractor got past the CRC step and read
    // the texts.
    EXPECT_STREQ("C:\\Target", state.target_folder);

    // The end-record check still runs: the same file cut short is refused.
    b.bytes.resize(b.end_record + 2);
    release_extractor();
    GlobalFree(GlobalHandle(state.resources));
    state.resources = nullptr;
    // The earlier init_extractor allocated the start-up message. Freeing it lets the second run
    // start as the first did.
    LocalFree(state.startup_message);
    state.startup_message = nullptr;
    use_sfx(b.bytes);
    _lclose(state.archive_file);
    state.archive_file = 0;
    // Code 2 with the damaged-file text, not the header text, shows the refusal comes from the
    // end-record check.
    EXPECT_EQ(2, run_guarded([] { init_extractor(); }));
    ASSERT_EQ(1u, host_message_log().size());
    EXPECT_EQ(DAMAGED_TEXT, host_message_log()[0].text);
}

// Files of this builder mark their texts as UTF-8; older files wrote them in the ANSI code page,
// which the stub converts as it reads them. Either way a text is cut to its field's characters
// and never inside one.
TEST_F(Config, HeaderTextsAreUtf8OrReadInTheAnsiCodePage) {
    const std::string nihon = "\xe6\x97\xa5", smile = "\xf0\x9f\x98\x80";
    std::string nihon_70, nihon_63;
    for (int i = 0; i < 70; ++i) nihon_70 += nihon;
    // The first 63 characters, 189 bytes.
    nihon_63 = nihon_70.substr(0, 63 * 3);
    std::string sjis_100;  // 50 characters of Shift-JIS, 2 bytes each
    // Each character is two bytes, so the 100 bytes hold 50 characters.
    for (int i = 0; i < 50; ++i) sjis_100 += "\x93\xfa";
    struct Case {
        const char* what;
        uint32_t flags;
        UINT code_page;
        std::vector<std::string> texts;
        std::string folder, message, title;
    } cases[] = {
        {"UTF-8 as it is", SFX_UTF8_TEXTS, 1252,
         {"C:\\\xc5\x81\xc3\xb3\x64\xc5\xba " + nihon, "", "\xe4\xbd\xa0\xe5\xa5\xbd",
          "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", ""},
         "C:\\\xc5\x81\xc3\xb3\x64\xc5\xba " + nihon, "\xe4\xbd\xa0\xe5\xa5\xbd",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"UTF-8 cut to 64 characters", SFX_UTF8_TEXTS, 0, {"", "", "m", nihon_70, ""}, "", "m",
         nihon_70.substr(0, 64 * 3)},
        {"a pair of units that would pass the limit stays out", SFX_UTF8_TEXTS, 0,
         {"", "", "m", nihon_63 + smile, ""}, "", "m", nihon_63},
        {"ANSI 1252", 0, 1252, {"C:\\Gr\xfc\xdf" "e", "", "\x80 5", "T\xeete", ""},
         "C:\\Gr\xc3\xbc\xc3\x9f" "e", "\xe2\x82\xac 5", "T\xc3\xaete"},
        {"ANSI 932, cut to 64 bytes as before", 0, 932,
         {"C:\\\x93\xfa\x96\x7b", "", "m", sjis_100, ""}, "C:\\" + nihon + "\xe6\x9c\xac", "m",
         nihon_70.substr(0, 32 * 3)},
    };
    // The title field holds 64 characters, so 70 three-byte characters keep 64 (192 bytes). A
    // four-byte character after 63 needs two UTF-16 units, 65 in all, so it is dropped whole. ANSI
    // 932 text is cut to 64 bytes before conversion: 32 two-byte characters, 96 UTF-8 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        // Sets the code page used to convert texts from a file without SFX_UTF8_TEXTS.
        host_set_code_page(c.code_page);
        // SFX_CUSTOM_TITLE is added so the fourth text is read into title_text.
        use_sfx(build_sfx(c.flags | SFX_CUSTOM_TITLE, c.texts).bytes);
        state.target_folder[0] = state.title_text[0] = 0;
        if (state.startup_message) LocalFree(state.startup_message);
        state.startup_message = nullptr;
        ASSERT_EQ(0, run_guarded([] { read_header_texts(); }));
        EXPECT_EQ(c.folder, state.target_folder);
        EXPECT_EQ(c.title, state.title_text);
        // A non-empty start-up message is always allocated.
        ASSERT_NE(nullptr, state.startup_message);
        EXPECT_EQ(c.message, state.startup_message);
    }
}

TEST_F(Config, HeaderTextsGoToTheirFields) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<std::string> texts;
        bool with_texts;
        std::string folder, startup, title, info, command = "", params = "";
    };
    const std::string long_folder(300, 'f'), long_title(100, 't'), long_info(700, 'i'),
        long_command(300, 'c'), long_params(300, 'p');
    std::vector<std::string> six_texts = five_texts;
    // The two blanks and the quotes check that the parameters are kept exactly as written.
    six_texts.push_back("/S  \"C:\\A B\"");
    // The expected cuts follow each field's limit: folder 260, title 64, info 511, command and
    // parameters 256 characters. Without SFX_CUSTOM_TITLE the title stays empty.
    const Case cases[] = {
        {"custom title", SFX_CUSTOM_TITLE, five_texts, true, "C:\\Target",
         "Hello from the builder", "My Title", "Built for testing", "setup.exe"},
        {"title ignored without the option", SFX_TITLE_AS_CAPTION, five_texts, true, "C:\\Target",
         "Hello from the builder", "", "Built for testing", "setup.exe"},
        {"no header texts", SFX_CUSTOM_TITLE, five_texts, false, "", "", "", ""},
        {"empty start-up message", SFX_CUSTOM_TITLE, {"", "x", "", "T", ""}, true, "", "", "T", "",
         "x"},
        {"texts cut to their fields", SFX_CUSTOM_TITLE,
         {long_folder, "", "s", long_title, long_info}, true, long_folder.substr(0, 260), "s",
         long_title.substr(0, 64), long_info.substr(0, 511)},
        {"command and parameters cut to their fields", 0,
         {"", long_command, "", "", "", long_params}, true, "", "", "", "",
         long_command.substr(0, 256), long_params.substr(0, 256)},
        {"post-extraction parameters as a sixth text", 0, six_texts, true, "C:\\Target",
         "Hello from the builder", "", "Built for testing", "setup.exe",
         "/S  \"C:\\A B\""},
        {"last NUL missing", SFX_CUSTOM_TITLE, {"a", "b", "c", "d", "e"}, true, "a", "c", "d", "e",
         "b"},
        {"sixth text without its NUL", 0, {"a", "b", "c", "d", "e", "f"}, true, "a", "c", "", "e",
         "b", "f"},
        {"only three texts", SFX_CUSTOM_TITLE, {"a", "b", "c"}, true, "a", "c", "", "", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        Built b = build_sfx(c.flags, c.texts, c.with_texts);
        // Only the two cases named for a missing NUL take this path.
        if (std::string(c.what).find("NUL") != std::string::npos) {
            // Move the archive one byte back over the last text's NUL.
            b.bytes.erase(b.archive_start - 1, 1);
            set32(b.bytes, BLOCK_AT + CONFIG_OFFSET_ARCHIVE_START, b.archive_start - 1);
        }
        use_sfx(b.bytes);
        // Clearing the fields before each read keeps a value from an earlier case from passing for
        // a new one.
        state.target_folder[0] = state.title_text[0] = state.info_text[0] = 0;
        // Start-up hands them over zero-filled; with texts, whatever they held is replaced.
        copy_text(state.post_command, c.with_texts ? "old" : "", COMMAND_TEXT_SIZE);
        copy_text(state.post_params, c.with_texts ? "old" : "", COMMAND_TEXT_SIZE);
        if (state.startup_message) LocalFree(state.startup_message);
        state.startup_message = nullptr;
        ASSERT_EQ(0, run_guarded([] { read_header_texts(); }));
        EXPECT_EQ(c.folder, state.target_folder);
        EXPECT_EQ(c.title, state.title_text);
        EXPECT_EQ(c.info, state.info_text);
        EXPECT_EQ(c.command, state.post_command);
        EXPECT_EQ(c.params, state.post_params);
        // An empty start-up message leaves startup_message null rather than allocating an empty
        // string.
        if (c.startup.empty()) {
            EXPECT_EQ(nullptr, state.startup_message);
        } else {
            ASSERT_NE(nullptr, state.startup_message);
            EXPECT_EQ(c.startup, state.startup_message);
        }
    }
}

TEST_F(Config, HeaderTextsFailures) {
    // No memory for the start-up message: there is none, the rest is read.
    Built b = build_sfx(SFX_CUSTOM_TITLE, five_texts);
    use_sfx(b.bytes);
    // The armed failure hits the start-up message's block. The message stays null, and the title
    // is still read.
    host_fail_allocation(1);
    ASSERT_EQ(0, run_guarded([] { read_header_texts(); }));
    EXPECT_EQ(nullptr, state.startup_message);
    EXPECT_STREQ("My Title", state.title_text);

    // A region larger than the format allows, and one the file does not hold.
    std::vector<std::string> big = five_texts;
    // A 1300-byte command text makes the texts region larger than the reader accepts.
    big[1] = std::string(1300, 'b');
    use_sfx(build_sfx(0, big).bytes);
    expect_header_corrupt(run_guarded([] { read_header_texts(); }));

    host_reset_platform();
    host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    b = build_sfx(0, five_texts);
    // The file now ends 5 bytes into the header texts, well short of archive_start.
    b.bytes.resize(TEXTS_AT + 5);
    use_sfx(b.bytes);
    expect_header_corrupt(run_guarded([] { read_header_texts(); }));
}

TEST_F(Config, EndRecordCheck) {
    struct Case {
        const char* what;
        long cut_to;     // file length, or -1 to keep it
        long move_by;    // added to end_record_offset
        bool spanned;
        bool zero_offset;
        bool refused;
        const char* at_offset = nullptr;  // bytes written over the end record's start
    };
    const Case cases[] = {
        {"intact", -1, 0, false, false, false},
        // Other records begin with "PK" as well: only the whole signature counts.
        {"offset at a local header", -1, 0, false, false, true, "PK\3\4"},
        {"offset at a central header", -1, 0, false, false, true, "PK\1\2"},
        {"offset at a data descriptor", -1, 0, false, false, true, "PK\7\10"},
        {"truncated before the end record", 1, 0, false, false, true},
        {"truncated inside the signature", 2, 0, false, false, true},
        {"offset off by one", -1, 1, false, false, true},
        {"no check for a disk set", 1, 0, true, false, false},
        {"no check with offset 0", 1, 0, false, true, false},
        {"offset beyond 2 GiB", -1, 0x80000000L, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        Built b = build_sfx(0, five_texts);
        // Keeps cut_to bytes from end_record on. Two bytes end the file inside the four-byte
        // signature.
        if (c.cut_to >= 0) b.bytes.resize(b.end_record + c.cut_to);
        // Writes another record's full signature over the end record's first four bytes.
        if (c.at_offset) std::copy(c.at_offset, c.at_offset + 4, b.bytes.begin() + b.end_record);
        use_sfx(b.bytes);
        // Adding 0x80000000 to end_record puts the offset past 2 GiB.
        stub_config.end_record_offset = c.zero_offset ? 0 : b.end_record + (uint32_t)c.move_by;
        // A spanned archive and a zero offset each skip the check, so the cut files pass in those
        // cases.
        state.spanned = c.spanned;
        int code = run_guarded([] { check_end_record(); });
        if (c.refused) {
            EXPECT_EQ(2, code);
            ASSERT_EQ(1u, host_message_log().size());
            EXPECT_EQ(DAMAGED_TEXT, host_message_log()[0].text);
            EXPECT_EQ((UINT)MB_ICONERROR, host_message_log()[0].type);
        } else {
            EXPECT_EQ(0, code);
            EXPECT_TRUE(host_message_log().empty());
        }
    }
}

TEST_F(Config, EntryPointCheck) {
    // pe_headers_end gives e_lfanew plus 248, which is 0x178 for these files.
    EXPECT_EQ(NT_END, pe_headers_end((const BYTE*)build_sfx(0, five_texts).bytes.data()));
    struct Case {
        const char* what;
        uint32_t rva;
        long cut_to;        // file length, -1 to keep
        uint32_t lfanew;    // 0 keeps the real one
        bool missing_file;
        bool matches;
    };
    const Case cases[] = {
        {"matches", ENTRY_POINT, -1, 0, false, true},
        {"other entry point", ENTRY_POINT + 1, -1, 0, false, false},
        {"entry point 0", 0, -1, 0, false, false},
        {"no DOS header", ENTRY_POINT, 40, 0, false, false},
        {"NT headers cut short", ENTRY_POINT, NT_END - 1, 0, false, false},
        {"e_lfanew past the end", ENTRY_POINT, -1, 0x100000, false, false},
        {"e_lfanew unreachable", ENTRY_POINT, -1, 0xFFFFFFFF, false, false},
        {"file gone", ENTRY_POINT, -1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = build_sfx(0, five_texts);
        // A nonzero lfanew replaces the file's e_lfanew. Adding the header size to 0xFFFFFFFF
        // would pass 2^32.
        if (c.lfanew) set32(b.bytes, 0x3C, c.lfanew);
        // Cutting to 40 bytes ends the file before e_lfanew at 0x3C, so the DOS header is
        // incomplete.
        if (c.cut_to >= 0) b.bytes.resize(c.cut_to);
        write_file(dir / "setup.exe", b.bytes);
        // verify_entry_point reads the file named by own_path, not the open archive.
        copy_text(state.own_path, (dir / (c.missing_file ? "gone.exe" : "setup.exe")).c_str(), PATH_TEXT);
        // The block keeps the RVA as four little-endian bytes.
        for (int i = 0; i < 4; ++i) stub_config.entry_point_rva[i] = (BYTE)(c.rva >> (8 * i));
        size_t live = host_live_blocks();
        EXPECT_EQ(c.matches, verify_entry_point());
        EXPECT_EQ(live, host_live_blocks());  // the buffer is released on every path
    }
    EXPECT_TRUE(host_message_log().empty());
    // A failed buffer allocation also gives false.
    host_fail_allocation(1);
    EXPECT_FALSE(verify_entry_point());
}
