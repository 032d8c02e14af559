// kestro-sfx build: the stub, its filled configuration block and a last section with the header
// texts and a ZIP archive whose offsets count from the start of the file, so that the result is
// both a program and an ordinary ZIP file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "tools/sfx/commands.h"
#include "tools/sfx/formats.h"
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

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* SECTION_NAME = "_kestro_";
constexpr uint32_t SECTION_CHARACTERISTICS = 0xE2000040;
constexpr uint16_t COMPLETION_MARKER = 1;

// Longest text each header text's destination in the stub holds, in characters.
struct TextSlot {
    const char* option;
    int index;
    size_t limit;
};
constexpr TextSlot TEXT_SLOTS[] = {
    {"--folder", 0, PATH_CHARS},       {"--message", 2, MESSAGE_CHARS},
    {"--title", 3, TITLE_CHARS},       {"--info", 4, INFO_CHARS},
    {"--run", 1, COMMAND_CHARS},       {"--run-args", 5, COMMAND_CHARS},
};
constexpr int RUN_TEXT = 1, RUN_ARGS_TEXT = 5;

const char USAGE[] =
    "usage: kestro-sfx build -o OUT.exe [options] INPUT...\n"
    "\n"
    "Makes a self-extractor from the stub and INPUT: either one existing .zip file, kept entry\n"
    "for entry, or files and folders, packed with their names relative to their parent folder.\n"
    "\n"
    "  -o, --output FILE        the self-extractor to write\n"
    "  --stub FILE              the stub (default: shown by kestro-sfx --version)\n"
    "  --folder TEXT            default target folder (at most 260 characters)\n"
    "  --message TEXT           start-up message (at most 513 characters)\n"
    "  --title TEXT             title, caption of the start-up message (at most 64 characters)\n"
    "  --info TEXT              text shown by -info (at most 511 characters)\n"
    "  --auto                   unattended extraction\n"
    "  --overwrite              overwrite without asking by default\n"
    "  --password               ask for a password before extracting\n"
    "  --encrypt PASSWORD       encrypt every packed file (implies --password; not for .zip input)\n"
    "  --title-as-caption       the title is the main dialog's caption\n"
    "  --run COMMAND            after a completed run, open COMMAND from the target folder: a\n"
    "                           program or document, absolute or relative to that folder\n"
    "                           (setup.exe, docs\\readme.txt); at most 256 characters; the main\n"
    "                           dialog offers it as a check box, checked\n"
    "  --run-args ARGS          the parameters passed to COMMAND (at most 256 characters)\n"
    "  --install-verb           open COMMAND with the verb Install instead of its default verb\n"
    "                           (only with --run)\n"
    "  --installer              installer mode: extract into a new temporary folder, run\n"
    "                           COMMAND (a program: .exe, .com, .bat, .cmd or .msi) from it,\n"
    "                           wait for it, remove the folder and exit with COMMAND's code\n"
    "  --ask yesno|okcancel     the start-up message asks a question\n"
    "  --crc-covers-pe-headers  the stub CRC covers the PE headers too (the file can then not\n"
    "                           be signed; by default they are left out of it)\n"
    "  --no-crc                 no stub CRC check\n"
    "  --span SIZE              a disk set: disks of SIZE bytes (k and m suffixes: 1440k),\n"
    "                           written as folders disk1, disk2, ... beside OUT\n"
    "  --span-exe-volumes       with --span: the program is the first volume, and every\n"
    "                           volume is named .EXE (else .ZIP volumes beside the program)\n"
    "  --version-info KEY=VALUE the file's version details (repeatable): CompanyName,\n"
    "                           ProductName, FileDescription, FileVersion, ProductVersion,\n"
    "                           LegalCopyright (UTF-8, at most 200 bytes each)\n"
    "  --icon FILE.ico          the file's icon instead of the stub's\n"
    "  -q, --quiet              no progress line (shown only on a terminal, for a long build)\n"
    "  -h, --help               this text\n"
    "\n"
    "All header texts together take at most 1256 bytes (each with its terminating NUL); the\n"
    "command is header text 1, its parameters a sixth text after the information text.\n"
    "Exit status: 0 done, 1 input refused, 2 usage error; nothing is written unless it is done.\n";

