// kestro-sfx as a user runs it: archives written by Info-ZIP zip, Python's zipfile and the
// builder extract byte for byte, with the same times, as Info-ZIP unzip extracts them; the
// extractor's messages end runs with exit status 1; usage errors give 2.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/zip_format.h"
#include "language_packs.h"
#include "platform/bytes.h"
#include "tests/engine_fixture.h"
#include "tools/sfx/read/cli_messages.h"
#include "tools/sfx/zip/archive.h"

using namespace sfx;

namespace fs = std::filesystem;
using engine_fixture::bytes_of;

namespace {

// Writes the source tree into a ZIP in one of three ways: seekable deflated or stored, or
// deflated into a pipe (data descriptors).
const char* const PYZIP_SCRIPT = R"PY(
import os, sys, zipfile
out, mode, root = sys.argv[1], sys.argv[2], sys.argv[3]
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
z = zipfile.ZipFile(sys.stdout.buffer if out == '-' else out, 'w', method)
for base, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    for name in sorted(dirs) + sorted(files):
        path = os.path.join(base, name)
        z.write(path, os.path.relpath(path, root))
z.close()
)PY";

// Archives with fixed contents and times for the listing, a name that climbs out of the
// target folder, and a real ZIP64 archive (made small by lowering the limit).
const char* const SPECIAL_SCRIPT = R"PY(
import sys, zipfile
out, kind = sys.argv[1], sys.argv[2]
if kind == 'zip64':
    zipfile.ZIP64_LIMIT = 16
z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)
def add(name, data, when=(2020, 5, 17, 13, 45, 58)):
    z.writestr(zipfile.ZipInfo(name, when), data)
if kind == 'listing':
    add('dir/', b'')
    add('dir/a.txt', b'hello', (1999, 12, 31, 23, 59, 2))
    add('b.bin', bytes(4096))
elif kind == 'unsafe':
    add('good.txt', b'fine')
    add('../evil.txt', b'escaped')
    add('after.txt', b'never reached')
elif kind == 'zip64':
    add('big.txt', b'x' * 100)
z.close()
)PY";

// Writes the folder root (entries named from its own name down, folders included) as the
// writers of non-ASCII names do:
//   python       Python's zipfile: bit 11 for non-ASCII names, made on Unix
//   sevenzip     bit 11 for non-ASCII names, made on Windows (FAT, version 6.3), as 7-Zip does
//   oem          names in code page 437 without the flag, made on DOS
//   upath        ASCII stand-ins ('?') and an Info-ZIP Unicode Path field, made on Windows
//   upath_badcrc names in code page 437 and a Unicode Path field whose CRC is wrong, made on Unix
const char* const NAMES_SCRIPT = R"PY(
import os, struct, sys, time, zipfile, zlib
out, kind, root = sys.argv[1:4]
entries = []
for base, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    rel_base = os.path.relpath(base, os.path.dirname(os.path.abspath(root)))
    if base == root:
        entries.append((rel_base + '/', base))
    for name in sorted(dirs) + sorted(files):
        path = os.path.join(base, name)
        entries.append((os.path.join(rel_base, name) + ('/' if os.path.isdir(path) else ''), path))
if kind == 'python':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for rel, path in entries:
            z.write(path, rel)
    sys.exit(0)
local, central = b'', b''
for rel, path in entries:
    data = b'' if rel.endswith('/') else open(path, 'rb').read()
    tm = time.localtime(os.stat(path).st_mtime)
    dos_time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2)
    dos_date = ((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday
    utf8, flags, extra, made_by = rel.encode(), 0, b'', 20
    if kind == 'sevenzip':
        name, made_by = utf8, 63
        flags = 0x800 if any(b > 127 for b in utf8) else 0
    elif kind == 'oem':
        name = rel.encode('cp437')
    elif kind in ('upath', 'upath_badcrc'):
        name = rel.encode('ascii', 'replace') if kind == 'upath' else rel.encode('cp437')
        made_by = 20 if kind == 'upath' else (3 << 8) | 20
        if name != utf8:
            crc = zlib.crc32(name) ^ (0 if kind == 'upath' else 0x10000)
            extra = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, crc) + utf8
    crc = zlib.crc32(data)
    fields = struct.pack('<HHHHIIIHH', flags, 0, dos_time, dos_date, crc, len(data), len(data),
                         len(name), len(extra))
    central += struct.pack('<IHH', 0x02014b50, made_by, 20) + fields + \
        struct.pack('<HHHII', 0, 0, 0, 0, len(local)) + name + extra
    local += struct.pack('<IH', 0x04034b50, 20) + fields + name + extra + data
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central),
                  len(local), 0)
open(out, 'wb').write(local + central + end)
)PY";

// Every entry of a ZIP or self-extractor: its name's bytes in hex, then flag bit 11 in the
// local and in the central header.
const char* const FLAGS_SCRIPT = R"PY(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], 'rb') as f:
    for info in z.infolist():
        f.seek(info.header_offset + 6)
        local = struct.unpack('<H', f.read(2))[0]
        raw = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), local & 0x800 != 0, info.flag_bits & 0x800 != 0)
)PY";

// Even seconds, so that the DOS time of an entry is exact and unzip's extended time field
// (which Info-ZIP zip also writes) says the same.
constexpr time_t SOURCE_TIME = 1623752430;  // 2021-06-15 10:20:30 UTC

std::string kestro() {
    const char* env = std::getenv("KESTRO_SFX");
    return env && *env ? env : std::string(KESTRO_BINARY_DIR) + "/kestro-sfx";
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Ran {
    int status;
    std::string out, err;
};

// Runs a shell command in dir with stdin from /dev/null (no terminal); $K names kestro-sfx.
Ran run_in(const fs::path& dir, const std::string& command) {
    std::string full = "cd " + quote(dir.string()) + " && K=" + quote(kestro()) + " && { " +
                       command + "\n} < /dev/null 2> " + quote((dir / ".stderr").string());
    Ran r{};
    FILE* p = popen(full.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(dir / ".stderr");
    fs::remove(dir / ".stderr");
    return r;
}

struct Node {
    bool folder;
    std::string content;
    time_t mtime;
    bool operator==(const Node&) const = default;
};

// Every file and folder below root: contents, and times of files (the extractor stamps files,
// not folders).
std::map<std::string, Node> snapshot(const fs::path& root) {
    std::map<std::string, Node> nodes;
    if (!fs::exists(root)) return nodes;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        stat(e.path().c_str(), &st);
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) nodes[rel] = Node{true, "", 0};
        else nodes[rel] = Node{false, slurp(e.path()), st.st_mtime};
    }
    return nodes;
}

void wr32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

// Whether pw passes the one-byte check of the first encrypted entry, as the extractor tests it;
// a "wrong" password must fail it, or the run stops at a CRC error instead.
bool passes_first_check(const std::string& archive, const std::string& pw) {
    std::vector<uint8_t> in(archive.begin(), archive.end()), out;
    ZipLayout layout;
    std::string error;
    if (!normalise_zip(in, out, layout, error)) return false;
    std::string z(out.begin(), out.end());
    const z_crc_t* table = get_crc_table();
    for (size_t pos = 0;
         pos + LOCAL_HEADER_SIZE <= z.size() && le32(bytes_of(z) + pos) == SIG_LOCAL;) {
        const unsigned char* h = bytes_of(z) + pos;
        uint32_t flags = le16(h + LOCAL_OFFSET_FLAGS);
        uint32_t csize = le32(h + LOCAL_OFFSET_COMPRESSED_SIZE);
        size_t data = pos + LOCAL_HEADER_SIZE + le16(h + LOCAL_OFFSET_NAME_LENGTH) +
                      le16(h + LOCAL_OFFSET_EXTRA_LENGTH);
        if (flags & FLAG_ENCRYPTED) {
            uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
            auto update = [&](uint8_t c) {
                k[0] = (k[0] >> 8) ^ (uint32_t)table[(k[0] ^ c) & 0xFF];
                k[1] = (k[1] + (k[0] & 0xFF)) * 134775813 + 1;
                k[2] = (k[2] >> 8) ^ (uint32_t)table[(k[2] ^ (k[1] >> 24)) & 0xFF];
            };
            for (char c : pw) update((uint8_t)c);
            uint8_t plain = 0;
            for (int i = 0; i < 12; ++i) {
                uint32_t t = (k[2] | 2) & 0xFFFF;
                plain = (uint8_t)z[data + i] ^ (uint8_t)((t * (t ^ 1)) >> 8);
                update(plain);
            }
            uint8_t check = (flags & FLAG_DESCRIPTOR) ? le16(h + LOCAL_OFFSET_MOD_TIME) >> 8
                                                      : le32(h + LOCAL_OFFSET_CRC32) >> 24;
            return plain == check;
        }
        pos = data + csize + ((flags & FLAG_DESCRIPTOR) ? size_t(DESCRIPTOR_SIZE) : 0);
    }
    return false;
}

