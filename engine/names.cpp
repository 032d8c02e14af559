#include "engine/names.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Characters Windows allows in no name; the separators and control characters aside.
const char RESERVED[] = "<>:\"|?*";
// Device names, each followed by its NUL: '#' stands for a digit or a superscript 1, 2 or 3.
const char DEVICES[] = "CON\0PRN\0AUX\0NUL\0COM#\0LPT#\0CONIN$\0CONOUT$\0";

bool is_reserved(char c) {
    if ((unsigned char)c < 0x20) return true;
    for (const char* r = RESERVED; *r; ++r)
        if (*r == c) return true;
    return false;
}

// True when the component begin..end names a device, in any case, with or without an
// extension, blanks before the extension ignored ("COM1", "nul.txt", "Con .log").
bool names_device(const char* begin, const char* end) {
    for (const char* device = DEVICES; *device; device += text_length(device) + 1) {
        const char* at = begin;
        for (const char* want = device;; ++want) {
            if (*want == 0) {
                while (at < end && *at == ' ') ++at;
                if (at == end || *at == '.') return true;
                break;
            }
            if (at == end) break;
            char c = *at++;
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            if (*want != '#') {
                if (c != *want) break;
            } else if (c < '0' || c > '9') {
                // The superscripts in UTF-8: C2 B9, C2 B2, C2 B3.
                unsigned char next = at < end ? (unsigned char)*at : 0;
                if ((unsigned char)c != 0xC2 || (next != 0xB9 && (next & 0xFE) != 0xB2)) break;
                ++at;
            }
        }
    }
    return false;
}

}  // namespace

int entry_name_fault(const char* name, char* out, bool under_folder) {
    const char* in = name;
    char* put = out;
    if (*in == 0) return NAME_EMPTY;
    if (is_separator(*in)) {
        // Composing drops one leading separator, but only under a target folder.
        if (!under_folder) return NAME_LEAVES_FOLDER;
        ++in;
    }
    if (in[0] != 0 && in[1] == ':') return NAME_LEAVES_FOLDER;  // a drive
    for (;;) {
        const char* begin = in;
        int dots = 0;
        bool other = false;
        for (; *in && !is_separator(*in); ++in) {
            if (is_reserved(*in)) return NAME_RESERVED_CHARACTER;
            if (*in == '.') ++dots;
            else if (*in != ' ') other = true;
        }
        if (!other) {
            // Only dots and blanks: Windows reads two dots or more as the parent folder, one
            // dot alone as the folder itself (left out with its separator; a name cannot end
            // in it), and drops the rest to nothing.
            if (dots >= 2) return NAME_LEAVES_FOLDER;
            if (dots == 1 && in - begin == 1 && *in != 0) {
                ++in;
                continue;
            }
            if (*in == 0 && in == begin) break;  // the separator that ends a folder's name
            return NAME_EMPTY;
        }
        const char* end = in;
        while (end[-1] == '.' || end[-1] == ' ') --end;
        if (names_device(begin, end)) return NAME_DEVICE;
        while (begin < end) *put++ = *begin++;
        if (*in == 0) break;
        *put++ = *in++;
    }
    *put = 0;
    return NAME_SAFE;
}

bool path_exists(LPCSTR path) {
    FoundFile found;
    HANDLE find = sys_find_first(path, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

bool drive_is_valid(LPCSTR path) { return sys_drive_type(path[0]) > DRIVE_NO_ROOT_DIR; }

const char* file_name_part(const char* path) {
    // The first character is never taken as a separator: "\x" names the file "\x".
    for (size_t i = text_length(path); i-- > 1;)
        if (is_separator(path[i])) return path + i + 1;
    return path;
}

char* file_name_part(char* path) {
    return const_cast<char*>(file_name_part(static_cast<const char*>(path)));
}
