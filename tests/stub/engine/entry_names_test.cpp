// Entry names as the extractor takes them: UTF-8 by flag bit 11 or an Info-ZIP Unicode Path field
// whose CRC matches the stored name, else in the ANSI code page and converted to UTF-8 as they
// are read; the checks on the name that results, its limit in characters, and messages that
// show it as it is. On the host the tool keeps names as they are unless a test names a code
// page.
#include <gtest/gtest.h>
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;
namespace fs = std::filesystem;

namespace {

const char NAME_TOO_LONG[] =
    "Zip contains filenames longer than are allowed by\nWindows. Kestro Self-Extractor cannot "
    "process this\nZip file.";
const WORD UTF8 = 0x800;
const std::string GRUSSE = "Gr\xc3\xbc\xc3\x9f" "e.txt";     // Grüße.txt in UTF-8
const std::string GRUSSE_437 = "Gr\x81\xe1" "e.txt";         // the same in code page 437
const std::string JAPANESE = "\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt";  // 日本/語.txt

// An Info-ZIP Unicode Path block: version, CRC-32 of the stored name, the UTF-8 name.
std::string unicode_path(const std::string& name, const std::string& stored, int version = 1,
                         uint32_t crc_change = 0) {
    std::string block;
    put16(block, 0x7075);
    put16(block, (unsigned)(5 + name.size()));
    block += char(version);
    put32(block, crc_of(stored) ^ crc_change);
    return block + name;
}

// An extended-timestamp block as Info-ZIP writes it before its Unicode Path block.
std::string timestamp_block() {
    std::string block;
    put16(block, 0x5455);
    put16(block, 5);
    block += '\x01';
    put32(block, 1600000000);
    return block;
}

// A path of count characters: Japanese ones (日, 3 bytes each) in folders of at most 60 (a
// Linux name takes at most 255 bytes), the slashes counted.
std::string japanese_chars(int count, const char* character = "\xe6\x97\xa5") {
    std::string name;
    for (int i = 1; i <= count; ++i) name += (i % 61 == 0 && i < count) ? "/" : character;
    return name;
}

std::string unsafe_message(const std::string& shown) {
    char text[700];
    snprintf(text, sizeof text, UNSAFE_ENTRY_NAME, shown.c_str());
    return text;
}

class EntryNames : public EngineTest {};

}  // namespace

TEST_F(EntryNames, UnicodeNamesComeFromTheFlagOrAMatchingUnicodePathField) {
    struct Case {
        const char* label;
        ZipEntry entry;
        std::string created;  // the file's name below the target
    } cases[] = {
        {"flag bit 11", ZipEntry(JAPANESE, "a").with_flags(UTF8), JAPANESE},
        {"field with matching CRC",
         ZipEntry(GRUSSE_437, "b").with_extra(unicode_path(GRUSSE, GRUSSE_437)), GRUSSE},
        {"field after another block",
         ZipEntry("_.txt", "c").with_extra(timestamp_block() + unicode_path(JAPANESE, "_.txt")),
         JAPANESE},
        {"field with a wrong CRC",
         ZipEntry(GRUSSE_437, "d").with_extra(unicode_path(GRUSSE, GRUSSE_437, 1, 0x100)),
         GRUSSE_437},
        {"field of an unknown version",
         ZipEntry(GRUSSE_437, "e").with_extra(unicode_path(GRUSSE, GRUSSE_437, 2)), GRUSSE_437},
        {"flagged name wins over a field",
         ZipEntry(GRUSSE, "f").with_flags(UTF8).with_extra(unicode_path("other.txt", GRUSSE)),
         GRUSSE},
        {"block that overruns the field",
         ZipEntry(GRUSSE_437, "g").with_extra(unicode_path(GRUSSE, GRUSSE_437).substr(0, 12)),
         GRUSSE_437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        // A second entry shows that the walk went on at the right place after the extra field.
        use_archive(ZipWriter().add(c.entry).add(ZipEntry("next.txt", "next")).finish());
        EXPECT_EQ(0, run_extraction());
        EXPECT_EQ(c.entry.content, read_file(out() / c.created));
        EXPECT_EQ("next", read_file(out() / "next.txt"));
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(out())) files += e.is_regular_file();
        EXPECT_EQ(2u, files);
        EXPECT_TRUE(host_message_log().empty());
    }
}

