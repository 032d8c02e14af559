// Installer mode's folder: a name nobody else holds, and the walk that removes the folder again.
#include "launch/installer.h"
#include "core/format.h"
#include "core/run_state.h"

bool make_install_folder(char* folder, LPCSTR parent, DWORD seed) {
    folder[0] = 0;
    size_t length = text_length(parent);
    // "ksx" and 8 hex digits, and a separator unless the parent ends in one (C:\).
    bool separator = length > 0 && parent[length - 1] != '\\' && parent[length - 1] != '/';
    if (length == 0 || text_units(parent, length) + (separator ? 1 : 0) + 11 > PATH_CHARS)
        return false;
    for (DWORD attempt = 0; attempt < INSTALL_NAME_TRIES; ++attempt) {
        format_text(folder, PATH_TEXT, separator ? "%s\\ksx%08X" : "%sksx%08X", parent, seed);
        // Creation is the test: a folder that exists already (ours or anyone's) is never taken.
        if (sys_make_folder(folder)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        seed = seed * 1664525u + 1013904223u;
    }
    folder[0] = 0;
    return false;
}

// The last four bytes as one little-endian word, letters in lower case (the period has the
// case bit already).
enum : DWORD { ENDING_BAT = 0x7461622E, ENDING_CMD = 0x646D632E, ENDING_MSI = 0x69736D2E };

CommandKind command_kind(LPCSTR command) {
    size_t length = text_length(command);
    if (length < 4) return COMMAND_PROGRAM;
    DWORD ending = le32((const BYTE*)command + length - 4) | 0x20202020u;
    if (ending == ENDING_BAT || ending == ENDING_CMD) return COMMAND_BATCH;
    return ending == ENDING_MSI ? COMMAND_PACKAGE : COMMAND_PROGRAM;
}

static bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Empties the folder whose path fills `path` up to `length` characters; `path` has room for
// WALK_PATH_SIZE bytes and holds the same text again on return.
static void empty_folder(char* path, size_t length, RemovalCount* count) {
    if (length + 3 >= WALK_PATH_SIZE) {
        ++count->left;
        return;
    }
    copy_text(path + length, "\\*", 3);
    FoundFile found;
    HANDLE search = sys_find_first(path, &found);
    path[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (is_dot_name(found.name)) continue;
        size_t name_length = text_length(found.name);
        if (length + 1 + name_length >= WALK_PATH_SIZE) {
            ++count->left;
            continue;
        }
        path[length] = '\\';
        copy_text(path + length + 1, found.name, name_length + 1);
        DWORD attributes = found.attributes;
        BOOL gone;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A symbolic link or junction: delete the link, never what it points to.
            gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? sys_remove_folder(path)
                                                           : sys_delete_file(path);
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            empty_folder(path, length + 1 + name_length, count);
            gone = sys_remove_folder(path);
        } else {
            if (attributes & FILE_ATTRIBUTE_READONLY)
                sys_set_attributes(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
            gone = sys_delete_file(path);
        }
        if (gone)
            ++count->removed;
        else
            ++count->left;
        path[length] = 0;
    } while (sys_find_next(search, &found));
    FindClose(search);
}

RemovalCount remove_install_folder(LPCSTR folder) {
    RemovalCount count = {0, 0};
    char path[WALK_PATH_SIZE];
    copy_text(path, folder, sizeof path);
    size_t length = text_length(path);
    if (length == 0) return count;
    empty_folder(path, length, &count);
    if (sys_remove_folder(path))
        ++count.removed;
    else
        ++count.left;
    return count;
}
