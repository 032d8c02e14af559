// The commands of kestro-sfx and the exit statuses they return. Each command takes the
// arguments after its own name; the command table in cli.cpp names them.
#pragma once

namespace sfx {

// The self-extractor's 0 and 1 mean the same here; 2 was the tool's usage error before the
// self-extractor had exit codes, so a cancelled run is 3.
enum : int {
    SFX_EXIT_OK = 0,
    SFX_EXIT_FAILED = 1,     // a message of the extractor ended the run, or the input was refused
    SFX_EXIT_USAGE = 2,
    SFX_EXIT_CANCELLED = 3,  // Cancel at the overwrite question
};

// Not an exit status: what a part of a command (its option parsing, a step of build) returns
// when the command goes on. Any other value is the status the command ends with, its failure
// reported.
constexpr int SFX_GO_ON = -1;

int cmd_build(int argc, char** argv);    // build/build.cpp
int cmd_list(int argc, char** argv);     // read/reader.cpp, as the three below
int cmd_test(int argc, char** argv);
int cmd_extract(int argc, char** argv);
int cmd_info(int argc, char** argv);

}  // namespace sfx
