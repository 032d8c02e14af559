// Entry names as kestro-sfx decides them: which text a header's stored name stands for (UTF-8
// by flag bit 11 or a usable Unicode Path field, as the extractor reads them; else in a code
// page, or the bytes as they are), the extractor's own rule for the name that results
// (engine/names.h), and names written to a terminal. Names are bytes until decided here.
#pragma once
#include <cstdint>
#include <string>

#include "tools/sfx/zip/formats.h"

namespace sfx {

// Whether a name's bytes are all ASCII, and whether they are valid UTF-8.
bool is_ascii(const std::string& text);
bool is_utf8(const std::string& text);

// The code page of names stored without a UTF-8 form (--name-encoding).
struct NameEncoding {
    std::string code_page = "CP437";  // as iconv names it
    // Named by the user: every such name is read in it. By default only names made on DOS,
    // OS/2 or Windows are (in code page 437, as unzip reads them); the bytes of names made
    // elsewhere are kept (on Linux, in practice UTF-8).
    bool given = false;
};

// --name-encoding's value: "cp932", "CP1252", "437", or another name iconv knows. False when
// iconv cannot convert from it.
bool parse_name_encoding(const std::string& text, NameEncoding& encoding);

// bytes in code_page as UTF-8; false when a byte sequence is not a character of it.
bool text_from_code_page(const std::string& bytes, const std::string& code_page,
                         std::string& utf8);

enum class NameForm {
    utf8_flag,     // flag bit 11: the stored bytes are UTF-8
    unicode_path,  // an Info-ZIP Unicode Path field the extractor uses
    code_page,     // converted from the code page of NameEncoding
    bytes,         // the stored bytes, as they are
};

struct DecidedName {
    std::string text;  // UTF-8, or for NameForm::bytes the stored bytes
    NameForm form = NameForm::bytes;
    std::string fault;  // why the name cannot be read as its form says; empty when it can
};

// The name a header gives its entry, from its stored name, flags and extra field, and the
// writer's system (the central header's "made by"). A flagged name ignores the extra field, as
// the extractor does.
DecidedName decide_name(const std::string& stored, uint16_t flags, Bytes extra,
                        uint8_t made_by_system, const NameEncoding& encoding);

// The name of the Unicode Path field in an extra field, when there is one the extractor uses:
// version 1, its CRC that of the stored name, not empty.
bool unicode_path_name(Bytes extra, const std::string& stored, std::string& name);

// The writer's system of a local header that no central header lists: its bytes are kept.
constexpr uint8_t UNKNOWN_SYSTEM = 0xFF;

// True for the systems whose writers store names in the OEM code page.
bool made_on_dos_or_windows(uint8_t system);

// True when a and b name the same path, '\' and '/' alike separators.
bool same_path(const std::string& a, const std::string& b);

// The extractor's rule (engine/names.h) for the name it creates for name, under a target
// folder: NAME_SAFE and that name in created, or the fault. A NUL inside name is a control
// character to the rule, as the extractor takes it.
int created_name(const std::string& name, std::string& created);
// What a fault of the rule means, for the builder's and the listing's words.
const char* name_fault_text(int fault);

// A name for a terminal or a message: valid UTF-8 as it is, but control characters as \n, \t,
// \r or \xNN, the marks that change the direction of text as \uXXXX (so that "evil\u202Etxt.exe"
// cannot pass for "evilexe.txt"), a backslash as \\, and bytes that are not valid UTF-8 as
// \xNN.
std::string escaped_name(const std::string& name);
// The escaped name in double quotes, for a message.
std::string quoted_name(const std::string& name);

}  // namespace sfx
