/*
 * Turns command-line inputs into PackEntry records, then into one ZIP archive held in a byte
 * vector. collect_entries stats each input, walks folders recursively, checks every name (valid
 * UTF-8, length, creatable on Windows), sorts by name and rejects duplicates. pack_entries then
 * reads each file, deflates or stores it, and optionally encrypts it with AES or the PKWARE
 * cipher. It appends the local header, name, extra field and data for each entry while the central
 * directory grows in a separate buffer that follows all entries, before the end record. Every
 * offset stored inside the archive includes base_offset, and progress_update is called for each
 * entry and each deflate slice.
 */
#include "tools/sfx/pack.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "crypt/zipkeys.h"
#include "engine/names.h"
#include "engine/utf8_names.h"
#include "platform/bytes.h"
#include "tools/sfx/aes_entry.h"
#include "tools/sfx/entry_names.h"
#include "tools/sfx/formats.h"
#include "tools/sfx/input.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/zip_records.h"

namespace fs = std::filesystem;

namespace {

// stat follows symlinks, so a link to a file gets its target's time and mode. The low 16 bits of
// st_mode keep both the file type and the permission bits.
bool stat_entry(const std::string& path, PackEntry& e, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = about(path, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    dos_time_from_unix(int64_t(st.st_mtime), e.dos_time, e.dos_date);
    e.mode = uint32_t(st.st_mode) & 0xFFFF;
    return true;
}

bool add_entry(std::vector<PackEntry>& entries, std::string name, const std::string& source,
               bool folder, std::string& error) {
    // The '/' is added before the checks, so the length limit and the name checks see folder names
    // as they will be stored.
    if (folder) name += '/';
    // Names are stored as UTF-8, which is what Linux names are by convention; bytes that are
    // not would turn into other characters or none on Windows.
    if (!utf8_is_valid((const uint8_t*)name.data(), name.size())) {
        error = about(escaped_name(source), "file name is not valid UTF-8");
        return false;
    }
    // The limit is applied to text_units of the name, not to its byte count.
    if (text_units(name.data(), name.size()) > ENTRY_NAME_MAX) {
        error = "entry name longer than " + std::to_string(ENTRY_NAME_MAX) +
                " characters: " + escaped_name(name);
        return false;
    }
    // Linux allows what the self-extractor refuses to create on Windows (COM1, a:b, a?).
    std::string created;
    // Any fault code other than NAME_SAFE rejects the whole run, and the message names the entry.
    if (int fault = created_name(name, created); fault != NAME_SAFE) {
        error = "entry " + escaped_name(name) + ": " + name_fault_text(fault);
        return false;
    }
    PackEntry e;
    e.name = std::move(name);
    e.source = source;
    e.folder = folder;
    if (!stat_entry(source, e, error)) return false;
    entries.push_back(std::move(e));
    return true;
}

// The name an input gets in the archive: its last path component, taken from the absolute
// path so that "dir/", "." and "../dir" name the folder itself.
std::string input_base_name(const std::string& input) {
    std::error_code ec;
    // Example: "../dir/" run from /home/u/x normalises to "/home/u/dir/", the slash is stripped
    // and the name is "dir"; "." gives "x". The loop stops at one character, so "/" stays "/", and
    // its empty filename is refused by collect_entries.
    fs::path abs = fs::absolute(fs::path(input), ec).lexically_normal();
    std::string s = abs.generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s).filename().generic_string();
}

// Each entry is named base + "/" + its path relative to root; add_entry adds the trailing '/' for
// folders. With directory_options::none the iterator does not descend into linked folders.
bool walk_folder(const std::string& root, const std::string& base,
                 std::vector<PackEntry>& entries, std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        error = about(root, "cannot read the folder: " + ec.message());
        return false;
    }
    for (; it != end; it.increment(ec)) {
        // An error from increment or symlink_status ends the loop and is reported after it.
        if (ec) break;
        const fs::directory_entry& item = *it;
        std::string rel = item.path().lexically_relative(root).generic_string();
        std::string name = base + "/" + rel;
        std::string source = item.path().string();
        fs::file_status own = item.symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(own)) {
            if (!add_entry(entries, name, source, true, error)) return false;
        } else if (fs::is_regular_file(own) ||
                   (fs::is_symlink(own) && fs::is_regular_file(item.status(ec)))) {
            if (!add_entry(entries, name, source, false, error)) return false;
        } else {
            error = about(source, "not a regular file or folder (links to folders are not "
                                  "followed)");
            return false;
        }
    }
    if (ec) {
        error = about(root, "cannot read the folder: " + ec.message());
        return false;
    }
    return true;
}


