/*
 * Cuts a finished archive into spanned volumes and finds and reads such a set again. split_archive
 * walks the local entries in order through VolumeWriter, which only ever appends to the last
 * volume. Records the extractor reads in one piece are kept whole, and entry data flows across
 * volume ends. The writer remembers each local header's disk and in-volume offset, rewrites the
 * central headers to point at those places, and then fixes the end record's disk fields.
 * find_disk_set decides which spanned program a given file belongs to and roots the set at the
 * parent of its disk1 folder. read_set_directory counts the diskN folders, finds the end record on
 * the last volume, and gathers the central directory across volumes.
 */
#include "tools/sfx/span.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "crypt/zipkeys.h"
#include "startup/config.h"
#include "tools/sfx/aes_entry.h"
#include "tools/sfx/formats.h"
#include "tools/sfx/zip_records.h"

namespace {

// Every member function uses volumes.back(), so at least one volume must exist before any call;
// split_archive creates it first.
struct VolumeWriter {
    const SpanPlan& plan;
    std::vector<std::vector<uint8_t>>& volumes;
    std::string& error;

    uint64_t room(size_t disk) const {
        // Disk 0 has its own room, first_room; every later disk holds disk_size bytes.
        return disk == 0 ? plan.first_room : plan.disk_size;
    }
    uint64_t left() const { return room(volumes.size() - 1) - volumes.back().size(); }
    // Offset of the next byte inside its volume (the first volume has first_offset in front).
    uint32_t position() const {
        // The offset is counted from the start of the file on that disk: with first_offset 40960
        // and 30 bytes already written to the first volume, it is 40990; on later volumes it is
        // just the size.
        return uint32_t(volumes.back().size() + (volumes.size() == 1 ? plan.first_offset : 0));
    }
    uint16_t disk() const { return uint16_t(volumes.size() - 1); }

    bool next_volume() {
        // The set is capped at SPAN_DISKS_MAX volumes; reaching the cap fails with a message
        // rather than growing the list.
        if (volumes.size() >= SPAN_DISKS_MAX) {
            error = "the set would need more than " + std::to_string(SPAN_DISKS_MAX) + " disks";
            return false;
        }
        volumes.emplace_back();
        return true;
    }
    // A record read in one piece: on a fresh volume when it does not fit on this one.
    bool whole(const uint8_t* bytes, size_t n, const char* what) {
        if (n > left()) {
            // Moving to a new volume only helps when the record fits on a full disk; otherwise no
            // layout can place it.
            if (n > plan.disk_size) {
                error = std::string("a ") + what + " of " + std::to_string(n) +
                        " bytes does not fit on a disk of " + std::to_string(plan.disk_size) +
                        " bytes";
                return false;
            }
            if (!next_volume()) return false;
        }
        volumes.back().insert(volumes.back().end(), bytes, bytes + n);
        return true;
    }
    // Entry data: fills each volume to its end.
    bool spread(const uint8_t* bytes, size_t n) {
        while (n > 0) {
            // A new volume is opened only when the current one is full, so each volume is filled
            // to its exact room: with 100 bytes left, 250 bytes go as 100 here and 150 on the next
            // volume when disk_size is 200.
            if (left() == 0 && !next_volume()) return false;
            size_t take = size_t(std::min<uint64_t>(n, left()));
            volumes.back().insert(volumes.back().end(), bytes, bytes + take);
            bytes += take;
            n -= take;
        }
        return true;
    }
};

}  // namespace

