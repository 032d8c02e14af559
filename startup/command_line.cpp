#include "startup/command_line.h"
#include "engine/run_state.h"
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

void parse_auto_option(char* arguments) {
    char* p = arguments;
    while (*p && *p != '-' && *p != '/') ++p;
    if (!*p) return;
    char* word = p + 1;

    const char* auto_word = resource_entry(MSG_AUTO);
    const char* noauto_word = resource_entry(MSG_NOAUTO);
    int shorter = lstrlenA(auto_word);
    if (lstrlenA(noauto_word) < shorter) shorter = lstrlenA(noauto_word);
    if (lstrlenA(word) < shorter) return;

    // Upper-case by clearing bit 0x20 on every byte of the first word, letters or not.
    for (char* c = word; *c && *c != ' '; ++c) *c = static_cast<char>(*c & ~0x20);

    if (starts_with_word(word, noauto_word)) {
        state.auto_mode = 0;
        return;
    }
    if (!starts_with_word(word, auto_word)) return;
    state.auto_mode = 1;

    char* folder = word + lstrlenA(auto_word);
    while (*folder == ' ') ++folder;
    if (!*folder) return;
    // The folder is bounded by target_folder's size; a longer text is cut at 260 characters.
    if (*folder == '"') {
        copy_text(state.target_folder, folder + 1, PATH_TEXT);
        for (char* q = state.target_folder; *q; ++q) {
            if (*q == '"') {
                *q = 0;
                break;
            }
        }
    } else {
        copy_text(state.target_folder, folder, PATH_TEXT);
    }
}
