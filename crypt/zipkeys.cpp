// Traditional PKWARE decryption: the three keys and the check of an entry's 12-byte header.
#include "crypt/zipkeys.h"
#include "core/run_state.h"

void zipkeys_start(const char* password) {
    state.key0 = 0x12345678;
    state.key1 = 0x23456789;
    state.key2 = 0x34567890;
    for (const char* p = password; *p; ++p) zipkeys_update((BYTE)*p);
}

void zipkeys_update(BYTE plain) {
    state.key0 = (state.key0 >> 8) ^ state.crc_table[(state.key0 ^ plain) & 0xFF];
    state.key1 = (state.key1 + (state.key0 & 0xFF)) * 134775813 + 1;
    state.key2 = (state.key2 >> 8) ^ state.crc_table[(state.key2 ^ (state.key1 >> 24)) & 0xFF];
}

BYTE zipkeys_keystream_byte() {
    DWORD t = (state.key2 | 2) & 0xFFFF;
    return (BYTE)((t * (t ^ 1)) >> 8);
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
        zipkeys_start(form);
        BYTE plain = 0;
        for (UINT i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
            plain = header[i] ^ zipkeys_keystream_byte();
            zipkeys_update(plain);
        }
        if (plain == check) return 1;
    }
    return 0;
}
