// Installer mode's folder: a name nobody else holds, and the walk that removes the folder again.
#include "launch/installer.h"
#include "core/run_state.h"

bool make_install_folder(char* folder, LPCSTR parent, DWORD seed) {
    folder[0] = 0;
    int length = lstrlenA(parent);
    // "ksx" and 8 hex digits, and a separator unless the parent ends in one (C:\).
    bool separator = length > 0 && parent[length - 1] != '\\' && parent[length - 1] != '/';
    if (length == 0 || length + (separator ? 1 : 0) + 11 >= static_cast<int>(PATH_TEXT))
        return false;
    for (DWORD attempt = 0; attempt < INSTALL_NAME_TRIES; ++attempt) {
        wsprintfA(folder, separator ? "%s\\ksx%08X" : "%sksx%08X", parent,
                  static_cast<UINT>(seed));
        // Creation is the test: a folder that exists already (ours or anyone's) is never taken.
        if (CreateDirectoryA(folder, nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        seed = seed * 1664525u + 1013904223u;
    }
    folder[0] = 0;
    return false;
}

static bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Empties the folder whose path fills `path` up to `length` characters; `path` has room for
// WALK_PATH_SIZE bytes and holds the same text again on return.
static void empty_folder(char* path, int length, RemovalCount* count) {
    if (length + 3 >= static_cast<int>(WALK_PATH_SIZE)) {
        ++count->left;
        return;
    }
    lstrcpyA(path + length, "\\*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    path[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (is_dot_name(found.cFileName)) continue;
        int name_length = lstrlenA(found.cFileName);
        if (length + 1 + name_length >= static_cast<int>(WALK_PATH_SIZE)) {
            ++count->left;
            continue;
        }
        path[length] = '\\';
        lstrcpyA(path + length + 1, found.cFileName);
        DWORD attributes = found.dwFileAttributes;
        BOOL gone;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A symbolic link or junction: delete the link, never what it points to.
            gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path)
                                                           : DeleteFileA(path);
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            empty_folder(path, length + 1 + name_length, count);
            gone = RemoveDirectoryA(path);
        } else {
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesA(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
            gone = DeleteFileA(path);
        }
        if (gone)
            ++count->removed;
        else
            ++count->left;
        path[length] = 0;
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

RemovalCount remove_install_folder(LPCSTR folder) {
    RemovalCount count = {0, 0};
    char path[WALK_PATH_SIZE];
    copy_text(path, folder, sizeof path);
    int length = lstrlenA(path);
    if (length == 0) return count;
    empty_folder(path, length, &count);
    if (RemoveDirectoryA(path))
        ++count.removed;
    else
        ++count.left;
    return count;
}