bool split_archive(Bytes archive, const ZipLayout& layout, const SpanPlan& plan,
                   std::vector<std::vector<uint8_t>>& volumes, std::string& error) {
    volumes.assign(1, {});
    VolumeWriter out{plan, volumes, error};
    uint8_t marker[SIGNATURE_SIZE];
    // Disk 1 begins with the spanning signature, ahead of the first local header.
    set_le32(marker, SIG_SPANNING);
    if (!out.whole(marker, SIGNATURE_SIZE, "spanning signature")) return false;

    // Where each entry's local header went, in the order of the central directory.
    std::vector<std::pair<uint16_t, uint32_t>> placed;
    const uint8_t* base = archive.data();
    Bytes entries = archive.first(layout.central_offset);
    size_t at = 0;
    zip::LocalHeader local;
    while (zip::decode(entries, at, local)) {
        if (!inside(at, local.length(), entries.size())) {
            error = "damaged archive: an entry runs into the central directory";
            return false;
        }
        // The extractor reads an encryption header in one piece right after the local header
        // (an AES entry's salt and verification value), and an AES entry's authentication code
        // in one piece after its data.
        AesField aes{};
        bool is_aes = is_aes_entry(local.method, local.flags,
                                   entries.subspan(at + local.extra_at(), local.extra_length), aes);
        // An AES entry's sealed header is its salt plus verifier; any other encrypted entry uses
        // ENCRYPTION_HEADER_SIZE.
        size_t header = is_aes ? aes_salt_size(aes.strength) + AES_VERIFIER_SIZE
                               : size_t(ENCRYPTION_HEADER_SIZE);
        // The min calls keep data from going negative: when packed_size is below the header size,
        // sealed takes every byte, and code and data are 0.
        size_t sealed = (local.flags & FLAG_ENCRYPTED)
                            ? std::min<size_t>(header, local.packed_size)
                            : 0;
        size_t code = is_aes ? std::min<size_t>(AES_CODE_SIZE, local.packed_size - sealed) : 0;
        size_t head = local.length() + sealed;
        size_t data = local.packed_size - sealed - code;
        size_t tail = code + ((local.flags & FLAG_DESCRIPTOR) ? zip::Descriptor::SIZE : 0);
        if (!inside(at, head + data + tail, entries.size())) {
            error = "damaged archive: an entry runs into the central directory";
            return false;
        }
        if (!out.whole(base + at, head, "local header")) return false;
        // The offset after the move: the header starts the bytes just placed.
        placed.emplace_back(out.disk(), out.position() - uint32_t(head));
        if (!out.spread(base + at + head, data)) return false;
        if (tail && !out.whole(base + at + head + data, tail,
                               is_aes ? "authentication code" : "data descriptor"))
            return false;
        at += head + data + tail;
    }
    // The walk must end exactly at the central directory and must have found as many entries as
    // the layout counts.
    if (at != layout.central_offset || placed.size() != layout.entries) {
        error = "damaged archive: the local headers do not lead to the central directory";
        return false;
    }

    // Central headers in the order of the local ones (as both the packer and the normaliser
    // lay them down), each pointing at its disk and its offset there.
    uint16_t central_disk = out.disk();
    uint32_t central_offset = out.position();
    std::vector<uint16_t> headers_on_disk;
    Bytes directory = archive.first(layout.end_record_offset);
    size_t c = layout.central_offset;
    // The i-th central header is paired with the i-th local header placed, which holds only while
    // both follow the same order.
    for (size_t i = 0; i < placed.size(); ++i) {
        zip::CentralHeader central;
        if (!zip::decode(directory, c, central) || !inside(c, central.length(), directory.size())) {
            error = "damaged archive: central directory";
            return false;
        }
        // The header is copied so the input archive stays untouched; encode overwrites the disk
        // and offset fields in the copy.
        std::vector<uint8_t> header(base + c, base + c + central.length());
        central.disk = placed[i].first;
        central.local_offset = placed[i].second;
        zip::encode(central, header.data());
        if (!out.whole(header.data(), header.size(), "central directory header")) return false;
        // The first header's own place is taken after whole() may have opened a new volume, so the
        // directory's start never points at the end of the previous volume.
        if (i == 0) {
            central_disk = out.disk();
            central_offset = out.position() - uint32_t(header.size());
        }
        // A per-disk count of central headers, of which only the end record's disk is used below.
        headers_on_disk.resize(out.disk() + 1u, 0);
        ++headers_on_disk[out.disk()];
        c += header.size();
    }
    zip::EndRecord end;
    if (!zip::decode(archive, layout.end_record_offset, end)) {
        error = "damaged archive: no end record";
        return false;
    }
    // The end record together with its comment, up to the end of the archive.
    std::vector<uint8_t> end_bytes(base + layout.end_record_offset, base + archive.size());
    if (end_bytes.size() > plan.disk_size) {
        error = "the end of central directory record does not fit on a disk";
        return false;
    }
    // The move to a new volume happens before the disk fields are filled, so end.disk names the
    // volume the record actually lands on; the final whole() then needs no move.
    if (end_bytes.size() > out.left() && !out.next_volume()) return false;
    // With no entries, the empty directory is placed where the end record starts.
    if (placed.empty()) {
        central_disk = out.disk();
        central_offset = out.position();
    }
    // The resize makes the index valid even when the end record's disk holds no central header.
    headers_on_disk.resize(out.disk() + 1u, 0);
    end.disk = out.disk();
    end.central_disk = central_disk;
    end.entries_on_disk = headers_on_disk[out.disk()];
    end.central_offset = central_offset;
    zip::encode(end, end_bytes.data());
    return out.whole(end_bytes.data(), end_bytes.size(), "end of central directory record");
}

