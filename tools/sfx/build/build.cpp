// kestro-sfx build: the stub, its filled configuration block and a last section with the header
// texts and a ZIP archive whose offsets count from the start of the file, so that the result is
// both a program and an ordinary ZIP file. Each input (the stub, an icon, a .zip) is opened
// once; a .zip that needs no rewriting is copied from its descriptor, not read into memory.
//
// The build is a row of steps. Each owns one part of the result, takes what the steps before
// it made and hands its own part on: the options, the stub's image (stub_image.h), the archive
// (archive_plan.h), a disk set's volumes (span.h), the configuration and the seal (seal.h),
// the written file (output.h). A step that fails reports why and ends the build.
#include "tools/sfx/build/archive_plan.h"
#include "tools/sfx/build/options.h"
#include "tools/sfx/build/output.h"
#include "tools/sfx/build/seal.h"
#include "tools/sfx/build/span.h"
#include "tools/sfx/build/stub_image.h"
#include "tools/sfx/commands.h"

namespace sfx {

int cmd_build(int argc, char** argv) {
    BuildOptions options;
    StubImage stub;
    PlannedArchive archive;
    Volumes volumes;
    int status = parse_build_options(argc, argv, options);
    if (status == SFX_GO_ON) status = open_stub(options, stub);
    if (status == SFX_GO_ON) status = plan_archive(options, stub, archive);
    if (status == SFX_GO_ON) status = split_into_volumes(options, stub, archive, volumes);
    if (status == SFX_GO_ON) status = configure(options, stub, archive);
    if (status == SFX_GO_ON) status = seal(options, stub, archive);
    if (status == SFX_GO_ON) status = write_output(options, stub, archive, volumes);
    return status;
}

}  // namespace sfx
