// libFuzzer target: arbitrary bytes as the .zip input of `kestro-sfx build`. What must hold,
// beyond the absence of memory errors: whatever the builder accepts, the self-extractor can
// walk to the end. `kestro-sfx test` on the built file (the stub's start-up checks, then every
// entry decoded by the engine) ends with 0 or 1, and never with a message the builder should
// have prevented: a damaged or corrupt header, an invalid ZIP header, a read error, an
// unsupported method, an unsafe name or a name too long. What remains possible is what the
// entry's own bytes decide (a bad CRC, a missing password).
//
// The stub comes from KESTRO_FUZZ_STUB (the fuzz build makes none): the i386 stub of the host
// build, build/host/stub-i686/kestro-stub.exe. KESTRO_WRITE_SEEDS=<dir> writes seeds there.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "fuzz/zip64_seeds.h"
#include "tests/engine_fixture.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/read/reader.h"

using namespace sfx;

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

fs::path work_dir;
std::string stub;

const char* const PREVENTED[] = {
    "Kestro Self-Extractor header corrupt",
    "Invalid ZIP header",
    "Error reading",
    "Unsupported compression method",
    "Unsafe file name",
    "Zip contains filenames longer",
    "Zip file is damaged",
};

void write_seeds(const fs::path& dir) {
    fs::create_directories(dir);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "builder line " + std::to_string(i) + "\n";
    std::string plain = ZipWriter()
                            .add(ZipEntry("a.txt", "stored bytes\n"))
                            .add(ZipEntry("d/", ""))
                            .add(ZipEntry("d/b.txt", text).with_method(8))
                            .finish();
    const std::string archives[] = {
        plain,
        "MZ prefix" + plain + "after",
        ZipWriter().add(ZipEntry("c.bin", text).with_method(8).with_flags(8)).finish(),
        ZipWriter().add(ZipEntry("bz.bin", text).with_method(12)).finish(),
        ZipWriter().add(ZipEntry("../up.txt", "x")).finish(),
        // ZIP64: the end records, and an entry whose headers leave both sizes to the block.
        zip64_seeds::with_zip64_end(plain),
        zip64_seeds::sizes_in_blocks(),
    };
    int n = 0;
    for (const auto& a : archives) write_file(dir / ("seed" + std::to_string(n++)), a);
}

int build(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    return cmd_build((int)argv.size(), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* from = getenv("KESTRO_FUZZ_STUB");
    if (!from || !fs::is_regular_file(from)) {
        fprintf(stderr, "KESTRO_FUZZ_STUB must name the i386 stub\n");
        exit(1);
    }
    stub = from;
    work_dir = fs::temp_directory_path() / ("kestro_fuzz_build_" + std::to_string(getpid()));
    fs::create_directories(work_dir);
    if (const char* dir = getenv("KESTRO_WRITE_SEEDS")) write_seeds(dir);
    std::atexit([] { fs::remove_all(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string zip = (work_dir / "in.zip").string(), exe = (work_dir / "out.exe").string();
    fs::remove(exe);
    write_file(zip, std::string(reinterpret_cast<const char*>(data), size));
    int built = build({"-o", exe, "--stub", stub, zip});
    if (built != SFX_EXIT_OK) {
        if (built != SFX_EXIT_FAILED || fs::exists(exe)) {
            fprintf(stderr, "build ended with %d, output %s\n", built,
                    fs::exists(exe) ? "written" : "absent");
            abort();
        }
        return 0;
    }
    ReaderOptions options;
    options.file = exe;
    options.test_only = true;
    options.policy = OverwritePolicy::overwrite;
    int tested = run_reader(options);
    if (tested != SFX_EXIT_OK && tested != SFX_EXIT_FAILED) abort();
    for (const HostMessageBox& box : host_message_log())
        for (const char* text : PREVENTED)
            if (box.text.rfind(text, 0) == 0) {
                fprintf(stderr, "built, then the stub says: %s\n", box.text.c_str());
                abort();
            }
    return 0;
}
