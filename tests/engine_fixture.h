// Shared set-up for tests that drive the extraction engine on the host: the state as start-up
// leaves it, an archive opened as state.archive_file, scripted message-box answers, and a small
// ZIP writer for the archives the tests need.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "core/abort.h"
#include "core/run_state.h"
#include "core/zip_format.h"
#include "engine/crc32.h"
#include "platform/host_ui.h"
#include "resources/resources.h"
#include "startup/config.h"
#include "startup/engine_state.h"
#include "startup/startup.h"
#include "tests/raw_deflate.h"

// The unsafe-name message as the English pack words it, in printf's form.
inline const char UNSAFE_ENTRY_NAME[] =
    "Unsafe file name in Zip: %s\nIt names a place outside the target folder, a device, or "
    "characters Windows does not allow; unzip operation cancelled.";

namespace engine_fixture {

// Runs fn under an AbortGuard and returns the abort code: 0 when fn returned normally.
// fn must not own objects with destructors: an unwind skips them.
template <class Fn>
int run_guarded(Fn&& fn) {
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) fn();
    guard_end(&guard);
    return guard.code;
}

// Resets everything and sets up what start-up and init_extractor would: the text blocks,
// buffers (zero-filled), CRC table, record signatures, the decoded resource strings. False when
// the resources do not decode.
inline bool prepare_engine() {
    engine_state_begin();
    allocate_run_texts();
    if (!allocate_buffers()) return false;
    state.current_disk = 1;
    build_crc_table();
    form_signatures();
    return run_guarded([] { load_resources(); }) == 0 && state.resources != nullptr;
}

// The kept resource block outlives load_resources by design; tests hand it back.
inline void free_resources() {
    if (!state.resources) return;
    HGLOBAL block = GlobalHandle(state.resources);
    GlobalUnlock(block);
    GlobalFree(block);
    state.resources = nullptr;
    state.caption = state.header_corrupt_text = nullptr;
}

// Closes the files and frees what prepare_engine and the test allocated.
inline void release_engine() { engine_state_end(); }

// Opens path as the archive and names it as the running file (messages quote own_path).
inline bool open_archive(const std::string& path) {
    copy_text(state.own_path, path.c_str(), PATH_TEXT);
    state.archive_file = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    if (state.archive_file == HFILE_ERROR) state.archive_file = 0;
    return state.archive_file != 0;
}

// Answers the next boxes in order; once the list is used up the platform's default answers.
inline void script_answers(std::vector<int> answers) {
    auto queue = std::make_shared<std::deque<int>>(answers.begin(), answers.end());
    host_set_message_handler([queue](const HostMessageBox& box) {
        if (queue->empty()) return host_default_answer(box);
        int answer = queue->front();
        queue->pop_front();
        return answer;
    });
}

// A clock for GetTickCount that runs ms milliseconds per full portion counted in the run
// (bytes_done), from start: the time the UI work sees then follows the output exactly.
inline void clock_per_portion(DWORD ms, DWORD start = 1000) {
    host_set_tick_source([ms, start] { return start + state.bytes_done / PORTION * ms; });
}

// Texts of every box shown so far.
inline std::vector<std::string> box_texts() {
    std::vector<std::string> texts;
    for (const auto& box : host_message_log()) texts.push_back(box.text);
    return texts;
}

// The bytes of a text, for le16 and le32 of platform/bytes.h.
inline const unsigned char* bytes_of(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

inline void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline uint32_t crc_of(const std::string& bytes) {
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), (uInt)bytes.size());
}

