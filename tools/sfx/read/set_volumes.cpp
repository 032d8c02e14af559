/*
 * Locates the multi-volume set that a given file belongs to and gathers that set's ZIP central
 * directory into one buffer. There are two kinds of set: disk sets, whose program sits in a folder
 * named disk1 beside the other disks' folders, and part sets, whose numbered parts lie beside the
 * program. Both finders go through find_set_program. It accepts the given file when it is a
 * self-extractor carrying the set's flag, or else tries its .exe sibling, and it passes that
 * opened sibling on in set.program_file so the file is not opened twice. read_set_directory then
 * counts the volumes through DiskSet::volume_path, finds the end record on the last one and joins
 * the directory bytes across volumes.
 */
#include "tools/sfx/read/set_volumes.h"

#include <filesystem>
#include <initializer_list>
#include <map>

#include "core/config_block.h"
#include "platform/bytes.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

// Uses the error_code overload, so an unresolvable path does not throw. lexical normalisation
// drops "." and ".." steps without touching the file system, so paths built in different ways
// compare equal as strings.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string();
}

namespace {

// The program of a set: the file given when it is a self-extractor with this flag, else the one
// beside it that a first or last .ZIP volume names (NAME.exe for NAME.zip), its endings tried
// in turn; other holds that file, opened once. False when there is none.
bool find_set_program(const InputFile& given, const SfxFile& given_sfx, uint32_t flag,
                      std::initializer_list<const char*> endings, SfxFile& program,
                      std::string& program_path, std::unique_ptr<InputFile>& other) {
    namespace fs = std::filesystem;
    // Starts from the given file. When it is already a self-extractor, no sibling is looked at, so
    // a given self-extractor without the flag yields false even if a sibling would qualify.
    program = given_sfx;
    program_path = absolute_path(given.path());
    if (!program.self_extractor) {
        for (const char* ext : endings) {
            std::string candidate = span_volume_path(program_path, ext);
            std::error_code ec;
            std::string ignored;
            // Skips the given file itself, which happens when it already has this ending, and
            // anything that is not a regular file. The error code keeps a failed stat from
            // throwing.
            if (candidate == program_path || !fs::is_regular_file(candidate, ec)) continue;
            auto file = std::make_unique<InputFile>();
            // A sibling that cannot be opened is passed over rather than failing the search, and
            // its open message is discarded.
            if (!file->open(candidate, ignored)) continue;
            SfxFile found = read_sfx_file(file->bytes());
            if (!found.self_extractor || !(found.config.flags & flag)) continue;
            program = found;
            program_path = candidate;
            // Ownership of the opened sibling moves to the caller, so its bytes can be read again
            // without a second open.
            other = std::move(file);
            break;
        }
    }
    return program.self_extractor && (program.config.flags & flag);
}

}  // namespace

bool find_disk_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error) {
    namespace fs = std::filesystem;
    // Cleared first because the callers tell two outcomes apart: false with an empty error means
    // the file is in no set, and false with a message means a set was recognised but cannot be
    // used.
    error.clear();
    std::string own = absolute_path(given.path());
    std::unique_ptr<InputFile> other;
    SfxFile program;
    std::string program_path;
    // .EXE is tried before .exe; both spellings matter on a case-sensitive file system.
    if (!find_set_program(given, given_sfx, SFX_SPANNED, {".EXE", ".exe"}, program, program_path,
                          other))
        return false;
    set.program = program_path;
    set.exe_volumes = (program.config.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    fs::path folder = fs::path(program_path).parent_path();
    // Example: the program /x/disk1/NAME.EXE gives the root /x, under which the other disks'
    // folders are expected. A program in /x/other is rejected with a message.
    if (folder.filename() != "disk1") {
        error = program_path + " is disk 1 of a set, but not in a folder named disk1 beside "
                "the other disks' folders (disk2, ...)";
        return false;
    }
    set.root = folder.parent_path().string();
    // The first .ZIP volume given: only a volume beside a set's program counts.
    if (other && (set.exe_volumes || own != set.volume_path(1))) return false;
    // When the program itself was given, other is empty and program_file stays empty.
    set.program_file = std::move(other);
    return true;
}

bool find_part_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error) {
    // As in find_disk_set, an empty error on a false return means "not a set".
    error.clear();
    std::string own = absolute_path(given.path());
    std::unique_ptr<InputFile> other;
    SfxFile program;
    std::string program_path;
    // Here .exe is tried before .EXE, the reverse of the disk-set order.
    if (!find_set_program(given, given_sfx, SFX_PARTS, {".exe", ".EXE"}, program, program_path,
                          other))
        return false;
    // The part count comes from the program's configuration block. That block is in the sibling's
    // bytes when a sibling was opened, otherwise in the given file's bytes, at the offset
    // read_sfx_file reported.
    Bytes block = (other ? other->bytes() : given.bytes()).subspan(size_t(program.config_offset));
    unsigned parts = le16(block.data() + CONFIG_OFFSET_PART_COUNT);
    // A count of 0 or 1 is reported as a malformed set rather than treated as no set.
    if (parts < 2) {
        error = program_path + " says it has parts beside it, but counts " +
                std::to_string(parts);
        return false;
    }
    // Only the last part beside the program counts as the set given.
    if (other && own != part_path(program_path, parts - 1, parts)) return false;
    set.program = program_path;
    set.parts = parts;
    set.program_file = std::move(other);
    return true;
}

