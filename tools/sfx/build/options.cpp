/*
 * Fills BuildOptions from the parsed command line of the build and checks them before anything is
 * read. take_option handles one given option at a time: it stores header texts and flag bits
 * through the two tables, and parses and checks the values that have a form. parse_build_options
 * then checks the options together, so the order they are given in does not matter. These checks
 * cover the required output and inputs, options that need another option, UTF-8 and length limits
 * of every text, and the total size of the header text region built by header_texts.
 */
#include "tools/sfx/build/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/bytes.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"

namespace sfx {

namespace {

// Longest text each header text's destination in the stub holds, in characters.
struct TextSlot {
    // Which option fills the slot, its index in BuildOptions::texts, and its limit as counted by
    // text_units.
    OptionId option;
    size_t index;
    size_t limit;
};
// take_option stores each listed option's value in its slot, and parse_build_options checks its
// length against the slot's limit.
constexpr TextSlot TEXT_SLOTS[] = {
    {OptionId::default_folder, HEADER_TEXT_FOLDER, PATH_CHARS},
    {OptionId::message, HEADER_TEXT_MESSAGE, MESSAGE_CHARS},
    {OptionId::title, HEADER_TEXT_TITLE, TITLE_CHARS},
    {OptionId::info_text, HEADER_TEXT_INFO, INFO_CHARS},
    {OptionId::run, HEADER_TEXT_COMMAND, COMMAND_CHARS},
    {OptionId::run_args, HEADER_TEXT_PARAMETERS, COMMAND_CHARS},
    {OptionId::silent_args, HEADER_TEXT_SILENT_PARAMETERS, COMMAND_CHARS},
};

// The options that only set a bit of the configuration block.
struct FlagOption {
    OptionId option;
    uint32_t flags;
};
// Each listed option only ORs its bits into o.flags; SFX_CRC_SKIPS_PE_HEADERS is already in the
// default flags, so giving it matters only after --crc-covers-pe-headers.
constexpr FlagOption FLAG_OPTIONS[] = {
    {OptionId::auto_mode, SFX_AUTO},
    {OptionId::overwrite_default, SFX_OVERWRITE_DEFAULT},
    {OptionId::ask_password, SFX_PASSWORD},
    {OptionId::title_as_caption, SFX_TITLE_AS_CAPTION},
    {OptionId::install_verb, SFX_INSTALL_VERB},
    {OptionId::installer, SFX_INSTALLER},
    {OptionId::crc_skips_pe_headers, SFX_CRC_SKIPS_PE_HEADERS},  // the default
    {OptionId::span_exe_volumes, SFX_SPAN_EXE_VOLUMES},
};

// The only keys --version-info accepts, compared case-sensitively.
constexpr const char* VERSION_KEYS[] = {"CompanyName",    "ProductName",   "FileDescription",
                                        "FileVersion",    "ProductVersion", "LegalCopyright"};
// Counted in bytes of the UTF-8 text, not in characters.
constexpr size_t VERSION_TEXT_MAX = 200;

// The command's ending in lower case, when its file name has more than the ending ("" else).
std::string command_ending(const std::string& command) {
    // Backslash, slash and colon all end a folder or drive part, so "C:setup.exe" and
    // "dir\\setup.exe" both give the file "setup.exe".
    size_t name = command.find_last_of("\\/:");
    std::string file = name == std::string::npos ? command : command.substr(name + 1);
    // The file name needs at least one character before a four-character ending: ".exe" alone
    // gives "", "a.EXE" gives ".exe".
    if (file.size() < 5) return {};
    std::string ending = file.substr(file.size() - 4);
    for (char& c : ending) c = char(std::tolower((unsigned char)c));
    return ending;
}

// A command the stub starts itself and waits for (installer mode, a silent run): a program, a
// batch file (through the command interpreter) or a package (through the Windows Installer). A
// document would go to whatever program the shell finds for it, perhaps one that is running
// already, and then there is nothing to wait for.
bool waitable_program(const std::string& command) {
    // The ending is already lower case, so "SETUP.MSI" counts as a package.
    std::string ending = command_ending(command);
    return ending == ".exe" || ending == ".com" || ending == ".bat" || ending == ".cmd" ||
           ending == ".msi";
}

// Shown in the usage errors of --silent-args and --installer.
const char* const WAITABLE_ENDINGS = "(.exe, .com, .bat, .cmd or .msi)";

// SIZE as given to --span: bytes, or with a k or m suffix (1024, 1048576). False when malformed.
bool parse_span_size(const std::string& text, uint64_t& bytes) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The check comes before each digit, so n stays below about 4.3e10; even after the m
        // multiplier (about 4.5e16) it fits in 64 bits.
        if (n > 0xFFFFFFFFull) return false;
        n = n * 10 + uint64_t(text[i++] - '0');
    }
    // No leading digit, as in "" or "k", is malformed.
    if (i == 0) return false;
    std::string rest = text.substr(i);
    // "64k" gives 65536 and "2m" gives 2097152.
    if (rest == "k" || rest == "K") n *= 1024;
    else if (rest == "m" || rest == "M") n *= 1024 * 1024;
    else if (!rest.empty()) return false;
    bytes = n;
    return true;
}

