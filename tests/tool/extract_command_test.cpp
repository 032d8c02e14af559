// kestro-sfx extract as a user runs it: archives written by Info-ZIP zip, Python's zipfile,
// 7-Zip and the builder, and the shapes other writers leave, extract byte for byte, with the
// same times, as Info-ZIP unzip (or the readers that agree) extracts them; a wrong or missing
// password, a damaged file and an unsafe name end the run with the extractor's message and
// exit status 1; existing files are skipped, overwritten or end the run (3, cancelled); the
// boxes of a run are answered on the terminal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/zip_format.h"
#include "platform/bytes.h"
#include "tests/engine_fixture.h"
#include "tests/tool/cli_fixture.h"
#include "tools/sfx/read/cli_messages.h"
#include "tools/sfx/zip/archive.h"
#include "tools/sfx/zip/layout.h"

using namespace sfx;
using namespace cli_fixture;
using engine_fixture::bytes_of;

namespace {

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

struct InteropCase {
    const char* label;
    const char* command;  // makes `archive` in dir from src/
    const char* archive;
    const char* password;
    bool needs_stub;
};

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
    # Made on Unix: 0xFF in the low byte (the MS-DOS attributes, meaningless there) with mode
    # 0 is a file; a folder's mode makes a folder.
    'unix_attributes': [entry(b'testfile.txt', b'', made_by=3, attributes=0xFF),
                        entry(b'unixdir', b'', made_by=3, attributes=0o40755 << 16 | 0x10),
                        entry(b'unixdir/in.txt', b'in\n', made_by=3, attributes=0o100644 << 16)],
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
        // ZIP64 records from every writer that makes them for small archives.
        {"zip -fz", "cd src && zip -qr -fz ../a.zip .", "a.zip", "", false},
        {"python force_zip64", "python3 pyzip.py a.zip zip64 src", "a.zip", "", false},
        {"python force_zip64 streamed", "python3 pyzip.py - zip64 src | cat > a.zip", "a.zip", "",
         false},
        {"bsdtar zip64", "bsdtar -cf a.zip --format zip --options zip:zip64 -C src .", "a.zip", "",
         false},
        {"java 65535 entries", "java Many.java a.zip 65535", "a.zip", "", false},
        {"java 65536 entries", "java Many.java a.zip 65536", "a.zip", "", false},
        {"builder from java 65536 entries",
         "java Many.java s.zip 65536 && $K build -o a.exe --stub $STUB s.zip", "a.exe", "", true},
        {"builder from zip -fz", "cd src && zip -qr -fz ../s.zip . && cd .. && "
         "$K build -o a.exe --stub $STUB s.zip", "a.exe", "", true},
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
        // The listing names what unzip names (less a leading "./", which names no folder), and
        // every entry tests.
        Ran r = k(std::string("list ") + c.archive);
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> listed, named;
        for (size_t at = 0; at < r.out.size();) {
            size_t end = r.out.find('\n', at);
            listed.insert(r.out.substr(at + 33, end - at - 33));
            at = end + 1;
        }
        Ran names = sh(std::string("unzip -Z1 ") + c.archive + " 2>/dev/null");
        for (size_t at = 0; at < names.out.size();) {
            size_t end = names.out.find('\n', at);
            std::string name = names.out.substr(at, end - at);
            named.insert(name.size() > 2 && name.rfind("./", 0) == 0 ? name.substr(2) : name);
            at = end + 1;
        }
        EXPECT_EQ(listed.size(), named.size());
        EXPECT_TRUE(listed == named);
        r = k(std::string("test ") + c.archive + pw);
        EXPECT_EQ(r.status, 0) << r.err;
        r = k(std::string("extract ") + c.archive + " -d k" + pw);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The extractor's own closing words, its count filled in.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)[0-9]+ file\\(s\\) unzipped "
                                                        "successfully\n$")))
            << r.out;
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
        // All three make testfile.txt an empty file (the MS-DOS attributes of a Unix entry
        // mean nothing); bsdtar and 7-Zip make unixdir a folder by its mode (unzip a file).
        {"unix_attributes", "", "mkdir p && bsdtar -xf s.zip -C p"},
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

}  // namespace
