#include "tools/sfx/build/pack.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/zip_format.h"
#include "crypt/zipkeys.h"
#include "engine/names.h"
#include "platform/bytes.h"
#include "tools/sfx/build/aes_entry.h"
#include "tools/sfx/build/piece_deflate.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/records.h"

namespace fs = std::filesystem;

namespace sfx {

namespace {

bool stat_entry(const std::string& path, PackEntry& e, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = about(path, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    dos_time_from_unix(int64_t(st.st_mtime), e.dos_time, e.dos_date);
    e.size = uint64_t(st.st_size);
    e.mode = uint32_t(st.st_mode) & 0xFFFF;
    return true;
}

bool add_entry(std::vector<PackEntry>& entries, std::string name, const std::string& source,
               bool folder, std::string& error) {
    if (folder) name += '/';
    // Names are stored as UTF-8, which is what Linux names are by convention; bytes that are
    // not would turn into other characters or none on Windows.
    if (!utf8_is_valid((const uint8_t*)name.data(), name.size())) {
        error = about(escaped_name(source), "file name is not valid UTF-8");
        return false;
    }
    if (text_units(name.data(), name.size()) > ENTRY_NAME_MAX) {
        error = "entry name longer than " + std::to_string(ENTRY_NAME_MAX) +
                " characters: " + escaped_name(name);
        return false;
    }
    // Linux allows what the self-extractor refuses to create on Windows (COM1, a:b, a?).
    std::string created;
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
    fs::path abs = fs::absolute(fs::path(input), ec).lexically_normal();
    std::string s = abs.generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s).filename().generic_string();
}

bool walk_folder(const std::string& root, const std::string& base,
                 std::vector<PackEntry>& entries, std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        error = about(root, "cannot read the folder: " + ec.message());
        return false;
    }
    for (; it != end; it.increment(ec)) {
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

// The memory the compressing side may take: the workers' compressors and pieces, and the
// pieces done and waiting for the writer. With the rest of the process the builder stays
// under 64 MB whatever the size of a file (bench/build_memory.sh).
constexpr uint64_t WORK_MEMORY = 48u << 20;
// Pieces waiting for the writer beyond one per worker, and small files ahead per worker.
constexpr uint64_t PIECES_WAITING = 2;
constexpr size_t UNITS_PER_WORKER = 8;
// A file is read in slices of this size, and after each the caller hears how much came: the
// progress line moves within a large file.
constexpr size_t READ_SLICE = 1u << 20;

// A local header with a ZIP64 block (both sizes) for a file that may need one: what
// compressing may add (stored blocks, a block joining two pieces, encryption) kept in mind.
bool local_needs_zip64(uint64_t size) {
    uint64_t most = size + size / 8192 + 64 * (size / PIECE_SIZE + 1) + 64;
    return most >= ZIP64_MARK_32;
}

// One piece of a file (a file of up to PIECE_SIZE bytes is one), or a folder's place in the
// queue; what a worker made of it waits for the writer.
struct PackUnit {
    size_t entry = 0;
    uint64_t offset = 0, length = 0;
    uint64_t budget = 0;  // its share of the bytes ahead: its length as planned
    bool first = false, last = false;
    std::vector<uint8_t> out;
    uint32_t crc = 0;
    bool deflated = false;  // a whole file: Deflate shrank it
    bool done = false;
    std::string error;
};

using ReadProgress = std::function<void(uint64_t bytes)>;

// Reads up to count bytes at offset of fd, in slices: how many there were, or -1 on an error.
ssize_t read_piece(int fd, uint64_t offset, uint8_t* out, size_t count, const ReadProgress& read) {
    size_t have = 0;
    while (have < count) {
        ssize_t n = ::pread(fd, out + have, std::min(count - have, READ_SLICE),
                            off_t(offset + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        have += size_t(n);
        read(uint64_t(n));
    }
    return ssize_t(have);
}

// Reads and compresses one unit on a worker: a whole file as the builder always has (stored
// when Deflate does not shrink it), or one piece of a larger file with the history before it.
void pack_unit(PackUnit& unit, const PackEntry& e, PieceCompressor& compressor, int level,
               std::vector<uint8_t>& buffer, const ReadProgress& read) {
    int fd = ::open(e.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        unit.error = about(e.source, std::string("cannot read: ") + std::strerror(errno));
        return;
    }
    bool whole = unit.first && unit.last;
    size_t history = whole || level == 0 ? 0 : size_t(std::min<uint64_t>(unit.offset, PIECE_HISTORY));
    buffer.resize(history + size_t(unit.length));
    ssize_t got = read_piece(fd, unit.offset - history, buffer.data(), buffer.size(), read);
    int read_errno = errno;
    ::close(fd);
    const uint8_t* data = buffer.data() + history;
    if (got < 0) {
        unit.error = about(e.source, std::string("cannot read: ") + std::strerror(read_errno));
        return;
    }
    if (size_t(got) < buffer.size()) {
        // A whole file that shrank is packed as it is read; a piece of a file must be whole.
        if (!whole) {
            unit.error = about(e.source, "the file shrank while it was packed");
            return;
        }
        unit.length = uint64_t(got);
    }
    size_t n = size_t(unit.length);
    unit.crc = uint32_t(libdeflate_crc32(0, data, n));
    if (whole) {
        unit.deflated = level > 0 && compressor.whole(data, n, unit.out) > 0;
        if (!unit.deflated) unit.out.assign(data, data + n);
        unit.out.shrink_to_fit();
        return;
    }
    if (level == 0) {
        unit.out.assign(data, data + n);
        return;
    }
    if (!compressor.piece(data, n, data - history, history, unit.last, unit.out, unit.error))
        unit.error = about(e.source, unit.error);
}

// The workers take units in order, as far ahead of the writer as the budget allows; the writer
// takes them back in the same order, so that the archive does not depend on which worker
// finished first.
class PackQueue {
public:
    PackQueue(std::vector<PackUnit>& units, size_t workers)
        : units_(units),
          ahead_units_(workers * UNITS_PER_WORKER),
          ahead_bytes_((workers + PIECES_WAITING) * PIECE_SIZE) {}

    // The next unit for a worker, or null when there is none or the pack stopped.
    PackUnit* claim() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopped_ || next_claim_ == units_.size()) return nullptr;
            PackUnit& unit = units_[next_claim_];
            bool room = next_claim_ - next_write_ < ahead_units_ &&
                        (bytes_ == 0 || bytes_ + unit.budget <= ahead_bytes_);
            if (room) {
                bytes_ += unit.budget;
                ++next_claim_;
                return &unit;
            }
            changed_.wait(lock);
        }
    }
    void finish(PackUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        unit.done = true;
        changed_.notify_all();
    }
    // Waits for the writer's next unit.
    PackUnit& next_done() {
        std::unique_lock<std::mutex> lock(mutex_);
        PackUnit& unit = units_[next_write_];
        changed_.wait(lock, [&] { return unit.done; });
        return unit;
    }
    void written(PackUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        unit.out = std::vector<uint8_t>();
        bytes_ -= unit.budget;
        ++next_write_;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::vector<PackUnit>& units_;
    size_t ahead_units_;
    uint64_t ahead_bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_claim_ = 0, next_write_ = 0;
    uint64_t bytes_ = 0;
    bool stopped_ = false;
};

// Writes through a block of its own: headers and names are small, data goes straight out. A
// local header is completed once its file is packed, in the block or on disk.
class PackWriter {
public:
    explicit PackWriter(int fd) : fd_(fd) {}
    bool put(const uint8_t* data, size_t n) {
        if (block_.size() + n > BLOCK && !drain()) return false;
        written_ += n;
        if (n >= BLOCK) {
            flushed_ += n;
            return write_all(fd_, data, n);
        }
        block_.insert(block_.end(), data, data + n);
        return true;
    }
    bool put(const std::vector<uint8_t>& bytes) { return put(bytes.data(), bytes.size()); }
    bool drain() {
        bool ok = write_all(fd_, block_.data(), block_.size());
        flushed_ += block_.size();
        block_.clear();
        return ok;
    }
    // Writes bytes over what was written at offset.
    bool patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint64_t at = offset + i;
            if (at >= flushed_) {
                block_[size_t(at - flushed_)] = bytes[i];
            } else {
                size_t n = size_t(std::min<uint64_t>(bytes.size() - i, flushed_ - at));
                if (::pwrite(fd_, bytes.data() + i, n, off_t(at)) != ssize_t(n)) return false;
                i += n - 1;
            }
        }
        return true;
    }
    uint64_t written() const { return written_; }

private:
    static constexpr size_t BLOCK = 1u << 20;
    int fd_;
    std::vector<uint8_t> block_;
    uint64_t written_ = 0, flushed_ = 0;
};

// An entry's encryption as the writer applies it, piece after piece, in order.
class Sealer {
public:
    ~Sealer() { aes_zip_end(&aes_); }
    // The bytes that open the data: the AES salt and verification value, or the traditional
    // encryption header (its check byte the high byte of the CRC, which the writer knows).
    bool begin(const PackSettings& settings, uint32_t crc, std::vector<uint8_t>& head,
               std::string& error) {
        head.clear();
        if (settings.password == nullptr) return true;
        if (!settings.zipcrypto) {
            aes_on_ = true;
            head.resize(aes_salt_size(AES_256) + AES_VERIFIER_SIZE);
            if (!random_bytes(head.data(), aes_salt_size(AES_256))) {
                error = "no random bytes for the AES salt";
                return false;
            }
            if (!aes_zip_begin(&aes_, settings.password, AES_256, head.data(),
                               head.data() + aes_salt_size(AES_256))) {
                error = "the cryptography library cannot encrypt with AES";
                return false;
            }
            return true;
        }
        keys_on_ = true;
        uint8_t header[ENCRYPTION_HEADER_SIZE];
        if (!random_bytes(header, ENCRYPTION_HEADER_SIZE - 1)) {
            error = "no random bytes for the encryption header";
            return false;
        }
        header[ENCRYPTION_HEADER_SIZE - 1] = uint8_t(crc >> 24);
        // zlib's CRC-32 table holds what the stub's own holds.
        zipkeys_start(&keys_, get_crc_table(), settings.password);
        for (uint8_t b : header) head.push_back(zipkeys_encrypt(&keys_, b));
        return true;
    }
    bool seal(std::vector<uint8_t>& data, std::string& error) {
        if (aes_on_ && !aes_zip_encrypt(&aes_, data.data(), UINT(data.size()))) {
            error = "the cryptography library failed while encrypting with AES";
            return false;
        }
        if (keys_on_)
            for (uint8_t& b : data) b = zipkeys_encrypt(&keys_, b);
        return true;
    }
    // What closes the data: an AES entry's authentication code.
    bool end(std::vector<uint8_t>& tail, std::string& error) {
        tail.clear();
        if (!aes_on_) return true;
        tail.resize(AES_CODE_SIZE);
        if (!aes_zip_code(&aes_, tail.data())) {
            error = "the cryptography library failed while encrypting with AES";
            return false;
        }
        return true;
    }

private:
    AesStream aes_{};
    bool aes_on_ = false, keys_on_ = false;
    ZipKeys keys_{};
};

// The CRC-32 of the first size bytes of a file, read ahead of its pieces: the traditional
// encryption's header needs it before the data.
bool crc_of_file(const std::string& path, uint64_t size, uint32_t& crc, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(READ_SLICE);
    crc = 0;
    bool ok = fd >= 0;
    for (uint64_t at = 0; ok && at < size;) {
        size_t n = size_t(std::min<uint64_t>(size - at, buffer.size()));
        ok = read_piece(fd, at, buffer.data(), n, [](uint64_t) {}) == ssize_t(n);
        if (ok) crc = uint32_t(libdeflate_crc32(crc, buffer.data(), n)), at += n;
    }
    if (fd >= 0) ::close(fd);
    if (!ok) error = about(path, std::string("cannot read: ") + std::strerror(errno));
    return ok;
}

}  // namespace