// Traditional PKWARE encryption, written here independently of crypt/, for building encrypted
// entries: the 12-byte header (its last byte the check byte) followed by the data.
class TraditionalCipher {
public:
    explicit TraditionalCipher(const std::string& password) {
        for (char c : password) update((uint8_t)c);
    }
    std::string encrypt(const std::string& plain) {
        std::string out;
        for (char c : plain) {
            uint32_t t = (k2_ & 0xFFFF) | 2;
            out += char((uint8_t)c ^ (uint8_t)((t * (t ^ 1)) >> 8));
            update((uint8_t)c);
        }
        return out;
    }

private:
    static uint32_t crc_byte(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void update(uint8_t plain) {
        k0_ = crc_byte(k0_, plain);
        k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
        k2_ = crc_byte(k2_, (uint8_t)(k1_ >> 24));
    }
    uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// The data of an encrypted entry: header of 11 arbitrary bytes and the check byte, then data.
inline std::string encrypt_entry_data(const std::string& password, const std::string& data,
                                      uint8_t check_byte) {
    std::string header = "0123456789a";
    header += char(check_byte);
    return TraditionalCipher(password).encrypt(header + data);
}

// The data of an AES entry as 7-Zip writes it, made here with OpenSSL directly and
// independently of crypt/: the salt (8, 12 or 16 bytes for key sizes 1, 2, 3), the 2-byte
// password verification value, the data in AES counter mode with a little-endian counter from
// 1, and the first 10 bytes of the HMAC-SHA1 of the encrypted data. Keys from
// PBKDF2-HMAC-SHA1 with 1000 rounds: AES key, HMAC key, verification value.
inline std::string aes_entry_data(const std::string& password, const std::string& data,
                                  int strength, uint8_t salt_seed = 7) {
    const int key = 8 + 8 * strength, salt_size = 4 + 4 * strength;
    std::string salt;
    for (int i = 0; i < salt_size; ++i) salt += char(salt_seed + 13 * i);
    std::vector<unsigned char> keys(2 * key + 2);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), (int)password.size(),
                           reinterpret_cast<const unsigned char*>(salt.data()), salt_size, 1000,
                           (int)keys.size(), keys.data());
    const EVP_CIPHER* ecb = strength == 1 ? EVP_aes_128_ecb()
                            : strength == 2 ? EVP_aes_192_ecb()
                                            : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(aes, ecb, nullptr, keys.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(aes, 0);
    std::string sealed = data;
    for (size_t at = 0, n = 1; at < sealed.size(); at += 16, ++n) {
        unsigned char counter[16] = {}, stream[16];
        for (int i = 0; i < 8; ++i) counter[i] = (unsigned char)(n >> (8 * i));
        int made = 0;
        EVP_EncryptUpdate(aes, stream, &made, counter, 16);
        for (size_t i = 0; i < 16 && at + i < sealed.size(); ++i) sealed[at + i] ^= (char)stream[i];
    }
    EVP_CIPHER_CTX_free(aes);
    unsigned char mac[20];
    unsigned int mac_size = 0;
    HMAC(EVP_sha1(), keys.data() + key, key, reinterpret_cast<const unsigned char*>(sealed.data()),
         sealed.size(), mac, &mac_size);
    return salt + std::string(keys.begin() + 2 * key, keys.end()) + sealed +
           std::string(mac, mac + 10);
}

// One entry as the writer lays it down. Sizes and CRC default to the true values; the with_
// setters build damaged or unusual headers.
struct ZipEntry {
    std::string name;
    std::string content;  // the plain bytes of the file
    WORD method = 0;      // 8 deflates content with zlib; any other value stores it as is
    WORD flags = 0;       // bit 3 adds a 16-byte data descriptor after the data
    WORD time = 0x6A2F;   // 13:17:30
    WORD date = 0x5A8C;   // 2025-04-12
    std::string extra;
    std::string central_extra;  // the central header's extra field (the local one: extra)
    std::string comment;  // the central directory's per-file comment
    std::optional<std::string> data;  // the bytes written as the entry's data (default: from content)
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> uncompressed_size;

