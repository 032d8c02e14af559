// A disk set as the builder makes it: the archive divided into volumes (zip/disk_set.h).
// Records the extractor reads in one piece never cross a volume end; only entry data may.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/build/archive_plan.h"
#include "tools/sfx/build/options.h"
#include "tools/sfx/build/stub_image.h"
#include "tools/sfx/zip/archive.h"

namespace sfx {

// A disk set's volumes; none when the build writes one file.
using Volumes = std::vector<std::vector<uint8_t>>;

struct SpanPlan {
    uint64_t disk_size = 0;     // bytes per disk
    uint64_t first_room = 0;    // room for archive bytes on disk 1 (beside or after the program)
    uint64_t first_offset = 0;  // where the archive's bytes start inside the first volume
};

// archive: a normalised ZIP whose offsets count from its first byte. Fills volumes (the first
// without the first_offset bytes in front of it). False with a message when a record the
// extractor reads in one piece does not fit on a disk, or the set needs too many disks.
bool split_archive(Bytes archive, const ZipLayout& layout, const SpanPlan& plan,
                   Volumes& volumes, std::string& error);

// The build's third step, for a disk set (--span): the planned archive divided into volumes.
// The program then carries the first volume (.EXE volumes) or no archive at all. Returns
// SFX_GO_ON, or the exit status after a reported failure.
int split_into_volumes(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive,
                       Volumes& volumes);

}  // namespace sfx
