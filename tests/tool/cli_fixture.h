// What the tests of kestro-sfx's commands share: the tool run as a user runs it (stdin from
// /dev/null, so never on a terminal), in a temporary folder holding a small source tree (files
// of several sizes, an empty file and an empty folder, one even-second time for all), and the
// stub that self-extractors are built on.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace cli_fixture {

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

// Even seconds, so that the DOS time of an entry is exact and unzip's extended time field
// (which Info-ZIP zip also writes) says the same.
constexpr time_t SOURCE_TIME = 1623752430;  // 2021-06-15 10:20:30 UTC

inline std::string kestro() {
    const char* env = std::getenv("KESTRO_SFX");
    return env && *env ? env : std::string(KESTRO_BINARY_DIR) + "/kestro-sfx";
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Ran {
    int status;
    std::string out, err;
};

// Runs a shell command in dir with stdin from /dev/null (no terminal); $K names kestro-sfx.
inline Ran run_in(const fs::path& dir, const std::string& command) {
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
inline std::map<std::string, Node> snapshot(const fs::path& root) {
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

// The stub for self-extractors: the real one when the build made it, otherwise a tiny MinGW
// program whose one initialised global holds the configuration block; empty when neither.
inline std::string stub_path() {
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

}  // namespace cli_fixture
