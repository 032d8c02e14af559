/*
 * Turns files and folders into the local-record part of a ZIP archive, with the central directory
 * and end record built in memory. collect_entries walks the inputs, checks every name through
 * add_entry and records each entry's size, mode and DOS time, then sorts the list. pack_entries
 * gives each entry a PackJob. Worker threads claim jobs through PackQueue and run pack_one, which
 * reads, checksums, compresses and encrypts the file. The calling thread writes finished jobs
 * strictly in entry order through PackWriter. The queue's shared counters limit how many jobs, and
 * how many bytes, are read before the writer reaches them.
 */
#include "tools/sfx/build/pack.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <libdeflate.h>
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
#include "tools/sfx/progress.h"
#include "tools/sfx/zip/entry_names.h"
#include "tools/sfx/zip/formats.h"
#include "tools/sfx/zip/input.h"
#include "tools/sfx/zip/records.h"

namespace fs = std::filesystem;

namespace sfx {

namespace {

// stat follows symbolic links, so a link to a file gets its target's time, size and mode. The size
// is only a read-ahead budget, because pack_one packs whatever read_whole finds.
bool stat_entry(const std::string& path, PackEntry& e, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = about(path, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    dos_time_from_unix(int64_t(st.st_mtime), e.dos_time, e.dos_date);
    e.size = uint64_t(st.st_size);
    // The low 16 bits hold the file type and permission bits, which later fill the high half of
    // the external attributes.
    e.mode = uint32_t(st.st_mode) & 0xFFFF;
    return true;
}

// The checks run in a fixed order: UTF-8, then length, then whether the name can be created on
// Windows, and only then stat. On any failure error is set and entries is left unchanged. The
// folder's '/' is appended first, so the length check counts it.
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
    // Example: "dir/" becomes "/home/x/dir/" and then "dir" once the slash is stripped. "."
    // normalizes to "/home/x/" and gives "x". "/" keeps its single slash and has an empty
    // filename, which collect_entries refuses.
    fs::path abs = fs::absolute(fs::path(input), ec).lexically_normal();
    std::string s = abs.generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s).filename().generic_string();
}

bool walk_folder(const std::string& root, const std::string& base,
                 std::vector<PackEntry>& entries, std::string& error) {
    std::error_code ec;
    // With no options, the iterator does not descend into links to folders. Listing order does not
    // matter, because collect_entries sorts afterwards.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) {
        error = about(root, "cannot read the folder: " + ec.message());
        return false;
    }
    for (; it != end; it.increment(ec)) {
        // An error while advancing leaves ec set, ends the loop and is reported after it.
        if (ec) break;
        const fs::directory_entry& item = *it;
        std::string rel = item.path().lexically_relative(root).generic_string();
        std::string name = base + "/" + rel;
        std::string source = item.path().string();
        // symlink_status looks at the link itself. A link to a folder is then neither a directory
        // nor a regular file and fails the whole collection, while a link to a file is taken with
        // its target's data.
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


// getrandom may return fewer bytes than asked, so this loops until all n are filled. It retries on
// EINTR and fails on any other error.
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

// How far the workers may run ahead of the writer: files, and bytes of them read and not yet
// written. A file larger than the byte budget is still taken, alone.
constexpr size_t AHEAD_PER_THREAD = 4;
// 8 MiB in all, shared by every worker.
constexpr uint64_t BYTES_AHEAD = 8u << 20;

// One entry on its way: what a worker made of it, waiting for the writer.
struct PackJob {
    const PackEntry* entry = nullptr;
    // The entry's size capped at BYTES_AHEAD, and 0 for folders, so a folder always fits the byte
    // test in claim.
    uint64_t budget = 0;  // its share of BYTES_AHEAD
    // The bytes that follow the header (stored, deflated and/or encrypted). They are freed as soon
    // as they are written.
    std::vector<uint8_t> packed;
    std::vector<uint8_t> extra;  // the AES field
    zip::LocalHeader local;
    // The bytes actually read, which can differ from the size found at collection time.
    uint64_t size = 0;
    // Set only under the queue's mutex, by PackQueue::finish.
    bool done = false;
    // A non-empty error ends the whole pack when the writer reaches this job.
    std::string error;
};

// A file is read in slices of this size, and after each the caller hears how much came: the
// progress line moves within a large file.
constexpr size_t READ_SLICE = 1u << 20;

using ReadProgress = std::function<void(uint64_t bytes)>;

// Reads until EOF rather than up to the stat size. The buffer is one byte larger than st_size, so
// an unchanged file ends with a zero-length read and no resize. Example: st_size 10 gives a buffer
// of 11, one read of 10, then 0. A file that grew makes the buffer double.
bool read_whole(const std::string& path, std::vector<uint8_t>& out, const ReadProgress& read,
                std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = about(path, std::string("cannot read: ") + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Refused before allocating, so a huge file costs no memory.
    if (uint64_t(st.st_size) > 0xFFFFFFFFull) {
        ::close(fd);
        error = about(path, "file too large for a ZIP without ZIP64");
        return false;
    }
    // The file may grow or shrink while it is read: what is read is what is packed.
    out.resize(size_t(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(out.size() * 2);
        // At most READ_SLICE per call, so the progress callback fires at least once per MiB.
        ssize_t n = ::read(fd, out.data() + have, std::min(out.size() - have, READ_SLICE));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = about(path, std::string("cannot read: ") + std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        have += size_t(n);
        read(uint64_t(n));
    }
    ::close(fd);
    out.resize(have);
    // This catches a file that grew past 4 GiB after fstat.
    if (have > 0xFFFFFFFFull) {
        error = about(path, "file too large for a ZIP without ZIP64");
        return false;
    }
    return true;
}

// Reads, checks, compresses and encrypts one file entry (a folder needs nothing). Runs on a
// worker with its own compressor (none at level 0).
void pack_one(PackJob& job, libdeflate_compressor* compressor, const PackSettings& settings,
              const ReadProgress& read) {
    const PackEntry& e = *job.entry;
    zip::LocalHeader& local = job.local;
    // Header fields are set in stages: version and UTF-8 flag here, then the method after
    // compression, then the encryption fields. A folder returns with only the first stage.
    local.version_needed = VERSION_DEFAULT;
    if (!is_ascii(e.name)) local.flags = FLAG_UTF8_NAME;  // ASCII names stay unflagged
    if (e.folder) {
        local.version_needed = VERSION_DEFLATE;
        return;
    }
    std::vector<uint8_t> data;
    if (!read_whole(e.source, data, read, job.error)) return;
    job.size = data.size();
    // The CRC of the plain data. ZipCrypto uses its high byte as the check byte, and AES clears
    // it.
    local.crc = libdeflate_crc32(0, data.data(), data.size());
    // A stored copy unless Deflate makes it smaller: the output may take one byte less at most.
    size_t deflated = 0;
    // The output buffer is one byte smaller than the input, and libdeflate returns 0 when the
    // result does not fit. Deflate is therefore kept only if it saves at least one byte. Example:
    // a 100-byte file that needs 100 bytes compressed is stored. Files of 0 or 1 byte are always
    // stored.
    if (compressor != nullptr && data.size() > 1) {
        job.packed.resize(data.size() - 1);
        deflated = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                               job.packed.data(), job.packed.size());
    }
    if (deflated > 0) {
        job.packed.resize(deflated);
        job.packed.shrink_to_fit();
        local.method = METHOD_DEFLATED;
        if (settings.level >= 8) local.flags |= FLAG_MAXIMUM;
        local.version_needed = VERSION_DEFLATE;
    } else {
        // The plain data moves into packed without a copy. The method stays as set by the header's
        // defaults.
        job.packed.swap(data);
    }
    // Releases whichever buffer is no longer needed: the original data after compression, or the
    // empty one after the swap.
    data = std::vector<uint8_t>();
    const char* password = settings.password;
    if (password != nullptr && !settings.zipcrypto) {
        // aes_seal gets the real method before local.method is replaced by METHOD_AES.
        if (!aes_seal(password, local.method, job.packed, job.extra, job.error)) return;
        local.method = METHOD_AES;
        local.crc = 0;  // the AE-2 form
        local.flags |= FLAG_ENCRYPTED;
        local.version_needed = VERSION_AES;
    } else if (password != nullptr) {
        // 11 random bytes and the check byte (high byte of the CRC), all encrypted.
        uint8_t header[ENCRYPTION_HEADER_SIZE];
        // Only 11 bytes are random. The 12th is set from the CRC just below.
        if (!random_bytes(header, ENCRYPTION_HEADER_SIZE - 1)) {
            job.error = "no random bytes for the encryption header";
            return;
        }
        header[ENCRYPTION_HEADER_SIZE - 1] = uint8_t(local.crc >> 24);
        // zlib's CRC-32 table holds what the stub's own holds.
        ZipKeys keys;
        // The header and the data are encrypted as one stream in that order, so the header bytes
        // advance the keys before the data is encrypted.
        zipkeys_start(&keys, get_crc_table(), password);
        std::vector<uint8_t> sealed(ENCRYPTION_HEADER_SIZE + job.packed.size());
        for (size_t i = 0; i < ENCRYPTION_HEADER_SIZE; ++i)
            sealed[i] = zipkeys_encrypt(&keys, header[i]);
        for (size_t i = 0; i < job.packed.size(); ++i)
            sealed[ENCRYPTION_HEADER_SIZE + i] = zipkeys_encrypt(&keys, job.packed[i]);
        job.packed.swap(sealed);
        local.flags |= FLAG_ENCRYPTED;
        local.version_needed = VERSION_DEFLATE;
    }
}

// The workers take entries in order, as far ahead of the writer as the budget allows; the
// writer takes them back in the same order, so that the archive does not depend on which
// worker finished first.
class PackQueue {
public:
    // ahead_ is the largest number of jobs that may be claimed and not yet written, 4 per thread.
    // Example: 4 threads allow 16.
    PackQueue(std::vector<PackJob>& jobs, size_t threads) : jobs_(jobs), ahead_(threads * AHEAD_PER_THREAD) {}

    // The next job for a worker, or null when there is none or the pack stopped.
    PackJob* claim() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopped_ || next_claim_ == jobs_.size()) return nullptr;
            PackJob& job = jobs_[next_claim_];
            // Both limits must hold. Example: with 6 MiB claimed, a 3 MiB file would bring the
            // total to 9 MiB, past 8 MiB, so the worker waits until written() releases some
            // budget.
            bool room = next_claim_ - next_write_ < ahead_ &&
                        (bytes_ == 0 || bytes_ + job.budget <= BYTES_AHEAD);
            if (room) {
                bytes_ += job.budget;
                ++next_claim_;
                return &job;
            }
            // Woken by finish, written or stop. The loop rechecks everything after each wake-up.
            changed_.wait(lock);
        }
    }
    // Setting done under the lock means next_done's predicate cannot miss it.
    void finish(PackJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        job.done = true;
        changed_.notify_all();
    }
    // Waits for the writer's next job.
    PackJob& next_done() {
        // There is no stop check here. Once every earlier job is written, the job at next_write_
        // always passes claim's test (a gap of 0 and bytes_ of 0), so a running worker takes it
        // and this wait ends.
        std::unique_lock<std::mutex> lock(mutex_);
        PackJob& job = jobs_[next_write_];
        changed_.wait(lock, [&] { return job.done; });
        return job;
    }
    // Must follow every next_done, or the writer would wait on the same job again and workers
    // would stay blocked on the budget.
    void written(PackJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ -= job.budget;
        ++next_write_;
        changed_.notify_all();
    }
    // Jobs already claimed still finish. claim returns null from now on.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::vector<PackJob>& jobs_;
    size_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // next_claim_ is the next job to hand to a worker, and next_write_ the next one the writer
    // takes. Always next_write_ <= next_claim_.
    size_t next_claim_ = 0, next_write_ = 0;
    // The sum of budgets of the jobs that are claimed and not yet written.
    uint64_t bytes_ = 0;
    bool stopped_ = false;
};

// Writes through a block of its own: headers and names are small, data goes straight out.
class PackWriter {
public:
    // Small writes are gathered in a 1 MiB block. written_ counts every byte passed to put,
    // including bytes still in the block, so offsets are exact before anything is flushed.
    explicit PackWriter(int fd) : fd_(fd) {}
    bool put(const uint8_t* data, size_t n) {
        written_ += n;
        // The block is drained before data that would overflow it, which keeps the bytes in order.
        // Example: with 900 KiB held, a 100-byte header is added to the block. A later 2 MiB
        // payload first drains the block, then goes out directly.
        if (block_.size() + n > BLOCK && !drain()) return false;
        if (n >= BLOCK) return write_all(fd_, data, n);
        block_.insert(block_.end(), data, data + n);
        return true;
    }
    // The block is cleared even when writing fails. The caller must drain once at the end.
    bool drain() {
        bool ok = write_all(fd_, block_.data(), block_.size());
        block_.clear();
        return ok;
    }
    uint64_t written() const { return written_; }

private:
    static constexpr size_t BLOCK = 1u << 20;
    int fd_;
    std::vector<uint8_t> block_;
    uint64_t written_ = 0;
};

}  // namespace

