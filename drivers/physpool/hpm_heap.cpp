// The contiguous heap: first fit with split, merge on release, share keys with reference counts, the history ring and its dump, the mapping slots.
#include "hpm_heap.h"

#include "hpm_common.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace {

// ---------------------------------------------------------------------------
// History ring
// ---------------------------------------------------------------------------

// The row of an operation, built aside: the ring sees it only once it is
// committed, so an operation that commits none leaves every row as it was.
HpmHistoryEntry BeginRow(DWORD op)
{
    // Only the operation and the current tick count are filled here; the client, context and
    // success fields are left zero until CommitSuccess sets them, so a row committed through
    // CommitRow alone is dumped as "Fail".
    return HpmHistoryEntry{0, 0, op, GetTickCount(), 0, 0};
}

// Writes the row at the write position and moves on.
void CommitRow(HpmHeap *heap, HpmHistoryEntry &row)
{
    row.valid = 1;
    // Once the write position has wrapped, this overwrites the oldest row, so the ring holds only
    // the latest HPM_HISTORY_ROWS operations.
    heap->history[heap->writePosition] = row;
    heap->writePosition = (heap->writePosition + 1) % HPM_HISTORY_ROWS;
}

void CommitSuccess(HpmHeap *heap, HpmHistoryEntry &row, HpmClientId clientId, HpmContextId context)
{
    row.clientId = clientId;
    row.context = context;
    row.success = 1;
    CommitRow(heap, row);
}

// ---------------------------------------------------------------------------
// Share keys
// ---------------------------------------------------------------------------

bool IsKey(HpmShareKey key)
{
    return key >= 1 && key <= HPM_MAX_SHARE_KEY;
}

// The lowest free key, marked issued; 0 when all are issued.
HpmShareKey IssueKey(HpmHeap *heap)
{
    // Each byte of keyMap marks one key, and a zero byte is a free key. Key k lives at index k -
    // 1, so bytes 1, 1, 0 give index 2 and key 3.
    const void *free = memchr(heap->keyMap, 0, sizeof(heap->keyMap));
    if (!free)
        return 0;
    DWORD index = DWORD(static_cast<const BYTE *>(free) - heap->keyMap);
    heap->keyMap[index] = 1;
    return index + 1;
}

void ReturnKey(HpmHeap *heap, HpmShareKey key)
{
    // Out-of-range keys, 0 included, are ignored, so ReleaseBlock can hand back the key of an
    // unkeyed block.
    if (IsKey(key))
        heap->keyMap[key - 1] = 0;
}

// ---------------------------------------------------------------------------
// Block list
// ---------------------------------------------------------------------------

bool IsContext(HpmContextId context)
{
    // holds is indexed by context - 1, so every caller that indexes it must first pass this test
    // or already know the context is in range.
    return context >= 1 && context <= HPM_MAX_CONTEXTS;
}

// The rounded size, or false when it does not fit 32 bits.
bool RoundSize(DWORD size, DWORD alignment, DWORD granule, DWORD *rounded)
{
    // The sum is widened to 64 bits so that the 32-bit limit can be tested below. The alignment
    // slack leaves room to move the handle up to an aligned address. With a granule, the size
    // always grows by at least one granule: with no alignment and granule 4096, size 5000 gives
    // 4096 * (1 + 1) = 8192, and so does 4096.
    ULONGLONG value = size;
    if (alignment)
        value += alignment - 1;
    if (granule)
        value = ULONGLONG(granule) * (value / granule + 1);
    if (value > 0xFFFFFFFFull)
        return false;
    *rounded = DWORD(value);
    return true;
}