struct BuildOptions {
    std::string output;
    std::string stub;
    std::string texts[HEADER_TEXT_COUNT];  // the sixth is written only when not empty
    // The PE headers stay outside the CRC by default, so that the file can be signed and
    // its header checksum written last. The header texts are UTF-8.
    uint32_t flags = SFX_CRC_SKIPS_PE_HEADERS | SFX_UTF8_TEXTS;
    bool no_crc = false;
    bool encrypt = false;
    std::string password;
    uint64_t span_size = 0;  // 0: one file
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> version_info;
    std::string icon;
    bool quiet = false;
};

constexpr const char* VERSION_KEYS[] = {"CompanyName",    "ProductName",   "FileDescription",
                                        "FileVersion",    "ProductVersion", "LegalCopyright"};
constexpr size_t VERSION_TEXT_MAX = 200;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "kestro-sfx build: %s\n", message.c_str());
    return code;
}


// The header texts as they go into the file: texts 0 to 4, and the post-extraction parameters as
// a sixth text only when there are any, so that files without them keep the five-text layout.
std::vector<uint8_t> header_texts(const BuildOptions& o) {
    size_t count = o.texts[RUN_ARGS_TEXT].empty() ? size_t(RUN_ARGS_TEXT) : size_t(HEADER_TEXT_COUNT);
    std::vector<uint8_t> texts;
    for (size_t i = 0; i < count; ++i) {
        texts.insert(texts.end(), o.texts[i].begin(), o.texts[i].end());
        texts.push_back(0);
    }
    return texts;
}

// Installer mode waits for the process the shell starts. A document may be handed to a program
// that is running already, and then there is no process to wait for; an .msi always gets one of
// its own (msiexec).
bool waitable_program(const std::string& command) {
    static const char* const endings[] = {".exe", ".com", ".bat", ".cmd", ".msi"};
    size_t name = command.find_last_of("\\/:");
    std::string file = name == std::string::npos ? command : command.substr(name + 1);
    if (file.size() < 5) return false;
    std::string ending = file.substr(file.size() - 4);
    for (char& c : ending) c = char(std::tolower((unsigned char)c));
    for (const char* e : endings)
        if (ending == e) return true;
    return false;
}

