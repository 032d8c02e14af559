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
// would not ask for a password (the user would get "No password specified"). Each entry is
// taken as the stub will read it once the archive is laid out: both headers with the central
// name (rewritten as names asks), sizes and CRC; a name in a code page is checked as read in
// the encoding (the stub reads it in the ANSI code page of its Windows). The names of the
// files go to files, as the stub names them.
bool check_zip_entries(const ArchiveRecords& records, const NameOptions& names,
                       bool asks_password, std::vector<std::string>& files, std::string& error) {
    for (const ArchiveEntry& e : records.entries) {
        const std::string& name = e.decided;
        std::string stored;
        bool flag;
        if (!rewritten_name(e, names, stored, flag)) stored = e.name;
        if (stored.size() > ENTRY_NAME_BYTES ||
            text_units(stored.data(), stored.size()) > ENTRY_NAME_MAX ||
            text_units(name.data(), name.size()) > ENTRY_NAME_MAX) {
            error = "entry name longer than " + std::to_string(ENTRY_NAME_MAX) +
                    " characters: " + escaped_name(name);
            return false;
        }
        const zip::LocalHeader& local = e.local;
        uint64_t packed = e.wide.packed_size;
        bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        bool data = !folder && packed > 0;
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
        else if (!folder && is_aes && packed < aes_overhead(aes.strength))
            reason = "it is AES-encrypted but shorter than its salt, password verification "
                     "value and authentication code";
        else if (!folder && !is_aes && (local.flags & FLAG_ENCRYPTED) &&
                 packed < ENCRYPTION_HEADER_SIZE)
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

// Passes over count bytes of the input at `from` in pieces of a few MiB read through its
// descriptor, so that a large archive is not kept in memory; false when it shrank.
template <class Use>
bool each_piece(const InputFile& input, uint64_t from, uint64_t count, Use use) {
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(count, 4u << 20)));
    for (uint64_t at = 0; at < count;) {
        size_t want = size_t(std::min<uint64_t>(count - at, buffer.size()));
        if (!input.read_at(from + at, buffer.data(), want) || !use(buffer.data(), want, at))
            return false;
        at += want;
    }
    return true;
}

// Appends count bytes of the input at `from`: in the kernel where it can (copy_file_range,
// from the descriptor opened already, 64 MiB at a time so that the progress line moves), else
// in pieces. done counts what the progress line has seen.
bool copy_from_input(int out, const InputFile& input, uint64_t from, uint64_t count,
                     uint64_t& done, std::string& error) {
    bool ok = true;
    loff_t at = loff_t(from);
    bool kernel = input.descriptor() >= 0;
    while (kernel && ok && uint64_t(at) < from + count) {
        progress_update(0, done);
        size_t want = size_t(std::min<uint64_t>(from + count - uint64_t(at), 64u << 20));
        ssize_t n = copy_file_range(input.descriptor(), &at, out, nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && uint64_t(at) == from) {
            kernel = false;  // another file system, or a kernel without it
            break;
        }
        if (n <= 0) ok = false;  // the input shrank while it was being copied
        else done += uint64_t(n);
    }
    if (ok && !kernel)
        ok = each_piece(input, from, count, [&](const uint8_t* piece, size_t n, uint64_t) {
            progress_update(0, done);
            done += n;
            return write_all(out, piece, n);
        });
    if (!ok)
        error = about(input.path(),
                      std::string("cannot copy it into the output: ") + std::strerror(errno));
    return ok;
}

// The file alignment's multiple at or below size.
uint64_t align_down(uint64_t size, uint32_t alignment) { return size / alignment * alignment; }

// The program's share of a disk set (plan of the disks): with .ZIP volumes the first volume
// gets what is left on disk 1 beside the program, whose file is padded to the file alignment;
// with .EXE volumes the first volume is the program, and its archive part ends at an aligned
// size so that no padding follows data that continues on disk 2.
bool disk_layout(const BuildOptions& o, const StubImage& stub, LayoutOptions& lo,
                 std::string& error) {
    bool exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    uint64_t archive_start = stub.archive_start;
    uint32_t alignment = stub.pe.file_alignment;
    uint64_t program = align_up(archive_start, alignment);
    // The first volume needs room at least for the spanning signature and one local header.
    constexpr uint64_t FIRST_MIN = SIGNATURE_SIZE + zip::LocalHeader::SIZE;
    uint64_t usable = exe_volumes ? align_down(o.span_size, alignment) : o.span_size;
    uint64_t taken = exe_volumes ? archive_start : program;
    if (usable < taken + FIRST_MIN) {
        error = "--span " + std::to_string(o.span_size) + " leaves no room on disk 1: the " +
                "program takes " + std::to_string(program) + " bytes; give at least " +
                std::to_string(program + FIRST_MIN + alignment) + " bytes";
        return false;
    }
    lo.volume_size = o.span_size;
    lo.first_room = usable - taken;
    lo.start = exe_volumes ? archive_start : 0;
    lo.fit = VolumeFit::next_volume;
    lo.max_volumes = SPAN_DISKS_MAX;
    return true;
}

}  // namespace

const Volume* PlannedArchive::in_program() const {
    if (laid.volumes.empty()) return nullptr;
    if (division == Division::disks && !exe_volumes) return nullptr;
    return &laid.volumes[0];
}

