/*
 * Turns the --languages, --language and per-language text options into RT_RCDATA leaves for the
 * stub, and reads those leaves back as lines for info. Tags are compared case-insensitively with
 * the entries of LANGUAGE_PACKS, and entries with a null tag are skipped. English needs no pack,
 * because the stub has it built in. parse_languages fills the tags, check_languages runs once
 * every option is known, and language_resources then replaces the stub's leaves of the three
 * kinds.
 */
#include "tools/sfx/zip/languages.h"

#include <algorithm>

#include "language_packs.h"
#include "platform/bytes.h"
#include "resources/language.h"

namespace sfx {

namespace {

// Type 10 is the standard Windows RT_RCDATA resource type.
constexpr uint32_t RES_RCDATA = 10;
constexpr uint16_t ENGLISH = LANGUAGE_ENGLISH;

// The lengths are compared first, then ASCII letters without regard to case, so "pt-br" matches
// "pt-BR".
bool same_tag(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// The tool's pack for a tag, or none (English has none: it is the stub's own).
const LanguagePack* pack_of(const std::string& tag) {
    for (const LanguagePack& p : LANGUAGE_PACKS)
        if (p.tag && same_tag(p.tag, tag)) return &p;
    return nullptr;
}

bool is_english(const std::string& tag) { return same_tag(tag, "en"); }

// The tags the file gets, in the tool's order.
std::vector<const LanguagePack*> chosen_packs(const LanguageOptions& o) {
    std::vector<const LanguagePack*> packs;
    for (const LanguagePack& p : LANGUAGE_PACKS) {
        if (!p.tag) continue;
        // The packs come in the order of LANGUAGE_PACKS, not the order given. A tag repeated in
        // the option still adds its pack only once.
        bool wanted = o.all || std::any_of(o.tags.begin(), o.tags.end(),
                                           [&](const std::string& t) { return same_tag(t, p.tag); });
        if (wanted) packs.push_back(&p);
    }
    return packs;
}

bool in_file(const LanguageOptions& o, const std::string& tag) {
    // English always counts as in the file, even with --languages none.
    if (is_english(tag)) return true;
    for (const LanguagePack* p : chosen_packs(o))
        if (same_tag(p->tag, tag)) return true;
    return false;
}

uint16_t langid_of(const std::string& tag) {
    if (is_english(tag)) return ENGLISH;
    const LanguagePack* p = pack_of(tag);
    // Returns 0 when no pack has the tag.
    return p ? p->langid : 0;
}

std::string tag_of(uint16_t langid) {
    if (langid == ENGLISH) return "en";
    for (const LanguagePack& p : LANGUAGE_PACKS)
        if (p.tag && p.langid == langid) return p.tag;
    // An id with no pack is shown as four hex digits, so 42 becomes "0x002A".
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", langid);
    return hex;
}

bool known(const std::string& tag, std::string& error, const std::string& where) {
    if (is_english(tag) || pack_of(tag)) return true;
    error = where + ": no language '" + tag + "' (there are " + known_languages() + ")";
    return false;
}

}  // namespace

std::string known_languages() {
    std::string list;
    for (const LanguagePack& p : LANGUAGE_PACKS)
        if (p.tag) list += std::string(list.empty() ? "" : ", ") + p.tag;
    // With packs de and fr this gives "de, fr, and en, which the stub has built in".
    return list + (list.empty() ? "" : ", and ") + "en, which the stub has built in";
}

bool parse_languages(const std::string& value, LanguageOptions& o, std::string& error) {
    o.tags.clear();
    // "none" leaves all false and tags empty, which means English alone.
    o.all = value == "all";
    if (o.all || value == "none") return true;
    size_t start = 0;
    // The <= lets a trailing comma produce an empty last tag, which is then rejected. For example,
    // "de," yields "de" and then "". The same holds for ",," in the middle.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string tag = value.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        // known() sets its own message. Only an empty tag replaces it with the usage text.
        if (tag.empty() || !known(tag, error, "--languages")) {
            if (tag.empty()) error = "--languages takes all, none or tags such as de,fr,pt-BR";
            return false;
        }
        o.tags.push_back(tag);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool check_languages(const LanguageOptions& o, std::string& error) {
    auto missing = [&](const std::string& option, const std::string& tag) {
        error = option + ": the file has no " + tag + " pack (--languages " +
                (o.tags.empty() ? std::string("none") : "leaves it out") + "); add " + tag +
                " to --languages";
        return false;
    };
    if (!o.fixed.empty()) {
        if (!known(o.fixed, error, "--language")) return false;
        if (!in_file(o, o.fixed)) return missing("--language " + o.fixed, o.fixed);
    }
    static const char* const NAMES[3] = {"--message:", "--title:", "--info:"};
    // Only the texts that are given are checked, so an empty text under an unknown tag passes.
    for (const auto& [tag, texts] : o.texts) {
        for (int i = 0; i < 3; ++i) {
            if (texts[i].empty()) continue;
            if (!known(tag, error, NAMES[i] + tag)) return false;
            if (!in_file(o, tag)) return missing(NAMES[i] + tag, tag);
        }
    }
    return true;
}

void language_resources(const LanguageOptions& o, std::vector<ResourceLeaf>& leaves) {
    // Leaves of these three ids are removed first, so the stub's own leaves are replaced rather
    // than duplicated.
    leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                [](const ResourceLeaf& l) {
                                    return l.type == RES_RCDATA &&
                                           (l.id == LANGUAGE_PACK_RESOURCE ||
                                            l.id == PUBLISHER_LANGUAGE_RESOURCE ||
                                            l.id == PUBLISHER_TEXTS_RESOURCE);
                                }),
                 leaves.end());
    for (const LanguagePack* p : chosen_packs(o))
        leaves.push_back({RES_RCDATA, LANGUAGE_PACK_RESOURCE, p->langid,
                          std::vector<uint8_t>(p->bytes, p->bytes + p->size)});
    if (!o.fixed.empty()) {
        uint16_t id = langid_of(o.fixed);
        // The id is stored as two bytes, low byte first, under language 0. For example, 0x1234 is
        // stored as 0x34, 0x12.
        leaves.push_back({RES_RCDATA, PUBLISHER_LANGUAGE_RESOURCE, 0,
                          {uint8_t(id), uint8_t(id >> 8)}});
    }
    for (const auto& [tag, texts] : o.texts) {
        std::vector<uint8_t> data;
        // Each text is written in the order message, title, information and ends with a NUL, even
        // when empty. So "Hi", "", "" becomes 'H','i',0,0,0, and the reader can find each text by
        // its place.
        for (int i = 0; i < 3; ++i) {
            data.insert(data.end(), texts[i].begin(), texts[i].end());
            data.push_back(0);
        }
        leaves.push_back({RES_RCDATA, PUBLISHER_TEXTS_RESOURCE, langid_of(tag), data});
    }
}

std::vector<std::string> describe_languages(const std::vector<ResourceLeaf>& leaves) {
    std::vector<std::string> lines;
    std::string packs = "en (built in)";
    for (const ResourceLeaf& l : leaves)
        if (l.type == RES_RCDATA && l.id == LANGUAGE_PACK_RESOURCE)
            packs += ", " + tag_of(uint16_t(l.language)) + " (" +
                     std::to_string(l.data.size()) + " bytes)";
    lines.push_back("languages               " + packs);
    for (const ResourceLeaf& l : leaves) {
        if (l.type != RES_RCDATA) continue;
        // The size check keeps le16 from reading past a leaf shorter than two bytes.
        if (l.id == PUBLISHER_LANGUAGE_RESOURCE && l.data.size() >= 2)
            lines.push_back("language fixed          " + tag_of(uint16_t(le16(l.data.data()))));
        if (l.id != PUBLISHER_TEXTS_RESOURCE) continue;
        static const char* const NAMES[3] = {"message", "title", "information text"};
        size_t at = 0;
        // The loop stops at the end of the data, so a truncated leaf yields fewer texts. A last
        // text without a NUL runs to the end of the data.
        for (int i = 0; i < 3 && at < l.data.size(); ++i) {
            size_t end = at;
            while (end < l.data.size() && l.data[end]) ++end;
            std::string text(l.data.begin() + at, l.data.begin() + end);
            std::string shown;
            // Newlines are shown as \n, so each fact stays on one line.
            for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
            if (!text.empty())
                lines.push_back(std::string(NAMES[i]) + " in " + tag_of(uint16_t(l.language)) +
                                ": \"" + shown + "\"");
            at = end + 1;
        }
    }
    return lines;
}

}  // namespace sfx
