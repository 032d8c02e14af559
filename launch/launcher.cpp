// Command-line building and splitting for the launcher; shared with the host build.
#include "launch/launcher.h"

void build_command_line(char* line, size_t cap, LPCSTR command, LPCSTR params) {
    copy_text(line, command, cap);
    if (!params[0]) return;
    size_t used = text_length(line);
    // Without room for both the blank and the terminator, the command stays as copied and the
    // parameters are dropped.
    if (used + 1 >= cap) return;
    line[used] = ' ';
    copy_text(line + used + 1, params, cap - used - 1);
}

LPCSTR split_command(LPCSTR command, char* folder, size_t cap) {
    LPCSTR last = nullptr;
    for (LPCSTR p = command; *p; ++p)
        if (*p == '\\') last = p;
    if (!last) {
        folder[0] = 0;
        return command;
    }
    size_t keep = static_cast<size_t>(last - command);
    // For "C:\setup.exe" the backslash is at 2 and follows a colon, so keep becomes 3 and the
    // folder is "C:\".
    if (keep == 0 || last[-1] == ':' || last[-1] == '\\' || last[-1] == '.') ++keep;
    // copy_text counts the terminator in its cap, hence keep + 1.
    copy_text(folder, command, keep + 1 < cap ? keep + 1 : cap);
    return last + 1;
}
