// The choice of language: /LANG=, then the publisher's, then the user's preferred UI languages,
// each the exact language of the file, else one of the same primary language, else English; and
// the publisher's texts taken in the chosen language.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "resources/language.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/engine_state.h"
#include "startup/startup.h"
#include "resource_area.h"

namespace {

// A file's languages: English, then a pack header for each tag (only the header is read).
struct File {
    std::vector<std::vector<BYTE>> headers;
    Languages list{};

    explicit File(std::vector<std::pair<const char*, WORD>> packs) {
        list.count = 1;
        list.id[0] = LANGUAGE_ENGLISH;
        for (auto& [tag, id] : packs) {
            std::vector<BYTE> h(PACK_HEADER + 1, 0);
            h[0] = PACK_FORMAT;
            h[2] = BYTE(LANGUAGE_ENTRIES);
            h[3] = BYTE(LANGUAGE_ENTRIES >> 8);
            h[4] = BYTE(id);
            h[5] = BYTE(id >> 8);
            for (size_t i = 0; tag[i]; ++i) h[PACK_TAG_OFFSET + i] = BYTE(tag[i]);
            headers.push_back(h);
        }
        for (size_t i = 0; i < headers.size(); ++i)
            EXPECT_TRUE(add_language(&list, packs[i].second, headers[i].data(),
                                     (DWORD)headers[i].size()));
    }
};

const File MANY({{"de", 0x0407}, {"fr", 0x040C}, {"pt-BR", 0x0416}, {"zh-CN", 0x0804},
                 {"ja", 0x0411}, {"he", 0x040D}});

TEST(Language, SwitchNamesALanguageByTagOrNumber) {
    struct Case {
        const char* text;
        WORD want;
    } cases[] = {
        {"de", 0x0407},     {"DE", 0x0407},       {"pt-BR", 0x0416},  {"pt-br", 0x0416},
        {"pt", 0x0416},     {"pt-PT", 0x0416},    {"zh-TW", 0x0804},  {"en", 0x0409},
        {"en-GB", 0x0409},  {"1031", 0x0407},     {"0x0411", 0x0411}, {"0X40d", 0x040D},
        {"2055", 0x0807},   // Swiss German: a number is taken as it is, matched later
        {"xx", 0},          {"", 0},              {"d", 0},           {"dee", 0},
        {"0x", 0},          {"99999", 0},         {"12a", 0},         {"de more", 0x0407},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language_of_switch(&MANY.list, c.text), c.want) << "/LANG=" << c.text;
}

TEST(Language, ExactThenPrimaryThenNothing) {
    EXPECT_EQ(match_language(&MANY.list, 0x0407), 0x0407);
    EXPECT_EQ(match_language(&MANY.list, 0x0C07), 0x0407);  // Austrian German
    EXPECT_EQ(match_language(&MANY.list, 0x0816), 0x0416);  // Portuguese of Portugal
    EXPECT_EQ(match_language(&MANY.list, 0x0809), 0x0409);  // British English
    EXPECT_EQ(match_language(&MANY.list, 0x0419), 0);       // Russian: no pack
    EXPECT_EQ(match_language(&MANY.list, 0), 0);
    // An exact pack wins over an earlier one of the same primary language.
    File swiss({{"de", 0x0407}, {"de-CH", 0x0807}});
    EXPECT_EQ(match_language(&swiss.list, 0x0807), 0x0807);
    EXPECT_EQ(match_language(&swiss.list, 0x0C07), 0x0407);
}

TEST(Language, ChoiceOrder) {
    const WORD german_user[] = {0x0407};
    const WORD russian_then_french[] = {0x0419, 0x040C};
    const WORD austrian_then_french[] = {0x0C07, 0x040C};
    struct Case {
        const char* name;
        WORD from_switch, publisher;
        const WORD* user;
        int user_count;
        WORD want;
    } cases[] = {
        {"the user's language", 0, 0, german_user, 1, 0x0407},
        {"/LANG= before everything", 0x0411, 0x040C, german_user, 1, 0x0411},
        {"the publisher's before the user's", 0, 0x040C, german_user, 1, 0x040C},
        {"a switch for a language the file lacks", 0x0419, 0, german_user, 1, 0x0407},
        {"a publisher's language the file lacks", 0, 0x0419, german_user, 1, 0x0407},
        {"the first user language the file has", 0, 0, russian_then_french, 2, 0x040C},
        {"primary match of the first before the second", 0, 0, austrian_then_french, 2, 0x0407},
        {"English when nothing matches", 0x0419, 0x0412, russian_then_french, 1, 0x0409},
        {"English without any wish", 0, 0, nullptr, 0, 0x0409},
        {"a publisher's English", 0, 0x0409, german_user, 1, 0x0409},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_language(&MANY.list, c.from_switch, c.publisher, c.user, c.user_count),
                  c.want)
            << c.name;
    // A file without packs speaks English whatever is asked.
    File none({});
    EXPECT_EQ(choose_language(&none.list, 0x0411, 0x040C, german_user, 1), 0x0409);
}

TEST(Language, PacksOfAnotherFormatAreNotOffered) {
    File file({});
    std::vector<BYTE> other(PACK_HEADER + 1, 0);
    other[0] = PACK_FORMAT + 1;
    EXPECT_FALSE(add_language(&file.list, 0x0407, other.data(), (DWORD)other.size()));
    other[0] = PACK_FORMAT;  // but a different number of entries
    EXPECT_FALSE(add_language(&file.list, 0x0407, other.data(), (DWORD)other.size()));
    EXPECT_FALSE(add_language(&file.list, 0x0407, other.data(), PACK_HEADER));
    EXPECT_EQ(file.list.count, 1);
    // A full list takes no more.
    File full({});
    std::vector<BYTE> h(PACK_HEADER + 1, 0);
    h[0] = PACK_FORMAT;
    h[2] = BYTE(LANGUAGE_ENTRIES);
    h[3] = BYTE(LANGUAGE_ENTRIES >> 8);
    for (int i = 1; i < MOST_LANGUAGES; ++i)
        EXPECT_TRUE(add_language(&full.list, WORD(0x0400 + i), h.data(), (DWORD)h.size()));
    EXPECT_FALSE(add_language(&full.list, 0x0401, h.data(), (DWORD)h.size()));
}

TEST(Language, LangSwitchIsTakenOffTheCommandLine) {
    struct Case {
        const char* line;
        const char* language;
        const char* left;
    } cases[] = {
        {"/LANG=de", "de", "        "},
        {"/lang=pt-BR /AUTO", "pt-BR", "            /AUTO"},
        {"-LANG ja", "ja", "        "},
        {"/LANG=\"zh-CN\"", "zh-CN", "             "},
        {"/AUTO C:\\x /LANG=1031", "1031", "/AUTO C:\\x           "},
        {"/LANG=abcdefghijklmnopq", "", "                       "},  // longer than a tag
        {"/LANGUAGE=de", "", "/LANGUAGE=de"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        char log[PATH_TEXT] = "";
        char language[LANGUAGE_TAG_SIZE] = "";
        EXPECT_EQ(take_switches(line.data(), log, language), 0) << c.line;
        EXPECT_STREQ(language, c.language) << c.line;
        EXPECT_EQ(line, c.left) << c.line;
    }
}

// Message, title and information in the chosen language take the place of the plain ones; an
// empty or missing one leaves the plain text.
TEST(Language, PublisherTextsReplaceTheHeaderTexts) {
    engine_state_begin();
    allocate_run_texts();
    copy_text(state.title_text, "Plain title", TITLE_TEXT_SIZE);
    copy_text(state.info_text, "Plain info", INFO_TEXT_SIZE);
    const char german[] = "Willkommen\0\0Info auf Deutsch";
    take_publisher_texts(german, sizeof german);
    ASSERT_NE(state.startup_message, nullptr);
    EXPECT_STREQ(state.startup_message, "Willkommen");
    EXPECT_STREQ(state.title_text, "Plain title");
    EXPECT_STREQ(state.info_text, "Info auf Deutsch");

    // A text without its NUL (a damaged resource) is not taken; a long one is cut to its limit.
    std::string title(100, 'T');
    std::string texts = std::string("\0", 1) + title + std::string("\0", 1) + "no NUL";
    take_publisher_texts(texts.data(), (DWORD)texts.size());
    EXPECT_EQ(std::string(state.title_text), std::string(TITLE_CHARS, 'T'));
    EXPECT_STREQ(state.info_text, "Info auf Deutsch");
    engine_state_end();
}

}  // namespace
