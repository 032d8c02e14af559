// Archive normalisation: archives from Info-ZIP zip, from Python's zipfile and crafted ones
// become archives whose local headers carry the real CRC and sizes and whose descriptors are
// the 16-byte form; ZIP64, multi-disk and damaged input is refused without reading out of
// bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/zip_format.h"
#include "tests/engine_fixture.h"
#include "tools/sfx/zip/archive.h"
#include "tools/sfx/zip/layout.h"

using namespace sfx;

namespace fs = std::filesystem;

namespace {

// Writes archives with a chosen data-descriptor form, which no common writer offers.
const char* const CRAFT_SCRIPT = R"PY(
import struct, sys, zlib
path, form = sys.argv[1], sys.argv[2]
entries = [(b'a.txt', b'hello ' * 300), (b'dir/b.bin', bytes(range(256)) * 40), (b'empty', b'')]
out, central = bytearray(), bytearray()
for name, data in entries:
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = comp.compress(data) + comp.flush()
    crc = zlib.crc32(data)
    offset = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 8, 8, 0x6A2F, 0x5A8C, 0, 0, 0, len(name), 0)
    out += name + packed
    desc_crc = crc ^ 1 if form == 'badcrc' else crc
    if form in ('sig16', 'badcrc'):
        out += struct.pack('<IIII', 0x08074b50, desc_crc, len(packed), len(data))
    elif form == 'nosig12':
        out += struct.pack('<III', crc, len(packed), len(data))
    elif form == 'sig24':
        out += struct.pack('<IIQQ', 0x08074b50, crc, len(packed), len(data))
    elif form == 'nosig20':
        out += struct.pack('<IQQ', crc, len(packed), len(data))
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 8, 8, 0x6A2F, 0x5A8C, crc,
                           len(packed), len(data), len(name), 0, 0, 0, 0, 0, offset) + name
start = len(out)
out += central
out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), start, 0)
open(path, 'wb').write(out)
)PY";

// Python's zipfile in its three interesting modes.
const char* const PYTHON_SCRIPT = R"PY(
import sys, zipfile
path, mode = sys.argv[1], sys.argv[2]
if mode == 'stream':        # not seekable: bit 3 and descriptors with signature
    z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)
    z.writestr('x.txt', b'hello ' * 500)
    with z.open('sub/y.bin', 'w') as f:
        f.write(bytes(range(256)) * 300)
    z.writestr('sub/', b'')
    z.close()
elif mode == 'force64':     # ZIP64 extra in the local headers only
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    with z.open('a.txt', 'w', force_zip64=True) as f:
        f.write(b'abc' * 1000)
    z.close()
elif mode == 'zip64':       # a real ZIP64 archive, made small by lowering the limit
    zipfile.ZIP64_LIMIT = 16
    z = zipfile.ZipFile(path, 'w')
    z.writestr('big.txt', b'x' * 100)
    z.close()
elif mode == 'empty':
    zipfile.ZipFile(path, 'w').close()
)PY";

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

int sh(const std::string& command) { return std::system(command.c_str()); }

struct CentralEntry {
    uint32_t crc, csize, usize, offset;
    std::string name;
};