// For disk 3 this gives "PKBACK# 003".
std::string span_label(unsigned disk) {
    char text[16];
    std::snprintf(text, sizeof text, "PKBACK# %03u", disk);
    return text;
}

// "1440k" gives 1474560, "2M" gives 2097152, and "", "k" or "12x" give false; digits stop being
// accepted once the value passes 0xFFFFFFFF.
bool parse_span_size(const std::string& text, uint64_t& bytes) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (n > 0xFFFFFFFFull) return false;
        n = n * 10 + uint64_t(text[i++] - '0');
    }
    if (i == 0) return false;
    std::string rest = text.substr(i);
    if (rest == "k" || rest == "K") n *= 1024;
    else if (rest == "m" || rest == "M") n *= 1024 * 1024;
    else if (!rest.empty()) return false;
    bytes = n;
    return true;
}

// The extension after the last dot of the final name is replaced: "dir/setup.exe" with ".ZIP"
// gives "dir/setup.ZIP", while "a.b/setup" gives "a.b/setup.ZIP" because that dot lies in the
// folder name.
std::string span_volume_path(const std::string& program, const char* ext) {
    size_t name = program.find_last_of('/');
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = program.find_last_of('.');
    if (dot == std::string::npos || dot < name) dot = program.size();
    return program.substr(0, dot) + ext;
}

std::string DiskSet::disk_folder(unsigned disk) const {
    return root + "/disk" + std::to_string(disk);
}

std::string DiskSet::volume_name() const {
    // Only the program's file name is used, with .EXE or .ZIP according to exe_volumes, so every
    // disk folder holds a volume of that name.
    std::string name = std::filesystem::path(program).filename().string();
    return span_volume_path(name, exe_volumes ? ".EXE" : ".ZIP");
}

std::string DiskSet::volume_path(unsigned disk) const {
    return disk_folder(disk) + "/" + volume_name();
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string();
}

