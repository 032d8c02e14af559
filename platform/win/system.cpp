// The boundary's Windows side: UTF-8 in, the wide Win32 functions out.
#include "platform/win.h"

namespace {

// Windows takes a path in its ordinary form only while it is shorter than MAX_PATH, and a
// folder only while it leaves room for an 8.3 name (MAX_PATH - 12). From there on the path
// goes in the \\?\ form, which Windows takes as it is: it is made absolute and normalised
// first, and a UNC path (\\server\share) becomes \\?\UNC\server\share.
enum : int { LONG_PATH_FROM = MAX_PATH - 12, LONG_PREFIX = 6 };

struct WidePath {
    WCHAR given[WIDE_PATH_UNITS];
    WCHAR full[WIDE_PATH_UNITS];
};

LPCWSTR wide_path(LPCSTR path, WidePath* out) {
    int units = sys_widen(path, out->given, WIDE_PATH_UNITS);
    const WCHAR* given = out->given;
    if (units < LONG_PATH_FROM ||
        (given[0] == '\\' && given[1] == '\\' && (given[2] == '?' || given[2] == '.')))
        return given;
    // The absolute path goes in after room for the longer of the two prefixes.
    WCHAR* full = out->full + LONG_PREFIX;
    DWORD length = GetFullPathNameW(given, WIDE_PATH_UNITS - LONG_PREFIX, full, nullptr);
    if (length == 0 || length >= WIDE_PATH_UNITS - LONG_PREFIX) return given;
    static const WCHAR PREFIX[] = L"\\\\?\\UNC";
    WCHAR* start = out->full;
    int count = 7;  // "\\?\UNC" ends where the UNC path's second backslash begins
    if (!(full[0] == '\\' && full[1] == '\\')) start += 2, count = 4;  // "\\?\" before "C:\"
    copy_bytes(start, PREFIX, count * sizeof(WCHAR));
    return start;
}

// A file call on the path in its wide form: one frame with the path's room for all of them.
HFILE open_path(LPCSTR path, DWORD access, DWORD share, DWORD disposition) {
    WidePath wide;
    // An HFILE is the file's handle, as _lopen's is (its error value INVALID_HANDLE_VALUE).
    return (HFILE)(INT_PTR)CreateFileW(wide_path(path, &wide), access, share, nullptr,
                                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL path_call(LPCSTR path, BOOL(WINAPI* call)(LPCWSTR)) {
    WidePath wide;
    return call(wide_path(path, &wide));
}

BOOL WINAPI make_folder(LPCWSTR path) { return CreateDirectoryW(path, nullptr); }

void found_from(const WIN32_FIND_DATAW& data, FoundFile* found) {
    found->attributes = data.dwFileAttributes;
    found->size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    sys_narrow(data.cFileName, found->name, sizeof found->name);
}

}  // namespace

int sys_widen(LPCSTR text, LPWSTR wide, int units) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units);
    if (length == 0) wide[0] = 0;
    return length > 0 ? length - 1 : 0;
}

int sys_narrow(LPCWSTR wide, LPSTR text, int size) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr);
    if (length == 0) text[0] = 0;
    return length > 0 ? length - 1 : 0;
}

HFILE sys_open_file(LPCSTR path, bool others_may_write) {
    return open_path(path, GENERIC_READ,
                     others_may_write ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ,
                     OPEN_EXISTING);
}

HFILE sys_create_file(LPCSTR path, bool only_new) {
    // As _lcreat opens: read and write, shared, created or emptied.
    return open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     only_new ? CREATE_NEW : CREATE_ALWAYS);
}

HFILE sys_open_log(LPCSTR path) {
    // Appending only: every write goes to the end, whoever else appends.
    return open_path(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
}

HANDLE sys_find_first(LPCSTR path, FoundFile* found) {
    WidePath wide;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wide_path(path, &wide), &data);
    if (find != INVALID_HANDLE_VALUE) found_from(data, found);
    return find;
}

BOOL sys_find_next(HANDLE find, FoundFile* found) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(find, &data)) return FALSE;
    found_from(data, found);
    return TRUE;
}

BOOL sys_make_folder(LPCSTR path) { return path_call(path, make_folder); }
BOOL sys_remove_folder(LPCSTR path) { return path_call(path, RemoveDirectoryW); }
BOOL sys_delete_file(LPCSTR path) { return path_call(path, DeleteFileW); }
BOOL sys_change_folder(LPCSTR path) { return path_call(path, SetCurrentDirectoryW); }

BOOL sys_set_attributes(LPCSTR path, DWORD attributes) {
    WidePath wide;
    return SetFileAttributesW(wide_path(path, &wide), attributes);
}

UINT sys_drive_type(char letter) {
    WCHAR root[4] = {(WCHAR)letter, ':', '\\', 0};
    return GetDriveTypeW(root);
}

