// The target folder's default (the user's temporary folder). Browse, which needs the shell, is
// in target_folder_win.cpp.
#include "ui/target_folder.h"
#include "core/run_state.h"
#include "resources/resources.h"

// The Windows folder leaves room for its TEMP in a candidate.
enum : DWORD { WINDOWS_FOLDER_CHARS = 249 };

// The Windows folder's TEMP, made when it is missing.
static bool windows_temp_candidate(char* candidate) {
    DWORD length = sys_windows_folder(candidate, WINDOWS_FOLDER_CHARS);
    if (length == 0) return false;
    if (candidate[length - 1] != '\\' && candidate[length - 1] != '/') {
        candidate[length++] = '\\';
        candidate[length] = 0;
    }
    append_text(candidate, resource_entry(MSG_TEMP), PATH_TEXT);
    FoundFile found;
    HANDLE search = sys_find_first(candidate, &found);
    if (search == INVALID_HANDLE_VALUE) return sys_make_folder(candidate) != 0;
    FindClose(search);
    return (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool default_folder(char* destination) {
    char candidate[PATH_TEXT];
    if (!sys_environment("TMP", candidate, PATH_CHARS) &&
        !sys_environment("TEMP", candidate, PATH_CHARS) && !windows_temp_candidate(candidate))
        return false;
    // C:\TEMP\ becomes C:\TEMP; C:\ and a doubled backslash stay as they are.
    size_t length = text_length(candidate);
    if (length > 2 && candidate[length - 1] == '\\' && candidate[length - 2] != '\\' &&
        candidate[length - 2] != ':')
        candidate[length - 1] = 0;
    copy_text(destination, candidate, PATH_TEXT);
    return true;
}

void settle_target_folder() {
    if (!state.target_folder[0]) default_folder(state.target_folder);
    if (state.target_folder[0] == '.' && !state.target_folder[1])
        sys_current_folder(state.target_folder, PATH_CHARS);
}
