// kestro-sfx build: the finished file is checked from the outside, with Info-ZIP unzip and a
// reading of the PE headers and the configuration block that is independent of the builder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/zip_format.h"
#include "language_packs.h"
#include "resources/language.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/build/pack.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/zip/pe.h"
#include "tools/sfx/zip/pe_resources.h"
#include "engine_fixture.h"

using namespace sfx;

namespace fs = std::filesystem;

namespace {

// Bits of the flags word that read_finished takes from offset 28 of the configuration block. Each
// test ORs together the bits its options should set, and every check of the flags word also
// expects FLAG_UTF8_TEXTS.
constexpr uint32_t FLAG_OVERWRITE_DEFAULT = 0x2, FLAG_CUSTOM_TITLE = 0x10, FLAG_PASSWORD = 0x100,
                   FLAG_AUTO = 0x200, FLAG_CRC_SKIPS_PE_HEADERS = 0x800,
                   FLAG_INSTALL_VERB = 0x20000, FLAG_TITLE_AS_CAPTION = 0x40000,
                   FLAG_PROMPT_ASKS = 0x80000, FLAG_PROMPT_OKCANCEL = 0x100000,
                   FLAG_INSTALLER = 0x1000000, FLAG_UTF8_TEXTS = 0x2000000;
// The eight bytes that start the configuration block. The explicit length keeps all eight,
// including the control bytes. read_finished finds the block by searching for them, make_stub
// writes them into its array, and RefusalsLeaveNoOutput appends a second copy to a stub.
const std::string SIGNATURE("QRD\x01sfx\x02", 8);

// Reads the whole file as bytes. A missing file fails to open, the two iterators compare equal at
// once, and the result is an empty vector; the wrong-password check depends on this when nothing
// was extracted.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Writes the bytes in binary mode, replacing any earlier content of the file.
void spit(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The outcome of one shell command: its exit code, then everything it wrote to stdout and to
// stderr.
struct Ran {
    int status;
    std::string out, err;
};
// popen only gives stdout, so stderr goes to scratch/stderr.txt, which each call overwrites. The
// caller must single-quote any paths inside the command.
Ran run(const std::string& command, const fs::path& scratch) {
    fs::path err_file = scratch / "stderr.txt";
    std::string full = command + " 2>'" + err_file.string() + "'";
    Ran r{};
    FILE* p = popen(full.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    // pclose returns a wait status. A command ended by a signal reports -1 here, so it never looks
    // like a success.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read after pclose, when the shell has finished writing the file.
    auto e = slurp(err_file);
    r.err.assign(e.begin(), e.end());
    return r;
}

// Runs the builder in this process. argv holds the options alone, with no program name, and ends
// in a null pointer. args is taken by value so that data() gives writable char pointers that
// outlive the call.
int build(std::vector<std::string> args) {
    std::vector<char*> argv;
    // std::string::data() is non-const from C++17, which matches the char* that cmd_build takes.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return cmd_build(int(args.size()), argv.data());
}

// A stub for the tests: the real one when the build made it, otherwise a tiny MinGW program
// whose only initialised global holds the configuration block.
std::string make_stub(bool x64) {
#ifdef KESTRO_STUB_I686
    // A stub named by the build is used only when its file is really there; otherwise the code
    // below compiles one.
    if (!x64 && fs::exists(KESTRO_STUB_I686)) return KESTRO_STUB_I686;
#endif
#ifdef KESTRO_STUB_X64
    if (x64 && fs::exists(KESTRO_STUB_X64)) return KESTRO_STUB_X64;
#endif
    // One folder per process: CTest runs the tests of this file in parallel processes.
    fs::path dir = fs::path(KESTRO_BINARY_DIR) / "test-build-stubs" / std::to_string(getpid());
    // The folder is named after the process ID, so parallel processes never write each other's
    // stub.c.
    fs::create_directories(dir);
    fs::path src = dir / "stub.c";
    fs::path exe = dir / (x64 ? "stub-x64.exe" : "stub-i686.exe");
    // The 60-byte array begins with the signature. That size covers every field read_finished
    // reads (the last ends at offset 58) and the 58-byte span the first test treats as the filled
    // block.
    std::ofstream(src) << "unsigned char kestro_config[60] = {'Q','R','D',1,'s','f','x',2};\n"
                          "int main(void) { return kestro_config[9]; }\n";
    std::string cc = x64 ? "x86_64-w64-mingw32-gcc" : "i686-w64-mingw32-gcc";
    std::string cmd = cc + " -O1 -s -o '" + exe.string() + "' '" + src.string() + "' 2>/dev/null";
    // Without a MinGW compiler the result is empty, and each test that needs a stub checks for
    // emptiness and skips.
    if (std::system(cmd.c_str()) != 0) return {};
    return exe.string();
}
// Built once per process on first use; initialising a function-local static is thread-safe in
// C++11 and later.
const std::string& stub_i686() {
    static const std::string s = make_stub(false);
    return s;
}
const std::string& stub_x64() {
    static const std::string s = make_stub(true);
    return s;
}

// The finished file as a reader that knows only the layout sees it.
struct Finished {
    // The whole finished file; every other field is read from it.
    std::vector<uint8_t> bytes;
    // Offset of the signature in the file, or npos when it is absent; the remaining fields are
    // then left unread.
    size_t config = 0;
    // Little-endian fields of the configuration block, at offsets 8, 12, 16, 20, 24 and 28 from
    // its start; entry_rva is at offset 54.
    uint32_t stub_crc, archive_start, header_texts_start, end_record, total_size, flags, entry_rva;
    // Read from offset 42 of the block; the first test only checks that it is non-zero.
    uint16_t marker;
    // Taken from the PE headers rather than the block, so the two can be compared.
    uint32_t e_lfanew, pe_entry, section_alignment, size_of_image;
    uint16_t sections;
    // File offset of the first 40-byte section header.
    size_t section_table;
};
// Follows the PE layout: the signature and the 20-byte COFF header take 24 bytes after e_lfanew.
// NumberOfSections is at +6, SizeOfOptionalHeader at +20, AddressOfEntryPoint at +40,
// SectionAlignment at +24+32 and SizeOfImage at +24+56.
Finished read_finished(const fs::path& p) {
    Finished f;
    f.bytes = slurp(p);
    std::string s(f.bytes.begin(), f.bytes.end());
    f.config = s.find(SIGNATURE);
    // A non-fatal expectation, so the caller still gets the struct and decides whether to stop.
    EXPECT_NE(f.config, std::string::npos);
    if (f.config == std::string::npos) return f;
    f.stub_crc = le32(&f.bytes[f.config + 8]);
    f.archive_start = le32(&f.bytes[f.config + 12]);
    f.header_texts_start = le32(&f.bytes[f.config + 16]);
    f.end_record = le32(&f.bytes[f.config + 20]);
    f.total_size = le32(&f.bytes[f.config + 24]);
    f.flags = le32(&f.bytes[f.config + 28]);
    f.marker = le16(&f.bytes[f.config + 42]);
    f.entry_rva = le32(&f.bytes[f.config + 54]);
    f.e_lfanew = le32(&f.bytes[0x3C]);
    f.sections = le16(&f.bytes[f.e_lfanew + 6]);
    f.pe_entry = le32(&f.bytes[f.e_lfanew + 40]);
    f.section_alignment = le32(&f.bytes[f.e_lfanew + 24 + 32]);
    f.size_of_image = le32(&f.bytes[f.e_lfanew + 24 + 56]);
    // The section table starts right after the optional header, whose size is taken from the COFF
    // header rather than assumed.
    f.section_table = f.e_lfanew + 24 + le16(&f.bytes[f.e_lfanew + 20]);
    return f;
}

// The PE CheckSum, word by word with the carry folded back at every step.
uint32_t pe_checksum_of(const std::vector<uint8_t>& b) {
    // The CheckSum field sits at offset 64 of the optional header, so it is at e_lfanew + 24 + 64.
    size_t field = le32(&b[0x3C]) + 24 + 64;
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        // Both 16-bit halves of the CheckSum field are left out of the sum, so the stored value
        // never feeds its own check.
        if (i == field || i == field + 2) continue;
        // Little-endian 16-bit words; an odd last byte counts as a word whose high byte is zero.
        sum += b[i] + (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        // Folds the carry back in at each step, so the sum stays within 17 bits. For example,
        // 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The file length is added after folding, as the PE checksum defines it.
    return sum + uint32_t(b.size());
}
// Reads the CheckSum field at the same offset that pe_checksum_of skips.
uint32_t stored_checksum(const std::vector<uint8_t>& b) { return le32(&b[le32(&b[0x3C]) + 24 + 64]); }

// The CRC the builder stores covers the stub and the header texts, from start up to archive_start.
// Passing e_lfanew + 248 skips 4 + 20 + 224 bytes: the signature, the COFF header and 224 bytes of
// optional header.
uint32_t region_crc(const Finished& f, size_t start) {
    std::vector<uint8_t> copy(f.bytes.begin(), f.bytes.begin() + f.archive_start);
    // The stored CRC field at config + 8 is zeroed in the copy, as it must be before the CRC could
    // be known.
    std::memset(&copy[f.config + 8], 0, 4);
    return uint32_t(crc32(0, copy.data() + start, uInt(copy.size() - start)));
}

// mktime reads the fields as local time. DOS times in ZIP entries have no zone, so both the inputs
// and the extracted files compare in local time.
time_t local_time(int year, int mon, int day, int h, int m, int s) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    return mktime(&tm);
}
void set_mtime(const fs::path& p, time_t t) {
    // Sets the access time and the modification time to the same value.
    struct utimbuf u {t, t};
    ASSERT_EQ(utime(p.c_str(), &u), 0);
}

// Each test runs in a fresh directory under /tmp and removes it afterwards, so the tests never see
// each other's files.
class BuildTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/kestro-build-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // pkg/ with a subfolder chain, an empty folder, an empty file and a file over 64 KiB.
    std::map<std::string, std::vector<uint8_t>> make_tree() {
        std::map<std::string, std::vector<uint8_t>> files;
        // 200 KiB, larger than the 64 KiB the helper's comment names.
        std::vector<uint8_t> big(200 * 1024);
        uint32_t x = 12345;
        for (size_t i = 0; i < big.size(); ++i) {
            // A 32-bit linear congruential generator. Unsigned overflow wraps, so the sequence is
            // the same on every platform.
            x = x * 1103515245 + 12345;
            // The file alternates 4096-byte blocks: even blocks repeat "kestro", odd ones take the
            // generator's top byte. Byte 4096, for example, is in block 1 and is pseudo-random, so
            // the file has both compressible and hard-to-compress parts.
            big[i] = (i / 4096) % 2 ? uint8_t(x >> 24) : uint8_t("kestro"[i % 6]);
        }
        files["pkg/big.bin"] = big;
        files["pkg/empty.txt"] = {};
        std::string note = "a note in a subfolder\n";
        files["pkg/sub/deeper/note.txt"] = std::vector<uint8_t>(note.begin(), note.end());
        files["pkg/sub/r.bin"] = {1, 2, 3};
        fs::create_directories(dir / "in/pkg/sub/deeper");
        // An empty folder with no files, so the archive must hold a folder entry of its own.
        fs::create_directories(dir / "in/pkg/void");
        for (auto& [name, data] : files) spit(dir / "in" / name, data);
        // Even seconds survive DOS times exactly; the odd one is cut to the second below.
        set_mtime(dir / "in/pkg/big.bin", local_time(2021, 3, 4, 5, 6, 8));
        set_mtime(dir / "in/pkg/empty.txt", local_time(1999, 12, 31, 23, 59, 58));
        set_mtime(dir / "in/pkg/sub/deeper/note.txt", local_time(2024, 7, 1, 12, 0, 0));
        // 7 seconds is odd, so expect_extracts expects 3:04:06 after the round trip.
        set_mtime(dir / "in/pkg/sub/r.bin", local_time(2010, 1, 2, 3, 4, 7));
        return files;
    }

    // Info-ZIP sees an ordinary archive; the extractor's own engine (through kestro-sfx, when
    // the run names it) passes its self-checks and every entry's CRC.
    void expect_clean_unzip_test(const fs::path& exe, const char* password = nullptr) {
        // The password is wrapped in single quotes for the shell, so it must not contain a single
        // quote.
        std::string pw = password ? std::string("-P '") + password + "' " : "";
        Ran t = run("unzip -t " + pw + "'" + exe.string() + "'", dir);
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        // Any output on stderr counts as a failure, even when the exit status is 0.
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.out.find("warning"), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
        // KESTRO_SFX is optional; without it only Info-ZIP checks the file.
        if (const char* sfx = std::getenv("KESTRO_SFX")) {
            std::string engine_pw = password ? std::string(" --password '") + password + "'" : "";
            Ran e = run(std::string(sfx) + " test '" + exe.string() + "'" + engine_pw, dir);
            EXPECT_EQ(e.status, 0) << e.out << e.err;
            EXPECT_NE(e.out.find("tested OK"), std::string::npos) << e.out;
        }
    }

    // Packed entries carry DOS times only (two-second steps); Info-ZIP archives keep whole seconds.
    void expect_extracts(const fs::path& exe, const std::map<std::string, std::vector<uint8_t>>& files,
                         const std::string& unzip_options = "", bool dos_times = true) {
        fs::path out = dir / "x";
        // Clears the previous extraction, so files left from an earlier call cannot make this one
        // pass.
        fs::remove_all(out);
        Ran x = run("unzip -qq " + unzip_options + " -d '" + out.string() + "' '" + exe.string() + "'", dir);
        ASSERT_EQ(x.status, 0) << x.err;
        for (auto& [name, data] : files) {
            EXPECT_EQ(slurp(out / name), data) << name;
            struct stat a, b;
            ASSERT_EQ(stat((dir / "in" / name).c_str(), &a), 0);
            ASSERT_EQ(stat((out / name).c_str(), &b), 0) << name;
            // With DOS times, the low bit of the source time is cleared: an mtime ending in 7
            // seconds is expected back as 6. With dos_times false, the exact time must survive.
            EXPECT_EQ(b.st_mtime, dos_times ? a.st_mtime & ~time_t(1) : a.st_mtime) << name;
        }
    }
};

TEST_F(BuildTest, FolderInputMakesAFileThatIsAStubAndAZip) {
    auto files = make_tree();
    struct Case {
        const char* label;
        std::string stub;
    } cases[] = {{"i686", stub_i686()}, {"x64", stub_x64()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // GTEST_SKIP returns from the whole test, so a missing i686 stub also skips the x64 case
        // after it.
        if (c.stub.empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
        fs::path exe = dir / (std::string(c.label) + ".exe");
        // English alone: the stub's own resources stay as they are.
        ASSERT_EQ(build({"-o", exe.string(), "--stub", c.stub, "--languages", "none", "--folder",
                         "C:\\Target", "--message", "Ready?", "--title", "Kestro test", "--info",
                         "built by a test", "--auto", "--ask", "okcancel",
                         (dir / "in/pkg").string()}),
                  0);
        expect_clean_unzip_test(exe);
        // -Z1 lists one entry name per line, in archive order.
        Ran list = run("unzip -Z1 '" + exe.string() + "'", dir);
        // Folders are entries of their own, starting with pkg/ itself, and each is followed by its
        // contents in name order.
        EXPECT_EQ(list.out,
                  "pkg/\npkg/big.bin\npkg/empty.txt\npkg/sub/\npkg/sub/deeper/\n"
                  "pkg/sub/deeper/note.txt\npkg/sub/r.bin\npkg/void/\n");
        expect_extracts(exe, files);
        EXPECT_TRUE(fs::is_directory(dir / "x/pkg/void"));

        std::vector<uint8_t> stub = slurp(c.stub);
        Finished f = read_finished(exe);
        ASSERT_NE(f.config, std::string::npos);
        std::string texts(f.bytes.begin() + f.header_texts_start, f.bytes.begin() + f.archive_start);
        // Five texts, each ending in a NUL; sizeof includes the literal's final NUL. They come in
        // the order folder, command, message, title, info, so the empty second text is the missing
        // --run.
        const char want_texts[] = "C:\\Target\0\0Ready?\0Kestro test\0built by a test";
        EXPECT_EQ(texts, std::string(want_texts, sizeof want_texts));
        EXPECT_EQ(le32(&f.bytes[f.archive_start]), SIG_LOCAL);
        EXPECT_EQ(le32(&f.bytes[f.end_record]), SIG_END);
        // The uncompressed sizes added up: big.bin 204800, empty.txt 0, note.txt 22 and r.bin 3.
        EXPECT_EQ(f.total_size, 200u * 1024 + 22 + 3);
        EXPECT_EQ(f.flags, FLAG_CRC_SKIPS_PE_HEADERS | FLAG_AUTO | FLAG_CUSTOM_TITLE |
                               FLAG_PROMPT_ASKS | FLAG_PROMPT_OKCANCEL | FLAG_UTF8_TEXTS);
        EXPECT_NE(f.marker, 0);
        // The block's entry RVA, the file's entry point and the stub's entry point are all the
        // same, so the builder does not move the entry point.
        EXPECT_EQ(f.entry_rva, f.pe_entry);
        EXPECT_EQ(f.pe_entry, le32(&stub[le32(&stub[0x3C]) + 40]));
        // With default options the CRC starts past the PE headers.
        EXPECT_EQ(f.stub_crc, region_crc(f, f.e_lfanew + 248));
        // The checksum is recomputed for the finished file, and so it differs from the stub's.
        EXPECT_EQ(stored_checksum(f.bytes), pe_checksum_of(f.bytes));
        EXPECT_NE(stored_checksum(f.bytes), stored_checksum(stub));
        // Everything before the new section is the stub, apart from the filled block and headers.
        size_t headers = le32(&stub[le32(&stub[0x3C]) + 24 + 60]);
        EXPECT_TRUE(std::equal(stub.begin() + headers, stub.begin() + f.config, f.bytes.begin() + headers));
        EXPECT_TRUE(std::equal(stub.begin() + f.config + 58, stub.end(), f.bytes.begin() + f.config + 58));

        // The last section holds the texts and the archive and runs to the end of the file.
        ASSERT_EQ(f.sections, le16(&stub[le32(&stub[0x3C]) + 6]) + 1);
        // Section headers are 40 bytes each, so this is the last one.
        size_t last = f.section_table + (f.sections - 1) * 40;
        // Section names are 8 bytes and carry no NUL when all eight are used.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.bytes[last]), 8), "_kestro_");
        EXPECT_EQ(le32(&f.bytes[last + 36]), 0xE2000040u);
        // PointerToRawData is at offset 20 and SizeOfRawData at 16; together they reach the end of
        // the file.
        EXPECT_EQ(le32(&f.bytes[last + 20]), f.header_texts_start);
        EXPECT_EQ(le32(&f.bytes[last + 20]) + le32(&f.bytes[last + 16]), f.bytes.size());
        // Only the header texts are mapped (VirtualSize): the archive stays in the file.
        EXPECT_EQ(le32(&f.bytes[last + 8]), f.archive_start - f.header_texts_start);
        // The raw size runs from the texts to the end of the 22-byte end record, rounded up to
        // 512. A span of 1000 bytes, for example, becomes (1000 + 511) / 512 * 512 = 1024.
        EXPECT_EQ(le32(&f.bytes[last + 16]), (f.end_record + END_RECORD_SIZE - f.header_texts_start + 511) / 512 * 512);
        EXPECT_EQ(f.bytes.size() % 512, 0u);
        // VirtualAddress is at offset 12. It must not overlap the previous section's
        // VirtualAddress + VirtualSize, and it must sit on a SectionAlignment boundary.
        uint32_t va = le32(&f.bytes[last + 12]);
        size_t before = last - 40;
        EXPECT_GE(va, le32(&f.bytes[before + 12]) + le32(&f.bytes[before + 8]));
        EXPECT_EQ(va % f.section_alignment, 0u);
        // SizeOfImage ends at the new section's mapped end, rounded up. With va 0x5000,
        // VirtualSize 0x30 and alignment 0x1000, it is 0x6000.
        EXPECT_EQ(f.size_of_image,
                  (va + le32(&f.bytes[last + 8]) + f.section_alignment - 1) / f.section_alignment *
                      f.section_alignment);
        // The rounding padding after the end record is all zero bytes.
        for (size_t i = f.end_record + END_RECORD_SIZE; i < f.bytes.size(); ++i) ASSERT_EQ(f.bytes[i], 0) << i;
    }
}

// The progress line moves within a large file while it is packed, not only from one file to the
// next.
TEST_F(BuildTest, ProgressMovesWithinALargeFile) {
    std::string text;
    // About 3 MiB of decimal numbers, with a newline before every ninth word (i = 0, 9, 18, …) and
    // spaces elsewhere, so the text compresses but not trivially.
    for (uint32_t i = 0, x = 7; text.size() < (3u << 20); ++i, x = x * 1103515245 + 12345)
        text += std::to_string(x >> 16) + (i % 9 ? " " : "\n");
    spit(dir / "large.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<PackEntry> entries;
    std::string error;
    // Turns the one path into pack entries, the form pack_entries takes.
    ASSERT_TRUE(collect_entries({(dir / "large.txt").string()}, entries, error)) << error;
    std::vector<uint64_t> within;  // bytes heard while the one file was being packed
    // Records only reports made while no file has finished (files == 0) and the byte count lies
    // strictly inside the file's size.
    progress_set_observer([&](uint64_t files, uint64_t bytes) {
        if (files == 0 && bytes > 0 && bytes < text.size()) within.push_back(bytes);
    });
    // A nameless temporary file; pack_entries is given only its descriptor.
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    uint64_t written = 0;
    std::vector<uint8_t> tail;
    ZipLayout layout;
    // Packs with default settings starting at offset 0. The tail and the layout are filled in but
    // not checked here.
    bool packed = pack_entries(entries, PackSettings{}, 0, fileno(out), written, tail, layout, error);
    fclose(out);
    // Cleared before the ASSERT below: a failing ASSERT returns at once and would leave the lambda
    // installed, still referring to the locals within and text.
    progress_set_observer(nullptr);
    ASSERT_TRUE(packed) << error;
    // At least two reports inside the one file, in ascending order.
    EXPECT_GE(within.size(), 2u);
    EXPECT_TRUE(std::is_sorted(within.begin(), within.end()));
}

TEST_F(BuildTest, CrcRegionAndFlagsFollowTheOptions) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    auto files = make_tree();
    struct Case {
        std::vector<std::string> options;
        uint32_t flags;
        int crc_start;  // -1: no CRC; 1: e_lfanew + 248
    } cases[] = {
        {{}, FLAG_CRC_SKIPS_PE_HEADERS, 1},
        {{"--crc-covers-pe-headers"}, 0, 0},
        {{"--crc-skips-pe-headers", "--overwrite", "--password"},
         FLAG_CRC_SKIPS_PE_HEADERS | FLAG_OVERWRITE_DEFAULT | FLAG_PASSWORD, 1},
        {{"--no-crc", "--title-as-caption", "--run", "sub\\deeper\\note.txt", "--install-verb",
          "--ask", "yesno"},
         FLAG_CRC_SKIPS_PE_HEADERS | FLAG_TITLE_AS_CAPTION | FLAG_INSTALL_VERB | FLAG_PROMPT_ASKS,
         -1},
        // Absolute commands need not be entries of the archive.
        {{"--installer", "--run", "C:\\Setup.EXE"}, FLAG_CRC_SKIPS_PE_HEADERS | FLAG_INSTALLER, 1},
        {{"--run", "\\\\server\\bin\\install.msi", "--installer", "--auto"},
         FLAG_CRC_SKIPS_PE_HEADERS | FLAG_INSTALLER | FLAG_AUTO, 1},
    };
    for (const Case& c : cases) {
        fs::path exe = dir / "crc.exe";
        std::vector<std::string> args = {"-o", exe.string(), "--stub", stub_i686()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir / "in/pkg/sub").string());
        ASSERT_EQ(build(args), 0);
        Finished f = read_finished(exe);
        // The expected flags of each case, plus the UTF-8 bit.
        EXPECT_EQ(f.flags, c.flags | FLAG_UTF8_TEXTS);  // every file's texts are UTF-8
        // note.txt (22 bytes) and r.bin (3 bytes) are the only files under pkg/sub.
        EXPECT_EQ(f.total_size, 22u + 3);
        if (c.crc_start < 0) {
            EXPECT_EQ(f.stub_crc, 0u);
        } else {
            // 0 means the CRC covers the whole file from its first byte.
            size_t start = c.crc_start ? f.e_lfanew + 248 : 0;
            EXPECT_EQ(f.stub_crc, region_crc(f, start));
            // The CRC must not also match the other region, so the test really tells the two
            // starts apart.
            EXPECT_NE(f.stub_crc, region_crc(f, c.crc_start ? 0 : f.e_lfanew + 248));
        }
        // The header checksum comes last and is right, unless the CRC covers it: then it is
        // 0, "none", rather than a wrong one.
        EXPECT_EQ(stored_checksum(f.bytes), c.crc_start == 0 ? 0u : pe_checksum_of(f.bytes));
    }
}

TEST_F(BuildTest, HeaderTextLimits) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    fs::create_directories(dir / "in");
    spit(dir / "in/a.txt", {'a'});
    struct Case {
        std::vector<std::pair<const char*, size_t>> texts;
        int status;
    } cases[] = {
        {{{"--folder", 260}}, 0},   {{{"--folder", 261}}, 2},
        {{{"--message", 513}}, 0},  {{{"--message", 514}}, 2},
        {{{"--title", 64}}, 0},     {{{"--title", 65}}, 2},
        {{{"--info", 511}}, 0},     {{{"--info", 512}}, 2},
        {{{"--run", 256}}, 0},      {{{"--run", 257}}, 2},
        {{{"--run", 8}, {"--run-args", 256}}, 0},
        {{{"--run", 8}, {"--run-args", 257}}, 2},
        {{{"--run", 8}, {"--silent-args", 256}}, 0},
        {{{"--run", 8}, {"--silent-args", 257}}, 2},
        // The region: five NULs plus the texts, at most 1256 bytes.
        {{{"--folder", 260}, {"--message", 480}, {"--info", 511}}, 0},
        {{{"--folder", 260}, {"--message", 481}, {"--info", 511}}, 2},
        // With parameters, a sixth text and its NUL count too.
        {{{"--folder", 260}, {"--run", 256}, {"--message", 221}, {"--info", 511},
          {"--run-args", 2}}, 0},
        {{{"--folder", 260}, {"--run", 256}, {"--message", 222}, {"--info", 511},
          {"--run-args", 2}}, 2},
        // Silent parameters make a seventh text, after an empty sixth when there are no others.
        {{{"--folder", 260}, {"--run", 256}, {"--message", 220}, {"--info", 511},
          {"--silent-args", 2}}, 0},
        {{{"--folder", 260}, {"--run", 256}, {"--message", 221}, {"--info", 511},
          {"--silent-args", 2}}, 2},
    };
    // Each case builds t.exe from the same one-byte input, with only the header texts changed.
    for (const Case& c : cases) {
        fs::path exe = dir / "t.exe";
        std::vector<std::string> args = {"-o", exe.string(), "--stub", stub_i686()};
        std::string expected_region;
        std::map<std::string, std::string> by_option;
        for (auto& [option, length] : c.texts) {
            // A command need not be an entry when it is absolute; silent parameters need a
            // program.
            by_option[option] = std::string(option) == "--run"
                                    ? "C:\\" + std::string(length - 7, 'r') + ".exe"
                                    : std::string(length, option[2]);
            args.push_back(option);
            args.push_back(by_option[option]);
        }
        // The five main texts always appear, in this fixed order, each with its NUL; an option not
        // given adds a lone NUL.
        for (const char* option : {"--folder", "--run", "--message", "--title", "--info"})
            expected_region += (by_option.count(option) ? by_option[option] : "") + '\0';
        // The sixth text appears when either parameters option is given; with only --silent-args
        // it is empty.
        if (by_option.count("--run-args") || by_option.count("--silent-args"))
            expected_region += by_option["--run-args"] + '\0';
        if (by_option.count("--silent-args")) expected_region += by_option["--silent-args"] + '\0';
        args.push_back((dir / "in/a.txt").string());
        // args[4] and args[5] are the first text option and its value, since the first four
        // arguments are -o, the output path, --stub and the stub.
        SCOPED_TRACE(args[4] + " " + std::to_string(args[5].size()));
        EXPECT_EQ(build(args), c.status);
        if (c.status != 0) {
            // A refused build must not leave an output file.
            EXPECT_FALSE(fs::exists(exe));
            continue;
        }
        Finished f = read_finished(exe);
        EXPECT_EQ(std::string(f.bytes.begin() + f.header_texts_start, f.bytes.begin() + f.archive_start),
                  expected_region);
        // Removed so that the next case's existence check starts from nothing.
        fs::remove(exe);
    }
    // Only in/ may remain in the test directory; any other file means the builder left something
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "temporary files were left behind";
}

TEST_F(BuildTest, EntryNamesOverTwoHundredCharactersAreRefused) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    for (size_t length : {200, 201}) {
        fs::path in = dir / ("in" + std::to_string(length));
        fs::create_directories(in / "d");
        // The name is length - 2 characters, so with the "d/" folder prefix the entry name is
        // exactly length characters.
        spit(in / "d" / std::string(length - 2, 'n'), {'x'});  // "d/" + name
        // The same tree as a ZIP, so the limit is checked for both forms of input.
        ASSERT_EQ(run("cd '" + in.string() + "' && zip -q -r n.zip d", dir).status, 0);
        for (fs::path input : {in / "d", in / "n.zip"}) {
            SCOPED_TRACE(input.string());
            fs::path exe = dir / "n.exe";
            // 200 characters pass and 201 are refused with status 1, a failure rather than a usage
            // error.
            EXPECT_EQ(build({"-o", exe.string(), "--stub", stub_i686(), input.string()}),
                      length <= 200 ? 0 : 1);
            EXPECT_EQ(fs::exists(exe), length <= 200);
            fs::remove(exe);
        }
    }
}

TEST_F(BuildTest, ZipInputIsKeptEntryForEntry) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    auto files = make_tree();
    struct Case {
        const char* label;
        std::string make;
    } cases[] = {
        {"seekable", "cd '" + (dir / "in").string() + "' && zip -q -r -9 '" + (dir / "in.zip").string() + "' pkg"},
        // Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
        {"streamed", "cd '" + (dir / "in").string() + "' && zip -q -r - pkg | cat > '" + (dir / "in.zip").string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "in.zip");
        ASSERT_EQ(run(c.make, dir).status, 0);
        std::vector<uint8_t> zip = slurp(dir / "in.zip");
        // Searches the whole archive for the data descriptor signature PK\x07\x08.
        bool has_descriptors = std::string(zip.begin(), zip.end()).find("PK\x07\x08") != std::string::npos;
        EXPECT_EQ(has_descriptors, std::string(c.label) == "streamed");
        fs::path exe = dir / "z.exe";
        ASSERT_EQ(build({"-o", exe.string(), "--stub", stub_i686(), (dir / "in.zip").string()}), 0);
        // The finished file must read cleanly, whether or not the input used descriptors.
        expect_clean_unzip_test(exe);
        // Same names, methods, sizes, CRCs and times, in the same order.
        std::string want = run("unzip -v '" + (dir / "in.zip").string() + "' | tail -n +2", dir).out;
        std::string got = run("unzip -v '" + exe.string() + "' | tail -n +2", dir).out;
        EXPECT_EQ(got, want);
        EXPECT_NE(want.find("pkg/sub/deeper/note.txt"), std::string::npos);
        // Info-ZIP keeps whole seconds, so the exact times are expected.
        expect_extracts(exe, files, "", false);
        Finished f = read_finished(exe);
        EXPECT_EQ(le32(&f.bytes[f.archive_start]), SIG_LOCAL);
        EXPECT_EQ(le32(&f.bytes[f.end_record]), SIG_END);
        EXPECT_EQ(f.total_size, 200u * 1024 + 22 + 3);
        // ZIP input is also covered by the default CRC region.
        EXPECT_EQ(f.stub_crc, region_crc(f, f.e_lfanew + 248));
    }
}