// Takes one option's value; a usage error (reported) returns false.
bool take_option(const GivenOption& given, BuildOptions& o) {
    const std::string& value = given.value;
    if (!given.language.empty()) {
        // --message:de and the like: the publisher's text in one language, not a header text.
        OptionId id = given.row->id;
        // A language suffix is taken only for message, title and info; anything else that is not
        // message or title lands in the info slot.
        int which = id == OptionId::message ? PUBLISHER_MESSAGE
                    : id == OptionId::title ? PUBLISHER_TITLE
                                            : PUBLISHER_INFO;
        o.languages.texts[given.language][which] = value;
        // A title in one language also counts as a custom title, as a plain --title does below.
        if (id == OptionId::title) o.flags |= SFX_CUSTOM_TITLE;
        return true;
    }
    // A repeated header text option keeps its last value.
    for (const TextSlot& slot : TEXT_SLOTS)
        if (given.row->id == slot.option) o.texts[slot.index] = value;
    for (const FlagOption& flag : FLAG_OPTIONS)
        if (given.row->id == flag.option) o.flags |= flag.flags;
    switch (given.row->id) {
    case OptionId::output: o.output = value; break;
    case OptionId::stub: o.stub = value; break;
    case OptionId::title: o.flags |= SFX_CUSTOM_TITLE; break;
    // This and --crc-skips-pe-headers change the same bit, so the one given last wins.
    case OptionId::crc_covers_pe_headers: o.flags &= ~DWORD(SFX_CRC_SKIPS_PE_HEADERS); break;
    case OptionId::no_crc: o.no_crc = true; break;
    case OptionId::quiet: o.quiet = true; break;
    case OptionId::icon: o.icon = value; break;
    case OptionId::language: o.languages.fixed = value; break;
    case OptionId::languages: {
        std::string error;
        if (!parse_languages(value, o.languages, error)) {
            usage_error(Command::build, error);
            return false;
        }
        break;
    }
    case OptionId::name_encoding:
        if (!parse_name_encoding(value, o.encoding)) {
            usage_error(Command::build, "--name-encoding: no code page " + value +
                                            " known to iconv");
            return false;
        }
        break;
    case OptionId::encrypt:
        o.encrypt = true;
        o.password = value;
        // Encrypting also sets the flag that makes the stub ask for the password.
        o.flags |= SFX_PASSWORD;
        break;
    case OptionId::encrypt_method:
        if (value != "aes256" && value != "zipcrypto") {
            usage_error(Command::build,
                        "--encrypt-method takes aes256 or zipcrypto, not '" + value + "'");
            return false;
        }
        // Only recorded here; parse_build_options checks afterwards that --encrypt was given too,
        // whatever the order.
        o.zipcrypto = value == "zipcrypto";
        o.method_given = true;
        break;
    case OptionId::ask:
        if (value == "yesno") {
            // Clearing OKCANCEL lets a later --ask yesno override an earlier --ask okcancel.
            o.flags = (o.flags & ~DWORD(SFX_PROMPT_OKCANCEL)) | SFX_PROMPT_ASKS;
        } else if (value == "okcancel") {
            o.flags |= SFX_PROMPT_ASKS | SFX_PROMPT_OKCANCEL;
        } else {
            usage_error(Command::build, "--ask takes yesno or okcancel, not '" + value + "'");
            return false;
        }
        break;
    case OptionId::span:
        // Zero is refused because span_size 0 means a single file.
        if (!parse_span_size(value, o.span_size) || o.span_size == 0) {
            usage_error(Command::build,
                        "--span takes a size in bytes, or with k or m, not '" + value + "'");
            return false;
        }
        o.flags |= SFX_SPANNED;
        break;
    case OptionId::level:
    case OptionId::threads: {
        bool level = given.row->id == OptionId::level;
        // Levels run from 0 to PACK_LEVEL_MAX and threads from 1 to 1024.
        unsigned long lowest = level ? 0 : 1, highest = level ? PACK_LEVEL_MAX : 1024;
        char* end = nullptr;
        unsigned long n = std::strtoul(value.c_str(), &end, 10);
        // strtoul alone would accept " 3", "+3" or "-1" and would stop at "3x". The leading digit
        // check and *end rule these out, and an overflowing value comes back as ULONG_MAX, which
        // is above either limit.
        if (value.empty() || !std::isdigit((unsigned char)value[0]) || *end != 0 || n < lowest ||
            n > highest) {
            usage_error(Command::build, std::string(given.row->name) + " takes a number from " +
                                            std::to_string(lowest) + " to " +
                                            std::to_string(highest) + ", not '" + value + "'");
            return false;
        }
        if (level)
            o.level = int(n);
        else
            o.threads = unsigned(n);
        break;
    }
    case OptionId::version_info: {
        // Without '=' the key is the whole value and split is npos, which is refused just below.
        size_t split = value.find('=');
        std::string key = value.substr(0, split);
        if (split == std::string::npos ||
            std::find_if(std::begin(VERSION_KEYS), std::end(VERSION_KEYS),
                         [&](const char* k) { return key == k; }) == std::end(VERSION_KEYS)) {
            usage_error(Command::build,
                        "--version-info takes KEY=VALUE with KEY one of CompanyName, "
                        "ProductName, FileDescription, FileVersion, ProductVersion, "
                        "LegalCopyright; not '" + value + "'");
            return false;
        }
        // Everything after the first '=' is the text, so the text itself may contain '='.
        std::string text = value.substr(split + 1);
        if (!utf8_is_valid((const uint8_t*)text.data(), text.size()) ||
            text.size() > VERSION_TEXT_MAX) {
            usage_error(Command::build, "--version-info " + key +
                                            " must be UTF-8 text of at most " +
                                            std::to_string(VERSION_TEXT_MAX) + " bytes");
            return false;
        }
        // The numeric version comes from the text: one that has none would silently stay the
        // stub's.
        uint16_t parts[4];
        if ((key == "FileVersion" || key == "ProductVersion") && !version_parts(text, parts)) {
            usage_error(Command::build, "--version-info " + key + " must begin with a version "
                                        "number (1.2.3.4, each part at most 65535), not '" +
                                            text + "'");
            return false;
        }
        // A key given twice is kept twice, in the order given.
        o.version_info.push_back({key, text});
        break;
    }
    default: break;  // a header text or a flag, taken above
    }
    return true;
}

}  // namespace

