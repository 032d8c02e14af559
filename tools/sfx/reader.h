// The reading side of kestro-sfx: list, test, extract and info on a self-extractor or a plain
// ZIP. test and extract drive the extractor's own engine, set up as its start-up sets it up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/cli_messages.h"
#include "tools/sfx/sfx_file.h"

struct ListedEntry {
    std::string name;
    uint32_t size = 0;  // uncompressed
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};

// The entries of the central directory: of a self-extractor through its end_record_offset, of
// a plain ZIP after normalisation (which refuses what the extractor cannot read).
bool list_entries(const SfxFile& file, std::vector<ListedEntry>& entries, std::string& error);

// "YYYY-MM-DD HH:MM:SS" of a DOS date and time.
std::string format_dos_time(uint16_t dos_date, uint16_t dos_time);

// The names of the set option bits, reserved bits as one hex value.
std::string format_flags(uint32_t flags);

struct ReaderOptions {
    std::string file;
    std::string folder = ".";
    bool has_password = false;
    std::string password;
    OverwritePolicy policy = OverwritePolicy::ask;
    bool test_only = false;  // decode everything, write nothing
    bool quiet = false;      // no progress line even on a terminal
};

// Runs the self-checks and one extraction run with the engine. Returns the exit status: 0 when
// every entry was extracted (or tested), 1 when a message of the extractor ended it.
int run_reader(const ReaderOptions& options);