// Checks the output as the extractor will walk it: local headers back to back from offset 0,
// each with the central entry's CRC and sizes, a 16-byte descriptor with signature after each
// entry with bit 3, then the central directory and the end record where the layout says.
void expect_walkable(const std::vector<uint8_t>& out, const ZipLayout& layout) {
    const size_t end = layout.end_record_offset;
    ASSERT_LE(end + END_RECORD_SIZE, out.size());
    ASSERT_EQ(le32(&out[end]), SIG_END);
    EXPECT_EQ(end + END_RECORD_SIZE + le16(&out[end + END_OFFSET_COMMENT_LENGTH]), out.size());
    EXPECT_EQ(le16(&out[end + END_OFFSET_ENTRIES]), layout.entries);
    EXPECT_EQ(le32(&out[end + END_OFFSET_CENTRAL_SIZE]), layout.central_size);
    EXPECT_EQ(le32(&out[end + END_OFFSET_CENTRAL_START]), layout.central_offset);
    EXPECT_EQ(layout.central_offset + layout.central_size, layout.end_record_offset);

    std::vector<CentralEntry> central;
    size_t pos = layout.central_offset;
    uint64_t total = 0;
    for (unsigned i = 0; i < layout.entries; ++i) {
        ASSERT_EQ(le32(&out[pos]), SIG_CENTRAL);
        CentralEntry e{le32(&out[pos + CENTRAL_OFFSET_CRC32]),
                       le32(&out[pos + CENTRAL_OFFSET_COMPRESSED_SIZE]),
                       le32(&out[pos + CENTRAL_OFFSET_UNCOMPRESSED_SIZE]),
                       le32(&out[pos + CENTRAL_OFFSET_LOCAL_HEADER]), std::string()};
        size_t n = le16(&out[pos + CENTRAL_OFFSET_NAME_LENGTH]);
        size_t name_at = pos + CENTRAL_HEADER_SIZE;
        e.name.assign(out.begin() + name_at, out.begin() + name_at + n);
        total += e.usize;
        central.push_back(e);
        pos += CENTRAL_HEADER_SIZE + n + le16(&out[pos + CENTRAL_OFFSET_EXTRA_LENGTH]) +
               le16(&out[pos + CENTRAL_OFFSET_COMMENT_LENGTH]);
    }
    EXPECT_EQ(pos, layout.end_record_offset);
    EXPECT_EQ(total, layout.total_uncompressed);

    pos = 0;
    for (const CentralEntry& e : central) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(pos, e.offset);
        ASSERT_EQ(le32(&out[pos]), SIG_LOCAL);
        uint32_t flags = le16(&out[pos + LOCAL_OFFSET_FLAGS]);
        EXPECT_EQ(le32(&out[pos + LOCAL_OFFSET_CRC32]), e.crc);
        EXPECT_EQ(le32(&out[pos + LOCAL_OFFSET_COMPRESSED_SIZE]), e.csize);
        EXPECT_EQ(le32(&out[pos + LOCAL_OFFSET_UNCOMPRESSED_SIZE]), e.usize);
        size_t n = le16(&out[pos + LOCAL_OFFSET_NAME_LENGTH]);
        size_t m = le16(&out[pos + LOCAL_OFFSET_EXTRA_LENGTH]);
        size_t name_at = pos + LOCAL_HEADER_SIZE, extra_at = name_at + n;
        EXPECT_EQ(std::string(out.begin() + name_at, out.begin() + extra_at), e.name);
        // No ZIP64 block is left in a local extra field.
        for (size_t x = extra_at; x + EXTRA_HEADER_SIZE <= extra_at + m;
             x += EXTRA_HEADER_SIZE + le16(&out[x + EXTRA_OFFSET_DATA_SIZE]))
            EXPECT_NE(le16(&out[x + EXTRA_OFFSET_ID]), EXTRA_ZIP64);
        pos = extra_at + m + e.csize;
        if (flags & FLAG_DESCRIPTOR) {
            // The form with signature and 32-bit sizes.
            const uint8_t* d = &out[pos + SIGNATURE_SIZE];
            EXPECT_EQ(le32(&out[pos]), SIG_DESCRIPTOR);
            EXPECT_EQ(le32(d + DESCRIPTOR_OFFSET_CRC32), e.crc);
            EXPECT_EQ(le32(d + DESCRIPTOR_OFFSET_COMPRESSED_SIZE), e.csize);
            EXPECT_EQ(le32(d + DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE), e.usize);
            pos += DESCRIPTOR_SIZE;
        }
    }
    EXPECT_EQ(pos, layout.central_offset);
}

// zip_is_normal says yes exactly when normalising leaves the input as it is, and then reports
// the same layout. Returns its answer.
bool normal_agrees_with_normalising(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    ZipLayout normalised, checked;
    std::string error;
    bool unchanged = normalise_zip(in, out, normalised, error) && out == in;
    bool normal = zip_is_normal(in, checked);
    EXPECT_EQ(normal, unchanged);
    if (normal && unchanged) {
        EXPECT_EQ(checked.central_offset, normalised.central_offset);
        EXPECT_EQ(checked.central_size, normalised.central_size);
        EXPECT_EQ(checked.end_record_offset, normalised.end_record_offset);
        EXPECT_EQ(checked.entries, normalised.entries);
        EXPECT_EQ(checked.total_uncompressed, normalised.total_uncompressed);
    }
    return normal;
}

