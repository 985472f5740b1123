// The contiguous heap inside physpool: the block list tiling the region, share keys, the history ring and the mapping slots.
#pragma once

#include <windows.h>

#include "hpm_ioctl.h"

#define HPM_HISTORY_ROWS 1024u
#define HPM_MAPPING_SLOTS 8192u

// History operations.
#define HPM_HISTORY_ALLOC 0u
#define HPM_HISTORY_FREE 1u

// One block of the region, free or in use.  Blocks tile the region in
// address order; no two free blocks are neighbours between operations.
struct HpmBlock {
    HpmBlock *next;       // higher neighbour
    HpmBlock *prev;       // lower neighbour
    DWORD start;          // physical address of the first byte
    DWORD handle;         // start rounded up to the alignment asked for; 0 while free
    DWORD size;           // bytes
    DWORD inUse;          // 1 in use, 0 free
    HpmClientId clientId; // of the allocation that created the block; 0 while free
    HpmContextId context; // open context that created the block; 0 while free
    HpmShareKey shareKey; // key of a shared block; 0 otherwise
    DWORD refCount;       // holders; the sum of holds
    // References each open context holds, so that a context frees and
    // closes only what it took itself.
    DWORD holds[HPM_MAX_CONTEXTS];
};

struct HpmHistoryEntry {
    HpmClientId clientId;
    HpmContextId context;
    DWORD op;      // HPM_HISTORY_ALLOC or HPM_HISTORY_FREE
    DWORD tick;    // GetTickCount when the operation began
    DWORD success; // 1 or 0
    DWORD valid;   // 1 once committed
};

// A block mapped into a process.  A free slot is all zero.
struct HpmMappingSlot {
    DWORD_PTR va;           // start of the mapping in the process
    DWORD_PTR reservedBase; // start of the range the process reserved for it
    DWORD pa;               // handle of the mapped block
    DWORD processId;
    DWORD used;
    DWORD requestedSize;    // the size the application asked for; bounds lookups
    HpmContextId context;   // open context that added the slot
};

struct HpmHeap {
    HpmBlock *first;                          // lowest block; none without a region
    HpmHistoryEntry history[HPM_HISTORY_ROWS];
    DWORD writePosition;                      // row the next operation writes
    HpmMappingSlot mappings[HPM_MAPPING_SLOTS];
    BYTE keyMap[HPM_MAX_SHARE_KEY];           // byte k-1 is 1 while key k is issued
    DWORD heapSize;
};

// The heap takes no lock: its owner calls every operation under its own.
// Contexts are 1..HPM_MAX_CONTEXTS; BOOL results are TRUE or FALSE.

// A heap over [base, base + size); with either 0 the list stays empty and
// every allocation fails.  NULL when memory is short.
HpmHeap *HpmHeap_Create(DWORD base, DWORD size);
void HpmHeap_Destroy(HpmHeap *heap);

// The block's handle, or 0.  shareKey: NULL for a private block, a word
// holding 0 to receive a new key, or a key (1..65535) to join.
DWORD HpmHeap_Allocate(HpmHeap *heap, DWORD size, DWORD alignment, HpmClientId clientId,
                       HpmContextId context, HpmShareKey *shareKey, DWORD granule,
                       DWORD *allocatedSize, DWORD *isNew);
// Drops one reference that the context holds on the block with that handle.
BOOL HpmHeap_Free(HpmHeap *heap, DWORD handle, HpmContextId context);
// Drops every reference the context holds; TRUE when it held any.
BOOL HpmHeap_ReleaseContext(HpmHeap *heap, HpmContextId context);
// Does every page that [pa, pa + size) touches lie inside one block the
// context holds?  A mapping covers whole pages, so this is what a mapping of
// the range would expose.
BOOL HpmHeap_ContextHolds(const HpmHeap *heap, HpmContextId context, DWORD pa, DWORD size);
DWORD HpmHeap_FreeTotal(const HpmHeap *heap);
DWORD HpmHeap_Size(const HpmHeap *heap);

BOOL HpmHeap_AddMapping(HpmHeap *heap, DWORD_PTR va, DWORD_PTR reservedBase, DWORD pa,
                        DWORD processId, DWORD requestedSize, HpmContextId context);
BOOL HpmHeap_RemoveMapping(HpmHeap *heap, DWORD processId, DWORD_PTR va, DWORD pa,
                           DWORD_PTR *reservedBase);
// Clears the slots that the context added.
void HpmHeap_DropContextMappings(HpmHeap *heap, HpmContextId context);
DWORD HpmHeap_VaToPa(const HpmHeap *heap, DWORD processId, DWORD_PTR va);
DWORD_PTR HpmHeap_PaToVa(const HpmHeap *heap, DWORD processId, DWORD pa);
DWORD HpmHeap_MappedSize(const HpmHeap *heap, DWORD processId, DWORD_PTR va, DWORD pa);
BOOL HpmHeap_ProcessTotal(const HpmHeap *heap, DWORD processId, DWORD *total);

// Writes the history, newest row first, to "HeapManagerDump.txt".
BOOL HpmHeap_DumpHistory(const HpmHeap *heap);
