// The built stubs, inspected as files: the PE headers and sections the builder relies on, the
// DLLs they import, the resource area and the configuration block in .data, and the bytes that
// must never occur in them. Skipped when the stubs were not built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resource_area.h"
#include "tools/sfx/zip/pe.h"
#include "tools/sfx/zip/pe_resources.h"
#include "tools/sfx/zip/input.h"

using namespace sfx;

namespace {

struct Section {
    std::string name;
    uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

struct PeFile {
    std::vector<uint8_t> bytes;
    uint32_t nt = 0;  // offset of "PE\0\0"
    std::vector<Section> sections;

    uint16_t u16(size_t at) const { return uint16_t(bytes.at(at) | (bytes.at(at + 1) << 8)); }
    uint32_t u32(size_t at) const { return u16(at) | (uint32_t(u16(at + 2)) << 16); }
    uint16_t machine() const { return u16(nt + 4); }
    uint16_t optional_magic() const { return u16(nt + 24); }
    size_t optional_header() const { return nt + 24; }
    // Data directories start at 96 (PE32) or 112 (PE32+) into the optional header.
    uint32_t directory_rva(int index) const {
        size_t base = optional_header() + (optional_magic() == 0x20B ? 112 : 96);
        return u32(base + 8 * index);
    }
    const Section* section(const std::string& name) const {
        for (const Section& s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }
    size_t file_offset(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
                return s.raw_offset + (rva - s.virtual_address);
        ADD_FAILURE() << "RVA outside the file's sections: " << rva;
        return 0;
    }
    std::string text_at(size_t at) const {
        std::string text;
        while (at < bytes.size() && bytes[at]) text += char(bytes[at++]);
        return text;
    }
};

PeFile load(const char* path) {
    PeFile pe;
    std::ifstream in(path, std::ios::binary);
    pe.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (pe.bytes.size() < 0x40 || pe.bytes[0] != 'M' || pe.bytes[1] != 'Z') return pe;
    pe.nt = pe.u32(0x3C);
    uint16_t count = pe.u16(pe.nt + 6);
    size_t table = pe.optional_header() + pe.u16(pe.nt + 20);
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = table + 40 * i;
        std::string name(reinterpret_cast<const char*>(&pe.bytes.at(at)), 8);
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        pe.sections.push_back({name, pe.u32(at + 12), pe.u32(at + 8), pe.u32(at + 20),
                               pe.u32(at + 16)});
    }
    return pe;
}

size_t count_of(const std::vector<uint8_t>& bytes, const std::string& pattern) {
    size_t n = 0;
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end(); ++it)
        ++n;
    return n;
}

#ifdef KESTRO_STUB_I686
const char* const STUB_I686 = KESTRO_STUB_I686;
const char* const STUB_X64 = KESTRO_STUB_X64;
#else
const char* const STUB_I686 = nullptr;
const char* const STUB_X64 = nullptr;
#endif

bool built(const char* path) { return path && std::ifstream(path).good(); }

#define REQUIRE_STUB(path) \
    if (!built(path)) GTEST_SKIP() << "stub not built"

// The stubs that were built: both, or none when MinGW was missing.
std::vector<const char*> built_stubs() {
    std::vector<const char*> found;
    for (const char* path : {STUB_I686, STUB_X64})
        if (built(path)) found.push_back(path);
    return found;
}

#define REQUIRE_STUBS() \
    if (built_stubs().empty()) GTEST_SKIP() << "stubs not built"

const std::string CONFIG_SIGNATURE("QRD\x01sfx\x02", 8);

TEST(StubStatic, I386HeadersAndSize) {
    REQUIRE_STUB(STUB_I686);
    PeFile pe = load(STUB_I686);
    ASSERT_FALSE(pe.sections.empty()) << "not a PE file";
    ASSERT_EQ(pe.text_at(pe.nt).substr(0, 2), "PE");
    EXPECT_EQ(pe.machine(), 0x14C);            // i386
    EXPECT_EQ(pe.optional_magic(), 0x10B);     // PE32
    EXPECT_EQ(pe.u16(pe.nt + 20), 224);        // NT headers of 248 bytes
    EXPECT_EQ(pe.u16(pe.optional_header() + 68), 2);  // Windows GUI subsystem
    EXPECT_EQ(pe.u32(pe.nt + 12), 0u);         // stripped: no symbol table
    EXPECT_EQ(pe.u32(pe.nt + 16), 0u);
    EXPECT_EQ(pe.directory_rva(5), 0u);        // no base relocations

    const Section* text = pe.section(".text");
    ASSERT_NE(text, nullptr);
    uint32_t entry = pe.u32(pe.optional_header() + 16);
    EXPECT_GE(entry, text->virtual_address);
    EXPECT_LT(entry, text->virtual_address + text->virtual_size);

    // The builder appends its section right after the last one: nothing may trail it.
    uint32_t end = 0;
    for (const Section& s : pe.sections) end = std::max(end, s.raw_offset + s.raw_size);
    EXPECT_EQ(end, pe.bytes.size());
    EXPECT_LE(pe.bytes.size(), 64u * 1024) << "kestro-stub.exe grew past 64 KiB";
    std::printf("kestro-stub.exe: %zu bytes\n", pe.bytes.size());
}

TEST(StubStatic, SectionsResourceAreaAndConfigurationBlock) {
    REQUIRE_STUB(STUB_I686);
    PeFile pe = load(STUB_I686);
    const std::set<std::string> allowed = {".text", ".rdata", ".data", ".bss", ".idata", ".rsrc"};
    for (const Section& s : pe.sections) EXPECT_TRUE(allowed.count(s.name)) << s.name;
    ASSERT_NE(pe.section(".rdata"), nullptr);
    const Section* data = pe.section(".data");
    ASSERT_NE(data, nullptr);

    // The resource area opens the data section, byte for byte as generated.
    ASSERT_GE(data->raw_size, RESOURCE_AREA_SIZE);
    EXPECT_TRUE(std::equal(resource_area, resource_area + RESOURCE_AREA_SIZE,
                           pe.bytes.begin() + data->raw_offset));

    // Exactly one configuration block, inside .data, not yet completed by a builder.
    ASSERT_EQ(count_of(pe.bytes, CONFIG_SIGNATURE), 1u);
    size_t config = std::search(pe.bytes.begin(), pe.bytes.end(), CONFIG_SIGNATURE.begin(),
                                CONFIG_SIGNATURE.end()) - pe.bytes.begin();
    EXPECT_GE(config, data->raw_offset);
    EXPECT_LE(config + 60, size_t(data->raw_offset) + data->raw_size);
    EXPECT_EQ(pe.u16(config + 42), 0);  // completion marker
}

// The functions a PE file imports, by name: each descriptor's lookup table holds entries of
// 4 bytes (PE32) or 8 (PE32+), a hint-and-name RVA unless the top bit says ordinal.
std::set<std::string> imported_functions(const PeFile& pe) {
    std::set<std::string> names;
    bool wide = pe.optional_magic() == 0x20B;
    for (size_t at = pe.file_offset(pe.directory_rva(1)); pe.u32(at + 12) != 0; at += 20) {
        uint32_t table = pe.u32(at) ? pe.u32(at) : pe.u32(at + 16);
        for (size_t entry = pe.file_offset(table);; entry += wide ? 8 : 4) {
            uint32_t low = pe.u32(entry), high = wide ? pe.u32(entry + 4) : 0;
            if (low == 0 && high == 0) break;
            if ((wide ? high : low) & 0x80000000u) continue;  // by ordinal
            names.insert(pe.text_at(pe.file_offset(low) + 2));
        }
    }
    return names;
}

// The stub is a Unicode program: every call that takes or returns a path or a text the user
// sees is a wide one. Such 8-bit functions end in A, or are the 16-bit-style calls that take a
// path (_lopen, _lcreat, OpenFile) or the 8-bit command runner WinExec.
TEST(StubStatic, ImportsNoEightBitCallsForPathsOrTexts) {
    REQUIRE_STUBS();
    for (const char* path : built_stubs()) {
        SCOPED_TRACE(path);
        std::set<std::string> names = imported_functions(load(path));
        for (const char* wide : {"CreateFileW", "FindFirstFileW", "GetModuleFileNameW",
                                 "GetCommandLineW", "MessageBoxW", "DialogBoxIndirectParamW",
                                 "CreateProcessW", "MultiByteToWideChar"})
            EXPECT_TRUE(names.count(wide)) << wide << " is not imported";
        for (const std::string& name : names) {
            EXPECT_NE(name.back(), 'A') << name;
            for (const char* narrow : {"_lopen", "_lcreat", "OpenFile", "WinExec"})
                EXPECT_NE(name, narrow);
        }
    }
}

TEST(StubStatic, ImportsOnlySystemDllsAndNoZipSignatures) {
    const std::set<std::string> system_dlls = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                               "shell32.dll", "advapi32.dll"};
    const std::string zip_signatures[] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06",
                                          "PK\x07\x08"};
    REQUIRE_STUBS();
    for (const char* path : built_stubs()) {
        SCOPED_TRACE(path);
        PeFile pe = load(path);
        ASSERT_FALSE(pe.sections.empty());
        std::set<std::string> imported;
        // Import descriptors of 20 bytes, ended by an all-zero one; the name RVA is at +12.
        for (size_t at = pe.file_offset(pe.directory_rva(1)); pe.u32(at + 12) != 0; at += 20) {
            std::string name = pe.text_at(pe.file_offset(pe.u32(at + 12)));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            imported.insert(name);
        }
        for (const std::string& dll : imported) EXPECT_TRUE(system_dlls.count(dll)) << dll;
        EXPECT_TRUE(imported.count("kernel32.dll") && imported.count("user32.dll"));

        for (const std::string& signature : zip_signatures)
            EXPECT_EQ(count_of(pe.bytes, signature), 0u) << "a complete ZIP record signature";
    }
}

}  // namespace