bool read_set_directory(const DiskSet& set, const InputFile& given,
                        std::vector<uint8_t>& directory, unsigned& entries, std::string& error) {
    // Each volume read is opened once; the file given is one of them already.
    std::string given_path = absolute_path(given.path());
    // Files opened here live until the function returns, which keeps every Bytes view valid until
    // its contents are copied into directory. operator[] creates a null entry the first time a
    // disk is asked for.
    std::map<unsigned, std::unique_ptr<InputFile>> opened;
    auto volume = [&](unsigned disk, Bytes& bytes) {
        std::string path = set.volume_path(disk);
        // Both sides are absolute, normal paths, so the given file is matched and reused however
        // its path was first written.
        if (path == given_path) {
            bytes = given.bytes();
            return true;
        }
        std::unique_ptr<InputFile>& file = opened[disk];
        std::string ignored;
        if (!file) {
            file = std::make_unique<InputFile>();
            if (!file->open(path, ignored)) return false;
        }
        bytes = file->bytes();
        return true;
    };
    // The end record closes the last volume; the disks are counted until one is missing.
    unsigned disks = 0;
    std::error_code ec;
    // With no part count, volumes 1, 2, ... are counted until the first missing one. With a count,
    // the counting stops at that count. Example: parts = 3 and only volumes 1 and 2 present gives
    // disks = 2, reported below as part 3 of 3 missing.
    while ((set.parts == 0 || disks < set.parts) &&
           std::filesystem::is_regular_file(set.volume_path(disks + 1), ec))
        ++disks;
    if (set.parts != 0 && disks < set.parts) {
        error = "part " + std::to_string(disks + 1) + " of " + std::to_string(set.parts) +
                " is missing: " + set.volume_path(disks + 1);
        return false;
    }
    Bytes last;
    if (disks == 0 || !volume(disks, last)) {
        error = "no volume on disk 1: " + set.volume_path(1);
        return false;
    }
    // The end record whose comment ends the volume, searched from the end.
    zip::EndRecord end;
    // The scan starts at the last offset where a whole fixed record fits and moves back one byte
    // at a time. If the volume is shorter than a record, the loop never runs and found stays
    // false.
    size_t at = last.size() >= zip::EndRecord::SIZE ? last.size() - zip::EndRecord::SIZE : 0;
    bool found = false;
    for (; last.size() >= zip::EndRecord::SIZE; --at) {
        // A candidate counts only if it decodes and its length reaches exactly the end of the
        // volume, so record-like bytes earlier in the file are passed over.
        if (zip::decode(last, at, end) && at + end.length() == last.size()) {
            found = true;
            break;
        }
        // The scan stops at offset 0, or once the record would start farther from the end than the
        // fixed size plus the longest comment, since no valid record can start earlier.
        if (at == 0 || last.size() - at > zip::EndRecord::SIZE + END_COMMENT_MAX) break;
    }
    if (!found) {
        error = "no end of central directory record on disk " + std::to_string(disks) + " (" +
                set.volume_path(disks) + "); the disk after it may be missing";
        return false;
    }
    // end.disk is zero-based, so an end record found on the third volume must say 2.
    if (end.disk + 1u != disks) {
        error = "the end record is of disk " + std::to_string(end.disk + 1) +
                ", found on disk " + std::to_string(disks);
        return false;
    }
    entries = end.entries;
    directory.clear();
    // central_disk is zero-based too. Gathering starts on that volume at central_offset and
    // continues from offset 0 on each following volume until central_size bytes are held or the
    // volumes run out. Example: central_size 500 with 300 bytes after the offset takes those 300,
    // then 200 from the start of the next volume.
    for (unsigned disk = end.central_disk + 1u;
         directory.size() < end.central_size && disk <= disks; ++disk) {
        Bytes bytes;
        if (!volume(disk, bytes)) {
            error = "cannot read the volume on disk " + std::to_string(disk) + ": " +
                    set.volume_path(disk);
            return false;
        }
        size_t from = disk == end.central_disk + 1u ? end.central_offset : 0;
        // An offset past the volume's end stops the gathering, and the size check below then
        // reports the shortfall.
        if (from > bytes.size()) break;
        size_t take = std::min<size_t>(end.central_size - directory.size(), bytes.size() - from);
        directory.insert(directory.end(), bytes.begin() + from, bytes.begin() + from + take);
    }
    if (directory.size() != end.central_size) {
        error = "the central directory lies outside the volumes";
        return false;
    }
    return true;
}

}  // namespace sfx