class ZipNormTest : public ::testing::Test {
protected:
    fs::path dir;
    bool was_normal = false;  // the last input of normalise_and_check needed no rewriting
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kestro_zipnorm_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "src/folder/inner");
        std::ofstream(dir / "craft.py") << CRAFT_SCRIPT;
        std::ofstream(dir / "py.py") << PYTHON_SCRIPT;
        std::ofstream(dir / "src/text.txt") << std::string(5000, 'k') << "end\n";
        std::ofstream(dir / "src/folder/empty");
        std::mt19937 rng(7);
        std::string noise(70000, 0);
        for (char& c : noise) c = (char)rng();
        std::ofstream(dir / "src/folder/inner/noise.bin", std::ios::binary) << noise;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Makes archive `name` with the shell command (run in dir), normalises it, and checks the
    // result both structurally and against the input with Python's reader and unzip -t.
    void normalise_and_check(const std::string& command, const std::string& password = "") {
        ASSERT_EQ(sh("cd '" + dir.string() + "' && " + command), 0) << command;
        std::vector<uint8_t> in = read_bytes(dir / "in.zip"), out;
        ZipLayout layout;
        std::string error;
        ASSERT_TRUE(normalise_zip(in, out, layout, error)) << error;
        expect_walkable(out, layout);
        was_normal = normal_agrees_with_normalising(in);
        write_bytes(dir / "out.zip", out);
        std::string pwd = password.empty() ? "None" : "b'" + password + "'";
        std::string compare =
            "python3 -c \"import zipfile\n"
            "def read(p):\n"
            "    z = zipfile.ZipFile(p)\n"
            "    return [(i.filename, i.date_time, z.read(i, pwd=" + pwd + ")) for i in z.infolist()]\n"
            "assert read('in.zip') == read('out.zip')\"";
        EXPECT_EQ(sh("cd '" + dir.string() + "' && " + compare), 0);
        std::string unzip_pw = password.empty() ? "" : " -P " + password;
        EXPECT_EQ(sh("cd '" + dir.string() + "' && unzip -tqq" + unzip_pw + " out.zip"), 0);
    }

    std::string refused(const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out;
        ZipLayout layout;
        std::string error;
        EXPECT_FALSE(normalise_zip(in, out, layout, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(normal_agrees_with_normalising(in));
        return error;
    }
};

TEST_F(ZipNormTest, InfoZipArchivesOfEveryLevel) {
    for (const char* level : {"-0", "-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        normalise_and_check(std::string("rm -f in.zip && cd src && zip -qr ") + level +
                            " ../in.zip .");
        EXPECT_TRUE(was_normal);  // written to a file, zip fills in every local header
    }
}

TEST_F(ZipNormTest, InfoZipEncryptedEntriesKeepTheirDescriptorForm) {
    normalise_and_check("cd src && zip -qr -P sesame ../in.zip .", "sesame");
    EXPECT_TRUE(was_normal);
}

TEST_F(ZipNormTest, StreamedWritersWithDescriptorsAndZip64LocalFields) {
    // zip reading stdin into a pipe: bit 3 and ZIP64 (24-byte) descriptors;
    // into a file: ZIP64 local fields and a ZIP64 end record that nothing needs.
    for (const char* command : {"zip -q - - < src/text.txt | cat > in.zip",
                                "rm -f in.zip && zip -q - - < src/folder/inner/noise.bin > in.zip",
                                "python3 py.py - stream | cat > in.zip",
                                "python3 py.py in.zip force64"}) {
        SCOPED_TRACE(command);
        normalise_and_check(command);
        EXPECT_FALSE(was_normal);
    }
}

TEST_F(ZipNormTest, EveryDescriptorFormBecomesTheSixteenByteForm) {
    for (const char* form : {"sig16", "nosig12", "sig24", "nosig20"}) {
        SCOPED_TRACE(form);
        normalise_and_check(std::string("python3 craft.py in.zip ") + form);
        EXPECT_FALSE(was_normal);  // the local headers carry zeros
    }
}

TEST_F(ZipNormTest, CommentAndEmptyArchiveAreKept) {
    ASSERT_EQ(sh("cd '" + dir.string() + "' && cd src && echo 'a comment' | zip -qr -z ../in.zip ."), 0);
    std::vector<uint8_t> in = read_bytes(dir / "in.zip"), out;
    ZipLayout layout;
    std::string error;
    ASSERT_TRUE(normalise_zip(in, out, layout, error)) << error;
    EXPECT_EQ(std::string(out.end() - 9, out.end()), "a comment");
    EXPECT_EQ(le16(&out[layout.end_record_offset + END_OFFSET_COMMENT_LENGTH]), 9u);
    EXPECT_TRUE(normal_agrees_with_normalising(in));

    ASSERT_EQ(sh("cd '" + dir.string() + "' && python3 py.py empty.zip empty"), 0);
    ASSERT_TRUE(normalise_zip(read_bytes(dir / "empty.zip"), out, layout, error)) << error;
    EXPECT_EQ(out.size(), END_RECORD_SIZE);
    EXPECT_EQ(layout.entries, 0);
    EXPECT_EQ(layout.end_record_offset, 0u);
    EXPECT_TRUE(normal_agrees_with_normalising(out));
}

// A real ZIP64 archive (Python's, every size and the directory's place in ZIP64 records) with
// one field made to lie at a time: each is refused with its cause, nothing read outside it.
TEST_F(ZipNormTest, LyingZip64RecordsAreRefusedByCause) {
    ASSERT_EQ(sh("cd '" + dir.string() + "' && python3 py.py z64.zip zip64"), 0);
    const std::vector<uint8_t> good = read_bytes(dir / "z64.zip");
    const size_t end = good.size() - END_RECORD_SIZE, locator = end - ZIP64_LOCATOR_SIZE,
                 record = locator - ZIP64_END_SIZE;
    ASSERT_EQ(le32(&good[locator]), SIG_ZIP64_LOCATOR);
    ASSERT_EQ(le32(&good[record]), SIG_ZIP64_END);
    const size_t central = le32(&good[record + ZIP64_END_OFFSET_CENTRAL_START]);
    const size_t extra = central + CENTRAL_HEADER_SIZE + le16(&good[central + CENTRAL_OFFSET_NAME_LENGTH]);
    ASSERT_EQ(le16(&good[extra]), EXTRA_ZIP64);
    auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
        put32(b, at, uint32_t(v)), put32(b, at + 4, uint32_t(v >> 32));
    };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, unsigned v) {
        b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> lie;
        const char* cause;
    } cases[] = {
        {"locator points past the file",
         [&](auto& b) { put64(b, locator + ZIP64_LOCATOR_OFFSET_END_RECORD, uint64_t(1) << 40); },
         "the ZIP64 end locator points at no ZIP64 end record"},
        {"locator counts disks", [&](auto& b) { put32(b, locator + 16, 3); },
         "multi-disk archives are not supported"},
        {"record claims a huge size", [&](auto& b) { put64(b, record + 4, uint64_t(1) << 40); },
         "the ZIP64 end locator points at no ZIP64 end record"},
        {"counts disagree",
         [&](auto& b) {
             put64(b, record + ZIP64_END_OFFSET_ENTRIES, 2);
             put64(b, record + ZIP64_END_OFFSET_ENTRIES - 8, 2);
         },
         "the end record and the ZIP64 end record disagree on the number of entries"},
        {"count does not match the directory",
         [&](auto& b) {
             put64(b, record + ZIP64_END_OFFSET_ENTRIES, 2);
             put64(b, record + ZIP64_END_OFFSET_ENTRIES - 8, 2);
             put16(b, end + END_OFFSET_ENTRIES, 0xFFFF);
             put16(b, end + END_OFFSET_ENTRIES_ON_DISK, 0xFFFF);
         },
         "the end record counts 2 entries, the central directory holds 1"},
        {"directory placed past the file",
         [&](auto& b) {
             put64(b, record + ZIP64_END_OFFSET_CENTRAL_START, uint64_t(1) << 40);
             put32(b, end + END_OFFSET_CENTRAL_START, ZIP64_MARK_32);
         },
         "central directory lies outside the archive"},
        {"the end records disagree on the directory's place",
         [&](auto& b) { put64(b, record + ZIP64_END_OFFSET_CENTRAL_START, uint64_t(1) << 40); },
         "the end record and the ZIP64 end record disagree on the central directory offset"},
        {"extra block shorter than its marks", [&](auto& b) { put16(b, extra + 2, 8); },
         "the ZIP64 extra field of \"big.txt\" is missing or too short"},
        {"extra block longer than its field", [&](auto& b) { put16(b, extra + 2, 0xFF00); },
         "the ZIP64 extra field of \"big.txt\" is missing or too short"},
    };
    std::vector<uint8_t> out;
    ZipLayout layout;
    std::string error;
    ASSERT_TRUE(normalise_zip(good, out, layout, error)) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.lie(bad);
        EXPECT_EQ(refused(bad).rfind(c.cause, 0), 0u) << refused(bad);
    }
}