BOOL sys_volume_label(char letter, LPSTR label, DWORD size) {
    WCHAR root[4] = {(WCHAR)letter, ':', '\\', 0};
    WCHAR wide[MAX_PATH + 1];
    if (!GetVolumeInformationW(root, wide, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return FALSE;
    sys_narrow(wide, label, (int)size);
    return TRUE;
}

int64_t sys_seek(HFILE file, int64_t offset, int origin) {
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx((HANDLE)(INT_PTR)file, distance, &position, (DWORD)origin)) return -1;
    return position.QuadPart;
}

bool sys_volume_space(LPCSTR folder, VolumeSpace* space) {
    WidePath wide;
    LPCWSTR path = wide_path(folder, &wide);
    // The root of the volume the folder lies on (a drive, a share or a mounted folder): the
    // cluster and the file system are the root's to tell; the space left, the folder's.
    WCHAR root[WIDE_PATH_UNITS], file_system[16];
    DWORD sectors, bytes, free_clusters, clusters;
    ULARGE_INTEGER available;
    if (!GetVolumePathNameW(path, root, WIDE_PATH_UNITS) ||
        !GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) ||
        !GetDiskFreeSpaceExW(path, &available, nullptr, nullptr))
        return false;
    space->available = available.QuadPart;
    space->cluster = sectors * bytes;
    // FAT, FAT12, FAT16, FAT32; exFAT's files may be larger.
    file_system[0] = 0;
    GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, file_system, 16);
    space->fat = file_system[0] == 'F' && file_system[1] == 'A' && file_system[2] == 'T';
    return true;
}

namespace {

// A text of the system that fits in chars characters, as UTF-8; 0 when there is none or it
// is too long. got: the system call's count (the length, or the room it needs).
DWORD narrow_if_fits(DWORD got, const WCHAR* wide, LPSTR buffer, DWORD chars) {
    if (got == 0 || got > chars) return 0;
    return (DWORD)sys_narrow(wide, buffer, (int)utf8_room(chars));
}

}  // namespace

DWORD sys_environment(LPCSTR name, LPSTR buffer, DWORD chars) {
    WCHAR wide_name[32];
    WCHAR value[MAX_PATH + 1];
    sys_widen(name, wide_name, 32);
    if (chars > MAX_PATH) chars = MAX_PATH;
    return narrow_if_fits(GetEnvironmentVariableW(wide_name, value, MAX_PATH + 1), value, buffer,
                          chars);
}

DWORD sys_windows_folder(LPSTR buffer, DWORD chars) {
    WCHAR folder[MAX_PATH + 1];
    if (chars > MAX_PATH) chars = MAX_PATH;
    return narrow_if_fits(GetWindowsDirectoryW(folder, MAX_PATH + 1), folder, buffer, chars);
}

DWORD sys_current_folder(LPSTR buffer, DWORD chars) {
    WCHAR folder[MAX_PATH + 1];
    if (chars > MAX_PATH) chars = MAX_PATH;
    return narrow_if_fits(GetCurrentDirectoryW(MAX_PATH + 1, folder), folder, buffer, chars);
}

bool sys_text_from_ansi(const char* text, int length, char* out, int size) {
    WCHAR wide[SHOWN_TEXT_UNITS];
    out[0] = 0;
    if (length <= 0) return true;
    int units = MultiByteToWideChar(CP_ACP, 0, text, length, wide, SHOWN_TEXT_UNITS);
    int written =
        units ? WideCharToMultiByte(CP_UTF8, 0, wide, units, out, size - 1, nullptr, nullptr) : 0;
    out[written] = 0;
    return written != 0;
}

int sys_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    WCHAR wide_text[SHOWN_TEXT_UNITS];
    WCHAR wide_caption[MAX_PATH];
    sys_widen(text, wide_text, SHOWN_TEXT_UNITS);
    sys_widen(caption, wide_caption, MAX_PATH);
    return MessageBoxW(owner, wide_text, wide_caption, type);
}

BOOL sys_set_window_text(HWND window, LPCSTR text) {
    WCHAR wide[SHOWN_TEXT_UNITS];
    sys_widen(text, wide, SHOWN_TEXT_UNITS);
    return SetWindowTextW(window, wide);
}

BOOL sys_set_item_text(HWND dialog, int id, LPCSTR text) {
    return sys_set_window_text(GetDlgItem(dialog, id), text);
}

void sys_get_item_text(HWND dialog, int id, LPSTR text, int chars) {
    WCHAR wide[SHOWN_TEXT_UNITS];
    if (chars >= (int)SHOWN_TEXT_UNITS) chars = SHOWN_TEXT_UNITS - 1;
    GetDlgItemTextW(dialog, id, wide, chars + 1);
    sys_narrow(wide, text, (int)utf8_room(chars));
}

HMODULE sys_system_library(LPCWSTR name, size_t name_bytes) {
    WCHAR path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    if (path[length - 1] != '\\') path[length++] = '\\';
    copy_bytes(path + length, name, name_bytes);
    return LoadLibraryW(path);
}