void dos_time_from_unix(int64_t seconds, uint16_t& dos_time, uint16_t& dos_date) {
    time_t t = time_t(seconds);
    struct tm tm {};
    // A failed conversion, or any year before 1980 (tm_year counts from 1900), falls back to the
    // earliest DOS date.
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
    // Seconds are halved, because DOS keeps 2-second steps. Example: 13:45:31 gives
    // (13<<11)|(45<<5)|15 = 28079. The date packs years since 1980 into 7 bits, the month into 4
    // and the day into 5.
    dos_time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool collect_entries(const std::vector<std::string>& inputs, std::vector<PackEntry>& entries,
                     std::string& error) {
    entries.clear();
    for (const std::string& input : inputs) {
        std::error_code ec;
        // fs::status follows a link given as an input, so a named link to a folder is added and
        // walked.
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
        // The folder's own "base/" entry comes first, then everything below it, each named
        // "base/relative path".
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
    // std::string compares as unsigned bytes. Sorting makes the archive independent of listing
    // order and puts duplicates next to each other for the check below. Example: inputs "a/x" and
    // "b/x" both give "x".
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) {
            error = "two inputs give the same entry name: " + escaped_name(entries[i].name);
            return false;
        }
    // The end record holds the entry count in 16 bits.
    if (entries.size() > 0xFFFF) {
        error = "more than 65535 entries";
        return false;
    }
    return true;
}


unsigned pack_threads(unsigned asked) {
    if (asked > 0) return asked;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when unknown.
    return cores > 0 ? cores : 1;
}

bool pack_entries(const std::vector<PackEntry>& entries, const PackSettings& settings,
                  uint32_t base_offset, int out, uint64_t& local_size,
                  std::vector<uint8_t>& tail, ZipLayout& layout, std::string& error) {
    tail.clear();
    layout = ZipLayout{};
    std::vector<PackJob> jobs(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        jobs[i].entry = &entries[i];
        jobs[i].budget = entries[i].folder ? 0 : std::min<uint64_t>(entries[i].size, BYTES_AHEAD);
    }
    // At least one thread, and no more than there are entries. Example: 8 cores and 3 entries give
    // 3 threads.
    size_t threads = std::max<size_t>(1, std::min<size_t>(pack_threads(settings.threads),
                                                          std::max<size_t>(entries.size(), 1)));
    PackQueue queue(jobs, threads);
    // Workers tell what they read, the writer which file it is at: one line, under one lock.
    std::mutex progress_lock;
    uint64_t files_written = 0, bytes_read = 0;
    // Called from the workers. The lock keeps the shared counters and the progress line consistent
    // with the writer's updates.
    ReadProgress read = [&](uint64_t bytes) {
        std::lock_guard<std::mutex> lock(progress_lock);
        bytes_read += bytes;
        progress_update(files_written, bytes_read);
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each worker owns its compressor. If allocation fails, each job that worker claims
            // carries the error, and the writer stops at the first such job.
            libdeflate_compressor* compressor =
                settings.level > 0 ? libdeflate_alloc_compressor(settings.level) : nullptr;
            while (PackJob* job = queue.claim()) {
                if (settings.level > 0 && compressor == nullptr)
                    job->error = "cannot allocate the Deflate compressor";
                else
                    pack_one(*job, compressor, settings, read);
                queue.finish(*job);
            }
            libdeflate_free_compressor(compressor);
        });

    PackWriter writer(out);
    std::vector<uint8_t> central, header;
    bool ok = true;
    for (PackJob& job : jobs) {
        const PackEntry& e = *job.entry;
        {
            std::lock_guard<std::mutex> lock(progress_lock);
            // The job's index is the number of files already written.
            files_written = uint64_t(&job - jobs.data());
            progress_update(files_written, bytes_read);
        }
        // Returns the same job as the loop's, since both go in entry order.
        queue.next_done();
        // The first failing job in entry order ends the pack, and nothing after it is written.
        if (!job.error.empty()) {
            error = job.error;
            ok = false;
            break;
        }
        zip::LocalHeader& local = job.local;
        // Stored offsets include base_offset. written() already counts bytes still held in the
        // writer's block.
        uint64_t local_offset = uint64_t(base_offset) + writer.written();
        // Checked before writing, so a record that would pass the limit is not written at all.
        if (local_offset + zip::LocalHeader::SIZE + e.name.size() + job.extra.size() +
                job.packed.size() >
            OFFSET_LIMIT) {
            error = "the self-extractor would be larger than 2 GiB";
            ok = false;
            break;
        }
        layout.total_uncompressed += job.size;
        local.dos_time = e.dos_time;
        local.dos_date = e.dos_date;
        local.packed_size = uint32_t(job.packed.size());
        local.size = uint32_t(job.size);
        local.name_length = uint16_t(e.name.size());
        local.extra_length = uint16_t(job.extra.size());
        header.clear();
        zip::append(local, header);
        header.insert(header.end(), e.name.begin(), e.name.end());
        header.insert(header.end(), job.extra.begin(), job.extra.end());
        if (!writer.put(header.data(), header.size()) ||
            !writer.put(job.packed.data(), job.packed.size())) {
            error = std::string("cannot write the archive: ") + std::strerror(errno);
            ok = false;
            break;
        }
        // Freeing the data before written() hands its budget to another read keeps memory bounded
        // by the read-ahead.
        job.packed = std::vector<uint8_t>();
        queue.written(job);

        zip::CentralHeader c = zip::central_for(local);
        c.extra_length = local.extra_length;
        c.made_by = (SYSTEM_UNIX << 8) | VERSION_DEFLATE;  // so that the mode bits are kept
        // POSIX mode in the high 16 bits. 0x10 is the MS-DOS directory attribute.
        c.external_attributes = (e.mode << 16) | (e.folder ? 0x10 : 0);
        c.local_offset = uint32_t(local_offset);
        zip::append(c, central);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), job.extra.begin(), job.extra.end());
    }
    // Without stop, workers waiting in claim after a break would never return and the join would
    // hang. After success every job is claimed, so claim returns null anyway.
    queue.stop();
    for (std::thread& w : workers) w.join();
    if (!ok) return false;
    if (!writer.drain()) {
        error = std::string("cannot write the archive: ") + std::strerror(errno);
        return false;
    }
    local_size = writer.written();
    // The layout's offsets are relative to out. The end record's central_offset, set further down,
    // includes base_offset.
    layout.central_offset = uint32_t(local_size);
    layout.central_size = uint32_t(central.size());
    layout.entries = uint16_t(entries.size());
    uint64_t central_at = uint64_t(base_offset) + local_size;
    if (central_at + central.size() + zip::EndRecord::SIZE > OFFSET_LIMIT) {
        error = "the self-extractor would be larger than 2 GiB";
        return false;
    }
    tail = std::move(central);
    // The end record begins right after the central directory within tail.
    layout.end_record_offset = uint32_t(local_size + tail.size());
    zip::EndRecord end;
    end.entries_on_disk = end.entries = layout.entries;
    end.central_size = layout.central_size;
    end.central_offset = uint32_t(central_at);
    zip::append(end, tail);
    return true;
}

}  // namespace sfx
