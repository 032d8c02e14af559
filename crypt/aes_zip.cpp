// The AES form of ZIP encryption over the platform's primitives: the keys, the counter mode
// and the authentication code. Library counter modes count big-endian from the IV; this form
// counts little-endian from 1, so the mode is made here from the encryption of single blocks.
#include "crypt/aes_zip.h"
#include "crypt/zip_crypto.h"

namespace {

UINT aes_key_size(UINT strength) { return 8 + 8 * strength; }

void next_counter(BYTE* counter) {
    for (UINT i = 0; i < AES_BLOCK && ++counter[i] == 0; ++i) {
    }
}

// XORs size bytes of data with the key stream, which is made a chunk of counter blocks at a
// time (one call of the platform) at the end of s->keystream and used up front to back.
bool apply_keystream(AesStream* s, BYTE* data, UINT size) {
    const UINT CHUNK = sizeof s->keystream;
    for (UINT i = 0; i < size; ++i) {
        if (s->keystream_left == 0) {
            UINT made = (size - i + AES_BLOCK - 1) & ~(AES_BLOCK - 1);
            if (made > CHUNK) made = CHUNK;
            BYTE* blocks = s->keystream + CHUNK - made;
            for (UINT at = 0; at < made; at += AES_BLOCK) {
                copy_bytes(blocks + at, s->counter, AES_BLOCK);
                next_counter(s->counter);
            }
            if (!crypto_encrypt_blocks(s, blocks, made)) return false;
            s->keystream_left = made;
        }
        data[i] ^= s->keystream[CHUNK - s->keystream_left--];
    }
    return true;
}

}  // namespace

bool aes_field_read(const BYTE* data, UINT size, AesField* field) {
    if (size < AES_FIELD_SIZE || data[AES_FIELD_OFFSET_VENDOR] != 'A' ||
        data[AES_FIELD_OFFSET_VENDOR + 1] != 'E')
        return false;
    field->version = le16(data + AES_FIELD_OFFSET_VERSION);
    field->strength = data[AES_FIELD_OFFSET_STRENGTH];
    field->method = le16(data + AES_FIELD_OFFSET_METHOD);
    return (field->version == AE_1 || field->version == AE_2) && field->strength >= 1 &&
           field->strength <= AES_256 && (field->method == 0 || field->method == 8);
}

void aes_field_write(BYTE* data, const AesField& field) {
    data[AES_FIELD_OFFSET_VERSION] = (BYTE)field.version;
    data[AES_FIELD_OFFSET_VERSION + 1] = 0;
    data[AES_FIELD_OFFSET_VENDOR] = 'A';
    data[AES_FIELD_OFFSET_VENDOR + 1] = 'E';
    data[AES_FIELD_OFFSET_STRENGTH] = (BYTE)field.strength;
    data[AES_FIELD_OFFSET_METHOD] = (BYTE)field.method;
    data[AES_FIELD_OFFSET_METHOD + 1] = 0;
}

UINT aes_salt_size(UINT strength) { return 4 + 4 * strength; }

UINT aes_overhead(UINT strength) {
    return aes_salt_size(strength) + AES_VERIFIER_SIZE + AES_CODE_SIZE;
}

bool aes_zip_begin(AesStream* s, const char* password, UINT strength, const BYTE* salt,
                   BYTE* verifier) {
    fill_bytes(s, 0, sizeof *s);
    s->counter[0] = 1;
    // The AES key, the HMAC key, the verification value.
    BYTE keys[2 * 32 + AES_VERIFIER_SIZE];
    UINT key_size = aes_key_size(strength);
    bool ready = crypto_derive(password, salt, aes_salt_size(strength), keys, 2 * key_size + 2) &&
                 crypto_cipher_start(s, keys, key_size) &&
                 crypto_mac_start(s, keys + key_size, key_size);
    if (ready)
        copy_bytes(verifier, keys + 2 * key_size, AES_VERIFIER_SIZE);
    else
        aes_zip_end(s);
    wipe_bytes(keys, sizeof keys);
    return ready;
}

bool aes_zip_encrypt(AesStream* s, BYTE* data, UINT size) {
    return apply_keystream(s, data, size) && crypto_mac_add(s, data, size);
}

bool aes_zip_decrypt(AesStream* s, BYTE* data, UINT size) {
    return crypto_mac_add(s, data, size) && apply_keystream(s, data, size);
}

bool aes_zip_code(AesStream* s, BYTE* code) {
    BYTE digest[SHA1_SIZE];
    bool made = crypto_mac_finish(s, digest);
    copy_bytes(code, digest, AES_CODE_SIZE);
    return made;
}

void aes_zip_end(AesStream* s) {
    crypto_release(s);
    wipe_bytes(s, sizeof *s);
}