TEST_F(EntryNames, TheUnicodeNameIsCheckedLikeAStoredOne) {
    std::string long_name(201, 'u');
    struct Case {
        const char* label;
        ZipEntry entry;
        std::string message;
    } cases[] = {
        {"parent folder in the field",
         ZipEntry("safe.txt", "x").with_extra(unicode_path("../" + GRUSSE, "safe.txt")),
         unsafe_message("../" + GRUSSE)},
        {"drive in the field",
         ZipEntry("safe.txt", "x").with_extra(unicode_path("C:" + GRUSSE, "safe.txt")),
         unsafe_message("C:" + GRUSSE)},
        {"flagged name that is not UTF-8",
         ZipEntry("Gr\xfc\xdf" "e.txt", "x").with_flags(UTF8),
         unsafe_message("Gr\xfc\xdf" "e.txt")},
        {"overlong UTF-8 for a dot",
         ZipEntry("\xc0\xae\xc0\xae/x.txt", "x").with_flags(UTF8),
         unsafe_message("\xc0\xae\xc0\xae/x.txt")},
        // U+D800 and U+DFFF: surrogate halves are no characters of their own in UTF-8.
        {"first surrogate half", ZipEntry("a\xed\xa0\x80.txt", "x").with_flags(UTF8),
         unsafe_message("a\xed\xa0\x80.txt")},
        {"last surrogate half", ZipEntry("a\xed\xbf\xbf.txt", "x").with_flags(UTF8),
         unsafe_message("a\xed\xbf\xbf.txt")},
        {"field name over 200 characters",
         ZipEntry("safe.txt", "x").with_extra(unicode_path(long_name, "safe.txt")),
         NAME_TOO_LONG},
        {"flagged name of 201 Japanese characters",
         ZipEntry(japanese_chars(201), "x").with_flags(UTF8), NAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        use_archive(ZipWriter().add(c.entry).finish());
        EXPECT_EQ(2, run_extraction());
        EXPECT_EQ(std::vector<std::string>{c.message}, box_texts());
        EXPECT_TRUE(fs::is_empty(out()));
    }
    // 200 characters are accepted, whatever their bytes: the limit is the message's.
    for (const std::string& name : {long_name.substr(1), japanese_chars(71), japanese_chars(200)}) {
        for (bool flagged : {false, true}) {
            SCOPED_TRACE(name.size());
            restart();
            use_archive(ZipWriter()
                            .add(flagged ? ZipEntry(name, "x").with_flags(UTF8)
                                         : ZipEntry("safe.txt", "x").with_extra(
                                               unicode_path(name, "safe.txt")))
                            .finish());
            EXPECT_EQ(0, run_extraction());
            EXPECT_EQ("x", read_file(out() / name));
            EXPECT_TRUE(host_message_log().empty());
        }
    }
}

// A name without the flag is in the ANSI code page: converted to UTF-8 as it is read, so that
// folders, files, checks and messages see one form. The limit counts its characters.
TEST_F(EntryNames, NamesInACodePageAreConvertedAsTheyAreRead) {
    host_set_code_page(932);
    std::string sjis_150 = japanese_chars(150, "\x93\xfa"), sjis_201 = japanese_chars(201, "\x93\xfa");
    state.main_window = reinterpret_cast<HWND>(0x100);
    use_archive(ZipWriter()
                    .add(ZipEntry("\x93\xfa\x96\x7b/\x95\x5c.txt", "table"))  // 日本/表.txt
                    .add(ZipEntry(sjis_150, "long"))
                    .add(ZipEntry(sjis_201, "too long"))
                    .finish());
    EXPECT_EQ(2, run_extraction());
    EXPECT_EQ("table", read_file(out() / "\xe6\x97\xa5\xe6\x9c\xac" / "\xe8\xa1\xa8.txt"));
    EXPECT_EQ("long", read_file(out() / japanese_chars(150)));
    EXPECT_EQ(std::vector<std::string>{NAME_TOO_LONG}, box_texts());
    bool status_shown = false;
    for (const HostDialogCall& call : host_dialog_log())
        status_shown |= call.text == "Unzipping \xe8\xa1\xa8.txt";
    EXPECT_TRUE(status_shown);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out())) files += e.is_regular_file();
    EXPECT_EQ(2u, files);
}

TEST_F(EntryNames, MessagesShowTheNameAsItIs) {
    // The question, the status line and the folder message all show the UTF-8 name.
    const std::string folder = "Gr\xc3\xbc\xc3\x9f" "e", nihon = "\xe6\x97\xa5\xe6\x9c\xac",
                      go = "\xe8\xaa\x9e";
    fs::create_directories(out() / folder);
    write_file(out() / folder / nihon, "");  // a file where a folder would be made
    write_file(out() / GRUSSE, "old");
    script_answers({IDYES});
    state.main_window = reinterpret_cast<HWND>(0x100);  // a run from the dialog
    use_archive(ZipWriter()
                    .add(ZipEntry(GRUSSE, "new").with_flags(UTF8))
                    .add(ZipEntry(folder + "/" + nihon + "/" + go + "/x.txt", "x").with_flags(UTF8))
                    .finish());
    EXPECT_EQ(2, run_extraction());
    std::string target = out().string();  // as composed: every slash a backslash
    for (char& c : target)
        if (c == '/') c = '\\';
    ASSERT_EQ(2u, box_texts().size());
    EXPECT_EQ("File " + target + "\\" + GRUSSE + " already exists.  Overwrite file?",
              box_texts()[0]);
    EXPECT_EQ("Could not create \"" + target + "\\" + folder + "\\" + nihon + "\\" + go +
                  "\" - unzip operation cancelled.",
              box_texts()[1]);
    EXPECT_EQ("new", read_file(out() / GRUSSE));
    bool status_shown = false;
    for (const HostDialogCall& call : host_dialog_log())
        status_shown |= call.text == "Unzipping " + GRUSSE;
    EXPECT_TRUE(status_shown);
}

TEST_F(EntryNames, AUnicodeNameGoesBelowATargetFolderWhoseNameIsNotUtf8) {
    // On the host a path is the bytes of the Linux name: a target folder's bytes reach the file
    // system unchanged even where they are not UTF-8.
    fs::path target = dir / "t\xff\xfe";
    copy_text(state.target_folder, target.c_str(), PATH_TEXT);
    use_archive(ZipWriter().add(ZipEntry(JAPANESE, "a").with_flags(UTF8)).finish());
    EXPECT_EQ(0, run_extraction());
    EXPECT_EQ("a", read_file(target / JAPANESE));
    EXPECT_TRUE(host_message_log().empty());
}
