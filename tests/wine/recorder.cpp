// A stand-in for the programs the self-extractor starts (a setup program, the archiver): it
// appends one JSON line with its command line, its arguments as Windows splits them, and its
// current directory to the file named by KESTRO_RECORD (else recorder.jsonl beside itself),
// then ends without a window.
// Arguments it acts on after recording (others are only recorded):
//   /exit N             end with exit code N
//   /sleep MS           wait MS milliseconds before ending
//   /hold NAME PROGRAM  create NAME in the current directory, keep it open with no sharing,
//                       and start PROGRAM /sleep 8000 holding it too, so that the file stays in
//                       use after this process has ended; PROGRAM leaves the job this process
//                       is in (as a process that means to outlive a setup does)
//   /start PROGRAM ARGS start PROGRAM with ARGS (one argument) and do not wait for it
//   /write NAME         create NAME in the current directory and append a line saying whether
//                       that worked: {"wrote":NAME,"ok":true|false,"cwd":...}
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string json_str(const wchar_t* w) {
  std::string out = "\"";
  for (unsigned char c : utf8(w)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

bool append(const wchar_t* path, const std::string& line) {
  FILE* f = _wfopen(path, L"ab");
  if (!f) return false;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
  return true;
}

bool start(const std::wstring& command_line, DWORD flags, BOOL inherit) {
  std::wstring line = command_line;
  STARTUPINFOW start_info = {sizeof start_info};
  PROCESS_INFORMATION started;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                      &start_info, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"KESTRO_RECORD", path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) {
    DWORD m = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (m > 0 && path[m - 1] != L'\\') --m;
    lstrcpyW(path + m, L"recorder.jsonl");
  }
  wchar_t cwd[MAX_PATH * 2];
  GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string line = "{\"cmdline\":" + json_str(GetCommandLineW()) + ",\"cwd\":" +
                     json_str(cwd) + ",\"argv\":[";
  for (int i = 0; i < argc; ++i) line += (i ? "," : "") + json_str(argv[i]);
  line += "]}\n";
  if (!append(path, line)) return 1;

  int code = 0;
  for (int i = 1; i < argc; ++i) {
    if (lstrcmpW(argv[i], L"/exit") == 0 && i + 1 < argc) {
      code = _wtoi(argv[++i]);
    } else if (lstrcmpW(argv[i], L"/sleep") == 0 && i + 1 < argc) {
      Sleep((DWORD)_wtoi(argv[++i]));
    } else if (lstrcmpW(argv[i], L"/hold") == 0 && i + 2 < argc) {
      SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
      HANDLE held = CreateFileW(argv[i + 1], GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (held == INVALID_HANDLE_VALUE) return 3;
      DWORD written;
      WriteFile(held, "held", 4, &written, nullptr);
      if (!start(L"\"" + std::wstring(argv[i + 2]) + L"\" /sleep 8000",
                 CREATE_BREAKAWAY_FROM_JOB, TRUE))
        return 4;
      i += 2;
    } else if (lstrcmpW(argv[i], L"/start") == 0 && i + 2 < argc) {
      if (!start(L"\"" + std::wstring(argv[i + 1]) + L"\" " + argv[i + 2], 0, FALSE)) return 5;
      i += 2;
    } else if (lstrcmpW(argv[i], L"/write") == 0 && i + 1 < argc) {
      HANDLE made = CreateFileW(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      bool ok = made != INVALID_HANDLE_VALUE;
      if (ok) CloseHandle(made);
      append(path, "{\"wrote\":" + json_str(argv[i]) + ",\"ok\":" + (ok ? "true" : "false") +
                       ",\"cwd\":" + json_str(cwd) + "}\n");
    }
  }
  return code;
}
