#include "engine/names.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True for a component that Windows reads as the parent folder: only dots and blanks, and at
// least two dots ("..", "...", ". .", ".. ").
bool is_parent_component(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.') ++dots;
        else if (*p != ' ') return false;
    }
    return dots >= 2;
}

}  // namespace

bool entry_name_is_safe(const char* raw_name, bool under_folder) {
    const char* name = raw_name;
    bool unsafe = name[0] != 0 && name[1] == ':';
    if (is_separator(*name)) {
        // Composing drops one leading separator, but only under a target folder.
        if (!under_folder) unsafe = true;
        ++name;
    }
    if (is_separator(*name)) unsafe = true;
    if (name[0] != 0 && name[1] == ':') unsafe = true;
    const char* begin = name;
    while (!unsafe) {
        const char* end = begin;
        while (*end && !is_separator(*end)) ++end;
        if (is_parent_component(begin, end)) unsafe = true;
        if (*end == 0) break;
        begin = end + 1;
    }
    return !unsafe;
}

bool path_exists(LPCSTR path) {
    FoundFile found;
    HANDLE find = sys_find_first(path, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

bool drive_is_valid(LPCSTR path) { return sys_drive_type(path[0]) > DRIVE_NO_ROOT_DIR; }

const char* file_name_part(const char* path) {
    // The first character is never taken as a separator: "\x" names the file "\x".
    for (size_t i = text_length(path); i-- > 1;)
        if (is_separator(path[i])) return path + i + 1;
    return path;
}

char* file_name_part(char* path) {
    return const_cast<char*>(file_name_part(static_cast<const char*>(path)));
}
