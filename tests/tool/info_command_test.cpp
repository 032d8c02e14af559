// kestro-sfx info: the configuration block, the header texts and the languages of a built
// self-extractor, read back as the builder wrote them; a plain ZIP archive named as one, with
// its count of entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "language_packs.h"
#include "platform/bytes.h"
#include "tests/engine_fixture.h"
#include "tests/tool/cli_fixture.h"

using namespace cli_fixture;
using engine_fixture::bytes_of;

namespace {

TEST_F(CliTest, InfoShowsTheConfigurationAndHeaderTexts) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    make("$K build -o x.exe --stub " + quote(stub_path()) +
         " --folder 'C:\\Target' --message \"$(printf 'Two\\nlines')\" --title Title --info 'About it'"
         " --run 'C:\\docs\\read me.txt' --run-args '/S \"a b\"' --install-verb"
         " --auto --overwrite --password --ask okcancel --languages ja,de --language ja"
         " --message:de Hallo src");
    std::string sfx = slurp(dir / "x.exe");
    // The configuration block is located by its 8-byte signature, and every field below is read at
    // a fixed offset from where that signature starts.
    size_t config = sfx.find(std::string("QRD\x01sfx\x02", 8));
    ASSERT_NE(config, std::string::npos);
    char line[200];
    std::string expected;
    // The info output gives the block's position twice, first in decimal and then in hex.
    std::snprintf(line, sizeof line, "configuration block at  %zu (0x%zx)\n", config, config);
    expected += line;
    std::snprintf(line, sizeof line, "stub_crc                0x%08x\n", le32(bytes_of(sfx) + config + 8));
    expected += line;
    // These four 32-bit fields sit back to back at offsets 12 through 24, and each name is
    // left-aligned in a 24-column label.
    for (auto [name, at] : {std::pair{"archive_start", 12}, {"header_texts_start", 16},
                            {"end_record_offset", 20}, {"total_size", 24}}) {
        std::snprintf(line, sizeof line, "%-24s%u\n", name, le32(bytes_of(sfx) + config + at));
        expected += line;
    }
    // The flags word at offset 28 is printed in hex, followed by the name of each bit that is set.
    std::snprintf(line, sizeof line,
                  "flags                   0x%08x SFX_OVERWRITE_DEFAULT SFX_CUSTOM_TITLE "
                  "SFX_PASSWORD SFX_AUTO SFX_CRC_SKIPS_PE_HEADERS SFX_INSTALL_VERB "
                  "SFX_PROMPT_ASKS SFX_PROMPT_OKCANCEL SFX_UTF8_TEXTS\n",
                  le32(bytes_of(sfx) + config + 28));
    expected += line;
    expected += "completion_marker       1\n";
    // The entry point field lies at offset 54, well past the flags word.
    std::snprintf(line, sizeof line, "entry_point_rva         0x%08x\n", le32(bytes_of(sfx) + config + 54));
    expected += line;
    // Header texts are shown quoted, with backslashes doubled, newlines written as \n and quotes
    // escaped; text 6 is empty because no silent parameters were given.
    expected +=
        "header text 0 (default folder): \"C:\\\\Target\"\n"
        "header text 1 (post-extraction command): \"C:\\\\docs\\\\read me.txt\"\n"
        "header text 2 (start-up message): \"Two\\nlines\"\n"
        "header text 3 (title): \"Title\"\n"
        "header text 4 (information text): \"About it\"\n"
        "header text 5 (post-extraction parameters): \"/S \\\"a b\\\"\"\n"
        "header text 6 (silent parameters): \"\"\n";
    // The languages from the file's resources, in the order of their LANGIDs.
    expected += "languages               en (built in)";
    // The outer list fixes the order as de then ja, whatever the order of LANGUAGE_PACKS; each
    // size is taken from the matching pack.
    for (const char* tag : {"de", "ja"})
        for (const LanguagePack& p : LANGUAGE_PACKS)
            if (std::string(p.tag) == tag)
                expected += std::string(", ") + tag + " (" + std::to_string(p.size) + " bytes)";
    expected += "\nlanguage fixed          ja\nmessage in de: \"Hallo\"\n";
    Ran r = k("info x.exe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Nine raw bits are checked, one for each flag name expected above.
    EXPECT_EQ(le32(bytes_of(sfx) + config + 28),
              0x2u | 0x10 | 0x100 | 0x200 | 0x800 | 0x20000 | 0x80000 | 0x100000 | 0x2000000);

    // An ordinary ZIP of src carries no configuration block, so info reports it as plain and
    // counts its entries.
    make("cd src && zip -qr ../a.zip .");
    r = k("info a.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.zip: plain ZIP archive, no configuration block; 10 entries\n");
}

}  // namespace