// Returns -1 when the arguments are usable, else the exit status (0 for --help).
int parse_options(int argc, char** argv, BuildOptions& o) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        auto take_value = [&]() -> bool {
            if (inline_value) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto flag = [&](uint32_t bits) {
            if (inline_value) return false;
            o.flags |= bits;
            return true;
        };
        bool ok = true;
        if (name == "-h" || name == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (name == "-o" || name == "--output") {
            ok = take_value();
            o.output = value;
        } else if (name == "--stub") {
            ok = take_value();
            o.stub = value;
        } else if (name == "--folder" || name == "--message" || name == "--title" ||
                   name == "--info" || name == "--run" || name == "--run-args") {
            ok = take_value();
            for (const TextSlot& slot : TEXT_SLOTS)
                if (name == slot.option) o.texts[slot.index] = value;
            if (name == "--title") o.flags |= SFX_CUSTOM_TITLE;
        } else if (name == "--auto") {
            ok = flag(SFX_AUTO);
        } else if (name == "--overwrite") {
            ok = flag(SFX_OVERWRITE_DEFAULT);
        } else if (name == "--password") {
            ok = flag(SFX_PASSWORD);
        } else if (name == "--title-as-caption") {
            ok = flag(SFX_TITLE_AS_CAPTION);
        } else if (name == "--install-verb") {
            ok = flag(SFX_INSTALL_VERB);
        } else if (name == "--installer") {
            ok = flag(SFX_INSTALLER);
        } else if (name == "--crc-skips-pe-headers") {
            ok = flag(SFX_CRC_SKIPS_PE_HEADERS);  // the default; kept for older scripts
        } else if (name == "--crc-covers-pe-headers") {
            ok = !inline_value;
            o.flags &= ~DWORD(SFX_CRC_SKIPS_PE_HEADERS);
        } else if (name == "--no-crc") {
            ok = !inline_value;
            o.no_crc = true;
        } else if (name == "--ask") {
            ok = take_value();
            if (ok && value == "yesno") {
                o.flags = (o.flags & ~DWORD(SFX_PROMPT_OKCANCEL)) | SFX_PROMPT_ASKS;
            } else if (ok && value == "okcancel") {
                o.flags |= SFX_PROMPT_ASKS | SFX_PROMPT_OKCANCEL;
            } else if (ok) {
                return fail(EXIT_USAGE, "--ask takes yesno or okcancel, not '" + value + "'");
            }
        } else if (name == "--span") {
            ok = take_value();
            if (ok && (!parse_span_size(value, o.span_size) || o.span_size == 0))
                return fail(EXIT_USAGE, "--span takes a size in bytes, or with k or m, not '" +
                                            value + "'");
            o.flags |= SFX_SPANNED;
        } else if (name == "--span-exe-volumes") {
            ok = flag(SFX_SPAN_EXE_VOLUMES);
        } else if (name == "--version-info") {
            ok = take_value();
            size_t split = value.find('=');
            std::string key = value.substr(0, split);
            if (ok && (split == std::string::npos ||
                       std::find_if(std::begin(VERSION_KEYS), std::end(VERSION_KEYS),
                                    [&](const char* k) { return key == k; }) ==
                           std::end(VERSION_KEYS)))
                return fail(EXIT_USAGE, "--version-info takes KEY=VALUE with KEY one of "
                                        "CompanyName, ProductName, FileDescription, FileVersion, "
                                        "ProductVersion, LegalCopyright; not '" + value + "'");
            std::string text = ok ? value.substr(split + 1) : "";
            if (ok && (!utf8_is_valid((const uint8_t*)text.data(), text.size()) || text.size() > VERSION_TEXT_MAX))
                return fail(EXIT_USAGE, "--version-info " + key + " must be UTF-8 text of at most " +
                                            std::to_string(VERSION_TEXT_MAX) + " bytes");
            if (ok) o.version_info.push_back({key, text});
        } else if (name == "--quiet" || name == "-q") {
            ok = !inline_value;
            o.quiet = true;
        } else if (name == "--icon") {
            ok = take_value();
            o.icon = value;
        } else if (name == "--encrypt") {
            ok = take_value();
            o.encrypt = true;
            o.password = value;
            o.flags |= SFX_PASSWORD;
        } else {
            return fail(EXIT_USAGE, "unknown option " + name + " (see --help)");
        }
        if (!ok) {
            return fail(EXIT_USAGE, inline_value ? name + " takes no value"
                                                 : name + " needs a value");
        }
    }
    if (o.output.empty()) return fail(EXIT_USAGE, "no output file given (-o OUT.exe)");
    if (o.inputs.empty()) return fail(EXIT_USAGE, "no input given (files, folders or one .zip)");
    if ((o.flags & SFX_SPAN_EXE_VOLUMES) && !(o.flags & SFX_SPANNED))
        return fail(EXIT_USAGE, "--span-exe-volumes needs --span SIZE");
    if (o.encrypt && o.password.empty()) return fail(EXIT_USAGE, "--encrypt needs a password");
    // The stub gives a typed password to the keys as UTF-8 first: the builder encrypts with it.
    if (!utf8_is_valid((const uint8_t*)o.password.data(), o.password.size()))
        return fail(EXIT_USAGE, "--encrypt takes a password in UTF-8");
    if (text_units(o.password.data(), o.password.size()) > 254)
        return fail(EXIT_USAGE, "the password is longer than the 254 characters the stub reads");
    for (const TextSlot& slot : TEXT_SLOTS) {
        const std::string& text = o.texts[slot.index];
        if (!utf8_is_valid((const uint8_t*)text.data(), text.size()))
            return fail(EXIT_USAGE, std::string(slot.option) + " is not valid UTF-8 text");
        size_t len = text_units(text.data(), text.size());
        if (len > slot.limit)
            return fail(EXIT_USAGE, std::string(slot.option) + " is " + std::to_string(len) +
                                        " characters long; at most " +
                                        std::to_string(slot.limit) + " fit");
    }
    if (o.texts[RUN_TEXT].empty() && !o.texts[RUN_ARGS_TEXT].empty())
        return fail(EXIT_USAGE, "--run-args needs --run (the command they are passed to)");
    if (o.texts[RUN_TEXT].empty() && (o.flags & SFX_INSTALL_VERB))
        return fail(EXIT_USAGE, "--install-verb needs --run (the document to open with Install)");
    if (o.flags & SFX_INSTALLER) {
        if (o.texts[RUN_TEXT].empty())
            return fail(EXIT_USAGE, "--installer needs --run (the program to run and wait for)");
        if (!waitable_program(o.texts[RUN_TEXT]))
            return fail(EXIT_USAGE, "--installer needs a program to wait for (.exe, .com, .bat, "
                                    ".cmd or .msi), not the document '" + o.texts[RUN_TEXT] +
                                    "'");
    }
    size_t region = header_texts(o).size();
    if (region > HEADER_TEXTS_MAX)
        return fail(EXIT_USAGE, "the header texts take " + std::to_string(region) +
                                    " bytes with their NULs; at most " +
                                    std::to_string(size_t(HEADER_TEXTS_MAX)) + " fit");
    return -1;
}

}  // namespace