int plan_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive) {
    (void)stub;
    std::string error;
    std::vector<std::string> files;  // the archive's files, as the stub names them
    archive.names = NameOptions(NameRewrite::for_builder, o.encoding);
    std::error_code ec;
    if (o.inputs.size() == 1 && ends_with_zip(o.inputs[0]) &&
        fs::is_regular_file(o.inputs[0], ec)) {
        const std::string& input = o.inputs[0];
        if (o.encrypt)
            return usage_error(Command::build, "--encrypt packs files and folders; it cannot "
                                               "re-encrypt a .zip input");
        if (!archive.source.open(input, error) ||
            !read_consistent_archive(archive.source.bytes(), archive.records, error,
                                     o.encoding) ||
            !check_zip_entries(archive.records, archive.names, (o.flags & SFX_PASSWORD) != 0,
                               files, error))
            return fail(SFX_EXIT_FAILED, input, error);
        if (!check_run_command(o.texts[HEADER_TEXT_COMMAND], files, error))
            return fail(SFX_EXIT_FAILED, "", error);
        return SFX_GO_ON;
    }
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
    // The packed archive goes to a nameless file beside the output as it is made, and from
    // there into the output like a .zip input's: memory does not grow with it.
    int records = nameless_file_beside(o.output, error);
    if (records < 0) return fail(SFX_EXIT_FAILED, "", error);
    progress_begin(o.quiet, "packing", 0);
    uint64_t size = 0;
    bool packed = pack_entries(entries, settings, records, size, error);
    progress_end();
    entries = std::vector<PackEntry>();
    if (packed && (!archive.source.open("/proc/self/fd/" + std::to_string(records), error) ||
                   !read_archive_records(archive.source.bytes(), archive.records, error,
                                         o.encoding)))
        error = "cannot read the packed archive back: " + error, packed = false;
    close(records);
    if (!packed) return fail(SFX_EXIT_FAILED, "", error);
    return SFX_GO_ON;
}

int lay_out_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive) {
    std::string error;
    LayoutOptions lo;
    lo.names = archive.names;
    Bytes source = archive.source.bytes();
    if (o.span_size != 0) {
        archive.division = Division::disks;
        archive.exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
        if (!disk_layout(o, stub, lo, error)) return fail(SFX_EXIT_FAILED, "", error);
        if (!lay_out(source, archive.records, lo, archive.laid, error))
            return fail(SFX_EXIT_FAILED, "", "--span " + std::to_string(o.span_size) + ": " + error);
        if (archive.exe_volumes &&
            stub.archive_start + archive.laid.volumes[0].size > OFFSET_LIMIT)
            return fail(SFX_EXIT_FAILED, "", "the self-extractor would be larger than 2 GiB");
        return SFX_GO_ON;
    }
    // One file while it stays within the part size.
    lo.start = stub.archive_start;
    if (!lay_out(source, archive.records, lo, archive.laid, error))
        return fail(SFX_EXIT_FAILED, o.inputs.size() == 1 ? o.inputs[0] : "", error);
    uint64_t file_size =
        align_up(stub.archive_start + archive.laid.volumes[0].size, stub.pe.file_alignment);
    if (file_size <= o.part_size) return SFX_GO_ON;
    // Else parts, each of the part size (to the file alignment, where the program's section
    // must end), the last one shorter.
    archive.division = Division::parts;
    archive.part_size = align_down(o.part_size, stub.pe.file_alignment);
    constexpr uint64_t FIRST_MIN = SIGNATURE_SIZE + zip::LocalHeader::SIZE;
    if (archive.part_size < stub.archive_start + FIRST_MIN)
        return fail(SFX_EXIT_FAILED, "",
                    "--part-size " + std::to_string(o.part_size) + " leaves no room for the "
                    "archive in the program, which takes " +
                    std::to_string(stub.archive_start) + " bytes; give at least " +
                    std::to_string(align_up(stub.archive_start + FIRST_MIN,
                                            stub.pe.file_alignment)) + " bytes");
    lo.volume_size = archive.part_size;
    lo.first_room = archive.part_size - stub.archive_start;
    lo.fit = VolumeFit::pad;
    lo.max_volumes = PARTS_MAX;
    if (!lay_out(source, archive.records, lo, archive.laid, error))
        return fail(SFX_EXIT_FAILED, "", "--part-size " + std::to_string(o.part_size) + ": " + error);
    return SFX_GO_ON;
}

bool volume_word_sum(const InputFile& source, const Volume& volume, uint64_t at, uint64_t& sum,
                     std::string& error) {
    sum = 0;
    uint64_t place = at;
    for (const Piece& p : volume.pieces) {
        if (p.made) {
            sum += pe_word_sum(volume.made.data() + p.at, size_t(p.length), place);
        } else if (!each_piece(source, p.at, p.length,
                               [&](const uint8_t* piece, size_t n, uint64_t from) {
                                   sum += pe_word_sum(piece, n, place + from);
                                   return true;
                               })) {
            error = about(source.path(), "it shrank while it was being read");
            return false;
        }
        place += p.length;
    }
    return true;
}

bool write_volume(int out, const InputFile& source, const Volume& volume, std::string& error) {
    uint64_t done = 0;
    for (const Piece& p : volume.pieces) {
        if (p.made) {
            if (!write_all(out, volume.made.data() + p.at, size_t(p.length))) return false;
            done += p.length;
        } else if (!copy_from_input(out, source, p.at, p.length, done, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace sfx
