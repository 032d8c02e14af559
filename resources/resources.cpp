#include "resources/resources.h"
#include "core/abort.h"
#include "core/run_state.h"
#include "inflate/inflate.h"

static const WORD ENGLISH = 0x0409;

void decode_resource_stream(const BYTE* stream, UINT length, BYTE* block, UINT size) {
    state.in_ptr = const_cast<BYTE*>(stream);
    state.in_count = (LONG)length;
    state.entry_remaining = 0;  // bytes asked for past the stream come back empty
    state.out_ptr = block;
    state.out_count = 0;
    state.out_limit = block + size;
    state.memory_sink = 1;
    inflate_run();  // the result is not trusted: callers check what they got
    state.memory_sink = 0;
    state.in_ptr = nullptr;
}

// A pack of this stub's format decoded into the block; false unless the block is sound: the
// stream gave exactly the bytes the header names (no more than the block holds), every entry
// starts inside them, and they end with a NUL (the last template's), which ends every text.
static bool decode_pack(const BYTE* pack, DWORD size, BYTE* block) {
    if (!pack || size <= PACK_HEADER || le16(pack) != PACK_FORMAT ||
        le16(pack + 2) != LANGUAGE_ENTRIES)
        return false;
    UINT used = le16(pack + 8);
    if (used < 2 * LANGUAGE_ENTRIES || used > LANGUAGE_BLOCK_SIZE) return false;
    decode_resource_stream(pack + PACK_HEADER, size - PACK_HEADER, block, LANGUAGE_BLOCK_SIZE);
    if (state.out_ptr != block + used || block[used - 1] != 0) return false;
#pragma GCC unroll 1
    for (UINT id = 0; id < LANGUAGE_ENTRIES; ++id)
        if (le16(block + 2 * id) >= used) return false;
    state.right_to_left = (le16(pack + 6) & PACK_FLAG_RIGHT_TO_LEFT) != 0;
    return true;
}

void load_resources() {
    HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, LANGUAGE_BLOCK_SIZE);
    BYTE* block = kept ? static_cast<BYTE*>(GlobalLock(kept)) : nullptr;
    if (!block) {
        if (kept) GlobalFree(kept);
        header_corrupt();
    }
    if (!decode_pack(state.language_pack, state.language_pack_size, block)) {
        state.language = ENGLISH;
        if (!decode_pack(resource_area, RESOURCE_AREA_SIZE, block)) {
            // Given back before the unwind, so that a host process that goes on keeps nothing.
            GlobalUnlock(kept);
            GlobalFree(kept);
            header_corrupt();
        }
    }
    state.resources = block;
    state.caption = resource_entry(MSG_CAPTION);
    state.header_corrupt_text = resource_entry(MSG_HEADER_CORRUPT);
}

const char* resource_entry(UINT id) {
    return reinterpret_cast<const char*>(state.resources) + le16(state.resources + 2 * id);
}
