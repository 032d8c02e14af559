// Inflate throughput against zlib's raw inflate, memory to memory, on real files of this
// machine (text, executables and libraries, already-compressed data) deflated at levels 1, 6
// and 9. Both decoders run side by side in the same process; each output is checked against
// the original bytes. Prints MB/s of output for both and our share of zlib's speed.
//   bench_inflate [ROUNDS] [KIND]   KIND: compressed, text or binary alone (for a profile)
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/raw_deflate.h"
#include "core/run_state.h"
#include "inflate/inflate.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
    std::string path;
    std::string data;
    int group;
};

struct Group {
    const char* name;
    std::vector<const char*> roots;
    std::vector<const char*> suffixes;  // empty: any file
    size_t quota;
    std::vector<const char*> excluded;  // suffixes left out
};

bool has_suffix(const std::string& name, const std::vector<const char*>& suffixes) {
    if (suffixes.empty()) return true;
    for (const char* s : suffixes) {
        size_t n = std::strlen(s);
        if (name.size() >= n && name.compare(name.size() - n, n, s) == 0) return true;
    }
    return false;
}

// Regular files under the roots in sorted path order, each at most 4 MB (longer files give
// their first 4 MB), until the quota is met: the same selection on every run of one machine.
void collect(const Group& g, int group, std::vector<Sample>& out, size_t& total) {
    const size_t max_file = 4 << 20;
    size_t taken = 0, files = 0;
    for (const char* root : g.roots) {
        std::vector<std::string> paths;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code fec;
            if (!it->is_regular_file(fec) || it->is_symlink(fec)) continue;
            std::string p = it->path().string();
            if (has_suffix(p, g.suffixes) && (g.excluded.empty() || !has_suffix(p, g.excluded)))
                paths.push_back(p);
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            if (taken >= g.quota) break;
            std::ifstream in(p, std::ios::binary);
            std::string data(max_file, '\0');
            in.read(data.data(), (std::streamsize)data.size());
            data.resize((size_t)in.gcount());
            if (data.size() < 256) continue;
            taken += data.size();
            ++files;
            out.push_back({p, std::move(data), group});
        }
    }
    total += taken;
    std::printf("  %-12s %4zu files, %6.1f MB\n", g.name, files, taken / 1e6);
}

// Ours: memory-mode source and sink, as the resource decoder sets them up.
bool ours(const std::string& stream, std::string& out) {
    state.entry_remaining = 0;
    state.in_ptr = reinterpret_cast<BYTE*>(const_cast<char*>(stream.data()));
    state.in_count = (LONG)stream.size();
    state.memory_sink = 1;
    state.out_ptr = reinterpret_cast<BYTE*>(out.data());
    state.out_count = 0;
    state.out_limit = state.out_ptr + out.size();
    int result = inflate_run();
    bool ok = result == 0 && state.out_ptr == state.out_limit;
    state.in_ptr = nullptr;
    state.memory_sink = 0;
    return ok;
}