// The traditional encryption, which Info-ZIP's unzip reads.
TEST_F(BuildTest, EncryptedEntriesOpenOnlyWithThePassword) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    auto files = make_tree();
    fs::path exe = dir / "e.exe";
    ASSERT_EQ(build({"-o", exe.string(), "--stub", stub_i686(), "--encrypt", "s3cret pass",
                     "--encrypt-method", "zipcrypto", (dir / "in/pkg").string()}),
              0);
    // The password flag is set along with the default CRC flag.
    EXPECT_EQ(read_finished(exe).flags, FLAG_CRC_SKIPS_PE_HEADERS | FLAG_PASSWORD | FLAG_UTF8_TEXTS);
    expect_clean_unzip_test(exe, "s3cret pass");
    // Extracting with the right password gives the original bytes and times.
    expect_extracts(exe, files, "-P 's3cret pass'");
    Ran wrong = run("unzip -qq -P wrong -d '" + (dir / "w").string() + "' '" + exe.string() + "'", dir);
    EXPECT_NE(wrong.status, 0);
    // Either nothing was written or the content differs; slurp returns an empty vector for a
    // missing file.
    EXPECT_NE(slurp(dir / "w/pkg/big.bin"), files["pkg/big.bin"]);
    if (const char* sfx = std::getenv("KESTRO_SFX")) {
        EXPECT_NE(run(std::string(sfx) + " test '" + exe.string() + "' --password wrong", dir).status, 0);
    }
    // Every file entry is encrypted (bit 0 of the flags), no folder entry is.
    Ran z = run("zipinfo -v '" + exe.string() + "' | grep -c 'file security status: *encrypted'", dir);
    EXPECT_EQ(z.out, "4\n");
}