    explicit ZipEntry(std::string entry_name, std::string entry_content = "")
        : name(std::move(entry_name)), content(std::move(entry_content)) {}
    ZipEntry& with_method(WORD v) { method = v; return *this; }
    ZipEntry& with_flags(WORD v) { flags = v; return *this; }
    ZipEntry& with_time(WORD dos_time, WORD dos_date) { time = dos_time; date = dos_date; return *this; }
    ZipEntry& with_extra(std::string v) { extra = std::move(v); return *this; }
    ZipEntry& with_central_extra(std::string v) { central_extra = std::move(v); return *this; }
    ZipEntry& with_comment(std::string v) { comment = std::move(v); return *this; }
    ZipEntry& with_data(std::string v) { data = std::move(v); return *this; }
    ZipEntry& with_crc(uint32_t v) { crc = v; return *this; }
    ZipEntry& with_compressed_size(uint32_t v) { compressed_size = v; return *this; }
    ZipEntry& with_uncompressed_size(uint32_t v) { uncompressed_size = v; return *this; }
};

// An AES entry: method 99 with the encryption flag and an AES field that names the key size,
// the form (AE-1 keeps the CRC, AE-2 stores 0) and the real method (8 deflates the content).
inline ZipEntry aes_entry(const std::string& name, const std::string& content,
                          const std::string& password, WORD method = 8, int strength = 3,
                          int version = 2) {
    std::string field("\x01\x99\x07\x00", 4);
    field += char(version);
    field += std::string("\0AE", 3);
    field += char(strength);
    field += char(method);
    field += '\0';
    ZipEntry e(name, content);
    std::string stored = method == 8 ? deflate_raw(content) : content;
    e.with_method(99).with_flags(1).with_extra(field).with_data(
        aes_entry_data(password, stored, strength));
    if (version == 2) e.with_crc(0);
    return e;
}

class ZipWriter {
public:
    // Appends a local header with its name, extra field, data and (bit 3) descriptor.
    ZipWriter& add(const ZipEntry& e) {
        std::string data = e.data ? *e.data : e.method == 8 ? deflate_raw(e.content) : e.content;
        uint32_t crc = e.crc ? *e.crc : crc_of(e.content);
        uint32_t csize = e.compressed_size ? *e.compressed_size : (uint32_t)data.size();
        uint32_t usize = e.uncompressed_size ? *e.uncompressed_size : (uint32_t)e.content.size();
        uint32_t offset = (uint32_t)bytes_.size();
        put32(bytes_, SIG_LOCAL);
        put16(bytes_, 20);
        put16(bytes_, e.flags);
        put16(bytes_, e.method);
        put16(bytes_, e.time);
        put16(bytes_, e.date);
        put32(bytes_, crc);
        put32(bytes_, csize);
        put32(bytes_, usize);
        put16(bytes_, (unsigned)e.name.size());
        put16(bytes_, (unsigned)e.extra.size());
        bytes_ += e.name + e.extra + data;
        if (e.flags & FLAG_DESCRIPTOR) {
            put32(bytes_, SIG_DESCRIPTOR);
            put32(bytes_, crc);
            put32(bytes_, csize);
            put32(bytes_, usize);
        }
        std::string c;
        put32(c, SIG_CENTRAL);
        put16(c, 20);
        put16(c, 20);
        put16(c, e.flags);
        put16(c, e.method);
        put16(c, e.time);
        put16(c, e.date);
        put32(c, crc);
        put32(c, csize);
        put32(c, usize);
        put16(c, (unsigned)e.name.size());
        put16(c, (unsigned)e.central_extra.size());
        put16(c, (unsigned)e.comment.size());
        put16(c, 0);
        put16(c, 0);
        put32(c, 0);
        put32(c, offset);
        central_.push_back(c + e.name + e.central_extra + e.comment);
        return *this;
    }
    // Bytes placed as they are at the current end (between records).
    ZipWriter& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    // Local part, central directory and end record.
    std::string finish(const std::string& comment = "") const {
        std::string out = bytes_;
        uint32_t dir_start = (uint32_t)out.size();
        for (const auto& c : central_) out += c;
        uint32_t dir_size = (uint32_t)out.size() - dir_start;
        put32(out, SIG_END);
        put16(out, 0);
        put16(out, 0);
        put16(out, (unsigned)central_.size());
        put16(out, (unsigned)central_.size());
        put32(out, dir_size);
        put32(out, dir_start);
        put16(out, (unsigned)comment.size());
        return out + comment;
    }
    // Only the local part so far (to cut archives short).
    const std::string& local_part() const { return bytes_; }

private:
    std::string bytes_;
    std::vector<std::string> central_;
};

inline void put64(std::string& out, uint64_t v) {
    put32(out, (uint32_t)v);
    put32(out, (uint32_t)(v >> 32));
}

// Stored entries in the ZIP64 forms, as writers that cannot seek back or that pass 4 GiB lay them
// down: each local header marks both sizes (0xFFFFFFFF) and gives them in its ZIP64 field (or,
// descriptor 12 or 16, keeps its 32-bit sizes); each central header marks sizes and offset and
// gives them in its ZIP64 field; a ZIP64 end record and its locator stand before an end record
// whose counts, size and offset are all marks. Offsets count from the archive's first byte.
struct Zip64Entry {
    std::string name;
    std::string content;
    int descriptor = 0;  // 0: none; 12, 16 (32-bit sizes), 20, 24 (64-bit): its form after the data
    std::optional<std::string> central_extra;  // instead of the ZIP64 field written

