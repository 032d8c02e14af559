// The one rule for entry names (engine/names.h), as the stub, the tool and the builder apply
// it: what Windows treats specially is refused, trailing dots and blanks are dropped as Windows
// drops them; and where the extractor applies it: to every name of the central directory before
// the walk, and to each local header's name before its folders, file or question.
#include <gtest/gtest.h>
#include "engine/names.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

struct RuleCase {
    std::string name;
    int fault;
    std::string created;  // for NAME_SAFE
};

const RuleCase RULE_CASES[] = {
    // Devices, in any case, with any extension, blanks before it ignored.
    {"CON", NAME_DEVICE, ""},
    {"con", NAME_DEVICE, ""},
    {"Con.txt", NAME_DEVICE, ""},
    {"PRN", NAME_DEVICE, ""},
    {"AUX.log", NAME_DEVICE, ""},
    {"NUL", NAME_DEVICE, ""},
    {"nul.txt", NAME_DEVICE, ""},
    {"NUL.", NAME_DEVICE, ""},
    {"COM0", NAME_DEVICE, ""},
    {"COM1", NAME_DEVICE, ""},
    {"com9.log", NAME_DEVICE, ""},
    {"LPT1", NAME_DEVICE, ""},
    {"lpt1.tar.gz", NAME_DEVICE, ""},
    {"COM1 .txt", NAME_DEVICE, ""},
    {"CON  ", NAME_DEVICE, ""},
    {"COM\xc2\xb9", NAME_DEVICE, ""},          // COM¹
    {"lpt\xc2\xb3.txt", NAME_DEVICE, ""},      // lpt³.txt
    {"LPT\xc2\xb2", NAME_DEVICE, ""},          // LPT²
    {"CONIN$", NAME_DEVICE, ""},
    {"conout$.txt", NAME_DEVICE, ""},
    {"dir/COM1/x.txt", NAME_DEVICE, ""},
    {"docs/aux", NAME_DEVICE, ""},
    // Names that only look like devices.
    {"CONSOLE", NAME_SAFE, "CONSOLE"},
    {"COM10", NAME_SAFE, "COM10"},
    {"COM", NAME_SAFE, "COM"},
    {"LPTA", NAME_SAFE, "LPTA"},
    {"COM\xc2\xb4", NAME_SAFE, "COM\xc2\xb4"},  // COM´ (an accent, not a superscript)
    {"COM\xc2\xb9x", NAME_SAFE, "COM\xc2\xb9x"},
    {"COM\xc2\xb0", NAME_SAFE, "COM\xc2\xb0"},          // COM° (beside the superscripts)
    {"LPT\xc2\xb1.txt", NAME_SAFE, "LPT\xc2\xb1.txt"},  // LPT±.txt
    {"xcon.txt", NAME_SAFE, "xcon.txt"},
    {" CON", NAME_SAFE, " CON"},
    {"CONIN", NAME_SAFE, "CONIN"},
    {".nul", NAME_SAFE, ".nul"},
    // Characters Windows allows in no name.
    {"file.txt:evil", NAME_RESERVED_CHARACTER, ""},
    {"ab:c", NAME_RESERVED_CHARACTER, ""},
    {"a:b", NAME_LEAVES_FOLDER, ""},  // drive A:, relative
    {"a<b", NAME_RESERVED_CHARACTER, ""},
    {"a>b", NAME_RESERVED_CHARACTER, ""},
    {"a\"b", NAME_RESERVED_CHARACTER, ""},
    {"a|b", NAME_RESERVED_CHARACTER, ""},
    {"a?c.txt", NAME_RESERVED_CHARACTER, ""},
    {"a*.txt", NAME_RESERVED_CHARACTER, ""},
    {"a\x01" "b", NAME_RESERVED_CHARACTER, ""},
    {"a\nb", NAME_RESERVED_CHARACTER, ""},
    {"dir\x1f/b", NAME_RESERVED_CHARACTER, ""},
    // Empty names and parts.
    {"", NAME_EMPTY, ""},
    {"a//b.txt", NAME_EMPTY, ""},
    {"/ /x", NAME_EMPTY, ""},
    {"a/ /b", NAME_EMPTY, ""},
    {"a/. /b", NAME_EMPTY, ""},
    {"x/ . ", NAME_EMPTY, ""},
    {".", NAME_EMPTY, ""},
    {"a/.", NAME_EMPTY, ""},
    {"//server/share/x", NAME_EMPTY, ""},
    // Outside the target folder.
    {"../x", NAME_LEAVES_FOLDER, ""},
    {"a/../../x", NAME_LEAVES_FOLDER, ""},
    {"...", NAME_LEAVES_FOLDER, ""},
    {". ./x", NAME_LEAVES_FOLDER, ""},
    {"C:x.txt", NAME_LEAVES_FOLDER, ""},
    {"\\C:\\x.txt", NAME_LEAVES_FOLDER, ""},
    // Trailing dots and blanks dropped, "." left out, as Windows creates the name.
    {"a.", NAME_SAFE, "a"},
    {"b ", NAME_SAFE, "b"},
    {"dir./x", NAME_SAFE, "dir/x"},
    {"c. . .", NAME_SAFE, "c"},
    {"d .txt", NAME_SAFE, "d .txt"},
    {"./e.txt", NAME_SAFE, "e.txt"},
    {"f/./g/", NAME_SAFE, "f/g/"},
    {"./", NAME_SAFE, ""},
    {"/h.txt", NAME_SAFE, "h.txt"},
    {"evil\xe2\x80\xaetxt.exe", NAME_SAFE, "evil\xe2\x80\xaetxt.exe"},  // U+202E is allowed
    {"\xe8\xa1\xa8.txt", NAME_SAFE, "\xe8\xa1\xa8.txt"},                // 表.txt
};

