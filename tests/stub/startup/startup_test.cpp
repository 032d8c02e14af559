// Start-up helpers: file-name part, record signatures, init_extractor and release_extractor.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "core/abort.h"
#include "core/run_state.h"
#include "engine/names.h"
#include "platform/host_ui.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(FileNamePart, Cases) {
    struct Case {
        const char* path;
        size_t offset;  // where the name begins
    } cases[] = {
        {"C:\\dir\\file.txt", 7}, {"dir/sub/file", 8}, {"a\\b/c", 4}, {"file", 0},
        {"C:\\dir\\", 7},         // ends in a separator: the name is empty
        {"\\file", 0},            // the first character is never a separator
        {"/", 0},                 {"", 0},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        const char* const_result = file_name_part(static_cast<const char*>(path.c_str()));
        char* result = file_name_part(path.data());
        EXPECT_EQ(const_result - path.c_str(), (ptrdiff_t)c.offset) << c.path;
        EXPECT_EQ(result, path.data() + c.offset) << c.path;
    }
}

TEST(Signatures, FormedFromTheirTails) {
    engine_state_begin();
    form_signatures();
    struct Case {
        const char* field;
        const char expected[5];
    } cases[] = {
        {state.sig_local, {'P', 'K', 3, 4, 0}},      {state.sig_central, {'P', 'K', 1, 2, 0}},
        {state.sig_end, {'P', 'K', 5, 6, 0}},        {state.sig_span_marker, {'P', 'K', '0', '0', 0}},
        {state.sig_descriptor, {'P', 'K', 7, 8, 0}},
    };
    for (const Case& c : cases) EXPECT_TRUE(same_bytes(c.field, c.expected, 5));
}

class Startup : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        engine_state_begin();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        dir = fs::temp_directory_path() /
              ("kestro_startup_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "self.exe", std::ios::binary) << "MZ not really a stub";
        copy_text(state.own_path, (dir / "self.exe").c_str(), PATH_TEXT);
    }
    void TearDown() override {
        engine_state_end();
        fs::remove_all(dir);
    }
    int init_guarded() {
        AbortGuard guard;
        guard_begin(&guard);
        if (GUARD_JUMP_SET(guard.context) == 0) init_extractor();
        guard_end(&guard);
        return guard.code;
    }
};

// A file without CRC, header texts or end record: only the steps that every file needs run.
TEST_F(Startup, InitThenReleaseLeavesNothingBehind) {
    size_t blocks_before = host_live_blocks();
    ASSERT_EQ(init_guarded(), 0);
    EXPECT_TRUE(host_message_log().empty());
    EXPECT_NE(state.archive_file, 0);
    EXPECT_NE(state.window, nullptr);
    EXPECT_NE(state.in_buf, nullptr);
    EXPECT_NE(state.out_buf, nullptr);
    ASSERT_NE(state.resources, nullptr);
    EXPECT_TRUE(same_bytes(state.sig_end, "PK\x05\x06", 5));
    EXPECT_EQ(state.crc_table[1], 0x77073096u);
    EXPECT_EQ(state.spanned, 0);

    release_extractor();
    EXPECT_EQ(state.archive_file, 0);
    EXPECT_EQ(state.window, nullptr);
    EXPECT_EQ(state.in_buf, nullptr);
    EXPECT_EQ(state.out_buf, nullptr);
    release_extractor();  // a second time is harmless
    // The resource block is the only block left: start-up's teardown frees it.
    EXPECT_EQ(host_live_blocks(), blocks_before + 1);
    engine_fixture::free_resources();
    EXPECT_EQ(host_live_blocks(), blocks_before);
}

// The one teardown of the stub, the tool and the tests: every block that start-up and a run
// allocate goes, the five text blocks included.
TEST_F(Startup, ReleaseRunStateFreesEveryBlock) {
    size_t blocks_before = host_live_blocks();
    allocate_run_texts();
    char** texts[] = {&state.title_text, &state.post_command, &state.post_params,
                      &state.info_text, &state.msg_buffer};
    for (char** text : texts) EXPECT_NE(*text, nullptr);
    ASSERT_EQ(init_guarded(), 0);
    state.startup_message = (char*)LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE);
    state.password = (char*)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, 8));
    ASSERT_EQ(host_live_blocks(), blocks_before + 5 + 3 + 1 + 2);  // texts, buffers, resources

    release_run_state();
    EXPECT_EQ(host_live_blocks(), blocks_before);
    for (char** text : texts) EXPECT_EQ(*text, nullptr);
    EXPECT_EQ(state.password, nullptr);
    EXPECT_EQ(state.startup_message, nullptr);
    EXPECT_EQ(state.resources, nullptr);
    EXPECT_EQ(state.window, nullptr);
    EXPECT_EQ(state.archive_file, 0);
    release_run_state();  // a second time is harmless
    EXPECT_EQ(host_live_blocks(), blocks_before);
}

// The language's block comes first, so that a damaged file is refused in the language; what
// fails before it is refused in English.
TEST_F(Startup, FailuresAtStartShowHeaderCorrupt) {
    // 1..3: window, in_buf, out_buf; 4: the language's block; 0: own file missing, after it.
    for (unsigned long failing = 0; failing <= 4; ++failing) {
        SetUp();
        if (failing == 0)
            fs::remove(dir / "self.exe");
        else
            host_fail_allocation(failing);
        EXPECT_EQ(init_guarded(), 2) << failing;
        ASSERT_EQ(host_message_log().size(), 1u) << failing;
        EXPECT_EQ(host_message_log()[0].text, HEADER_CORRUPT_TEXT) << failing;
        EXPECT_EQ(host_message_log()[0].type, (UINT)MB_ICONERROR);
        EXPECT_EQ(state.resources != nullptr, failing == 0) << failing;
        EXPECT_EQ(state.header_corrupt_text != nullptr, failing == 0) << failing;
        if (failing == 0) {
            EXPECT_EQ(state.archive_file, 0);
        }
        release_extractor();
        engine_fixture::free_resources();
    }
}

}  // namespace