namespace {

// Tags open and close in order, attribute values are quoted, nothing is left open.
bool xml_well_formed(const std::string& xml, std::string& problem) {
    std::vector<std::string> open;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        size_t end = xml.find('>', at);
        if (end == std::string::npos) return problem = "unclosed <", false;
        std::string tag = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        if (std::count(tag.begin(), tag.end(), '"') % 2) return problem = "quote in " + tag, false;
        bool closing = tag[0] == '/', empty = tag.back() == '/';
        std::string name = tag.substr(closing, tag.find_first_of(" \t\r\n/", 1) - closing);
        if (closing) {
            if (open.empty() || open.back() != name) return problem = "stray </" + name + ">", false;
            open.pop_back();
        } else if (!empty) {
            open.push_back(name);
        }
    }
    if (!open.empty()) return problem = "<" + open.back() + "> left open", false;
    return true;
}

TEST(StubStatic, ManifestVersionDetailsAndIcon) {
    REQUIRE_STUBS();
    for (const char* path : built_stubs()) {
        SCOPED_TRACE(path);
        InputFile file;
        std::string error;
        PeImage pe;
        std::vector<ResourceLeaf> leaves;
        ASSERT_TRUE(file.open(path, error)) << error;
        ASSERT_TRUE(parse_pe(file.bytes(), pe, error)) << error;
        ASSERT_TRUE(read_resources(file.bytes(), pe, leaves, error)) << error;
        ASSERT_EQ(pe.sections.back().name, ".rsrc");  // last, so the builder can replace it
        auto find = [&](uint32_t type, uint32_t id) -> const ResourceLeaf* {
            for (const ResourceLeaf& l : leaves)
                if (l.type == type && l.id == id) return &l;
            return nullptr;
        };

        const ResourceLeaf* manifest = find(RES_MANIFEST, 1);
        ASSERT_NE(manifest, nullptr);
        std::string xml(manifest->data.begin(), manifest->data.end());
        std::string problem;
        EXPECT_TRUE(xml_well_formed(xml, problem)) << problem;
        EXPECT_NE(xml.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(xml.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
                  std::string::npos);
        for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0",   // Vista
                               "35138b9a-5d96-4fbd-8e2d-a2440225f93a",   // 7
                               "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",   // 8
                               "1f676c76-80e1-4239-95bb-83d0f6d0da78",   // 8.1
                               "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})  // 10 and 11
            EXPECT_NE(xml.find(std::string("<supportedOS Id=\"{") + os + "}\"/>"),
                      std::string::npos) << os;
        // Per-monitor awareness (v2) where Windows has it, the system's DPI before.
        EXPECT_NE(xml.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                           "WindowsSettings\">PerMonitorV2, System</dpiAwareness>"),
                  std::string::npos);
        EXPECT_NE(xml.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/"
                           "WindowsSettings\">true</dpiAware>"),
                  std::string::npos);
        // Paths of MAX_PATH characters or more in their ordinary form, where Windows allows it.
        EXPECT_NE(xml.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                           "WindowsSettings\">true</longPathAware>"),
                  std::string::npos);

        const ResourceLeaf* version = find(RES_VERSION, 1);
        ASSERT_NE(version, nullptr);
        VersionDetails details;
        ASSERT_TRUE(parse_version(version->data, details, error)) << error;
        std::map<std::string, std::string> texts(details.texts.begin(), details.texts.end());
        std::string exe = std::string(path).substr(std::string(path).rfind('/') + 1);
        EXPECT_EQ(texts["FileDescription"], "Kestro Self-Extractor");
        EXPECT_EQ(texts["ProductName"], "Kestro Self-Extractor");
        EXPECT_EQ(texts["OriginalFilename"], exe);
        EXPECT_EQ(texts["FileVersion"], KESTRO_VERSION);
        EXPECT_EQ(std::to_string(details.file_version[0]) + "." +
                      std::to_string(details.file_version[1]) + "." +
                      std::to_string(details.file_version[2]),
                  KESTRO_VERSION);

        // One icon group whose entries name icon images of the sizes they claim.
        const ResourceLeaf* group = find(RES_GROUP_ICON, 1);
        ASSERT_NE(group, nullptr);
        const std::vector<uint8_t>& g = group->data;
        ASSERT_GE(g.size(), 6u);
        size_t count = g[4] | (g[5] << 8);
        EXPECT_EQ(count, 2u);
        ASSERT_EQ(g.size(), 6 + 14 * count);
        std::set<int> sizes;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = &g[6 + 14 * i];
            const ResourceLeaf* image = find(RES_ICON, e[12] | (e[13] << 8));
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->data.size(), size_t(e[8] | (e[9] << 8) | (e[10] << 16)));
            EXPECT_EQ(image->data[4], e[0]);  // BITMAPINFOHEADER width
            sizes.insert(e[0]);
        }
        EXPECT_EQ(sizes, (std::set<int>{16, 32}));
    }
}

}  // namespace
