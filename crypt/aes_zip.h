// AES encryption as the common archivers write it into ZIP files (the AE-1 and AE-2 forms):
// method 99, with an extra field 0x9901 that names the key size and the real method. The
// entry's data opens with a salt and a 2-byte password verification value and ends with a
// 10-byte authentication code. PBKDF2-HMAC-SHA1 (1000 rounds) over the password and the salt
// gives the AES key, the HMAC-SHA1 key and the verification value; AES runs in counter mode
// with a little-endian counter that starts at 1; the code is the HMAC of the encrypted data,
// cut to 10 bytes. AE-2 stores no CRC (0): only the code vouches for the data.
#pragma once
#include "core/run_state.h"
#include "core/zip_format.h"

enum : UINT {
    AE_1 = 1,
    AE_2 = 2,
    AES_256 = 3,  // the key size of the strongest form, the one the builder writes
    AES_VERIFIER_SIZE = 2,
    AES_CODE_SIZE = 10,
    AES_SALT_MAX = 16,
    AES_HEADER_MAX = AES_SALT_MAX + AES_VERIFIER_SIZE,
};

struct AesField {
    UINT version;   // AE_1 or AE_2
    UINT strength;  // 1, 2, 3: keys of 128, 192, 256 bits
    UINT method;    // the real method: stored or deflated
};

// Reads the data of an 0x9901 block (size bytes); false for one this extractor cannot read.
bool aes_field_read(const BYTE* data, UINT size, AesField* field);
void aes_field_write(BYTE* data, const AesField& field);  // AES_FIELD_SIZE bytes
UINT aes_salt_size(UINT strength);
// The bytes before the data (salt and verification value) and after it (the code).
UINT aes_overhead(UINT strength);

// Derives the keys from the password and the salt and starts s; verifier receives the
// password verification value. False when the platform has no AES (s is then released).
bool aes_zip_begin(AesStream* s, const char* password, UINT strength, const BYTE* salt,
                   BYTE* verifier);
// Counter mode over size bytes in place, the code over the encrypted bytes: after encrypting
// for a writer, before decrypting for a reader. False when the platform fails.
bool aes_zip_encrypt(AesStream* s, BYTE* data, UINT size);
bool aes_zip_decrypt(AesStream* s, BYTE* data, UINT size);
// The authentication code of the data so far (AES_CODE_SIZE bytes).
bool aes_zip_code(AesStream* s, BYTE* code);
// Releases s and wipes what it held; harmless when nothing was started.
void aes_zip_end(AesStream* s);
