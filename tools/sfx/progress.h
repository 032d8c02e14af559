// A one-line progress display on the terminal for long runs of the tool: shown on stderr only
// when it is a terminal, not asked to be quiet, and the run has taken longer than a moment.
#pragma once
#include <cstdint>
#include <functional>

namespace sfx {

// counts_files: the line names the files done so far, not only the bytes.
void progress_begin(bool quiet, const char* verb, uint64_t total_bytes, bool counts_files = true);
void progress_update(uint64_t files, uint64_t bytes);
// Hears every update, on a terminal or not (tests); none: no one.
void progress_set_observer(std::function<void(uint64_t files, uint64_t bytes)> observer);
void progress_end();

}  // namespace sfx
