// The messages and dialog templates of one language: a pack (the stub's own English one, or
// one the builder added to the file's resources for the language chosen at start-up) decoded
// once into a block of the run state. The message numbers MSG_KEY follow resources/lang/en.txt.
#pragma once
#include "platform/win.h"
#include "resource_area.h"

// Decodes the chosen language's pack (state.language_pack; none: the English one) into
// state.resources. A pack that does not decode whole into a sound block gives way to English;
// the English one failing is a damaged file.
void load_resources();
// Decodes a raw Deflate stream of length bytes into a block of size bytes through the
// memory-mode source and sink; output beyond the block is dropped.
void decode_resource_stream(const BYTE* stream, UINT length, BYTE* block, UINT size);
const char* resource_entry(UINT id);
