// A set of parts beside the program: the program's file holds the program and the first part,
// NAME.z02 ... and NAME.zip the others. Start-up checks each part's presence and size before
// anything is written; the walk reads the parts as one archive, whatever a part's end cuts.
#include "core/config_block.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

const size_t LAST = ~(size_t)0;
const char PROGRAM[] = "MZ a program of 100 bytes stands here, then the archive's parts begin.";

class Parts : public EngineTest {
protected:
    std::vector<std::string> parts;
    std::string set_files[3] = {"content of a, long enough to run across a part's end: " +
                                    std::string(700, 'a'),
                                "b", std::string(333, 'c')};

    // Lays the archive after the program and cuts the whole into parts of part_size bytes; the
    // configuration block describes the set as the builder would.
    void make_set(uint64_t part_size) {
        std::string program(PROGRAM);
        program.resize(100, '.');
        std::string stream("PK\7\10", 4);
        std::string central;
        std::vector<std::string> names = {"a.txt", "sub/b.txt", "c.txt"};
        uint64_t at = program.size() + stream.size();
        for (size_t i = 0; i < names.size(); ++i) {
            ZipEntry e(names[i], set_files[i]);
            std::string local = ZipWriter().add(e).local_part();
            std::string one = ZipWriter().add(e).finish();
            // The central header as ZipWriter writes it, with this entry's disk and offset.
            std::string header = one.substr(local.size(), one.size() - local.size() - END_RECORD_SIZE);
            std::string disk, offset;
            put16(disk, (unsigned)(at / part_size));
            put32(offset, (uint32_t)(at % part_size));
            header.replace(CENTRAL_OFFSET_DISK, 2, disk);
            header.replace(CENTRAL_OFFSET_LOCAL_HEADER, 4, offset);
            central += header;
            stream += local;
            at += local.size();
        }
        uint64_t directory_at = program.size() + stream.size();
        std::string whole = program + stream + central;
        WORD count = (WORD)((whole.size() + END_RECORD_SIZE) / part_size + 1);
        ASSERT_GE(count, 3);
        ASSERT_LE((count - 1) * part_size, whole.size());  // the end record in the last part
        std::string end;
        put32(end, SIG_END);
        put16(end, count - 1);
        put16(end, (unsigned)(directory_at / part_size));
        put16(end, 1);  // entries on the last disk: not read
        put16(end, 3);
        put32(end, (uint32_t)central.size());
        put32(end, (uint32_t)(directory_at % part_size));
        put16(end, 0);
        uint64_t end_at = whole.size() - (count - 1) * part_size;
        whole += end;
        parts.clear();
        for (WORD i = 0; i < count; ++i)
            parts.push_back(whole.substr(i * part_size, i + 1 < count ? part_size : std::string::npos));
        stub_config.flags = SFX_PARTS;
        stub_config.archive_start = (DWORD)program.size();
        stub_config.end_record_offset = (DWORD)end_at;
        BYTE* config = reinterpret_cast<BYTE*>(&stub_config);
        for (int i = 0; i < 8; ++i) config[CONFIG_OFFSET_PART_SIZE + i] = (BYTE)(part_size >> (8 * i));
        config[CONFIG_OFFSET_PART_COUNT] = (BYTE)count;
        config[CONFIG_OFFSET_PART_COUNT + 1] = (BYTE)(count >> 8);
        state.parts = 1;
    }
    fs::path part_path(size_t i) const {
        char ext[8];
        std::snprintf(ext, sizeof ext, i == 0 ? ".exe" : ".z%02zu", i + 1);
        return dir / (std::string("SET") + (i + 1 == parts.size() ? ".zip" : ext));
    }
    void write_set() {
        for (size_t i = 0; i < parts.size(); ++i) write_file(part_path(i), parts[i]);
        ASSERT_TRUE(open_archive(part_path(0).string()));
    }
    // Start-up's check, then the run, as the stub does them.
    int start_and_run() {
        int code = run_guarded([] { check_parts(); });
        return code != 0 ? code : run_extraction() == 0 ? 0 : -1;
    }
    size_t written() const {
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(out()); it != fs::end(it); ++it) ++n;
        return n;
    }
};

}  // namespace

TEST_F(Parts, SetExtractsAsOneArchive) {
    for (uint64_t part_size : {300u, 517u}) {
        SCOPED_TRACE(part_size);
        restart();
        make_set(part_size);
        write_set();
        // Signing may lengthen the program's file: its part still ends at the part size.
        write_file(part_path(0), parts[0] + std::string(40, 's'));
        EXPECT_EQ(0, start_and_run()) << testing::PrintToString(box_texts());
        EXPECT_EQ(set_files[0], read_file(out() / "a.txt"));
        EXPECT_EQ(set_files[1], read_file(out() / "sub" / "b.txt"));
        EXPECT_EQ(set_files[2], read_file(out() / "c.txt"));
        EXPECT_EQ(3u, state.files_done);
    }
}

// A missing or damaged part is named before anything is written; nothing asks for a disk.
TEST_F(Parts, MissingOrDamagedPartIsNamedBeforeWriting) {
    struct Case {
        const char* what;
        size_t part;  // LAST: the last
        int change;  // -1 removed, else bytes added (1) or cut (2) at the end
        const char* message;
    } cases[] = {
        {"second part missing", 1, -1, "The part SET.z02 of this self-extractor is missing."},
        {"last part missing", LAST, -1, "The part SET.zip of this self-extractor is missing."},
        {"second part a byte short", 1, 2, "The part SET.z02 of this self-extractor is damaged"},
        {"second part a byte long", 1, 1, "The part SET.z02 of this self-extractor is damaged"},
        {"last part a byte long", LAST, 1, "The part SET.zip of this self-extractor is damaged"},
        {"last part a byte short", LAST, 2, "The part SET.zip of this self-extractor is damaged"},
        {"program's part short", 0, 2, "The part SET.exe of this self-extractor is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        host_reset_platform();
        make_set(300);
        size_t part = c.part == LAST ? parts.size() - 1 : c.part;
        if (c.change == 1) parts[part] += "x";
        if (c.change == 2) parts[part].pop_back();
        write_set();
        if (c.change == -1) fs::remove(part_path(part));
        EXPECT_EQ(GUARD_FAILED, start_and_run());
        ASSERT_EQ(1u, box_texts().size());
        EXPECT_EQ(0u, box_texts()[0].rfind(c.message, 0)) << box_texts()[0];
        EXPECT_EQ(0u, written());
    }
}