// The stub for self-extractors: the real one when the build made it, otherwise a tiny MinGW
// program whose one initialised global holds the configuration block; empty when neither.
std::string stub_path() {
#ifdef KESTRO_STUB_I686
    if (fs::exists(KESTRO_STUB_I686)) return KESTRO_STUB_I686;
#endif
    static std::string made = [] {
        fs::path dir = fs::path(KESTRO_BINARY_DIR) / "test-cli-stub";
        fs::create_directories(dir);
        fs::path exe = dir / ("stub-" + std::to_string(getpid()) + ".exe");
        std::ofstream(dir / "stub.c") << "unsigned char kestro_config[60] = "
                                         "{'Q','R','D',1,'s','f','x',2};\n"
                                         "int main(void) { return kestro_config[9]; }\n";
        std::string cmd = "i686-w64-mingw32-gcc -O1 -s -o " + quote(exe.string()) + " " +
                          quote((dir / "stub.c").string()) + " 2>/dev/null";
        return std::system(cmd.c_str()) == 0 ? exe.string() : std::string();
    }();
    return made;
}

class CliTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // A zone with daylight saving time, so that local-time conversions have to agree.
        if (fs::exists("/usr/share/zoneinfo/Europe/Berlin")) setenv("TZ", "Europe/Berlin", 1);
        dir = fs::temp_directory_path() /
              ("kestro_cli_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "src/docs/deep/er");
        fs::create_directories(dir / "src/emptydir");
        std::mt19937 rng(5);
        auto noise = [&](size_t n) {
            std::string s(n, 0);
            for (char& c : s) c = (char)rng();
            return s;
        };
        std::string text;
        for (int i = 0; text.size() < 150000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
        spit(dir / "src/readme.txt", "Read me.\n");
        spit(dir / "src/empty.txt", "");
        spit(dir / "src/big.txt", text + noise(30000) + text);  // over 64 KiB, mixed
        spit(dir / "src/docs/p2048.bin", noise(2048));
        spit(dir / "src/docs/deep/er/p4096.txt", text.substr(0, 4096));
        spit(dir / "src/docs/deep/random.bin", noise(70000));
        for (const auto& e : fs::recursive_directory_iterator(dir / "src")) {
            struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
            utimensat(AT_FDCWD, e.path().c_str(), times, 0);
        }
        spit(dir / "pyzip.py", PYZIP_SCRIPT);
        spit(dir / "special.py", SPECIAL_SCRIPT);
    }
    void TearDown() override { fs::remove_all(dir); }

    Ran sh(const std::string& command) { return run_in(dir, command); }
    Ran k(const std::string& args) { return run_in(dir, quote(kestro()) + " " + args); }

    void make(const std::string& command) {
        Ran r = sh(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }
};

struct InteropCase {
    const char* label;
    const char* command;  // makes `archive` in dir from src/
    const char* archive;
    const char* password;
    bool needs_stub;
};

TEST_F(CliTest, ExtractsAsUnzipDoesForEveryWriter) {
    const InteropCase cases[] = {
        {"zip stored", "cd src && zip -qr -0 ../a.zip .", "a.zip", "", false},
        {"zip -1", "cd src && zip -qr -1 ../a.zip .", "a.zip", "", false},
        {"zip -6", "cd src && zip -qr -6 ../a.zip .", "a.zip", "", false},
        {"zip -9", "cd src && zip -qr -9 ../a.zip .", "a.zip", "", false},
        {"zip streamed tree", "cd src && zip -qr - . | cat > ../a.zip", "a.zip", "", false},
        {"zip streamed stdin", "zip -q - - < src/big.txt | cat > a.zip", "a.zip", "", false},
        {"zip encrypted", "cd src && zip -qr -P s3cret ../a.zip .", "a.zip", "s3cret", false},
        {"zip encrypted streamed", "cd src && zip -qr -P s3cret - . | cat > ../a.zip", "a.zip",
         "s3cret", false},
        {"python deflated", "python3 pyzip.py a.zip deflated src", "a.zip", "", false},
        {"python stored", "python3 pyzip.py a.zip stored src", "a.zip", "", false},
        {"python streamed", "python3 pyzip.py - deflated src | cat > a.zip", "a.zip", "", false},
        {"builder", "$K build -o a.exe --stub $STUB src", "a.exe", "", true},
        {"builder encrypted", "$K build -o a.exe --stub $STUB --encrypt s3cret "
         "--encrypt-method zipcrypto src", "a.exe", "s3cret", true},
        {"builder from streamed zip",
         "cd src && zip -qr - . | cat > ../s.zip && cd .. && $K build -o a.exe --stub $STUB s.zip",
         "a.exe", "", true},
    };
    for (const InteropCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_stub && stub_path().empty()) {
            ADD_FAILURE() << "no stub and no MinGW compiler for the self-extractor cases";
            continue;
        }
        fs::remove_all(dir / "k");
        fs::remove_all(dir / "u");
        fs::remove(dir / c.archive);
        std::string command = "STUB=" + quote(stub_path()) + "; " + c.command;
        make(command);
        std::string pw = *c.password ? std::string(" --password ") + c.password : "";
        Ran r = k(std::string("extract ") + c.archive + " -d k" + pw);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string unzip_pw = *c.password ? std::string(" -P ") + c.password : "";
        make(std::string("unzip -o -qq") + unzip_pw + " " + c.archive + " -d u");
        auto ours = snapshot(dir / "k"), theirs = snapshot(dir / "u");
        EXPECT_GE(ours.size(), 1u);
        EXPECT_TRUE(ours == theirs);
        for (const auto& [name, node] : theirs) {
            auto it = ours.find(name);
            if (it == ours.end()) ADD_FAILURE() << "missing " << name;
            else if (!(it->second == node)) ADD_FAILURE() << "differs: " << name;
        }
    }
}

