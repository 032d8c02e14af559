// Subcommands of kestro-sfx. Each takes the arguments after its own name and returns the exit
// status below.
#pragma once

// The self-extractor's 0 and 1 mean the same here; 2 was the tool's usage error before the
// self-extractor had exit codes, so a cancelled run is 3.
enum : int {
    SFX_EXIT_OK = 0,
    SFX_EXIT_FAILED = 1,     // a message of the extractor ended the run, or the input was refused
    SFX_EXIT_USAGE = 2,
    SFX_EXIT_CANCELLED = 3,  // Cancel at the overwrite question
};

int cmd_list(int argc, char** argv);
int cmd_test(int argc, char** argv);
int cmd_extract(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_build(int argc, char** argv);

#include <string>

// The default stub's path, or "" with the places looked at in tried.
std::string default_stub(std::string& tried);
