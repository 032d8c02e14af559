/*
 * Decides what text an entry's stored name stands for, and how a name is shown. decide_name tries
 * the UTF-8 flag, then a Unicode Path field whose CRC matches the stored bytes, then an iconv
 * conversion from a code page, and otherwise keeps the bytes; a form whose bytes do not read as
 * text sets a fault. created_name applies the extractor's naming rule, name_fault_text words its
 * faults, and escaped_name makes any name fit for a terminal.
 */
#include "tools/sfx/zip/entry_names.h"

#include <iconv.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "core/zip_format.h"
#include "engine/names.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

namespace {

// Marks that reorder or isolate text for display: shown escaped, never as they act.
bool changes_direction(uint32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

bool is_ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool is_utf8(const std::string& text) {
    return utf8_is_valid((const uint8_t*)text.data(), text.size());
}

bool text_from_code_page(const std::string& bytes, const std::string& code_page,
                         std::string& utf8) {
    utf8.clear();
    iconv_t converter = iconv_open("UTF-8", code_page.c_str());
    if (converter == (iconv_t)-1) return false;
    // A character takes at most 4 bytes in UTF-8, and a byte of the input is at most one.
    std::vector<char> out(bytes.size() * 4 + 4);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size(), out_left = out.size();
    char* at = out.data();
    // The second call, with no input, flushes any shift state the converter holds. The result
    // counts only when both calls succeed, so a byte outside the code page or a truncated sequence
    // leaves utf8 empty.
    bool done = iconv(converter, &in, &in_left, &at, &out_left) != (size_t)-1 &&
                iconv(converter, nullptr, nullptr, &at, &out_left) != (size_t)-1;
    iconv_close(converter);
    if (done) utf8.assign(out.data(), size_t(at - out.data()));
    return done;
}

bool parse_name_encoding(const std::string& text, NameEncoding& encoding) {
    std::string name = text;
    for (char& c : name) c = (char)std::toupper((unsigned char)c);
    // A bare number names a code page: "437" becomes "CP437", "932" becomes "CP932".
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        name = "CP" + name;
    std::string probe;
    // Converting one ASCII letter tests that iconv knows the name; encoding is changed only after
    // that succeeds.
    if (name.empty() || !text_from_code_page("a", name, probe)) return false;
    encoding.code_page = name;
    encoding.given = true;
    return true;
}

bool made_on_dos_or_windows(uint8_t system) {
    return system == SYSTEM_DOS || system == SYSTEM_OS2_HPFS || system == SYSTEM_NTFS ||
           system == SYSTEM_VFAT;
}

bool unicode_path_name(Bytes extra, const std::string& stored, std::string& name) {
    // Blocks before a malformed one still count, as the extractor reads them in turn.
    std::vector<zip::ExtraBlock> blocks;
    zip::split_extra(extra, blocks);
    for (const zip::ExtraBlock& block : blocks) {
        Bytes data = block.data;
        // The field is used only when it is version 1, longer than its fixed part (so its name is
        // not empty), and its CRC matches the stored name; otherwise a later block may still
        // match.
        if (block.id == EXTRA_UNICODE_PATH && data.size() > UNICODE_PATH_FIXED &&
            data[UNICODE_PATH_OFFSET_VERSION] == UNICODE_PATH_VERSION &&
            le32(data.data() + UNICODE_PATH_OFFSET_NAME_CRC) ==
                (uint32_t)crc32(0L, (const Bytef*)stored.data(), (uInt)stored.size())) {
            name.assign(data.begin() + UNICODE_PATH_FIXED, data.end());
            return true;
        }
    }
    return false;
}

DecidedName decide_name(const std::string& stored, uint16_t flags, Bytes extra,
                        uint8_t made_by_system, const NameEncoding& encoding) {
    DecidedName d;
    // The flag wins over every extra field: even a flagged name that is not UTF-8 keeps its stored
    // bytes, with a fault.
    if (flags & FLAG_UTF8_NAME) {
        d.text = stored;
        d.form = NameForm::utf8_flag;
        if (!is_utf8(stored)) d.fault = "its name is flagged as UTF-8 but is not valid UTF-8";
    } else if (unicode_path_name(extra, stored, d.text)) {
        d.form = NameForm::unicode_path;
        if (!is_utf8(d.text)) d.fault = "its Unicode Path field is not valid UTF-8";
    } else if (!is_ascii(stored) && (encoding.given || made_on_dos_or_windows(made_by_system))) {
        d.form = NameForm::code_page;
        if (!text_from_code_page(stored, encoding.code_page, d.text)) {
            d.text = stored;
            d.fault = "its name is not text in code page " + encoding.code_page;
        }
    } else {
        d.text = stored;
    }
    return d;
}

bool same_path(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Backslash and slash compare equal; every other byte must match exactly, case included.
        char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return false;
    }
    return true;
}

int created_name(const std::string& name, std::string& created) {
    created.clear();
    // c_str() would end the name at a NUL and hide the bytes after it, so a NUL is refused here,
    // as the rule refuses control characters.
    if (name.find('\0') != std::string::npos) return NAME_RESERVED_CHARACTER;
    std::vector<char> out(name.size() + 1);
    int fault = entry_name_fault(name.c_str(), out.data(), true);
    if (fault == NAME_SAFE) created = out.data();
    return fault;
}

const char* name_fault_text(int fault) {
    switch (fault) {
    case NAME_LEAVES_FOLDER: return "its name would be written outside the target folder";
    case NAME_DEVICE:
        return "its name has a part that Windows opens as a device (CON, PRN, AUX, NUL, COM0 to "
               "COM9, LPT0 to LPT9, CONIN$, CONOUT$, with any extension)";
    case NAME_RESERVED_CHARACTER:
        return "its name holds a character that Windows does not allow in names "
               "(: < > \" | ? * or a control character)";
    case NAME_EMPTY: return "its name, or a part of it, is empty";
    default: return "";
    }
}

std::string escaped_name(const std::string& name) {
    const uint8_t* bytes = (const uint8_t*)name.data();
    std::string out;
    for (size_t at = 0; at < name.size();) {
        uint32_t code;
        size_t step = utf8_decode(bytes + at, name.size() - at, &code);
        char escape[12] = "";
        // Bytes that do not decode (step 0) and control characters go out one byte at a time: 0xFF
        // becomes \xff, and a tab becomes \t.
        if (step == 0 || code < 0x20 || code == 0x7F) {
            step = 1;
            code = bytes[at];
            if (code == '\n') std::snprintf(escape, sizeof escape, "\\n");
            else if (code == '\t') std::snprintf(escape, sizeof escape, "\\t");
            else if (code == '\r') std::snprintf(escape, sizeof escape, "\\r");
            else std::snprintf(escape, sizeof escape, "\\x%02x", (unsigned)code);
        } else if (changes_direction(code)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", (unsigned)code);
        } else if (code == '\\') {
            std::snprintf(escape, sizeof escape, "\\\\");
        }
        // A character without an escape is copied as its step bytes of valid UTF-8.
        if (escape[0]) out += escape;
        else out.append(name, at, step);
        at += step;
    }
    return out;
}

std::string quoted_name(const std::string& name) { return "\"" + escaped_name(name) + "\""; }

}  // namespace sfx