// Joins the block that carries key, or carves a new one by first fit (also
// for a key that no block carries: the caller undoes that).  NULL when no
// free block is large enough or the split's descriptor cannot be made.
HpmBlock *TakeBlock(HpmHeap *heap, DWORD size, HpmShareKey key, HpmContextId context, DWORD *isNew)
{
    *isNew = 0;
    if (key) {
        // A joined block keeps its size and handle; only its reference count and this context's
        // hold count grow, and isNew stays 0.
        for (HpmBlock *block = heap->first; block; block = block->next) {
            if (block->shareKey == key) {
                ++block->refCount;
                ++block->holds[context - 1];
                return block;
            }
        }
    }
    HpmBlock *block = heap->first;
    // First fit: the lowest-addressed free block that is large enough, in list order.
    while (block && (block->inUse || block->size < size))
        block = block->next;
    if (!block)
        return nullptr;
    // The tail is split off as a new free block. A free block at 0x1000 of 0x5000 bytes asked for
    // 0x2000 becomes 0x1000 with 0x2000 bytes, followed by 0x3000 with 0x3000 bytes. When the
    // split's descriptor cannot be made, the block is left untouched.
    if (block->size > size) {
        auto *rest = new (std::nothrow) HpmBlock{};
        if (!rest)
            return nullptr;
        rest->start = block->start + size;
        rest->size = block->size - size;
        rest->prev = block;
        rest->next = block->next;
        if (block->next)
            block->next->prev = rest;
        block->next = rest;
        block->size = size;
    }
    block->inUse = 1;
    block->refCount = 1;
    block->holds[context - 1] = 1;
    block->shareKey = key;
    *isNew = 1;
    return block;
}

// Unlinks block (free or merged away) and deletes its descriptor.
void Unlink(HpmHeap *heap, HpmBlock *block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        heap->first = block->next;
    if (block->next)
        block->next->prev = block->prev;
    delete block;
}

// Drops count references that the context holds.  At the last holder the
// block is freed and merged with free neighbours, and its key goes back to
// the key map.  Returns the block that now covers the block's start.
HpmBlock *ReleaseBlock(HpmHeap *heap, HpmBlock *block, HpmContextId context, DWORD count)
{
    if (block->refCount == 0 || count == 0)
        return block;
    // refCount is the sum of all contexts' holds, so both drop by the same count.
    block->holds[context - 1] -= count;
    block->refCount -= count;
    if (block->refCount)
        return block;

    // The key is read before any merge, because a merge into the previous block deletes this
    // descriptor.
    HpmShareKey key = block->shareKey;
    HpmBlock *survivor = block;
    // The previous block is merged first, so that the next-block test sees the grown survivor.
    // Merging keeps adjacent free blocks from standing side by side.
    if (block->prev && !block->prev->inUse) {
        survivor = block->prev;
        survivor->size += block->size;
        Unlink(heap, block);
    }
    if (survivor->next && !survivor->next->inUse) {
        survivor->size += survivor->next->size;
        Unlink(heap, survivor->next);
    }
    survivor->inUse = 0;
    survivor->handle = 0;
    survivor->clientId = 0;
    survivor->context = 0;
    survivor->shareKey = 0;
    ReturnKey(heap, key);
    // The returned descriptor may be the previous block, so a caller walking the list must go on
    // from it and not from the block it passed in, which may be deleted.
    return survivor;
}