// Non-ASCII names from every kind of writer list, test and extract under the names they were
// written from, and where Info-ZIP unzip decodes them, as unzip extracts them. (This unzip
// turns code page 437 into ISO 8859-1 bytes, and a flagged name made on FAT into code page 437
// conversions of its UTF-8 bytes; there it does not decode them.)
TEST_F(CliTest, NonAsciiNamesFromEveryWriter) {
    const std::string gruss = "Gr\xc3\xbc\xc3\x9f" "e.txt", cafe = "Caf\xc3\xa9",
                      creme = "cr\xc3\xa8me.txt";
    fs::create_directories(dir / "tree/names/\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9"
                                 "\xce\xba\xce\xac");                       // Ελληνικά
    fs::create_directories(dir / "tree/names/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");  // 日本語
    spit(dir / "tree/names" / gruss, "German\n");
    spit(dir / "tree/names/ascii.txt", "plain\n");
    spit(dir / "tree/names/\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac/"
               "\xce\xb1\xce\xb2\xce\xb3.txt", "Greek\n");              // αβγ.txt
    spit(dir / "tree/names/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/"
               "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt", "Japanese\n");  // ファイル
    fs::create_directories(dir / "tree/latin" / cafe);
    spit(dir / "tree/latin" / gruss, "German\n");
    spit(dir / "tree/latin" / cafe / creme, "French\n");
    for (const auto& e : fs::recursive_directory_iterator(dir / "tree")) {
        struct timespec times[2] = {{SOURCE_TIME, 0}, {SOURCE_TIME, 0}};
        utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
    spit(dir / "names.py", NAMES_SCRIPT);
    spit(dir / "flags.py", FLAGS_SCRIPT);
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";

    // The stored bytes of the latin names in code page 437, where a writer's name is kept.
    const std::map<std::string, std::string> as_437 = {
        {"latin/" + gruss, "latin/Gr\x81\xe1" "e.txt"},
        {"latin/" + cafe, "latin/Caf\x82"},
        {"latin/" + cafe + "/" + creme, "latin/Caf\x82/cr\x8a" "me.txt"}};
    struct Case {
        const char* label;
        const char* command;  // run in tree/, makes n.zip or n.exe from names/ or latin/
        const char* source;
        bool unzip_decodes;
        bool names_437;  // names stay in code page 437 (from Unix: bytes kept)
    } cases[] = {
        {"Info-ZIP zip", "zip -qr n.zip names", "names", true, false},
        {"Python zipfile", "python3 ../names.py n.zip python names", "names", true, false},
        {"7-Zip style", "python3 ../names.py n.zip sevenzip names", "names", false, false},
        {"code page 437 from DOS", "python3 ../names.py n.zip oem latin", "latin", false, false},
        {"Unicode Path field", "python3 ../names.py n.zip upath names", "names", true, false},
        {"Unicode Path field with a wrong CRC", "python3 ../names.py n.zip upath_badcrc latin",
         "latin", true, true},
        {"builder from the folder", "$K build -o n.exe --stub $STUB names", "names", true, false},
        {"builder from Info-ZIP zip", "zip -qr s.zip names && $K build -o n.exe --stub $STUB s.zip",
         "names", true, false},
        {"builder from a DOS zip",
         "python3 ../names.py s.zip oem latin && $K build -o n.exe --stub $STUB s.zip", "latin",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* old : {"k", "u", "tree/n.zip", "tree/n.exe", "tree/s.zip"})
            fs::remove_all(dir / old);
        make("cd tree && STUB=" + quote(stub_path()) + " && " + c.command);
        std::string archive = fs::exists(dir / "tree/n.exe") ? "tree/n.exe" : "tree/n.zip";

        std::map<std::string, Node> expected;
        for (const auto& [name, node] : snapshot(dir / "tree")) {
            if (name.rfind(std::string(c.source) + "/", 0) != 0 && name != c.source) continue;
            auto renamed = as_437.find(name);
            expected[c.names_437 && renamed != as_437.end() ? renamed->second : name] = node;
        }
        std::set<std::string> listed;
        Ran r = k("list " + archive);
        EXPECT_EQ(r.status, 0) << r.err;
        for (size_t at = 0; at < r.out.size();) {
            size_t end = r.out.find('\n', at);
            std::string name = r.out.substr(at + 33, end - at - 33);  // after size, date, time
            if (name.back() == '/') name.pop_back();
            listed.insert(name);
            at = end + 1;
        }
        // The listing escapes the bytes of a name that are not UTF-8.
        std::set<std::string> expected_names;
        for (const auto& entry : expected) expected_names.insert(escaped_name(entry.first));
        EXPECT_EQ(listed, expected_names);

        r = k("test " + archive);
        EXPECT_EQ(r.status, 0) << r.err;
        r = k("extract " + archive + " -d k");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto ours = snapshot(dir / "k");
        EXPECT_TRUE(ours == expected);
        for (const auto& [name, node] : expected)
            if (!ours.count(name)) ADD_FAILURE() << "missing " << name;
        for (const auto& [name, node] : ours)
            if (!expected.count(name)) ADD_FAILURE() << "unexpected " << name;
        if (c.unzip_decodes) {
            make("unzip -qq " + archive + " -d u 2>/dev/null || test $? = 1");
            EXPECT_TRUE(snapshot(dir / "u") == ours);
        }
    }

    // The builder flags non-ASCII names in both headers and leaves ASCII names alone; from a
    // .zip it flags what Info-ZIP zip wrote on Linux and keeps names in code page 437 as they
    // are, unflagged.
    auto hex_of = [](const std::string& bytes) {
        std::string hex;
        char two[3];
        for (unsigned char b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    };
    std::set<std::string> dos_names = {hex_of("latin/")};
    for (const auto& [utf8, cp437] : as_437)
        dos_names.insert(hex_of(cp437 + (utf8.find('.') == std::string::npos ? "/" : "")));
    for (const char* input : {"names", "zipped.zip", "dos.zip"}) {
        SCOPED_TRACE(input);
        make("cd tree && rm -f zipped.zip && zip -qr zipped.zip names && "
             "python3 ../names.py dos.zip oem latin && $K build -o f.exe --stub " +
             quote(stub_path()) + " " + input);
        Ran r = sh("python3 flags.py tree/f.exe");
        ASSERT_EQ(r.status, 0) << r.err;
        bool dos = std::string(input) == "dos.zip";
        std::set<std::string> names;
        for (size_t at = 0; at < r.out.size();) {
            size_t end = r.out.find('\n', at);
            std::string line = r.out.substr(at, end - at), hex = line.substr(0, line.find(' '));
            bool ascii = true;
            for (size_t i = 0; i < hex.size(); i += 2) ascii &= hex[i] < '8';
            EXPECT_EQ(line.substr(hex.size()), ascii || dos ? " False False" : " True True")
                << line;
            names.insert(hex);
            at = end + 1;
        }
        EXPECT_EQ(names.size(), dos ? 4u : 7u);
        if (dos) {
            EXPECT_EQ(names, dos_names);
        }
    }
}

TEST_F(CliTest, BuilderRefusesANameThatIsNotUtf8) {
    fs::create_directories(dir / "bad");
    spit(dir / "bad/Gr\xfc\xdf" "e.txt", "Latin-1 name\n");
    Ran r = k("build -o b.exe --stub " + quote(stub_path().empty() ? "none" : stub_path()) +
              " bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro-sfx: bad/Gr\\xfc\\xdfe.txt: file name is not valid UTF-8\n");
    EXPECT_FALSE(fs::exists(dir / "b.exe"));
}

// The stub reads the header texts as UTF-8 and counts their limits in characters; the password
// it tries first is UTF-8 too. Nothing is written when the builder refuses.
TEST_F(CliTest, BuilderTextsAreUtf8AndCountedInCharacters) {
    if (stub_path().empty()) GTEST_SKIP() << "no stub and no MinGW compiler";
    std::string nihon_64, nihon_254, build = "build -o b.exe --stub " + quote(stub_path()) + " ";
    for (int i = 0; i < 64; ++i) nihon_64 += "\xe6\x97\xa5";
    for (int i = 0; i < 254; ++i) nihon_254 += "\xe6\x97\xa5";
    struct Case {
        std::string options;
        std::string error;  // empty: built
    } cases[] = {
        {"--title " + quote("Gr\xfc\xdf"), "--title is not valid UTF-8 text"},
        {"--folder " + quote("C:\\\xe6\x97"), "--folder is not valid UTF-8 text"},
        {"--run-args " + quote("\xc0\xae") + " --run x.exe", "--run-args is not valid UTF-8 text"},
        {"--encrypt " + quote("P\xe4ss"), "--encrypt takes a password in UTF-8"},
        {"--title " + quote(nihon_64 + "\xe6\x97\xa5"),
         "--title is 65 characters long; at most 64 fit"},
        {"--title " + quote(nihon_64) + " --encrypt " + quote("P\xc3\xa4ssw\xc3\xb6rd"), ""},
        {"--title " + quote(nihon_64) + " --encrypt " + quote(nihon_254), ""},
        {"--encrypt " + quote(nihon_254 + "\xe6\x97\xa5"),
         "the password is longer than the 254 characters the stub reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(dir / "b.exe");
        Ran r = k(build + c.options + " src");
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            Ran info = k("info b.exe");
            EXPECT_NE(info.out.find("SFX_UTF8_TEXTS"), std::string::npos) << info.out;
            EXPECT_NE(info.out.find("header text 3 (title): \"" + nihon_64 + "\"\n"),
                      std::string::npos) << info.out;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.rfind("kestro-sfx: " + c.error + "\n", 0), 0u) << r.err;
            EXPECT_FALSE(fs::exists(dir / "b.exe"));
        }
    }
}

TEST_F(CliTest, ArchivesThatNeedRewritingAreRewrittenInMemory) {
    // A streamed archive is normalised before the engine reads it, an archive zip wrote to a
    // file is read as it is; neither needs a temporary folder.
    make("cd src && zip -qr ../a.zip . && zip -qr - . | cat > ../s.zip");
    for (const char* archive : {"a.zip", "s.zip"}) {
        SCOPED_TRACE(archive);
        Ran r = sh(std::string("TMPDIR=/nonexistent $K extract ") + archive + " -d k");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(dir / "k"), snapshot(dir / "src"));
        fs::remove_all(dir / "k");
    }
}

// How often the file at path is opened while command runs, by any code of the process: the
// kernel reports every open to an inotify watch.
int opens_of(const fs::path& path, const std::string& command, int& status) {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) return -1;
    status = std::system(command.c_str());
    int opens = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(watch, events, sizeof events)) > 0)
        for (char* at = events; at < events + n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_OPEN) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    return opens;
}

// Every command opens its input once and takes all it reads from that one open: a .zip read as
// it is, one that has to be normalised first, a self-extractor; the engine reads the same open
// file through the host layer.
TEST_F(CliTest, EachInputIsOpenedOnce) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    std::string stub = quote(stub_path());
    make("(cd src && zip -qr ../a.zip . && zip -qr - . | cat > ../s.zip) && $K build -q -o x.exe "
         "--stub " + stub + " src");
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char* input : {"a.zip", "s.zip", "x.exe"}) {
        std::string in = input;
        for (const char* command : {"list", "test", "info"})
            cases.push_back({in, command + (" " + in)});
        cases.push_back({in, "extract " + in + " -d k"});
        if (in != "x.exe") cases.push_back({in, "build -q -o b.exe --stub " + stub + " " + in});
    }
    for (const auto& [input, args] : cases) {
        SCOPED_TRACE(args);
        fs::remove_all(dir / "k");
        fs::remove(dir / "b.exe");
        int status = -1;
        std::string command = "cd " + quote(dir.string()) + " && " + quote(kestro()) + " " + args +
                              " > /dev/null 2>&1 < /dev/null";
        EXPECT_EQ(opens_of(dir / input, command, status), 1);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A name that ends inside a UTF-8 sequence is not UTF-8: the check has to look at the name's
// last byte too. The extractor refuses such a flagged name as unsafe; the builder refuses such a
// file name and such a version text.
TEST_F(CliTest, ANameEndingInACutOffSequenceIsNotUtf8) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    for (const std::string& cut : {std::string("abc\xC3"), std::string("abc\xE2\x82")}) {
        SCOPED_TRACE(escaped_name(cut));
        for (const char* made : {"k", "named", "n.exe", "v.exe"}) fs::remove_all(dir / made);
        EXPECT_FALSE(utf8_is_valid(bytes_of(cut), cut.size()));
        std::string whole = cut + (cut.size() == 4 ? "\xA9" : "\xAC");
        EXPECT_TRUE(utf8_is_valid(bytes_of(whole), whole.size()));

        using engine_fixture::ZipEntry;
        spit(dir / "cut.zip", engine_fixture::ZipWriter()
                                  .add(ZipEntry("first.txt", "1"))
                                  .add(ZipEntry(cut, "x").with_flags(0x800))
                                  .finish());
        Ran r = k("extract cut.zip -d k");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Unsafe file name in Zip: ", 0), 0u) << r.err;
        EXPECT_EQ(snapshot(dir / "k").size(), 0u);  // refused before first.txt

        fs::create_directories(dir / "named");
        spit(dir / "named" / cut, "x");
        r = k("build -o n.exe --stub " + quote(stub_path()) + " named");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "kestro-sfx: named/" + escaped_name(cut) + ": file name is not valid UTF-8\n");
        EXPECT_FALSE(fs::exists(dir / "n.exe"));

        r = k("build -o v.exe --stub " + quote(stub_path()) + " --version-info " +
              quote("CompanyName=" + cut) + " src/readme.txt");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kestro-sfx: --version-info CompanyName must be UTF-8 text", 0), 0u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "v.exe"));
    }
}