void dos_time_from_unix(int64_t seconds, uint16_t& dos_time, uint16_t& dos_date) {
    time_t t = time_t(seconds);
    struct tm tm {};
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
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) {
            error = "two inputs give the same entry name: " + escaped_name(entries[i].name);
            return false;
        }
    return true;
}


unsigned pack_threads(unsigned asked) {
    if (asked > 0) return asked;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

unsigned pack_workers(unsigned asked, int level) {
    uint64_t each = piece_worker_memory(level) + PIECE_SIZE;  // and its piece waiting
    uint64_t room = (WORK_MEMORY - PIECES_WAITING * PIECE_SIZE) / each;
    return unsigned(std::max<uint64_t>(1, std::min<uint64_t>(pack_threads(asked), room)));
}

bool pack_entries(const std::vector<PackEntry>& entries, const PackSettings& settings, int out,
                  uint64_t& size, std::string& error) {
    size = 0;
    // Large buffers come from the system and go back to it when freed, so that what the
    // pieces took is not kept by the allocator after them.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    std::vector<PackUnit> units;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        if (e.folder) continue;
        uint64_t pieces = e.size <= PIECE_SIZE ? 1 : (e.size + PIECE_SIZE - 1) / PIECE_SIZE;
        for (uint64_t k = 0; k < pieces; ++k) {
            PackUnit unit;
            unit.entry = i;
            unit.offset = k * PIECE_SIZE;
            unit.length = pieces == 1 ? e.size : std::min(PIECE_SIZE, e.size - unit.offset);
            unit.budget = unit.length;
            unit.first = k == 0;
            unit.last = k + 1 == pieces;
            units.push_back(std::move(unit));
        }
    }
    size_t workers = std::max<size_t>(
        1, std::min<size_t>(pack_workers(settings.threads, settings.level),
                            std::max<size_t>(units.size(), 1)));
    PackQueue queue(units, workers);
    // Workers tell what they read, the writer which file it is at: one line, under one lock.
    std::mutex progress_lock;
    uint64_t files_written = 0, bytes_read = 0;
    ReadProgress read = [&](uint64_t bytes) {
        std::lock_guard<std::mutex> lock(progress_lock);
        bytes_read += bytes;
        progress_update(files_written, bytes_read);
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            PieceCompressor compressor(settings.level);
            std::vector<uint8_t> buffer;
            while (PackUnit* unit = queue.claim()) {
                if (!compressor.ready())
                    unit->error = "cannot allocate the Deflate compressor";
                else
                    pack_unit(*unit, entries[unit->entry], compressor, settings.level, buffer,
                              read);
                queue.finish(*unit);
            }
        });

    PackWriter writer(out);
    std::vector<uint8_t> central, bytes;
    bool ok = true;
    auto failed = [&](const std::string& why) {
        error = why;
        ok = false;
    };
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        const PackEntry& e = entries[i];
        {
            std::lock_guard<std::mutex> lock(progress_lock);
            files_written = i;
            progress_update(files_written, bytes_read);
        }
        zip::LocalHeader local;
        local.version_needed = VERSION_DEFAULT;
        if (!is_ascii(e.name)) local.flags = FLAG_UTF8_NAME;  // ASCII names stay unflagged
        local.dos_time = e.dos_time;
        local.dos_date = e.dos_date;
        local.name_length = uint16_t(e.name.size());
        uint64_t local_offset = writer.written();
        zip::Wide wide;
        wide.local_offset = local_offset;
        std::vector<uint8_t> extra;  // the AES field, both headers'
        bool zip64_local = false;
        if (e.folder) {
            local.version_needed = VERSION_DEFLATE;
            bytes.clear();
            zip::append(local, bytes);
            bytes.insert(bytes.end(), e.name.begin(), e.name.end());
            if (!writer.put(bytes)) failed(std::string("cannot write the archive: ") + std::strerror(errno));
        } else {
            PackUnit* first = &queue.next_done();
            if (!first->error.empty()) {
                failed(first->error);
                break;
            }
            bool whole = first->last;
            bool deflated = whole ? first->deflated : settings.level > 0;
            if (deflated) {
                local.method = METHOD_DEFLATED;
                if (settings.level >= 8) local.flags |= FLAG_MAXIMUM;
                local.version_needed = VERSION_DEFLATE;
            }
            // The traditional encryption's header needs the CRC first: a file in pieces is
            // read once more for it.
            uint32_t crc_ahead = first->crc;
            if (settings.password && settings.zipcrypto && !whole &&
                !crc_of_file(e.source, e.size, crc_ahead, error)) {
                ok = false;
                break;
            }
            Sealer sealer;
            std::vector<uint8_t> head, tail;
            if (!sealer.begin(settings, crc_ahead, head, error)) {
                ok = false;
                break;
            }
            if (settings.password && !settings.zipcrypto) {
                uint8_t field[AES_FIELD_SIZE];
                aes_field_write(field, AesField{AE_2, AES_256, local.method});
                zip::append_extra({EXTRA_AES, Bytes(field, AES_FIELD_SIZE)}, extra);
                local.method = METHOD_AES;
                local.flags |= FLAG_ENCRYPTED;
                local.version_needed = VERSION_AES;
            } else if (settings.password) {
                local.flags |= FLAG_ENCRYPTED;
                local.version_needed = VERSION_DEFLATE;
            }
            zip64_local = local_needs_zip64(e.size);
            std::vector<uint8_t> local_extra;
            if (zip64_local) {
                zip::Zip64Marks both;
                both.size = both.packed_size = true;
                zip::append_zip64(both, wide, local_extra);
                if (local.version_needed < VERSION_ZIP64) local.version_needed = VERSION_ZIP64;
            }
            local_extra.insert(local_extra.end(), extra.begin(), extra.end());
            local.extra_length = uint16_t(local_extra.size());
            // Written now, completed with the CRC and sizes once the data is.
            bytes.clear();
            zip::append(local, bytes);
            bytes.insert(bytes.end(), e.name.begin(), e.name.end());
            bytes.insert(bytes.end(), local_extra.begin(), local_extra.end());
            if (!writer.put(bytes) || !writer.put(head)) {
                failed(std::string("cannot write the archive: ") + std::strerror(errno));
                break;
            }
            uint64_t packed = head.size();
            uint32_t crc = 0;
            for (PackUnit* unit = first;; unit = &queue.next_done()) {
                if (!unit->error.empty()) {
                    failed(unit->error);
                    break;
                }
                crc = uint32_t(crc32_combine64(crc, unit->crc, z_off64_t(unit->length)));
                wide.size += unit->length;
                if (!sealer.seal(unit->out, error)) {
                    ok = false;
                    break;
                }
                packed += unit->out.size();
                if (!writer.put(unit->out)) {
                    failed(std::string("cannot write the archive: ") + std::strerror(errno));
                    break;
                }
                bool last = unit->last;
                queue.written(*unit);
                if (last) break;
            }
            if (!ok) break;
            if (settings.password && settings.zipcrypto && crc != crc_ahead) {
                failed(about(e.source, "the file changed while it was packed"));
                break;
            }
            if (!sealer.end(tail, error) || !writer.put(tail)) {
                if (error.empty()) error = std::string("cannot write the archive: ") + std::strerror(errno);
                ok = false;
                break;
            }
            packed += tail.size();
            wide.packed_size = packed;
            local.crc = settings.password && !settings.zipcrypto ? 0 : crc;  // AE-2: none
            if (zip64_local) {
                local.size = local.packed_size = ZIP64_MARK_32;
            } else if (packed >= ZIP64_MARK_32) {
                failed(about(e.source, "it grew too large while it was packed"));
                break;
            } else {
                local.packed_size = uint32_t(packed);
                local.size = uint32_t(wide.size);
            }
            bytes.clear();
            zip::append(local, bytes);
            if (zip64_local) {
                bytes.insert(bytes.end(), e.name.begin(), e.name.end());
                zip::Zip64Marks both;
                both.size = both.packed_size = true;
                zip::append_zip64(both, wide, bytes);
            }
            if (!writer.patch(local_offset, bytes)) {
                failed(std::string("cannot write the archive: ") + std::strerror(errno));
                break;
            }
        }
        zip::CentralHeader c = zip::central_for(local);
        c.made_by = (SYSTEM_UNIX << 8) | VERSION_DEFLATE;  // so that the mode bits are kept
        c.external_attributes = (e.mode << 16) | (e.folder ? 0x10 : 0);
        zip::Zip64Marks marks;
        marks.size = wide.size >= ZIP64_MARK_32;
        marks.packed_size = wide.packed_size >= ZIP64_MARK_32;
        marks.local_offset = wide.local_offset >= ZIP64_MARK_32;
        c.size = marks.size ? ZIP64_MARK_32 : uint32_t(wide.size);
        c.packed_size = marks.packed_size ? ZIP64_MARK_32 : uint32_t(wide.packed_size);
        c.local_offset = marks.local_offset ? ZIP64_MARK_32 : uint32_t(wide.local_offset);
        std::vector<uint8_t> central_extra;
        if (marks.any()) {
            zip::append_zip64(marks, wide, central_extra);
            c.made_by = (SYSTEM_UNIX << 8) | VERSION_ZIP64;
            if (c.version_needed < VERSION_ZIP64) c.version_needed = VERSION_ZIP64;
        }
        central_extra.insert(central_extra.end(), extra.begin(), extra.end());
        c.extra_length = uint16_t(central_extra.size());
        zip::append(c, central);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), central_extra.begin(), central_extra.end());
    }
    queue.stop();
    for (std::thread& t : threads) t.join();
    if (!ok) return false;
    // The end records: ZIP64 ones where the working file's values need them.
    uint64_t central_at = writer.written();
    bool zip64 = entries.size() > ZIP64_MARK_16 || central_at >= ZIP64_MARK_32 ||
                 central.size() >= ZIP64_MARK_32;
    bytes.clear();
    if (zip64) {
        zip::Zip64End z;
        z.made_by = (SYSTEM_UNIX << 8) | VERSION_ZIP64;
        z.version_needed = VERSION_ZIP64;
        z.entries_on_disk = z.entries = entries.size();
        z.central_size = central.size();
        z.central_offset = central_at;
        zip::append(z, bytes);
        zip::Zip64Locator l;
        l.end_offset = central_at + central.size();
        zip::append(l, bytes);
    }
    zip::EndRecord end;
    end.entries_on_disk = end.entries = uint16_t(std::min<uint64_t>(entries.size(), ZIP64_MARK_16));
    end.central_size = central.size() >= ZIP64_MARK_32 ? ZIP64_MARK_32 : uint32_t(central.size());
    end.central_offset = central_at >= ZIP64_MARK_32 ? ZIP64_MARK_32 : uint32_t(central_at);
    zip::append(end, bytes);
    if (!writer.put(central) || !writer.put(bytes) || !writer.drain()) {
        error = std::string("cannot write the archive: ") + std::strerror(errno);
        return false;
    }
    size = writer.written();
    return true;
}

}  // namespace sfx
