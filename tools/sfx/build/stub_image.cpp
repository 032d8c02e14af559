/*
 * Reads the stub named by the options (or found beside this tool), parses its PE headers, and
 * locates its configuration block, which must occur once, lie inside .data and still be blank. It
 * then swaps in the publisher's version details, icon and language packs if any were asked for,
 * and reparses the image so that `stub.pe` matches the rewritten bytes. Last, it fixes where the
 * header texts and the archive will start. `configure` and `seal` later write at these offsets and
 * into the block found here.
 */
#include "tools/sfx/build/stub_image.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "core/config_block.h"
#include "platform/bytes.h"
#include "tools/sfx/zip/pe_resources.h"
#include "tools/sfx/build/pe_section.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/sfx_file.h"

namespace fs = std::filesystem;

namespace sfx {

namespace {

// Fills `config` with the block's offset only when every check passes; on failure `error` says
// which check failed.
bool find_config(Bytes stub, const PeImage& pe, size_t& config, std::string& error) {
    std::vector<size_t> hits;
    auto it = stub.begin();
    while ((it = std::search(it, stub.end(), std::begin(STUB_CONFIG_SIGNATURE),
                             std::end(STUB_CONFIG_SIGNATURE))) != stub.end()) {
        hits.push_back(size_t(it - stub.begin()));
        // Steps one byte past each hit, so overlapping occurrences of the signature count as
        // separate hits too.
        ++it;
    }
    if (hits.size() != 1) {
        error = hits.empty() ? "the stub has no configuration block"
                             : "the configuration block signature occurs " +
                                   std::to_string(hits.size()) + " times in the stub";
        return false;
    }
    config = hits[0];
    // An appended section marks a finished self-extractor, so it is rejected before the block's
    // placement is checked.
    for (const PeSection& s : pe.sections) {
        if (s.name == APPENDED_SECTION) {
            error = "the stub already has a " + std::string(APPENDED_SECTION) +
                    " section: it is a finished self-extractor, not a stub";
            return false;
        }
    }
    for (const PeSection& s : pe.sections) {
        // The whole field range must lie in the section's raw bytes: with raw_offset 0x400 and
        // raw_size 0x200, config may be at most 0x600 minus CONFIG_FIELDS_SIZE. The widened sum
        // cannot wrap.
        if (s.name == ".data" && config >= s.raw_offset &&
            config + CONFIG_FIELDS_SIZE <= uint64_t(s.raw_offset) + s.raw_size) {
            // `configure` sets this marker to 1, so any nonzero value means the block was already
            // filled in.
            if (le16(&stub[config + CONFIG_OFFSET_COMPLETION_MARKER]) != 0) {
                error = "the stub's configuration block is already filled in";
                return false;
            }
            return true;
        }
    }
    error = "the configuration block is not inside the stub's .data section";
    return false;
}

// The publisher's version details and icon in place of the stub's, and the language packs, in
// a new .rsrc section. Failures name the stub or the icon file.
bool apply_resources(const BuildOptions& o, StubImage& stub, std::string& error) {
    const LanguageOptions& languages = o.languages;
    // With nothing to change, the stub's resources stay as they are and the PE is not reparsed.
    if (o.version_info.empty() && o.icon.empty() && !languages.all && languages.tags.empty() &&
        languages.fixed.empty() && languages.texts.empty())
        return true;
    std::vector<uint8_t>& file = stub.file;
    PeImage& pe = stub.pe;
    std::vector<ResourceLeaf> leaves;
    if (!read_resources(file, pe, leaves, error)) {
        error = about(stub.path, error);
        return false;
    }
    if (!o.version_info.empty()) {
        auto version = std::find_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) { return l.type == RES_VERSION; });
        VersionDetails details;
        if (version == leaves.end()) {
            error = about(stub.path, "the stub has no version resource");
            return false;
        }
        if (!parse_version(version->data, details, error)) {
            error = about(stub.path, error);
            return false;
        }
        // Replaces the first entry with this key, or appends one, so a key given twice keeps its
        // last value.
        auto set_text = [&](const std::string& key, const std::string& value) {
            for (auto& kv : details.texts)
                if (kv.first == key) {
                    kv.second = value;
                    return;
                }
            details.texts.push_back({key, value});
        };
        for (const auto& [key, value] : o.version_info) {
            set_text(key, value);
            // These two keys also set the numeric version fields, besides their text.
            if (key == "FileVersion") version_parts(value, details.file_version);
            if (key == "ProductVersion") version_parts(value, details.product_version);
        }
        // Whenever version details are given, OriginalFilename becomes the output's file name,
        // overriding any value passed for it.
        set_text("OriginalFilename", fs::path(o.output).filename().string());
        version->data = make_version(details);
    }
    if (!o.icon.empty()) {
        InputFile ico;
        if (!ico.open(o.icon, error)) {
            error = about(o.icon, error);
            return false;
        }
        // The new icons take over the stub's group id and language. The last group icon found
        // wins; without one they default to 1 and 0x409.
        uint32_t group_id = 1, language = 0x409;
        for (const ResourceLeaf& l : leaves)
            if (l.type == RES_GROUP_ICON) group_id = l.id, language = l.language;
        // The stub's icons go before the new ones are added, so no old image stays behind under
        // the same ids.
        leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                    [](const ResourceLeaf& l) {
                                        return l.type == RES_ICON || l.type == RES_GROUP_ICON;
                                    }),
                     leaves.end());
        if (!icon_to_resources(ico.bytes(), group_id, language, leaves, error)) {
            error = about(o.icon, error);
            return false;
        }
    }
    language_resources(languages, leaves);
    // Replacing .rsrc changes the section table and layout, so the image is parsed again before
    // anything reads `stub.pe`.
    if (pe_replace_resources(file, pe, leaves, error) && parse_pe(file, pe, error)) return true;
    error = about(stub.path, error);
    return false;
}

}  // namespace

