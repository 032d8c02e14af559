// kestro-sfx build: the stub, its filled configuration block and a last section with the header
// texts and a ZIP archive whose offsets count from the start of the file, so that the result is
// both a program and an ordinary ZIP file. Each input (the stub, an icon, a .zip) is opened
// once; a .zip that needs no rewriting is copied from its descriptor, not read into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "engine/names.h"
#include "platform/bytes.h"
#include "startup/config.h"
#include "tools/sfx/aes_entry.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/formats.h"
#include "tools/sfx/input.h"
#include "tools/sfx/languages.h"
#include "tools/sfx/pack.h"
#include "tools/sfx/pe.h"
#include "tools/sfx/pe_finish.h"
#include "tools/sfx/pe_resources.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/sfx_file.h"
#include "tools/sfx/span.h"
#include "tools/sfx/zipnorm.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t SECTION_CHARACTERISTICS = 0xE2000040;
constexpr uint16_t COMPLETION_MARKER = 1;

// Longest text each header text's destination in the stub holds, in characters.
struct TextSlot {
    OptionId option;
    size_t index;
    size_t limit;
};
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

struct BuildOptions {
    std::string output;
    std::string stub;
    std::string texts[HEADER_TEXT_COUNT];  // the sixth and seventh only when needed
    // The PE headers stay outside the CRC by default, so that the file can be signed and
    // its header checksum written last. The header texts are UTF-8.
    uint32_t flags = SFX_CRC_SKIPS_PE_HEADERS | SFX_UTF8_TEXTS;
    bool no_crc = false;
    bool encrypt = false;
    bool zipcrypto = false;  // --encrypt-method zipcrypto
    bool method_given = false;
    std::string password;
    uint64_t span_size = 0;  // 0: one file
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> version_info;
    std::string icon;
    bool quiet = false;
    NameEncoding encoding;  // of names in a .zip input stored without a UTF-8 form
    LanguageOptions languages;
    int level = PACK_DEFAULT_LEVEL;
    unsigned threads = 0;  // 0: one per core
};

constexpr const char* VERSION_KEYS[] = {"CompanyName",    "ProductName",   "FileDescription",
                                        "FileVersion",    "ProductVersion", "LegalCopyright"};
constexpr size_t VERSION_TEXT_MAX = 200;

// The header texts as they go into the file: texts 0 to 4, then the post-extraction parameters
// and the silent parameters only as far as there are any, so that files without them keep the
// five-text layout.
std::vector<uint8_t> header_texts(const BuildOptions& o) {
    size_t count = HEADER_TEXT_COUNT;
    while (count > HEADER_TEXT_PARAMETERS && o.texts[count - 1].empty()) --count;
    std::vector<uint8_t> texts;
    for (size_t i = 0; i < count; ++i) {
        texts.insert(texts.end(), o.texts[i].begin(), o.texts[i].end());
        texts.push_back(0);
    }
    return texts;
}

// The command's ending in lower case, when its file name has more than the ending ("" else).
std::string command_ending(const std::string& command) {
    size_t name = command.find_last_of("\\/:");
    std::string file = name == std::string::npos ? command : command.substr(name + 1);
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
    std::string ending = command_ending(command);
    return ending == ".exe" || ending == ".com" || ending == ".bat" || ending == ".cmd" ||
           ending == ".msi";
}

const char* const WAITABLE_ENDINGS = "(.exe, .com, .bat, .cmd or .msi)";

// "1.2.3.4" (or its leading numbers) as the four parts of a fixed version; false if none.
bool version_parts(const std::string& text, uint16_t* parts) {
    uint16_t found[4] = {};
    size_t at = 0;
    int n = 0;
    while (n < 4 && at < text.size() && std::isdigit(uint8_t(text[at]))) {
        unsigned long v = 0;
        while (at < text.size() && std::isdigit(uint8_t(text[at])) && v <= 65535)
            v = v * 10 + unsigned(text[at++] - '0');
        if (v > 65535) return false;
        found[n++] = uint16_t(v);
        if (at < text.size() && text[at] == '.') ++at;
        else break;
    }
    if (n == 0) return false;
    std::copy(found, found + 4, parts);
    return true;
}