TEST_F(ZipNormTest, RefusesMultiDiskAndInconsistentArchives) {
    ASSERT_EQ(sh("cd '" + dir.string() + "' && python3 py.py z64.zip zip64 && "
                 "python3 craft.py bad.zip badcrc && cd src && zip -qr ../good.zip ."),
              0);
    std::vector<uint8_t> out;
    ZipLayout layout;
    std::string error;
    EXPECT_TRUE(normalise_zip(read_bytes(dir / "z64.zip"), out, layout, error)) << error;
    EXPECT_NE(refused(read_bytes(dir / "bad.zip")).find("data descriptor"), std::string::npos);

    std::vector<uint8_t> good = read_bytes(dir / "good.zip");
    size_t end = good.size() - END_RECORD_SIZE;
    ASSERT_EQ(le32(&good[end]), SIG_END);

    std::vector<uint8_t> multi = good;
    multi[end + END_OFFSET_DISK] = 1;
    EXPECT_EQ(refused(multi), "multi-disk archives are not supported");

    std::vector<uint8_t> count64 = good;
    count64[end + END_OFFSET_ENTRIES] = count64[end + END_OFFSET_ENTRIES + 1] = 0xFF;
    count64[end + END_OFFSET_ENTRIES_ON_DISK] = count64[end + END_OFFSET_ENTRIES_ON_DISK + 1] = 0xFF;
    // Without a ZIP64 end record, 0xFFFF is a real count, and here a wrong one.
    EXPECT_EQ(refused(count64).find("the end record counts 65535 entries"), 0u);

    std::vector<uint8_t> outside = good;
    put32(outside, end + END_OFFSET_CENTRAL_START, (uint32_t)good.size());
    refused(outside);

    // Two central entries naming the same local header.
    std::vector<uint8_t> shared = good;
    size_t first = le32(&good[end + END_OFFSET_CENTRAL_START]);
    size_t second = first + CENTRAL_HEADER_SIZE + le16(&good[first + CENTRAL_OFFSET_NAME_LENGTH]) +
                    le16(&good[first + CENTRAL_OFFSET_EXTRA_LENGTH]) +
                    le16(&good[first + CENTRAL_OFFSET_COMMENT_LENGTH]);
    put32(shared, second + CENTRAL_OFFSET_LOCAL_HEADER,
          le32(&good[first + CENTRAL_OFFSET_LOCAL_HEADER]));
    refused(shared);

    std::vector<uint8_t> garbage(4000);
    std::mt19937 rng(3);
    for (auto& b : garbage) b = (uint8_t)rng();
    EXPECT_NE(refused(garbage).find("no end of central directory"), std::string::npos);
    refused(std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2));
    refused({});
}

