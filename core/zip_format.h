// The ZIP records as the application note lays them out: signatures, fixed sizes, where each
// field lies, and the flag bits, methods, versions, systems and extra-field ids this system
// reads or writes. The extractor's walk and the tool's readers and writers both take the layout
// from here; no other file knows where a field lies. Integers are little-endian (le16/le32 of
// platform/bytes.h). One enumeration, so that sizes and offsets add up without casts; nothing
// here takes room in the stub until it is used.
#pragma once

enum : unsigned {
    // --- Record signatures, "PK" and two bytes, read as a little-endian 32-bit value. The stub
    // never holds one whole (startup/startup.cpp): a scan of its file must find the archive's
    // records only.
    SIG_LOCAL = 0x04034B50,
    SIG_CENTRAL = 0x02014B50,
    SIG_END = 0x06054B50,
    SIG_DESCRIPTOR = 0x08074B50,
    // At the very start of a disk set's first volume: the archive spans.
    SIG_SPANNING = SIG_DESCRIPTOR,
    // "PK00", a temporary spanning marker: the extractor passes it over where a record may begin.
    SIG_SPAN_MARKER = 0x30304B50,
    SIG_ZIP64_END = 0x06064B50,
    SIG_ZIP64_LOCATOR = 0x07064B50,
    SIGNATURE_SIZE = 4,

    // --- Each record's fixed part, signature included, and the offset of each field from the
    // record's first byte. The variable parts (name, extra field, comment) follow the fixed
    // part in that order.
    LOCAL_HEADER_SIZE = 30,
    LOCAL_OFFSET_VERSION_NEEDED = 4,
    LOCAL_OFFSET_FLAGS = 6,
    LOCAL_OFFSET_METHOD = 8,
    LOCAL_OFFSET_MOD_TIME = 10,  // DOS format
    LOCAL_OFFSET_MOD_DATE = 12,  // DOS format
    LOCAL_OFFSET_CRC32 = 14,
    LOCAL_OFFSET_COMPRESSED_SIZE = 18,
    LOCAL_OFFSET_UNCOMPRESSED_SIZE = 22,
    LOCAL_OFFSET_NAME_LENGTH = 26,
    LOCAL_OFFSET_EXTRA_LENGTH = 28,

    CENTRAL_HEADER_SIZE = 46,
    CENTRAL_OFFSET_MADE_BY = 4,  // the writer's system in the high byte, its version in the low
    CENTRAL_OFFSET_VERSION_NEEDED = 6,
    CENTRAL_OFFSET_FLAGS = 8,
    CENTRAL_OFFSET_METHOD = 10,
    CENTRAL_OFFSET_MOD_TIME = 12,
    CENTRAL_OFFSET_MOD_DATE = 14,
    CENTRAL_OFFSET_CRC32 = 16,
    CENTRAL_OFFSET_COMPRESSED_SIZE = 20,
    CENTRAL_OFFSET_UNCOMPRESSED_SIZE = 24,
    CENTRAL_OFFSET_NAME_LENGTH = 28,
    CENTRAL_OFFSET_EXTRA_LENGTH = 30,
    CENTRAL_OFFSET_COMMENT_LENGTH = 32,
    CENTRAL_OFFSET_DISK = 34,  // the disk the entry's local header is on
    CENTRAL_OFFSET_INTERNAL_ATTRIBUTES = 36,
    CENTRAL_OFFSET_EXTERNAL_ATTRIBUTES = 38,
    CENTRAL_OFFSET_LOCAL_HEADER = 42,  // where the entry's local header lies

    END_RECORD_SIZE = 22,
    END_OFFSET_DISK = 4,
    END_OFFSET_CENTRAL_DISK = 6,  // the disk the central directory starts on
    END_OFFSET_ENTRIES_ON_DISK = 8,
    END_OFFSET_ENTRIES = 10,
    END_OFFSET_CENTRAL_SIZE = 12,
    END_OFFSET_CENTRAL_START = 16,
    END_OFFSET_COMMENT_LENGTH = 20,
    END_COMMENT_MAX = 0xFFFF,

    // The ZIP64 end record (its counts, sizes and offsets 64 bits wide), and the locator that
    // stands right before the end record and says where the ZIP64 one lies.
    ZIP64_END_SIZE = 56,
    ZIP64_END_OFFSET_RECORD_SIZE = 4,  // of what follows this field
    ZIP64_END_OFFSET_MADE_BY = 12,
    ZIP64_END_OFFSET_VERSION_NEEDED = 14,
    ZIP64_END_OFFSET_DISK = 16,
    ZIP64_END_OFFSET_CENTRAL_DISK = 20,
    ZIP64_END_OFFSET_ENTRIES_ON_DISK = 24,
    ZIP64_END_OFFSET_ENTRIES = 32,
    ZIP64_END_OFFSET_CENTRAL_SIZE = 40,
    ZIP64_END_OFFSET_CENTRAL_START = 48,
    // The record's size field counts what follows it: 44 bytes without extensible data.
    ZIP64_END_FIXED_FOLLOWING = ZIP64_END_SIZE - ZIP64_END_OFFSET_MADE_BY,
    ZIP64_LOCATOR_SIZE = 20,
    ZIP64_LOCATOR_OFFSET_END_DISK = 4,
    ZIP64_LOCATOR_OFFSET_END_RECORD = 8,
    ZIP64_LOCATOR_OFFSET_DISKS = 16,