// Offset of the named entry's data in a ZIP (or self-extractor) file: after its local header,
// name and extra field, as the central directory places it.
size_t entry_data_at(const std::string& file, const std::string& name, uint32_t* size) {
    const uint8_t* b = bytes_of(file);
    size_t end = file.rfind(std::string("PK\5\6", 4));
    size_t at = le32(b + end + END_OFFSET_CENTRAL_START);
    for (unsigned i = 0, n = le16(b + end + END_OFFSET_ENTRIES); i < n; ++i) {
        uint32_t local = le32(b + at + CENTRAL_OFFSET_LOCAL_HEADER);
        size_t name_length = le16(b + at + CENTRAL_OFFSET_NAME_LENGTH);
        if (name_length == name.size() &&
            file.compare(at + CENTRAL_HEADER_SIZE, name_length, name) == 0) {
            *size = le32(b + at + CENTRAL_OFFSET_COMPRESSED_SIZE);
            return local + LOCAL_HEADER_SIZE + le16(b + local + LOCAL_OFFSET_NAME_LENGTH) +
                   le16(b + local + LOCAL_OFFSET_EXTRA_LENGTH);
        }
        at += CENTRAL_HEADER_SIZE + le16(b + at + CENTRAL_OFFSET_NAME_LENGTH) +
              le16(b + at + CENTRAL_OFFSET_EXTRA_LENGTH) +
              le16(b + at + CENTRAL_OFFSET_COMMENT_LENGTH);
    }
    return std::string::npos;
}

