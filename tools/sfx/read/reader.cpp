#include "tools/sfx/read/reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/abort.h"
#include "engine/names.h"
#include "startup/config.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/read/set_volumes.h"
#include "tools/sfx/zip/languages.h"
#include "tools/sfx/zip/pe_resources.h"
#include "tools/sfx/zip/sfx_file.h"

namespace sfx {

namespace {

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += (char)c;
    }
    return out;
}

// What the engine reads in one run, decided once, before it starts, with what backs it.
struct PreparedInput {
    EngineInput engine;
    std::vector<uint8_t> copy;  // the normalised copy, when the engine does not read the file
    DiskSet set;
};

// The part of a self-extractor that its configuration block calls the archive: up to the end
// of the end record it names (the file may be padded past it, its section's alignment). Empty
// when no end record is where the block says; the engine's own check then refuses the file.
Bytes archive_of(Bytes file, const StubConfig& config) {
    zip::EndRecord end;
    if (config.end_record_offset == 0 || !zip::decode(file, config.end_record_offset, end) ||
        config.archive_start > config.end_record_offset)
        return {};
    return file.first(std::min<size_t>(file.size(), config.end_record_offset + end.length()));
}

// A self-extractor whose stub would extract otherwise than its central directory says (a
// changed file) is refused, naming the difference: list shows what the stub creates, every
// other reader what the directory says. An archive that does not read is left to the engine.
bool walk_agrees(Bytes file, const StubConfig& config, const NameEncoding& encoding,
                 std::string& error) {
    Bytes archive = archive_of(file, config);
    ArchiveRecords records;
    std::string unread;
    if (archive.empty() || !read_archive_records(archive, records, unread, encoding)) return true;
    error = walk_disagrees(walk_local_headers(file, config.archive_start), records);
    return error.empty();
}

// Names that unzip converts from the OEM code page (or that are in the code page the user
// named) reach the engine converted and flagged as UTF-8. A self-extractor holding such names
// is read from a copy of itself whose archive is rewritten, with its stub, configuration block
// and header texts as they are, so that the self-checks see what the file holds.
bool copy_with_names_converted(Bytes file, StubConfig& config, const NameEncoding& encoding,
                               std::vector<uint8_t>& copy, std::string& error) {
    Bytes archive = archive_of(file, config);
    NameOptions names(NameRewrite::for_reader, encoding);
    if (archive.empty() || count_name_rewrites(archive, names) == 0) return true;
    std::vector<uint8_t> rewritten;
    ZipLayout layout;
    if (!normalise_zip(archive, rewritten, layout, error, names)) return false;
    if (config.archive_start + rewritten.size() > OFFSET_LIMIT) {
        error = "archive too large (2 GiB or more)";
        return false;
    }
    shift_zip_offsets(rewritten, layout, config.archive_start);
    copy.assign(file.begin(), file.begin() + config.archive_start);
    copy.insert(copy.end(), rewritten.begin(), rewritten.end());
    config.end_record_offset = config.archive_start + layout.end_record_offset;
    return true;
}