// The stub that goes with this tool: beside it as the build tree lays it out, in the share
// folder of the prefix it is installed in, or where the build that made it put it.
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
#ifdef KESTRO_STUB_I686
    candidates.push_back(KESTRO_STUB_I686);
#endif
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
// a publisher learns it before shipping: names longer than the stub's 200 characters (in the
// local and central headers and in a Unicode Path field it would use), names
// that would leave the target folder, methods other than stored and deflated (AES among them),
// encrypted entries too short for their encryption header.
bool check_zip_entries(const uint8_t* zip, size_t size, const ZipLayout& layout,
                       std::string& error) {
    size_t at = layout.central_offset;
    for (uint16_t i = 0; i < layout.entries; ++i) {
        if (at + CENTRAL_FIXED > size || get32(zip + at) != SIG_CENTRAL) {
            error = "the central directory of the .zip input is damaged";
            return false;
        }
        uint16_t name_len = get16(zip + at + 28);
        uint32_t local = get32(zip + at + 42);
        if (at + CENTRAL_FIXED + name_len > size || uint64_t(local) + LOCAL_FIXED > size) {
            error = "the central directory of the .zip input is damaged";
            return false;
        }
        uint16_t local_name_len = get16(zip + local + 26), extra_len = get16(zip + local + 28);
        std::string name(reinterpret_cast<const char*>(&zip[at + CENTRAL_FIXED]), name_len);
        std::string unicode;
        if (uint64_t(local) + LOCAL_FIXED + local_name_len + extra_len > size) {
            error = "the local header of " + escaped_name(name) + " is damaged";
            return false;
        }
        bool has_unicode =
            unicode_path_name(&zip[local + LOCAL_FIXED + local_name_len], extra_len, name, unicode);
        bool unicode_long =
            has_unicode && text_units(unicode.data(), unicode.size()) > ENTRY_NAME_MAX;
        if (std::max<size_t>(name_len, local_name_len) > ENTRY_NAME_BYTES ||
            text_units(name.data(), name.size()) > ENTRY_NAME_MAX || unicode_long) {
            error = "entry name longer than " + std::to_string(ENTRY_NAME_MAX) +
                    " characters: " + escaped_name(unicode_long ? unicode : name);
            return false;
        }
        // The stub reads the local header; normalising gave it the central sizes.
        uint16_t flags = get16(zip + local + 6), method = get16(zip + local + 8);
        uint32_t packed = get32(zip + local + 18);
        bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        std::string reason;
        if (!entry_name_is_safe((has_unicode ? unicode : name).c_str(), true))
            reason = "its name would be written outside the target folder";
        else if (!folder && packed > 0 && method == 99)
            reason = "it is AES-encrypted (method 99), which the self-extractor does not read";
        else if (!folder && packed > 0 && method != 0 && method != 8)
            reason = "it is compressed with method " + std::to_string(method) +
                     ", which the self-extractor does not read (only stored and deflated)";
        else if (!folder && (flags & FLAG_ENCRYPTED) && packed < ENCRYPTION_HEADER_SIZE)
            reason = "it is encrypted but shorter than its 12-byte encryption header";
        if (!reason.empty()) {
            error = "entry " + escaped_name(name) + ": " + reason;
            return false;
        }
        at += CENTRAL_FIXED + name_len + get16(zip + at + 30) + get16(zip + at + 32);
    }
    return true;
}