// AES entries and other archivers: what 7-Zip writes (AES-256 and AES-128) lists, tests,
// extracts and builds into a self-extractor; what the builder writes, 7-Zip and bsdtar extract
// byte for byte with the same times; a wrong password writes nothing; a changed byte of the data
// or of the authentication code is reported, by 7-Zip too.
TEST_F(CliTest, AesArchivesInteroperate) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    auto contents = [](const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& [name, node] : snapshot(root))
            files[name] = node.folder ? "/" : node.content;
        return files;
    };
    const auto source = contents(dir / "src");
    const std::string sevenzip =
        "cd src && 7zz a -tzip -mem=AES256 -ps3cret ../z.zip . > /dev/null";
    struct Case {
        const char* label;
        const char* command;  // makes a.zip or a.exe from src/
        const char* archive;
        const char* root;     // where src/ comes out below the target
    } cases[] = {
        {"7-Zip AES-256", "cd src && 7zz a -tzip -mem=AES256 -ps3cret ../a.zip . > /dev/null",
         "a.zip", ""},
        {"7-Zip AES-128", "cd src && 7zz a -tzip -mem=AES128 -ps3cret ../a.zip . > /dev/null",
         "a.zip", ""},
        {"self-extractor from 7-Zip's", "cd src && 7zz a -tzip -mem=AES256 -ps3cret ../z.zip . "
         "> /dev/null && cd .. && $K build -o a.exe --stub $STUB --password z.zip", "a.exe", ""},
        {"builder", "$K build -o a.exe --stub $STUB --encrypt s3cret src", "a.exe", "src"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* old : {"a.zip", "z.zip", "a.exe", "k", "7", "b"})
            fs::remove_all(dir / old);
        make("STUB=" + quote(stub_path()) + "; " + c.command);
        Ran r = k(std::string("list ") + c.archive);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("docs/deep/random.bin"), std::string::npos) << r.out;
        r = k(std::string("test ") + c.archive + " --password s3cret");
        EXPECT_EQ(r.status, 0) << r.err;
        r = k(std::string("extract ") + c.archive + " -d k --password s3cret");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contents(dir / "k" / c.root), source);
        if (std::string(c.label) != "builder") continue;

        // Ours, read by the others; bsdtar gives the times the stub gives (this 7-Zip turns DOS
        // times of summer into UTC an hour off, in whatever archive).
        make("7zz x -tzip -ps3cret -o7 a.exe > /dev/null");
        make("mkdir b && bsdtar -x -f a.exe -C b --passphrase s3cret");
        EXPECT_EQ(contents(dir / "7/src"), source);
        EXPECT_TRUE(snapshot(dir / "b") == snapshot(dir / "k"));
        EXPECT_NE(sh("7zz t -tzip -pwrong a.exe").status, 0);
    }

    // A wrong password: nothing is written, from 7-Zip's archive or ours (files only: a folder
    // entry before the first file would be made, as unzip makes it).
    make("cd src && 7zz a -tzip -mem=AES256 -ps3cret ../f.zip readme.txt big.txt > /dev/null");
    make("$K build -o f.exe --stub " + quote(stub_path()) +
         " --encrypt s3cret src/readme.txt src/big.txt");
    for (const char* archive : {"f.zip", "f.exe"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(dir / "w");
        Ran r = k(std::string("extract ") + archive + " -d w --password wrong");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Incorrect password specified\n");
        EXPECT_TRUE(snapshot(dir / "w").empty());
    }

    // One changed byte, in the data or in the authentication code (the last 10 bytes).
    make(sevenzip);
    for (const char* archive : {"z.zip", "f.exe"}) {
        std::string bytes = slurp(dir / archive);
        uint32_t size = 0;
        size_t data = entry_data_at(bytes, "big.txt", &size);
        if (data == std::string::npos) data = entry_data_at(bytes, "src/big.txt", &size);
        ASSERT_NE(data, std::string::npos) << archive;
        for (size_t at : {data + 18 + 1000, data + size - 3}) {
            SCOPED_TRACE(std::string(archive) + " byte " + std::to_string(at - data));
            std::string changed = bytes;
            changed[at] ^= 0x20;
            spit(dir / "d.zip", changed);
            Ran r = k("test d.zip --password s3cret");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("big.txt does not match its authentication code"),
                      std::string::npos) << r.err;
            EXPECT_NE(sh("7zz t -tzip -ps3cret d.zip").status, 0);
        }
    }

    // AES, traditional and plain entries in one archive, under one password.
    make("cd src && 7zz a -tzip -mem=AES256 -ps3cret ../m.zip readme.txt > /dev/null && "
         "7zz a -tzip -mem=ZipCrypto -ps3cret ../m.zip big.txt > /dev/null && "
         "7zz a -tzip ../m.zip docs > /dev/null && "
         "cd .. && $K build -o m.exe --stub " + quote(stub_path()) + " --password m.zip");
    for (const char* archive : {"m.zip", "m.exe"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(dir / "m");
        Ran r = k(std::string("extract ") + archive + " -d m --password s3cret");
        EXPECT_EQ(r.status, 0) << r.err;
        auto got = contents(dir / "m");
        EXPECT_EQ(got["readme.txt"], source.at("readme.txt"));
        EXPECT_EQ(got["big.txt"], source.at("big.txt"));
        EXPECT_EQ(got["docs/deep/random.bin"], source.at("docs/deep/random.bin"));
    }
    Ran listing = sh("7zz l -slt m.zip");
    EXPECT_NE(listing.out.find("Method = AES-256"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Method = ZipCrypto"), std::string::npos) << listing.out;
}

TEST_F(CliTest, PasswordMessages) {
    make("cd src && zip -qr -P s3cret ../a.zip .");
    std::string archive = slurp(dir / "a.zip");
    ASSERT_TRUE(passes_first_check(archive, "s3cret"));
    std::string wrong;
    for (int i = 0; wrong.empty(); ++i)
        if (!passes_first_check(archive, "wrong" + std::to_string(i))) wrong = "wrong" + std::to_string(i);

    Ran r = k("extract a.zip -d k --password " + wrong);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Incorrect password specified\n");
    r = k("extract a.zip -d k2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No password specified\n");
    r = k("test a.zip --password " + wrong);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Incorrect password specified\n");
}

TEST_F(CliTest, TruncatedAndDamagedFiles) {
    make("cd src && zip -qr ../a.zip .");
    std::string zip = slurp(dir / "a.zip");
    spit(dir / "cut.zip", zip.substr(0, zip.size() / 2));
    Ran r = k("extract cut.zip -d k");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a ZIP archive"), std::string::npos) << r.err;

    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    // Random bytes are stored: a cut inside them is a cut inside an entry's data.
    make("head -c 100000 /dev/urandom > one.bin && $K build -o one.exe --stub " +
         quote(stub_path()) + " one.bin");
    std::string sfx = slurp(dir / "one.exe");
    size_t config = sfx.find(std::string("QRD\x01sfx\x02", 8));
    ASSERT_NE(config, std::string::npos);
    uint32_t archive_start = le32(bytes_of(sfx) + config + 12);

    // The end record is gone: the start-up check refuses the file.
    spit(dir / "cut.exe", sfx.substr(0, archive_start + 50000));
    r = k("extract cut.exe -d k");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Zip file is damaged, truncated, or has been changed since it was created.   "
                     "If you downloaded this file, try downloading again.\n");
    EXPECT_FALSE(fs::exists(dir / "k"));

    // A configuration that asks for neither the stub CRC nor the end record: the cut shows
    // up as a short read of the entry's data.
    std::string unchecked = sfx.substr(0, archive_start + 50000);
    wr32(unchecked, config + 8, 0);
    wr32(unchecked, config + 20, 0);
    spit(dir / "unchecked.exe", unchecked);
    r = k("extract unchecked.exe -d k");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error reading " + fs::absolute(dir / "unchecked.exe").string() +
                         ".  Possible cause: bad disk or file transfer error. <2>\n");

    // A changed byte of the stub: the CRC check refuses it before anything else.
    std::string changed = sfx;
    changed[config - 100] ^= 0x55;
    spit(dir / "changed.exe", changed);
    for (const char* command : {"test changed.exe", "extract changed.exe -d k"}) {
        r = k(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or "
                         "file transfer error\n");
    }

    // Not finished by the builder: the completion marker is 0.
    std::string unfinished = sfx;
    unfinished[config + 42] = unfinished[config + 43] = 0;
    wr32(unfinished, config + 8, 0);
    spit(dir / "unfinished.exe", unfinished);
    r = k("test unfinished.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "This is an incomplete self-extractor;\nplease re-create the file and try again.\n");
}

TEST_F(CliTest, UnsafeNameStopsTheRunAndNothingLeavesTheTarget) {
    make("python3 special.py unsafe.zip unsafe && mkdir -p t");
    Ran r = run_in(dir / "t", quote(kestro()) + " extract ../unsafe.zip -d k");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsafe file name in Zip: ../evil.txt"), std::string::npos) << r.err;
    // The central directory is checked before the walk: not even good.txt, before the unsafe
    // name, is written.
    EXPECT_FALSE(fs::exists(dir / "t/evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_EQ(snapshot(dir / "t").size(), 0u);
}

TEST_F(CliTest, ExistingFilesAreSkippedOverwrittenOrEndTheRun) {
    make("cd src && zip -qr ../a.zip .");
    ASSERT_EQ(k("extract a.zip -d k").status, 0);
    spit(dir / "k/readme.txt", "local edit");
    fs::remove(dir / "k/big.txt");

    Ran r = k("extract a.zip -d k --skip-existing");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("File k\\readme.txt already exists.  Overwrite file? -> No\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "k/readme.txt"), "local edit");
    EXPECT_EQ(slurp(dir / "k/big.txt"), slurp(dir / "src/big.txt"));

    // No terminal to ask: the question is answered Cancel and the run ends, cancelled.
    r = k("extract a.zip -d k");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("already exists.  Overwrite file? -> Cancel\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "k/readme.txt"), "local edit");

    r = k("extract a.zip -d k --overwrite");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "k/readme.txt"), "Read me.\n");
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    make("cd src && zip -qr ../a.zip .");
    for (const char* args :
         {"", "bogus a.zip", "extract", "extract a.zip b.zip", "extract --bogus a.zip",
          "extract a.zip --overwrite --skip-existing", "extract a.zip -d",
          "extract a.zip --password", "extract a.zip --password ''", "list --password x a.zip",
          "info -d k a.zip", "test a.zip -d k"}) {
        SCOPED_TRACE(args);
        Ran r = k(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: kestro-sfx"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "k"));
    for (const char* args : {"--help", "list --help", "test --help", "extract --help", "info --help"}) {
        SCOPED_TRACE(args);
        Ran r = k(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: kestro-sfx", 0), 0u);
    }
}

TEST_F(CliTest, ListShowsSizeTimeAndName) {
    make("python3 special.py listing.zip listing");
    Ran r = k("list listing.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "         0  2020-05-17 13:45:58  dir/\n"
              "         5  1999-12-31 23:59:02  dir/a.txt\n"
              "      4096  2020-05-17 13:45:58  b.bin\n");

    make("python3 special.py z64.zip zip64");
    for (const char* command : {"list z64.zip", "extract z64.zip -d k", "test z64.zip"}) {
        r = k(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ZIP64 archives are not supported"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, InfoShowsTheConfigurationAndHeaderTexts) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    make("$K build -o x.exe --stub " + quote(stub_path()) +
         " --folder 'C:\\Target' --message \"$(printf 'Two\\nlines')\" --title Title --info 'About it'"
         " --run 'C:\\docs\\read me.txt' --run-args '/S \"a b\"' --install-verb"
         " --auto --overwrite --password --ask okcancel --languages ja,de --language ja"
         " --message:de Hallo src");
    std::string sfx = slurp(dir / "x.exe");
    size_t config = sfx.find(std::string("QRD\x01sfx\x02", 8));
    ASSERT_NE(config, std::string::npos);
    char line[200];
    std::string expected;
    std::snprintf(line, sizeof line, "configuration block at  %zu (0x%zx)\n", config, config);
    expected += line;
    std::snprintf(line, sizeof line, "stub_crc                0x%08x\n", le32(bytes_of(sfx) + config + 8));
    expected += line;
    for (auto [name, at] : {std::pair{"archive_start", 12}, {"header_texts_start", 16},
                            {"end_record_offset", 20}, {"total_size", 24}}) {
        std::snprintf(line, sizeof line, "%-24s%u\n", name, le32(bytes_of(sfx) + config + at));
        expected += line;
    }
    std::snprintf(line, sizeof line,
                  "flags                   0x%08x SFX_OVERWRITE_DEFAULT SFX_CUSTOM_TITLE "
                  "SFX_PASSWORD SFX_AUTO SFX_CRC_SKIPS_PE_HEADERS SFX_INSTALL_VERB "
                  "SFX_PROMPT_ASKS SFX_PROMPT_OKCANCEL SFX_UTF8_TEXTS\n",
                  le32(bytes_of(sfx) + config + 28));
    expected += line;
    expected += "completion_marker       1\n";
    std::snprintf(line, sizeof line, "entry_point_rva         0x%08x\n", le32(bytes_of(sfx) + config + 54));
    expected += line;
    expected +=
        "header text 0 (default folder): \"C:\\\\Target\"\n"
        "header text 1 (post-extraction command): \"C:\\\\docs\\\\read me.txt\"\n"
        "header text 2 (start-up message): \"Two\\nlines\"\n"
        "header text 3 (title): \"Title\"\n"
        "header text 4 (information text): \"About it\"\n"
        "header text 5 (post-extraction parameters): \"/S \\\"a b\\\"\"\n"
        "header text 6 (silent parameters): \"\"\n";
    // The languages from the file's resources, in the order of their LANGIDs.
    expected += "languages               en (built in)";
    for (const char* tag : {"de", "ja"})
        for (const LanguagePack& p : LANGUAGE_PACKS)
            if (std::string(p.tag) == tag)
                expected += std::string(", ") + tag + " (" + std::to_string(p.size) + " bytes)";
    expected += "\nlanguage fixed          ja\nmessage in de: \"Hallo\"\n";
    Ran r = k("info x.exe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(le32(bytes_of(sfx) + config + 28),
              0x2u | 0x10 | 0x100 | 0x200 | 0x800 | 0x20000 | 0x80000 | 0x100000 | 0x2000000);

    make("cd src && zip -qr ../a.zip .");
    r = k("info a.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.zip: plain ZIP archive, no configuration block; 10 entries\n");
}

TEST_F(CliTest, TestDecodesEverythingAndWritesNothing) {
    make("cd src && zip -qr -0 ../a.zip .");
    fs::create_directories(dir / "run");
    Ran r = run_in(dir / "run", quote(kestro()) + " test ../a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6 file(s) tested OK\n");
    EXPECT_TRUE(fs::is_empty(dir / "run"));

    // One changed byte inside the stored text of readme.txt.
    std::string zip = slurp(dir / "a.zip");
    size_t at = zip.find("Read me.");
    ASSERT_NE(at, std::string::npos);
    zip[at] = 'r';
    spit(dir / "bad.zip", zip);
    r = run_in(dir / "run", quote(kestro()) + " test ../bad.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ZIP damaged: file .\\readme.txt: Bad CRC "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "run"));
}

// The boxes of a run as the terminal sees them: the overwrite choice from the command line,
// questions asked on a terminal until a known answer or the end of input, Cancel/No without one.
TEST(CliMessages, QuestionsAreAnsweredAndPrintedWithTheAnswer) {
    const std::string q = "File k\\a.txt already exists.  Overwrite file?";
    struct Case {
        UINT type;
        OverwritePolicy policy;
        bool interactive;
        const char* input;
        int answer;
        std::string printed;
    } cases[] = {
        {MB_ICONERROR, OverwritePolicy::ask, false, "", IDOK, "Unsupported compression method\n"},
        {MB_YESNOCANCEL, OverwritePolicy::skip, true, "y\n", IDNO, q + " -> No\n"},
        {MB_YESNOCANCEL, OverwritePolicy::overwrite, false, "", IDYES, q + " -> Yes\n"},
        {MB_YESNOCANCEL, OverwritePolicy::ask, false, "y\n", IDCANCEL, q + " -> Cancel\n"},
        {MB_YESNOCANCEL, OverwritePolicy::ask, true, "x\nN\n", IDNO,
         q + " [y=Yes, n=No, c=Cancel] " + q + " [y=Yes, n=No, c=Cancel] "},
        {MB_YESNOCANCEL, OverwritePolicy::ask, true, "", IDCANCEL,
         q + " [y=Yes, n=No, c=Cancel] -> Cancel\n"},
        {MB_YESNO | MB_ICONQUESTION, OverwritePolicy::ask, false, "", IDNO, q + " -> No\n"},
        {MB_OKCANCEL, OverwritePolicy::ask, true, "o\n", IDOK, q + " [o=OK, c=Cancel] "},
        {MB_OKCANCEL, OverwritePolicy::overwrite, false, "", IDCANCEL, q + " -> Cancel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        std::string text = c.type == MB_ICONERROR ? "Unsupported compression method" : q;
        std::string input = c.input;
        FILE* in = fmemopen(input.empty() ? nullptr : input.data(), input.size() + 1, "r");
        if (input.empty()) in = fopen("/dev/null", "r");
        char* out_buf = nullptr;
        size_t out_len = 0;
        FILE* err = open_memstream(&out_buf, &out_len);
        int answer = answer_box(HostMessageBox{nullptr, text, "Kestro Self-Extractor", c.type},
                                c.policy, c.interactive, in, err);
        fclose(err);
        fclose(in);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(std::string(out_buf, out_len), c.printed);
        free(out_buf);
    }
}

}  // namespace

// Disk sets: the build writes disk folders with labels; the .ZIP volumes renamed as Info-ZIP
// names split archives are joined by zip -s 0 into an archive unzip -t passes (7-Zip for AES
// entries, which this unzip does not read); kestro-sfx follows the volumes through the disk
// folders, encrypted entries of both kinds included.
TEST_F(CliTest, DiskSetsJoinAndExtract) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    struct Case {
        const char* label;
        const char* options;
        bool exe_volumes;
        const char* password;
    } cases[] = {
        {"zip volumes", "", false, ""},
        {"exe volumes", "--span-exe-volumes", true, ""},
        {"zip volumes, encrypted", "--encrypt s3cret --encrypt-method zipcrypto", false,
         "s3cret"},
        {"zip volumes, AES", "--encrypt s3cret", false, "s3cret"},
        {"exe volumes, AES", "--span-exe-volumes --encrypt s3cret", true, "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "set");
        fs::remove_all(dir / "x");
        fs::create_directories(dir / "set");
        // Not a round size: Info-ZIP zip 3.0 joins a set wrongly when one entry's data covers a
        // whole volume of exactly 48 KiB (seen here: 49,152-byte volumes lose the entry's tail,
        // while 49,000, 49,100 and 49,200 bytes with the same files join cleanly). English
        // alone: the disks are small for the program with every language.
        std::string span = std::to_string(fs::file_size(stub) + 2901);
        Ran r = k("build --stub " + quote(stub) + " --languages none --span " + span + " " +
                  c.options +
                  " -o set/SETUP.EXE src");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "set/SETUP.EXE"));  // the program is on disk 1
        int disks = 0;
        while (fs::exists(dir / "set" / ("disk" + std::to_string(disks + 1)))) ++disks;
        ASSERT_GE(disks, 3);
        const char* ext = c.exe_volumes ? ".EXE" : ".ZIP";
        for (int i = 1; i <= disks; ++i) {
            fs::path disk = dir / "set" / ("disk" + std::to_string(i));
            char label[32];
            std::snprintf(label, sizeof label, "PKBACK# %03d", i);
            EXPECT_EQ(label, slurp(disk / ".windows-label"));
            EXPECT_NE(r.out.find(label), std::string::npos) << r.out;
            ASSERT_TRUE(fs::exists(disk / (std::string("SETUP") + ext)));
            EXPECT_LE(fs::file_size(disk / (std::string("SETUP") + ext)) +
                          (i == 1 && !c.exe_volumes ? fs::file_size(disk / "SETUP.EXE") : 0),
                      std::stoull(span)) << i;
        }
        std::string pw = *c.password ? std::string(" --password ") + c.password : "";
        r = k("extract set/disk1/SETUP.EXE -d x" + pw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(dir / "x" / "src"), snapshot(dir / "src"));
        r = k("test set/disk1/SETUP.EXE" + pw);
        EXPECT_EQ(r.status, 0) << r.err;
        r = k("list set/disk1/SETUP.EXE");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("docs/deep/random.bin"), std::string::npos) << r.out;
        if (c.exe_volumes) continue;

        // The first volume names the set as well as the program does.
        fs::remove_all(dir / "x");
        r = k("extract set/disk1/SETUP.ZIP -d x" + pw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(dir / "x" / "src"), snapshot(dir / "src"));

        std::string join = "mkdir -p join && ";
        for (int i = 1; i <= disks; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, i == disks ? "SET.zip" : "SET.z%02d", i);
            join += "cp set/disk" + std::to_string(i) + "/SETUP.ZIP join/" + name + " && ";
        }
        make("rm -rf join && " + join + "cd join && zip -q -s 0 SET.zip --out joined.zip");
        if (std::string(c.label).find("AES") != std::string::npos) {
            Ran t = sh(std::string("7zz t -tzip -p") + c.password + " join/joined.zip");
            EXPECT_EQ(t.status, 0) << t.out << t.err;
            EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
            continue;
        }
        std::string unzip_pw = *c.password ? std::string(" -P ") + c.password : "";
        Ran t = sh("unzip -t" + unzip_pw + " join/joined.zip");
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
    }
}

TEST_F(CliTest, DiskSetRefusalsAndMissingDisks) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    fs::create_directories(dir / "set");
    Ran r = k("build --stub " + quote(stub) + " --span 1k -o set/SETUP.EXE src");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leaves no room on disk 1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "set/disk1"));
    EXPECT_EQ(k("build --stub " + quote(stub) + " --span 12x -o set/SETUP.EXE src").status, 2);
    EXPECT_EQ(k("build --stub " + quote(stub) + " --span-exe-volumes -o set/SETUP.EXE src").status,
              2);

    std::string span = std::to_string(fs::file_size(stub) + 4096);
    ASSERT_EQ(k("build --stub " + quote(stub) + " --languages none --span " + span +
                " -o set/SETUP.EXE src")
                  .status,
              0);
    fs::rename(dir / "set/disk3", dir / "set/elsewhere");
    r = k("extract set/disk1/SETUP.EXE -d x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("disk 3 of the set is missing: no folder"), std::string::npos) << r.err;
    r = k("list set/disk1/SETUP.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the disk after it may be missing"), std::string::npos) << r.err;
    fs::rename(dir / "set/elsewhere", dir / "set/disk3");
    fs::remove(dir / "set/disk2/SETUP.ZIP");
    r = k("test set/disk1/SETUP.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("disk 2 of the set has no volume"), std::string::npos) << r.err;
}