    // The data descriptor after an entry's data (flag bit 3): an optional signature, then the
    // CRC and both sizes, 32 bits each or 64 in the ZIP64 form. Its offsets count from the CRC,
    // where a descriptor without signature begins. The builder writes only the forms with
    // signature: 32-bit sizes (DESCRIPTOR_SIZE), or 64-bit sizes (DESCRIPTOR_SIZE_64) after a
    // local header whose ZIP64 block holds the sizes; the extractor passes over any of the
    // four forms.
    DESCRIPTOR_OFFSET_CRC32 = 0,
    DESCRIPTOR_OFFSET_COMPRESSED_SIZE = 4,
    DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE = 8,
    DESCRIPTOR_OFFSET_UNCOMPRESSED_SIZE_64 = 12,
    DESCRIPTOR_FIELDS_SIZE = 12,
    DESCRIPTOR_FIELDS_SIZE_64 = 20,
    DESCRIPTOR_SIZE = SIGNATURE_SIZE + DESCRIPTOR_FIELDS_SIZE,
    DESCRIPTOR_SIZE_64 = SIGNATURE_SIZE + DESCRIPTOR_FIELDS_SIZE_64,

    // Each block of an extra field: its id, the length of its data, then the data.
    EXTRA_HEADER_SIZE = 4,
    EXTRA_OFFSET_ID = 0,
    EXTRA_OFFSET_DATA_SIZE = 2,

    // --- General-purpose flag bits.
    FLAG_ENCRYPTED = 0x1,
    FLAG_MAXIMUM = 0x2,     // deflated at the strongest setting
    FLAG_DESCRIPTOR = 0x8,  // the CRC and sizes follow the data as well
    FLAG_UTF8_NAME = 0x800,

    // --- Methods.
    METHOD_STORED = 0,
    METHOD_DEFLATED = 8,
    METHOD_AES = 99,  // the real method is in the AES block

    // --- The version needed to extract (and, in the low byte of "made by", the version the
    // writer follows): the application note's version times ten.
    VERSION_DEFAULT = 10,
    VERSION_DEFLATE = 20,  // also a folder, or the traditional encryption
    VERSION_ZIP64 = 45,
    VERSION_AES = 51,

    // --- The writer's system, in the high byte of "made by": it says how the external
    // attributes and a name without the UTF-8 flag are meant. NTFS is 11 as Info-ZIP and
    // 7-Zip number it and write it; the 10 of the application note is TOPS-20 to unzip and
    // 7-Zip, and all three read its attributes as no MS-DOS attributes.
    SYSTEM_DOS = 0,
    SYSTEM_UNIX = 3,
    SYSTEM_OS2_HPFS = 6,
    SYSTEM_NTFS = 11,
    SYSTEM_VFAT = 14,

    // A field that the ZIP64 end record or the ZIP64 extra block holds instead has all bits set.
    ZIP64_MARK_16 = 0xFFFF,
    ZIP64_MARK_32 = 0xFFFFFFFF,

    // --- Extra-field blocks; the offsets inside one count from its data.
    // ZIP64: the 64-bit values of the fields whose 32-bit value is the mark, and only those, in
    // this order: size, compressed size, local header offset (8 bytes each), disk (4 bytes). A
    // local header that uses it holds both sizes.
    EXTRA_ZIP64 = 0x0001,
    ZIP64_EXTRA_VALUE_SIZE = 8,
    ZIP64_EXTRA_DISK_SIZE = 4,
    // Info-ZIP's Unicode Path: a version byte, the CRC-32 of the name as the header stores it,
    // then the name in UTF-8. The CRC lets a tool that renamed the entry without knowing the
    // block disown it: a block whose CRC does not match is ignored.
    EXTRA_UNICODE_PATH = 0x7075,
    UNICODE_PATH_OFFSET_VERSION = 0,
    UNICODE_PATH_OFFSET_NAME_CRC = 1,
    UNICODE_PATH_FIXED = 5,  // the name follows
    UNICODE_PATH_VERSION = 1,
    // AES-256 in the AE-2 form and its kin (crypt/aes_zip.h): the vendor version (AE-1 or
    // AE-2), the vendor id "AE", the key size and the real method.
    EXTRA_AES = 0x9901,
    AES_FIELD_OFFSET_VERSION = 0,
    AES_FIELD_OFFSET_VENDOR = 2,
    AES_FIELD_OFFSET_STRENGTH = 4,
    AES_FIELD_OFFSET_METHOD = 5,
    AES_FIELD_SIZE = 7,
};