// Takes one option's value; a usage error (reported) returns false.
bool take_option(const GivenOption& given, BuildOptions& o) {
    const std::string& value = given.value;
    if (!given.language.empty()) {
        // --message:de and the like: the publisher's text in one language, not a header text.
        OptionId id = given.row->id;
        int which = id == OptionId::message ? PUBLISHER_MESSAGE
                    : id == OptionId::title ? PUBLISHER_TITLE
                                            : PUBLISHER_INFO;
        o.languages.texts[given.language][which] = value;
        if (id == OptionId::title) o.flags |= SFX_CUSTOM_TITLE;
        return true;
    }
    for (const TextSlot& slot : TEXT_SLOTS)
        if (given.row->id == slot.option) o.texts[slot.index] = value;
    for (const FlagOption& flag : FLAG_OPTIONS)
        if (given.row->id == flag.option) o.flags |= flag.flags;
    switch (given.row->id) {
    case OptionId::output: o.output = value; break;
    case OptionId::stub: o.stub = value; break;
    case OptionId::title: o.flags |= SFX_CUSTOM_TITLE; break;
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
        o.flags |= SFX_PASSWORD;
        break;
    case OptionId::encrypt_method:
        if (value != "aes256" && value != "zipcrypto") {
            usage_error(Command::build,
                        "--encrypt-method takes aes256 or zipcrypto, not '" + value + "'");
            return false;
        }
        o.zipcrypto = value == "zipcrypto";
        o.method_given = true;
        break;
    case OptionId::ask:
        if (value == "yesno") {
            o.flags = (o.flags & ~DWORD(SFX_PROMPT_OKCANCEL)) | SFX_PROMPT_ASKS;
        } else if (value == "okcancel") {
            o.flags |= SFX_PROMPT_ASKS | SFX_PROMPT_OKCANCEL;
        } else {
            usage_error(Command::build, "--ask takes yesno or okcancel, not '" + value + "'");
            return false;
        }
        break;
    case OptionId::span:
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
        unsigned long lowest = level ? 0 : 1, highest = level ? PACK_LEVEL_MAX : 1024;
        char* end = nullptr;
        unsigned long n = std::strtoul(value.c_str(), &end, 10);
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
        o.version_info.push_back({key, text});
        break;
    }
    default: break;  // a header text or a flag, taken above
    }
    return true;
}

// Returns -1 when the arguments are usable, else the exit status (SFX_EXIT_OK for --help).
int parse_options(int argc, char** argv, BuildOptions& o) {
    CommandLine line;
    if (!parse_command_line(Command::build, argc, argv, line)) return SFX_EXIT_USAGE;
    if (line.help) {
        print_command_help(Command::build, stdout);
        return SFX_EXIT_OK;
    }
    for (const GivenOption& given : line.options)
        if (!take_option(given, o)) return SFX_EXIT_USAGE;
    o.inputs = line.operands;
    auto usage = [](const std::string& why) { return usage_error(Command::build, why); };
    if (o.output.empty()) return usage("no output file given (-o OUT.exe)");
    if (o.inputs.empty()) return usage("no input given (files, folders or one .zip)");
    if ((o.flags & SFX_SPAN_EXE_VOLUMES) && !(o.flags & SFX_SPANNED))
        return usage("--span-exe-volumes needs --span SIZE");
    if (o.encrypt && o.password.empty()) return usage("--encrypt needs a password");
    if (o.method_given && !o.encrypt) return usage("--encrypt-method needs --encrypt PASSWORD");
    // The stub gives a typed password to the keys as UTF-8 first: the builder encrypts with it.
    if (!utf8_is_valid((const uint8_t*)o.password.data(), o.password.size()))
        return usage("--encrypt takes a password in UTF-8");
    if (text_units(o.password.data(), o.password.size()) > PASSWORD_MAX)
        return usage("the password is longer than the " + std::to_string(PASSWORD_MAX) +
                     " characters the stub reads");
    for (const TextSlot& slot : TEXT_SLOTS) {
        const std::string& text = o.texts[slot.index];
        const char* name = "";
        for (const OptionRow& row : option_table())
            if (row.id == slot.option) name = row.name;
        if (!utf8_is_valid((const uint8_t*)text.data(), text.size()))
            return usage(std::string(name) + " is not valid UTF-8 text");
        size_t length = text_units(text.data(), text.size());
        if (length > slot.limit)
            return usage(std::string(name) + " is " + std::to_string(length) +
                         " characters long; at most " + std::to_string(slot.limit) + " fit");
    }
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
    if (!o.texts[HEADER_TEXT_SILENT_PARAMETERS].empty() && !waitable_program(run))
        return usage("--silent-args needs a program to wait for " + std::string(WAITABLE_ENDINGS) +
                     ", not the document '" + run + "'");
    if (o.flags & SFX_INSTALLER) {
        if (run.empty()) return usage("--installer needs --run (the program to run and wait for)");
        if (!waitable_program(run))
            return usage("--installer needs a program to wait for " +
                         std::string(WAITABLE_ENDINGS) + ", not the document '" + run + "'");
        if (!o.texts[HEADER_TEXT_FOLDER].empty())
            return usage("--folder is never used with --installer, which extracts into a new "
                         "temporary folder; leave --folder out");
        if ((o.flags & SFX_INSTALL_VERB) && command_ending(run) != ".msi")
            return usage("--install-verb does nothing with --installer and the program '" + run +
                         "', which installer mode starts itself; leave --install-verb out");
    }
    size_t region = header_texts(o).size();
    if (region > HEADER_TEXTS_MAX)
        return usage("the header texts take " + std::to_string(region) +
                     " bytes with their NULs; at most " + std::to_string(size_t(HEADER_TEXTS_MAX)) +
                     " fit");
    return -1;
}

}  // namespace

