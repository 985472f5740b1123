// physpool's stream entries: the heap region, 32 open contexts, the I/O-control codes of the contiguous heap, mapping blocks into the caller and cache maintenance.
#include <windows.h>
#include <devload.h>
#include <pkfuncs.h>

#include <stddef.h>

#include <new>

#include "hpm_common.h"
#include "hpm_heap.h"

#define HPM_API extern "C" __declspec(dllexport)

DBGPARAM dpCurSettings = {
    TEXT("HPM"),
    {TEXT("Init"), TEXT("Alloc"), TEXT("Map"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Warnings"),
     TEXT("Errors")},
    // Init, Warnings and Errors.
    0xC001,
};

#define ZONE_INIT DEBUGZONE(0)
#define ZONE_MAP DEBUGZONE(2)
#define ZONE_WARNING DEBUGZONE(14)
#define ZONE_ERROR DEBUGZONE(15)

namespace {

// ---------------------------------------------------------------------------
// Driver state
// ---------------------------------------------------------------------------

// The region when neither the adaptation layer nor the registry names one.
constexpr DWORD kDefaultVirtualBase = 0x87C00000;
constexpr DWORD kDefaultSize = 0x300000;
// Kernel virtual addresses of RAM are physical addresses plus this.
constexpr DWORD kCachedRamBase = 0x80000000;

// A mapping into the caller is cut at every multiple of this.
constexpr DWORD_PTR kMapSection = 0x02000000;
// Uncached, read-write physical pages.
constexpr DWORD kMapProtect = PAGE_PHYSICAL | PAGE_NOCACHE | PAGE_READWRITE;

// Slot i holds i + 1 while open context i + 1 is in use.
DWORD g_contexts[HPM_MAX_CONTEXTS];
ILock *g_lock;
HpmHeap *g_heap;
DWORD g_physicalBase;

struct HeapRegion {
    DWORD virtualBase;
    DWORD size;
};

// Replaces *value with the DWORD value name of key when it is there.  A
// shorter value gives its own bytes, zero-extended.
void ReadDword(HKEY key, const WCHAR *name, DWORD *value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&data), &size) ==
        ERROR_SUCCESS)
        *value = data;
}

// The adaptation layer's region first, else the driver key's values over
// the defaults.
HeapRegion FindRegion(LPCWSTR activeKey)
{
    HeapRegion region{kDefaultVirtualBase, kDefaultSize};
    HeapRegion answer;
    if (KernelIoControl(IOCTL_HAL_GET_HEAP_REGION, nullptr, 0, &answer, sizeof(answer), nullptr))
        return answer;
    if (HKEY key = OpenDeviceKey(activeKey)) {
        ReadDword(key, TEXT("HeapBase"), &region.virtualBase);
        ReadDword(key, TEXT("HeapSize"), &region.size);
        RegCloseKey(key);
    }
    return region;
}

void DeleteLock()
{
    delete g_lock;
    g_lock = nullptr;
}

// ---------------------------------------------------------------------------
// I/O control
// ---------------------------------------------------------------------------

