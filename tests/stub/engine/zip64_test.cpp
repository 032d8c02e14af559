// The ZIP64 records as the engine reads them before and during the walk: the end record's
// locator and the offsets corrected for bytes in front, the ZIP64 extra fields, the data
// descriptors of every width, the counts of the end records; and the refusals of archives whose
// records contradict each other, before anything is written.
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

const char LOCATOR_REFUSED[] = "ZIP64 end record is not where its locator says";
const char DIRECTORY_REFUSED[] = "central directory does not match its end record";
const char EXTRA_REFUSED[] = "its ZIP64 extra field does not hold the sizes";

class Zip64 : public EngineTest {
protected:
    // Runs over prefix + archive as a self-extractor would: the archive begins after the
    // prefix, and the configuration block names the end record, the last 22 bytes.
    int run(const std::string& archive, const std::string& prefix = "") {
        stub_config.archive_start = (DWORD)prefix.size();
        stub_config.end_record_offset = (DWORD)(prefix.size() + archive.size() - END_RECORD_SIZE);
        use_archive(prefix + archive);
        return run_extraction();
    }
    size_t written() const {
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(out()); it != fs::end(it); ++it) ++n;
        return n;
    }
};

// The offset of the only occurrence of a signature in bytes.
size_t at_signature(const std::string& bytes, uint32_t signature) {
    std::string s;
    put32(s, signature);
    size_t at = bytes.find(s);
    EXPECT_NE(std::string::npos, at);
    EXPECT_EQ(std::string::npos, bytes.find(s, at + 1));
    return at;
}

void patch64(std::string& bytes, size_t at, uint64_t value) {
    std::string v;
    put64(v, value);
    bytes.replace(at, 8, v);
}

std::string text_of(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "line " + std::to_string(i) + "\n";
    return t;
}

}  // namespace