TEST_F(ZipNormTest, DamagedInputNeverReadsOutOfBounds) {
    // Under the sanitizer build an out-of-bounds read fails this test; in every build the
    // result must at least be consistent: accepted output is walkable.
    ASSERT_EQ(sh("cd '" + dir.string() + "' && python3 craft.py a.zip sig16 && "
                 "python3 craft.py b.zip nosig20"), 0);
    std::vector<uint8_t> normalised;
    ZipLayout normalised_layout;
    std::string normalised_error;
    ASSERT_TRUE(normalise_zip(read_bytes(dir / "a.zip"), normalised, normalised_layout,
                              normalised_error));
    const std::vector<uint8_t> bases[3] = {read_bytes(dir / "a.zip"), read_bytes(dir / "b.zip"),
                                           normalised};
    std::mt19937 rng(11);
    unsigned accepted = 0, normal = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bad = bases[round % 3];
        int flips = 1 + (int)(rng() % 4);
        for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = (uint8_t)rng();
        if (round % 5 == 0) bad.resize(rng() % bad.size());
        std::vector<uint8_t> out;
        ZipLayout layout;
        std::string error;
        normal += normal_agrees_with_normalising(bad);
        if (normalise_zip(bad, out, layout, error)) {
            ++accepted;
            expect_walkable(out, layout);
            if (HasFatalFailure() || HasNonfatalFailure()) break;
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    EXPECT_GT(accepted, 0u);  // flips inside entry data are harmless
    EXPECT_GT(normal, 0u);     // and leave a normalised archive as it is
}

TEST_F(ZipNormTest, AMalformedLocalExtraStaysBehindANewZip64Block) {
    // A fuzzer's find: a local extra field whose block claims more than the field holds, in an
    // entry whose central header gives a size of 4 GiB or more. Its ZIP64 block goes in front,
    // the malformed rest stays as it is after it, and normalising the result changes nothing.
    auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += char(uint8_t(v >> (8 * i)));
        return out;
    };
    std::string overrun = le(0x3B01, 2) + le(0x4927, 2) + std::string(16, '\xFF');
    std::string sizes = le(EXTRA_ZIP64, 2) + le(16, 2) + le(0x10000000Cull, 8) + le(12, 8);
    using engine_fixture::ZipEntry;
    std::string archive = engine_fixture::ZipWriter()
                              .add(ZipEntry("z.txt", "zip64 sized\n")
                                       .with_extra(overrun)
                                       .with_central_extra(sizes)
                                       .with_compressed_size(ZIP64_MARK_32)
                                       .with_uncompressed_size(ZIP64_MARK_32))
                              .finish();
    std::vector<uint8_t> in(archive.begin(), archive.end()), out, again;
    ZipLayout layout, normal, twice;
    std::string error;
    ASSERT_TRUE(normalise_zip(in, out, layout, error)) << error;
    EXPECT_TRUE(zip_is_normal(out, normal));
    ASSERT_TRUE(normalise_zip(out, again, twice, error)) << error;
    EXPECT_EQ(again, out);
    size_t extra_at = LOCAL_HEADER_SIZE + 5;
    ASSERT_EQ(le16(&out[LOCAL_OFFSET_EXTRA_LENGTH]), 4 + 16 + overrun.size());
    EXPECT_EQ(le16(&out[extra_at]), EXTRA_ZIP64);
    EXPECT_EQ(std::string(out.begin() + long(extra_at + 20),
                          out.begin() + long(extra_at + 20 + overrun.size())),
              overrun);
}