bool theirs(z_stream& z, const std::string& stream, std::string& out) {
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = (uInt)stream.size();
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = (uInt)out.size();
    return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;  // one kind of file (for a profile)
    std::printf("Corpus:\n");
    std::vector<Sample> corpus;
    size_t total = 0;
    const std::vector<const char*> packed = {".gz", ".png", ".jar", ".zip", ".xz", ".bz2"};
    const Group groups[] = {
        {"compressed", {"/usr/share"}, packed, 12u << 20, {}},
        {"text", {"/usr/share/doc", "/usr/include"}, {}, 20u << 20, packed},
        {"binary", {"/usr/bin", "/usr/lib"}, {}, 0, packed},
    };
    for (int gi = 0; gi < 3; ++gi) {
        Group use = groups[gi];
        // Executables and libraries make up whatever is missing of 52 MB in all.
        if (use.quota == 0) use.quota = total < (52u << 20) ? (52u << 20) - total : (8u << 20);
        if (only && std::strcmp(only, use.name) != 0) continue;
        collect(use, gi, corpus, total);
    }
    std::printf("  %-12s %4zu files, %6.1f MB\n", "all", corpus.size(), total / 1e6);
    if (total < (50u << 20)) std::printf("  (less than 50 MB could be found)\n");

    state.window = new BYTE[WINDOW_SIZE]();
    z_stream z{};
    inflateInit2(&z, -15);

    const int levels[] = {1, 6, 9};
    double all_ours = 0, all_zlib = 0;
    double group_ours[3] = {}, group_zlib[3] = {}, group_bytes[3] = {};
    size_t all_bytes = 0;
    bool all_ok = true;
    std::printf("\n%-6s %10s %12s %12s %8s\n", "level", "packed MB", "ours MB/s", "zlib MB/s",
                "ratio");
    for (int level : levels) {
        std::vector<std::string> streams;
        size_t packed = 0;
        for (const auto& s : corpus) {
            streams.push_back(deflate_raw(s.data, level));
            packed += streams.back().size();
        }
        std::vector<std::string> out(corpus.size());
        for (size_t i = 0; i < corpus.size(); ++i) out[i].assign(corpus[i].data.size(), '\0');

        // Each file is decoded by both, one after the other, in every round; the best time of
        // each file over the rounds counts. Other work on a busy machine then hardly shows. The
        // one that goes second finds the stream in the cache (for stored data that is half the
        // work), so the order alternates from round to round.
        std::vector<double> best_ours(corpus.size(), 1e9), best_zlib(corpus.size(), 1e9);
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < corpus.size(); ++i) {
                for (int turn = 0; turn < 2; ++turn) {
                    bool zlib_turn = (turn + r) % 2 == 1;
                    auto t = std::chrono::steady_clock::now();
                    bool ok = zlib_turn ? theirs(z, streams[i], out[i]) : ours(streams[i], out[i]);
                    double& best = zlib_turn ? best_zlib[i] : best_ours[i];
                    best = std::min(best, seconds_since(t));
                    if (!ok || out[i] != corpus[i].data) {
                        std::printf("%s: wrong output for %s at level %d\n", zlib_turn ? "zlib" : "ours",
                                    corpus[i].path.c_str(), level);
                        all_ok = false;
                    }
                    std::fill(out[i].begin(), out[i].end(), '\0');
                }
            }
        }
        double time_ours = 0, time_zlib = 0;
        for (size_t i = 0; i < corpus.size(); ++i) {
            time_ours += best_ours[i];
            time_zlib += best_zlib[i];
            group_ours[corpus[i].group] += best_ours[i];
            group_zlib[corpus[i].group] += best_zlib[i];
            group_bytes[corpus[i].group] += (double)corpus[i].data.size();
        }
        std::printf("%-6d %10.1f %12.1f %12.1f %8.3f\n", level, packed / 1e6, total / 1e6 / time_ours,
                    total / 1e6 / time_zlib, time_zlib / time_ours);
        all_ours += time_ours;
        all_zlib += time_zlib;
        all_bytes += total;
    }
    std::printf("%-6s %10s %12.1f %12.1f %8.3f\n\nby kind of file, all levels:\n", "all", "", all_bytes / 1e6 / all_ours,
                all_bytes / 1e6 / all_zlib, all_zlib / all_ours);
    for (int gi = 0; gi < 3; ++gi)
        if (group_bytes[gi] > 0)
            std::printf("%-17s %12.1f %12.1f %8.3f\n", groups[gi].name,
                    group_bytes[gi] / 1e6 / group_ours[gi], group_bytes[gi] / 1e6 / group_zlib[gi],
                    group_zlib[gi] / group_ours[gi]);
    std::printf("\nratio = ours / zlib throughput (target 1.0 or more); outputs %s\n",
                all_ok ? "verified" : "WRONG");
    inflateEnd(&z);
    delete[] state.window;
    return all_ok ? 0 : 1;
}
