// libFuzzer target: arbitrary bytes as a whole self-extractor file, put through the stub's
// start-up checks (configuration block, stub CRC, header texts, end record, entry point,
// completion marker) and, when they pass, one run that decodes every entry and writes nothing,
// as `kestro-sfx test` does. What must hold, beyond the absence of memory errors: the result
// is 0 or 1, and a file that passed its start-up checks really has what they check: an end
// record signature at the recorded offset (unless the offset is 0), a completion marker, header
// texts inside the file.
//
// Seeds are built from the stub named by KESTRO_FUZZ_STUB (build/host/stub-i686/kestro-stub.exe)
// when KESTRO_WRITE_SEEDS=<dir> is set. Run with -max_len=65536 or more: the files are larger
// than libFuzzer's default length.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "core/zip_format.h"
#include "tests/engine_fixture.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/read/reader.h"
#include "tools/sfx/zip/sfx_file.h"

using namespace sfx;

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

fs::path work_dir;

int build(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    return cmd_build((int)argv.size(), argv.data());
}

void write_seeds(const fs::path& dir, const char* stub) {
    fs::create_directories(dir);
    fs::path src = work_dir / "seed-src";
    fs::create_directories(src / "sub");
    write_file(src / "a.txt", "start-up seed\n");
    write_file(src / "sub" / "b.txt", std::string(300, 'b'));
    const std::vector<std::string> variants[] = {
        {},
        {"--folder", "C:\\Target", "--message", "Go?", "--ask", "yesno", "--title", "T"},
        {"--crc-skips-pe-headers", "--info", "information"},
        {"--no-crc", "--auto", "--overwrite"},
    };
    int n = 0;
    for (const auto& extra : variants) {
        std::string out = (dir / ("seed" + std::to_string(n++))).string();
        std::vector<std::string> args = {"-o", out, "--stub", stub};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((src / "a.txt").string());
        args.push_back((src / "sub").string());
        if (build(args) != 0) {
            fprintf(stderr, "cannot build seed %s\n", out.c_str());
            exit(1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = fs::temp_directory_path() / ("kestro_fuzz_startup_" + std::to_string(getpid()));
    fs::create_directories(work_dir);
    if (const char* dir = getenv("KESTRO_WRITE_SEEDS")) {
        const char* stub = getenv("KESTRO_FUZZ_STUB");
        if (!stub) {
            fprintf(stderr, "KESTRO_FUZZ_STUB must name the i386 stub to write seeds\n");
            exit(1);
        }
        write_seeds(dir, stub);
    }
    std::atexit([] { fs::remove_all(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string path = (work_dir / "sfx.exe").string();
    write_file(path, bytes);
    ReaderOptions options;
    options.file = path;
    options.test_only = true;
    options.policy = OverwritePolicy::overwrite;
    int code = run_reader(options);
    if (code != SFX_EXIT_OK && code != SFX_EXIT_FAILED) abort();

    std::string error;
    Bytes file(data, size);
    SfxFile sfx = read_sfx_file(file);
    if (code != SFX_EXIT_OK || !sfx.self_extractor) return 0;
    const StubConfig& c = sfx.config;
    if (c.completion_marker == 0) abort();
    if (c.end_record_offset != 0 && ((uint64_t)c.end_record_offset + SIGNATURE_SIZE > size ||
                                     le32(data + c.end_record_offset) != SIG_END))
        abort();
    std::vector<std::string> texts;
    if (c.header_texts_start != 0 && !split_header_texts(file, c, texts, error)) abort();
    return 0;
}