bool prepare_input(const InputFile& input, const NameEncoding& encoding, PreparedInput& prepared,
                   std::string& error) {
    SfxFile sfx = read_sfx_file(input.bytes());
    EngineInput& engine = prepared.engine;
    DiskSet& set = prepared.set;
    if (find_disk_set(input, sfx, set, error)) {
        // The engine reads a set from drive A:, where the disks are put in turn.
        const InputFile& program = set.program_file ? *set.program_file : input;
        engine.own_path = std::string(1, SET_DRIVE) + ":\\" +
                          std::filesystem::path(set.program).filename().string();
        engine.served.push_back({set.program, program.bytes(), program.descriptor()});
        if (set.program_file)
            engine.served.push_back({set.volume_path(1), input.bytes(), input.descriptor()});
        engine.config = read_sfx_file(program.bytes()).config;
        engine.finished_file = true;
        engine.set = &set;
        return true;
    }
    if (!error.empty()) return false;
    engine.own_path = absolute_path(input.path());
    if (text_units(engine.own_path.data(), engine.own_path.size()) > PATH_CHARS) {
        error = "the path is longer than " + std::to_string(PATH_CHARS) + " characters";
        return false;
    }
    Bytes bytes = input.bytes();
    if (sfx.self_extractor) {
        engine.config = sfx.config;
        engine.finished_file = true;
        if (!walk_agrees(bytes, engine.config, encoding, error) ||
            !copy_with_names_converted(bytes, engine.config, encoding, prepared.copy, error))
            return false;
        if (!prepared.copy.empty()) bytes = prepared.copy;
    } else {
        // A plain archive that normalising would leave as it is goes to the engine as it is.
        ZipLayout layout;
        NameOptions names(NameRewrite::for_reader, encoding);
        if (!zip_is_normal(bytes, layout, names)) {
            if (!normalise_zip(bytes, prepared.copy, layout, error, names)) return false;
            bytes = prepared.copy;
        }
        engine.config.end_record_offset = layout.end_record_offset;
        engine.config.total_size =
            (uint32_t)std::min<uint64_t>(layout.total_uncompressed, 0xFFFFFFFF);
    }
    // The file itself through its descriptor, a copy from memory.
    engine.served.push_back(
        {engine.own_path, bytes, prepared.copy.empty() ? input.descriptor() : -1});
    return true;
}

// Parses FILE and the options the command takes into options; returns SFX_GO_ON when they
// are usable, else the exit status (SFX_EXIT_OK after --help).
int parse_reader_options(Command command, int argc, char** argv, ReaderOptions& options) {
    CommandLine line;
    if (!parse_command_line(command, argc, argv, line)) return SFX_EXIT_USAGE;
    if (line.help) {
        print_command_help(command, stdout);
        return SFX_EXIT_OK;
    }
    bool overwrite = false, skip = false;
    for (const GivenOption& given : line.options) {
        switch (given.row->id) {
        case OptionId::target_folder: options.folder = given.value; break;
        case OptionId::password:
            options.has_password = true;
            options.password = given.value;
            break;
        case OptionId::overwrite: overwrite = true; break;
        case OptionId::skip_existing: skip = true; break;
        case OptionId::quiet: options.quiet = true; break;
        case OptionId::name_encoding:
            if (!parse_name_encoding(given.value, options.encoding))
                return usage_error(command, "--name-encoding: no code page " + given.value +
                                                " known to iconv");
            break;
        default: break;  // the table gives a reader no other option
        }
    }
    if (line.operands.empty()) return usage_error(command, "no file given");
    if (line.operands.size() > 1) return usage_error(command, "more than one file given");
    options.file = line.operands[0];
    if (overwrite && skip)
        return usage_error(command, "--overwrite and --skip-existing exclude each other");
    if (options.has_password && options.password.empty())
        return usage_error(command, "the password is empty");
    if (text_units(options.password.data(), options.password.size()) > PASSWORD_MAX)
        return usage_error(command, "the password is longer than " +
                                        std::to_string(PASSWORD_MAX) + " characters");
    if (options.folder.empty()) return usage_error(command, "the folder name is empty");
    if (text_units(options.folder.data(), options.folder.size()) > PATH_CHARS)
        return usage_error(command, "the folder name is longer than " +
                                        std::to_string(PATH_CHARS) + " characters");
    options.policy = overwrite ? OverwritePolicy::overwrite
                     : skip    ? OverwritePolicy::skip
                               : OverwritePolicy::ask;
    return SFX_GO_ON;
}

}  // namespace

std::string format_dos_time(uint16_t dos_date, uint16_t dos_time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (dos_date >> 9),
                  (dos_date >> 5) & 0xFu, dos_date & 0x1Fu, dos_time >> 11,
                  (dos_time >> 5) & 0x3Fu, (dos_time & 0x1Fu) * 2);
    return text;
}

