#include "tools/sfx/build/archive_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/config_block.h"
#include "crypt/zipkeys.h"
#include "engine/names.h"
#include "platform/bytes.h"
#include "tools/sfx/build/aes_entry.h"
#include "tools/sfx/build/pack.h"
#include "tools/sfx/build/pe_finish.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/records.h"

namespace fs = std::filesystem;

namespace sfx {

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
    if (!read_archive_records(zip, records, error, encoding)) return false;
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

}  // namespace

int plan_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive) {
    std::string error;
    ArchivePlan& plan = archive.plan;
    ZipLayout& layout = archive.layout;
    std::vector<std::string> files;  // the archive's files, as the stub names them
    uint32_t archive_at = o.span_size != 0 ? 0 : uint32_t(stub.archive_start);
    std::error_code ec;
    if (o.inputs.size() == 1 && ends_with_zip(o.inputs[0]) &&
        fs::is_regular_file(o.inputs[0], ec)) {
        const std::string& input = o.inputs[0];
        if (o.encrypt)
            return usage_error(Command::build, "--encrypt packs files and folders; it cannot "
                                               "re-encrypt a .zip input");
        if (!archive.source.open(input, error) ||
            !archive_from_zip(archive.source, archive_at, o.encoding,
                              (o.flags & SFX_PASSWORD) != 0, plan, layout, files, error))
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
                                   plan.rest, layout, error);
        progress_end();
        if (packed && !archive.source.open("/proc/self/fd/" + std::to_string(records), error))
            error = "cannot read the packed archive back: " + error, packed = false;
        close(records);
        if (!packed) return fail(SFX_EXIT_FAILED, "", error);
        plan.copy_from = &archive.source;
        plan.copy_length = records_size;
    }
    if (layout.total_uncompressed > 0xFFFFFFFFull)
        return fail(SFX_EXIT_FAILED, "", "the files add up to more than 4 GiB uncompressed");
    return SFX_GO_ON;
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

bool write_plan(int out, const ArchivePlan& plan, std::string& error) {
    if (plan.copy_length && !copy_from_input(out, *plan.copy_from, plan.copy_length, error))
        return false;
    return write_all(out, plan.rest.data(), plan.rest.size());
}

}  // namespace sfx