// The input goes to the encoder in slices of this size, and after each the caller hears how
// far it got: the progress line moves within a large file.
constexpr size_t DEFLATE_SLICE = 1u << 20;

// windowBits -15 gives raw deflate with no zlib header, as ZIP method 8 stores it. The output is
// sized once by deflateBound for the whole input, so a slice left partly unread counts as
// Z_BUF_ERROR. Empty input finishes at once with Z_FINISH. Success is only Z_STREAM_END. A 3 MiB
// file reports 1, 2 and 3 MiB.
template <class Progress>
bool deflate_raw(Bytes in, std::vector<uint8_t>& out, Progress consumed) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, uLong(in.size())));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = Z_OK;
    for (size_t at = 0; rc == Z_OK;) {
        size_t slice = std::min(in.size() - at, DEFLATE_SLICE);
        z.next_in = const_cast<Bytef*>(in.data() + at);
        z.avail_in = uInt(slice);
        at += slice;
        // The bound holds for the whole stream: each slice is taken whole.
        rc = deflate(&z, at == in.size() ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_OK && z.avail_in != 0) rc = Z_BUF_ERROR;
        consumed(at);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// getrandom may return fewer bytes than asked, so the loop continues; an interrupted call is
// retried and any other error fails.
bool random_bytes(uint8_t* out, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= size_t(got);
    }
    return true;
}

}  // namespace

// DOS time is hour<<11 | minute<<5 | second/2, and the date is (year-1980)<<9 | month<<5 | day.
// tm_year counts from 1900, so 80 and 207 bound the 7-bit year field. Example: 14:30:17 gives
// 28672+960+8 = 29640, and 17 seconds is stored as 8 and reads back as 16.
void dos_time_from_unix(int64_t seconds, uint16_t& dos_time, uint16_t& dos_date) {
    time_t t = time_t(seconds);
    struct tm tm {};
    // A time that cannot be converted, or one before 1980, gets the earliest DOS value.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        dos_time = 0;
        dos_date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
        return;
    }
    if (tm.tm_year > 207) {
        dos_time = uint16_t((23 << 11) | (59 << 5) | 29);  // 2107-12-31 23:59:58
        dos_date = uint16_t((127 << 9) | (12 << 5) | 31);
        return;
    }
    dos_time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool collect_entries(const std::vector<std::string>& inputs, std::vector<PackEntry>& entries,
                     std::string& error) {
    entries.clear();
    for (const std::string& input : inputs) {
        std::error_code ec;
        // fs::status follows links, so an input that is a link to a folder is walked, unlike the
        // linked folders found inside a walk.
        fs::file_status st = fs::status(input, ec);
        if (ec || !fs::exists(st)) {
            error = about(input, "no such file or folder");
            return false;
        }
        std::string base = input_base_name(input);
        if (base.empty() || base == "." || base == "..") {
            error = about(input, "cannot name an archive entry after it");
            return false;
        }
        if (fs::is_directory(st)) {
            if (!add_entry(entries, base, input, true, error)) return false;
            if (!walk_folder(input, base, entries, error)) return false;
        } else if (fs::is_regular_file(st)) {
            if (!add_entry(entries, base, input, false, error)) return false;
        } else {
            error = about(input, "not a regular file or folder");
            return false;
        }
    }
    // Sorting puts equal names side by side, so one pass finds duplicates: inputs a/x and b/x both
    // give "x".
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) {
            error = "two inputs give the same entry name: " + escaped_name(entries[i].name);
            return false;
        }
    // The entry count must fit the end record's 16-bit fields.
    if (entries.size() > 0xFFFF) {
        error = "more than 65535 entries";
        return false;
    }
    return true;
}

