// Environment variables, the Windows folder and the ANSI code page. The host has no Windows
// folder and no code page unless a test sets them; environment variables are the process's own,
// with a test's settings laid over them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include "platform/host/host_internal.h"
#include "platform/host_ui.h"

namespace {

std::map<std::string, std::optional<std::string>> overrides;  // by upper-case name
std::optional<std::string> windows_folder;
UINT code_page = 0;

std::string upper(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) c = (char)std::toupper((unsigned char)c);
    return out;
}

// Copies value the way the system calls do: its length when it fits with its NUL, else the
// size it needs (NUL included) and the buffer left alone.
DWORD copy_out(const std::string& value, LPSTR buffer, DWORD size) {
    if (value.size() + 1 > size) return (DWORD)value.size() + 1;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return (DWORD)value.size();
}

}  // namespace

void host_set_environment(const std::string& name, const char* value) {
    overrides[upper(name.c_str())] =
        value ? std::optional<std::string>(value) : std::optional<std::string>();
}

void host_set_windows_folder(const char* folder) {
    windows_folder = folder ? std::optional<std::string>(folder) : std::optional<std::string>();
}

void host_set_code_page(UINT page) { code_page = page; }

void host_reset_environment() {
    overrides.clear();
    windows_folder.reset();
    code_page = 0;
}

UINT host_code_page() { return code_page; }

// An empty value counts as not set, as on Windows.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) return 0;
    std::string value;
    auto it = overrides.find(upper(name));
    if (it != overrides.end()) {
        if (!it->second) return 0;
        value = *it->second;
    } else {
        const char* real = std::getenv(name);
        if (!real) return 0;
        value = real;
    }
    if (value.empty()) {
        if (buffer && size) buffer[0] = 0;
        return 0;
    }
    return copy_out(value, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (!windows_folder) return 0;
    return copy_out(*windows_folder, buffer, size);
}
