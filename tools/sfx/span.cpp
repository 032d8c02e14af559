#include "tools/sfx/span.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "crypt/zipkeys.h"
#include "startup/config.h"
#include "tools/sfx/formats.h"
#include "tools/sfx/sfx_file.h"

namespace {

struct VolumeWriter {
    const SpanPlan& plan;
    std::vector<std::vector<uint8_t>>& volumes;
    std::string& error;

    uint64_t room(size_t disk) const {
        return disk == 0 ? plan.first_room : plan.disk_size;
    }
    uint64_t left() const { return room(volumes.size() - 1) - volumes.back().size(); }
    // Offset of the next byte inside its volume (the first volume has first_offset in front).
    uint32_t position() const {
        return uint32_t(volumes.back().size() + (volumes.size() == 1 ? plan.first_offset : 0));
    }
    uint16_t disk() const { return uint16_t(volumes.size() - 1); }

    bool next_volume() {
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

bool split_archive(const std::vector<uint8_t>& archive, const ZipLayout& layout,
                   const SpanPlan& plan, std::vector<std::vector<uint8_t>>& volumes,
                   std::string& error) {
    volumes.assign(1, {});
    VolumeWriter out{plan, volumes, error};
    uint8_t marker[4];
    set32(marker, SIG_SPANNING);
    if (!out.whole(marker, 4, "spanning signature")) return false;

    // Where each entry's local header went, in the order of the central directory.
    std::vector<std::pair<uint16_t, uint32_t>> placed;
    const uint8_t* base = archive.data();
    size_t at = 0;
    while (at + LOCAL_FIXED <= layout.central_offset && get32(base + at) == SIG_LOCAL) {
        const uint8_t* h = base + at;
        uint32_t flags = get16(h + 6), size = get32(h + 18);
        // The extractor reads an encryption header in one piece right after the local header.
        size_t sealed = (flags & FLAG_ENCRYPTED) ? std::min<size_t>(ENCRYPTION_HEADER_SIZE, size) : 0;
        size_t head = LOCAL_FIXED + get16(h + 26) + get16(h + 28) + sealed;
        size_t data = size - sealed;
        size_t tail = (flags & FLAG_DESCRIPTOR) ? DESCRIPTOR_SIZE : 0;
        if (at + head + data + tail > layout.central_offset) {
            error = "damaged archive: an entry runs into the central directory";
            return false;
        }
        if (!out.whole(h, head, "local header")) return false;
        // The offset after the move: the header starts the bytes just placed.
        placed.emplace_back(out.disk(), out.position() - uint32_t(head));
        if (!out.spread(h + head, data)) return false;
        if (tail && !out.whole(h + head + data, tail, "data descriptor")) return false;
        at += head + data + tail;
    }
    if (at != layout.central_offset || placed.size() != layout.entries) {
        error = "damaged archive: the local headers do not lead to the central directory";
        return false;
    }

    // Central headers in the order of the local ones (as both the packer and the normaliser
    // lay them down), each pointing at its disk and its offset there.
    uint16_t central_disk = out.disk();
    uint32_t central_offset = out.position();
    std::vector<uint16_t> headers_on_disk;
    size_t c = layout.central_offset;
    for (size_t i = 0; i < placed.size(); ++i) {
        if (c + CENTRAL_FIXED > layout.end_record_offset || get32(base + c) != SIG_CENTRAL) {
            error = "damaged archive: central directory";
            return false;
        }
        size_t n = CENTRAL_FIXED + get16(base + c + 28) + get16(base + c + 30) + get16(base + c + 32);
        std::vector<uint8_t> header(base + c, base + c + n);
        set16(&header[34], placed[i].first);
        set32(&header[42], placed[i].second);
        if (!out.whole(header.data(), n, "central directory header")) return false;
        if (i == 0) {
            central_disk = out.disk();
            central_offset = out.position() - uint32_t(n);
        }
        headers_on_disk.resize(out.disk() + 1u, 0);
        ++headers_on_disk[out.disk()];
        c += n;
    }
    std::vector<uint8_t> end(base + layout.end_record_offset, base + archive.size());
    if (end.size() < END_FIXED || get32(end.data()) != SIG_END) {
        error = "damaged archive: no end record";
        return false;
    }
    if (end.size() > plan.disk_size) {
        error = "the end of central directory record does not fit on a disk";
        return false;
    }
    if (end.size() > out.left() && !out.next_volume()) return false;
    if (placed.empty()) {
        central_disk = out.disk();
        central_offset = out.position();
    }
    headers_on_disk.resize(out.disk() + 1u, 0);
    set16(&end[4], out.disk());
    set16(&end[6], central_disk);
    set16(&end[8], headers_on_disk[out.disk()]);
    set32(&end[16], central_offset);
    return out.whole(end.data(), end.size(), "end of central directory record");
}

std::string span_label(unsigned disk) {
    char text[16];
    std::snprintf(text, sizeof text, "PKBACK# %03u", disk);
    return text;
}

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
    std::string name = std::filesystem::path(program).filename().string();
    return span_volume_path(name, exe_volumes ? ".EXE" : ".ZIP");
}

std::string DiskSet::volume_path(unsigned disk) const {
    return disk_folder(disk) + "/" + volume_name();
}

bool find_disk_set(const std::string& path, DiskSet& set, std::string& error) {
    namespace fs = std::filesystem;
    error.clear();
    std::error_code ec;
    std::string own = fs::absolute(path, ec).lexically_normal().string();
    SfxFile file;
    std::string candidates[3] = {own, span_volume_path(own, ".EXE"), span_volume_path(own, ".exe")};
    for (const std::string& c : candidates) {
        std::string ignored;
        if (!fs::is_regular_file(c, ec) || !load_sfx_file(c, file, ignored)) continue;
        if (!file.self_extractor || !(file.config.flags & SFX_SPANNED)) {
            if (c == own && file.self_extractor) return false;  // a single-file program
            continue;
        }
        set.program = c;
        set.exe_volumes = (file.config.flags & SFX_SPAN_EXE_VOLUMES) != 0;
        fs::path folder = fs::path(c).parent_path();
        if (folder.filename() != "disk1") {
            error = c + " is disk 1 of a set, but not in a folder named disk1 beside the other "
                        "disks' folders (disk2, ...)";
            return false;
        }
        set.root = folder.parent_path().string();
        // The first .ZIP volume given: only a volume beside a set's program counts.
        if (c != own && (set.exe_volumes || own != set.volume_path(1))) return false;
        return true;
    }
    return false;
}

bool read_set_directory(const DiskSet& set, std::vector<uint8_t>& directory, unsigned& entries,
                        std::string& error) {
    // The end record closes the last volume; the disks are counted until one is missing.
    std::vector<uint8_t> last;
    unsigned disks = 0;
    std::error_code ec;
    while (std::filesystem::is_regular_file(set.volume_path(disks + 1), ec)) ++disks;
    if (disks == 0 || !read_whole_file(set.volume_path(disks), last, error)) {
        error = "no volume on disk 1: " + set.volume_path(1);
        return false;
    }
    size_t at = last.size() >= END_FIXED ? last.size() - END_FIXED : std::string::npos;
    for (; at != std::string::npos; --at) {
        if (get32(&last[at]) == SIG_END && at + END_FIXED + get16(&last[at + 20]) == last.size()) break;
        if (at == 0 || last.size() - at > END_FIXED + MAX_COMMENT) {
            at = std::string::npos;
            break;
        }
    }
    if (at == std::string::npos) {
        error = "no end of central directory record on disk " + std::to_string(disks) + " (" +
                set.volume_path(disks) + "); the disk after it may be missing";
        return false;
    }
    unsigned this_disk = get16(&last[at + 4]), first = get16(&last[at + 6]);
    if (this_disk + 1 != disks) {
        error = "the end record is of disk " + std::to_string(this_disk + 1) +
                ", found on disk " + std::to_string(disks);
        return false;
    }
    entries = get16(&last[at + 10]);
    uint32_t size = get32(&last[at + 12]), offset = get32(&last[at + 16]);
    directory.clear();
    for (unsigned disk = first + 1; directory.size() < size && disk <= disks; ++disk) {
        std::vector<uint8_t> volume;
        if (!read_whole_file(set.volume_path(disk), volume, error)) return false;
        size_t from = disk == first + 1 ? offset : 0;
        if (from > volume.size()) break;
        size_t take = std::min<size_t>(size - directory.size(), volume.size() - from);
        directory.insert(directory.end(), volume.begin() + from, volume.begin() + from + take);
    }
    if (directory.size() != size) {
        error = "the central directory lies outside the volumes";
        return false;
    }
    return true;
}
