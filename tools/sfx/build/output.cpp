#include "tools/sfx/build/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/config_block.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/zip/disk_set.h"

namespace fs = std::filesystem;

namespace sfx {

namespace {

enum class FileKind { program, data };

// A file written under a temporary name beside its path, renamed to it only when every file
// of the build is on disk, so that nothing is left half written or half renamed.
struct PendingFile {
    std::string path, temporary;
};

// Writes head, the volume and padding zeros to a temporary file beside path. A program may be
// executed (as the umask allows); parts, a disk set's volumes and labels are data, which no one
// should start.
bool write_pending(const std::string& path, const std::vector<uint8_t>& head,
                   const InputFile* source, const Volume* volume, size_t padding, FileKind kind,
                   std::vector<PendingFile>& pending, std::string& error) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = about(tmp, std::string("cannot create: ") + std::strerror(errno));
        return false;
    }
    pending.push_back({path, tmp});
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = kind == FileKind::program ? 0777 : 0666;
    bool ok = fchmod(fd, mode & ~mask) == 0 && write_all(fd, head.data(), head.size());
    const std::vector<uint8_t> zeros(padding, 0);
    if (ok && volume) ok = write_volume(fd, *source, *volume, error);
    if (ok) ok = write_all(fd, zeros.data(), zeros.size());
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok && error.empty())
        error = about(path, std::string("cannot write: ") + std::strerror(errno));
    return ok;
}

// Renames every pending file into place; on a failure removes the temporary files instead.
bool finish_pending(std::vector<PendingFile>& pending, bool ok, std::string& error) {
    for (const PendingFile& f : pending) {
        if (ok && rename(f.temporary.c_str(), f.path.c_str()) != 0) {
            error = about(f.path, std::string("cannot write: ") + std::strerror(errno));
            ok = false;
        }
        if (!ok) unlink(f.temporary.c_str());
    }
    pending.clear();
    return ok;
}

bool write_atomically(const std::string& path, const std::vector<uint8_t>& data, FileKind kind,
                      std::string& error) {
    std::vector<PendingFile> pending;
    bool ok = write_pending(path, data, nullptr, nullptr, 0, kind, pending, error);
    return finish_pending(pending, ok, error);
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
bool write_set(const std::string& output, const PlannedArchive& archive,
               const std::vector<uint8_t>& program, size_t padding, std::string& error) {
    bool exe_volumes = archive.exe_volumes;
    const std::vector<Volume>& volumes = archive.laid.volumes;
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
        std::vector<PendingFile> pending;
        bool ok = true;
        if (i == 0) {
            std::string program_name = exe_volumes ? exe_name : name;
            ok = write_pending((folder / program_name).string(), program, &archive.source,
                               exe_volumes ? &volumes[0] : nullptr, padding, FileKind::program,
                               pending, error);
            files = program_name;
        }
        if (ok && (i > 0 || !exe_volumes)) {
            std::string volume_name = exe_volumes ? exe_name : zip_name;
            ok = write_pending((folder / volume_name).string(), {}, &archive.source, &volumes[i],
                               0, FileKind::data, pending, error);
            files += (files.empty() ? "" : ", ") + volume_name;
        }
        if (!finish_pending(pending, ok, error)) return false;
        std::printf("  %s  %s  %s\n", folder.string().c_str(), label.c_str(), files.c_str());
    }
    return true;
}

// True when a and b are the same file (b may not exist).
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Writes the program with the first part and the other parts beside it, all or none.
bool write_parts(const BuildOptions& o, const PlannedArchive& archive,
                 const std::vector<uint8_t>& program, std::string& error) {
    const std::vector<Volume>& volumes = archive.laid.volumes;
    unsigned parts = unsigned(volumes.size());
    // A part must not take the place of an input (setup.zip packed into setup.exe).
    for (unsigned disk = 1; disk < parts; ++disk)
        for (const std::string& input : o.inputs)
            if (same_file(input, part_path(o.output, disk, parts))) {
                error = about(part_path(o.output, disk, parts),
                              "a part of the self-extractor would take the place of this "
                              "input; give the output another name");
                return false;
            }
    std::vector<PendingFile> pending;
    progress_begin(o.quiet, "copying", 0, false);
    bool ok = write_pending(o.output, program, &archive.source, &volumes[0], 0,
                            FileKind::program, pending, error);
    for (unsigned disk = 1; ok && disk < parts; ++disk)
        ok = write_pending(part_path(o.output, disk, parts), {}, &archive.source, &volumes[disk],
                           0, FileKind::data, pending, error);
    progress_end();
    return finish_pending(pending, ok, error);
}

}  // namespace

int write_output(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive) {
    std::string error;
    std::vector<uint8_t>& file = stub.file;
    if (archive.division == Division::disks) {
        if (!write_set(o.output, archive, file, size_t(stub.padding), error))
            return fail(SFX_EXIT_FAILED, "", error);
        return SFX_EXIT_OK;
    }
    if (archive.division == Division::parts) {
        if (!write_parts(o, archive, file, error)) return fail(SFX_EXIT_FAILED, "", error);
        std::printf("%s: %zu parts of %llu bytes (the last shorter); keep them beside it: ",
                    o.output.c_str(), archive.laid.volumes.size(),
                    (unsigned long long)archive.part_size);
        for (size_t disk = 1; disk < archive.laid.volumes.size(); ++disk)
            std::printf("%s%s", disk > 1 ? ", " : "",
                        fs::path(part_path(o.output, unsigned(disk),
                                           unsigned(archive.laid.volumes.size())))
                            .filename()
                            .c_str());
        std::printf("\n");
        return SFX_EXIT_OK;
    }
    std::vector<PendingFile> pending;
    progress_begin(o.quiet, "copying", archive.laid.volumes[0].size, false);
    bool written = write_pending(o.output, file, &archive.source, &archive.laid.volumes[0],
                                 size_t(stub.padding), FileKind::program, pending, error);
    progress_end();
    if (!finish_pending(pending, written, error)) return fail(SFX_EXIT_FAILED, "", error);
    return SFX_EXIT_OK;
}

}  // namespace sfx
