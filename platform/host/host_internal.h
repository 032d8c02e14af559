// Shared between the host platform files: path mapping and the per-file reset hooks.
#pragma once
#include <string>
#include "platform/win.h"

// "X:\a\b" with X mapped -> "<folder>/a/b"; other paths only get their backslashes turned.
std::string host_path(const char* path);

// Opens path for appending, made when missing (the run's log); HFILE_ERROR on failure.
HFILE host_open_append(const char* path);

void host_reset_files();
// _llseek with 64-bit offsets and positions (sys_seek).
int64_t host_seek(HFILE file, int64_t offset, int origin);
// sys_volume_space: a volume a test made up, else the file system's own figures.
bool host_volume_space(const char* folder, VolumeSpace* space);
// _lcreat, or (only_new) a create that fails with ERROR_FILE_EXISTS when the name is taken.
HFILE host_create_file(const char* path, bool only_new);
void host_reset_memory();
void host_reset_ui();
void host_reset_environment();

// The code page set by host_set_code_page (0: none).
UINT host_code_page();
