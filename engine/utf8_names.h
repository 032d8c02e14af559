// Entry names in UTF-8. A name is UTF-8 when general-purpose flag bit 11 is set, or when the
// Info-ZIP Unicode Path extra field carries it: id 0x7075, a version byte, the CRC-32 of the
// name as the header stores it, then the UTF-8 name. The CRC lets a tool that renamed the
// entry without knowing the field disown it: a field whose CRC does not match is ignored.
// The extractor creates such names through the wide file calls; every other name is 8-bit
// text in the ANSI code page.
#pragma once

enum : unsigned {
    FLAG_UTF8_NAME = 0x800,
    EXTRA_UNICODE_PATH = 0x7075,
    UNICODE_PATH_VERSION = 1,
    UNICODE_PATH_FIXED = 5,  // the version byte and the CRC before the name
};
