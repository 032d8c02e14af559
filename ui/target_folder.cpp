// The target folder's default (the user's temporary folder) and the check that refuses names the
// byte-wise path handling cannot take apart. Browse, which needs the shell, is in
// target_folder_win.cpp.
#include "ui/target_folder.h"
#include "core/run_state.h"
#include "resources/resources.h"

enum : DWORD { CANDIDATE_SIZE = 264, WINDOWS_FOLDER_ROOM = 250 };

bool folder_has_bad_chars(const char* name) {
    if (!name) return false;
    // CharNextA knows the code page's lead bytes; a trail byte may be 0x5C or 0x2F.
    for (const char* p = name; *p;) {
        const char* next = CharNextA(p);
        if (next == p) break;
        if (next - p > 1 && (p[0] == '/' || p[0] == '\\' || p[1] == '/' || p[1] == '\\'))
            return true;
        p = next;
    }
    return false;
}

static bool environment_candidate(LPCSTR variable, char* candidate) {
    DWORD length = GetEnvironmentVariableA(variable, candidate, PATH_TEXT);
    return length != 0 && length < PATH_TEXT && !folder_has_bad_chars(candidate);
}

// The Windows folder's TEMP, made when it is missing.
static bool windows_temp_candidate(char* candidate) {
    UINT length = GetWindowsDirectoryA(candidate, WINDOWS_FOLDER_ROOM);
    if (length == 0 || length >= WINDOWS_FOLDER_ROOM) return false;
    if (candidate[length - 1] != '\\' && candidate[length - 1] != '/') {
        candidate[length++] = '\\';
        candidate[length] = 0;
    }
    lstrcatA(candidate, resource_entry(MSG_TEMP));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(candidate, &found);
    bool usable;
    if (search == INVALID_HANDLE_VALUE) {
        usable = CreateDirectoryA(candidate, nullptr) != 0;
    } else {
        FindClose(search);
        usable = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return usable && !folder_has_bad_chars(candidate);
}

bool default_folder(char* destination) {
    char candidate[CANDIDATE_SIZE];
    if (!environment_candidate("TMP", candidate) && !environment_candidate("TEMP", candidate) &&
        !windows_temp_candidate(candidate))
        return false;
    // C:\TEMP\ becomes C:\TEMP; C:\ and a doubled backslash stay as they are.
    int length = lstrlenA(candidate);
    if (length > 2 && candidate[length - 1] == '\\' && candidate[length - 2] != '\\' &&
        candidate[length - 2] != ':')
        candidate[length - 1] = 0;
    copy_text(destination, candidate, PATH_TEXT);
    return true;
}
