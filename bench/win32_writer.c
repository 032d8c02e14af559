/* The floor for the self-extractor benchmark: a minimal Win32 program that writes the same
 * files with the same sizes as an extraction would, in WriteFile calls of 2048 bytes, and does
 * nothing else (no reading, no decoding, no CRC, no window). Under Wine its time is what the
 * file calls alone cost.
 *
 * usage: win32_writer.exe LIST TARGET
 * LIST holds one line per file, "SIZE RELATIVE\PATH" (backslashes), as bench_sfx.sh writes it;
 * folders along each path are created under TARGET. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char portion[2048];

static void make_folders(char* path) {
    for (char* p = path + 3; *p; ++p) {
        if (*p != '\\') continue;
        *p = 0;
        CreateDirectoryA(path, NULL);
        *p = '\\';
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: win32_writer LIST TARGET\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (!list) return 1;
    memset(portion, 'k', sizeof portion);
    char line[1024], path[1400];
    unsigned long long files = 0;
    while (fgets(line, sizeof line, list)) {
        char* name = strchr(line, ' ');
        if (!name) continue;
        unsigned long long size = strtoull(line, NULL, 10);
        ++name;
        name[strcspn(name, "\r\n")] = 0;
        snprintf(path, sizeof path, "%s\\%s", argv[2], name);
        make_folders(path);
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) return 1;
        while (size > 0) {
            DWORD count = size < sizeof portion ? (DWORD)size : (DWORD)sizeof portion;
            DWORD written = 0;
            if (!WriteFile(file, portion, count, &written, NULL) || written != count) return 1;
            size -= count;
        }
        CloseHandle(file);
        ++files;
    }
    fclose(list);
    return files > 0 ? 0 : 1;
}