namespace {

// One entry name and what every command makes of it: the name the extractor creates, or the
// words of the rule that refuses it (engine/names.h; every case of the rule is in the table of
// tests/test_names.cpp, these are the ones a user meets).
struct NameOutcome {
    std::string name;
    std::string created;  // empty: refused
    const char* rule;     // the builder's and the listing's words for the refusal
    std::string shown = {};  // the name as build and list show it; empty: as it is
};

const char* const DEVICE = "a part that Windows opens as a device";
const char* const RESERVED = "a character that Windows does not allow in names";
const char* const EMPTY = "its name, or a part of it, is empty";
const char* const OUTSIDE = "outside the target folder";

const NameOutcome NAME_OUTCOMES[] = {
    {"COM1", "", DEVICE},
    {"LPT1", "", DEVICE},
    {"lpt1.tar.gz", "", DEVICE},
    {"nul.txt", "", DEVICE},
    {"CON", "", DEVICE},
    {"aux", "", DEVICE},
    {"PRN.log", "", DEVICE},
    {"COM\xc2\xb9.txt", "", DEVICE},  // COM¹.txt
    {"CONOUT$", "", DEVICE},
    {"docs/com9/x.txt", "", DEVICE},
    {"CONSOLE.txt", "CONSOLE.txt", ""},
    {"COM10", "COM10", ""},
    {"a*.txt", "", RESERVED},
    {"a?c.txt", "", RESERVED},
    {"file.txt:evil", "", RESERVED},
    {"a<b>.txt", "", RESERVED},
    {"a|b.txt", "", RESERVED},
    {"say \"hi\".txt", "", RESERVED},
    {"tab\there.txt", "", RESERVED, "tab\\there.txt"},
    {"line\nbreak.txt", "", RESERVED, "line\\nbreak.txt"},
    {"a//b.txt", "", EMPTY},
    {"x/ /y.txt", "", EMPTY},
    {"", "", EMPTY},
    {"../evil.txt", "", OUTSIDE},
    {"C:evil.txt", "", OUTSIDE},
    {"a.", "a", ""},
    {"b ", "b", ""},
    {"dir./x.txt", "dir/x.txt", ""},
    {"./c.txt", "c.txt", ""},
    {"evil\xe2\x80\xaetxt.exe", "evil\xe2\x80\xaetxt.exe", "", "evil\\u202Etxt.exe"},  // U+202E
    {"a\xe2\x81\xa9" "b.txt", "a\xe2\x81\xa9" "b.txt", "", "a\\u2069b.txt"},  // U+2069
    {"\xe8\xa1\xa8.txt", "\xe8\xa1\xa8.txt", ""},              // 表.txt
};

// The name as the tool shows it: the one refused, or the one created.
std::string shown_name(const NameOutcome& n) {
    return !n.shown.empty() ? n.shown : n.created.empty() ? n.name : n.created;
}

// The line of list for an entry of one byte.
std::string listed_line(const NameOutcome& n) {
    std::string line = "         1  2025-04-12 13:17:30  " + shown_name(n);
    if (n.created.empty()) line += std::string("  (refused: ");
    return line;
}

}  // namespace