// The stub that goes with this tool: beside it as the build tree lays it out, or in the share
// folder of the prefix it is installed in. Never the build tree's by its compiled-in path: an
// installed tool would take a stub that a later build changed, or that is gone with the tree.
std::string default_stub(std::string& tried) {
    std::vector<std::string> candidates;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back((self.parent_path() / "stub-i686" / "kestro-stub.exe").string());
#ifdef KESTRO_DATADIR
        candidates.push_back(
            (self.parent_path().parent_path() / KESTRO_DATADIR / "kestro-stub.exe").string());
#endif
    }
    for (const std::string& c : candidates) {
        if (fs::is_regular_file(c, ec)) return c;
        tried += (tried.empty() ? "" : ", ") + c;
    }
    return {};
}

namespace {

bool ends_with_zip(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".zip";
}

// What the stub would refuse in the middle of a run is refused here, naming the entry, so that
// a publisher learns it before shipping: names the stub cannot read (flagged as UTF-8 and not,
// or not text in the code page they are read in), names longer than the stub's 200 characters
// (in the local and central headers and in a Unicode Path field it would use), names the rule
// for names refuses (engine/names.h: outside the target folder, devices, characters Windows
// does not allow, empty parts), methods other than stored and deflated (inside AES or not),
// encrypted entries too short for what encryption adds, and encrypted entries in a file that
// would not ask for a password (the user would get "No password specified"). zip is
// normalised: each name is decided as the stub decides it from the local header, which now says
// what the central one says; a name in a code page is checked as read in encoding (the stub
// reads it in the ANSI code page of its Windows). The names of the files go to files, as the
// stub names them.
bool check_zip_entries(Bytes zip, const NameEncoding& encoding, bool asks_password,
                       std::vector<std::string>& files, std::string& error) {
    ArchiveRecords records;
    if (!read_archive(zip, records, error, encoding)) return false;
    for (const ArchiveEntry& e : records.entries) {
        const std::string& name = e.decided;
        if (std::max<size_t>(e.name.size(), e.local.name_length) > ENTRY_NAME_BYTES ||
            text_units(e.name.data(), e.name.size()) > ENTRY_NAME_MAX ||
            text_units(name.data(), name.size()) > ENTRY_NAME_MAX) {
            error = "entry name longer than " + std::to_string(ENTRY_NAME_MAX) +
                    " characters: " + escaped_name(name);
            return false;
        }
        // The stub reads the local header; normalising gave it the central sizes.
        const zip::LocalHeader& local = e.local;
        bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        bool data = !folder && local.packed_size > 0;
        AesField aes{};
        bool is_aes = is_aes_entry(local.method, local.flags, e.local_extra, aes);
        std::string reason, created;
        int fault = NAME_SAFE;
        if (!e.name_fault.empty())
            reason = e.name_fault;
        else if ((fault = created_name(name, created)) != NAME_SAFE)
            reason = name_fault_text(fault);
        else if (data && local.method == METHOD_AES && !is_aes)
            reason = "it is marked AES-encrypted (method 99) without the encryption flag and an "
                     "AES field for stored or deflated data, which the self-extractor needs";
        else if (data && !is_aes && local.method != METHOD_STORED &&
                 local.method != METHOD_DEFLATED)
            reason = "it is compressed with method " + std::to_string(local.method) +
                     ", which the self-extractor does not read (only stored and deflated)";
        else if (!folder && is_aes && local.packed_size < aes_overhead(aes.strength))
            reason = "it is AES-encrypted but shorter than its salt, password verification "
                     "value and authentication code";
        else if (!folder && !is_aes && (local.flags & FLAG_ENCRYPTED) &&
                 local.packed_size < ENCRYPTION_HEADER_SIZE)
            reason = "it is encrypted but shorter than its 12-byte encryption header";
        else if (!folder && (local.flags & FLAG_ENCRYPTED) && !asks_password)
            reason = "it is encrypted; give --password, so that the self-extractor asks for the "
                     "password (without it the user gets \"No password specified\")";
        if (!reason.empty()) {
            error = "entry " + escaped_name(name) + ": " + reason;
            return false;
        }
        if (!folder) files.push_back(created);
    }
    return true;
}

// The archive as it will lie at archive_start, its offsets counted from the file's start: the
// first copy_length bytes of the input .zip (entry data, taken over unchanged), then the bytes
// of rest. A .zip that needs no rewriting is copied that way, so that its size costs no
// memory; files to pack and archives to normalise are made in memory.
struct ArchivePlan {
    const InputFile* copy_from = nullptr;
    uint64_t copy_length = 0;
    std::vector<uint8_t> rest;
    uint64_t size() const { return copy_length + rest.size(); }
};

// The records of a normalised archive at offset 0: the checks the stub's walk relies on, and
// the names' lengths.
bool check_zip_records(Bytes zip, const ZipLayout& layout, const NameEncoding& encoding,
                       bool asks_password, std::vector<std::string>& files, std::string& error) {
    bool starts_right = zip::signature_at(zip, 0, layout.entries ? SIG_LOCAL : SIG_END);
    if (!starts_right || !zip::signature_at(zip, layout.end_record_offset, SIG_END)) {
        error = "the archive does not start with a local header";
        return false;
    }
    return check_zip_entries(zip, encoding, asks_password, files, error);
}

// The archive of a .zip input: the input itself where it needs no rewriting, else its
// normalised copy; the names of its files go to files. Failures are about the input.
bool archive_from_zip(const InputFile& input, uint32_t archive_start,
                      const NameEncoding& encoding, bool asks_password, ArchivePlan& plan,
                      ZipLayout& layout, std::vector<std::string>& files, std::string& error) {
    Bytes zip = input.bytes();
    NameOptions names(NameRewrite::for_builder, encoding);
    if (zip_is_normal(zip, layout, names)) {
        if (!check_zip_records(zip, layout, encoding, asks_password, files, error)) return false;
        if (uint64_t(archive_start) + zip.size() > OFFSET_LIMIT) {
            error = "the self-extractor would be larger than 2 GiB";
            return false;
        }
        // Only the central directory and the end record hold offsets.
        plan.copy_from = &input;
        plan.copy_length = layout.central_offset;
        plan.rest.assign(zip.begin() + layout.central_offset, zip.end());
        ZipLayout tail = layout;
        tail.central_offset = 0;
        tail.end_record_offset -= layout.central_offset;
        shift_zip_offsets(plan.rest, tail, archive_start);
        return true;
    }
    if (!normalise_zip(zip, plan.rest, layout, error, names) ||
        !check_zip_records(plan.rest, layout, encoding, asks_password, files, error))
        return false;
    if (uint64_t(archive_start) + plan.rest.size() > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    shift_zip_offsets(plan.rest, layout, archive_start);
    return true;
}

// A name as Windows compares it to another: separators alike, ASCII letters in one case, no
// leading ".\".
std::string comparable_name(std::string name) {
    for (char& c : name) c = c == '\\' ? '/' : char(std::tolower((unsigned char)c));
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    return name;
}

// A relative command is opened from the target folder, so it must be one of the archive's files
// (a folder input is packed under its own name: setup.exe in dist/ is dist\setup.exe). The
// files whose name ends in the command's file name are offered in its place.
bool check_run_command(const std::string& command, const std::vector<std::string>& files,
                       std::string& error) {
    if (command.empty() || command[0] == '\\' || command[0] == '/' ||
        (command.size() > 1 && command[1] == ':'))
        return true;
    std::string wanted = comparable_name(command);
    std::string wanted_file = wanted.substr(wanted.find_last_of('/') + 1);
    std::string offered;
    for (const std::string& file : files) {
        std::string name = comparable_name(file);
        if (name == wanted) return true;
        if (name.substr(name.find_last_of('/') + 1) != wanted_file) continue;
        std::string shown = file;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        offered += (offered.empty() ? "" : " or ") + shown;
    }
    error = "--run " + command + ": the archive has no such file (a relative command is opened "
            "from the target folder); " +
            (offered.empty() ? std::string("give its path inside the archive, or an absolute path")
                             : "did you mean " + offered + "?");
    return false;
}

bool find_config(Bytes stub, const PeImage& pe, size_t& config, std::string& error) {
    std::vector<size_t> hits;
    auto it = stub.begin();
    while ((it = std::search(it, stub.end(), std::begin(STUB_CONFIG_SIGNATURE),
                             std::end(STUB_CONFIG_SIGNATURE))) != stub.end()) {
        hits.push_back(size_t(it - stub.begin()));
        ++it;
    }
    if (hits.size() != 1) {
        error = hits.empty() ? "the stub has no configuration block"
                             : "the configuration block signature occurs " +
                                   std::to_string(hits.size()) + " times in the stub";
        return false;
    }
    config = hits[0];
    for (const PeSection& s : pe.sections) {
        if (s.name == APPENDED_SECTION) {
            error = "the stub already has a " + std::string(APPENDED_SECTION) +
                    " section: it is a finished self-extractor, not a stub";
            return false;
        }
    }
    for (const PeSection& s : pe.sections) {
        if (s.name == ".data" && config >= s.raw_offset &&
            config + CONFIG_FIELDS_SIZE <= uint64_t(s.raw_offset) + s.raw_size) {
            if (le16(&stub[config + CONFIG_OFFSET_COMPLETION_MARKER]) != 0) {
                error = "the stub's configuration block is already filled in";
                return false;
            }
            return true;
        }
    }
    error = "the configuration block is not inside the stub's .data section";
    return false;
}

// The publisher's version details and icon in place of the stub's, and the language packs, in
// a new .rsrc section. Failures name the stub or the icon file.
bool apply_resources(std::vector<uint8_t>& file, PeImage& pe, const BuildOptions& o,
                     std::string& error) {
    const LanguageOptions& languages = o.languages;
    if (o.version_info.empty() && o.icon.empty() && !languages.all && languages.tags.empty() &&
        languages.fixed.empty() && languages.texts.empty())
        return true;
    std::vector<ResourceLeaf> leaves;
    if (!read_resources(file, pe, leaves, error)) {
        error = about(o.stub, error);
        return false;
    }
    if (!o.version_info.empty()) {
        auto version = std::find_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) { return l.type == RES_VERSION; });
        VersionDetails details;
        if (version == leaves.end()) {
            error = about(o.stub, "the stub has no version resource");
            return false;
        }
        if (!parse_version(version->data, details, error)) {
            error = about(o.stub, error);
            return false;
        }
        auto set_text = [&](const std::string& key, const std::string& value) {
            for (auto& kv : details.texts)
                if (kv.first == key) {
                    kv.second = value;
                    return;
                }
            details.texts.push_back({key, value});
        };
        for (const auto& [key, value] : o.version_info) {
            set_text(key, value);
            if (key == "FileVersion") version_parts(value, details.file_version);
            if (key == "ProductVersion") version_parts(value, details.product_version);
        }
        set_text("OriginalFilename", fs::path(o.output).filename().string());
        version->data = make_version(details);
    }
    if (!o.icon.empty()) {
        InputFile ico;
        if (!ico.open(o.icon, error)) {
            error = about(o.icon, error);
            return false;
        }
        uint32_t group_id = 1, language = 0x409;
        for (const ResourceLeaf& l : leaves)
            if (l.type == RES_GROUP_ICON) group_id = l.id, language = l.language;
        leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) {
                                        return l.type == RES_ICON || l.type == RES_GROUP_ICON;
                                    }),
                     leaves.end());
        if (!icon_to_resources(ico.bytes(), group_id, language, leaves, error)) {
            error = about(o.icon, error);
            return false;
        }
    }
    language_resources(languages, leaves);
    if (pe_replace_resources(file, pe, leaves, error) && parse_pe(file, pe, error)) return true;
    error = about(o.stub, error);
    return false;
}

