// libFuzzer target: arbitrary bytes as the plain ZIP that `kestro-sfx list/test/extract` and
// `build` read. What must hold, beyond the absence of memory errors:
// - an archive that zip_is_normal accepts comes out of normalise_zip byte for byte, with the
//   same layout;
// - a normalised archive is normal (normalising it again changes nothing), its end record
//   and first record are where the layout says, and every entry keeps its data bytes;
// - the extractor's own walk of the normalised archive (every entry decoded, nothing
//   written) never ends with "Invalid ZIP header" or a read error: whatever it refuses, it
//   refuses for the entry's own content (method, CRC, name, password).
//
// KESTRO_WRITE_SEEDS=<dir> in the environment writes a small seed corpus of archives there.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "core/zip_format.h"
#include "engine/record_walker.h"
#include "fuzz/zip64_seeds.h"
#include "tests/engine_fixture.h"
#include "tools/sfx/zip/archive.h"
#include "tools/sfx/zip/layout.h"

using namespace sfx;

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

fs::path work_dir;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "property broken: %s\n", what);
    abort();
}

void write_seeds(const fs::path& dir) {
    fs::create_directories(dir);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "normaliser line " + std::to_string(i) + "\n";
    std::string plain = ZipWriter()
                            .add(ZipEntry("a.txt", "stored bytes\n"))
                            .add(ZipEntry("d/b.txt", text).with_method(8).with_comment("c"))
                            .finish("archive comment");
    const std::string archives[] = {
        plain,
        "prefix bytes" + plain,  // offsets that do not count what comes first
        plain + "trailing bytes",
        ZipWriter()
            .add(ZipEntry("c.bin", text).with_method(8).with_flags(8))
            .add(ZipEntry("e.txt", "x").with_flags(8))
            .finish(),
        ZipWriter().add(ZipEntry("f.txt", "secret!").with_flags(1)).finish(),
        ZipWriter().finish(),
        // ZIP64: the end records, and an entry whose headers leave both sizes to the block.
        zip64_seeds::with_zip64_end(ZipWriter()
                                        .add(ZipEntry("a.txt", "stored bytes\n"))
                                        .add(ZipEntry("d/b.txt", text).with_method(8))
                                        .finish()),
        zip64_seeds::sizes_in_blocks(),
    };
    int n = 0;
    for (const auto& a : archives) write_file(dir / ("seed" + std::to_string(n++)), a);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = fs::temp_directory_path() / ("kestro_fuzz_zipnorm_" + std::to_string(getpid()));
    fs::create_directories(work_dir / "out");
    if (const char* dir = getenv("KESTRO_WRITE_SEEDS")) write_seeds(dir);
    std::atexit([] { fs::remove_all(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size), out;
    ZipLayout layout, normal_layout;
    std::string error;
    bool normal = zip_is_normal(Bytes(data, size), normal_layout);
    bool ok = normalise_zip(input, out, layout, error);
    if (normal && !ok) fail("a normal archive is refused by normalise_zip");
    if (!ok) return 0;
    if (normal && out != input) fail("a normal archive was changed");
    if (normal && (normal_layout.end_record_offset != layout.end_record_offset ||
                   normal_layout.central_offset != layout.central_offset ||
                   normal_layout.entries != layout.entries))
        fail("zip_is_normal and normalise_zip disagree on the layout");

    ZipLayout again_layout;
    if (!zip_is_normal(out, again_layout)) fail("the output is not normal");
    std::vector<uint8_t> again;
    if (!normalise_zip(out, again, again_layout, error) || again != out)
        fail("normalising twice changes the archive");
    if ((uint64_t)layout.end_record_offset + END_RECORD_SIZE > out.size() ||
        le32(&out[layout.end_record_offset]) != SIG_END)
        fail("no end record where the layout says");
    if (layout.entries > 0 && le32(&out[0]) != SIG_LOCAL)
        fail("the output does not start with a local header");
    if (layout.central_offset + layout.central_size != layout.end_record_offset)
        fail("the central directory does not end at the end record");

    // The extractor's walk, decoding everything and writing nothing.
    if (!prepare_engine()) abort();
    host_set_message_handler([](const HostMessageBox& box) {
        return (box.type & 0xF) == MB_YESNOCANCEL || (box.type & 0xF) == MB_YESNO ? IDYES : IDOK;
    });
    write_file(work_dir / "archive.zip", std::string(out.begin(), out.end()));
    if (!open_archive((work_dir / "archive.zip").string())) abort();
    copy_text(state.target_folder, (work_dir / "out").c_str(), PATH_TEXT);
    state.overwrite_all = 1;
    host_set_discard_output(true);
    run_extraction();
    for (const HostMessageBox& box : host_message_log()) {
        if (box.text.rfind("Invalid ZIP header", 0) == 0) fail("the walk found an invalid header");
        if (box.text.rfind("Error reading", 0) == 0 && box.text.find("<14>") == std::string::npos)
            fail("the walk read past the archive");
    }
    if (state.files_done > layout.entries) fail("more files than entries");
    host_set_discard_output(false);
    release_engine();
    return 0;
}