// Good archives: the ZIP64 forms alone, behind a program whose bytes the offsets do not count
// (a program and an archive joined) or do count (offsets adjusted when they were joined).
TEST_F(Zip64, EndRecordsExtraFieldsAndBytesInFront) {
    const std::string prefix = "MZ" + std::string(998, 'p');
    struct Case {
        const char* what;
        uint64_t base;
        std::string prefix;
    } cases[] = {
        {"no bytes in front", 0, ""},
        {"bytes in front, offsets not counting them", 0, prefix},
        {"bytes in front, offsets counting them", prefix.size(), prefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        std::string zip = Zip64Writer(c.base)
                              .add({"a.txt", text_of(50)})
                              .add({"sub/b.txt", "bee"})
                              .add({"empty.txt", ""})
                              .finish();
        EXPECT_EQ(0, run(zip, c.prefix)) << testing::PrintToString(box_texts());
        EXPECT_EQ(3u, state.files_done);
        EXPECT_EQ(text_of(50), read_file(out() / "a.txt"));
        EXPECT_EQ("bee", read_file(out() / "sub" / "b.txt"));
        EXPECT_TRUE(fs::exists(out() / "empty.txt"));
        EXPECT_EQ(text_of(50).size() + 3, state.total_bytes);  // the meter's total
    }
}

// Records that contradict each other: refused with the cause named, before anything is written.
TEST_F(Zip64, InconsistentRecordsAreRefusedBeforeWriting) {
    std::string good = Zip64Writer().add({"a.txt", "aaa"}).add({"b.txt", "bbb"}).finish();
    size_t locator = at_signature(good, SIG_ZIP64_LOCATOR);
    size_t record = at_signature(good, SIG_ZIP64_END);
    std::string extra_overruns;  // the block says 24 bytes; the field holds 16 of them
    put16(extra_overruns, EXTRA_ZIP64);
    put16(extra_overruns, 24);
    put64(extra_overruns, 3);
    put64(extra_overruns, 3);
    std::string extra_short;  // three fields are marked; the block holds two
    put16(extra_short, EXTRA_ZIP64);
    put16(extra_short, 16);
    put64(extra_short, 3);
    put64(extra_short, 3);
    struct Case {
        const char* what;
        std::string archive;
        const char* message;
    } cases[] = {
        {"locator names another disk",
         [&] { std::string z = good; z[locator + ZIP64_LOCATOR_OFFSET_END_DISK] = 1; return z; }(),
         LOCATOR_REFUSED},
        {"locator points at no record, and none ends where it begins",
         [&] { std::string z = good; z[record] = 'X'; return z; }(), LOCATOR_REFUSED},
        {"ZIP64 end record claims more bytes than stand before the locator",
         [&] { std::string z = good; patch64(z, record + ZIP64_END_OFFSET_RECORD_SIZE, 100); return z; }(),
         LOCATOR_REFUSED},
        {"locator points past the end of the file",
         [&] { std::string z = good; patch64(z, locator + ZIP64_LOCATOR_OFFSET_END_RECORD, ~0ull - 7); return z; }(),
         DIRECTORY_REFUSED},
        {"ZIP64 count above the entries", Zip64Writer().add({"a.txt", "aaa"}).finish(3),
         DIRECTORY_REFUSED},
        {"ZIP64 count below the entries",
         Zip64Writer().add({"a.txt", "aaa"}).add({"b.txt", "bbb"}).finish(1), DIRECTORY_REFUSED},
        {"ZIP64 directory size short of its headers",
         [&] { std::string z = good; patch64(z, record + ZIP64_END_OFFSET_CENTRAL_SIZE, 60); return z; }(),
         DIRECTORY_REFUSED},
        {"ZIP64 directory size past the file's start",
         [&] { std::string z = good; patch64(z, record + ZIP64_END_OFFSET_CENTRAL_SIZE, 1ull << 40); return z; }(),
         DIRECTORY_REFUSED},
        {"extra block runs past its field",
         Zip64Writer().add({"a.txt", "aaa", 0, extra_overruns}).finish(), EXTRA_REFUSED},
        {"extra block shorter than the marked fields",
         Zip64Writer().add({"a.txt", "aaa", 0, extra_short}).finish(), EXTRA_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        host_reset_platform();
        EXPECT_EQ(2, run(c.archive));
        ASSERT_EQ(1u, box_texts().size());
        EXPECT_NE(std::string::npos, box_texts()[0].find(c.message)) << box_texts()[0];
        EXPECT_EQ(0u, written());
        EXPECT_EQ(0u, state.files_done);
    }
}

// Data descriptors of every width: with or without their signature, 32-bit sizes after a local
// header without a ZIP64 field and 64-bit ones after a header with one. The walk goes on at the
// next entry's header, which it finds only when it passed over exactly the descriptor.
TEST_F(Zip64, DataDescriptorsOfEveryWidth) {
    for (int width : {12, 16, 20, 24}) {
        SCOPED_TRACE(width);
        restart();
        host_reset_platform();
        std::string zip = Zip64Writer()
                              .add({"first.txt", text_of(20), width})
                              .add({"second.txt", "after the descriptor", width})
                              .add({"third.txt", "last"})
                              .finish();
        EXPECT_EQ(0, run(zip)) << testing::PrintToString(box_texts());
        EXPECT_EQ(3u, state.files_done);
        EXPECT_EQ(text_of(20), read_file(out() / "first.txt"));
        EXPECT_EQ("after the descriptor", read_file(out() / "second.txt"));
        EXPECT_EQ("last", read_file(out() / "third.txt"));
    }
}

// A count of 0xFFFF with no ZIP64 records is a real 65,535; the directory must hold as many.
TEST_F(Zip64, CountOf65535WithoutZip64IsReal) {
    ZipWriter many;
    for (int i = 0; i < 65535; ++i) many.add(ZipEntry("f" + std::to_string(i)));
    host_set_discard_output(true);
    EXPECT_EQ(0, run(many.finish())) << testing::PrintToString(box_texts());
    EXPECT_EQ(65535u, state.files_done);

    restart();
    host_reset_platform();
    std::string three = ZipWriter().add(ZipEntry("a")).add(ZipEntry("b")).add(ZipEntry("c")).finish();
    size_t end = three.size() - END_RECORD_SIZE;
    for (size_t field : {END_OFFSET_ENTRIES_ON_DISK, END_OFFSET_ENTRIES}) {
        three[end + field] = '\xFF';
        three[end + field + 1] = '\xFF';
    }
    EXPECT_EQ(2, run(three));
    ASSERT_EQ(1u, box_texts().size());
    EXPECT_NE(std::string::npos, box_texts()[0].find(DIRECTORY_REFUSED));
    EXPECT_EQ(0u, written());
}
