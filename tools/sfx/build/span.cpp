#include "tools/sfx/build/span.h"

#include <algorithm>

#include "core/config_block.h"
#include "crypt/zipkeys.h"
#include "tools/sfx/build/aes_entry.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/zip/disk_set.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/zip/records.h"

namespace sfx {

namespace {

struct VolumeWriter {
    const SpanPlan& plan;
    Volumes& volumes;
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

// Divides the archive into the volumes of a set of disks of disk_size bytes. Disk 1 holds the
// program, whose file is padded to the file alignment: with .ZIP volumes the first volume gets
// what is left beside it; with .EXE volumes the first volume is the program, and its archive
// part ends at an aligned size so that no padding follows data that continues on disk 2.
bool plan_span(uint64_t disk_size, bool exe_volumes, uint32_t archive_start,
               uint32_t file_alignment, Bytes archive,
               const ZipLayout& layout, Volumes& volumes, std::string& error) {
    uint64_t program = (uint64_t(archive_start) + file_alignment - 1) / file_alignment *
                       file_alignment;
    SpanPlan plan;
    plan.disk_size = disk_size;
    // The first volume needs room at least for the spanning signature and one local header.
    constexpr uint64_t FIRST_MIN = SIGNATURE_SIZE + zip::LocalHeader::SIZE;
    uint64_t usable = exe_volumes ? disk_size / file_alignment * file_alignment : disk_size;
    uint64_t taken = exe_volumes ? archive_start : program;
    if (usable < taken + FIRST_MIN) {
        error = "--span " + std::to_string(disk_size) + " leaves no room on disk 1: the program " +
                "takes " + std::to_string(program) + " bytes; give at least " +
                std::to_string(program + FIRST_MIN + file_alignment) + " bytes";
        return false;
    }
    plan.first_room = usable - taken;
    plan.first_offset = exe_volumes ? archive_start : 0;
    if (!split_archive(archive, layout, plan, volumes, error)) {
        error = "--span " + std::to_string(disk_size) + ": " + error;
        return false;
    }
    if (exe_volumes && uint64_t(archive_start) + volumes[0].size() > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    return true;
}

}  // namespace

bool split_archive(Bytes archive, const ZipLayout& layout, const SpanPlan& plan,
                   Volumes& volumes, std::string& error) {
    volumes.assign(1, {});
    VolumeWriter out{plan, volumes, error};
    uint8_t marker[SIGNATURE_SIZE];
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
        size_t header = is_aes ? aes_salt_size(aes.strength) + AES_VERIFIER_SIZE
                               : size_t(ENCRYPTION_HEADER_SIZE);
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
    for (size_t i = 0; i < placed.size(); ++i) {
        zip::CentralHeader central;
        if (!zip::decode(directory, c, central) || !inside(c, central.length(), directory.size())) {
            error = "damaged archive: central directory";
            return false;
        }
        std::vector<uint8_t> header(base + c, base + c + central.length());
        central.disk = placed[i].first;
        central.local_offset = placed[i].second;
        zip::encode(central, header.data());
        if (!out.whole(header.data(), header.size(), "central directory header")) return false;
        if (i == 0) {
            central_disk = out.disk();
            central_offset = out.position() - uint32_t(header.size());
        }
        headers_on_disk.resize(out.disk() + 1u, 0);
        ++headers_on_disk[out.disk()];
        c += header.size();
    }
    zip::EndRecord end;
    if (!zip::decode(archive, layout.end_record_offset, end)) {
        error = "damaged archive: no end record";
        return false;
    }
    std::vector<uint8_t> end_bytes(base + layout.end_record_offset, base + archive.size());
    if (end_bytes.size() > plan.disk_size) {
        error = "the end of central directory record does not fit on a disk";
        return false;
    }
    if (end_bytes.size() > out.left() && !out.next_volume()) return false;
    if (placed.empty()) {
        central_disk = out.disk();
        central_offset = out.position();
    }
    headers_on_disk.resize(out.disk() + 1u, 0);
    end.disk = out.disk();
    end.central_disk = central_disk;
    end.entries_on_disk = headers_on_disk[out.disk()];
    end.central_offset = central_offset;
    zip::encode(end, end_bytes.data());
    return out.whole(end_bytes.data(), end_bytes.size(), "end of central directory record");
}

int split_into_volumes(const BuildOptions& o, const StubImage& stub, PlannedArchive& archive,
                       Volumes& volumes) {
    if (o.span_size == 0) return SFX_GO_ON;
    std::string error;
    bool exe_volumes = (o.flags & SFX_SPAN_EXE_VOLUMES) != 0;
    if (!plan_span(o.span_size, exe_volumes, uint32_t(stub.archive_start), stub.pe.file_alignment,
                   archive_bytes(archive.plan), archive.layout, volumes, error))
        return fail(SFX_EXIT_FAILED, "", error);
    // With .EXE volumes the program carries the first volume; else it has no archive.
    archive.plan = ArchivePlan{};
    if (exe_volumes) archive.plan.rest = volumes[0];
    archive.layout.end_record_offset = 0;  // a set's end record lies on its last disk
    return SFX_GO_ON;
}

}  // namespace sfx
