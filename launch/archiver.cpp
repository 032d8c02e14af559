// The archiver's command line, built from its registered open command; shared with the host.
#include "launch/archiver.h"
#include "core/config_block.h"

void archiver_command_line(char* line, LPCSTR own_path, DWORD flags) {
    // Only the program is kept; its own arguments (a "%1" and the like) are dropped. A program
    // path in quotes (the usual form under "Program Files") is kept whole, blanks and all.
    size_t n = 0;
    if (line[0] == '"') {
        n = 1;
        while (line[n] && line[n] != '"') ++n;
        if (line[n]) ++n;
    }
    while (line[n] && line[n] != ' ') ++n;
    line[n] = ' ';
    line[n + 1] = 0;
    ++n;
    line[n++] = '"';
    copy_text(line + n, own_path, ARCHIVER_LINE_SIZE - n - 1);
    n += text_length(line + n);
    line[n] = '"';
    line[n + 1] = 0;
    // The archiver opens a disk set through its .zip volumes.
    if ((flags & SFX_SPANNED) && !(flags & SFX_SPAN_EXE_VOLUMES)) {
        line[n - 3] = 'z';
        line[n - 2] = 'i';
        line[n - 1] = 'p';
    }
}
