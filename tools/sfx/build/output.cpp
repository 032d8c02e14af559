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
    const std::vector<uint8_t> zeros(padding, 0);
    if (ok) ok = write_plan(fd, plan, error) && write_all(fd, zeros.data(), zeros.size());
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
               const Volumes& volumes, std::string& error) {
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

int write_output(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive,
                 const Volumes& volumes) {
    std::string error;
    std::vector<uint8_t>& file = stub.file;
    if (o.span_size != 0) {
        bool exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
        file.insert(file.end(), archive.plan.rest.begin(), archive.plan.rest.end());
        file.resize(file.size() + size_t(stub.padding), 0);
        if (!write_set(o.output, exe_volumes, file, volumes, error))
            return fail(SFX_EXIT_FAILED, "", error);
        return SFX_EXIT_OK;
    }
    progress_begin(o.quiet, "copying", archive.plan.copy_length, false);
    bool written = write_atomically(o.output, file, archive.plan, size_t(stub.padding),
                                    FileKind::program, error);
    progress_end();
    if (!written) return fail(SFX_EXIT_FAILED, "", error);
    return SFX_EXIT_OK;
}

}  // namespace sfx
