// The options of kestro-sfx build, taken from its command line and checked together before
// anything is read.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/config_block.h"
#include "tools/sfx/build/pack.h"
#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/languages.h"

namespace sfx {

struct BuildOptions {
    std::string output;
    std::string stub;
    std::string texts[HEADER_TEXT_COUNT];  // the sixth and seventh only when needed
    // The PE headers stay outside the CRC by default, so that the file can be signed and
    // its header checksum written last. The header texts are UTF-8.
    uint32_t flags = SFX_CRC_SKIPS_PE_HEADERS | SFX_UTF8_TEXTS;
    bool no_crc = false;
    bool encrypt = false;
    bool zipcrypto = false;  // --encrypt-method zipcrypto
    bool method_given = false;
    std::string password;
    uint64_t span_size = 0;  // 0: one file
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> version_info;
    std::string icon;
    bool quiet = false;
    NameEncoding encoding;  // of names in a .zip input stored without a UTF-8 form
    LanguageOptions languages;
    int level = PACK_DEFAULT_LEVEL;
    unsigned threads = 0;  // 0: one per core
};

// Parses the arguments after "build". Returns SFX_GO_ON when they are usable, else the exit
// status (SFX_EXIT_OK after --help, a usage error reported).
int parse_build_options(int argc, char** argv, BuildOptions& o);

// The header texts as they go into the file: texts 0 to 4, then the post-extraction parameters
// and the silent parameters only as far as there are any, so that files without them keep the
// five-text layout.
std::vector<uint8_t> header_texts(const BuildOptions& o);

// "1.2.3.4" (or its leading numbers) as the four parts of a fixed version; false if none.
bool version_parts(const std::string& text, uint16_t* parts);

}  // namespace sfx
