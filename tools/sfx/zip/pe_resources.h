// The Windows resources of a stub (manifest, version details, icons): read from its .rsrc
// section, changed, and written back as a new .rsrc. The stub's linker puts .rsrc last, so a
// new one of any size simply replaces it at the end of the file.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/sfx/zip/pe.h"

namespace sfx {

enum : uint32_t { RES_ICON = 3, RES_GROUP_ICON = 14, RES_VERSION = 16, RES_MANIFEST = 24 };

struct ResourceLeaf {
    uint32_t type = 0;  // numeric ids only: the stub names nothing
    uint32_t id = 0;
    uint32_t language = 0;
    std::vector<uint8_t> data;
};

// False with a message when the image has resources that this reader does not take (names
// instead of ids, a tree that leaves its section).
bool read_resources(Bytes file, const PeImage& pe, std::vector<ResourceLeaf>& leaves,
                    std::string& error);

// The section's bytes for a tree of these leaves placed at section_rva.
std::vector<uint8_t> write_resources(std::vector<ResourceLeaf> leaves, uint32_t section_rva);

// Replaces the last section, .rsrc, with these leaves; the caller parses the image again.
bool pe_replace_resources(std::vector<uint8_t>& file, const PeImage& pe,
                          const std::vector<ResourceLeaf>& leaves, std::string& error);

// The version details: every StringFileInfo text of the first table, in order, with the fixed
// file and product versions (four 16-bit parts each).
struct VersionDetails {
    uint16_t file_version[4] = {};
    uint16_t product_version[4] = {};
    std::vector<std::pair<std::string, std::string>> texts;  // UTF-8
};
bool parse_version(const std::vector<uint8_t>& data, VersionDetails& details, std::string& error);
std::vector<uint8_t> make_version(const VersionDetails& details);

// An .ico file as icon images and their group entry; false with a message for a damaged one.
bool icon_to_resources(Bytes ico, uint32_t group_id, uint32_t language,
                       std::vector<ResourceLeaf>& leaves, std::string& error);

}  // namespace sfx
