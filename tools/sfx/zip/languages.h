// The languages a self-extractor speaks: which packs of the tool go into the file
// (--languages), the one the publisher fixes (--language) and the publisher's texts in each
// language (--message:de, --title:de, --info:de), as RT_RCDATA resources the stub reads
// (resources/language.h); and the same read back from a built file for `info`.
#pragma once
#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "tools/sfx/zip/pe_resources.h"

namespace sfx {

struct LanguageOptions {
    bool all = true;                 // --languages all (the default)
    std::vector<std::string> tags;   // otherwise these (none: English alone)
    std::string fixed;               // --language TAG, or empty
    // The publisher's texts by tag: message, title, information (empty: not given).
    std::map<std::string, std::array<std::string, 3>> texts;
};

enum : int { PUBLISHER_MESSAGE = 0, PUBLISHER_TITLE = 1, PUBLISHER_INFO = 2 };

// --languages all | none | de,fr,...: false with the reason for an unknown tag.
bool parse_languages(const std::string& value, LanguageOptions& options, std::string& error);
// The checks that need every option: --language and each per-language text name a language of
// the file; false with the reason.
bool check_languages(const LanguageOptions& options, std::string& error);
// The resources for the file, added to leaves (any the stub had of these kinds are dropped).
void language_resources(const LanguageOptions& options, std::vector<ResourceLeaf>& leaves);

// What a built file's resources say, for `info`: one line per fact.
std::vector<std::string> describe_languages(const std::vector<ResourceLeaf>& leaves);
// "de, fr, ..." of the tool's packs, and en.
std::string known_languages();

}  // namespace sfx