// Every command predicts what the self-extractor does with a name: build refuses it naming the
// entry and the rule; list shows the name the stub creates, or the name and the rule; test and
// extract refuse it with the stub's own message before anything is written, or test it and
// create it. A built file lists and extracts the same names.
TEST_F(CliTest, EveryNameHasOneOutcomeInEveryCommand) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    using engine_fixture::ZipEntry;
    using engine_fixture::ZipWriter;
    for (const NameOutcome& n : NAME_OUTCOMES) {
        SCOPED_TRACE(escaped_name(n.name));
        for (const char* old : {"k", "b", "n.zip", "n.exe"}) fs::remove_all(dir / old);
        bool ascii = true;
        for (unsigned char c : n.name) ascii &= c < 0x80;
        spit(dir / "n.zip", ZipWriter()
                                .add(ZipEntry("first.txt", "1"))
                                .add(ZipEntry(n.name, "x").with_flags(ascii ? 0 : 0x800))
                                .finish());

        Ran r = k("build -o n.exe --stub " + quote(stub_path()) + " n.zip");
        std::string entry = "entry " + shown_name(n) + ": ";
        if (n.created.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("kestro-sfx: n.zip: " + entry, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(n.rule), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "n.exe"));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }

        std::vector<std::string> archives = {"n.zip"};
        if (!n.created.empty()) archives.push_back("n.exe");
        for (const std::string& archive : archives) {
            SCOPED_TRACE(archive);
            r = k("list " + archive);
            EXPECT_EQ(r.status, 0) << r.err;
            std::string line = listed_line(n);
            size_t at = r.out.find("\n") + 1;  // after first.txt
            EXPECT_EQ(r.out.substr(at, line.size()), line) << r.out;
            if (n.created.empty()) EXPECT_NE(r.out.find(n.rule, at), std::string::npos);

            r = k("test " + archive);
            Ran x = k("extract " + archive + " -d k");
            if (n.created.empty()) {
                std::string message = "Unsafe file name in Zip: " + n.name + "\n";
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
                EXPECT_EQ(x.status, 1);
                EXPECT_EQ(x.err.rfind(message, 0), 0u) << x.err;
                EXPECT_TRUE(snapshot(dir / "k").empty());
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(x.status, 0) << x.err;
                EXPECT_EQ(slurp(dir / "k" / n.created), "x");
                EXPECT_EQ(slurp(dir / "k/first.txt"), "1");
            }
            fs::remove_all(dir / "k");
        }
    }
}

namespace {

// Archives in the shapes other writers leave, one kind per run: name KIND OUT.
//   backslash        local names with '/', central ones with '\' (an old Windows writer)
//   local_upath      a local ASCII stand-in with a Unicode Path field giving the central name,
//                    which is flagged UTF-8
//   broken_upath     code page 437 names made on Unix, a valid Unicode Path field in the
//                    central header and one with a wrong CRC in the local header
//   dos_folders      folders marked only by the MS-DOS directory attribute, no trailing slash
//   folder_data      a folder entry that carries five bytes of data
//   descriptor_sizes a streamed entry whose descriptor has wrong sizes (its CRC is right)
//   shift_jis        names in code page 932 made on Windows, 表 and ソ with 0x5C second bytes
const char* const SHAPES_SCRIPT = R"PY(
import struct, sys, zlib
kind, out = sys.argv[1], sys.argv[2]
def field(name, stored, crc_change=0):
    return struct.pack('<HHBI', 0x7075, 5 + len(name), 1, zlib.crc32(stored) ^ crc_change) + name
def entry(local, data, central=None, flags=0, cflags=None, made_by=0, attributes=0,
          lextra=b'', cextra=b'', method=0, descriptor=None):
    return dict(local=local, central=local if central is None else central, data=data,
                flags=flags, cflags=flags if cflags is None else cflags, made_by=made_by,
                attributes=attributes, lextra=lextra, cextra=cextra, method=method,
                descriptor=descriptor)
utf8, g = '日本.txt'.encode(), 'Grüße.txt'
data = b'descriptor data\n' * 20
packed = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = packed.compress(data) + packed.flush()
entries = {
    'backslash': [entry(b'dir/a.txt', b'aaa\n', b'dir\\a.txt'),
                  entry(b'dir/sub/b.txt', b'bbb\n', b'dir\\sub\\b.txt')],
    'local_upath': [entry(b'__.txt', b'nihon\n', utf8, cflags=0x800,
                          lextra=field(utf8, b'__.txt'))],
    'broken_upath': [entry(g.encode('cp437'), b'gruss\n', made_by=3,
                           lextra=field(g.encode(), g.encode('cp437'), 1),
                           cextra=field(g.encode(), g.encode('cp437')))],
    'dos_folders': [entry(b'emptydir', b'', attributes=0x10), entry(b'full', b'', attributes=0x10),
                    entry(b'full/x.txt', b'x\n')],
    'folder_data': [entry(b'dir/', b'hello', attributes=0x10), entry(b'dir/a.txt', b'aaa\n')],
    'descriptor_sizes': [entry(b'd.txt', data, flags=8, method=8, descriptor=struct.pack(
                             '<IIII', 0x08074b50, zlib.crc32(data), len(packed) + 7, len(data) + 9)),
                         entry(b'e.txt', b'eee\n')],
    'shift_jis': [entry('表.txt'.encode('cp932'), b'table\n', made_by=11),
                  entry('ソフト/readme.txt'.encode('cp932'), b'soft\n', made_by=11)],
}[kind]
local, central = b'', b''
for e in entries:
    raw = e['data']
    body = packed if e['method'] == 8 else raw
    crc, sizes = zlib.crc32(raw), (len(body), len(raw))
    header = (0, 0, 0) if e['descriptor'] else (crc,) + sizes
    offset = len(local)
    local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, e['flags'], e['method'], 0x6000, 0x5a21,
                         *header, len(e['local']), len(e['lextra'])) + e['local'] + e['lextra'] + body
    local += e['descriptor'] or b''
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e['made_by'] << 8 | 20, 20,
                           e['cflags'], e['method'], 0x6000, 0x5a21, crc, *sizes,
                           len(e['central']), len(e['cextra']), 0, 0, 0, e['attributes'],
                           offset) + e['central'] + e['cextra']
open(out, 'wb').write(local + central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries),
                                                    len(entries), len(central), len(local), 0))
)PY";

}  // namespace