// The first in-use block whose handle is pa.
const HpmBlock *BlockByHandle(const HpmHeap *heap, DWORD pa)
{
    for (const HpmBlock *block = heap->first; block; block = block->next) {
        // The handle is the aligned address handed to the client, which may lie above the block's
        // start.
        if (block->inUse && block->handle == pa)
            return block;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Mapping slots
// ---------------------------------------------------------------------------

template <class Match>
const HpmMappingSlot *FindSlot(const HpmHeap *heap, DWORD processId, Match match)
{
    for (const HpmMappingSlot &slot : heap->mappings) {
        if (slot.used && slot.processId == processId && match(slot))
            return &slot;
    }
    return nullptr;
}

const char *OpName(DWORD op)
{
    switch (op) {
    case HPM_HISTORY_ALLOC:
        return "Alloc";
    case HPM_HISTORY_FREE:
        return "Free";
    default:
        return "Unknown";
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

HpmHeap *HpmHeap_Create(DWORD base, DWORD size)
{
    // With a zero base or size, no block is made, and Allocate and Free then fail at their
    // empty-list test. heapSize still records the size given.
    auto *heap = new (std::nothrow) HpmHeap{};
    if (!heap)
        return nullptr;
    if (base && size) {
        heap->first = new (std::nothrow) HpmBlock{};
        if (!heap->first) {
            delete heap;
            return nullptr;
        }
        heap->first->start = base;
        heap->first->size = size;
    }
    heap->writePosition = 0;
    heap->heapSize = size;
    return heap;
}

void HpmHeap_Destroy(HpmHeap *heap)
{
    if (!heap)
        return;
    // Descriptors are deleted from the tail back through prev.
    HpmBlock *last = heap->first;
    while (last && last->next)
        last = last->next;
    while (last) {
        HpmBlock *lower = last->prev;
        delete last;
        last = lower;
    }
    delete heap;
}

// ---------------------------------------------------------------------------
// Allocation and release
// ---------------------------------------------------------------------------

DWORD HpmHeap_Allocate(HpmHeap *heap, DWORD size, DWORD alignment, HpmClientId clientId,
                       HpmContextId context, HpmShareKey *shareKey, DWORD granule,
                       DWORD *allocatedSize, DWORD *isNew)
{
    HpmHistoryEntry row = BeginRow(HPM_HISTORY_ALLOC);
    if (allocatedSize)
        *allocatedSize = 0;
    DWORD carvedFlag = 0;
    // carved aliases the caller's isNew when one is given, so TakeBlock and the key undo below
    // report through it either way.
    DWORD &carved = isNew ? *isNew : carvedFlag; // 0 when a shared block was joined
    carved = 0;

    DWORD rounded;
    if (!heap->first || !IsContext(context) || !RoundSize(size, alignment, granule, &rounded)) {
        CommitRow(heap, row);
        return 0;
    }

    // A key from the caller is joined; a word of 0 asks for a new key.
    HpmShareKey key = 0;
    bool keyIssued = false;
    // With no key word, the block is unshared and carved with key 0. A word of 0 gets a fresh key,
    // written back before the carve and taken back if the carve fails. A nonzero in-range word
    // joins the block that carries it.
    if (shareKey) {
        key = *shareKey;
        if (key == 0) {
            key = IssueKey(heap);
            if (!key)
                return 0;
            *shareKey = key;
            keyIssued = true;
        } else if (!IsKey(key)) {
            CommitRow(heap, row);
            return 0;
        }
    }

    HpmBlock *block = TakeBlock(heap, rounded, key, context, &carved);
    if (!block) {
        CommitRow(heap, row);
        if (keyIssued) {
            *shareKey = 0;
            ReturnKey(heap, key);
        }
        return 0;
    }
    if (!carved) {
        CommitSuccess(heap, row, clientId, context);
        // The bytes from the handle on: the whole block, unless its creator
        // asked for an alignment that put the handle inside it.
        if (allocatedSize)
            *allocatedSize = block->size - (block->handle - block->start);
        return block->handle;
    }
    // TakeBlock carved a fresh block because no block carries this key. It is released at once,
    // and the caller's key word is cleared.
    if (key && !keyIssued) {
        // A key that no block carries: the block just carved goes back.
        CommitRow(heap, row);
        ReleaseBlock(heap, block, context, 1);
        *shareKey = 0;
        carved = 0;
        return 0;
    }

    CommitSuccess(heap, row, clientId, context);
    DWORD handle = block->start;
    // This assumes an alignment that is a power of two. Start 0x1008 with alignment 0x10 gives
    // 0x1000 + 0x10 = 0x1010, which the slack added by RoundSize keeps inside the block.
    if (alignment && block->start % alignment)
        handle = (block->start & ~(alignment - 1)) + alignment;
    block->handle = handle;
    block->clientId = clientId;
    block->context = context;
    // After TakeBlock's split, the carved block is exactly rounded bytes long.
    if (allocatedSize)
        *allocatedSize = rounded;
    return handle;
}

BOOL HpmHeap_Free(HpmHeap *heap, DWORD handle, HpmContextId context)
{
    HpmHistoryEntry row = BeginRow(HPM_HISTORY_FREE);
    if (!heap->first) {
        CommitRow(heap, row);
        return FALSE;
    }
    if (!handle || !IsContext(context))
        return FALSE;
    HpmBlock *block = heap->first;
    // Only a block that this context holds can be freed by it. A shared block loses just one of
    // this context's references.
    while (block && !(block->inUse && block->handle == handle && block->holds[context - 1]))
        block = block->next;
    if (!block)
        return FALSE;
    // These are read before the release, because the last release clears them on the survivor. The
    // row records the block's creator, not the context that freed it.
    HpmClientId clientId = block->clientId;
    HpmContextId creator = block->context;
    ReleaseBlock(heap, block, context, 1);
    CommitSuccess(heap, row, clientId, creator);
    return TRUE;
}

BOOL HpmHeap_ReleaseContext(HpmHeap *heap, HpmContextId context)
{
    if (!IsContext(context))
        return FALSE;
    BOOL held = FALSE;
    for (HpmBlock *block = heap->first; block; block = block->next) {
        DWORD holds = block->holds[context - 1];
        if (holds) {
            held = TRUE;
            // All of this context's holds go in one call. Going on from the returned survivor
            // keeps the walk on a live descriptor after a merge.
            block = ReleaseBlock(heap, block, context, holds);
        }
    }
    return held;
}

BOOL HpmHeap_ContextHolds(const HpmHeap *heap, HpmContextId context, DWORD pa, DWORD size)
{
    if (!IsContext(context))
        return FALSE;
    // The range is widened to whole pages, because a mapping covers whole pages: pa 0x1010 with
    // size 0x20 tests 0x1000 to 0x2000. The 64-bit end cannot wrap near the top of the address
    // space.
    const ULONGLONG first = pa & ~(kHpmPage - 1);
    const ULONGLONG end = (ULONGLONG(pa) + size + kHpmPage - 1) & ~ULONGLONG(kHpmPage - 1);
    for (const HpmBlock *block = heap->first; block; block = block->next) {
        if (block->holds[context - 1] && first >= block->start &&
            end <= ULONGLONG(block->start) + block->size)
            return TRUE;
    }
    return FALSE;
}

DWORD HpmHeap_FreeTotal(const HpmHeap *heap)
{
    DWORD total = 0;
    for (const HpmBlock *block = heap->first; block; block = block->next) {
        if (!block->inUse)
            total += block->size;
    }
    return total;
}

DWORD HpmHeap_Size(const HpmHeap *heap)
{
    return heap->heapSize;
}

// ---------------------------------------------------------------------------
// Mapping slots
// ---------------------------------------------------------------------------

BOOL HpmHeap_AddMapping(HpmHeap *heap, DWORD_PTR va, DWORD_PTR reservedBase, DWORD pa,
                        DWORD processId, DWORD requestedSize, HpmContextId context)
{
    // Only the handle of an in-use block can be recorded. Records are not checked for duplicates,
    // so a repeated record takes another slot. FALSE is returned when every slot is used.
    if (!BlockByHandle(heap, pa))
        return FALSE;
    for (HpmMappingSlot &slot : heap->mappings) {
        if (!slot.used) {
            slot = {va, reservedBase, pa, processId, 1, requestedSize, context};
            return TRUE;
        }
    }
    return FALSE;
}

BOOL HpmHeap_RemoveMapping(HpmHeap *heap, DWORD processId, DWORD_PTR va, DWORD pa,
                           DWORD_PTR *reservedBase)
{
    for (HpmMappingSlot &slot : heap->mappings) {
        // Only the first slot that matches the process, va and pa is cleared.
        if (slot.used && slot.processId == processId && slot.va == va && slot.pa == pa) {
            if (reservedBase)
                *reservedBase = slot.reservedBase;
            slot = {};
            return TRUE;
        }
    }
    return FALSE;
}

void HpmHeap_DropContextMappings(HpmHeap *heap, HpmContextId context)
{
    for (HpmMappingSlot &slot : heap->mappings) {
        // This runs on close, so a closing context leaves no slots behind, whichever process they
        // name.
        if (slot.used && slot.context == context)
            slot = {};
    }
}

DWORD HpmHeap_VaToPa(const HpmHeap *heap, DWORD processId, DWORD_PTR va)
{
    const HpmMappingSlot *slot = FindSlot(heap, processId, [va](const HpmMappingSlot &s) {
        return HpmRangeHolds(s.va, s.requestedSize, va);
    });
    // The first slot of this process whose requested range holds va gives the offset. With va
    // 0x10000, pa 0x1000000 and 0x2000 bytes, va 0x10100 gives 0x1000100. 0 means no slot.
    return slot ? DWORD(slot->pa + (va - slot->va)) : 0;
}

DWORD_PTR HpmHeap_PaToVa(const HpmHeap *heap, DWORD processId, DWORD pa)
{
    const HpmMappingSlot *slot = FindSlot(heap, processId, [pa](const HpmMappingSlot &s) {
        return HpmRangeHolds(s.pa, s.requestedSize, pa);
    });
    return slot ? slot->va + (pa - slot->pa) : 0;
}

DWORD HpmHeap_MappedSize(const HpmHeap *heap, DWORD processId, DWORD_PTR va, DWORD pa)
{
    const HpmMappingSlot *slot = nullptr;
    // A nonzero pa is searched first. The va is used only when pa is 0, and with both 0 the answer
    // is 0.
    if (pa) {
        slot = FindSlot(heap, processId, [pa](const HpmMappingSlot &s) {
            return HpmRangeHolds(s.pa, s.requestedSize, pa);
        });
    } else if (va) {
        slot = FindSlot(heap, processId, [va](const HpmMappingSlot &s) {
            return HpmRangeHolds(s.va, s.requestedSize, va);
        });
    }
    return slot ? slot->requestedSize : 0;
}

BOOL HpmHeap_ProcessTotal(const HpmHeap *heap, DWORD processId, DWORD *total)
{
    if (!total)
        return FALSE;
    DWORD sum = 0;
    for (const HpmMappingSlot &slot : heap->mappings) {
        if (slot.used && slot.processId == processId) {
            // Each slot adds the whole size of its block, not the size requested for the mapping,
            // so two slots on one block count it twice.
            if (const HpmBlock *block = BlockByHandle(heap, slot.pa))
                sum += block->size;
        }
    }
    *total = sum;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

BOOL HpmHeap_DumpHistory(const HpmHeap *heap)
{
    FILE *file = _wfopen(TEXT("HeapManagerDump.txt"), TEXT("w+"));
    if (!file)
        return FALSE;
    // The dump starts at the newest row: the one before the write position, or, at position 0, the
    // last row if the ring has wrapped. It then goes forward with wrap-around, so with 8 rows and
    // position 3 the order is 2, 3, 4, 5, 6, 7, 0, 1.
    DWORD row = heap->writePosition ? heap->writePosition - 1
                : heap->history[HPM_HISTORY_ROWS - 1].valid ? HPM_HISTORY_ROWS - 1
                                                            : 0;
    for (DWORD visited = 0; visited < HPM_HISTORY_ROWS; ++visited) {
        const HpmHistoryEntry &entry = heap->history[row];
        // Rows never committed are skipped.
        if (entry.valid) {
            fprintf(file, "%ld: ClientID %ld, ContextID %ld, %s, %s \r\n", long(LONG(entry.tick)),
                    long(LONG(entry.clientId)), long(LONG(entry.context)), OpName(entry.op),
                    entry.success == 1 ? "Success" : "Fail");
        }
        row = (row + 1) % HPM_HISTORY_ROWS;
    }
    fclose(file);
    return TRUE;
}
