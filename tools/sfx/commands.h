// Subcommands of kestro-sfx. Each takes the arguments after its own name and returns the exit
// status: 0 success, 1 a message of the extractor ended the run, 2 usage error.
#pragma once

int cmd_list(int argc, char** argv);
int cmd_test(int argc, char** argv);
int cmd_extract(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_build(int argc, char** argv);

#include <string>

// The default stub's path, or "" with the places looked at in tried.
std::string default_stub(std::string& tried);
