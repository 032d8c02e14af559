// The numbered message strings and the dialog templates, carried compressed in the stub's data
// and decoded once at start-up.
#pragma once
#include "platform/win.h"

enum : UINT {
    MSG_INCOMPLETE = 0,
    MSG_INSERT_DISK = 1,
    MSG_INSERT_LAST_DISK = 2,
    MSG_BAD_DISK_LABEL = 4,
    MSG_NO_PASSWORD = 5,
    MSG_BAD_PASSWORD = 6,
    MSG_NOAUTO = 7,
    MSG_SETUP = 8,
    MSG_AUTO = 9,
    MSG_NEEDS_WIN32 = 10,
    MSG_ABORT_QUESTION = 11,
    MSG_UNZIP_ABORTED = 13,
    MSG_ERROR_RUNNING = 14,
    MSG_FOLDER_CHANGE_FAILED = 15,
    MSG_OVERWRITE_QUESTION = 16,
    MSG_NO_FOLDER = 17,
    MSG_UNZIPPED_OK = 21,
    MSG_INTRODUCTION = 22,
    MSG_WHEN_DONE_OPEN = 25,
    MSG_SWITCHES = 26,
    MSG_ARCHIVER_NOT_FOUND = 27,
    MSG_CANT_CREATE_OUTPUT = 28,
    MSG_UNSUPPORTED_METHOD = 29,
    MSG_BAD_CRC = 30,
    MSG_INVALID_HEADER = 31,
    MSG_COULD_NOT_CREATE = 32,
    MSG_UNZIPPING = 34,
    MSG_WRITE_ERROR = 35,
    MSG_READ_ERROR = 36,
    MSG_IO_ERROR = 37,
    MSG_HELP = 38,
    MSG_DAMAGED = 39,
    MSG_NOT_AUTHENTIC = 40,
    MSG_NO_AES = 41,
    MSG_UNDECODABLE = 42,
    MSG_ABOUT = 43,
    MSG_INVALID_DRIVE = 45,
    MSG_NO_ASSOCIATION = 46,
    MSG_BROWSE_TITLE = 48,
    MSG_TEMP = 49,
    MSG_NAME_TOO_LONG = 50,
    MSG_THIS_FILE = 51,
    MSG_PART_MISSING = 52,
    MSG_PART_DAMAGED = 53,
    MSG_NO_SPACE = 54,
    MSG_TOO_LARGE_FOR_FAT = 55,
    MSG_ZIP64_LOCATOR = 56,
    MSG_DIRECTORY_MISMATCH = 57,
    MSG_BAD_EXTRA_FIELD = 58,
    MAIN_DIALOG_ENTRY = 59,
};

enum : UINT {
    RESOURCE_BLOCK_SIZE = 5619,
    RESOURCE_GUARD_1 = 5617,  // holds 0xDE
    RESOURCE_GUARD_2 = 5618,  // holds 0xAD
    MAIN_TEMPLATE_COPY = 1024,
    PASSWORD_TEMPLATE_BUFFER = 600,
};

void load_resources();
// Decodes one compressed stream of the resource area (at offset, length bytes) into a block of
// size bytes through the memory-mode source and sink; output beyond the block is dropped.
void decode_resource_stream(UINT offset, UINT length, BYTE* block, UINT size);
const char* resource_entry(UINT id);
