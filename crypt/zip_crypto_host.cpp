// The cryptography of AES entries in the tool: OpenSSL's libcrypto (AES with the processor's
// AES instructions where it has them, PBKDF2 and HMAC with SHA-1).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include "crypt/zip_crypto.h"

namespace {

// The stream keeps the OpenSSL contexts as untyped pointers; these give them back their types, and
// a null stays null.
EVP_CIPHER_CTX* cipher_of(AesStream* s) { return static_cast<EVP_CIPHER_CTX*>(s->cipher); }
EVP_MAC_CTX* mac_of(AesStream* s) { return static_cast<EVP_MAC_CTX*>(s->mac); }

}  // namespace

bool crypto_derive(const char* password, const BYTE* salt, UINT salt_size, BYTE* out, UINT size) {
    return PKCS5_PBKDF2_HMAC(password, (int)text_length(password), salt, (int)salt_size,
                             PBKDF2_ROUNDS, EVP_sha1(), (int)size, out) == 1;
}

bool crypto_cipher_start(AesStream* s, const BYTE* key, UINT key_size) {
    // ECB encrypts each block on its own, and apply_keystream builds the little-endian counter
    // mode over it. Strengths 1, 2 and 3 give keys of 16, 24 and 32 bytes; any other size leaves
    // no cipher and returns false.
    const EVP_CIPHER* aes = key_size == 16   ? EVP_aes_128_ecb()
                            : key_size == 24 ? EVP_aes_192_ecb()
                            : key_size == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
    s->cipher = aes ? EVP_CIPHER_CTX_new() : nullptr;
    // With padding off, EncryptUpdate gives back every whole block at once and holds none back, so
    // made equals size.
    return s->cipher && EVP_EncryptInit_ex(cipher_of(s), aes, nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(cipher_of(s), 0) == 1;
}

bool crypto_encrypt_blocks(AesStream* s, BYTE* blocks, UINT size) {
    int made = 0;
    return EVP_EncryptUpdate(cipher_of(s), blocks, &made, blocks, (int)size) == 1 &&
           made == (int)size;
}

bool crypto_mac_start(AesStream* s, const BYTE* key, UINT key_size) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    s->mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac);  // the context holds its own reference
    char digest[] = OSSL_DIGEST_NAME_SHA1;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // The parameters name SHA-1 as the HMAC's digest. s->mac is null when the fetch or the context
    // failed.
    return s->mac && EVP_MAC_init(mac_of(s), key, key_size, params) == 1;
}

bool crypto_mac_add(AesStream* s, const BYTE* data, UINT size) {
    return EVP_MAC_update(mac_of(s), data, size) == 1;
}

bool crypto_mac_finish(AesStream* s, BYTE* digest) {
    size_t made = 0;
    // The digest buffer holds SHA1_SIZE bytes, and anything shorter counts as failure.
    return EVP_MAC_final(mac_of(s), digest, &made, SHA1_SIZE) == 1 && made == SHA1_SIZE;
}

void crypto_release(AesStream* s) {
    // Both free functions wipe the keys they held.
    EVP_CIPHER_CTX_free(cipher_of(s));
    EVP_MAC_CTX_free(mac_of(s));
    // Both free calls accept null, so a stream that failed halfway through its start is released
    // too. Clearing the pointers makes a second release harmless.
    s->cipher = nullptr;
    s->mac = nullptr;
}
