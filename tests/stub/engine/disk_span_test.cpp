// Disk sets: labels, the prompts for the wanted disk, and runs that continue on the next volume.
#include "engine/archive_input.h"
#include "engine/disk_span.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

class DiskSpan : public EngineTest {
protected:
    // One folder per disk; the drive A shows one of them at a time.
    fs::path disk(int n) {
        fs::path d = dir / ("disk" + std::to_string(n));
        fs::create_directories(d);
        return d;
    }
    void insert(int n, const std::string& label) { host_map_drive('A', disk(n).string(), label, 2); }
    void insert(int n) { insert(n, "PKBACK# 00" + std::to_string(n)); }
    std::string archive_text() {
        char buf[64] = {};
        UINT n = _lread(state.archive_file, buf, sizeof buf - 1);
        return n == (UINT)-1 ? "" : std::string(buf, n);
    }
};

const char HEADER_CORRUPT[] =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

}  // namespace

TEST_F(DiskSpan, DiskNumberFromTheLabel) {
    struct Case {
        const char* label;
        WORD number;
    } cases[] = {
        {"PKBACK# 001", 1},     {"PKBACK# 12", 12},      {"PKBACK#.3", 3},
        {"PKBACK# 002A", 2},    {"PKBACK#001", 0xFFFF},  {"pkback# 001", 0xFFFF},
        {"BACKUP 001", 0xFFFF}, {"", 0xFFFF},            {"PKBACK# ", 0xFFFF},
        {"PKBACK# x", 0xFFFF},  {"PKBACK# 65537", 1},
    };
    for (const auto& c : cases) {
        insert(1, c.label);
        EXPECT_EQ(c.number, label_disk_number("A:")) << "'" << c.label << "'";
    }
    EXPECT_EQ(0xFFFF, label_disk_number("B:"));  // no disk can be read
}

TEST_F(DiskSpan, OpensTheVolumeNamedLikeTheProgram) {
    fs::create_directories(disk(1) / "INSTALL");
    write_file(disk(1) / "INSTALL" / "SETUP.ZIP", "zip volume");
    write_file(disk(1) / "INSTALL" / "SETUP.EXE", "exe volume");
    insert(1);
    copy_text(state.own_path, "A:\\INSTALL\\SETUP.EXE", PATH_TEXT);
    for (bool exe : {false, true}) {
        EXPECT_EQ(0, run_guarded([&] { go_to_disk(1, exe); }));
        EXPECT_EQ(exe ? "exe volume" : "zip volume", archive_text());
        EXPECT_EQ(1, state.current_disk);
    }
    EXPECT_TRUE(host_message_log().empty());

    // A program without an extension gets one.
    write_file(disk(1) / "INSTALL" / "NOEXT.ZIP", "appended");
    copy_text(state.own_path, "A:\\INSTALL\\NOEXT", PATH_TEXT);
    EXPECT_EQ(0, run_guarded([&] { go_to_disk(1, false); }));
    EXPECT_EQ("appended", archive_text());
}

TEST_F(DiskSpan, AsksForTheWantedDisk) {
    write_file(disk(1) / "SET.ZIP", "first");
    copy_text(state.own_path, "A:\\SET.EXE", PATH_TEXT);
    insert(3);
    std::vector<WORD> disk_at_prompt;
    host_set_message_handler([&](const HostMessageBox& box) {
        disk_at_prompt.push_back(state.current_disk);
        if (disk_at_prompt.size() == 1) insert(2);  // still the wrong one
        else insert(1);
        return IDOK;
    });
    EXPECT_EQ(0, run_guarded([] { go_to_disk(1, false); }));
    EXPECT_EQ((std::vector<WORD>{3, 2}), disk_at_prompt);
    EXPECT_EQ(1, state.current_disk);
    EXPECT_EQ("first", archive_text());
    ASSERT_EQ(2u, host_message_log().size());
    EXPECT_EQ("Please insert disk 1 in drive A:.", host_message_log()[0].text);
    EXPECT_EQ((UINT)MB_OKCANCEL, host_message_log()[0].type);

    // Cancel gives up silently; the archive stays closed.
    host_reset_platform();
    insert(3);
    script_answers({IDCANCEL});
    EXPECT_EQ(2, run_guarded([] { go_to_disk(1, false); }));
    EXPECT_EQ(1u, host_message_log().size());
    EXPECT_EQ(0, state.archive_file);
}

TEST_F(DiskSpan, DiskWithoutASetLabel) {
    write_file(disk(1) / "SET.ZIP", "first");
    copy_text(state.own_path, "A:\\SET.EXE", PATH_TEXT);
    const std::string question =
        "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1.";
    struct Case {
        std::vector<int> answers;
        int code;
        std::vector<std::string> boxes;
    } cases[] = {
        {{IDABORT}, 2, {question}},
        {{IDRETRY, IDIGNORE}, 0, {question, question}},  // Ignore: the disk is taken as disk 1
        {{IDRETRY}, 0, {question}},                       // the right disk was put in meanwhile
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.size());
        host_reset_platform();
        insert(1, "NO LABEL");
        auto answers = std::make_shared<std::deque<int>>(c.answers.begin(), c.answers.end());
        host_set_message_handler([&, answers](const HostMessageBox&) {
            int a = answers->front();
            answers->pop_front();
            if (a == IDRETRY && answers->empty()) insert(1);
            return a;
        });
        EXPECT_EQ(c.code, run_guarded([] { go_to_disk(1, false); }));
        EXPECT_EQ(c.boxes, box_texts());
        EXPECT_EQ((UINT)(MB_ABORTRETRYIGNORE | MB_ICONQUESTION), host_message_log()[0].type);
        if (c.code == 0) EXPECT_EQ("first", archive_text());
    }

    // Ignore on a disk that does not hold the volume.
    host_reset_platform();
    insert(5, "");
    script_answers({IDIGNORE});
    EXPECT_EQ(2, run_guarded([] { go_to_disk(1, false); }));
    EXPECT_EQ((std::vector<std::string>{question, HEADER_CORRUPT}), box_texts());
    EXPECT_EQ(1, state.current_disk);
}