std::vector<uint8_t> header_texts(const BuildOptions& o) {
    size_t count = HEADER_TEXT_COUNT;
    while (count > HEADER_TEXT_PARAMETERS && o.texts[count - 1].empty()) --count;
    std::vector<uint8_t> texts;
    for (size_t i = 0; i < count; ++i) {
        texts.insert(texts.end(), o.texts[i].begin(), o.texts[i].end());
        // Each text ends with a NUL, so an empty text still takes one byte.
        texts.push_back(0);
    }
    return texts;
}

bool version_parts(const std::string& text, uint16_t* parts) {
    uint16_t found[4] = {};
    size_t at = 0;
    int n = 0;
    while (n < 4 && at < text.size() && std::isdigit(uint8_t(text[at]))) {
        unsigned long v = 0;
        // The loop stops as soon as v passes 65535, so a long run of digits cannot overflow v.
        while (at < text.size() && std::isdigit(uint8_t(text[at])) && v <= 65535)
            v = v * 10 + unsigned(text[at++] - '0');
        if (v > 65535) return false;
        found[n++] = uint16_t(v);
        // A dot leads to the next part, and anything else ends the version: "1.2 beta" gives 1, 2,
        // 0, 0. "1." gives a single part.
        if (at < text.size() && text[at] == '.') ++at;
        else break;
    }
    // Text that does not begin with a digit, such as "v1.2", has no version.
    if (n == 0) return false;
    // Parts not given are zero, and parts is written only on success.
    std::copy(found, found + 4, parts);
    return true;
}