bool pack_entries(const std::vector<PackEntry>& entries, const char* password, bool zipcrypto,
                  uint32_t base_offset, std::vector<uint8_t>& archive, ZipLayout& layout,
                  std::string& error) {
    archive.clear();
    layout = ZipLayout{};
    std::vector<uint8_t> central;
    std::vector<uint8_t> packed, extra;
    uint64_t bytes_read = 0;
    for (const PackEntry& e : entries) {
        progress_update(uint64_t(&e - entries.data()), bytes_read);
        zip::LocalHeader local;
        local.version_needed = 10;
        for (unsigned char c : e.name)
            if (c >= 0x80) local.flags = FLAG_UTF8_NAME;  // ASCII names stay unflagged
        uint64_t size = 0;
        packed.clear();
        extra.clear();
        if (e.folder) {
            local.version_needed = 20;
        } else {
            InputFile file;
            if (!file.open(e.source, error)) {
                error = about(e.source, error);
                return false;
            }
            Bytes data = file.bytes();
            size = data.size();
            bytes_read += size;
            if (size > 0xFFFFFFFFull) {
                error = about(e.source, "file too large for a ZIP without ZIP64");
                return false;
            }
            local.crc = uint32_t(crc32(0L, data.data(), uInt(data.size())));
            std::vector<uint8_t> deflated;
            size_t index = size_t(&e - entries.data());
            // The report is the earlier files' bytes plus how far deflate got: with 10 MB before
            // and a 3 MB file, the slices report 11, 12 and 13 MB.
            auto moved = [&](uint64_t done) { progress_update(index, bytes_read - size + done); };
            // Deflated output is kept only when it is strictly smaller; empty files, failed
            // deflate and incompressible data are stored as read.
            if (!data.empty() && deflate_raw(data, deflated, moved) &&
                deflated.size() < data.size()) {
                local.method = zip::METHOD_DEFLATED;
                local.flags |= zip::FLAG_MAXIMUM;
                local.version_needed = 20;
                packed.swap(deflated);
            } else {
                packed.assign(data.begin(), data.end());
            }
            if (password != nullptr && !zipcrypto) {
                if (!aes_seal(password, local.method, packed, extra, error)) return false;
                local.method = zip::METHOD_AES;
                local.crc = 0;  // the AE-2 form
                local.flags |= zip::FLAG_ENCRYPTED;
                local.version_needed = AES_VERSION_NEEDED;
            } else if (password != nullptr) {
                // 11 random bytes and the check byte (high byte of the CRC), all encrypted.
                uint8_t header[ENCRYPTION_HEADER_SIZE];
                // A reader decrypts the header and compares its last byte with the CRC's high byte
                // to test the password. Header bytes go through the keys first, because each
                // output depends on every byte before it.
                if (!random_bytes(header, ENCRYPTION_HEADER_SIZE - 1)) {
                    error = "no random bytes for the encryption header";
                    return false;
                }
                header[ENCRYPTION_HEADER_SIZE - 1] = uint8_t(local.crc >> 24);
                PkwareKeys keys(password);
                std::vector<uint8_t> sealed(ENCRYPTION_HEADER_SIZE + packed.size());
                for (size_t i = 0; i < ENCRYPTION_HEADER_SIZE; ++i)
                    sealed[i] = keys.encrypt(header[i]);
                for (size_t i = 0; i < packed.size(); ++i)
                    sealed[ENCRYPTION_HEADER_SIZE + i] = keys.encrypt(packed[i]);
                packed.swap(sealed);
                local.flags |= zip::FLAG_ENCRYPTED;
                local.version_needed = 20;
            }
        }
        // The limit check includes base_offset, since the stub sits before the archive.
        uint64_t local_offset = uint64_t(base_offset) + archive.size();
        if (local_offset + zip::LocalHeader::SIZE + e.name.size() + extra.size() + packed.size() >
            OFFSET_LIMIT) {
            error = "the self-extractor would be larger than 2 GiB";
            return false;
        }
        layout.total_uncompressed += size;
        local.dos_time = e.dos_time;
        local.dos_date = e.dos_date;
        // Both casts are exact: size was checked against 32 bits and the packed data against the
        // limit above.
        local.packed_size = uint32_t(packed.size());
        local.size = uint32_t(size);
        local.name_length = uint16_t(e.name.size());
        local.extra_length = uint16_t(extra.size());
        zip::append(local, archive);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
        archive.insert(archive.end(), extra.begin(), extra.end());
        archive.insert(archive.end(), packed.begin(), packed.end());

        zip::CentralHeader c = zip::central_for(local);
        c.extra_length = local.extra_length;
        c.made_by = (3 << 8) | 20;  // Unix, so that the mode bits are kept
        // The high 16 bits hold the Unix mode; 0x10 is the MS-DOS directory attribute.
        c.external_attributes = (e.mode << 16) | (e.folder ? 0x10 : 0);
        c.local_offset = uint32_t(local_offset);
        zip::append(c, central);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), extra.begin(), extra.end());
    }
    // layout.central_offset counts from the start of the archive, while the end record's
    // central_offset at central_at includes base_offset.
    layout.central_offset = uint32_t(archive.size());
    layout.central_size = uint32_t(central.size());
    layout.entries = uint16_t(entries.size());
    uint64_t central_at = uint64_t(base_offset) + archive.size();
    if (central_at + central.size() + zip::EndRecord::SIZE > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    archive.insert(archive.end(), central.begin(), central.end());
    layout.end_record_offset = uint32_t(archive.size());
    zip::EndRecord end;
    end.entries_on_disk = end.entries = layout.entries;
    end.central_size = layout.central_size;
    end.central_offset = uint32_t(central_at);
    zip::append(end, archive);
    return true;
}
