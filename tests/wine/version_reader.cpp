// Prints the version details of a program as Windows' version API reads them, one KEY=VALUE
// line each: the fixed file and product versions, then the strings of the first translation,
// each with KEY.length=N, the length the API reports for it.
//   kestro-wine-verinfo.exe FILE.exe
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::printf("error=no version resource (%lu)\n", GetLastError());
    return 1;
  }
  static char block[65536];
  if (size > sizeof block || !GetFileVersionInfoW(argv[1], 0, size, block)) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("fixed.FileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("fixed.ProductVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  WORD* translation = nullptr;
  if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) || length < 4)
    return 1;
  static const wchar_t* const keys[] = {L"CompanyName", L"FileDescription", L"FileVersion",
                                        L"LegalCopyright", L"OriginalFilename", L"ProductName",
                                        L"ProductVersion"};
  for (const wchar_t* key : keys) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
    wchar_t* value = nullptr;
    if (VerQueryValueW(block, query, reinterpret_cast<void**>(&value), &length) && value) {
      char utf8[1024];
      WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, nullptr, nullptr);
      std::printf("%ls=%s\n", key, utf8);
      // The value's length as the block's length field gives it, in UTF-16 units.
      std::printf("%ls.length=%u\n", key, length);
    }
  }
  return 0;
}
