// The archive of a self-extractor as the build plans it: one .zip taken over (copied from its
// descriptor where it needs no rewriting, else normalised in memory), or files and folders
// packed into a working file beside the output. Either way its entries are checked first for
// what the stub would refuse in the middle of a run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/build/options.h"
#include "tools/sfx/build/stub_image.h"
#include "tools/sfx/zip/archive.h"
#include "tools/sfx/zip/input.h"

namespace sfx {

// The archive as it will lie at archive_start, its offsets counted from the file's start: the
// first copy_length bytes of the input .zip (entry data, taken over unchanged), then the bytes
// of rest. A .zip that needs no rewriting is copied that way, and so are the records of packed
// files from their working file, so that their size costs no memory; an archive that is
// normalised is made in memory.
struct ArchivePlan {
    const InputFile* copy_from = nullptr;
    uint64_t copy_length = 0;
    std::vector<uint8_t> rest;
    uint64_t size() const { return copy_length + rest.size(); }
};

// The archive step's resource: the file its plan copies from, the plan, and its layout.
struct PlannedArchive {
    InputFile source;  // the .zip given, or the working file of the packed records
    ArchivePlan plan;
    ZipLayout layout;
};

// The build's second step: the archive planned from the inputs, its offsets counted from the
// start of the file (from the start of the archive for a disk set, which the split places).
// Returns SFX_GO_ON, or the exit status after a reported failure.
int plan_archive(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive);

// The planned archive in memory (a disk set is split in memory).
std::vector<uint8_t> archive_bytes(const ArchivePlan& plan);

// The checksum words of the planned archive placed at file offset at: the copied part read in
// a few MiB at a time (padding zeros add nothing).
bool archive_word_sum(const ArchivePlan& plan, uint64_t at, uint64_t& sum, std::string& error);

// Writes the planned archive to the descriptor out: the copied part in the kernel where it can
// (copy_file_range, 64 MiB at a time so that the progress line moves), else in pieces, then
// the rest. False on a failure; error says why when the input failed, else errno does.
bool write_plan(int out, const ArchivePlan& plan, std::string& error);

}  // namespace sfx