// The archive as it will lie at archive_start, its offsets counted from the file's start: the
// first copy_length bytes of the file copy_from (entry data, taken over unchanged), then the
// bytes of rest. A .zip that needs no rewriting is copied that way, so that its size costs no
// memory; files to pack and archives to normalise are made in memory.
struct ArchivePlan {
    std::string copy_from;
    uint64_t copy_length = 0;
    std::vector<uint8_t> rest;
    uint64_t size() const { return copy_length + rest.size(); }
};

// The records of a normalised archive at offset 0 (bytes of size): the checks the stub's walk
// relies on, and the names' lengths.
bool check_zip_records(const uint8_t* zip, size_t size, const ZipLayout& layout,
                       const std::string& input, std::string& error) {
    bool starts_right = size >= 4 && get32(zip) == (layout.entries ? SIG_LOCAL : SIG_END);
    bool ends_right = uint64_t(layout.end_record_offset) + END_FIXED <= size &&
                      get32(zip + layout.end_record_offset) == SIG_END;
    if (!starts_right || !ends_right) {
        error = input + ": the archive does not start with a local header";
        return false;
    }
    if (check_zip_entries(zip, size, layout, error)) return true;
    error = input + ": " + error;
    return false;
}

bool make_archive(const BuildOptions& o, uint32_t archive_start, ArchivePlan& plan,
                  ZipLayout& layout, int& code, std::string& error) {
    code = EXIT_REFUSED;
    std::error_code ec;
    bool zip_input = o.inputs.size() == 1 && ends_with_zip(o.inputs[0]) &&
                     fs::is_regular_file(o.inputs[0], ec);
    if (!zip_input) {
        std::vector<PackEntry> entries;
        if (!collect_entries(o.inputs, entries, error)) return false;
        progress_begin(o.quiet, "packing", 0);
        bool packed = pack_entries(entries, o.encrypt ? o.password.c_str() : nullptr,
                                   archive_start, plan.rest, layout, error);
        progress_end();
        return packed;
    }
    if (o.encrypt) {
        code = EXIT_USAGE;
        error = "--encrypt packs files and folders; it cannot re-encrypt a .zip input";
        return false;
    }
    const std::string& input = o.inputs[0];
    {
        MappedFile mapped;
        if (mapped.map(input) &&
            zip_is_normal(mapped.data, mapped.size, layout, NameRewrite::flag_unix_utf8)) {
            if (!check_zip_records(mapped.data, mapped.size, layout, input, error)) return false;
            if (uint64_t(archive_start) + mapped.size > OFFSET_LIMIT) {
                error = "the self-extractor would be larger than 2 GiB";
                return false;
            }
            // Only the central directory and the end record hold offsets.
            plan.copy_from = input;
            plan.copy_length = layout.central_offset;
            plan.rest.assign(mapped.data + layout.central_offset, mapped.data + mapped.size);
            ZipLayout tail = layout;
            tail.central_offset = 0;
            tail.end_record_offset -= layout.central_offset;
            shift_zip_offsets(plan.rest, tail, archive_start);
            return true;
        }
    }
    std::vector<uint8_t> raw;
    if (!read_whole_file(input, raw, error)) return false;
    if (!normalise_zip(raw, plan.rest, layout, error, NameRewrite::flag_unix_utf8)) {
        error = input + ": " + error;
        return false;
    }
    if (!check_zip_records(plan.rest.data(), plan.rest.size(), layout, input, error)) return false;
    if (uint64_t(archive_start) + plan.rest.size() > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    shift_zip_offsets(plan.rest, layout, archive_start);
    return true;
}

bool find_config(const std::vector<uint8_t>& stub, const PeImage& pe, size_t& config,
                 std::string& error) {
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
        if (s.name == SECTION_NAME) {
            error = "the stub already has a " + std::string(SECTION_NAME) +
                    " section: it is a finished self-extractor, not a stub";
            return false;
        }
    }
    for (const PeSection& s : pe.sections) {
        if (s.name == ".data" && config >= s.raw_offset &&
            config + CONFIG_FIELDS_SIZE <= uint64_t(s.raw_offset) + s.raw_size) {
            if (rd16(stub, config + CONFIG_OFFSET_COMPLETION_MARKER) != 0) {
                error = "the stub's configuration block is already filled in";
                return false;
            }
            return true;
        }
    }
    error = "the configuration block is not inside the stub's .data section";
    return false;
}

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

