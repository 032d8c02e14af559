// The decoder's fast form with a 32-bit look-ahead word, as the 32-bit stub builds it, for the
// cross-checks in test_inflate.cpp on this 64-bit host.
#include <cstdint>
#define INFLATE_HOLD_TYPE uint32_t
#define INFLATE_PREFIX hold32_
#include "tests/inflate_renamed.h"
