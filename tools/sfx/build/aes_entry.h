// AES entries in kestro-sfx: the builder's encryption of a packed file, and the AES block of an
// entry's extra field for the checks of a .zip input and the disk-set writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crypt/aes_zip.h"
#include "tools/sfx/zip/formats.h"

namespace sfx {

// Encrypts packed (the file's bytes as stored with method) with AES-256 in the AE-2 form under
// password, with a fresh random salt: packed becomes salt, verification value, the encrypted
// bytes and the authentication code, and extra the AES block for both headers. False with a
// message when the random source or the cryptography fails.
bool aes_seal(const char* password, uint16_t method, std::vector<uint8_t>& packed,
              std::vector<uint8_t>& extra, std::string& error);

// An AES entry as the extractor takes it: method 99, the encryption flag, and an AES block it
// reads in the local header's extra field.
bool is_aes_entry(uint16_t method, uint16_t flags, Bytes local_extra, AesField& field);

}  // namespace sfx
