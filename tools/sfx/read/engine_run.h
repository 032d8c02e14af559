// One run of the extractor's engine on the host, set up as the stub's start-up sets it up. The
// session sets the engine's globals, serves the engine the bytes the reader chose (through the
// host layer, so that the engine opens nothing the tool has open already), answers its boxes,
// runs start-up, the self-checks and the extraction under one guard, and releases the run
// state. It is the only code of kestro-sfx that writes the engine's state.
#pragma once
#include <string>
#include <vector>

#include "core/config_block.h"
#include "tools/sfx/read/cli_messages.h"
#include "tools/sfx/zip/disk_set.h"
#include "tools/sfx/zip/formats.h"

namespace sfx {

// The drive a disk set is read from, where the session puts the disks in turn.
constexpr char SET_DRIVE = 'A';

// What the user asked of a run.
struct RunChoices {
    std::string folder = ".";
    bool has_password = false;
    std::string password;
    OverwritePolicy policy = OverwritePolicy::ask;
    bool test_only = false;  // decode everything, write nothing
    bool quiet = false;      // no progress line even on a terminal
};

// A file the engine opens, given by the tool: its host path, and its bytes in memory or the
// descriptor the tool opened it with (read through it, so that a large file is not kept in
// memory).
struct ServedFile {
    std::string path;
    Bytes bytes;
    int descriptor = -1;
};

// What the engine reads, decided before it starts.
struct EngineInput {
    std::string own_path;            // the name it opens its archive by and shows in messages
    std::vector<ServedFile> served;  // the files it opens by that name (and a set's volume)
    StubConfig config{};             // the file's block, or one made for a plain archive
    bool finished_file = false;      // a self-extractor: its completion and entry point count
    const DiskSet* set = nullptr;    // a disk set: its disks go into drive A: as asked for
};

struct EngineOutcome {
    int guard_code = 0;  // 0 done, else GUARD_CANCELLED or GUARD_FAILED
    unsigned files_done = 0;
    std::string done_message;  // the extractor's own words for a completed extraction
};

EngineOutcome run_engine(const EngineInput& input, const RunChoices& choices);

}  // namespace sfx