// A file without a name in the output's folder (on its file system, so that copying from it
// may stay in the kernel), gone when closed; -1 with the reason.
int nameless_file_beside(const std::string& output, std::string& error) {
    fs::path folder = fs::path(output).parent_path();
    std::string where = folder.empty() ? "." : folder.string();
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string tmp = (fs::path(where) / ".kestro-pack-XXXXXX").string();
    fd = mkstemp(tmp.data());
    if (fd >= 0) {
        unlink(tmp.c_str());
        return fd;
    }
    error = about(where, std::string("cannot make a working file: ") + std::strerror(errno));
    return -1;
}

// Passes over the first count bytes of the input in pieces of a few MiB read through its
// descriptor, so that a large archive is not kept in memory; false when it shrank.
template <class Use>
bool each_piece(const InputFile& input, uint64_t count, Use use) {
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(count, 4u << 20)));
    for (uint64_t at = 0; at < count;) {
        size_t want = size_t(std::min<uint64_t>(count - at, buffer.size()));
        if (!input.read_at(at, buffer.data(), want) || !use(buffer.data(), want, at)) return false;
        at += want;
    }
    return true;
}

// Appends the first count bytes of the input: in the kernel where it can (copy_file_range,
// from the descriptor opened already, 64 MiB at a time so that the progress line moves), else
// in pieces.
bool copy_from_input(int out, const InputFile& input, uint64_t count, std::string& error) {
    bool ok = true;
    loff_t from = 0;
    while (input.descriptor() >= 0 && ok && uint64_t(from) < count) {
        progress_update(0, uint64_t(from));
        size_t want = size_t(std::min<uint64_t>(count - uint64_t(from), 64u << 20));
        ssize_t n = copy_file_range(input.descriptor(), &from, out, nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && from == 0) break;  // another file system, or a kernel without it
        if (n <= 0) ok = false;         // the input shrank while it was being copied
    }
    if (ok && from == 0)
        ok = each_piece(input, count, [&](const uint8_t* piece, size_t n, uint64_t at) {
            progress_update(0, at);
            return write_all(out, piece, n);
        });
    if (!ok)
        error = about(input.path(),
                      std::string("cannot copy it into the output: ") + std::strerror(errno));
    return ok;
}

