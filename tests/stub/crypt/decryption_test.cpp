// Traditional decryption against an archive that Info-ZIP zip encrypted: the 12-byte header
// decrypts to the right check byte and the data that follows to the original text. The AES
// form's counter mode and code against an independent implementation.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include "crypt/aes_zip.h"
#include "crypt/zipkeys.h"
#include "engine/archive_input.h"
#include "engine/record_walker.h"
#include "engine_fixture.h"

using namespace engine_fixture;

namespace {

const std::string FOX = "The quick brown fox jumps over the lazy dog\n";

class Crypt : public EngineTest {
protected:
    std::string archive;
    uint32_t data_at = 0;  // first byte of the entry's data (its encryption header)

    void SetUp() override {
        EngineTest::SetUp();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        write_file(dir / "fox.txt", FOX);
        seal("secret");
    }
    // The fox, encrypted by Info-ZIP with the password's bytes as given, as the current entry.
    void seal(const std::string& password) {
        if (state.archive_file) _lclose(state.archive_file);
        state.archive_file = 0;
        write_file(dir / "password", password);
        std::string cmd = "cd '" + dir.string() +
                          "' && rm -f sealed.zip && zip -q -0 -X -P \"$(cat password)\" sealed.zip fox.txt";
        ASSERT_EQ(0, std::system(cmd.c_str())) << "Info-ZIP zip is needed";
        archive = read_file(dir / "sealed.zip");
        ASSERT_GT(archive.size(), LOCAL_HEADER_SIZE);
        const BYTE* h = (const BYTE*)archive.data();
        ASSERT_EQ(SIG_LOCAL, le32(h));
        LocalHeader& lh = state.local_header;
        decode_local_header(h, &lh);
        ASSERT_TRUE(lh.flags & FLAG_ENCRYPTED);
        ASSERT_EQ(0, lh.method);
        state.encrypted = 1;
        state.data_descriptor = (lh.flags & FLAG_DESCRIPTOR) ? 1 : 0;
        data_at = LOCAL_HEADER_SIZE + lh.name_length + lh.extra_length;
        if (!state.data_descriptor) {
            ASSERT_EQ(FOX.size() + 12, lh.compressed_size);
        }
        use_archive(archive);
        ASSERT_EQ((LONG)data_at, seek(data_at));
        state.entry_remaining = (DWORD)FOX.size() + 12;
    }
    void TearDown() override {
        if (state.password) GlobalFree(GlobalHandle(state.password));
        state.password = nullptr;
        EngineTest::TearDown();
    }
    // The password as the dialog leaves it: its UTF-8 form, and its ANSI form when one is given.
    void set_password(const char* text, const char* ansi = nullptr) {
        if (state.password) GlobalFree(GlobalHandle(state.password));
        size_t length = text_length(text) + 1, ansi_length = ansi ? text_length(ansi) + 1 : 0;
        state.password = (char*)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, length + ansi_length));
        copy_text(state.password, text, length);
        state.password_ansi = ansi ? state.password + length : nullptr;
        if (ansi) copy_text(state.password_ansi, ansi, ansi_length);
    }
    // Whether the password passes the check byte of the sealed entry's header.
    bool passes(const char* text) {
        set_password(text);
        seek(data_at);
        state.entry_remaining = (DWORD)FOX.size() + 12;
        int fits = read_encryption_header();
        seek(data_at);
        state.entry_remaining = (DWORD)FOX.size() + 12;
        return fits == 1;
    }
    // Decrypts the entry's bytes after the header with the keys as they stand.
    std::string decrypt_rest() {
        std::string out;
        for (size_t i = data_at + 12; i < data_at + 12 + FOX.size(); ++i) {
            BYTE plain = (BYTE)archive[i] ^ zipkeys_keystream_byte(&state.keys);
            zipkeys_update(&state.keys, plain);
            out += (char)plain;
        }
        return out;
    }
    // Where the next byte of the archive comes from: the file's position less what the run
    // read ahead.
    LONG position() { return _llseek(state.archive_file, 0, FILE_CURRENT) - (LONG)state.in_ahead; }
    static LONG seek(LONG at) {
        drop_run();
        return _llseek(state.archive_file, at, FILE_BEGIN);
    }
};

}  // namespace

TEST_F(Crypt, RightPasswordOpensTheEntry) {
    set_password("secret");
    EXPECT_EQ(1, read_encryption_header());
    EXPECT_EQ((DWORD)FOX.size(), state.entry_remaining);
    EXPECT_EQ((LONG)data_at + 12, position());
    EXPECT_EQ(FOX, decrypt_rest());
}

TEST_F(Crypt, WrongPasswordGivesOtherBytes) {
    set_password("Secret");
    read_encryption_header();  // the check byte may match by chance (1 in 256); the data cannot
    EXPECT_NE(FOX, decrypt_rest());
}