// --encrypt writes AES-256 in the AE-2 form: method 99, the encryption flag, version 51, the AES
// field with the real method in both headers, no CRC; each entry has a salt of its own, fresh
// in every build.
TEST_F(BuildTest, AesEntriesAreAe2WithAFreshSaltEach) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    auto files = make_tree();
    std::set<std::vector<uint8_t>> salts;
    size_t entries = 0;
    // Two builds of the same input, so salts can be compared across builds as well as within one.
    for (const char* name : {"a.exe", "b.exe"}) {
        fs::path exe = dir / name;
        ASSERT_EQ(build({"-o", exe.string(), "--stub", stub_i686(), "--encrypt", "pw",
                         (dir / "in/pkg").string()}),
                  0);
        Finished f = read_finished(exe);
        const std::vector<uint8_t>& b = f.bytes;
        // Offsets count from the file's start.
        size_t central = le32(&b[f.end_record + END_OFFSET_CENTRAL_START]);
        // The entry count and the central directory's start come from the end record, as any
        // reader would take them.
        for (unsigned i = 0, n = le16(&b[f.end_record + END_OFFSET_ENTRIES]); i < n; ++i) {
            size_t name_at = central + CENTRAL_HEADER_SIZE;
            std::string entry(b.begin() + name_at,
                              b.begin() + name_at + le16(&b[central + CENTRAL_OFFSET_NAME_LENGTH]));
            SCOPED_TRACE(entry);
            size_t local = le32(&b[central + CENTRAL_OFFSET_LOCAL_HEADER]);
            // Folder names end in '/'; those entries must be stored, method 0.
            if (entry.back() == '/') {
                EXPECT_EQ(le16(&b[local + LOCAL_OFFSET_METHOD]), 0);
            } else {
                ++entries;
                struct Shared {
                    size_t at;
                    unsigned version, flags, method, crc;
                } headers[] = {
                    {local, LOCAL_OFFSET_VERSION_NEEDED, LOCAL_OFFSET_FLAGS, LOCAL_OFFSET_METHOD,
                     LOCAL_OFFSET_CRC32},
                    {central, CENTRAL_OFFSET_VERSION_NEEDED, CENTRAL_OFFSET_FLAGS,
                     CENTRAL_OFFSET_METHOD, CENTRAL_OFFSET_CRC32},
                };
                for (const Shared& h : headers) {
                    // Version 51, the encryption bit, method 99 and a zero CRC, checked the same
                    // way in the local header and the central header.
                    EXPECT_EQ(le16(&b[h.at + h.version]), 51);
                    EXPECT_EQ(le16(&b[h.at + h.flags]) & 1, 1);
                    EXPECT_EQ(le16(&b[h.at + h.method]), 99);
                    EXPECT_EQ(le32(&b[h.at + h.crc]), 0u);  // no CRC
                }
                // The AES extra field: ID 0x9901, data length 7, vendor version 2, vendor "AE" and
                // strength 3. The two bytes after it, the real method, are checked below.
                const uint8_t field[] = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3};
                size_t extra = local + LOCAL_HEADER_SIZE + le16(&b[local + LOCAL_OFFSET_NAME_LENGTH]);
                // 11 = the 4-byte field header + 7 bytes of data, and this is the only extra
                // field.
                ASSERT_EQ(le16(&b[local + LOCAL_OFFSET_EXTRA_LENGTH]), 11);
                size_t data = extra + 11;
                EXPECT_TRUE(std::equal(field, field + 9, b.begin() + extra));
                // The central copy of the field follows the central name directly and must match
                // the local one byte for byte.
                EXPECT_TRUE(std::equal(b.begin() + extra, b.begin() + data,
                                       b.begin() + name_at + entry.size()));
                // The first 16 bytes of the data, the salt size for strength 3.
                salts.insert(std::vector<uint8_t>(b.begin() + data, b.begin() + data + 16));
                uint32_t packed = le32(&b[local + LOCAL_OFFSET_COMPRESSED_SIZE]);
                EXPECT_EQ(packed, le32(&b[central + CENTRAL_OFFSET_COMPRESSED_SIZE]));
                // The real method.
                uint16_t method = le16(&b[extra + EXTRA_HEADER_SIZE + AES_FIELD_OFFSET_METHOD]);
                EXPECT_TRUE(method == 0 || method == 8) << method;
                if (method == 0) {
                    // Stored data grows by a 16-byte salt, a 2-byte verifier and a 10-byte
                    // authentication code. The 3-byte r.bin is packed to 31 bytes.
                    EXPECT_EQ(packed, files[entry].size() + 16 + 2 + 10);
                }
            }
            // Steps over the variable parts to the next central header.
            central += CENTRAL_HEADER_SIZE + le16(&b[central + CENTRAL_OFFSET_NAME_LENGTH]) +
                       le16(&b[central + CENTRAL_OFFSET_EXTRA_LENGTH]) +
                       le16(&b[central + CENTRAL_OFFSET_COMMENT_LENGTH]);
        }
    }
    // Four files in each of two builds.
    EXPECT_EQ(entries, 8u);  // four files in each build
    // Every salt differs, in one build and across the two.
    EXPECT_EQ(salts.size(), entries);
}

