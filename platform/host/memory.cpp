// Global and local memory. A handle is the block's own address (as for fixed blocks on Windows),
// so GlobalHandle of a locked pointer gives the block back.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include "platform/host/host_internal.h"
#include "platform/host_ui.h"

namespace {

struct Block {
    size_t size;
    bool global;
    int locks;
};

// Looked up by address on every allocation and release.
std::unordered_map<void*, Block> blocks;
unsigned long allocations = 0;
unsigned long fail_at = 0;

void* allocate(size_t bytes, bool zero, bool global) {
    ++allocations;
    if (fail_at && allocations == fail_at) return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    // Memory asked for without zero-init gets a pattern, so reliance on zeros shows in tests.
    std::memset(p, zero ? 0 : 0xCD, bytes);
    blocks[p] = Block{bytes, global, 0};
    return p;
}

void* release(void* block, bool global) {
    auto it = blocks.find(block);
    if (it == blocks.end() || it->second.global != global) return block;
    std::free(block);
    blocks.erase(it);
    return nullptr;
}

}  // namespace

void host_reset_memory() {
    // Blocks still allocated belong to code that may still hold them (global state is reset by
    // its own owner); only the counters and the failure hook are reset.
    allocations = 0;
    fail_at = 0;
}

void host_fail_allocation(unsigned long nth) {
    allocations = 0;
    fail_at = nth;
}

size_t host_live_blocks() { return blocks.size(); }

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    return allocate(bytes, (flags & GMEM_ZEROINIT) != 0, true);
}

void* GlobalLock(HGLOBAL block) {
    auto it = blocks.find(block);
    if (it == blocks.end() || !it->second.global) return nullptr;
    ++it->second.locks;
    return block;
}

BOOL GlobalUnlock(HGLOBAL block) {
    auto it = blocks.find(block);
    if (it == blocks.end() || !it->second.global || it->second.locks == 0) return FALSE;
    // Like Windows: TRUE while the block is still locked, FALSE once the count reaches zero.
    return --it->second.locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) { return release(block, true); }

HGLOBAL GlobalHandle(const void* pointer) {
    auto it = blocks.find(const_cast<void*>(pointer));
    if (it == blocks.end() || !it->second.global) return nullptr;
    return it->first;
}

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    return allocate(bytes, (flags & LMEM_ZEROINIT) != 0, false);
}

HLOCAL LocalFree(HLOCAL block) { return release(block, false); }