int parse_build_options(int argc, char** argv, BuildOptions& o) {
    CommandLine line;
    if (!parse_command_line(Command::build, argc, argv, line)) return SFX_EXIT_USAGE;
    if (line.help) {
        print_command_help(Command::build, stdout);
        // Help returns SFX_EXIT_OK rather than SFX_GO_ON, so cmd_build stops without running a
        // step.
        return SFX_EXIT_OK;
    }
    for (const GivenOption& given : line.options)
        if (!take_option(given, o)) return SFX_EXIT_USAGE;
    o.inputs = line.operands;
    auto usage = [](const std::string& why) { return usage_error(Command::build, why); };
    if (o.output.empty()) return usage("no output file given (-o OUT.exe)");
    if (o.inputs.empty()) return usage("no input given (files, folders or one .zip)");
    // The checks from here on see every option at once, so an option may come before or after the
    // one it needs.
    if ((o.flags & SFX_SPAN_EXE_VOLUMES) && !(o.flags & SFX_SPANNED))
        return usage("--span-exe-volumes needs --span SIZE");
    if (o.encrypt && o.password.empty()) return usage("--encrypt needs a password");
    if (o.method_given && !o.encrypt) return usage("--encrypt-method needs --encrypt PASSWORD");
    // The stub gives a typed password to the keys as UTF-8 first: the builder encrypts with it.
    if (!utf8_is_valid((const uint8_t*)o.password.data(), o.password.size()))
        return usage("--encrypt takes a password in UTF-8");
    // PASSWORD_MAX is compared with text_units, not with the password's byte count.
    if (text_units(o.password.data(), o.password.size()) > PASSWORD_MAX)
        return usage("the password is longer than the " + std::to_string(PASSWORD_MAX) +
                     " characters the stub reads");
    for (const TextSlot& slot : TEXT_SLOTS) {
        const std::string& text = o.texts[slot.index];
        const char* name = "";
        // The option's name is looked up only for the messages; it stays "" if the table has no
        // such row.
        for (const OptionRow& row : option_table())
            if (row.id == slot.option) name = row.name;
        if (!utf8_is_valid((const uint8_t*)text.data(), text.size()))
            return usage(std::string(name) + " is not valid UTF-8 text");
        size_t length = text_units(text.data(), text.size());
        if (length > slot.limit)
            return usage(std::string(name) + " is " + std::to_string(length) +
                         " characters long; at most " + std::to_string(slot.limit) + " fit");
    }
    // Every language's message, title and info must meet the same UTF-8 rule and limits as the
    // plain texts.
    for (const auto& [tag, texts] : o.languages.texts) {
        for (const TextSlot& slot : TEXT_SLOTS) {
            int which = slot.option == OptionId::message ? PUBLISHER_MESSAGE
                        : slot.option == OptionId::title ? PUBLISHER_TITLE
                        : slot.option == OptionId::info_text ? PUBLISHER_INFO
                                                             : -1;
            if (which < 0) continue;
            const std::string& text = texts[size_t(which)];
            std::string name = (which == PUBLISHER_MESSAGE ? "--message:"
                                : which == PUBLISHER_TITLE ? "--title:"
                                                           : "--info:") + tag;
            if (!utf8_is_valid((const uint8_t*)text.data(), text.size()))
                return usage(name + " is not valid UTF-8 text");
            size_t length = text_units(text.data(), text.size());
            if (length > slot.limit)
                return usage(name + " is " + std::to_string(length) + " characters long; at most " +
                             std::to_string(slot.limit) + " fit");
        }
    }
    if (std::string why; !check_languages(o.languages, why)) return usage(why);
    if (o.texts[HEADER_TEXT_COMMAND].empty() && !o.texts[HEADER_TEXT_PARAMETERS].empty())
        return usage("--run-args needs --run (the command they are passed to)");
    if (o.texts[HEADER_TEXT_COMMAND].empty() && (o.flags & SFX_INSTALL_VERB))
        return usage("--install-verb needs --run (the document to open with Install)");
    const std::string& run = o.texts[HEADER_TEXT_COMMAND];
    if (run.empty() && !o.texts[HEADER_TEXT_SILENT_PARAMETERS].empty())
        return usage("--silent-args needs --run (the program they are passed to)");
    // An empty run fails waitable_program, but that case is already refused above.
    if (!o.texts[HEADER_TEXT_SILENT_PARAMETERS].empty() && !waitable_program(run))
        return usage("--silent-args needs a program to wait for " + std::string(WAITABLE_ENDINGS) +
                     ", not the document '" + run + "'");
    if (o.flags & SFX_INSTALLER) {
        if (run.empty()) return usage("--installer needs --run (the program to run and wait for)");
        if (!waitable_program(run))
            return usage("--installer needs a program to wait for " +
                         std::string(WAITABLE_ENDINGS) + ", not the document '" + run + "'");
        // The folder text is refused outright with --installer, not ignored.
        if (!o.texts[HEADER_TEXT_FOLDER].empty())
            return usage("--folder is never used with --installer, which extracts into a new "
                         "temporary folder; leave --folder out");
        // With --installer, --install-verb is kept only when the command is a .msi package.
        if ((o.flags & SFX_INSTALL_VERB) && command_ending(run) != ".msi")
            return usage("--install-verb does nothing with --installer and the program '" + run +
                         "', which installer mode starts itself; leave --install-verb out");
    }
    // The size is measured after header_texts has trimmed trailing empty texts, NULs included.
    size_t region = header_texts(o).size();
    if (region > HEADER_TEXTS_MAX)
        return usage("the header texts take " + std::to_string(region) +
                     " bytes with their NULs; at most " + std::to_string(size_t(HEADER_TEXTS_MAX)) +
                     " fit");
    return SFX_GO_ON;
}

}  // namespace sfx
