// Local memory: LocalAlloc, LocalReAlloc, LocalSize, LocalFree over the host heap, with every live block known.
#include "kernel_internal.h"

#include <hosted/localmem.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace hosted {
namespace {

struct Block {
    UINT size;     // what LocalSize reports
    UINT capacity; // bytes allocated; a block grows in place up to this
};

// Live blocks by address, so a stale or foreign pointer is refused instead
// of corrupting the heap.
struct LocalHeap {
    std::mutex mutex;
    std::unordered_map<void *, Block> blocks;
};

LocalHeap &Heap()
{
    static auto *heap = new LocalHeap;
    return *heap;
}

constexpr UINT kAllocFlags = LMEM_FIXED | LMEM_MOVEABLE | LMEM_ZEROINIT;

void *Allocate(UINT bytes)
{
    // malloc(0) may return NULL; a zero-byte block is still a block.
    return std::malloc(bytes ? bytes : 1);
}

} // namespace
} // namespace hosted

extern "C" HLOCAL LocalAlloc(UINT uFlags, UINT uBytes)
{
    using namespace hosted;
    if (uFlags & ~kAllocFlags)
        return Fail(ERROR_INVALID_PARAMETER, HLOCAL(nullptr));
    void *memory = Allocate(uBytes);
    if (!memory)
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HLOCAL(nullptr));
    if (uFlags & LMEM_ZEROINIT)
        std::memset(memory, 0, uBytes);
    LocalHeap &heap = Heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.blocks[memory] = Block{uBytes, uBytes};
    return memory;
}

extern "C" HLOCAL LocalFree(HLOCAL hMem)
{
    using namespace hosted;
    if (!hMem)
        return nullptr;
    LocalHeap &heap = Heap();
    {
        std::lock_guard<std::mutex> lock(heap.mutex);
        if (!heap.blocks.erase(hMem))
            return Fail(ERROR_INVALID_HANDLE, hMem);
    }
    std::free(hMem);
    return nullptr;
}

extern "C" HLOCAL LocalReAlloc(HLOCAL hMem, UINT uBytes, UINT uFlags)
{
    using namespace hosted;
    if (uFlags & ~kAllocFlags)
        return Fail(ERROR_INVALID_PARAMETER, HLOCAL(nullptr));
    LocalHeap &heap = Heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.blocks.find(hMem);
    if (it == heap.blocks.end())
        return Fail(ERROR_INVALID_HANDLE, HLOCAL(nullptr));
    Block &block = it->second;
    UINT oldSize = block.size;

    if (uBytes <= block.capacity) {
        if ((uFlags & LMEM_ZEROINIT) && uBytes > oldSize)
            std::memset(static_cast<BYTE *>(hMem) + oldSize, 0, uBytes - oldSize);
        block.size = uBytes;
        return hMem;
    }
    // A fixed block moves only when the caller allows it.
    if (!(uFlags & LMEM_MOVEABLE))
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HLOCAL(nullptr));
    void *moved = Allocate(uBytes);
    if (!moved)
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HLOCAL(nullptr));
    std::memcpy(moved, hMem, oldSize);
    if (uFlags & LMEM_ZEROINIT)
        std::memset(static_cast<BYTE *>(moved) + oldSize, 0, uBytes - oldSize);
    heap.blocks.erase(it);
    heap.blocks[moved] = Block{uBytes, uBytes};
    std::free(hMem);
    return moved;
}

extern "C" UINT LocalSize(HLOCAL hMem)
{
    using namespace hosted;
    LocalHeap &heap = Heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.blocks.find(hMem);
    if (it == heap.blocks.end())
        return Fail(ERROR_INVALID_HANDLE, UINT(0));
    return it->second.size;
}

size_t hosted::LocalBlockCount()
{
    LocalHeap &heap = Heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return heap.blocks.size();
}
