#include "resources/resources.h"
#include "core/abort.h"
#include "core/run_state.h"
#include "inflate/inflate.h"
#include "resource_area.h"

static const BYTE GUARD_BYTE_1 = 0xDE;
static const BYTE GUARD_BYTE_2 = 0xAD;

void decode_resource_stream(UINT offset, UINT length, BYTE* block, UINT size) {
    state.in_ptr = resource_area + offset;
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

void load_resources() {
    BYTE* work = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, RESOURCE_BLOCK_SIZE));
    if (!work) header_corrupt();
    // The inflater's result is not trusted; these two bytes behind the largest possible block
    // tell whether the stream ran too long.
    work[RESOURCE_GUARD_1] = GUARD_BYTE_1;
    work[RESOURCE_GUARD_2] = GUARD_BYTE_2;

    decode_resource_stream(FIRST_STREAM_OFFSET, FIRST_STREAM_LENGTH, work, RESOURCE_BLOCK_SIZE);
    // The working buffer is given back before a failure unwinds, so that a host process that
    // goes on after the unwind keeps nothing of it.
    if (work[RESOURCE_GUARD_1] != GUARD_BYTE_1 || work[RESOURCE_GUARD_2] != GUARD_BYTE_2) {
        LocalFree(work);
        header_corrupt();
    }

    HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, RESOURCE_BLOCK_SIZE);
    BYTE* block = kept ? static_cast<BYTE*>(GlobalLock(kept)) : nullptr;
    if (!block) {
        if (kept) GlobalFree(kept);
        LocalFree(work);
        header_corrupt();
    }
    copy_bytes(block, work, RESOURCE_BLOCK_SIZE);
    state.resources = block;
    LocalFree(work);
}

const char* resource_entry(UINT id) {
    return reinterpret_cast<const char*>(state.resources) + le32(resource_area + 4 * id);
}
