// Reading a disk set: the set that a file given belongs to, and its central directory
// gathered from the volumes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/disk_set.h"
#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/sfx_file.h"

namespace sfx {

// Finds the set that the file given belongs to: it is the program (read as given), or the
// first .ZIP volume beside one. False when it is no part of a set; error says why when it
// looks like one but is not usable.
bool find_disk_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error);

// Finds the set of parts beside a program that the file given belongs to: it is the program,
// or the last part (NAME.zip) beside it. False when it is neither; error says why when it
// looks like one but is not usable. Disk N of the set is part N-1.
bool find_part_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error);

// The entries' central directory of a set, gathered from the volumes, each opened once (the
// file given is not opened again when it is one): one buffer, its entry count. False with a
// message naming a missing disk or volume.
bool read_set_directory(const DiskSet& set, const InputFile& given,
                        std::vector<uint8_t>& directory, unsigned& entries, std::string& error);

// path made absolute and normal, as the set's paths are.
std::string absolute_path(const std::string& path);

}  // namespace sfx