TEST_F(Crypt, CheckByteComesFromTimeOrCrc) {
    // The real header's check byte, whichever field it was made from.
    set_password("secret");
    ASSERT_EQ(1, read_encryption_header());
    BYTE check = state.data_descriptor ? (BYTE)(state.local_header.mod_time >> 8)
                                       : (BYTE)(state.local_header.crc32 >> 24);
    struct Case {
        int data_descriptor;
        WORD time_high;
        BYTE crc_high;
        int fits;
    };
    const Case cases[] = {
        {1, check, (BYTE)(check ^ 0xFF), 1},
        {1, (WORD)(check ^ 1), check, 0},
        {0, (WORD)(check ^ 0xFF), check, 1},
        {0, check, (BYTE)(check ^ 0x80), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data_descriptor << " " << c.time_high << " " << (int)c.crc_high);
        seek(data_at);
        state.data_descriptor = c.data_descriptor;
        state.local_header.mod_time = (WORD)((c.time_high << 8) | 0x5A);
        state.local_header.crc32 = ((DWORD)c.crc_high << 24) | 0x123456;
        EXPECT_EQ(c.fits, read_encryption_header());
    }
}

// A typed password that is not ASCII opens what was encrypted with its UTF-8 bytes (Info-ZIP in a
// UTF-8 terminal) and what was encrypted with its ANSI bytes (older Windows tools), UTF-8 tried
// first. An archive whose header lets the other form pass by chance (1 in 256) is made anew, so
// that the case shows which form opened it (passes() tries one form alone).
TEST_F(Crypt, APasswordNotInAsciiTriesUtf8ThenTheAnsiForm) {
    const char utf8[] = "P\xc3\xa4ssw\xc3\xb6rd", ansi[] = "P\xe4ssw\xf6rd";  // Pässwörd, 1252
    for (const char* sealed_with : {utf8, ansi}) {
        const char* other = sealed_with == utf8 ? ansi : utf8;
        seal(sealed_with);
        for (int tries = 0; tries < 20 && passes(other); ++tries) seal(sealed_with);
        ASSERT_FALSE(passes(other));
        ASSERT_TRUE(passes(sealed_with));
        set_password(utf8, ansi);
        EXPECT_EQ(1, read_encryption_header());
        EXPECT_EQ(FOX, decrypt_rest());
    }
}

TEST_F(Crypt, NoPasswordReadsNothing) {
    EXPECT_EQ(0, read_encryption_header());
    EXPECT_EQ((LONG)data_at, position());
    EXPECT_EQ((DWORD)FOX.size() + 12, state.entry_remaining);
}

TEST_F(Crypt, ShortHeaderIsAReadError) {
    set_password("secret");
    seek((LONG)archive.size() - 5);
    EXPECT_EQ(2, run_guarded([] { read_encryption_header(); }));
    ASSERT_EQ(1u, host_message_log().size());
    std::string text = host_message_log()[0].text;
    EXPECT_EQ(0u, text.find("Error reading "));
    EXPECT_EQ(" <14>", text.substr(text.size() - 5));
}

// Refills end anywhere (a disk set's volumes do), so the counter mode must carry what is left
// of a key-stream block over: encrypting in one piece makes the bytes and the code of an
// independent implementation, and decrypting in pieces of awkward sizes gives them back.
TEST(AesZip, PiecesOfAnySizeMakeTheSameStreamAndCode) {
    std::string data;
    for (int i = 0; data.size() < 7001; ++i) data += "block " + std::to_string(i * 31) + ";";
    data.resize(7001);
    for (int strength : {1, 3}) {
        SCOPED_TRACE(strength);
        const std::string sealed = aes_entry_data("pass", data, strength);
        const size_t salt = 4 + 4 * strength, at = salt + 2;
        const BYTE* header = reinterpret_cast<const BYTE*>(sealed.data());
        const std::string code = sealed.substr(sealed.size() - 10);
        std::string mine = data;
        AesStream s;
        BYTE verifier[2], made[10];
        ASSERT_TRUE(aes_zip_begin(&s, "pass", strength, header, verifier));
        EXPECT_EQ(sealed.substr(salt, 2), std::string((char*)verifier, 2));
        ASSERT_TRUE(aes_zip_encrypt(&s, (BYTE*)mine.data(), (UINT)mine.size()));
        ASSERT_TRUE(aes_zip_code(&s, made));
        aes_zip_end(&s);
        // Nothing of the key stream or the counter outlives the stream.
        const BYTE* held = reinterpret_cast<const BYTE*>(&s);
        EXPECT_EQ(0, std::count_if(held, held + sizeof s, [](BYTE b) { return b != 0; }));
        EXPECT_TRUE(mine == sealed.substr(at, data.size()));
        EXPECT_EQ(code, std::string((char*)made, 10));
        for (size_t piece : {1u, 15u, 16u, 17u, 255u, 256u, 257u, 2048u, 4099u}) {
            SCOPED_TRACE(piece);
            std::string text = sealed.substr(at, data.size());
            ASSERT_TRUE(aes_zip_begin(&s, "pass", strength, header, verifier));
            for (size_t from = 0; from < text.size(); from += piece) {
                UINT n = (UINT)std::min(piece, text.size() - from);
                ASSERT_TRUE(aes_zip_decrypt(&s, (BYTE*)&text[from], n));
            }
            ASSERT_TRUE(aes_zip_code(&s, made));
            aes_zip_end(&s);
            EXPECT_TRUE(text == data);
            EXPECT_EQ(code, std::string((char*)made, 10));
            EXPECT_EQ(nullptr, s.cipher);
        }
    }
}
