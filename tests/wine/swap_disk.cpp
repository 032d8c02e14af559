// Puts another "disk" in a drive of the Wine session: redefines the drive through Wine's mount
// manager, so that the drive's volume label is read afresh (from .windows-label in the new
// folder) by every process of the session. Changing the dosdevices symlink alone would leave
// the old label cached.
//
//   kestro-wine-swap-disk LETTER FOLDER
//
// FOLDER is a Unix path, or a path on drive Z: (the host's root), which is turned into one.
// Exit code 0 when the drive was redefined, 1 when the mount manager refused, 2 usage.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The mount manager's request to define a drive, as Wine 8 takes it: this header, then the
// NUL-terminated Unix path of the folder at mount_point_offset. Our own declaration.
struct DefineDriveRequest {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};

constexpr DWORD DEVICE_MOUNT_MANAGER = 'm';
constexpr DWORD FUNCTION_DEFINE_UNIX_DRIVE = 32;
constexpr DWORD ACCESS_READ_WRITE = 1 | 2;  // FILE_READ_ACCESS | FILE_WRITE_ACCESS
constexpr DWORD IOCTL_DEFINE_UNIX_DRIVE =
    (DEVICE_MOUNT_MANAGER << 16) | (ACCESS_READ_WRITE << 14) | (FUNCTION_DEFINE_UNIX_DRIVE << 2);

std::string unix_path(const wchar_t* given) {
  int n = WideCharToMultiByte(CP_UTF8, 0, given, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, given, -1, s.data(), n, nullptr, nullptr);
  if (s.size() >= 2 && (s[0] == 'Z' || s[0] == 'z') && s[1] == ':') s.erase(0, 2);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !argv[1][0]) {
    std::fprintf(stderr, "usage: kestro-wine-swap-disk LETTER FOLDER\n");
    return 2;
  }
  std::string folder = unix_path(argv[2]);
  std::vector<char> request(sizeof(DefineDriveRequest) + folder.size() + 1, 0);
  DefineDriveRequest header{};
  header.size = (ULONG)request.size();
  header.type = DRIVE_REMOVABLE;
  header.letter = (WCHAR)towlower(argv[1][0]);
  header.mount_point_offset = sizeof(DefineDriveRequest);
  memcpy(request.data(), &header, sizeof header);
  memcpy(request.data() + sizeof header, folder.c_str(), folder.size() + 1);

  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (manager == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the mount manager: error %lu\n", GetLastError());
    return 1;
  }
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(manager, IOCTL_DEFINE_UNIX_DRIVE, request.data(),
                            (DWORD)request.size(), nullptr, 0, &returned, nullptr);
  DWORD why = GetLastError();
  CloseHandle(manager);
  if (!ok) {
    std::fprintf(stderr, "the mount manager refused drive %lc: on %s: error %lu\n", argv[1][0],
                 folder.c_str(), why);
    return 1;
  }
  return 0;
}
