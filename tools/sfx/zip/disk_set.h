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
    // The program as opened, when it is not the file given (that was its first volume).
    std::unique_ptr<InputFile> program_file;
    std::string disk_folder(unsigned disk) const;
    std::string volume_name() const;  // the file name of the volumes
    std::string volume_path(unsigned disk) const;
};

}  // namespace sfx
