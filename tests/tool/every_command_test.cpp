// What the commands of kestro-sfx do alike: non-ASCII names from every kind of writer list,
// test and extract under the names they were written from; each command opens its input once;
// a name cut off inside a UTF-8 sequence is refused by extract and by build; and every command
// gives each name the one outcome the self-extractor gives it.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "tests/engine_fixture.h"
#include "tests/tool/cli_fixture.h"
#include "tools/sfx/zip/archive.h"

using namespace sfx;
using namespace cli_fixture;
using engine_fixture::bytes_of;

namespace {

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

// One entry name and what every command makes of it: the name the extractor creates, or the
// words of the rule that refuses it (engine/names.h; every case of the rule is in the table of
// tests/stub/engine/names_test.cpp, these are the ones a user meets).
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

}  // namespace
