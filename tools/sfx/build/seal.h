// The file's head finished before it is written: the section that holds the header texts and
// the archive added to the stub's image, its configuration block filled in, and then the
// stub's CRC and the PE checksum, which cover all of that.
#pragma once
#include "tools/sfx/build/archive_plan.h"
#include "tools/sfx/build/options.h"
#include "tools/sfx/build/stub_image.h"

namespace sfx {

// The build's fourth step: the header texts appended to the image, the section added that maps
// them and holds the archive after them, and the configuration block filled in. Returns
// SFX_GO_ON, or the exit status after a reported failure.
int configure(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive);

// The build's fifth step: the stub's CRC, and the PE checksum of the whole file (the archive's
// share read from where the plan takes it). Returns SFX_GO_ON, or the exit status after a
// reported failure.
int seal(const BuildOptions& o, StubImage& stub, const PlannedArchive& archive);

}  // namespace sfx