BOOL Refuse(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The process that made the current call.
DWORD CallerId()
{
    return DWORD(reinterpret_cast<DWORD_PTR>(GetCallerProcess()));
}

bool IsOpen(HpmContextId context)
{
    return context >= 1 && context <= HPM_MAX_CONTEXTS && g_contexts[context - 1] == context;
}

// The buffers a code takes (0: none) and whether it runs under the lock.
struct CodeRule {
    DWORD in;
    DWORD out;
    bool locked;
};

// Indexed by code - IOCTL_HPM_FIRST.  The two codes not served have no rule.
constexpr CodeRule kRules[] = {
    {sizeof(HpmAllocRequest), sizeof(HpmAllocResult), true}, // ALLOCATE
    {sizeof(HpmFreeRequest), 0, true},                       // FREE
    {0, sizeof(DWORD), true},                                // GET_FREE_SIZE
    {0, sizeof(DWORD), true},                                // GET_HEAP_SIZE
    {0, 0, true},                                            // DUMP_HISTORY
    {sizeof(HpmMappingRecord), 0, true},                     // ADD_MAPPING
    {sizeof(HpmMappingKey), sizeof(DWORD_PTR), true},        // REMOVE_MAPPING
    {sizeof(HpmAddressQuery), sizeof(HpmAddressQuery), true}, // VA_TO_PA
    {sizeof(HpmAddressQuery), sizeof(HpmAddressQuery), true}, // PA_TO_VA
    {0, 0, false},                                           // not served
    {0, 0, false},                                           // not served
    {sizeof(HpmMappingKey), sizeof(DWORD), true},            // GET_BLOCK_SIZE
    {sizeof(DWORD), sizeof(DWORD), true},                    // GET_PROCESS_TOTAL
    // Under the lock too: the range must stay held while it is mapped.
    {sizeof(HpmMapRequest), 0, true},                        // MAP_TO_CALLER
    {sizeof(HpmCacheRequest), 0, false},                     // CACHE_OPERATION
};

bool IsServed(DWORD code)
{
    return code >= IOCTL_HPM_FIRST && code <= IOCTL_HPM_LAST && code != 0xABABABB4u &&
           code != 0xABABABB5u;
}

// A buffer is absent (NULL, length 0) or present with exactly the length.
bool BufferMatches(const BYTE *buffer, DWORD length, DWORD wanted)
{
    return wanted ? buffer && length == wanted : !buffer && length == 0;
}

template <class T>
bool ReadIn(const BYTE *in, T *value)
{
    return CeSafeCopyMemory(value, in, sizeof(T));
}

template <class T>
bool WriteOut(BYTE *out, const T &value)
{
    return CeSafeCopyMemory(out, &value, sizeof(T));
}

// Every block is whole pages from a page boundary, since a mapping covers
// whole pages: a granule that is not a whole number of pages (0 included)
// is taken as one page, so that no block shares a page with its neighbour.
DWORD PageGranule(DWORD granule)
{
    return granule && granule % kHpmPage == 0 ? granule : kHpmPage;
}

// IOCTL_HPM_ALLOCATE.  The caller's key word is reached through the
// caller-buffer checks: the heap may write a new key or 0 into it.
BOOL Allocate(HpmContextId context, const BYTE *in, BYTE *out, DWORD *returned)
{
    HpmAllocRequest request;
    HpmAllocResult result{};
    // The result record is written first, so that one that cannot be written
    // is refused before a block is taken that the caller would never learn.
    if (!ReadIn(in, &request) || !WriteOut(out, result))
        return Refuse(ERROR_INVALID_PARAMETER);
    // The heap reads and writes the key word as one 32-bit word.
    if (reinterpret_cast<DWORD_PTR>(request.shareKey) % alignof(HpmShareKey))
        return Refuse(ERROR_INVALID_PARAMETER);
    PVOID key = nullptr;
    if (request.shareKey &&
        FAILED(CeOpenCallerBuffer(&key, request.shareKey, sizeof(HpmShareKey), ARG_IO_PTR, FALSE)))
        return Refuse(ERROR_INVALID_PARAMETER);
    result.handle = HpmHeap_Allocate(g_heap, request.size, request.alignment, request.clientId, context,
                                     static_cast<HpmShareKey *>(key), PageGranule(request.granule),
                                     &result.allocatedSize, &result.isNew);
    if (key)
        CeCloseCallerBuffer(key, request.shareKey, sizeof(HpmShareKey), ARG_IO_PTR);
    if (!WriteOut(out, result))
        return Refuse(ERROR_INVALID_PARAMETER);
    if (!result.handle)
        return Refuse(ERROR_OUTOFMEMORY);
    *returned = sizeof(result);
    return TRUE;
}

// IOCTL_HPM_MAP_TO_CALLER: the caller's reserved range gets the physical
// pages, one kernel call per piece between 32 MB boundaries.  Only a range
// whose pages lie inside a block that this context holds is mapped.
BOOL MapToCaller(HpmContextId context, const HpmMapRequest &request)
{
    if (!HpmHeap_ContextHolds(g_heap, context, request.pa, request.size)) {
        RETAILMSG(ZONE_WARNING, (TEXT("HPM: context %u holds no block at 0x%08X+0x%X\r\n"), context,
                                 request.pa, request.size));
        return Refuse(ERROR_ACCESS_DENIED);
    }
    DWORD_PTR va = request.va;
    DWORD pa = request.pa;
    DWORD left = request.size;
    while (left) {
        DWORD_PTR boundary = (va | (kMapSection - 1)) + 1;
        DWORD piece = boundary - va < left ? DWORD(boundary - va) : left;
        if (!VirtualCopyEx(GetCurrentProcess(), reinterpret_cast<LPVOID>(va), GetCallerProcess(),
                           reinterpret_cast<LPVOID>(DWORD_PTR(pa >> 8)), piece, kMapProtect)) {
            DEBUGMSG(ZONE_MAP, (TEXT("HPM: mapping 0x%08X at %p failed\r\n"), pa,
                                reinterpret_cast<void *>(va)));
            return FALSE;
        }
        va += piece;
        pa += piece;
        left -= piece;
    }
    return TRUE;
}

// A discard drops data not yet written back, so it is done only over memory
// the caller may write (never from address 0, which names the whole cache).
BOOL CacheOperation(const HpmCacheRequest &request)
{
    auto *address = reinterpret_cast<LPVOID>(request.address);
    if (request.op == HPM_CACHE_FLUSH) {
        CacheRangeFlush(address, request.size, CACHE_SYNC_WRITEBACK | CACHE_SYNC_L2_WRITEBACK);
    } else if (request.op == HPM_CACHE_INVALIDATE) {
        PVOID checked = nullptr;
        if (!address || FAILED(CeOpenCallerBuffer(&checked, address, request.size, ARG_IO_PTR, FALSE)))
            return Refuse(ERROR_ACCESS_DENIED);
        CeCloseCallerBuffer(checked, address, request.size, ARG_IO_PTR);
        CacheRangeFlush(address, request.size, CACHE_SYNC_DISCARD | CACHE_SYNC_L2_DISCARD);
    }
    return TRUE;
}

// One served code with its buffers checked; runs under the lock where the
// code's rule says so.
BOOL Dispatch(HpmContextId context, DWORD code, const BYTE *in, BYTE *out, DWORD *returned)
{
    const DWORD caller = CallerId();
    switch (code) {
    case IOCTL_HPM_ALLOCATE:
        return Allocate(context, in, out, returned);
    case IOCTL_HPM_FREE: {
        HpmFreeRequest request;
        if (!ReadIn(in, &request))
            return Refuse(ERROR_INVALID_PARAMETER);
        return HpmHeap_Free(g_heap, request.handle, context) ? TRUE : Refuse(ERROR_INVALID_DATA);
    }
    case IOCTL_HPM_GET_FREE_SIZE:
    case IOCTL_HPM_GET_HEAP_SIZE: {
        DWORD value = code == IOCTL_HPM_GET_FREE_SIZE ? HpmHeap_FreeTotal(g_heap) : HpmHeap_Size(g_heap);
        if (!WriteOut(out, value))
            return Refuse(ERROR_INVALID_PARAMETER);
        *returned = sizeof(value);
        return TRUE;
    }
    case IOCTL_HPM_DUMP_HISTORY:
        return HpmHeap_DumpHistory(g_heap);
    case IOCTL_HPM_ADD_MAPPING: {
        HpmMappingRecord record;
        if (!ReadIn(in, &record))
            return Refuse(ERROR_INVALID_PARAMETER);
        return HpmHeap_AddMapping(g_heap, record.va, record.reservedBase, record.pa, caller,
                                  record.requestedSize, context);
    }
    case IOCTL_HPM_REMOVE_MAPPING: {
        HpmMappingKey key;
        if (!ReadIn(in, &key))
            return Refuse(ERROR_INVALID_PARAMETER);
        *returned = sizeof(DWORD_PTR);
        DWORD_PTR reservedBase = 0;
        if (!HpmHeap_RemoveMapping(g_heap, caller, key.va, key.pa, &reservedBase))
            return FALSE;
        return WriteOut(out, reservedBase) ? TRUE : Refuse(ERROR_INVALID_PARAMETER);
    }
    case IOCTL_HPM_VA_TO_PA:
    case IOCTL_HPM_PA_TO_VA: {
        HpmAddressQuery query;
        if (!ReadIn(in, &query))
            return Refuse(ERROR_INVALID_PARAMETER);
        DWORD_PTR answer = code == IOCTL_HPM_VA_TO_PA
                               ? HpmHeap_VaToPa(g_heap, caller, query.address)
                               : HpmHeap_PaToVa(g_heap, caller, DWORD(query.address));
        if (!WriteOut(out + offsetof(HpmAddressQuery, address), answer))
            return Refuse(ERROR_INVALID_PARAMETER);
        *returned = sizeof(HpmAddressQuery);
        return TRUE;
    }
    case IOCTL_HPM_GET_BLOCK_SIZE: {
        HpmMappingKey key;
        if (!ReadIn(in, &key))
            return Refuse(ERROR_INVALID_PARAMETER);
        if (!WriteOut(out, HpmHeap_MappedSize(g_heap, caller, key.va, key.pa)))
            return Refuse(ERROR_INVALID_PARAMETER);
        *returned = sizeof(DWORD);
        return TRUE;
    }
    case IOCTL_HPM_GET_PROCESS_TOTAL: {
        DWORD total = 0;
        HpmHeap_ProcessTotal(g_heap, caller, &total);
        if (!WriteOut(out, total))
            return Refuse(ERROR_INVALID_PARAMETER);
        *returned = sizeof(total);
        return TRUE;
    }
    case IOCTL_HPM_MAP_TO_CALLER: {
        HpmMapRequest request;
        if (!ReadIn(in, &request) || !request.va)
            return Refuse(ERROR_INVALID_PARAMETER);
        return MapToCaller(context, request);
    }
    case IOCTL_HPM_CACHE_OPERATION: {
        HpmCacheRequest request;
        if (!ReadIn(in, &request))
            return Refuse(ERROR_INVALID_PARAMETER);
        return CacheOperation(request);
    }
    default:
        return FALSE;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Stream entries
// ---------------------------------------------------------------------------

HPM_API DWORD_PTR HPM_Init(LPCWSTR pContext, LPCVOID lpvBusContext)
{
    g_lock = new (std::nothrow) CCriticalSection;
    if (!g_lock) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    HeapRegion region = FindRegion(pContext);
    if (!region.size) {
        RETAILMSG(ZONE_ERROR, (TEXT("HPM: the heap region is empty\r\n")));
        DeleteLock();
        return 0;
    }
    g_physicalBase = region.virtualBase + kCachedRamBase;
    g_heap = HpmHeap_Create(g_physicalBase, region.size);
    if (!g_heap) {
        DeleteLock();
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    RETAILMSG(ZONE_INIT, (TEXT("HPM: heap at physical 0x%08X, 0x%X bytes\r\n"), g_physicalBase,
                          region.size));
    return reinterpret_cast<DWORD_PTR>(g_heap);
}

HPM_API BOOL HPM_Deinit(DWORD_PTR hDeviceContext)
{
    BOOL result = FALSE;
    if (g_heap && hDeviceContext == reinterpret_cast<DWORD_PTR>(g_heap)) {
        HpmHeap_Destroy(g_heap);
        g_heap = nullptr;
        result = TRUE;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    DeleteLock();
    return result;
}

HPM_API DWORD_PTR HPM_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode)
{
    if (!g_lock)
        return 0;
    HpmLocked locked(g_lock);
    for (DWORD slot = 0; slot < HPM_MAX_CONTEXTS; ++slot) {
        if (!g_contexts[slot]) {
            g_contexts[slot] = slot + 1;
            return slot + 1;
        }
    }
    RETAILMSG(ZONE_WARNING, (TEXT("HPM: all %u contexts are open\r\n"), HPM_MAX_CONTEXTS));
    return 0;
}

// Drops the context's hold on its blocks and the mapping slots it added.
HPM_API BOOL HPM_Close(DWORD_PTR hOpenContext)
{
    if (!g_heap || !g_lock)
        return Refuse(ERROR_NOT_SUPPORTED);
    HpmLocked locked(g_lock);
    if (hOpenContext > HPM_MAX_CONTEXTS || !IsOpen(HpmContextId(hOpenContext)))
        return Refuse(ERROR_INVALID_HANDLE);
    HpmContextId context = HpmContextId(hOpenContext);
    HpmHeap_ReleaseContext(g_heap, context);
    HpmHeap_DropContextMappings(g_heap, context);
    g_contexts[context - 1] = 0;
    return TRUE;
}

HPM_API BOOL HPM_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                           PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut)
{
    if (!pdwActualOut)
        return Refuse(ERROR_INVALID_PARAMETER);
    *pdwActualOut = 0;
    if (hOpenContext > HPM_MAX_CONTEXTS || !IsOpen(HpmContextId(hOpenContext)))
        return Refuse(ERROR_INVALID_HANDLE);
    if (!g_heap || !g_lock)
        return Refuse(ERROR_NOT_SUPPORTED);
    if (!IsServed(dwCode))
        return FALSE;
    const CodeRule &rule = kRules[dwCode - IOCTL_HPM_FIRST];
    if (!BufferMatches(pBufIn, dwLenIn, rule.in) || !BufferMatches(pBufOut, dwLenOut, rule.out))
        return Refuse(ERROR_INVALID_PARAMETER);
    HpmContextId context = HpmContextId(hOpenContext);
    if (!rule.locked)
        return Dispatch(context, dwCode, pBufIn, pBufOut, pdwActualOut);
    HpmLocked locked(g_lock);
    return Dispatch(context, dwCode, pBufIn, pBufOut, pdwActualOut);
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