enum class FileKind { program, data };

// Writes head, the planned archive and padding zeros to a temporary file beside path and
// renames it to path only when everything is on disk. A program may be executed (as the umask
// allows); a disk set's volumes and labels are data, which no one should start.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& head,
                      const ArchivePlan& plan, size_t padding, FileKind kind,
                      std::string& error) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = about(tmp, std::string("cannot create: ") + std::strerror(errno));
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = kind == FileKind::program ? 0777 : 0666;
    bool ok = fchmod(fd, mode & ~mask) == 0 && write_all(fd, head.data(), head.size());
    if (ok && plan.copy_length) ok = copy_from_input(fd, *plan.copy_from, plan.copy_length, error);
    const std::vector<uint8_t> zeros(padding, 0);
    if (ok) ok = write_all(fd, plan.rest.data(), plan.rest.size()) &&
                 write_all(fd, zeros.data(), zeros.size());
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (error.empty()) error = about(path, std::string("cannot write: ") + std::strerror(errno));
    unlink(tmp.c_str());
    return false;
}

bool write_atomically(const std::string& path, const std::vector<uint8_t>& data, FileKind kind,
                      std::string& error) {
    return write_atomically(path, data, ArchivePlan{}, 0, kind, error);
}

// The planned archive in memory (a disk set is split in memory).
std::vector<uint8_t> archive_bytes(const ArchivePlan& plan) {
    std::vector<uint8_t> out;
    if (plan.copy_length) {
        Bytes copied = plan.copy_from->bytes().first(size_t(plan.copy_length));
        out.assign(copied.begin(), copied.end());
    }
    out.insert(out.end(), plan.rest.begin(), plan.rest.end());
    return out;
}