// The publisher's version details and icon in place of the stub's, in a new .rsrc section.
bool apply_resources(std::vector<uint8_t>& file, PeImage& pe, const BuildOptions& o,
                     std::string& error) {
    if (o.version_info.empty() && o.icon.empty()) return true;
    std::vector<ResourceLeaf> leaves;
    if (!read_resources(file, pe, leaves, error)) return false;
    if (!o.version_info.empty()) {
        auto version = std::find_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) { return l.type == RES_VERSION; });
        if (version == leaves.end()) {
            error = "the stub has no version resource";
            return false;
        }
        VersionDetails details;
        if (!parse_version(version->data, details, error)) return false;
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
        std::vector<uint8_t> ico;
        if (!read_whole_file(o.icon, ico, error)) return false;
        uint32_t group_id = 1, language = 0x409;
        for (const ResourceLeaf& l : leaves)
            if (l.type == RES_GROUP_ICON) group_id = l.id, language = l.language;
        leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) {
                                        return l.type == RES_ICON || l.type == RES_GROUP_ICON;
                                    }),
                     leaves.end());
        if (!icon_to_resources(ico, group_id, language, leaves, error)) {
            error = o.icon + ": " + error;
            return false;
        }
    }
    if (!pe_replace_resources(file, pe, leaves, error)) return false;
    return parse_pe(file, pe, error);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Appends count bytes from the start of the file at path: in the kernel where it can
// (copy_file_range), else through one buffer of a few MiB.
bool copy_from_file(int out, const std::string& path, uint64_t count, std::string& error) {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    bool kernel_copy = true;
    std::vector<uint8_t> buffer;
    while (ok && count > 0) {
        size_t want = size_t(std::min<uint64_t>(count, 1u << 30));
        ssize_t n = -1;
        if (kernel_copy) {
            n = copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0 && errno != EINTR) {
                kernel_copy = false;  // another file system, or a kernel without it
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(4u << 20);
            n = read(in, buffer.data(), std::min(want, buffer.size()));
            if (n > 0 && !write_all(out, buffer.data(), size_t(n))) ok = false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;  // the input shrank while it was being copied
        else count -= uint64_t(n);
    }
    if (!ok) error = "cannot copy " + path + " into the output: " + std::strerror(errno);
    close(in);
    return ok;
}

// Writes head, the planned archive and padding zeros to a temporary file beside path and
// renames it to path only when everything is on disk.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& head,
                      const ArchivePlan& plan, size_t padding, std::string& error) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0777 & ~mask) == 0 && write_all(fd, head.data(), head.size());
    if (ok && plan.copy_length) ok = copy_from_file(fd, plan.copy_from, plan.copy_length, error);
    const std::vector<uint8_t> zeros(padding, 0);
    if (ok) ok = write_all(fd, plan.rest.data(), plan.rest.size()) &&
                 write_all(fd, zeros.data(), zeros.size());
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (error.empty()) error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
}

// Divides the archive into the volumes of a set of disks of disk_size bytes. Disk 1 holds the
// program, whose file is padded to the file alignment: with .ZIP volumes the first volume gets
// what is left beside it; with .EXE volumes the first volume is the program, and its archive
// part ends at an aligned size so that no padding follows data that continues on disk 2.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& data,
                      std::string& error) {
    return write_atomically(path, data, ArchivePlan{}, 0, error);
}

// The planned archive in memory (a disk set is split in memory).
bool archive_bytes(const ArchivePlan& plan, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (plan.copy_length) {
        std::vector<uint8_t> whole;
        if (!read_whole_file(plan.copy_from, whole, error)) return false;
        if (whole.size() < plan.copy_length) {
            error = plan.copy_from + " shrank while it was being read";
            return false;
        }
        out.assign(whole.begin(), whole.begin() + std::ptrdiff_t(plan.copy_length));
    }
    out.insert(out.end(), plan.rest.begin(), plan.rest.end());
    return true;
}

