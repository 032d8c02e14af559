// The last touches of a finished self-extractor's PE image that the loader and signing tools
// look at, kept apart from appending the archive section.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/sfx/zip/pe.h"

namespace sfx {

// The optional header's CheckSum as Windows computes it (16-bit one's-complement sum of the
// whole file with the field itself counted as zero, plus the file's length).
uint32_t pe_checksum(const std::vector<uint8_t>& file, const PeImage& pe);

// Writes CheckSum: the computed one, or 0 ("not set") when the caller cannot keep it right.
// A file that continues past `file` (the archive written after it) gives the word sum and the
// size of that rest (pe_word_sum).
void pe_set_checksum(std::vector<uint8_t>& file, const PeImage& pe, bool computed,
                     uint64_t rest_sum = 0, uint64_t rest_size = 0);

// The sum of the 16-bit little-endian words that n bytes lying at file offset `at` add to the
// checksum (a byte at an odd offset is a high byte).
uint64_t pe_word_sum(const uint8_t* data, size_t n, uint64_t at);

}  // namespace sfx