// What other writers leave extracts as the other readers extract it, from the archive and from
// a self-extractor built from it. Each case says which reader it follows: unzip where it
// agrees with bsdtar or 7-Zip, else the two that agree.
TEST_F(CliTest, OtherWritersShapesExtractAsTheirPeers) {
    if (stub_path().empty()) GTEST_FAIL() << "no stub and no MinGW compiler";
    spit(dir / "shapes.py", SHAPES_SCRIPT);
    struct Case {
        const char* kind;
        const char* options;  // for every kestro-sfx command
        const char* peer;     // extracts s.zip into p
    } cases[] = {
        // unzip and bsdtar: dir/a.txt (unzip warns, exit 1); 7-Zip on Linux keeps the '\'.
        {"backslash", "", "unzip -qq s.zip -d p 2>/dev/null || test $? = 1"},
        // bsdtar and 7-Zip: 日本.txt; this unzip reads a flagged name made on FAT as 437.
        {"local_upath", "", "mkdir p && bsdtar -xf s.zip -C p"},
        // unzip and 7-Zip take the central field: Grüße.txt; bsdtar keeps the bytes.
        {"broken_upath", "", "unzip -qq s.zip -d p 2>/dev/null || test $? = 1"},
        // bsdtar and 7-Zip make folders; unzip makes empty files, then fails.
        {"dos_folders", "", "mkdir p && bsdtar -xf s.zip -C p"},
        {"folder_data", "", "unzip -qq s.zip -d p"},
        {"descriptor_sizes", "", "unzip -qq s.zip -d p"},
        // This unzip has no -O; bsdtar reads the names in code page 932 when told.
        {"shift_jis", "--name-encoding cp932",
         "mkdir p && bsdtar -xf s.zip -C p --options hdrcharset=CP932"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const char* old : {"k", "p", "s.zip", "s.exe"}) fs::remove_all(dir / old);
        make(std::string("python3 shapes.py ") + c.kind + " s.zip && " + c.peer);
        auto peer = snapshot(dir / "p");
        ASSERT_FALSE(peer.empty());
        std::string options = std::string(" ") + c.options;
        for (const char* archive : {"s.zip", "s.exe"}) {
            SCOPED_TRACE(archive);
            if (std::string(archive) == "s.exe")
                make("$K build -q -o s.exe --stub " + quote(stub_path()) + options + " s.zip");
            Ran r = k(std::string("list ") + archive + options);
            EXPECT_EQ(r.status, 0) << r.err;
            std::set<std::string> listed, files;
            for (size_t at = 0; at < r.out.size();) {
                size_t end = r.out.find('\n', at);
                std::string name = r.out.substr(at + 33, end - at - 33);
                if (name.back() != '/') listed.insert(name);
                at = end + 1;
            }
            for (const auto& [name, node] : peer)
                if (!node.folder) files.insert(name);
            EXPECT_EQ(listed, files);
            r = k(std::string("test ") + archive + options);
            EXPECT_EQ(r.status, 0) << r.err;
            r = k(std::string("extract ") + archive + options + " -d k");
            EXPECT_EQ(r.status, 0) << r.err;
            auto ours = snapshot(dir / "k");
            EXPECT_TRUE(ours == peer);
            for (const auto& [name, node] : peer)
                if (!ours.count(name) || !(ours[name] == node)) ADD_FAILURE() << "differs: " << name;
            for (const auto& [name, node] : ours)
                if (!peer.count(name)) ADD_FAILURE() << "unexpected: " << name;
            fs::remove_all(dir / "k");
        }
    }
}

// kestro-sfx extract --name-encoding cp932 writes 表.txt from a Shift-JIS name whose second
// byte is a backslash; without it the name is read in code page 437, as unzip reads it, and
// the backslash separates.
TEST_F(CliTest, NameEncodingReadsShiftJisNames) {
    spit(dir / "shapes.py", SHAPES_SCRIPT);
    make("python3 shapes.py shift_jis s.zip");
    Ran r = k("extract -O cp932 s.zip -d k");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "k/\xe8\xa1\xa8.txt"), "table\n");
    EXPECT_EQ(slurp(dir / "k/\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88/readme.txt"), "soft\n");
    r = k("extract s.zip -d d");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "d/\xc3\xb2/.txt"), "table\n");  // 95 5C in 437: ò and a separator
    for (const char* bad : {"--name-encoding=cp99999", "-O nothing"}) {
        r = k(std::string("list s.zip ") + bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--name-encoding: no code page"), std::string::npos) << r.err;
    }
}

// A file that could never work is refused at build time, each refusal naming its cause and the
// fix; nothing is written.
TEST_F(CliTest, BuilderRefusesWhatCannotWork) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    fs::create_directories(dir / "dist");
    spit(dir / "dist/setup.exe", "MZ");
    spit(dir / "dist/setup.msi", "msi");
    spit(dir / "dist/readme.txt", "read me");
    make("cd dist && zip -q -P pw ../locked.zip readme.txt setup.exe");
    const std::string did_you_mean =
        "kestro-sfx: --run setup.exe: the archive has no such file (a relative command is "
        "opened from the target folder); did you mean dist\\setup.exe?\n";
    struct Case {
        std::string options;
        std::string input;
        int status;
        std::string message;  // the start of stderr; empty for a build that works
    } cases[] = {
        {"--run setup.exe", "dist", 1, did_you_mean},
        {"--installer --run setup.exe", "dist", 1, did_you_mean},
        {"--run tools\\other.exe", "dist", 1,
         "kestro-sfx: --run tools\\other.exe: the archive has no such file (a relative command "
         "is opened from the target folder); give its path inside the archive, or an absolute "
         "path\n"},
        {"--run readme.txt", "locked.zip --password", 0, ""},
        {"--run dist\\setup.exe", "dist", 0, ""},
        {"--run .\\DIST/Setup.EXE", "dist", 0, ""},  // as Windows compares names
        {"--run C:\\Windows\\notepad.exe", "dist", 0, ""},
        {"", "locked.zip", 1,
         "kestro-sfx: locked.zip: entry readme.txt: it is encrypted; give --password, so that "
         "the self-extractor asks for the password (without it the user gets \"No password "
         "specified\")\n"},
        {"--folder C:\\Setup --installer --run dist\\setup.exe", "dist", 2,
         "kestro-sfx: --folder is never used with --installer, which extracts into a new "
         "temporary folder; leave --folder out\n"},
        {"--install-verb --installer --run dist\\setup.exe", "dist", 2,
         "kestro-sfx: --install-verb does nothing with --installer and the program "
         "'dist\\setup.exe', which installer mode starts itself; leave --install-verb out\n"},
        {"--install-verb --installer --run dist\\setup.msi", "dist", 0, ""},
        {"--silent-args /quiet", "dist", 2,
         "kestro-sfx: --silent-args needs --run (the program they are passed to)\n"},
        {"--run dist\\readme.txt --silent-args /quiet", "dist", 2,
         "kestro-sfx: --silent-args needs a program to wait for (.exe, .com, .bat, .cmd or "
         ".msi), not the document 'dist\\readme.txt'\n"},
        {"--run dist\\setup.exe --silent-args '/quiet /norestart'", "dist", 0, ""},
        {"--version-info FileVersion=beta", "dist", 2,
         "kestro-sfx: --version-info FileVersion must begin with a version number (1.2.3.4, "
         "each part at most 65535), not 'beta'\n"},
        {"--version-info ProductVersion=70000.1", "dist", 2,
         "kestro-sfx: --version-info ProductVersion must begin with a version number (1.2.3.4, "
         "each part at most 65535), not '70000.1'\n"},
        {"--version-info 'FileVersion=2.1 beta'", "dist", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + c.input);
        std::string options;  // a backslash goes through the shell as itself
        for (char ch : c.options) options += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        Ran r = k("build -o out.exe --stub " + quote(stub) + " " + options + " " + c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(fs::exists(dir / "out.exe"));
            fs::remove(dir / "out.exe");
        } else {
            EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
            EXPECT_FALSE(fs::exists(dir / "out.exe"));
        }
    }
}

mode_t umask_bits() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A set built again into the same place takes the place of the old one: no disk of a longer old
// set stays to be copied; folders that are not disks of a set stay. Volumes are data, not
// programs: only the program may be executed.
TEST_F(CliTest, RebuiltDiskSetReplacesTheOldOne) {
    std::string stub = stub_path();
    if (stub.empty()) GTEST_SKIP() << "no MinGW stub";
    // Builds the set and returns how many disks the build says it has.
    auto build_set = [&](const std::string& options) {
        Ran r = k("build --stub " + quote(stub) + " --languages none -o set/SETUP.EXE " + options +
                  " src");
        EXPECT_EQ(r.status, 0) << r.err;
        return std::atoi(r.out.substr(r.out.find("a set of ") + 9).c_str());
    };
    fs::create_directories(dir / "set/disk9");  // no label: not a disk of a set
    spit(dir / "set/disk9/keep.txt", "mine");
    fs::create_directories(dir / "set/disk8");  // another disk's label
    spit(dir / "set/disk8/.windows-label", "PKBACK# 002");
    for (const char* mode : {"", "--span-exe-volumes "}) {
        SCOPED_TRACE(mode);
        int many = build_set(std::string(mode) + "--span " + std::to_string(fs::file_size(stub) + 4096));
        int few = build_set(mode + std::string("--span 160k"));
        ASSERT_GT(many, few);
        ASSERT_LT(many, 8);
        for (int disk = 1; disk <= many; ++disk)
            EXPECT_EQ(fs::exists(dir / "set" / ("disk" + std::to_string(disk))), disk <= few)
                << disk;
        EXPECT_EQ(slurp(dir / "set/disk9/keep.txt"), "mine");
        EXPECT_TRUE(fs::exists(dir / "set/disk8/.windows-label"));
        EXPECT_EQ(k("test set/disk1/SETUP.EXE").status, 0);
        for (int disk = 1; disk <= few; ++disk) {
            fs::path folder = dir / "set" / ("disk" + std::to_string(disk));
            for (const auto& file : fs::directory_iterator(folder)) {
                struct stat st;
                ASSERT_EQ(stat(file.path().c_str(), &st), 0);
                bool program = disk == 1 && file.path().filename() == "SETUP.EXE";
                EXPECT_EQ((st.st_mode & 0111) != 0, program && (umask_bits() & 0100) == 0)
                    << file.path();
            }
        }
    }
}
