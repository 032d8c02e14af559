/*
 * Keeps one file-wide line state that progress_begin resets, progress_update redraws and
 * progress_end clears, so the calls go in that order. The observer hears every update, whether the
 * line is drawn or not.
 */
#include "tools/sfx/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace sfx {

namespace {

using Clock = std::chrono::steady_clock;

// Short runs finish before this and show nothing; the line changes at most this often.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(700);
constexpr auto REFRESH = std::chrono::milliseconds(200);

struct ProgressLine {
    bool on = false, shown = false, counts_files = true;
    const char* verb = "";
    uint64_t total = 0;
    Clock::time_point start, last;
} line;

std::function<void(uint64_t, uint64_t)> observer;

}  // namespace

void progress_set_observer(std::function<void(uint64_t, uint64_t)> heard) {
    observer = std::move(heard);
}

void progress_begin(bool quiet, const char* verb, uint64_t total_bytes, bool counts_files) {
    line = ProgressLine{};
    line.counts_files = counts_files;
    // The line is on only when not quiet and stderr is a terminal; otherwise updates reach only
    // the observer.
    line.on = !quiet && isatty(STDERR_FILENO);
    line.verb = verb;
    line.total = total_bytes;
    line.start = line.last = Clock::now();
}

void progress_update(uint64_t files, uint64_t bytes) {
    if (observer) observer(files, bytes);
    if (!line.on) return;
    Clock::time_point now = Clock::now();
    // The first draw waits SHOW_AFTER from begin; later draws wait REFRESH after the last one.
    if (now - line.start < SHOW_AFTER || (line.shown && now - line.last < REFRESH)) return;
    line.last = now;
    line.shown = true;
    double mb = double(bytes) / 1e6;
    std::string counted =
        line.counts_files ? std::to_string(files) + " file(s), " : std::string();
    // Example: 30,000,000 bytes of 120,000,000 prints 30.0 of 120.0 MB (25%).
    if (line.total != 0)
        std::fprintf(stderr, "\r%s: %s%.1f of %.1f MB (%d%%) ", line.verb, counted.c_str(), mb,
                     double(line.total) / 1e6, int(bytes * 100 / line.total));
    else
        std::fprintf(stderr, "\r%s: %s%.1f MB ", line.verb, counted.c_str(), mb);
    std::fflush(stderr);
}

void progress_end() {
    // The finished run's own report follows on a clean line.
    if (line.on && line.shown) std::fputs("\r\033[K", stderr);
    line = ProgressLine{};
}

}  // namespace sfx
