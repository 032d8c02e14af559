/*
 * Opens a file read-only and gives its bytes through data_ and size_, whether they come from a
 * mapping or from an owned buffer. A regular, non-empty file is mapped. When a pipe or device is
 * given, or the mapping fails, the bytes are read to the end in 64 KiB blocks into read_. read_at
 * copies from memory when the file was read in. It goes through the descriptor with pread when the
 * file is mapped. The destructor undoes whichever of the two was done.
 */
#include "tools/sfx/zip/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sfx {

InputFile::~InputFile() {
    // The const_cast is needed because munmap takes a non-const pointer. When the file was read
    // in, read_ owns the memory and nothing is unmapped.
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
    if (fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "a folder, not a file";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        size_ = size_t(st.st_size);
        // An empty regular file is not mapped, because mmap rejects a length of zero. data_ stays
        // null and size_ stays 0.
        if (size_ == 0) return true;
        void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (at != MAP_FAILED) {
            mapped_ = true;
            data_ = static_cast<const uint8_t*>(at);
            return true;
        }
    }
    // A pipe or a device: its bytes as they come.
    uint8_t block[65536];
    for (;;) {
        ssize_t n = read(fd_, block, sizeof block);
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        read_.insert(read_.end(), block, block + n);
    }
    // data_ points into read_, so read_ must not be resized after this point.
    data_ = read_.data();
    size_ = read_.size();
    return true;
}

bool InputFile::read_at(uint64_t offset, uint8_t* out, size_t count) const {
    if (!inside(offset, count, size_)) return false;
    if (!mapped_) {
        std::memcpy(out, data_ + offset, count);
        return true;
    }
    // pread may return fewer bytes than asked for, so the loop moves on by n until count is used
    // up.
    while (count > 0) {
        ssize_t n = pread(fd_, out, count, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file shrank since it was opened
        out += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return true;
}

}  // namespace sfx
