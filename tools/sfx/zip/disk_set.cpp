/*
 * Names the files of a disk set: the disk labels, the parts of a split set beside the program, and
 * the volumes in disk folders; volume_path picks the layout by whether parts is set.
 */
#include "tools/sfx/zip/disk_set.h"

#include <cstdio>
#include <filesystem>

namespace sfx {

std::string span_label(unsigned disk) {
    char text[16];
    std::snprintf(text, sizeof text, "PKBACK# %03u", disk);
    return text;
}

std::string span_volume_path(const std::string& program, const char* ext) {
    size_t name = program.find_last_of('/');
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = program.find_last_of('.');
    // A dot before the last '/' belongs to a folder, so the whole path is kept: "/a.b/prog" gives
    // "/a.b/prog.zip".
    if (dot == std::string::npos || dot < name) dot = program.size();
    return program.substr(0, dot) + ext;
}

std::string part_path(const std::string& program, unsigned disk, unsigned parts) {
    if (disk == 0) return program;
    if (disk + 1 == parts) return span_volume_path(program, ".zip");
    char ext[16];
    std::snprintf(ext, sizeof ext, ".z%02u", disk + 1);
    return span_volume_path(program, ext);
}

std::string DiskSet::disk_folder(unsigned disk) const {
    return root + "/disk" + std::to_string(disk);
}

std::string DiskSet::volume_name() const {
    std::string name = std::filesystem::path(program).filename().string();
    return span_volume_path(name, exe_volumes ? ".EXE" : ".ZIP");
}

std::string DiskSet::volume_path(unsigned disk) const {
    // Disks count from 1 here and parts from 0: disk 2 of a 3-part set is part 1, NAME.z02.
    if (parts != 0) return part_path(program, disk - 1, parts);
    return disk_folder(disk) + "/" + volume_name();
}

}  // namespace sfx