std::string format_flags(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {
        {SFX_OVERWRITE_DEFAULT, "SFX_OVERWRITE_DEFAULT"},
        {SFX_CUSTOM_TITLE, "SFX_CUSTOM_TITLE"},
        {SFX_PASSWORD, "SFX_PASSWORD"},
        {SFX_AUTO, "SFX_AUTO"},
        {SFX_CRC_SKIPS_PE_HEADERS, "SFX_CRC_SKIPS_PE_HEADERS"},
        {SFX_SPANNED, "SFX_SPANNED"},
        {SFX_SPAN_EXE_VOLUMES, "SFX_SPAN_EXE_VOLUMES"},
        {SFX_INSTALL_VERB, "SFX_INSTALL_VERB"},
        {SFX_TITLE_AS_CAPTION, "SFX_TITLE_AS_CAPTION"},
        {SFX_PROMPT_ASKS, "SFX_PROMPT_ASKS"},
        {SFX_PROMPT_OKCANCEL, "SFX_PROMPT_OKCANCEL"},
        {SFX_INSTALLER, "SFX_INSTALLER"},
        {SFX_UTF8_TEXTS, "SFX_UTF8_TEXTS"},
    };
    std::string out;
    uint32_t known = 0;
    for (const auto& n : names) {
        known |= n.bit;
        if (!(flags & n.bit)) continue;
        if (!out.empty()) out += ' ';
        out += n.name;
    }
    if (flags & ~known) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "reserved 0x%x", flags & ~known);
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

bool list_entries(const InputFile& input, const NameEncoding& encoding,
                  std::vector<ListedEntry>& entries, std::string& error) {
    entries.clear();
    SfxFile sfx = read_sfx_file(input.bytes());
    DiskSet set;
    if (find_disk_set(input, sfx, set, error)) {
        std::vector<uint8_t> directory;
        unsigned count = 0;
        return read_set_directory(set, input, directory, count, error) &&
               list_central_directory(directory, count, entries, error, encoding);
    }
    if (!error.empty()) return false;
    if (!sfx.self_extractor) return list_archive(input.bytes(), entries, error, encoding);
    // What the stub meets, named from the local headers it reads; the writer's system, which
    // decides the code page of a name without a UTF-8 form, from the central directory.
    Bytes archive = archive_of(input.bytes(), sfx.config);
    ArchiveRecords records;
    if (archive.empty()) {
        error = "no end of central directory record at the configured offset";
        return false;
    }
    if (!read_archive_records(archive, records, error, encoding)) return false;
    for (const WalkedEntry& w : walk_local_headers(input.bytes(), sfx.config.archive_start)) {
        uint8_t system = UNKNOWN_SYSTEM;
        for (const ArchiveEntry& e : records.entries)
            if (e.local_at == w.at) system = e.central.system();
        entries.push_back({decide_name(w.name, w.local.flags, w.extra, system, encoding).text,
                           w.local.size, w.local.dos_time, w.local.dos_date});
    }
    return true;
}

int run_reader(const ReaderOptions& options) {
    std::string error;
    InputFile input;
    if (!input.open(options.file, error)) return fail(SFX_EXIT_FAILED, options.file, error);
    PreparedInput prepared;
    if (!prepare_input(input, options.encoding, prepared, error))
        return fail(SFX_EXIT_FAILED, options.file, error);
    EngineOutcome outcome = run_engine(prepared.engine, options);
    if (outcome.guard_code == 0) {
        if (options.test_only) std::printf("%u file(s) tested OK\n", outcome.files_done);
        else std::printf("%s\n", outcome.done_message.c_str());
    }
    // Only the overwrite question is the user's to cancel here: a disk prompt that ends the
    // run means a disk the tool could not find, a failure.
    return outcome.guard_code == 0                 ? SFX_EXIT_OK
           : outcome.guard_code == GUARD_CANCELLED ? SFX_EXIT_CANCELLED
                                                   : SFX_EXIT_FAILED;
}

// --- Commands ---------------------------------------------------------------------------

int cmd_list(int argc, char** argv) {
    ReaderOptions options;
    int status = parse_reader_options(Command::list, argc, argv, options);
    if (status != SFX_GO_ON) return status;
    std::string error;
    InputFile input;
    std::vector<ListedEntry> entries;
    if (!input.open(options.file, error) || !list_entries(input, options.encoding, entries, error))
        return fail(SFX_EXIT_FAILED, options.file, error);
    for (const ListedEntry& e : entries) {
        // The name the extractor creates, with '/' between folders; a name it refuses as it
        // is stored, with the reason.
        std::string created, refusal;
        int fault = created_name(e.name, created);
        if (created.empty()) created = e.name;  // "./" names the target folder itself
        if (fault != NAME_SAFE) {
            created = e.name;
            refusal = std::string("  (refused: ") + name_fault_text(fault) + ")";
        }
        for (char& c : created)
            if (c == '\\') c = '/';
        std::printf("%10u  %s  %s%s\n", (unsigned)e.size,
                    format_dos_time(e.dos_date, e.dos_time).c_str(), escaped_name(created).c_str(),
                    refusal.c_str());
    }
    return SFX_EXIT_OK;
}

