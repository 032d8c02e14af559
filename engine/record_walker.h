// One extraction run: walks the archive's records front to back from archive_start.
#pragma once
#include "core/run_state.h"
#include "core/zip_format.h"

int run_extraction();  // 0 complete, 1 cancelled at an overwrite question, 2 aborted
void walk_records();
void read_local_header();
void read_end_record();

// The fixed fields of the local header whose bytes (signature first) are at raw. Inline: the
// walker is its one caller in the stub.
inline void decode_local_header(const BYTE* raw, LocalHeader* header) {
    header->version_needed = (WORD)le16(raw + LOCAL_OFFSET_VERSION_NEEDED);
    header->flags = (WORD)le16(raw + LOCAL_OFFSET_FLAGS);
    header->method = (WORD)le16(raw + LOCAL_OFFSET_METHOD);
    header->mod_time = (WORD)le16(raw + LOCAL_OFFSET_MOD_TIME);
    header->mod_date = (WORD)le16(raw + LOCAL_OFFSET_MOD_DATE);
    header->crc32 = le32(raw + LOCAL_OFFSET_CRC32);
    header->compressed_size = le32(raw + LOCAL_OFFSET_COMPRESSED_SIZE);
    header->uncompressed_size = le32(raw + LOCAL_OFFSET_UNCOMPRESSED_SIZE);
    header->name_length = (WORD)le16(raw + LOCAL_OFFSET_NAME_LENGTH);
    header->extra_length = (WORD)le16(raw + LOCAL_OFFSET_EXTRA_LENGTH);
}
