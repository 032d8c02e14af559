// The builder writes AE-2 throughout, for files of every size: the form leaves the CRC of the
// plain data out of the headers, which anyone can read, where it would let a guess at the
// content of a small or predictable file be tested without the password. The authentication
// code vouches for every entry instead (7-Zip writes the same form).
#include "tools/sfx/build/aes_entry.h"

#include <openssl/rand.h>

#include "tools/sfx/zip/records.h"

namespace sfx {

bool aes_seal(const char* password, uint16_t method, std::vector<uint8_t>& packed,
              std::vector<uint8_t>& extra, std::string& error) {
    const UINT salt_size = aes_salt_size(AES_256);
    std::vector<uint8_t> sealed(salt_size + AES_VERIFIER_SIZE + packed.size() + AES_CODE_SIZE);
    uint8_t* salt = sealed.data();
    uint8_t* data = salt + salt_size + AES_VERIFIER_SIZE;
    if (RAND_bytes(salt, (int)salt_size) != 1) {
        error = "no random bytes for the AES salt";
        return false;
    }
    AesStream stream;
    if (!aes_zip_begin(&stream, password, AES_256, salt, salt + salt_size)) {
        error = "the cryptography library cannot encrypt with AES";
        return false;
    }
    std::copy(packed.begin(), packed.end(), data);
    bool sealed_ok = aes_zip_encrypt(&stream, data, (UINT)packed.size()) &&
                     aes_zip_code(&stream, data + packed.size());
    aes_zip_end(&stream);
    if (!sealed_ok) {
        error = "the cryptography library failed while encrypting with AES";
        return false;
    }
    packed.swap(sealed);
    uint8_t field[AES_FIELD_SIZE];
    aes_field_write(field, AesField{AE_2, AES_256, method});
    extra.clear();
    zip::append_extra({EXTRA_AES, Bytes(field, AES_FIELD_SIZE)}, extra);
    return true;
}

bool is_aes_entry(uint16_t method, uint16_t flags, Bytes local_extra, AesField& field) {
    return method == METHOD_AES && (flags & FLAG_ENCRYPTED) &&
           zip::aes_field_in(local_extra, field);
}

}  // namespace sfx
