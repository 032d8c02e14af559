// The archive of a self-extractor as the build plans it: one .zip taken over, or files and
// folders packed into a working file beside the output; either way read back as records,
// checked for what the stub would refuse in the middle of a run, and laid out (zip/layout.h):
// in the program's file, over the parts beside it, or over the disks of a set. The layout's
// volumes name the source's bytes rather than hold them, so that the archive's size costs
// neither memory nor much time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/build/options.h"
#include "tools/sfx/build/stub_image.h"
#include "tools/sfx/zip/archive.h"
#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/layout.h"

namespace sfx {

// How the archive is divided: into the program's file alone, into parts beside it (the
// program holding the first), or over removable disks.
enum class Division { single, parts, disks };

// The archive step's resource: the file its volumes copy from, its records, and their layout.
struct PlannedArchive {
    InputFile source;  // the .zip given, or the working file of the packed records
    ArchiveRecords records;
    NameOptions names;  // how names are rewritten for the stub
    Division division = Division::single;
    bool exe_volumes = false;  // a disk set whose program is its first volume
    LaidOut laid;
    uint64_t part_size = 0;  // every part's size but the last's, the program's included
    // The archive bytes that go into the program's file: its volume, if it has one.
    const Volume* in_program() const;
};

// The build's second step: the archive read from the inputs and checked. Returns SFX_GO_ON,
// or the exit status after a reported failure.
int plan_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive);

// The third step: the archive laid out after the stub's image, in one file or in parts (when
// the one file would pass the part size), or over a disk set's volumes (--span).
int lay_out_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive);

// The checksum words of the volume placed at file offset at: the source's ranges read a few
// MiB at a time (padding zeros add nothing).
bool volume_word_sum(const InputFile& source, const Volume& volume, uint64_t at, uint64_t& sum,
                     std::string& error);

// Writes the volume to the descriptor out: the source's ranges in the kernel where it can
// (copy_file_range, 64 MiB at a time so that the progress line moves), else in pieces. False
// on a failure; error says why when the input failed, else errno does.
bool write_volume(int out, const InputFile& source, const Volume& volume, std::string& error);

}  // namespace sfx