// The checksum words of the planned archive placed at file offset at: the copied part read in
// a few MiB at a time (padding zeros add nothing).
bool archive_word_sum(const ArchivePlan& plan, uint64_t at, uint64_t& sum, std::string& error) {
    sum = 0;
    auto add = [&](const uint8_t* piece, size_t n, uint64_t from) {
        sum += pe_word_sum(piece, n, at + from);
        return true;
    };
    if (plan.copy_length && !each_piece(*plan.copy_from, plan.copy_length, add)) {
        error = about(plan.copy_from->path(), "it shrank while it was being read");
        return false;
    }
    sum += pe_word_sum(plan.rest.data(), plan.rest.size(), at + plan.copy_length);
    return true;
}

// Divides the archive into the volumes of a set of disks of disk_size bytes. Disk 1 holds the
// program, whose file is padded to the file alignment: with .ZIP volumes the first volume gets
// what is left beside it; with .EXE volumes the first volume is the program, and its archive
// part ends at an aligned size so that no padding follows data that continues on disk 2.
bool plan_span(uint64_t disk_size, bool exe_volumes, uint32_t archive_start,
               uint32_t file_alignment, Bytes archive,
               const ZipLayout& layout, std::vector<std::vector<uint8_t>>& volumes,
               std::string& error) {
    uint64_t program = (uint64_t(archive_start) + file_alignment - 1) / file_alignment *
                       file_alignment;
    SpanPlan plan;
    plan.disk_size = disk_size;
    // The first volume needs room at least for the spanning signature and one local header.
    constexpr uint64_t FIRST_MIN = SIGNATURE_SIZE + zip::LocalHeader::SIZE;
    uint64_t usable = exe_volumes ? disk_size / file_alignment * file_alignment : disk_size;
    uint64_t taken = exe_volumes ? archive_start : program;
    if (usable < taken + FIRST_MIN) {
        error = "--span " + std::to_string(disk_size) + " leaves no room on disk 1: the program " +
                "takes " + std::to_string(program) + " bytes; give at least " +
                std::to_string(program + FIRST_MIN + file_alignment) + " bytes";
        return false;
    }
    plan.first_room = usable - taken;
    plan.first_offset = exe_volumes ? archive_start : 0;
    if (!split_archive(archive, layout, plan, volumes, error)) {
        error = "--span " + std::to_string(disk_size) + ": " + error;
        return false;
    }
    if (exe_volumes && uint64_t(archive_start) + volumes[0].size() > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    return true;
}

// Removes the disk folders of a set written beside output before (diskN holding the label of
// disk N), so that a set with fewer disks leaves none of the old ones behind to be copied.
bool remove_earlier_set(const fs::path& parent, std::string& error) {
    for (unsigned disk = 1; disk <= SPAN_DISKS_MAX; ++disk) {
        fs::path folder = parent / ("disk" + std::to_string(disk));
        std::ifstream label_file(folder / ".windows-label", std::ios::binary);
        std::string label((std::istreambuf_iterator<char>(label_file)),
                          std::istreambuf_iterator<char>());
        if (!label_file || label != span_label(disk)) continue;
        label_file.close();
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) {
            error = about(folder.string(), "cannot remove this disk of an earlier set: " +
                                               ec.message());
            return false;
        }
    }
    return true;
}

