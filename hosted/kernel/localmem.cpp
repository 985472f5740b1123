// Local memory: LocalAlloc, LocalReAlloc, LocalSize, LocalFree over the host heap, with every live block and its owning process known.
#include "kernel_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace hosted {
namespace {

struct Block {
    UINT size;             // what LocalSize reports
    UINT capacity;         // bytes allocated; a block grows in place up to this
    const Process *owner;  // the process current when it was allocated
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

// On the device a process's heap goes with it.
void FreeProcessBlocks(const Process &process)
{
    std::vector<void *> freed;
    LocalHeap &heap = Heap();
    {
        std::lock_guard<std::mutex> lock(heap.mutex);
        for (auto it = heap.blocks.begin(); it != heap.blocks.end();) {
            if (it->second.owner == &process) {
                freed.push_back(it->first);
                it = heap.blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (void *memory : freed)
        std::free(memory);
}

size_t LocalBlockCount(const Process &process)
{
    LocalHeap &heap = Heap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return std::count_if(heap.blocks.begin(), heap.blocks.end(),
                         [&](const auto &entry) { return entry.second.owner == &process; });
}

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
    heap.blocks[memory] = Block{uBytes, uBytes, &CurrentProcess()};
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
    const Process *owner = block.owner;
    heap.blocks.erase(it);
    heap.blocks[moved] = Block{uBytes, uBytes, owner};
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
