// The cryptography of AES entries in the stub: CNG from bcrypt.dll. The library is loaded by
// its full path in the system folder when the first AES entry needs it, never imported: a
// self-extractor without AES entries does not load it, and a system without it (or without
// one of these calls) still extracts everything else.
#include "crypt/zip_crypto.h"
#include <bcrypt.h>

namespace {

enum Call {
    OPEN_ALGORITHM,
    SET_PROPERTY,
    GENERATE_KEY,
    ENCRYPT,
    DESTROY_KEY,
    CREATE_HASH,
    HASH_DATA,
    FINISH_HASH,
    DESTROY_HASH,
    DERIVE_PBKDF2,
    CALLS
};

const char* const CALL_NAMES[CALLS] = {
    "BCryptOpenAlgorithmProvider", "BCryptSetProperty",  "BCryptGenerateSymmetricKey",
    "BCryptEncrypt",               "BCryptDestroyKey",   "BCryptCreateHash",
    "BCryptHashData",              "BCryptFinishHash",   "BCryptDestroyHash",
    "BCryptDeriveKeyPBKDF2",
};

const wchar_t ECB_MODE[] = BCRYPT_CHAIN_MODE_ECB;

// What state.crypto_system points to: the calls, and the two algorithms, opened once.
struct CngSystem {
    FARPROC calls[CALLS];
    BCRYPT_ALG_HANDLE aes;   // AES, each block on its own
    BCRYPT_ALG_HANDLE hmac;  // SHA-1 for HMAC and PBKDF2
};

// The call which, typed as bcrypt.h declares it (decltype only: nothing is imported).
template <Call which, class Function>
Function* call() {
    CngSystem* system = static_cast<CngSystem*>(state.crypto_system);
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(system->calls[which]));
}
#define CNG(which, function) call<which, decltype(function)>()

bool succeeded(NTSTATUS status) { return status >= 0; }

// The system's CNG, set up on first use; false when the system cannot give it.
bool ready() {
    if (state.crypto_system) return true;
    HMODULE library = sys_system_library(L"bcrypt.dll", sizeof L"bcrypt.dll");
    CngSystem* system =
        library ? static_cast<CngSystem*>(LocalAlloc(LMEM_ZEROINIT, sizeof(CngSystem))) : nullptr;
    if (!system) return false;
    for (int i = 0; i < CALLS; ++i)
        if (!(system->calls[i] = GetProcAddress(library, CALL_NAMES[i]))) {
            LocalFree(system);
            return false;
        }
    state.crypto_system = system;
    if (succeeded(CNG(OPEN_ALGORITHM, BCryptOpenAlgorithmProvider)(
            &system->aes, BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
        succeeded(CNG(SET_PROPERTY, BCryptSetProperty)(
            system->aes, BCRYPT_CHAINING_MODE, (PUCHAR)ECB_MODE, sizeof ECB_MODE, 0)) &&
        succeeded(CNG(OPEN_ALGORITHM, BCryptOpenAlgorithmProvider)(
            &system->hmac, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return true;
    state.crypto_system = nullptr;
    LocalFree(system);
    return false;
}

CngSystem* system() { return static_cast<CngSystem*>(state.crypto_system); }

}  // namespace

bool crypto_derive(const char* password, const BYTE* salt, UINT salt_size, BYTE* out, UINT size) {
    return ready() && succeeded(CNG(DERIVE_PBKDF2, BCryptDeriveKeyPBKDF2)(
                          system()->hmac, (PUCHAR)password, (ULONG)text_length(password),
                          (PUCHAR)salt, salt_size, PBKDF2_ROUNDS, out, size, 0));
}

bool crypto_cipher_start(AesStream* s, const BYTE* key, UINT key_size) {
    return succeeded(CNG(GENERATE_KEY, BCryptGenerateSymmetricKey)(
                          system()->aes, &s->cipher, nullptr, 0, (PUCHAR)key, key_size, 0));
}

bool crypto_encrypt_blocks(AesStream* s, BYTE* blocks, UINT size) {
    ULONG made = 0;
    return succeeded(CNG(ENCRYPT, BCryptEncrypt)(s->cipher, blocks, size, nullptr, nullptr, 0,
                                                 blocks, size, &made, 0)) &&
           made == size;
}

bool crypto_mac_start(AesStream* s, const BYTE* key, UINT key_size) {
    return succeeded(CNG(CREATE_HASH, BCryptCreateHash)(
                          system()->hmac, &s->mac, nullptr, 0, (PUCHAR)key, key_size, 0));
}

bool crypto_mac_add(AesStream* s, const BYTE* data, UINT size) {
    return succeeded(CNG(HASH_DATA, BCryptHashData)(s->mac, (PUCHAR)data, size, 0));
}

bool crypto_mac_finish(AesStream* s, BYTE* digest) {
    return succeeded(CNG(FINISH_HASH, BCryptFinishHash)(s->mac, digest, SHA1_SIZE, 0));
}

void crypto_release(AesStream* s) {
    // CNG frees and clears the key and hash objects it allocated for them.
    if (s->cipher) CNG(DESTROY_KEY, BCryptDestroyKey)(s->cipher);
    if (s->mac) CNG(DESTROY_HASH, BCryptDestroyHash)(s->mac);
    s->cipher = nullptr;
    s->mac = nullptr;
}