// Writes disk1, disk2, ... beside output: in each the disk's volume named after the program
// and its label as a .windows-label file (the label Wine reports for a drive mapped there),
// then prints the labels. The program goes to disk 1 under its own name.
bool write_set(const std::string& output, bool exe_volumes, const std::vector<uint8_t>& program,
               const std::vector<std::vector<uint8_t>>& volumes, std::string& error) {
    fs::path out(output);
    fs::path parent = out.parent_path();
    std::string name = out.filename().string();
    std::string exe_name = fs::path(span_volume_path(name, ".EXE")).filename().string();
    std::string zip_name = fs::path(span_volume_path(name, ".ZIP")).filename().string();
    if (!remove_earlier_set(parent, error)) return false;
    std::printf("%s: a set of %zu disk(s); label each disk as shown:\n", output.c_str(),
                volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        fs::path folder = parent / ("disk" + std::to_string(i + 1));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            error = about(folder.string(), "cannot make the folder: " + ec.message());
            return false;
        }
        std::string label = span_label(unsigned(i + 1));
        std::vector<uint8_t> label_bytes(label.begin(), label.end());
        if (!write_atomically((folder / ".windows-label").string(), label_bytes, FileKind::data,
                              error))
            return false;
        std::string files;
        if (i == 0) {
            std::string program_name = exe_volumes ? exe_name : name;
            if (!write_atomically((folder / program_name).string(), program, FileKind::program,
                                  error))
                return false;
            files = program_name;
        }
        if (i > 0 || !exe_volumes) {
            std::string volume_name = exe_volumes ? exe_name : zip_name;
            if (!write_atomically((folder / volume_name).string(), volumes[i], FileKind::data,
                                  error))
                return false;
            files += (files.empty() ? "" : ", ") + volume_name;
        }
        std::printf("  %s  %s  %s\n", folder.string().c_str(), label.c_str(), files.c_str());
    }
    return true;
}

}  // namespace