// The checksum words of the planned archive placed at file offset at: the copied part read in
// a few MiB at a time (padding zeros add nothing).
bool archive_word_sum(const ArchivePlan& plan, uint64_t at, uint64_t& sum, std::string& error) {
    sum = 0;
    if (plan.copy_length) {
        std::ifstream in(plan.copy_from, std::ios::binary);
        std::vector<uint8_t> buffer(4u << 20);
        uint64_t left = plan.copy_length, pos = at;
        while (left > 0) {
            size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
            in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(want));
            if (size_t(in.gcount()) != want) {
                error = "cannot read " + plan.copy_from;
                return false;
            }
            sum += pe_word_sum(buffer.data(), want, pos);
            pos += want;
            left -= want;
        }
    }
    sum += pe_word_sum(plan.rest.data(), plan.rest.size(), at + plan.copy_length);
    return true;
}

bool plan_span(uint64_t disk_size, bool exe_volumes, uint32_t archive_start,
               uint32_t file_alignment, const std::vector<uint8_t>& archive,
               const ZipLayout& layout, std::vector<std::vector<uint8_t>>& volumes,
               std::string& error) {
    uint64_t program = (uint64_t(archive_start) + file_alignment - 1) / file_alignment *
                       file_alignment;
    SpanPlan plan;
    plan.disk_size = disk_size;
    // The first volume needs room at least for the spanning signature and one local header.
    constexpr uint64_t FIRST_MIN = 4 + 30;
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
    std::printf("%s: a set of %zu disk(s); label each disk as shown:\n", output.c_str(),
                volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        fs::path folder = parent / ("disk" + std::to_string(i + 1));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot make " + folder.string() + ": " + ec.message();
            return false;
        }
        std::string label = span_label(unsigned(i + 1));
        std::vector<uint8_t> label_bytes(label.begin(), label.end());
        if (!write_atomically((folder / ".windows-label").string(), label_bytes, error))
            return false;
        std::string files;
        if (i == 0) {
            std::string program_name = exe_volumes ? exe_name : name;
            if (!write_atomically((folder / program_name).string(), program, error)) return false;
            files = program_name;
        }
        if (i > 0 || !exe_volumes) {
            std::string volume_name = exe_volumes ? exe_name : zip_name;
            if (!write_atomically((folder / volume_name).string(), volumes[i], error))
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
    int parsed = parse_options(argc, argv, o);
    if (parsed >= 0) return parsed;

    std::string error;
    if (o.stub.empty()) {
        std::string tried;
        o.stub = default_stub(tried);
        if (o.stub.empty())
            return fail(EXIT_REFUSED, "no stub found (looked for " +
                                          (tried.empty() ? std::string("nothing") : tried) +
                                          "); give one with --stub FILE");
    }
    std::vector<uint8_t> file;
    PeImage pe;
    size_t config = 0;
    if (!read_whole_file(o.stub, file, error)) return fail(EXIT_REFUSED, error);
    if (!parse_pe(file, pe, error)) return fail(EXIT_REFUSED, o.stub + ": " + error);
    if (!find_config(file, pe, config, error)) return fail(EXIT_REFUSED, o.stub + ": " + error);
    if (!apply_resources(file, pe, o, error)) return fail(EXIT_REFUSED, error);
    if (!pe_has_room_for_section(file, pe, error))
        return fail(EXIT_REFUSED, o.stub + ": " + error);

    std::vector<uint8_t> texts = header_texts(o);
    uint32_t header_texts_start = pe_append_offset(file, pe);
    uint64_t archive_start = uint64_t(header_texts_start) + texts.size();
    if (archive_start > OFFSET_LIMIT) return fail(EXIT_REFUSED, "the stub is too large");

    ArchivePlan archive;
    ZipLayout layout;
    int code = EXIT_REFUSED;
    bool spanned = o.span_size != 0;
    // A set's offsets count within each volume; the split places them.
    if (!make_archive(o, spanned ? 0 : uint32_t(archive_start), archive, layout, code, error))
        return fail(code, error);
    if (layout.total_uncompressed > 0xFFFFFFFFull)
        return fail(EXIT_REFUSED, "the files add up to more than 4 GiB uncompressed");

    std::vector<std::vector<uint8_t>> volumes;
    bool exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    if (spanned) {
        std::vector<uint8_t> whole;
        if (!archive_bytes(archive, whole, error)) return fail(EXIT_REFUSED, error);
        if (!plan_span(o.span_size, exe_volumes, uint32_t(archive_start), pe.file_alignment,
                       whole, layout, volumes, error))
            return fail(EXIT_REFUSED, error);
        // With .EXE volumes the program carries the first volume; else it has no archive.
        archive = ArchivePlan{};
        if (exe_volumes) archive.rest = volumes[0];
        layout.end_record_offset = 0;  // a set's end record lies on its last disk
    }

    // Only the header texts are mapped: the stub reads its archive through file calls.
    file.resize(header_texts_start, 0);
    file.insert(file.end(), texts.begin(), texts.end());
    uint64_t data_size = texts.size() + archive.size();
    if (!pe_add_section(file, pe, SECTION_NAME, SECTION_CHARACTERISTICS, header_texts_start,
                        data_size, uint32_t(texts.size()), error))
        return fail(EXIT_REFUSED, o.stub + ": " + error);
    uint64_t padding = pe_raw_size(pe, data_size) - data_size;
    if (uint64_t(header_texts_start) + data_size + padding > OFFSET_LIMIT + 1)
        return fail(EXIT_REFUSED, "the self-extractor would be larger than 2 GiB");

    wr32(file, config + CONFIG_OFFSET_ARCHIVE_START, uint32_t(archive_start));
    wr32(file, config + CONFIG_OFFSET_HEADER_TEXTS_START, header_texts_start);
    wr32(file, config + CONFIG_OFFSET_END_RECORD,
         spanned ? 0 : uint32_t(archive_start) + layout.end_record_offset);
    wr32(file, config + CONFIG_OFFSET_TOTAL_SIZE, uint32_t(layout.total_uncompressed));
    wr32(file, config + CONFIG_OFFSET_FLAGS, o.flags);
    wr32(file, config + CONFIG_OFFSET_ENTRY_POINT_RVA, pe.entry_point_rva);
    wr16(file, config + CONFIG_OFFSET_COMPLETION_MARKER, COMPLETION_MARKER);
    // The CRC covers everything above, the section table included, so it comes after them;
    // the header checksum covers the CRC, so it comes last. A CRC over the PE headers covers
    // the checksum field too: there the field is set to 0 ("none") before the CRC instead.
    bool checksum_last = o.no_crc || (o.flags & SFX_CRC_SKIPS_PE_HEADERS);
    if (!checksum_last) pe_set_checksum(file, pe, false);
    wr32(file, config + CONFIG_OFFSET_STUB_CRC, 0);
    if (!o.no_crc) {
        uint32_t start = 0;
        if (o.flags & SFX_CRC_SKIPS_PE_HEADERS) start = pe.e_lfanew + NT_HEADERS_SIZE;
        if (start >= archive_start)
            return fail(EXIT_REFUSED, "the PE headers reach past the archive start");
        uint32_t crc = uint32_t(crc32(0L, file.data() + start, uInt(archive_start - start)));
        wr32(file, config + CONFIG_OFFSET_STUB_CRC, crc);
    }
    if (checksum_last) {
        uint64_t rest_sum = 0;
        if (!archive_word_sum(archive, file.size(), rest_sum, error)) return fail(EXIT_REFUSED, error);
        pe_set_checksum(file, pe, true, rest_sum, archive.size() + padding);
    }

    if (spanned) {
        file.insert(file.end(), archive.rest.begin(), archive.rest.end());
        file.resize(file.size() + size_t(padding), 0);
        if (!write_set(o.output, exe_volumes, file, volumes, error))
            return fail(EXIT_REFUSED, error);
        return 0;
    }
    if (!write_atomically(o.output, file, archive, size_t(padding), error))
        return fail(EXIT_REFUSED, error);
    return 0;
}