// Files are compressed on several threads and written in the entries' order: the same input
// gives the same bytes at every thread count. Level 0 stores everything; at any other level a
// file that Deflate does not shrink (random bytes, one byte) is stored, the rest deflated, with
// the "maximum" flag from level 8 on.
TEST_F(BuildTest, LevelsAndThreadsGiveTheSameBytesForTheSameInput) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    auto files = make_tree();
    uint32_t x = 99;
    for (int i = 0; i < 30; ++i) {
        // Sizes from 1 to 70000 bytes. i = 0 gives 1 byte; i = 24 gives 72024 % 70000 + 1 = 2025.
        std::vector<uint8_t> data(size_t(i) * 3001 % 70000 + 1);
        for (uint8_t& b : data) {
            x = x * 1103515245 + 12345;
            // Every third file (.rnd) takes the generator's top byte. The others use 16 letters
            // from 'a', which Deflate shrinks.
            b = i % 3 == 0 ? uint8_t(x >> 24) : uint8_t('a' + (x >> 28));
        }
        std::string name = "pkg/many/f" + std::to_string(i) + (i % 3 == 0 ? ".rnd" : ".txt");
        fs::create_directories(dir / "in/pkg/many");
        spit(dir / "in" / name, data);
        files[name] = data;
    }
    struct Case {
        const char* level;  // none: the default
        const char* text;   // zipinfo's method of a text file
    } cases[] = {{"0", "stor"}, {"1", "defN"}, {"6", "defN"}, {"8", "defX"}, {nullptr, "defX"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level ? c.level : "default");
        std::vector<uint8_t> first;
        // The output at 1 thread is the reference, and 2 and 7 threads must give exactly the same
        // bytes.
        for (const char* threads : {"1", "2", "7"}) {
            fs::path exe = dir / (std::string("t") + threads + ".exe");
            std::vector<std::string> args = {"-o", exe.string(), "--stub", stub_i686(),
                                             "--threads", threads, (dir / "in/pkg").string()};
            // The level options go first, before -o.
            if (c.level) args.insert(args.begin(), {"--level", c.level});
            ASSERT_EQ(build(args), 0);
            if (first.empty())
                first = slurp(exe);
            else
                EXPECT_TRUE(slurp(exe) == first) << threads << " threads";
        }
        // The 7-thread file, the last one written for this level.
        fs::path exe = dir / "t7.exe";
        expect_clean_unzip_test(exe);
        expect_extracts(exe, files);
        Ran info = run("zipinfo '" + exe.string() + "'", dir);
        for (auto& [name, data] : files) {
            // The tree's few-byte files do not shrink either; the generated ones are the table.
            if (name.find("/many/") == std::string::npos && name != "pkg/big.bin") continue;
            // zipinfo ends each row with the name, so the row is found by " name" followed by a
            // newline.
            size_t line = info.out.find(" " + name + "\n");
            ASSERT_NE(line, std::string::npos) << name;
            // The text from the previous newline through the space before the name, which holds
            // the method column.
            std::string row = info.out.substr(info.out.rfind('\n', line) + 1, line - info.out.rfind('\n', line));
            bool incompressible = name.size() > 4 && name.substr(name.size() - 4) == ".rnd";
            // A file of at most one byte, or a .rnd file, is expected stored at every level; at
            // level 0 so is everything else.
            const char* method = data.size() <= 1 || incompressible ? "stor" : c.text;
            EXPECT_NE(row.find(std::string(" ") + method + " "), std::string::npos) << row;
        }
    }
}