int cmd_build(int argc, char** argv) {
    BuildOptions o;
    if (int parsed = parse_options(argc, argv, o); parsed >= 0) return parsed;

    std::string error;
    if (o.stub.empty()) {
        std::string tried;
        o.stub = default_stub(tried);
        if (o.stub.empty())
            return fail(SFX_EXIT_FAILED, "", "no stub found (looked for " +
                                                 (tried.empty() ? std::string("nothing") : tried) +
                                                 "); give one with --stub FILE");
    }
    // The stub's image, changed in memory: its configuration block, resources and section.
    std::vector<uint8_t> file;
    PeImage pe;
    size_t config = 0;
    {
        InputFile stub;
        if (!stub.open(o.stub, error)) return fail(SFX_EXIT_FAILED, o.stub, error);
        file.assign(stub.bytes().begin(), stub.bytes().end());
    }
    if (!parse_pe(file, pe, error) || !find_config(file, pe, config, error))
        return fail(SFX_EXIT_FAILED, o.stub, error);
    if (!apply_resources(file, pe, o, error)) return fail(SFX_EXIT_FAILED, "", error);
    if (!pe_has_room_for_section(file, pe, error)) return fail(SFX_EXIT_FAILED, o.stub, error);

    std::vector<uint8_t> texts = header_texts(o);
    uint32_t header_texts_start = pe_append_offset(file, pe);
    uint64_t archive_start = uint64_t(header_texts_start) + texts.size();
    if (archive_start > OFFSET_LIMIT) return fail(SFX_EXIT_FAILED, o.stub, "the stub is too large");

    // The archive: one .zip taken over, or files and folders packed. A set's offsets count
    // within each volume; the split places them.
    ArchivePlan archive;
    ZipLayout layout;
    std::vector<std::string> files;  // the archive's files, as the stub names them
    bool spanned = o.span_size != 0;
    uint32_t archive_at = spanned ? 0 : uint32_t(archive_start);
    InputFile zip, packed_records;
    std::error_code ec;
    if (o.inputs.size() == 1 && ends_with_zip(o.inputs[0]) &&
        fs::is_regular_file(o.inputs[0], ec)) {
        const std::string& input = o.inputs[0];
        if (o.encrypt)
            return usage_error(Command::build, "--encrypt packs files and folders; it cannot "
                                               "re-encrypt a .zip input");
        if (!zip.open(input, error) ||
            !archive_from_zip(zip, archive_at, o.encoding, (o.flags & SFX_PASSWORD) != 0, archive,
                              layout, files, error))
            return fail(SFX_EXIT_FAILED, input, error);
        if (!check_run_command(o.texts[HEADER_TEXT_COMMAND], files, error))
            return fail(SFX_EXIT_FAILED, "", error);
    } else {
        std::vector<PackEntry> entries;
        if (!collect_entries(o.inputs, entries, error)) return fail(SFX_EXIT_FAILED, "", error);
        for (const PackEntry& e : entries)
            if (!e.folder) files.push_back(e.name);
        if (!check_run_command(o.texts[HEADER_TEXT_COMMAND], files, error))
            return fail(SFX_EXIT_FAILED, "", error);
        PackSettings settings;
        settings.level = o.level;
        settings.threads = o.threads;
        settings.password = o.encrypt ? o.password.c_str() : nullptr;
        settings.zipcrypto = o.zipcrypto;
        // The packed records go to a nameless file beside the output as they are made, and
        // from there into the output like a .zip input's: memory does not grow with them.
        int records = nameless_file_beside(o.output, error);
        if (records < 0) return fail(SFX_EXIT_FAILED, "", error);
        progress_begin(o.quiet, "packing", 0);
        uint64_t records_size = 0;
        bool packed = pack_entries(entries, settings, archive_at, records, records_size,
                                   archive.rest, layout, error);
        progress_end();
        if (packed && !packed_records.open("/proc/self/fd/" + std::to_string(records), error))
            error = "cannot read the packed archive back: " + error, packed = false;
        close(records);
        if (!packed) return fail(SFX_EXIT_FAILED, "", error);
        archive.copy_from = &packed_records;
        archive.copy_length = records_size;
    }
    if (layout.total_uncompressed > 0xFFFFFFFFull)
        return fail(SFX_EXIT_FAILED, "", "the files add up to more than 4 GiB uncompressed");

    std::vector<std::vector<uint8_t>> volumes;
    bool exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    if (spanned) {
        if (!plan_span(o.span_size, exe_volumes, uint32_t(archive_start), pe.file_alignment,
                       archive_bytes(archive), layout, volumes, error))
            return fail(SFX_EXIT_FAILED, "", error);
        // With .EXE volumes the program carries the first volume; else it has no archive.
        archive = ArchivePlan{};
        if (exe_volumes) archive.rest = volumes[0];
        layout.end_record_offset = 0;  // a set's end record lies on its last disk
    }

    // Only the header texts are mapped: the stub reads its archive through file calls.
    file.resize(header_texts_start, 0);
    file.insert(file.end(), texts.begin(), texts.end());
    uint64_t data_size = texts.size() + archive.size();
    if (!pe_add_section(file, pe, APPENDED_SECTION, SECTION_CHARACTERISTICS, header_texts_start,
                        data_size, uint32_t(texts.size()), error))
        return fail(SFX_EXIT_FAILED, o.stub, error);
    uint64_t padding = pe_raw_size(pe, data_size) - data_size;
    if (uint64_t(header_texts_start) + data_size + padding > OFFSET_LIMIT + 1)
        return fail(SFX_EXIT_FAILED, "", "the self-extractor would be larger than 2 GiB");

    uint8_t* block = file.data() + config;
    set_le32(block + CONFIG_OFFSET_ARCHIVE_START, uint32_t(archive_start));
    set_le32(block + CONFIG_OFFSET_HEADER_TEXTS_START, header_texts_start);
    set_le32(block + CONFIG_OFFSET_END_RECORD,
             spanned ? 0 : uint32_t(archive_start) + layout.end_record_offset);
    set_le32(block + CONFIG_OFFSET_TOTAL_SIZE, uint32_t(layout.total_uncompressed));
    set_le32(block + CONFIG_OFFSET_FLAGS, o.flags);
    set_le32(block + CONFIG_OFFSET_ENTRY_POINT_RVA, pe.entry_point_rva);
    set_le16(block + CONFIG_OFFSET_COMPLETION_MARKER, COMPLETION_MARKER);
    // The CRC covers everything above, the section table included, so it comes after them;
    // the header checksum covers the CRC, so it comes last. A CRC over the PE headers covers
    // the checksum field too: there the field is set to 0 ("none") before the CRC instead.
    bool checksum_last = o.no_crc || (o.flags & SFX_CRC_SKIPS_PE_HEADERS);
    if (!checksum_last) pe_set_checksum(file, pe, false);
    set_le32(block + CONFIG_OFFSET_STUB_CRC, 0);
    if (!o.no_crc) {
        uint32_t start = 0;
        if (o.flags & SFX_CRC_SKIPS_PE_HEADERS) start = pe.e_lfanew + NT_HEADERS_SIZE;
        if (start >= archive_start)
            return fail(SFX_EXIT_FAILED, o.stub, "the PE headers reach past the archive start");
        uint32_t crc = uint32_t(crc32(0L, file.data() + start, uInt(archive_start - start)));
        set_le32(block + CONFIG_OFFSET_STUB_CRC, crc);
    }
    if (checksum_last) {
        uint64_t rest_sum = 0;
        if (!archive_word_sum(archive, file.size(), rest_sum, error))
            return fail(SFX_EXIT_FAILED, "", error);
        pe_set_checksum(file, pe, true, rest_sum, archive.size() + padding);
    }

    if (spanned) {
        file.insert(file.end(), archive.rest.begin(), archive.rest.end());
        file.resize(file.size() + size_t(padding), 0);
        if (!write_set(o.output, exe_volumes, file, volumes, error))
            return fail(SFX_EXIT_FAILED, "", error);
        return SFX_EXIT_OK;
    }
    progress_begin(o.quiet, "copying", archive.copy_length, false);
    bool written =
        write_atomically(o.output, file, archive, size_t(padding), FileKind::program, error);
    progress_end();
    if (!written) return fail(SFX_EXIT_FAILED, "", error);
    return SFX_EXIT_OK;
}