TEST_F(ZipNormTest, ShiftedArchiveReadsBehindAPrefix) {
    ASSERT_EQ(sh("cd '" + dir.string() + "' && cd src && zip -qr ../in.zip ."), 0);
    std::vector<uint8_t> before;
    ZipLayout layout;
    std::string error;
    ASSERT_TRUE(normalise_zip(read_bytes(dir / "in.zip"), before, layout, error)) << error;
    // Laid out again behind a prefix, as the builder lays out a self-extractor's archive.
    const uint32_t prefix = 12345;
    ArchiveRecords records;
    ASSERT_TRUE(read_archive_records(before, records, error)) << error;
    LayoutOptions options;
    options.start = prefix;
    LaidOut laid;
    ASSERT_TRUE(lay_out(before, records, options, laid, error)) << error;
    ASSERT_EQ(laid.volumes.size(), 1u);
    std::vector<uint8_t> out = volume_bytes(before, laid.volumes[0]);
    ASSERT_EQ(out.size(), before.size());
    EXPECT_EQ(laid.layout.end_record_offset, layout.end_record_offset + prefix);
    EXPECT_EQ(le32(&out[layout.end_record_offset + END_OFFSET_CENTRAL_START]),
              layout.central_offset + prefix);
    size_t first_local = layout.central_offset + CENTRAL_OFFSET_LOCAL_HEADER;
    EXPECT_EQ(le32(&out[first_local]), le32(&before[first_local]) + prefix);
    std::vector<uint8_t> file(prefix, 0x5A);
    file.insert(file.end(), out.begin(), out.end());
    write_bytes(dir / "shifted.zip", file);
    EXPECT_FALSE(normal_agrees_with_normalising(file));  // the prefix has to go
    // unzip tolerates a prefix only when the offsets account for it; it says so otherwise.
    EXPECT_EQ(sh("cd '" + dir.string() + "' && unzip -tqq shifted.zip > warn.txt 2>&1"), 0);
    EXPECT_EQ(fs::file_size(dir / "warn.txt"), 0u);
}

}  // namespace

