// Disk sets: an archive divided into volumes, one per removable disk, as a split ZIP (the
// spanning signature first; disk numbers and offsets within each disk in the central directory
// and the end record). Records the extractor reads in one piece never cross a volume end; only
// entry data may.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/sfx_file.h"
#include "tools/sfx/zip/archive.h"

constexpr unsigned SPAN_DISKS_MAX = 999;  // the labels carry three digits

struct SpanPlan {
    uint64_t disk_size = 0;     // bytes per disk
    uint64_t first_room = 0;    // room for archive bytes on disk 1 (beside or after the program)
    uint64_t first_offset = 0;  // where the archive's bytes start inside the first volume
};

// archive: a normalised ZIP whose offsets count from its first byte. Fills volumes (the first
// without the first_offset bytes in front of it). False with a message when a record the
// extractor reads in one piece does not fit on a disk, or the set needs too many disks.
bool split_archive(Bytes archive, const ZipLayout& layout,
                   const SpanPlan& plan, std::vector<std::vector<uint8_t>>& volumes,
                   std::string& error);

// "PKBACK# 001" for disk 1.
std::string span_label(unsigned disk);

// SIZE as given to --span: bytes, or with a k or m suffix (1024, 1048576). False when malformed.
bool parse_span_size(const std::string& text, uint64_t& bytes);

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

// Finds the set that the file given belongs to: it is the program (read as given), or the
// first .ZIP volume beside one. False when it is no part of a set; error says why when it
// looks like one but is not usable.
bool find_disk_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error);

// The entries' central directory of a set, gathered from the volumes, each opened once (the
// file given is not opened again when it is one): one buffer, its entry count. False with a
// message naming a missing disk or volume.
bool read_set_directory(const DiskSet& set, const InputFile& given,
                        std::vector<uint8_t>& directory, unsigned& entries, std::string& error);

// path made absolute and normal, as the set's paths are.
std::string absolute_path(const std::string& path);
