// The stub's image as the build changes it in memory: read once, its configuration block
// found, the publisher's version details and icon put in, and the places fixed where the
// header texts and the archive will follow it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/build/options.h"
#include "tools/sfx/zip/pe.h"

namespace sfx {

// The stub that goes with this tool, or "" with the places looked at in tried.
std::string default_stub(std::string& tried);

struct StubImage {
    std::string path;                 // the stub's file, as given or found
    std::vector<uint8_t> file;        // its image; configured, all of the file before the archive
    PeImage pe;
    size_t config = 0;                // where the configuration block lies in file
    std::vector<uint8_t> texts;       // the header texts as they go into the file
    uint32_t header_texts_start = 0;
    uint64_t archive_start = 0;       // the end of the header texts, where an archive follows
    uint64_t padding = 0;             // zeros after the archive, to the section's aligned end
};

// The build's first step: the stub read (the default one when none is given), its
// configuration block found, the resources changed, and where the header texts and the
// archive start. Returns SFX_GO_ON, or the exit status after a reported failure.
int open_stub(const BuildOptions& o, StubImage& stub);

}  // namespace sfx
