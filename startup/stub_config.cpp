// The configuration block. A writable global so that it lands in .data, where the builder finds
// it by its signature and fills in the rest; the signature bytes appear only here.
#include "startup/config.h"

StubConfig stub_config = {
    {'Q', 'R', 'D', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {}, 0, {}, {}, {},
};
