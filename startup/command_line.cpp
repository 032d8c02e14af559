#include "startup/command_line.h"
#include "core/run_state.h"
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

bool take_silent_option(char* arguments) {
    static const char SILENT[] = "SILENT";
    bool quoted = false;
    for (char* p = arguments; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        if (quoted || (*p != '/' && *p != '-') || (p > arguments && p[-1] != ' ')) continue;
        int i = 0;
        while (SILENT[i] && (p[i + 1] & ~0x20) == SILENT[i]) ++i;
        if (SILENT[i] || (p[i + 1] != 0 && p[i + 1] != ' ')) continue;
        for (int k = 0; k <= i; ++k) p[k] = ' ';
        return true;
    }
    return false;
}