std::string unsafe_message(const std::string& name) {
    char text[700];
    snprintf(text, sizeof text, UNSAFE_ENTRY_NAME, name.c_str());
    return text;
}

// The engine's run of a file from the builder: start-up has found the end record.
void mark_end_record(const std::string& archive) {
    size_t at = archive.rfind(std::string("PK\5\6", 4));
    ASSERT_NE(at, std::string::npos);
    stub_config.end_record_offset = (DWORD)at;
}

// archive with the name of one entry changed where its stored bytes are from (both headers,
// or the local one only), to another of the same length: a file changed after the build.
std::string renamed(std::string archive, const std::string& from, const std::string& to,
                    bool local_only) {
    EXPECT_EQ(from.size(), to.size());
    size_t at = archive.find(from);
    EXPECT_NE(at, std::string::npos);
    archive.replace(at, from.size(), to);
    if (!local_only) {
        at = archive.find(from, at);
        EXPECT_NE(at, std::string::npos);
        archive.replace(at, from.size(), to);
    }
    return archive;
}

class Names : public EngineTest {};

}  // namespace

TEST(NameRule, EveryComponentAsWindowsCreatesIt) {
    for (const RuleCase& c : RULE_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.name.size() + 1, 'x');
        EXPECT_EQ(entry_name_fault(c.name.c_str(), out.data(), true), c.fault);
        if (c.fault == NAME_SAFE) EXPECT_STREQ(out.data(), c.created.c_str());
        // In place, as the extractor may call it.
        std::string copy = c.name + '\0';
        EXPECT_EQ(entry_name_fault(copy.data(), copy.data(), true), c.fault);
        if (c.fault == NAME_SAFE) EXPECT_STREQ(copy.c_str(), c.created.c_str());
    }
    // Without a target folder a leading separator roots the name.
    char out[16];
    EXPECT_EQ(entry_name_fault("/h.txt", out, false), NAME_LEAVES_FOLDER);
    EXPECT_EQ(entry_name_fault("h.txt", out, false), NAME_SAFE);
}

// Before the walk the central directory's names are checked: an unsafe one anywhere in it
// stops the run before anything at all is written, whatever its kind.
TEST_F(Names, AnUnsafeNameInTheDirectoryStopsTheRunBeforeAnythingIsWritten) {
    for (const char* bad : {"COM1", "lpt1.tar.gz", "a*.txt", "f.txt:evil", "a<b", "x/../../y",
                            "a//b.txt"}) {
        SCOPED_TRACE(bad);
        restart();
        std::string archive = ZipWriter()
                                  .add(ZipEntry("first.txt", "1"))
                                  .add(ZipEntry("sub/", ""))
                                  .add(ZipEntry(bad, "payload"))
                                  .add(ZipEntry("last.txt", "3"))
                                  .finish();
        use_archive(archive);
        mark_end_record(archive);
        EXPECT_EQ(2, run_extraction());
        EXPECT_EQ(std::vector<std::string>{unsafe_message(bad)}, box_texts());
        EXPECT_TRUE(fs::is_empty(out()));
        EXPECT_EQ(0u, state.files_done);
    }
}

