#include "startup/command_line.h"
#include "core/run_state.h"
#include "resources/language.h"
#include "resources/resources.h"

char* split_program_name(char* command_line) {
    if (!command_line[0]) return command_line;
    // A quoted program name may hold blanks; an unquoted one ends at the first blank.
    char terminator = command_line[0] == '"' ? '"' : ' ';
    char* p = command_line + 1;
    while (*p && *p != terminator) ++p;
    if (*p) ++p;
    return p;
}

bool has_info_request(const char* arguments) {
    static const char INFO[] = "-info";
    for (const char* p = arguments; *p; ++p) {
        int i = 0;
        while (INFO[i] && p[i] == INFO[i]) ++i;
        if (!INFO[i]) return true;
    }
    return false;
}

// Compares only as many bytes as the option word has: "NOAUTOX" counts as NOAUTO.
static bool starts_with_word(const char* text, const char* word) {
    for (; *word; ++word, ++text)
        if (*text != *word) return false;
    return true;
}

bool parse_auto_option(char* arguments) {
    char* p = arguments;
    while (*p && *p != '-' && *p != '/') ++p;
    if (!*p) return true;
    char* word = p + 1;

    const char* auto_word = resource_entry(MSG_AUTO);
    const char* noauto_word = resource_entry(MSG_NOAUTO);
    size_t shorter = text_length(auto_word);
    if (text_length(noauto_word) < shorter) shorter = text_length(noauto_word);
    if (text_length(word) < shorter) return true;

    // Upper-case by clearing bit 0x20 on every ASCII byte of the first word, letters or not; the
    // bytes of a UTF-8 character are left whole.
    for (char* c = word; *c && *c != ' '; ++c)
        if ((BYTE)*c < 0x80) *c = static_cast<char>(*c & ~0x20);

    if (starts_with_word(word, noauto_word)) {
        state.auto_mode = 0;
        return true;
    }
    if (!starts_with_word(word, auto_word)) return true;
    state.auto_mode = 1;

    char* folder = word + text_length(auto_word);
    while (*folder == ' ') ++folder;
    if (!*folder) return true;
    // A quoted folder ends at its closing quote; an unquoted one at the end of the line, less
    // trailing blanks (where a SILENT option was blanked out, for one).
    char* end;
    if (*folder == '"') {
        ++folder;
        end = folder;
        while (*end && *end != '"') ++end;
    } else {
        end = folder + text_length(folder);
        while (end > folder && end[-1] == ' ') --end;
    }
    // A folder cut to fit would send the files somewhere the caller did not name.
    if (text_units(folder, (size_t)(end - folder)) > PATH_CHARS) return false;
    copy_text(state.target_folder, folder, (size_t)(end - folder) + 1);
    return true;
}

namespace {

// The switches, each ended by a NUL, the list by an empty one; upper case. Their order is their
// meaning: the silent ones first, then help, then the two that take a value.
const char SWITCH_WORDS[] = "S\0SILENT\0VERYSILENT\0Q\0QUIET\0?\0HELP\0LOG\0LANG\0";
enum : int { FIRST_HELP_WORD = 5, LOG_WORD = 7, LANG_WORD = 8 };

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 0x20) : c; }

// The value after "/LOG" or "/LANG" (at `at`: "=VALUE", " VALUE", either quoted) into value,
// when it fits: at most chars characters (a path), or bytes - 1 bytes; returns where the
// switch ends.
char* take_value(char* at, char* value, size_t chars, size_t bytes) {
    if (*at == '=') ++at;
    else
        while (*at == ' ') ++at;
    bool quoted = *at == '"';
    char* start = at + quoted;
    char* end = start;
    while (*end && *end != (quoted ? '"' : ' ')) ++end;
    size_t length = (size_t)(end - start);
    if (length && length < bytes && text_units(start, length) <= chars)
        copy_text(value, start, length + 1);
    return end + (quoted && *end);
}

}  // namespace

int take_switches(char* arguments, char* log_path, char* language) {
    char unused[LANGUAGE_TAG_SIZE];
    int found = 0;
    bool quoted = false;
    for (char* p = arguments; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        if (quoted || (*p != '/' && *p != '-') || (p > arguments && p[-1] != ' ')) continue;
        int index = 0;
        for (const char* word = SWITCH_WORDS; *word; word += text_length(word) + 1, ++index) {
            size_t i = 0;
            while (word[i] && upper(p[1 + i]) == word[i]) ++i;
            char* end = p + 1 + i;
            if (word[i] || (*end && *end != ' ' && !(index >= LOG_WORD && *end == '=')))
                continue;
            if (index == LOG_WORD) end = take_value(end, log_path, PATH_CHARS, PATH_TEXT);
            if (index == LANG_WORD)
                end = take_value(end, language ? language : unused, LANGUAGE_TAG_SIZE,
                                 LANGUAGE_TAG_SIZE);
            found |= index < FIRST_HELP_WORD ? SWITCH_SILENT : index < LOG_WORD ? SWITCH_HELP : 0;
            // Blanked out, so that the AUTO folder never takes the switch in.
            while (p < end) *p++ = ' ';
            --p;
            break;
        }
    }
    return found;
}
