// libFuzzer target: arbitrary bytes as a plain archive (no stub in front), its last end record
// named as a builder names it (so its central directory and ZIP64 records are read first),
// extracted by a whole run_extraction into a temporary target folder with the password "pw", so that encrypted
// entries of both kinds are decrypted. Every message box is answered at once (Yes, OK); the run
// must end with 0, 1 or 2 and leave no file open and no AES keys held, whatever the bytes are.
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
char PASSWORD[] = "pw";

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
        // AES entries: every key size, both forms, stored and deflated, beside the other kinds.
        ZipWriter()
            .add(aes_entry("k1.txt", text, PASSWORD, 8, 1, 1))
            .add(aes_entry("k2.bin", text.substr(0, 700), PASSWORD, 0, 2, 2))
            .add(ZipEntry("plain.txt", "plain"))
            .add(aes_entry("d/k3.txt", text, PASSWORD, 8, 3, 2))
            .finish(),
        ZipWriter()
            .add(aes_entry("e.txt", "", PASSWORD, 0, 3, 2))
            .add(ZipEntry("z.txt", "zip crypto").with_flags(1).with_data(encrypt_entry_data(
                PASSWORD, "zip crypto", (uint8_t)(crc_of("zip crypto") >> 24))))
            .add(aes_entry("s.bin", text.substr(0, 40), PASSWORD, 0, 1, 1))
            .finish(),
        // ZIP64 records: end record and locator, extra fields, descriptors of every width.
        Zip64Writer()
            .add({"z1.txt", text.substr(0, 300), 24})
            .add({"z/z2.txt", "wide", 20})
            .add({"z3.txt", "narrow", 12})
            .add({"z4.txt", "sixteen", 16})
            .add({"z5.txt", ""})
            .finish(),
        Zip64Writer(8).add({"p.txt", "offsets counting 8 bytes in front"}).finish(),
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
    // The end record where a builder would name it, so that the central directory and the
    // ZIP64 records are read before the walk, as in a built file.
    for (size_t at = size >= 22 ? size - 22 : 0; size >= 22; --at) {
        if (data[at] == 'P' && data[at + 1] == 'K' && data[at + 2] == 5 && data[at + 3] == 6) {
            stub_config.end_record_offset = (DWORD)at;
            break;
        }
        if (at == 0 || size - at > 22 + 0xFFFF) break;
    }
    copy_text(state.target_folder, (work_dir / "out").c_str(), PATH_TEXT);
    state.password = PASSWORD;

    int code = run_extraction();
    state.password = nullptr;
    bool keys_held = state.aes.cipher || state.aes.mac;
    if (code < 0 || code > 2 || state.output_file != 0 || state.busy || keys_held) {
        fprintf(stderr, "run ended with %d, output file %d, busy %d, AES keys held %d\n", code,
                (int)state.output_file, state.busy, keys_held);
        abort();
    }

    release_engine();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_dir / "out", ec)) fs::remove_all(entry.path(), ec);
    return 0;
}
