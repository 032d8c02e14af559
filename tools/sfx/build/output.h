// The build's last step: the finished file written, or a disk set's folders, each file under a
// temporary name until it is whole.
#pragma once
#include "tools/sfx/build/archive_plan.h"
#include "tools/sfx/build/options.h"
#include "tools/sfx/build/span.h"
#include "tools/sfx/build/stub_image.h"

namespace sfx {

// The self-extractor at the output path: the stub's finished image, the planned archive and
// the padding. For a disk set, folders disk1, disk2, ... beside it instead, their labels
// printed. Returns the exit status (a failure reported).
int write_output(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive,
                 const Volumes& volumes);

}  // namespace sfx