// The stub that goes with this tool: beside it as the build tree lays it out, or in the share
// folder of the prefix it is installed in. Never the build tree's by its compiled-in path: an
// installed tool would take a stub that a later build changed, or that is gone with the tree.
std::string default_stub(std::string& tried) {
    std::vector<std::string> candidates;
    std::error_code ec;
    // If the link cannot be read, no candidates are tried: the result is empty and `tried` stays
    // empty.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back((self.parent_path() / "stub-i686" / "kestro-stub.exe").string());
#ifdef KESTRO_DATADIR
        candidates.push_back(
            (self.parent_path().parent_path() / KESTRO_DATADIR / "kestro-stub.exe").string());
#endif
    }
    for (const std::string& c : candidates) {
        if (fs::is_regular_file(c, ec)) return c;
        // Each missing candidate is added to `tried`, comma-separated, for the error message.
        tried += (tried.empty() ? "" : ", ") + c;
    }
    return {};
}

int open_stub(const BuildOptions& o, StubImage& stub) {
    std::string error;
    stub.path = o.stub;
    if (stub.path.empty()) {
        std::string tried;
        stub.path = default_stub(tried);
        if (stub.path.empty())
            return fail(SFX_EXIT_FAILED, "", "no stub found (looked for " +
                                                 (tried.empty() ? std::string("nothing") : tried) +
                                                 "); give one with --stub FILE");
    }
    {
        InputFile input;
        if (!input.open(stub.path, error)) return fail(SFX_EXIT_FAILED, stub.path, error);
        // The bytes are copied, so the input is closed at the end of this block while `stub.file`
        // stays owned and editable.
        stub.file.assign(input.bytes().begin(), input.bytes().end());
    }
    if (!parse_pe(stub.file, stub.pe, error) ||
        !find_config(stub.file, stub.pe, stub.config, error))
        return fail(SFX_EXIT_FAILED, stub.path, error);
    // Errors from `apply_resources` already name the stub or the icon file, so no path is passed
    // here.
    if (!apply_resources(o, stub, error)) return fail(SFX_EXIT_FAILED, "", error);
    if (!pe_has_room_for_section(stub.file, stub.pe, error))
        return fail(SFX_EXIT_FAILED, stub.path, error);

    stub.texts = header_texts(o);
    stub.header_texts_start = pe_append_offset(stub.file, stub.pe);
    // The archive follows the header texts directly: texts starting at 0x5000 and 0x300 bytes long
    // put the archive at 0x5300.
    stub.archive_start = uint64_t(stub.header_texts_start) + stub.texts.size();
    if (stub.archive_start > OFFSET_LIMIT)
        return fail(SFX_EXIT_FAILED, stub.path, "the stub is too large");
    return SFX_GO_ON;
}

}  // namespace sfx