TEST_F(BuildTest, RefusalsLeaveNoOutput) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    fs::create_directories(dir / "in");
    spit(dir / "in/a.txt", {'a', 'b'});
    // -fz forces Zip64 records into z64.zip; plain.zip is an ordinary archive of the same file.
    ASSERT_EQ(run("cd '" + dir.string() + "/in' && zip -q -fz ../z64.zip a.txt && zip -q ../plain.zip a.txt", dir).status, 0);
    std::vector<uint8_t> stub = slurp(stub_i686());
    // The stub with a second copy of the signature at its end.
    std::vector<uint8_t> twice = stub;
    twice.insert(twice.end(), SIGNATURE.begin(), SIGNATURE.end());
    spit(dir / "twice.exe", twice);
    std::vector<uint8_t> full = stub;  // no free slot after the section table
    // The end of the section table: optional header end + 40 bytes × NumberOfSections.
    size_t table_end = le32(&stub[0x3C]) + 24 + le16(&stub[le32(&stub[0x3C]) + 20]) +
                       40 * le16(&stub[le32(&stub[0x3C]) + 6]);
    // The 40 bytes where a new section header would go are filled, so the stub has no room for
    // one.
    std::fill(full.begin() + table_end, full.begin() + table_end + 40, 0xCC);
    spit(dir / "full.exe", full);
    fs::path out = dir / "out.exe";
    std::string a = (dir / "in/a.txt").string(), s = stub_i686();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--stub", s, a}, 2},                                       // no -o
        {{"-o", out.string(), "--stub", s}, 2},                      // no input
        {{"-o", out.string(), "--stub", s, "--bogus", a}, 2},
        {{"-o", out.string(), "--stub", s, "--ask", "maybe", a}, 2},
        {{"-o", out.string(), "--stub", s, "--install-verb", a}, 2},  // no --run
        {{"-o", out.string(), "--stub", s, "--run-args", "/S", a}, 2},  // no --run
        {{"-o", out.string(), "--stub", s, "--installer", a}, 2},       // no --run
        // Documents and names that only look like programs: nothing to wait for.
        {{"-o", out.string(), "--stub", s, "--installer", "--run", "readme.txt", a}, 2},
        {{"-o", out.string(), "--stub", s, "--installer", "--run", "setup.exe\\notes", a}, 2},
        {{"-o", out.string(), "--stub", s, "--installer", "--run", ".exe", a}, 2},
        {{"-o", out.string(), "--stub", s, "--encrypt", "pw", (dir / "plain.zip").string()}, 2},
        {{"-o", out.string(), "--stub", s, "--encrypt-method", "zipcrypto", a}, 2},  // no --encrypt
        {{"-o", out.string(), "--stub", s, "--encrypt", "pw", "--encrypt-method", "des", a}, 2},
        {{"-o", out.string(), "--stub", s, "--level", "13", a}, 2},
        {{"-o", out.string(), "--stub", s, "--level", "-1", a}, 2},
        {{"-o", out.string(), "--stub", s, "--level", "9x", a}, 2},
        {{"-o", out.string(), "--stub", s, "--threads", "0", a}, 2},
        {{"-o", out.string(), "--stub", s, (dir / "z64.zip").string()}, 1},
        {{"-o", out.string(), "--stub", s, (dir / "missing").string()}, 1},
        {{"-o", out.string(), "--stub", a, a}, 1},                   // not a PE
        {{"-o", out.string(), "--stub", (dir / "twice.exe").string(), a}, 1},
        {{"-o", out.string(), "--stub", (dir / "full.exe").string(), a}, 1},
        {{"-o", (dir / "no/such/dir/out.exe").string(), "--stub", s, a}, 1},
    };
    // A refusal of either kind must leave out.exe absent.
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(build(c.args), c.status);
        EXPECT_FALSE(fs::exists(out));
    }
    // A finished self-extractor is not a stub.
    ASSERT_EQ(build({"-o", out.string(), "--stub", s, a}), 0);
    EXPECT_EQ(build({"-o", (dir / "again.exe").string(), "--stub", out.string(), a}), 1);
    EXPECT_FALSE(fs::exists(dir / "again.exe"));
    // No file name in the test directory may contain ".tmp-".
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// An .ico of 32-bit images, one per size, each filled with its own colour.
// An 8-bit greyscale PNG of w x w pixels, as the larger images of an icon are stored.
std::vector<uint8_t> make_png(int w) {
    // One PNG chunk: a big-endian length, the type, the data, then the CRC-32 of the type and
    // data.
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& d) {
        uint32_t n = uint32_t(d.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), d.begin(), d.end());
        out.insert(out.end(), body.begin(), body.end());
        uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        out.insert(out.end(),
                   {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width and height are both w, big-endian.
    uint8_t size[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    std::vector<uint8_t> header(size, size + 4);
    header.insert(header.end(), size, size + 4);
    // Bit depth 8, colour type 0, and compression, filter and interlace all 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
    chunk(png, "IHDR", header);
    std::vector<uint8_t> rows;
    for (int y = 0; y < w; ++y) {
        // Each scanline starts with its filter-type byte.
        rows.push_back(0);  // no filter
        // x ^ y truncated to a byte, which fills each row differently.
        for (int x = 0; x < w; ++x) rows.push_back(uint8_t(x ^ y));
    }
    uLongf packed_size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packed_size);
    // zlib's compress writes the zlib stream that IDAT data must be.
    compress(packed.data(), &packed_size, rows.data(), uLong(rows.size()));
    packed.resize(packed_size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

// An .ico of 32-bit bitmaps of these widths; a negative width is a PNG image of that size.
std::vector<uint8_t> make_ico(const std::vector<int>& sizes) {
    // Reserved 0, type 1 for an icon, then the image count in one byte; sizes.size() must stay
    // below 256.
    std::vector<uint8_t> ico = {0, 0, 1, 0, uint8_t(sizes.size()), 0};
    std::vector<std::vector<uint8_t>> images;
    for (int w : sizes) {
        if (w < 0) {
            images.push_back(make_png(-w));
            continue;
        }
        // A 40-byte bitmap header. The height field holds 2 × w, the colour rows plus the mask
        // rows.
        std::vector<uint8_t> img(40, 0);
        img[0] = 40;
        img[4] = uint8_t(w), img[5] = uint8_t(w >> 8);
        img[8] = uint8_t(2 * w), img[9] = uint8_t((2 * w) >> 8);
        // One plane, 32 bits per pixel.
        img[12] = 1, img[14] = 32;
        // Every pixel has blue equal to the width's low byte, so each size has its own colour.
        for (int i = 0; i < w * w; ++i) img.insert(img.end(), {uint8_t(w), 0x80, 0x20, 0xFF});
        // Mask rows are padded to 4 bytes: (w + 31) / 32 × 4. A 16-pixel image gets 4 × 16 = 64
        // bytes; a 256-pixel one gets 32 × 256.
        img.resize(img.size() + size_t((w + 31) / 32 * 4 * w), 0);  // mask: all shown
        images.push_back(img);
    }
    // Images start after the 6-byte header and one 16-byte directory entry per image.
    uint32_t offset = uint32_t(6 + 16 * sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        uint32_t n = uint32_t(images[i].size());
        // A width of 256 is written as 0.
        uint8_t side = uint8_t(sizes[i] < 0 ? -sizes[i] : sizes[i]);
        // Width and height, no palette, reserved 0, one plane, 32 bits, then the image's byte size
        // and offset as little-endian values.
        ico.insert(ico.end(), {side, side, 0, 0, 1, 0, 32, 0,
                               uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0, uint8_t(offset),
                               uint8_t(offset >> 8), uint8_t(offset >> 16), 0});
        offset += n;
    }
    for (auto& img : images) ico.insert(ico.end(), img.begin(), img.end());
    return ico;
}

// Any parse failure is recorded as a test failure, and whatever leaves were read are still
// returned.
std::vector<ResourceLeaf> resources_of(const std::vector<uint8_t>& file) {
    PeImage pe;
    std::vector<ResourceLeaf> leaves;
    std::string error;
    EXPECT_TRUE(parse_pe(file, pe, error)) << error;
    EXPECT_TRUE(read_resources(file, pe, leaves, error)) << error;
    return leaves;
}

// One block of a version resource as its own fields lay it out: its key, where its value
// starts, its value length field and its type, and where the block ends.
struct VersionBlockView {
    size_t at, end, value_at;
    uint16_t value_length, type;
    std::string key;  // ASCII keys only
};
// The length, value length and type fields are little-endian words at 0, 2 and 4. The key is read
// as UTF-16 up to its NUL, each unit truncated to a char.
VersionBlockView version_block(const std::vector<uint8_t>& v, size_t at) {
    VersionBlockView b{at, at + le16(&v[at]), 0, uint16_t(le16(&v[at + 2])),
                       uint16_t(le16(&v[at + 4])), {}};
    size_t p = at + 6;
    for (; p + 1 < b.end && le16(&v[p]) != 0; p += 2) b.key += char(le16(&v[p]));
    // The value starts at the next 4-byte boundary after the key's NUL. With "VS_VERSION_INFO" at
    // offset 0, the key ends at 36 and the value is at (36 + 2 + 3) / 4 × 4 = 40.
    b.value_at = (p + 2 + 3) / 4 * 4;
    return b;
}
// The blocks inside b, after its value (a text value counts in UTF-16 units).
std::vector<VersionBlockView> version_children(const std::vector<uint8_t>& v,
                                               const VersionBlockView& b) {
    std::vector<VersionBlockView> children;
    // A text value's length counts 2-byte units and a binary value's counts bytes. Children start
    // at the next 4-byte boundary after it.
    size_t at = (b.value_at + (b.type == 1 ? 2u : 1u) * b.value_length + 3) / 4 * 4;
    // Stops at the parent's end, or at a length below the 6-byte minimum.
    while (at + 6 <= b.end && le16(&v[at]) >= 6) {
        children.push_back(version_block(v, at));
        at = (children.back().end + 3) / 4 * 4;
    }
    return children;
}

// Every String block of the details: a text value whose length field counts UTF-16 units,
// its NUL included, and ends the block. Windows reads the length, not up to the NUL.
void expect_string_lengths_in_units(const std::vector<uint8_t>& version) {
    int strings = 0;
    // Walks StringFileInfo, then each string table, then each string.
    for (const VersionBlockView& info : version_children(version, version_block(version, 0))) {
        if (info.key != "StringFileInfo") continue;
        for (const VersionBlockView& table : version_children(version, info))
            for (const VersionBlockView& text : version_children(version, table)) {
                SCOPED_TRACE(text.key);
                size_t units = 0;
                // Counts the units up to the NUL, without reading past the block's end.
                while (text.value_at + 2 * units + 1 < text.end &&
                       le16(&version[text.value_at + 2 * units]) != 0)
                    ++units;
                EXPECT_EQ(text.type, 1);
                EXPECT_EQ(text.value_length, units + 1);
                // The value, NUL included, ends the block exactly.
                EXPECT_EQ(text.end, text.value_at + 2 * size_t(text.value_length));
                ++strings;
            }
    }
    // Seven = the six --version-info texts the version test passes plus OriginalFilename.
    EXPECT_GE(strings, 7);
}

TEST_F(BuildTest, VersionDetailsAndIconReplaceTheStubs) {
    if (stub_i686().empty() || !fs::exists(KESTRO_STUB_I686)) GTEST_SKIP() << "no stub";
    auto files = make_tree();
    // 16 and 48 pixels as bitmaps, 256 as a bitmap and as a PNG (the form of the large images).
    std::vector<uint8_t> ico = make_ico({16, 48, 256, -256});
    spit(dir / "mine.ico", ico);
    // The space in the name checks that OriginalFilename takes the output's file name as it is.
    fs::path exe = dir / "Acme Setup.exe";
    ASSERT_EQ(build({"-o", exe.string(), "--stub", stub_i686(), "--version-info",
                     "CompanyName=Acme Ltd", "--version-info", "ProductName=Acme Tools",
                     "--version-info", "FileVersion=2.3.4.5", "--version-info",
                     "ProductVersion=7.1 beta", "--version-info",
                     "LegalCopyright=\xC2\xA9 2026 Acme \xE2\x80\x94 \xF0\x9F\x93\xA6",
                     "--version-info", "FileDescription=Acme installer", "--icon",
                     (dir / "mine.ico").string(), (dir / "in/pkg").string()}),
              0);
    expect_clean_unzip_test(exe);
    expect_extracts(exe, files);
    Finished f = read_finished(exe);
    EXPECT_EQ(f.stub_crc, region_crc(f, f.e_lfanew + 248));
    EXPECT_EQ(stored_checksum(f.bytes), pe_checksum_of(f.bytes));
    EXPECT_EQ(f.entry_rva, f.pe_entry);
    std::vector<uint8_t> stub = slurp(stub_i686());
    EXPECT_EQ(f.pe_entry, le32(&stub[le32(&stub[0x3C]) + 40]));

    auto leaf = [](const std::vector<uint8_t>& file, uint32_t type, uint32_t id) {
        for (const ResourceLeaf& l : resources_of(file))
            if (l.type == type && l.id == id) return l.data;
        return std::vector<uint8_t>{};
    };
    // The manifest is the stub's; the icons are the file's images, in a group of two.
    EXPECT_FALSE(leaf(stub, RES_MANIFEST, 1).empty());
    // The stub's manifest is carried over unchanged.
    EXPECT_EQ(leaf(f.bytes, RES_MANIFEST, 1), leaf(stub, RES_MANIFEST, 1));
    // The first image is at 6 + 4 × 16 = 70. The 16-pixel bitmap is 40 + 1024 + 64 = 1128 bytes.
    size_t first_image = 6 + 4 * 16, first_size = 40 + 16 * 16 * 4 + 16 * 4;
    EXPECT_EQ(leaf(f.bytes, RES_ICON, 1),
              std::vector<uint8_t>(ico.begin() + first_image, ico.begin() + first_image + first_size));
    // 48 pixels: 40 + 9216 bytes of colour + 8 × 48 = 384 bytes of mask.
    ASSERT_EQ(leaf(f.bytes, RES_ICON, 2).size(), 40u + 48 * 48 * 4 + 8 * 48);
    EXPECT_EQ(leaf(f.bytes, RES_ICON, 2)[4], 48);
    ASSERT_EQ(leaf(f.bytes, RES_ICON, 3).size(), 40u + 256 * 256 * 4 + 32 * 256);
    // The width field inside the bitmap header holds the full 256.
    EXPECT_EQ(le32(leaf(f.bytes, RES_ICON, 3).data() + 4), 256u);
    std::vector<uint8_t> png = make_png(256);
    // make_png gives the same bytes every time, so the PNG must come through unchanged.
    EXPECT_EQ(leaf(f.bytes, RES_ICON, 4), png);
    // Only the four images of the file: no fifth.
    EXPECT_TRUE(leaf(f.bytes, RES_ICON, 5).empty());
    std::vector<uint8_t> group = leaf(f.bytes, RES_GROUP_ICON, 1);
    // 6-byte header + one 14-byte entry per image.
    ASSERT_EQ(group.size(), 6u + 4 * 14);
    EXPECT_EQ(group[6 + 2 * 14], 0);  // 256 pixels wide, written as 0
    EXPECT_EQ(group[6 + 3 * 14], 0);

    VersionDetails d;
    std::string error;
    ASSERT_TRUE(parse_version(leaf(f.bytes, RES_VERSION, 1), d, error)) << error;
    expect_string_lengths_in_units(leaf(f.bytes, RES_VERSION, 1));
    std::map<std::string, std::string> texts(d.texts.begin(), d.texts.end());
    EXPECT_EQ(texts["CompanyName"], "Acme Ltd");
    EXPECT_EQ(texts["ProductName"], "Acme Tools");
    EXPECT_EQ(texts["FileDescription"], "Acme installer");
    EXPECT_EQ(texts["LegalCopyright"], "\xC2\xA9 2026 Acme \xE2\x80\x94 \xF0\x9F\x93\xA6");
    EXPECT_EQ(texts["OriginalFilename"], "Acme Setup.exe");
    EXPECT_EQ(texts["ProductVersion"], "7.1 beta");
    EXPECT_EQ(std::vector<uint16_t>(d.file_version, d.file_version + 4),
              (std::vector<uint16_t>{2, 3, 4, 5}));
    EXPECT_EQ(std::vector<uint16_t>(d.product_version, d.product_version + 4),
              (std::vector<uint16_t>{7, 1, 0, 0}));
}

// The languages go in as RT_RCDATA resources: a pack per language, tagged with its LANGID
// (all by default), the publisher's fixed language, and the publisher's texts per language.
TEST_F(BuildTest, LanguagePacksAndThePublishersTextsAreResources) {
    if (stub_i686().empty() || !fs::exists(KESTRO_STUB_I686)) GTEST_SKIP() << "no stub";
    fs::create_directories(dir / "in");
    spit(dir / "in/a.txt", {'a'});
    const std::string a = (dir / "in/a.txt").string();
    // Type 10 is RT_RCDATA; the map keys each resource by its language.
    auto rcdata = [](const fs::path& exe, uint32_t id) {
        std::map<uint32_t, std::vector<uint8_t>> by_language;
        for (const ResourceLeaf& l : resources_of(slurp(exe)))
            if (l.type == 10 && l.id == id) by_language[l.language] = l.data;
        return by_language;
    };
    fs::path all = dir / "all.exe", some = dir / "some.exe", none = dir / "none.exe";
    // No --languages option: every pack goes in.
    ASSERT_EQ(build({"-o", all.string(), "--stub", stub_i686(), a}), 0);
    auto packs = rcdata(all, LANGUAGE_PACK_RESOURCE);
    ASSERT_EQ(packs.size(), LANGUAGE_PACK_COUNT);
    for (const LanguagePack& p : LANGUAGE_PACKS) {
        SCOPED_TRACE(p.tag);
        ASSERT_TRUE(packs.count(p.langid));
        EXPECT_EQ(packs[p.langid], std::vector<uint8_t>(p.bytes, p.bytes + p.size));
        // Each pack holds its tag as a NUL-terminated string at PACK_TAG_OFFSET.
        EXPECT_EQ(std::string((const char*)p.bytes + PACK_TAG_OFFSET), p.tag);
    }
    // With no per-language texts and no fixed language, neither publisher resource is written.
    EXPECT_TRUE(rcdata(all, PUBLISHER_LANGUAGE_RESOURCE).empty());
    EXPECT_TRUE(rcdata(all, PUBLISHER_TEXTS_RESOURCE).empty());
    expect_clean_unzip_test(all);

    // "FR" in capitals is accepted as fr.
    ASSERT_EQ(build({"-o", some.string(), "--stub", stub_i686(), "--languages", "de,FR",
                     "--language", "fr", "--message", "Welcome", "--message:de", "Willkommen",
                     "--title:fr", "Bienvenue", "--info:en", "English information", a}),
              0);
    packs = rcdata(some, LANGUAGE_PACK_RESOURCE);
    EXPECT_EQ(packs.size(), 2u);
    EXPECT_TRUE(packs.count(0x0407) && packs.count(0x040C));
    // The fixed language's LANGID 0x040C, stored little-endian.
    EXPECT_EQ(rcdata(some, PUBLISHER_LANGUAGE_RESOURCE)[0], (std::vector<uint8_t>{0x0C, 0x04}));
    auto texts = rcdata(some, PUBLISHER_TEXTS_RESOURCE);
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Per language: message, title and info, each ending in a NUL. de has only a message: 10 + 3 =
    // 13 bytes. fr has only a title: 1 + 9 + 2 = 12. en has only info: 2 + 19 + 1 = 22.
    EXPECT_EQ(texts[0x0407], bytes(std::string("Willkommen\0\0\0", 13)));
    EXPECT_EQ(texts[0x040C], bytes(std::string("\0Bienvenue\0\0", 12)));
    EXPECT_EQ(texts[0x0409], bytes(std::string("\0\0English information\0", 22)));
    // A title in one language is a title: the stub shows it there.
    EXPECT_EQ(read_finished(some).flags & FLAG_CUSTOM_TITLE, FLAG_CUSTOM_TITLE);
    // Without KESTRO_SFX the command is false, which prints nothing and exits 1.
    Ran info = run(std::string(std::getenv("KESTRO_SFX") ? std::getenv("KESTRO_SFX") : "false") +
                       " info '" + some.string() + "'",
                   dir);
    EXPECT_EQ(info.status, 0);
    for (const char* line : {"languages               en (built in), de (", "), fr (",
                             "language fixed          fr", "message in de: \"Willkommen\"",
                             "title in fr: \"Bienvenue\"", "information text in en: \"English"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;

    // --languages none leaves out every pack.
    ASSERT_EQ(build({"-o", none.string(), "--stub", stub_i686(), "--languages", "none", a}), 0);
    EXPECT_TRUE(rcdata(none, LANGUAGE_PACK_RESOURCE).empty());
    size_t packs_size = 0;
    for (const LanguagePack& p : LANGUAGE_PACKS) packs_size += p.size;
    // Leaving the packs out saves at least their total size.
    EXPECT_GE(fs::file_size(all), fs::file_size(none) + packs_size);

    // Refused, naming the option and the language: usage errors, nothing written.
    fs::path out = dir / "refused.exe";
    struct Refusal {
        std::vector<std::string> options;
        const char* why;
    } refusals[] = {
        {{"--languages", "de,xx"}, "--languages: no language 'xx'"},
        {{"--languages", "de,"}, "--languages takes all, none or tags"},
        {{"--language", "ru", "--languages", "de"}, "--language ru: the file has no ru pack"},
        {{"--languages", "none", "--message:ja", "x"}, "--message:ja: the file has no ja pack"},
        {{"--title:qq", "x"}, "--title:qq: no language 'qq'"},
        {{"--title:de", std::string(65, 'T')}, "--title:de is 65 characters long; at most 64"},
        {{"--info:fr", "\xC3("}, "--info:fr is not valid UTF-8 text"},
    };
    // Run through the command line, so its stderr can be searched for the message.
    for (const Refusal& r : refusals) {
        std::string command = std::string(std::getenv("KESTRO_SFX") ? std::getenv("KESTRO_SFX")
                                                                    : "false") +
                              " build -o '" + out.string() + "' --stub '" + stub_i686() + "'";
        for (const std::string& o : r.options) command += " '" + o + "'";
        Ran ran = run(command + " '" + a + "'", dir);
        EXPECT_EQ(ran.status, 2) << r.why;
        EXPECT_NE(ran.err.find(r.why), std::string::npos) << ran.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(BuildTest, DamagedIconsAndBadVersionDetailsAreRefused) {
    if (stub_i686().empty() || !fs::exists(KESTRO_STUB_I686)) GTEST_SKIP() << "no stub";
    fs::create_directories(dir / "in");
    spit(dir / "in/a.txt", {'a'});
    // One 16-pixel image: the directory entry is at 6 and the bitmap header at 22.
    std::vector<uint8_t> good = make_ico({16});
    auto damaged = [&](auto change) {
        std::vector<uint8_t> ico = good;
        change(ico);
        return ico;
    };
    struct Case {
        const char* label;
        std::vector<uint8_t> ico;
        const char* message;
    } cases[] = {
        {"empty", {}, "not an icon file"},
        {"a PNG file", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, "not an icon file"},
        {"no images", damaged([](auto& b) { b[4] = 0; }), "holds no image"},
        {"directory cut off", damaged([](auto& b) { b.resize(12); }), "cut off"},
        {"cut in the pixels", damaged([](auto& b) { b.resize(b.size() - 70); }), "outside the file"},
        {"image header wrong", damaged([](auto& b) { b[22] = 12; }), "neither a Windows bitmap"},
        {"width differs", damaged([](auto& b) { b[26] = 32; }), "neither a Windows bitmap"},
        {"size too small", damaged([](auto& b) { b[14] = 100, b[15] = 0; }), "shorter than"},
    };
    fs::path out = dir / "out.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        spit(dir / "bad.ico", c.ico);
        Ran r = run(std::string(std::getenv("KESTRO_SFX") ? std::getenv("KESTRO_SFX") : "false") +
                        " build -o '" + out.string() + "' --stub '" + stub_i686() + "' --icon '" +
                        (dir / "bad.ico").string() + "' '" + (dir / "in/a.txt").string() + "'",
                    dir);
        // A damaged icon is a failure, status 1, and the message starts with the file's name.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("bad.ico: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    const std::string a = (dir / "in/a.txt").string();
    // A value without "=" or with invalid UTF-8 is refused as a usage error, and so is the
    // Comments key; an empty ProductName is accepted.
    for (const char* value : {"Comments=x", "CompanyName", "FileVersion=\xC3(", "ProductName=" }) {
        SCOPED_TRACE(value);
        EXPECT_EQ(build({"-o", out.string(), "--stub", stub_i686(), "--version-info", value, a}),
                  std::string(value) == "ProductName=" ? 0 : 2);
    }
    // A 201-character value is refused.
    EXPECT_EQ(build({"-o", out.string(), "--stub", stub_i686(), "--version-info",
                     "CompanyName=" + std::string(201, 'x'), a}),
              2);
    // An icon file that does not exist is a failure, status 1.
    EXPECT_EQ(build({"-o", out.string(), "--stub", stub_i686(), "--icon",
                     (dir / "none.ico").string(), a}),
              1);
}

// A file built with the default options is signed (Authenticode, osslsigncode, a certificate
// made for the test) and still passes every check; the certificate table goes after the archive,
// where Info-ZIP finds the end record by its backwards search and the stub and the tool by the
// offset in the configuration block. With the CRC over the PE headers, signing breaks the CRC.
TEST_F(BuildTest, SignedFilePassesEveryCheck) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub";
    // Both tools must be on the PATH, or the test is skipped.
    if (run("command -v osslsigncode && command -v openssl", dir).status != 0)
        GTEST_SKIP() << "osslsigncode or openssl missing (scripts/setup.sh installs them)";
    const char* sfx = std::getenv("KESTRO_SFX");
    if (!sfx) GTEST_SKIP() << "KESTRO_SFX not set";
    auto files = make_tree();
    // A throwaway self-signed key and certificate in the test directory; -nodes leaves the key
    // unencrypted.
    Ran key = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + (dir / "key.pem").string() +
                      "' -out '" + (dir / "cert.pem").string() +
                      "' -days 2 -subj '/CN=Kestro test publisher'",
                  dir);
    ASSERT_EQ(key.status, 0) << key.err;
    struct Case {
        std::vector<std::string> options;
        bool passes;
    } cases[] = {{{}, true}, {{"--crc-covers-pe-headers"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes ? "default" : "CRC over the PE headers");
        fs::path exe = dir / "unsigned.exe", signed_exe = dir / "signed.exe";
        // osslsigncode writes a new file, so any earlier signed.exe is removed first.
        fs::remove(signed_exe);
        std::vector<std::string> args = {"-o", exe.string(), "--stub", stub_i686()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir / "in/pkg").string());
        ASSERT_EQ(build(args), 0);
        Ran sign = run("osslsigncode sign -certs '" + (dir / "cert.pem").string() + "' -key '" +
                           (dir / "key.pem").string() + "' -n 'Kestro test' -in '" + exe.string() +
                           "' -out '" + signed_exe.string() + "'",
                       dir);
        ASSERT_EQ(sign.status, 0) << sign.out << sign.err;
        Ran verify = run("osslsigncode verify -CAfile '" + (dir / "cert.pem").string() + "' -in '" +
                             signed_exe.string() + "'",
                         dir);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        std::vector<uint8_t> before = slurp(exe), after = slurp(signed_exe);
        ASSERT_GT(after.size(), before.size());
        // The security directory entry is at optional header offset 128. Its first field, a file
        // offset, must equal the unsigned file's size.
        size_t security = le32(&after[0x3C]) + 24 + 128;
        EXPECT_EQ(le32(&after[security]), before.size());  // the certificate follows the archive
        // The signing tool rewrote the checksum, and it must match the signed file.
        EXPECT_EQ(stored_checksum(after), pe_checksum_of(after));
        if (c.passes) {
            expect_clean_unzip_test(signed_exe);
            expect_extracts(signed_exe, files);
        } else {
            Ran t = run(std::string(sfx) + " test '" + signed_exe.string() + "'", dir);
            // The extractor's own check fails with status 1 and reports "header corrupt".
            EXPECT_EQ(t.status, 1);
            EXPECT_NE(t.err.find("header corrupt"), std::string::npos) << t.err;
        }
    }
}


// An Info-ZIP Unicode Path block: version 1, the CRC-32 of the stored name, the UTF-8 name.
std::string unicode_path(const std::string& name, const std::string& stored) {
    std::string block;
    // Header ID 0x7075, then the data length: 1 version byte + 4 CRC bytes + the name.
    engine_fixture::put16(block, 0x7075);
    engine_fixture::put16(block, (unsigned)(5 + name.size()));
    block += '\x01';
    // The CRC is of the stored name; a reader compares it to tell whether the field belongs to
    // that name.
    engine_fixture::put32(block, engine_fixture::crc_of(stored));
    return block + name;
}

engine_fixture::ZipEntry with_field(engine_fixture::ZipEntry entry, const std::string& name) {
    std::string field = unicode_path(name, entry.name);
    // The same field goes in the local header and the central header.
    return entry.with_extra(field).with_central_extra(field);
}

// What the stub would refuse in the middle of a run is refused at build time, naming the entry
// and the reason, and nothing is written.
TEST_F(BuildTest, ZipEntriesTheStubCannotExtractAreRefused) {
    if (stub_i686().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    using engine_fixture::ZipEntry;
    using engine_fixture::ZipWriter;
    struct Case {
        const char* what;
        ZipEntry entry;
        const char* reason;  // empty: accepted
        const char* named = nullptr;  // in the message, when not the entry's stored name
    } cases[] = {
        {"bzip2", ZipEntry("data/b.bin", "abc").with_method(12), "compressed with method 12"},
        {"AES", ZipEntry("data/aes.bin", std::string(40, 'z')).with_method(99).with_flags(1),
         "AES-encrypted (method 99)"},
        {"parent folder", ZipEntry("../up.txt", "x"), "outside the target folder"},
        {"drive letter", ZipEntry("C:/up.txt", "x"), "outside the target folder"},
        {"device", ZipEntry("COM1.txt", "x"), "opens as a device"},
        {"stream", ZipEntry("a.txt:evil", "x"), "does not allow in names"},
        // With flag bit 11 the stub ignores a Unicode Path field, and so does the builder.
        {"flagged name behind a safe field",
         ZipEntry("../up.txt", "x").with_flags(0x800).with_extra(unicode_path("safe.txt", "../up.txt")),
         "outside the target folder"},
        {"flagged name that is not UTF-8", ZipEntry("Gr\xfc\xdf" "e.txt", "x").with_flags(0x800),
         "flagged as UTF-8 but is not valid UTF-8", "Gr\\xfc\\xdfe.txt"},
        // Fields in both headers, as Info-ZIP writes them: the field's name is the name.
        {"field that is not UTF-8", with_field(ZipEntry("f.txt", "x"), "\xff.txt"),
         "Unicode Path field is not valid UTF-8", "\\xff.txt"},
        {"unsafe name in a field", with_field(ZipEntry("f.txt", "x"), "a|b.txt"),
         "does not allow in names", "a|b.txt"},
        {"safe field for an unsafe stored name", with_field(ZipEntry("a|b.txt", "x"), "ab.txt"), ""},
        // A field in the local header alone: the central name counts, as for unzip and 7-Zip.
        {"unsafe field in the local header alone",
         ZipEntry("f.txt", "x").with_extra(unicode_path("a|b.txt", "f.txt")), ""},
        {"trailing dot, dropped as Windows drops it", ZipEntry("name.", "x"), ""},
        {"short encrypted", ZipEntry("e.bin", "abc").with_flags(1), "encryption header"},
        {"AES-256, deflated", engine_fixture::aes_entry("data/a.bin", "abc", "pw"), ""},
        {"AES-128, stored, AE-1", engine_fixture::aes_entry("data/a.bin", "abc", "pw", 0, 1, 1),
         ""},
        {"AES, shorter than what it adds",
         engine_fixture::aes_entry("data/a.bin", "abc", "pw").with_data(std::string(27, 'x')),
         "shorter than its salt"},
        {"AES of bzip2 data", [] {
             ZipEntry e = engine_fixture::aes_entry("data/a.bin", "abc", "pw", 0);
             // extra[9] is the low byte of the real method: 4 bytes of field header + 2 of version
             // + 2 of vendor + 1 of strength. Setting it to 12 makes the encrypted data bzip2.
             e.extra[9] = 12;
             return e;
         }(), "AES-encrypted (method 99) without"},
        {"an empty file of another method is harmless", ZipEntry("m.bin", "").with_method(12), ""},
        {"deflated", ZipEntry("ok.txt", "fine").with_method(8), ""},
    };
    fs::path out = dir / "out.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's entry follows an ordinary first entry, so the refusal cannot depend on being
        // the first.
        engine_fixture::write_file(dir / "in.zip",
                                   ZipWriter().add(ZipEntry("first.txt", "1")).add(c.entry).finish());
        // The builder runs in this process, so its stderr is captured here rather than read from a
        // file.
        testing::internal::CaptureStderr();
        // With --password: encrypted entries are judged on their form, not refused for the
        // question the self-extractor would not ask.
        int status = build({"-o", out.string(), "--stub", stub_i686(), "--password",
                            (dir / "in.zip").string()});
        std::string err = testing::internal::GetCapturedStderr();
        // An empty reason means the build must succeed and write the file.
        if (!*c.reason) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_TRUE(fs::exists(out));
        } else {
            EXPECT_EQ(status, 1);
            // The message names the entry as "entry <name>: ", using the escaped form when the
            // name is not valid UTF-8.
            EXPECT_NE(err.find("entry " + std::string(c.named ? c.named : c.entry.name.c_str()) +
                               ": "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(out));
        }
        // Removed after each case, so the next case's existence check starts from nothing.
        fs::remove(out);
    }
}

}  // namespace
