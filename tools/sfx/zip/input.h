// The one way kestro-sfx reads a file it is given: opened once and mapped (read into memory
// when it cannot be mapped, as a pipe), then handed to every parser as a byte span. The
// descriptor stays open as long as the object, so that long ranges can be copied or summed
// through it without keeping them in memory, and without opening the file again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sfx/zip/formats.h"

namespace sfx {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False with the reason (without the path) when path cannot be opened or read, or is a
    // folder.
    bool open(const std::string& path, std::string& error);

    const std::string& path() const { return path_; }
    Bytes bytes() const { return {data_, size_}; }
    uint64_t size() const { return size_; }
    // The open descriptor, or -1 when the file was read into memory.
    int descriptor() const { return mapped_ ? fd_ : -1; }
    // count bytes at offset, read through the descriptor when there is one; false when the
    // file is shorter.
    bool read_at(uint64_t offset, uint8_t* out, size_t count) const;

private:
    std::string path_;
    int fd_ = -1;
    bool mapped_ = false;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> read_;  // the contents of a file that cannot be mapped
};

}  // namespace sfx
