// The boundary's host side: Linux paths are UTF-8 already, so paths go as they are to the
// POSIX-backed subset of files.cpp, and shown texts to the window recorders of ui.cpp.
#include <iconv.h>
#include <cstring>
#include <string>
#include "platform/host/host_internal.h"
#include "platform/win.h"

namespace {

void found_from(const WIN32_FIND_DATAA& data, FoundFile* found) {
    found->attributes = data.dwFileAttributes;
    found->size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    copy_text(found->name, data.cFileName, sizeof found->name);
}

// A text of the layer, read by `call` into a buffer of `size` bytes, as the boundary gives it:
// buffer untouched unless it fits in chars characters (the call returns the text's length, or
// the room it needs when the text did not fit).
template <class Call>
DWORD if_fits(Call call, LPSTR buffer, DWORD chars) {
    DWORD size = (DWORD)utf8_room(chars);
    std::string text(size, '\0');
    DWORD got = call(text.data(), size);
    if (got == 0 || got >= size || text_units(text.data(), got) > chars) return 0;
    std::memcpy(buffer, text.data(), got + 1);
    return got;
}

}  // namespace

HFILE sys_open_file(LPCSTR path, bool others_may_write) {
    return _lopen(path, OF_READ | (others_may_write ? OF_SHARE_DENY_NONE : OF_SHARE_DENY_WRITE));
}

HFILE sys_create_file(LPCSTR path, bool only_new) { return host_create_file(path, only_new); }

HFILE sys_open_log(LPCSTR path) { return host_open_append(path); }

HANDLE sys_find_first(LPCSTR path, FoundFile* found) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find != INVALID_HANDLE_VALUE) found_from(data, found);
    return find;
}

BOOL sys_find_next(HANDLE find, FoundFile* found) {
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(find, &data)) return FALSE;
    found_from(data, found);
    return TRUE;
}

BOOL sys_make_folder(LPCSTR path) { return CreateDirectoryA(path, nullptr); }
BOOL sys_remove_folder(LPCSTR path) { return RemoveDirectoryA(path); }
BOOL sys_delete_file(LPCSTR path) { return DeleteFileA(path); }
BOOL sys_set_attributes(LPCSTR path, DWORD attributes) {
    return SetFileAttributesA(path, attributes);
}
BOOL sys_change_folder(LPCSTR path) { return SetCurrentDirectoryA(path); }

UINT sys_drive_type(char letter) {
    char root[4] = {letter, ':', '\\', 0};
    return GetDriveTypeA(root);
}

BOOL sys_volume_label(char letter, LPSTR label, DWORD size) {
    char root[4] = {letter, ':', '\\', 0};
    return GetVolumeInformationA(root, label, size, nullptr, nullptr, nullptr, nullptr, 0);
}

int64_t sys_seek(HFILE file, int64_t offset, int origin) {
    return host_seek(file, offset, origin);
}

bool sys_volume_space(LPCSTR folder, VolumeSpace* space) {
    return host_volume_space(folder, space);
}

DWORD sys_environment(LPCSTR name, LPSTR buffer, DWORD chars) {
    return if_fits([&](LPSTR text, DWORD size) { return GetEnvironmentVariableA(name, text, size); },
                   buffer, chars);
}

DWORD sys_windows_folder(LPSTR buffer, DWORD chars) {
    return if_fits([](LPSTR text, DWORD size) { return GetWindowsDirectoryA(text, size); }, buffer,
                   chars);
}

DWORD sys_current_folder(LPSTR buffer, DWORD chars) {
    return if_fits([](LPSTR text, DWORD size) { return GetCurrentDirectoryA(size, text); }, buffer,
                   chars);
}

// Without a code page the bytes stay as they are; with one (a test's), the text is converted
// from that Windows code page as glibc's iconv knows it ("CP1252", "CP932").
bool sys_text_from_ansi(const char* text, int length, char* out, int size) {
    out[0] = 0;
    if (length <= 0) return true;
    UINT page = host_code_page();
    if (page == 0) {
        if (length >= size) return false;
        std::memcpy(out, text, (size_t)length);
        out[length] = 0;
        return true;
    }
    iconv_t converter = iconv_open("UTF-8", ("CP" + std::to_string(page)).c_str());
    if (converter == (iconv_t)-1) return false;
    char* in = const_cast<char*>(text);
    size_t in_left = (size_t)length, out_left = (size_t)size - 1;
    char* at = out;
    bool done = iconv(converter, &in, &in_left, &at, &out_left) != (size_t)-1;
    iconv_close(converter);
    *at = 0;
    if (!done) out[0] = 0;
    return done;
}

int sys_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
}

BOOL sys_set_item_text(HWND dialog, int id, LPCSTR text) {
    return SetDlgItemTextA(dialog, id, text);
}
