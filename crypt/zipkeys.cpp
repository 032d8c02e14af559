// Traditional PKWARE encryption: the three keys, the writer's encryption and the check of an
// entry's 12-byte header.
#include "crypt/zipkeys.h"

void zipkeys_start(ZipKeys* keys, const DWORD* crc_table, const char* password) {
    keys->key0 = 0x12345678;
    keys->key1 = 0x23456789;
    keys->key2 = 0x34567890;
    keys->crc_table = crc_table;
    for (const char* p = password; *p; ++p) zipkeys_update(keys, (BYTE)*p);
}

void zipkeys_update(ZipKeys* keys, BYTE plain) {
    const DWORD* table = keys->crc_table;
    keys->key0 = (keys->key0 >> 8) ^ table[(keys->key0 ^ plain) & 0xFF];
    keys->key1 = (keys->key1 + (keys->key0 & 0xFF)) * 134775813 + 1;
    keys->key2 = (keys->key2 >> 8) ^ table[(keys->key2 ^ (keys->key1 >> 24)) & 0xFF];
}

BYTE zipkeys_keystream_byte(const ZipKeys* keys) {
    DWORD t = (keys->key2 | 2) & 0xFFFF;
    return (BYTE)((t * (t ^ 1)) >> 8);
}

BYTE zipkeys_encrypt(ZipKeys* keys, BYTE plain) {
    BYTE encrypted = plain ^ zipkeys_keystream_byte(keys);
    zipkeys_update(keys, plain);
    return encrypted;
}

int zipkeys_check_header(const BYTE* header) {
    // With a data descriptor the CRC is not known yet when the header is written, so the
    // writer uses the time's high byte instead.
    BYTE check = state.data_descriptor ? (BYTE)(state.local_header.mod_time >> 8)
                                       : (BYTE)(state.local_header.crc32 >> 24);
    // A password that is not ASCII has two forms: UTF-8, which Info-ZIP on Linux and newer
    // tools everywhere encrypt with, and the ANSI code page, which older Windows tools used.
    // The check byte decides which one this entry was encrypted with.
    const char* forms[2] = {state.password, state.password_ansi};
    for (const char* form : forms) {
        if (!form) continue;
        zipkeys_start(&state.keys, state.crc_table, form);
        BYTE plain = 0;
        for (UINT i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
            plain = header[i] ^ zipkeys_keystream_byte(&state.keys);
            zipkeys_update(&state.keys, plain);
        }
        if (plain == check) return 1;
    }
    return 0;
}