int cmd_test(int argc, char** argv) {
    ReaderOptions options;
    int status = parse_reader_options(Command::test, argc, argv, options);
    if (status != SFX_GO_ON) return status;
    options.test_only = true;
    return run_reader(options);
}

int cmd_extract(int argc, char** argv) {
    ReaderOptions options;
    int status = parse_reader_options(Command::extract, argc, argv, options);
    if (status != SFX_GO_ON) return status;
    return run_reader(options);
}

int cmd_info(int argc, char** argv) {
    ReaderOptions options;
    int status = parse_reader_options(Command::info, argc, argv, options);
    if (status != SFX_GO_ON) return status;
    std::string error;
    InputFile input;
    if (!input.open(options.file, error)) return fail(SFX_EXIT_FAILED, options.file, error);
    SfxFile file = read_sfx_file(input.bytes());
    if (!file.self_extractor) {
        std::vector<ListedEntry> entries;
        if (!list_entries(input, options.encoding, entries, error))
            return fail(SFX_EXIT_FAILED, options.file, error);
        std::printf("%s: plain ZIP archive, no configuration block; %zu entries\n",
                    options.file.c_str(), entries.size());
        return SFX_EXIT_OK;
    }
    const StubConfig& c = file.config;
    std::vector<std::string> texts;
    bool texts_ok = split_header_texts(input.bytes(), c, texts, error);
    std::printf("configuration block at  %llu (0x%llx)\n", (unsigned long long)file.config_offset,
                (unsigned long long)file.config_offset);
    std::printf("stub_crc                0x%08x%s\n", (unsigned)c.stub_crc,
                c.stub_crc ? "" : " (not checked)");
    std::printf("archive_start           %u\n", (unsigned)c.archive_start);
    std::printf("header_texts_start      %u\n", (unsigned)c.header_texts_start);
    std::printf("end_record_offset       %u\n", (unsigned)c.end_record_offset);
    std::printf("total_size              %u\n", (unsigned)c.total_size);
    std::printf("flags                   0x%08x %s\n", (unsigned)c.flags,
                format_flags(c.flags).c_str());
    std::printf("completion_marker       %u\n", (unsigned)c.completion_marker);
    std::printf("entry_point_rva         0x%08x\n", (unsigned)le32(c.entry_point_rva));
    if (!texts_ok) return fail(SFX_EXIT_FAILED, options.file, error);
    static const struct {
        size_t text;
        const char* name;
    } TEXT_NAMES[HEADER_TEXT_COUNT] = {
        {HEADER_TEXT_FOLDER, "default folder"},
        {HEADER_TEXT_COMMAND, "post-extraction command"},
        {HEADER_TEXT_MESSAGE, "start-up message"},
        {HEADER_TEXT_TITLE, "title"},
        {HEADER_TEXT_INFO, "information text"},
        {HEADER_TEXT_PARAMETERS, "post-extraction parameters"},
        {HEADER_TEXT_SILENT_PARAMETERS, "silent parameters"},
    };
    for (const auto& t : TEXT_NAMES)
        std::printf("header text %zu (%s): \"%s\"\n", t.text, t.name,
                    printable(texts[t.text]).c_str());
    // The languages, from the file's resources (a stub before them has none of these).
    PeImage pe;
    std::vector<ResourceLeaf> leaves;
    if (parse_pe(input.bytes(), pe, error) && read_resources(input.bytes(), pe, leaves, error))
        for (const std::string& line : describe_languages(leaves))
            std::printf("%s\n", line.c_str());
    return SFX_EXIT_OK;
}

}  // namespace sfx