// A set of three .ZIP volumes: the spanning signature first, an entry whose data straddles
// disks 1 and 2, disk 2 ending at a record boundary, the walk ending at the first central header.
// The archive is read in runs of 65536 bytes: a volume longer than a run changes to the next
// one only at its own end.
TEST_F(DiskSpan, RunContinuesOnTheNextVolumes) {
    struct Case {
        size_t size, on_disk_1;  // of a.txt's data
    } cases[] = {{3000, 1000},
                 {150000, 70000},
                 {150000, 65536 - SIGNATURE_SIZE - LOCAL_HEADER_SIZE - 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on_disk_1);
        restart();
        std::string a(c.size, '\0'), b = "second entry";
        for (size_t i = 0; i < a.size(); ++i) a[i] = char('a' + i % 23);
        ZipWriter zip;
        zip.raw(std::string("PK\7\10", 4)).add(ZipEntry("a.txt", a));
        size_t boundary = zip.local_part().size();
        zip.add(ZipEntry("sub/b.txt", b));
        std::string set = zip.finish();
        size_t split = SIGNATURE_SIZE + LOCAL_HEADER_SIZE + 5 + c.on_disk_1;
        write_file(disk(1) / "SET.ZIP", set.substr(0, split));
        write_file(disk(2) / "SET.ZIP", set.substr(split, boundary - split));
        write_file(disk(3) / "SET.ZIP", set.substr(boundary));
        copy_text(state.own_path, "A:\\SET.EXE", PATH_TEXT);
        state.spanned = 1;
        insert(1);
        int next = 2;
        host_set_message_handler([&](const HostMessageBox&) {
            insert(next++);
            return IDOK;
        });
        EXPECT_EQ(0, run_extraction());
        EXPECT_TRUE(a == read_file(out() / "a.txt"));
        EXPECT_EQ(b, read_file(out() / "sub" / "b.txt"));
        EXPECT_EQ(2u, state.files_done);
        EXPECT_EQ(3, state.current_disk);
        EXPECT_EQ((std::vector<std::string>{"Please insert disk 2 in drive A:.",
                                            "Please insert disk 3 in drive A:."}),
                  box_texts());
    }
}

// Data that the walker passes over without reading it (a declined file, an extra field, a data
// descriptor) and that runs on past the end of a volume: the rest is passed over on the next
// volume, and every later entry is still extracted. Each remainder on the next volume is not a
// multiple of 4 bytes, so a walker that searched the next volume for a signature 4 bytes at a
// time would step past the following local header.
TEST_F(DiskSpan, PassedOverDataAcrossAVolumeEnd) {
    std::string noise(1001, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char('A' + i * 7 % 26);
    struct Case {
        const char* what;
        ZipEntry entry;
        size_t cut;  // bytes of the passed-over entry's record on disk 1
        bool declined;
    } cases[] = {
        {"declined file", ZipEntry("skipped.txt", noise), LOCAL_HEADER_SIZE + 11 + 500, true},
        {"extra field", ZipEntry("extra.txt", "x").with_extra(std::string(2 + 2 + 301, 'E')),
         LOCAL_HEADER_SIZE + 9 + 100, false},
        {"data descriptor", ZipEntry("desc.txt", noise).with_flags(FLAG_DESCRIPTOR),
         LOCAL_HEADER_SIZE + 8 + 1001 + 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        fs::remove_all(dir);
        fs::create_directories(out());
        ZipWriter zip;
        zip.raw(std::string("PK\7\10", 4)).add(c.entry);
        size_t record_end = zip.local_part().size();
        zip.add(ZipEntry("after.txt", "later entry"));
        std::string set = zip.finish();
        size_t split = SIGNATURE_SIZE + c.cut;
        ASSERT_NE(0u, (record_end - split) % 4);
        write_file(disk(1) / "SET.ZIP", set.substr(0, split));
        write_file(disk(2) / "SET.ZIP", set.substr(split));
        if (c.declined) write_file(out() / "skipped.txt", "kept");
        copy_text(state.own_path, "A:\\SET.EXE", PATH_TEXT);
        state.spanned = 1;
        state.overwrite_all = 0;
        insert(1);
        // Disk 2 is the last: a walker that lost its place would ask for disk 3 and be told
        // Cancel.
        host_set_message_handler([&](const HostMessageBox& box) {
            if (box.type != MB_OKCANCEL) return IDNO;  // the overwrite question
            if (box.text.find("disk 2") == std::string::npos) return IDCANCEL;
            insert(2);
            return IDOK;
        });
        EXPECT_EQ(0, run_extraction());
        EXPECT_EQ("later entry", read_file(out() / "after.txt"));
        EXPECT_EQ(2, state.current_disk);
        if (c.declined) {
            EXPECT_EQ("kept", read_file(out() / "skipped.txt"));
        }
    }
}
