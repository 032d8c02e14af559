// The reading side of kestro-sfx: list, test, extract and info on a self-extractor, a plain
// ZIP or a disk set. A reader opens its file once; test and extract then decide what the
// engine reads (the file as it is, or a normalised copy of it), run the engine once, and
// report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/read/engine_run.h"
#include "tools/sfx/read/listing.h"
#include "tools/sfx/zip/input.h"

namespace sfx {

// The entries of the file: of a self-extractor as its stub meets them (its local headers,
// from archive_start), of a plain ZIP as normalising reads it, of a disk set from its volumes;
// names without a UTF-8 form read in encoding.
bool list_entries(const InputFile& file, const NameEncoding& encoding,
                  std::vector<ListedEntry>& entries, std::string& error);

// "YYYY-MM-DD HH:MM:SS" of a DOS date and time.
std::string format_dos_time(uint16_t dos_date, uint16_t dos_time);

// The names of the set option bits, reserved bits as one hex value.
std::string format_flags(uint32_t flags);

struct ReaderOptions : RunChoices {
    std::string file;
    NameEncoding encoding;
};

// Runs the self-checks and one extraction run with the engine. Returns the exit status:
// SFX_EXIT_OK when every entry was extracted (or tested), SFX_EXIT_CANCELLED when the overwrite
// question was answered Cancel, SFX_EXIT_FAILED when a message of the extractor ended the run
// or the file was refused.
int run_reader(const ReaderOptions& options);

}  // namespace sfx