namespace {

struct NamedEntry {
    std::string name;
    uint16_t flags;
    uint8_t made_by;  // system of "version made by"
    std::string extra;
};

// A stored archive of one-byte entries, names and flags as given.
std::vector<uint8_t> archive_of(const std::vector<NamedEntry>& entries) {
    std::string out, central;
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    for (const NamedEntry& e : entries) {
        uint32_t offset = (uint32_t)out.size();
        std::string fields;
        u16(fields, e.flags), u16(fields, 0), u16(fields, 0x6A2F), u16(fields, 0x5A8C);
        u32(fields, 0xE8B7BE43), u32(fields, 1), u32(fields, 1);  // CRC-32 of "a"
        u16(fields, (unsigned)e.name.size()), u16(fields, (unsigned)e.extra.size());
        out += std::string("PK\3\4\x14\0", 6) + fields + e.name + e.extra + "a";
        central += std::string("PK\1\2\x14", 5) + char(e.made_by) + std::string("\x14\0", 2) +
                   fields + std::string(10, '\0');  // comment, disk, attributes
        u32(central, offset);
        central += e.name + e.extra;
    }
    std::string end("PK\5\6\0\0\0\0", 8);
    u16(end, (unsigned)entries.size()), u16(end, (unsigned)entries.size());
    u32(end, (uint32_t)central.size()), u32(end, (uint32_t)out.size()), u16(end, 0);
    std::string all = out + central + end;
    return std::vector<uint8_t>(all.begin(), all.end());
}

}  // namespace

