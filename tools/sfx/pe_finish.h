// The last touches of a finished self-extractor's PE image that the loader and signing tools
// look at, kept apart from appending the archive section.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/sfx/pe.h"

// The optional header's CheckSum as Windows computes it (16-bit one's-complement sum of the
// whole file with the field itself counted as zero, plus the file's length).
uint32_t pe_checksum(const std::vector<uint8_t>& file, const PeImage& pe);

// Writes CheckSum: the computed one, or 0 ("not set") when the caller cannot keep it right.
void pe_set_checksum(std::vector<uint8_t>& file, const PeImage& pe, bool computed);
