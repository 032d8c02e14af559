// The cryptography of AES entries, from the platform and never written here: CNG (bcrypt.dll,
// loaded from the system folder with the first AES entry) in the stub, OpenSSL's libcrypto in
// the tool. Each call returns false when the platform cannot do it.
#pragma once
#include "core/run_state.h"

enum : UINT {
    AES_BLOCK = 16,
    SHA1_SIZE = 20,
    PBKDF2_ROUNDS = 1000,
};

// PBKDF2 with HMAC-SHA1 over the password's bytes and the salt, PBKDF2_ROUNDS rounds, into
// size bytes. A stream's first call: it sets the platform's side up where that is needed.
bool crypto_derive(const char* password, const BYTE* salt, UINT salt_size, BYTE* out, UINT size);
// s->cipher: AES with the key (16, 24 or 32 bytes), to encrypt blocks each on its own.
bool crypto_cipher_start(AesStream* s, const BYTE* key, UINT key_size);
// Encrypts size bytes (whole blocks) in place.
bool crypto_encrypt_blocks(AesStream* s, BYTE* blocks, UINT size);
// s->mac: HMAC-SHA1 with the key.
bool crypto_mac_start(AesStream* s, const BYTE* key, UINT key_size);
bool crypto_mac_add(AesStream* s, const BYTE* data, UINT size);
// The MAC so far, SHA1_SIZE bytes.
bool crypto_mac_finish(AesStream* s, BYTE* digest);
// Releases the cipher and the MAC of s, where there are any.
void crypto_release(AesStream* s);