// A local header changed behind a safe central name is refused when the walk meets it: before
// its folders, before the overwrite question (a wildcard once matched the existing abc.txt
// and asked about it) and before its file, so that nothing reaches a device either.
TEST_F(Names, AnUnsafeLocalNameIsRefusedBeforeItsFoldersAndQuestion) {
    struct Case {
        const char* safe;
        const char* local;
    } cases[] = {{"abc.txt", "a*c.txt"}, {"sub/abc.txt", "sub/aux.txt"}, {"new/x.txt", "new/x:ads"},
                 {"nul.ok", "nul.ok"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        restart();
        state.main_window = reinterpret_cast<HWND>(0x100);
        std::string safe = ZipWriter()
                               .add(ZipEntry("first.txt", "1"))
                               .add(ZipEntry(c.safe, "payload"))
                               .finish();
        bool changed = std::string(c.safe) != c.local;
        std::string archive = changed ? renamed(safe, c.safe, c.local, true) : safe;
        write_file(out() / "abc.txt", "old");
        use_archive(archive);
        mark_end_record(archive);
        if (!changed) {
            // The same name in the central directory too is refused before the walk.
            EXPECT_EQ(2, run_extraction());
            EXPECT_EQ(std::vector<std::string>{unsafe_message(c.local)}, box_texts());
            EXPECT_FALSE(fs::exists(out() / "first.txt"));
            continue;
        }
        EXPECT_EQ(2, run_extraction());
        EXPECT_EQ(std::vector<std::string>{unsafe_message(c.local)}, box_texts());
        EXPECT_EQ("1", read_file(out() / "first.txt"));  // the walk had begun
        EXPECT_EQ("old", read_file(out() / "abc.txt"));
        EXPECT_FALSE(fs::exists(out() / "sub"));
        EXPECT_FALSE(fs::exists(out() / "new"));
        EXPECT_EQ(1u, state.files_done);
    }
}

// The names Windows would change are created as it changes them, in every path form: trailing
// dots and blanks dropped, "." components left out; the messages show the stored name.
TEST_F(Names, TrailingDotsAndBlanksAreDroppedAsWindowsDropsThem) {
    std::string archive = ZipWriter()
                              .add(ZipEntry("a.", "A"))
                              .add(ZipEntry("b ", "B"))
                              .add(ZipEntry("dir./x", "X"))
                              .add(ZipEntry("./c. .", "C"))
                              .add(ZipEntry("d/./e ./", ""))
                              .finish();
    use_archive(archive);
    mark_end_record(archive);
    EXPECT_EQ(0, run_extraction());
    EXPECT_TRUE(box_texts().empty());
    EXPECT_EQ("A", read_file(out() / "a"));
    EXPECT_EQ("B", read_file(out() / "b"));
    EXPECT_EQ("X", read_file(out() / "dir" / "x"));
    EXPECT_EQ("C", read_file(out() / "c"));
    EXPECT_TRUE(fs::is_directory(out() / "d" / "e"));
    size_t made = 0;
    for (auto it = fs::recursive_directory_iterator(out()); it != fs::recursive_directory_iterator();
         ++it)
        ++made;
    EXPECT_EQ(7u, made);  // a, b, dir, dir/x, c, d, d/e
}

// A NUL inside a stored name would end it early and create a shorter name than the one stored:
// it is a control character to the rule. A Unicode Path field's name is taken whole too.
TEST_F(Names, ANulInsideANameIsRefused) {
    std::string nul_name("a.txt\0.exe", 10), field_name("b.txt\0x", 7);
    std::string field;
    put16(field, 0x7075);
    put16(field, (unsigned)(5 + field_name.size()));
    field += '\x01';
    put32(field, crc_of("b.txt"));
    field += field_name;
    for (const ZipEntry& entry : {ZipEntry(nul_name, "x"), ZipEntry("b.txt", "y").with_extra(field)}) {
        restart();
        use_archive(ZipWriter().add(entry).finish());
        EXPECT_EQ(2, run_extraction());
        ASSERT_EQ(1u, box_texts().size());
        EXPECT_EQ(0u, box_texts()[0].rfind("Unsafe file name in Zip: ", 0));
        EXPECT_TRUE(fs::is_empty(out()));
    }
}

// A folder entry that carries data (some writers store bytes with it): the folder is made and
// its data passed over, as unzip, bsdtar and 7-Zip do, and the walk goes on.
TEST_F(Names, AFolderEntryWithDataIsMadeAndItsDataPassedOver) {
    use_archive(ZipWriter()
                    .add(ZipEntry("dir/", "five!"))
                    .add(ZipEntry("dir/a.txt", "aaa"))
                    .finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_TRUE(box_texts().empty());
    EXPECT_EQ("aaa", read_file(out() / "dir" / "a.txt"));
}
