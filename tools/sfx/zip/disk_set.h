// Disk sets: an archive divided into volumes, one per removable disk, as a split ZIP (the
// spanning signature first; disk numbers and offsets within each disk in the central directory
// and the end record). What the builder and the reader both know of a set: how its disks are
// labelled, and where its folders and volumes lie.
#pragma once
#include <memory>
#include <string>

#include "tools/sfx/zip/input.h"

namespace sfx {

constexpr unsigned SPAN_DISKS_MAX = 999;  // the labels carry three digits

// Parts beside the program: a split archive in Info-ZIP's naming, the program standing in for
// its first segment. NAME.exe is disk 0, NAME.z02 disk 1, ..., NAME.zip the last; the part
// size is what every part but the last holds, the program's file included.
constexpr uint64_t PART_SIZE_MIN = 64u << 10;  // the application note's least segment
constexpr uint64_t PART_SIZE_DEFAULT = 0x7FFFFFFF;  // a self-extracting segment's limit
constexpr uint64_t PART_SIZE_MAX = 0xFFFFFFFF;  // Windows starts no program of 4 GiB
constexpr unsigned PARTS_MAX = 0xFFFF;          // the count takes 2 bytes of the block

// The file of part `disk` (from 0) of a set of `parts` parts beside program (NAME.exe): the
// program itself, NAME.z02 ... (three digits from z100 on), and NAME.zip for the last.
std::string part_path(const std::string& program, unsigned disk, unsigned parts);

// "PKBACK# 001" for disk 1.
std::string span_label(unsigned disk);

// The volume beside a program of a set: its path with the extension (from the last '.' of the
// file name on) replaced by ext, as the extractor forms it.
std::string span_volume_path(const std::string& program, const char* ext);

// A set as the build lays it down: folders disk1, disk2, ... side by side, the program on
// disk 1, every volume under the program's base name.
struct DiskSet {
    std::string program;  // the program on disk 1, an absolute path
    std::string root;     // the folder that holds the disk folders
    bool exe_volumes = false;
    // Parts beside the program instead of disk folders: their number, the program's counted
    // (0 for a disk set). Disk N is then part N-1 (part_path).
    unsigned parts = 0;
    // The program as opened, when it is not the file given (that was its first volume).
    std::unique_ptr<InputFile> program_file;
    std::string disk_folder(unsigned disk) const;
    std::string volume_name() const;  // the file name of the volumes
    std::string volume_path(unsigned disk) const;
};

}  // namespace sfx
