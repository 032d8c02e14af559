// The one boundary where a path or a text the user sees crosses into the system. Inside, every
// text is UTF-8. The Windows build implements these calls with the wide Win32 functions and
// converts here (platform/win/system.cpp); the host build implements them over POSIX, whose
// paths are UTF-8 already, and the host's window recorders (platform/host/system.cpp). Calls
// that move bytes (_lread, _lwrite, memory) keep their Win32 names; the position in a file
// moves through sys_seek, whose offsets are 64 bits wide (_llseek's stop at 2 GiB).
// Included through platform/win.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Limits count characters as Windows counts them (UTF-16 units), as the messages say. In UTF-8
// such a unit takes at most 3 bytes: a character outside the BMP takes 4 bytes and 2 units.
constexpr size_t UTF8_PER_UNIT = 3;
constexpr size_t utf8_room(size_t units) { return units * UTF8_PER_UNIT + 1; }

// Room for the longest path the extractor composes (a folder of MAX_PATH characters, a
// separator, an entry name of 200) in the long form, or made absolute from a relative one.
constexpr size_t WIDE_PATH_UNITS = 768;
// Room for the longest text shown at once, in units (a UTF-8 text of n bytes has at most n).
constexpr size_t SHOWN_TEXT_UNITS = 1600;

// A name found in a folder: its attributes, its size and its UTF-8 name (one component,
// shorter than MAX_PATH characters).
struct FoundFile {
    DWORD attributes;
    uint64_t size;
    char name[utf8_room(MAX_PATH)];
};

// Files and folders. A path of MAX_PATH - 12 characters or more goes to Windows in its long
// \\?\ form, so that the folders and files of a deep entry can be made.
HFILE sys_open_file(LPCSTR path, bool others_may_write);  // for reading; HFILE_ERROR on failure
// For writing, made or emptied (only_new: made only, failing with ERROR_FILE_EXISTS when there
// is a file of that name); HFILE_ERROR on failure.
HFILE sys_create_file(LPCSTR path, bool only_new);
// For appending (the log), made when missing, others may read it; HFILE_ERROR on failure.
HFILE sys_open_log(LPCSTR path);
HANDLE sys_find_first(LPCSTR path, FoundFile* found);  // "folder\*" lists; FindClose ends
BOOL sys_find_next(HANDLE find, FoundFile* found);
BOOL sys_make_folder(LPCSTR path);    // GetLastError tells why not
BOOL sys_remove_folder(LPCSTR path);  // an empty folder, or a link to one (the link only)
BOOL sys_delete_file(LPCSTR path);
BOOL sys_set_attributes(LPCSTR path, DWORD attributes);
BOOL sys_change_folder(LPCSTR path);
UINT sys_drive_type(char letter);
// The volume label of the drive's root, or FALSE when there is no volume.
BOOL sys_volume_label(char letter, LPSTR label, DWORD size);
// Moves the file's position by offset from origin (FILE_BEGIN, FILE_CURRENT, FILE_END) and
// returns the new position, or -1 when it cannot be moved there.
int64_t sys_seek(HFILE file, int64_t offset, int origin);

// What the volume of an existing folder takes: the bytes this user may still write there
// (quotas counted), its cluster, in which every file's size is allocated, and whether it is a
// FAT volume, whose files stay below 4 GiB.
struct VolumeSpace {
    uint64_t available;
    DWORD cluster;
    bool fat;
};
// False when the system cannot tell.
bool sys_volume_space(LPCSTR folder, VolumeSpace* space);

// Texts of the system: the value's length in bytes with the text in buffer (which holds
// utf8_room(chars) bytes), or 0 when there is none or it is longer than chars characters.
DWORD sys_environment(LPCSTR name, LPSTR buffer, DWORD chars);
DWORD sys_windows_folder(LPSTR buffer, DWORD chars);
DWORD sys_current_folder(LPSTR buffer, DWORD chars);

// 8-bit text in the ANSI code page (length bytes) as UTF-8 in out (size bytes, terminated);
// false when it does not fit. The host keeps the bytes as they are (the tool normalises names
// itself before the engine sees them) unless a test names a code page (host_ui.h).
bool sys_text_from_ansi(const char* text, int length, char* out, int size);

// Shown texts.
int sys_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL sys_set_item_text(HWND dialog, int id, LPCSTR text);

#ifdef _WIN32
// The Windows-only code (dialogs, the shell, the registry) calls the wide functions itself and
// converts through these. sys_widen: UTF-8 to UTF-16 in units units (an empty text when it
// does not fit); sys_narrow: UTF-16 to UTF-8 in size bytes; both return the length without NUL.
int sys_widen(LPCSTR text, LPWSTR wide, int units);
int sys_narrow(LPCWSTR wide, LPSTR text, int size);
BOOL sys_set_window_text(HWND window, LPCSTR text);
// The control's text as UTF-8 (at most chars characters, utf8_room(chars) bytes of room).
void sys_get_item_text(HWND dialog, int id, LPSTR text, int chars);
// A library loaded at run time by its full path in the system folder, never by its bare name
// (name_bytes: the size of name with its NUL); none when the system has no such library.
HMODULE sys_system_library(LPCWSTR name, size_t name_bytes);
#endif