// Names are bytes: equal non-ASCII names in both headers pass, one changed byte is refused
// (and named escaped), and only the asked-for rewrite changes a name or its flag.
TEST(ZipNames, ComparedAsBytesAndRewrittenOnlyAsAsked) {
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e.txt", cp437 = "Gr\x81\xe1" "e.txt";
    std::vector<uint8_t> out;
    ZipLayout layout;
    std::string error;

    std::vector<uint8_t> differ = archive_of({{cp437, 0, 0, ""}});
    differ[30 + 3] = 0x82;  // the local name's "\x81"
    EXPECT_FALSE(normalise_zip(differ, out, layout, error));
    EXPECT_EQ(error, "local and central names differ for \"Gr\\x81\\xe1e.txt\"");

    struct Case {
        const char* label;
        NamedEntry entry;
        NameRewrite names;
        std::string name;  // in both headers afterwards
        bool flagged;
    } cases[] = {
        {"kept", {cp437, 0, 0, ""}, NameRewrite::none, cp437, false},
        {"Unix UTF-8 flagged", {utf8, 0, 3, ""}, NameRewrite::for_builder, utf8, true},
        {"Unix, not UTF-8", {cp437, 0, 3, ""}, NameRewrite::for_builder, cp437, false},
        {"DOS left to the builder", {utf8, 0, 0, ""}, NameRewrite::for_builder, utf8, false},
        {"ASCII stays unflagged", {"plain.txt", 0, 3, ""}, NameRewrite::for_builder,
         "plain.txt", false},
        {"DOS from code page 437", {cp437, 0, 0, ""}, NameRewrite::for_reader, utf8, true},
        {"NTFS from code page 437", {cp437, 0, 11, ""}, NameRewrite::for_reader, utf8, true},
        {"Unix bytes kept", {cp437, 0, 3, ""}, NameRewrite::for_reader, cp437, false},
        {"flagged kept", {utf8, 0x800, 0, ""}, NameRewrite::for_reader, utf8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> in = archive_of({c.entry, {"next.txt", 0, 0, ""}});
        ASSERT_TRUE(normalise_zip(in, out, layout, error, c.names)) << error;
        ZipLayout unchanged;
        EXPECT_EQ(zip_is_normal(in, unchanged, c.names), out == in);
        EXPECT_EQ(count_name_rewrites(in, c.names),
                  c.flagged && !(c.entry.flags & 0x800) ? 1u : 0u);
        // Both headers of the first entry, and the second entry found where they say.
        size_t central = layout.central_offset;
        EXPECT_EQ(std::string((const char*)&out[LOCAL_HEADER_SIZE],
                              le16(&out[LOCAL_OFFSET_NAME_LENGTH])),
                  c.name);
        EXPECT_EQ(std::string((const char*)&out[central + CENTRAL_HEADER_SIZE],
                              le16(&out[central + CENTRAL_OFFSET_NAME_LENGTH])),
                  c.name);
        EXPECT_EQ((le16(&out[LOCAL_OFFSET_FLAGS]) & FLAG_UTF8_NAME) != 0, c.flagged);
        EXPECT_EQ((le16(&out[central + CENTRAL_OFFSET_FLAGS]) & FLAG_UTF8_NAME) != 0, c.flagged);
        size_t next_central = central + CENTRAL_HEADER_SIZE + c.name.size();
        size_t second = le32(&out[next_central + CENTRAL_OFFSET_LOCAL_HEADER]);
        EXPECT_EQ(second, LOCAL_HEADER_SIZE + c.name.size() + 1);
        EXPECT_EQ(std::string((const char*)&out[second + LOCAL_HEADER_SIZE], 8), "next.txt");
        std::vector<uint8_t> again;
        EXPECT_TRUE(normalise_zip(out, again, layout, error, c.names));
        EXPECT_EQ(again, out);
    }
}

// What list and extract call an entry, and the Unicode Path field they take it from.
TEST(ZipNames, LinuxNameOfEveryKind) {
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e.txt", cp437 = "Gr\x81\xe1" "e.txt";
    auto field = [](const std::string& name, const std::string& stored, int version) {
        uint32_t crc = (uint32_t)crc32(0L, (const Bytef*)stored.data(), (uInt)stored.size());
        std::string f = "\x75\x70";
        f += char(5 + name.size()), f += '\0', f += char(version);
        for (int i = 0; i < 4; ++i) f += char(crc >> (8 * i));
        return f + name;
    };
    std::string good = field(utf8, cp437, 1), old = field(utf8, cp437, 2),
                other = field(utf8, "other", 1);
    struct Case {
        uint16_t flags;
        uint8_t made_by;
        std::string extra;
        std::string name;
    } cases[] = {
        {0x800, 0, "", cp437},   // flagged: the stored bytes, whatever they are
        {0, 3, good, utf8},      // a matching field
        {0, 3, old, cp437},      // a field of another version
        {0, 3, other, cp437},    // a field for another name
        {0, 0, other, utf8},     // no usable field, made on DOS: code page 437
        {0, 14, "", utf8},       // VFAT
        {0, 3, "", cp437},       // Unix: bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.made_by));
        Bytes extra((const uint8_t*)c.extra.data(), c.extra.size());
        EXPECT_EQ(decide_name(cp437, c.flags, extra, c.made_by, NameEncoding{}).text, c.name);
    }
    std::string converted;
    EXPECT_TRUE(text_from_code_page("\x80\xe0\xff" "a", "CP437", converted));
    EXPECT_EQ(converted, "\xc3\x87\xce\xb1\xc2\xa0" "a");
    EXPECT_EQ(escaped_name(utf8 + "\x01\xff"), utf8 + "\\x01\\xff");
}

namespace {

// As unzip reads them: bytes after the end record (after its comment) are not part of the
// archive and are dropped; bytes before the first record that the offsets do not count (a ZIP
// appended to another file as it was) are passed over by rebasing every offset.
TEST_F(ZipNormTest, TrailingAndUncountedLeadingBytesAreLeftOut) {
    const char* commands[] = {
        "cd src && zip -qrz ../in.zip . < /dev/null && cd .. && printf 'trailing bytes' >> in.zip",
        "cd src && zip -qr ../plain.zip . && cd .. && printf 'a file before the archive' > in.zip"
        " && cat plain.zip >> in.zip",
        "cd src && zip -qr ../plain.zip . && cd .. && head -c 3000 /dev/urandom > in.zip"
        " && cat plain.zip >> in.zip && printf 'PK after' >> in.zip",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        fs::remove(dir / "in.zip");
        normalise_and_check(command);
        EXPECT_FALSE(was_normal);
    }
}

}  // namespace
