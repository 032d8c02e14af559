// libFuzzer target: arbitrary bytes as a plain archive (no stub in front), extracted by a whole
// run_extraction into a temporary target folder. Every message box is answered at once (Yes,
// OK); the run must end with 0, 1 or 2 and leave no file open and no decoder table held,
// whatever the bytes are. The table check is per input on purpose: libFuzzer's own leak check
// stays off while the engine keeps memory in its global state, so a table lost by one run would
// only show, without owner, when the whole fuzzing run ends.
//
// KESTRO_WRITE_SEEDS=<dir> in the environment writes a small seed corpus of archives there.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "engine/record_walker.h"
#include "tests/engine_fixture.h"

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

fs::path work_dir;

int quiet_answer(const HostMessageBox& box) {
    switch (box.type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDYES;
    default: return IDOK;
    }
}

void write_seeds(const fs::path& dir) {
    fs::create_directories(dir);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "record walker line " + std::to_string(i) + "\n";
    const std::string archives[] = {
        ZipWriter().add(ZipEntry("a.txt", "stored bytes\n")).finish(),
        ZipWriter()
            .add(ZipEntry("dir/b.txt", text).with_method(8))
            .add(ZipEntry("dir/", ""))
            .finish("comment"),
        ZipWriter()
            .add(ZipEntry("c.bin", text).with_method(8).with_flags(8))
            .add(ZipEntry("d.txt", "x"))
            .finish(),
        ZipWriter().finish(),
    };
    int n = 0;
    for (const auto& a : archives) write_file(dir / ("seed" + std::to_string(n++)), a);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = fs::temp_directory_path() / ("kestro_fuzz_walker_" + std::to_string(getpid()));
    fs::create_directories(work_dir / "out");
    if (const char* dir = getenv("KESTRO_WRITE_SEEDS")) write_seeds(dir);
    std::atexit([] { fs::remove_all(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!prepare_engine()) abort();
    host_set_message_handler(quiet_answer);
    write_file(work_dir / "archive.zip", std::string(reinterpret_cast<const char*>(data), size));
    if (!open_archive((work_dir / "archive.zip").string())) abort();
    copy_text(state.target_folder, (work_dir / "out").c_str(), PATH_TEXT);

    int code = run_extraction();
    bool tables_held = false;
    for (const CodeEntry* table : state.block_tables) tables_held |= table != nullptr;
    if (code < 0 || code > 2 || state.output_file != 0 || state.busy || tables_held) {
        fprintf(stderr, "run ended with %d, output file %d, busy %d, decoder tables held %d\n",
                code, (int)state.output_file, state.busy, tables_held);
        abort();
    }

    release_engine();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_dir / "out", ec)) fs::remove_all(entry.path(), ec);
    return 0;
}