    Zip64Entry(std::string entry_name, std::string entry_content, int descriptor_size = 0,
               std::optional<std::string> extra = std::nullopt)
        : name(std::move(entry_name)), content(std::move(entry_content)),
          descriptor(descriptor_size), central_extra(std::move(extra)) {}
};

class Zip64Writer {
public:
    // base: what the offsets add for bytes in front of the archive (0: they count none).
    explicit Zip64Writer(uint64_t base = 0) : base_(base) {}
    Zip64Writer& add(const Zip64Entry& e) {
        uint64_t offset = base_ + bytes_.size();
        uint32_t crc = crc_of(e.content);
        bool wide_local = e.descriptor != 12 && e.descriptor != 16;
        std::string local_extra;
        if (wide_local) {
            put16(local_extra, EXTRA_ZIP64);
            put16(local_extra, 16);
            put64(local_extra, e.content.size());
            put64(local_extra, e.content.size());
        }
        put32(bytes_, SIG_LOCAL);
        put16(bytes_, 45);
        put16(bytes_, e.descriptor ? (unsigned)FLAG_DESCRIPTOR : 0u);
        put16(bytes_, 0);
        put16(bytes_, 0x6A2F);
        put16(bytes_, 0x5A8C);
        put32(bytes_, crc);
        put32(bytes_, wide_local ? ZIP64_MARK_32 : (uint32_t)e.content.size());
        put32(bytes_, wide_local ? ZIP64_MARK_32 : (uint32_t)e.content.size());
        put16(bytes_, (unsigned)e.name.size());
        put16(bytes_, (unsigned)local_extra.size());
        bytes_ += e.name + local_extra + e.content;
        if (e.descriptor == 16 || e.descriptor == 24) put32(bytes_, SIG_DESCRIPTOR);
        if (e.descriptor) put32(bytes_, crc);
        if (e.descriptor == 12 || e.descriptor == 16) {
            put32(bytes_, (uint32_t)e.content.size());
            put32(bytes_, (uint32_t)e.content.size());
        } else if (e.descriptor) {
            put64(bytes_, e.content.size());
            put64(bytes_, e.content.size());
        }
        std::string extra;
        if (e.central_extra) {
            extra = *e.central_extra;
        } else {
            put16(extra, EXTRA_ZIP64);
            put16(extra, 24);
            put64(extra, e.content.size());
            put64(extra, e.content.size());
            put64(extra, offset);
        }
        std::string c;
        put32(c, SIG_CENTRAL);
        put16(c, 45);
        put16(c, 45);
        put16(c, e.descriptor ? (unsigned)FLAG_DESCRIPTOR : 0u);
        put16(c, 0);
        put16(c, 0x6A2F);
        put16(c, 0x5A8C);
        put32(c, crc);
        put32(c, ZIP64_MARK_32);
        put32(c, ZIP64_MARK_32);
        put16(c, (unsigned)e.name.size());
        put16(c, (unsigned)extra.size());
        put16(c, 0);
        put16(c, 0);
        put16(c, 0);
        put32(c, 0);
        put32(c, ZIP64_MARK_32);
        central_ += c + e.name + extra;
        ++count_;
        return *this;
    }
    // The whole archive; entries: the count the ZIP64 end record gives (default: the true one).
    std::string finish(std::optional<uint64_t> entries = std::nullopt) const {
        std::string out = bytes_ + central_;
        uint64_t zip64_end = base_ + out.size();
        put32(out, SIG_ZIP64_END);
        put64(out, ZIP64_END_SIZE - 12);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries ? *entries : count_);
        put64(out, entries ? *entries : count_);
        put64(out, central_.size());
        put64(out, base_ + bytes_.size());
        put32(out, SIG_ZIP64_LOCATOR);
        put32(out, 0);
        put64(out, zip64_end);
        put32(out, 1);
        put32(out, SIG_END);
        put16(out, 0);
        put16(out, 0);
        put16(out, ZIP64_MARK_16);
        put16(out, ZIP64_MARK_16);
        put32(out, ZIP64_MARK_32);
        put32(out, ZIP64_MARK_32);
        put16(out, 0);
        return out;
    }

private:
    std::string bytes_;
    std::string central_;
    uint64_t count_ = 0;
    uint64_t base_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Base for engine tests: a prepared engine and a fresh folder per test.
class EngineTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        ASSERT_TRUE(prepare_engine());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised names
        dir = std::filesystem::temp_directory_path() /
              ("kestro_engine_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "out");
        copy_text(state.target_folder, (dir / "out").c_str(), PATH_TEXT);
    }
    void TearDown() override {
        release_engine();
        std::filesystem::remove_all(dir);
    }
    // A fresh engine and an empty target inside one test (table rows).
    void restart() {
        release_engine();
        ASSERT_TRUE(prepare_engine());
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        copy_text(state.target_folder, (dir / "out").c_str(), PATH_TEXT);
    }
    // Writes bytes as dir/archive.zip and opens it as the archive.
    void use_archive(const std::string& bytes) {
        write_file(dir / "archive.zip", bytes);
        ASSERT_TRUE(open_archive((dir / "archive.zip").string()));
    }
    std::filesystem::path out() const { return dir / "out"; }
};

}  // namespace engine_fixture
