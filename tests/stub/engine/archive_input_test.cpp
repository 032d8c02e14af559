// The bounded byte source: portions, the entry's end, memory mode, decryption in place.
#include "crypt/zipkeys.h"
#include "engine/archive_input.h"
#include "engine_fixture.h"

using namespace engine_fixture;

namespace {

class ArchiveInput : public EngineTest {};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 31 + i / 251);
    return s;
}

}  // namespace

// The file is read in runs of up to 65536 bytes, which may hold more than the entry: the byte
// source hands out the entry's bytes only, refill by refill as the runs allow, and what the run
// read past the entry is the next record's.
TEST_F(ArchiveInput, RunsStopAtTheEntryEnd) {
    struct Case {
        size_t entry;
        std::vector<LONG> counts_after_refill;  // in_count after each refill
    } cases[] = {
        {5000, {4999}},
        {65535, {65534}},
        {65536, {65535}},
        {65537, {65535, 0}},
        {2 * 65536 + 7, {65535, 65535, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        restart();
        std::string data = pattern(c.entry);
        use_archive(data + "PK\x03\x04 and the next record");
        state.entry_remaining = (DWORD)c.entry;
        std::string got;
        std::vector<LONG> counts_after_refill;
        WORD cell = 0;
        for (size_t i = 0; i < c.entry; ++i) {
            LONG before = state.in_count;
            ASSERT_EQ(8, next_byte(&cell));
            if (before == 0) counts_after_refill.push_back(state.in_count);
            got += char(cell);
        }
        EXPECT_TRUE(data == got);
        EXPECT_EQ(c.counts_after_refill, counts_after_refill);
        cell = 0xBEEF;
        EXPECT_EQ(0, next_byte(&cell));
        EXPECT_EQ(0xBEEF, cell);
        EXPECT_EQ(0u, state.entry_remaining);
        char next[9] = {};
        EXPECT_EQ(8u, read_archive(next, 8));
        EXPECT_STREQ("PK\x03\x04 and", next);
    }
}

TEST_F(ArchiveInput, EmptyEntryReadsNothing) {
    use_archive("abc");
    state.entry_remaining = 0;
    WORD cell = 7;
    EXPECT_EQ(0, next_byte(&cell));
    EXPECT_EQ(7, cell);
    EXPECT_EQ(0, _llseek(state.archive_file, 0, FILE_CURRENT));
}

TEST_F(ArchiveInput, MemoryModeServesTheBlockOnly) {
    use_archive("file bytes that must not be read");
    std::string block = pattern(231);
    state.in_ptr = reinterpret_cast<BYTE*>(block.data());
    state.in_count = 231;
    state.entry_remaining = 0;
    WORD cell = 0;
    for (int i = 0; i < 231; ++i) {
        ASSERT_EQ(8, next_byte(&cell));
        EXPECT_EQ((BYTE)block[i], cell);
    }
    EXPECT_EQ(0, next_byte(&cell));
    EXPECT_EQ(0, _llseek(state.archive_file, 0, FILE_CURRENT));
}

TEST_F(ArchiveInput, ShortDataIsReadErrorTwo) {
    use_archive(pattern(100));
    copy_text(state.own_path, "C:\\SETUP.EXE", PATH_TEXT);
    state.entry_remaining = 101;
    WORD cell;
    EXPECT_EQ(2, run_guarded([&] { next_byte(&cell); }));
    EXPECT_EQ(std::vector<std::string>{"Error reading C:\\SETUP.EXE.  Possible cause: bad disk or "
                                       "file transfer error. <2>"},
              box_texts());
}

TEST_F(ArchiveInput, ReadExactTerminatesTheName) {
    use_archive("name.txtMORE");
    char buffer[16];
    fill_bytes(buffer, 'z', sizeof buffer);
    EXPECT_EQ(0, run_guarded([&] { read_exact(8, buffer); }));
    EXPECT_STREQ("name.txt", buffer);
    EXPECT_EQ(2, run_guarded([&] { read_exact(8, buffer); }));  // only "MORE" is left
    ASSERT_EQ(1u, box_texts().size());
    EXPECT_EQ(" <1>", box_texts()[0].substr(box_texts()[0].size() - 4));
}

// Encrypted bytes are delivered plain, across a portion boundary.
TEST_F(ArchiveInput, DecryptsEachPortionInPlace) {
    std::string plain = pattern(3000);
    use_archive(TraditionalCipher("secret").encrypt(plain));
    zipkeys_start(&state.keys, state.crc_table, "secret");
    state.encrypted = 1;
    state.entry_remaining = 3000;
    std::string got;
    WORD cell;
    while (next_byte(&cell)) got += char(cell);
    EXPECT_EQ(plain, got);
}