bool find_disk_set(const InputFile& given, const SfxFile& given_sfx, DiskSet& set,
                   std::string& error) {
    namespace fs = std::filesystem;
    error.clear();
    // An absolute, normalised path, so that it can be compared as a string with volume_path
    // results.
    std::string own = absolute_path(given.path());
    // The program: the file given, else one beside it when that is a first .ZIP volume.
    std::unique_ptr<InputFile> other;
    SfxFile program = given_sfx;
    std::string program_path = own;
    if (!program.self_extractor) {
        // A given disk1/setup.ZIP leads here to disk1/setup.EXE, and then to disk1/setup.exe.
        for (const char* ext : {".EXE", ".exe"}) {
            std::string candidate = span_volume_path(own, ext);
            std::error_code ec;
            std::string ignored;
            if (candidate == own || !fs::is_regular_file(candidate, ec)) continue;
            auto file = std::make_unique<InputFile>();
            if (!file->open(candidate, ignored)) continue;
            SfxFile found = read_sfx_file(file->bytes());
            // Only a self-extractor with SFX_SPANNED set can be the program of a set.
            if (!found.self_extractor || !(found.config.flags & SFX_SPANNED)) continue;
            program = found;
            program_path = candidate;
            other = std::move(file);
            break;
        }
    }
    if (!program.self_extractor || !(program.config.flags & SFX_SPANNED)) return false;
    set.program = program_path;
    set.exe_volumes = (program.config.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    fs::path folder = fs::path(program_path).parent_path();
    // The layout is root/disk1, root/disk2, and so on, so the program's folder must be named disk1
    // and its parent becomes the root.
    if (folder.filename() != "disk1") {
        error = program_path + " is disk 1 of a set, but not in a folder named disk1 beside "
                "the other disks' folders (disk2, ...)";
        return false;
    }
    set.root = folder.parent_path().string();
    // The first .ZIP volume given: only a volume beside a set's program counts.
    if (other && (set.exe_volumes || own != set.volume_path(1))) return false;
    // The program file opened here is kept alive in the set rather than dropped.
    set.program_file = std::move(other);
    return true;
}

bool read_set_directory(const DiskSet& set, const InputFile& given,
                        std::vector<uint8_t>& directory, unsigned& entries, std::string& error) {
    // Each volume read is opened once; the file given is one of them already.
    std::string given_path = absolute_path(given.path());
    // Each opened volume stays in this map until the function returns, so the Bytes views handed
    // out stay valid meanwhile.
    std::map<unsigned, std::unique_ptr<InputFile>> opened;
    auto volume = [&](unsigned disk, Bytes& bytes) {
        std::string path = set.volume_path(disk);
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
    while (std::filesystem::is_regular_file(set.volume_path(disks + 1), ec)) ++disks;
    Bytes last;
    if (disks == 0 || !volume(disks, last)) {
        error = "no volume on disk 1: " + set.volume_path(1);
        return false;
    }
    // The end record whose comment ends the volume, searched from the end.
    zip::EndRecord end;
    // The search runs backwards from the last place a record could start and stops at 0 or once
    // the comment would exceed END_COMMENT_MAX; a record counts only if its comment ends exactly
    // at the end of the volume.
    size_t at = last.size() >= zip::EndRecord::SIZE ? last.size() - zip::EndRecord::SIZE : 0;
    bool found = false;
    for (; last.size() >= zip::EndRecord::SIZE; --at) {
        if (zip::decode(last, at, end) && at + end.length() == last.size()) {
            found = true;
            break;
        }
        if (at == 0 || last.size() - at > zip::EndRecord::SIZE + END_COMMENT_MAX) break;
    }
    if (!found) {
        error = "no end of central directory record on disk " + std::to_string(disks) + " (" +
                set.volume_path(disks) + "); the disk after it may be missing";
        return false;
    }
    // end.disk counts from 0 while the disks counted here are numbered from 1, so the record must
    // lie on the last disk found.
    if (end.disk + 1u != disks) {
        error = "the end record is of disk " + std::to_string(end.disk + 1) +
                ", found on disk " + std::to_string(disks);
        return false;
    }
    entries = end.entries;
    directory.clear();
    // Reading starts on the central directory's disk and continues until central_size bytes are
    // gathered or the volumes run out.
    for (unsigned disk = end.central_disk + 1u;
         directory.size() < end.central_size && disk <= disks; ++disk) {
        Bytes bytes;
        if (!volume(disk, bytes)) {
            error = "cannot read the volume on disk " + std::to_string(disk) + ": " +
                    set.volume_path(disk);
            return false;
        }
        // Only the first volume read starts at central_offset; each later volume is read from its
        // first byte.
        size_t from = disk == end.central_disk + 1u ? end.central_offset : 0;
        // An offset past the end of the volume stops the loop, and the size check below then
        // reports the error.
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
