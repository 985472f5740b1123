// physpoolapi: the contiguous heap for applications: opens "HPM1:" once per process, maps blocks into the process, and answers translations and properties from its own table.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/process.h>

#include <stdlib.h>
#include <string.h>

#include <new>

#include "hpm_common.h"
#include "hpm_ioctl.h"

#define HPM_API extern "C" __declspec(dllexport)

namespace {

// ---------------------------------------------------------------------------
// Process state
// ---------------------------------------------------------------------------

constexpr DWORD kRecords = 8192;
constexpr DWORD kGranule = kHpmPage;
// Page-table attribute bits of the memory properties: B and C.
constexpr DWORD kAttributeBufferable = 0x4;
constexpr DWORD kAttributeCacheable = 0x8;
constexpr DWORD kAttributeMask = kAttributeBufferable | kAttributeCacheable;
constexpr DWORD kProperties = HPM_PROPERTY_BUFFERABLE | HPM_PROPERTY_CACHEABLE;

// One mapped buffer.  A free record is all zero.
struct HpmBufferRecord {
    DWORD_PTR va;           // address handed to the application
    DWORD_PTR reservedBase; // start of the range reserved for the buffer
    DWORD pa;               // the block's handle
    DWORD used;
    DWORD properties;       // as last set
    DWORD requestedSize;    // the size the application asked for
};

struct HpmProcessTable {
    HANDLE device;
    HpmClientId clientId;
    HpmBufferRecord records[kRecords];
};

// The library's data in one process (on the device, its globals: each
// process has its own copy).  What is left at process end goes with the
// process's memory.
struct ProcessState {
    ILock *volatile lock = nullptr;
    HpmProcessTable *table = nullptr;
    DWORD initCount = 0;

    ~ProcessState()
    {
        delete table;
        delete lock;
    }
};

hosted::ProcessLocal<ProcessState> g_process;

// The process's lock (NULL when there is none); read interlocked, since a
// first caller on another thread may be storing it.
ILock *LoadLock(ProcessState &state)
{
    return static_cast<ILock *>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile *>(&state.lock), nullptr, nullptr));
}

bool Initialised(ProcessState &state)
{
    return LoadLock(state) && state.table;
}

// The process's lock, built by the first caller; concurrent first calls
// keep the one that was stored first.
ILock *EnsureLock(ProcessState &state)
{
    if (ILock *lock = LoadLock(state))
        return lock;
    ILock *fresh = new (std::nothrow) CCriticalSection;
    if (!fresh)
        return nullptr;
    if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(&state.lock), fresh, nullptr))
        delete fresh;
    return LoadLock(state);
}

// ---------------------------------------------------------------------------
// Driver requests
// ---------------------------------------------------------------------------

bool Request(const HpmProcessTable &table, DWORD code, const void *in, DWORD inSize, void *out,
             DWORD outSize)
{
    DWORD returned = 0;
    return DeviceIoControl(table.device, code, const_cast<void *>(in), inSize, out, outSize,
                           &returned, nullptr);
}

template <class In>
bool RequestIn(const HpmProcessTable &table, DWORD code, const In &in)
{
    return Request(table, code, &in, sizeof(in), nullptr, 0);
}

bool FreeBlock(const HpmProcessTable &table, DWORD handle)
{
    return RequestIn(table, IOCTL_HPM_FREE, HpmFreeRequest{table.clientId, handle});
}

void ReleaseRange(DWORD_PTR reservedBase)
{
    VirtualFree(reinterpret_cast<LPVOID>(reservedBase), 0, MEM_RELEASE);
}

DWORD Attributes(DWORD properties)
{
    return ((properties & HPM_PROPERTY_BUFFERABLE) ? kAttributeBufferable : 0) |
           ((properties & HPM_PROPERTY_CACHEABLE) ? kAttributeCacheable : 0);
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

template <class Match>
HpmBufferRecord *FindRecord(HpmProcessTable &table, Match match)
{
    for (HpmBufferRecord &record : table.records) {
        if (record.used && match(record))
            return &record;
    }
    return nullptr;
}

HpmBufferRecord *RecordAtVa(HpmProcessTable &table, DWORD_PTR va)
{
    return FindRecord(table, [va](const HpmBufferRecord &r) { return r.va == va; });
}

HpmBufferRecord *RecordAtPa(HpmProcessTable &table, DWORD pa)
{
    return FindRecord(table, [pa](const HpmBufferRecord &r) { return r.pa == pa; });
}

DWORD VaToPa(HpmProcessTable &table, DWORD_PTR va)
{
    const HpmBufferRecord *record = FindRecord(
        table, [va](const HpmBufferRecord &r) { return HpmRangeHolds(r.va, r.requestedSize, va); });
    return record ? DWORD(record->pa + (va - record->va)) : 0;
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

// Maps a block into a range reserved for it.  The handle is mapped at the
// same offset into the range as into its page; a handle aligned above a
// page can lie up to alignment - 4096 bytes into its block, and the mapping
// stops that much short so that it stays inside the block.  A block that
// would map fewer bytes than the size asked (a join of a smaller shared
// block) is not mapped.  The buffer's address, or 0 with nothing left
// reserved.
DWORD_PTR MapBlock(const HpmProcessTable &table, const HpmAllocResult &block, DWORD alignment,
                   DWORD size, DWORD properties, DWORD_PTR *reservedBase)
{
    const DWORD offset = block.handle & (kHpmPage - 1);
    const DWORD slack = alignment > kHpmPage ? alignment - kHpmPage : 0;
    if (block.allocatedSize <= offset + slack)
        return 0;
    const DWORD length = block.allocatedSize - offset - slack;
    if (length < size)
        return 0;
    LPVOID reserved = VirtualAlloc(nullptr, block.allocatedSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!reserved)
        return 0;
    const DWORD_PTR va = reinterpret_cast<DWORD_PTR>(reserved) + offset;
    if (!RequestIn(table, IOCTL_HPM_MAP_TO_CALLER, HpmMapRequest{va, block.handle, length}) ||
        ((properties & kProperties) &&
         !VirtualSetAttributes(reinterpret_cast<LPVOID>(va), length, Attributes(properties),
                               kAttributeMask, nullptr))) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        return 0;
    }
    *reservedBase = reinterpret_cast<DWORD_PTR>(reserved);
    return va;
}

// Sets the given outputs.
void Report(DWORD *out, DWORD value)
{
    if (out)
        *out = value;
}

} // namespace

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

HPM_API DWORD HPMInitialize(HpmClientId clientId)
{
    ProcessState &state = g_process.Get();
    ILock *lock = EnsureLock(state);
    if (!lock)
        return ERROR_OUTOFMEMORY;
    HpmLocked locked(lock);
    if (state.initCount) {
        ++state.initCount;
        return ERROR_ALREADY_INITIALIZED;
    }
    auto *table = new (std::nothrow) HpmProcessTable{};
    if (!table)
        return ERROR_OUTOFMEMORY;
    ++state.initCount;
    HANDLE device = CreateFileW(TEXT("HPM1:"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        // Counted all the same: the caller pairs this with HPMDeInitialize.
        delete table;
        return ERROR_INVALID_DRIVE;
    }
    table->device = device;
    table->clientId = clientId;
    state.table = table;
    return ERROR_SUCCESS;
}

HPM_API DWORD HPMDeInitialize(void)
{
    ProcessState &state = g_process.Get();
    ILock *lock = LoadLock(state);
    if (!lock)
        return ERROR_INVALID_HANDLE;
    lock->Lock();
    if (state.initCount != 1) {
        if (state.initCount)
            --state.initCount;
        lock->Unlock();
        return ERROR_SUCCESS;
    }
    // Closing the device releases the blocks this process created, so the
    // buffers still allocated are unmapped first: no address of this process
    // is left to reach the blocks' next owners.
    if (state.table) {
        for (const HpmBufferRecord &record : state.table->records) {
            if (record.used)
                ReleaseRange(record.reservedBase);
        }
        CloseHandle(state.table->device);
        delete state.table;
        state.table = nullptr;
    }
    state.initCount = 0;
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&state.lock), nullptr);
    lock->Unlock();
    delete lock;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

HPM_API PVOID HPMAllocateBufferEx(DWORD size, DWORD alignment, DWORD properties, HpmShareKey *shareKey,
                                  DWORD *physicalAddress, DWORD *allocatedSize, DWORD *isNew)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return nullptr;
    HpmLocked locked(LoadLock(state));
    HpmProcessTable &table = *state.table;
    Report(physicalAddress, 0);
    Report(allocatedSize, 0);
    Report(isNew, 0);
    // The key word is read and written as one 32-bit word.
    if (reinterpret_cast<DWORD_PTR>(shareKey) % alignof(HpmShareKey))
        return nullptr;

    const bool newKey = shareKey && *shareKey == 0;
    HpmAllocRequest request{table.clientId, size, alignment, shareKey, 0, kGranule};
    HpmAllocResult block{};
    if (!Request(table, IOCTL_HPM_ALLOCATE, &request, sizeof(request), &block, sizeof(block)))
        return nullptr;

    // Each later failure undoes what came before it, last step first.
    auto undo = [&](DWORD_PTR reservedBase) -> PVOID {
        FreeBlock(table, block.handle);
        if (newKey)
            *shareKey = 0; // the key went back with the block
        if (reservedBase)
            ReleaseRange(reservedBase);
        return nullptr;
    };
    DWORD_PTR reservedBase = 0;
    // A joined block is mapped as its creator placed it: the alignment asked
    // here plays no part, and its size counts from the handle.
    DWORD_PTR va = MapBlock(table, block, block.isNew ? alignment : 0, size, properties, &reservedBase);
    if (!va)
        return undo(0);
    HpmBufferRecord *record = nullptr;
    for (HpmBufferRecord &r : table.records) {
        if (!r.used) {
            record = &r;
            break;
        }
    }
    if (!record)
        return undo(reservedBase);
    *record = {va, reservedBase, block.handle, 1, properties & kProperties, size};
    HpmMappingRecord mapping{GetCurrentProcessId(), va, reservedBase, block.handle, size};
    if (!RequestIn(table, IOCTL_HPM_ADD_MAPPING, mapping)) {
        *record = {};
        return undo(reservedBase);
    }
    Report(physicalAddress, block.handle);
    Report(allocatedSize, block.allocatedSize);
    Report(isNew, block.isNew);
    return reinterpret_cast<PVOID>(va);
}

HPM_API PVOID HPMAllocateBuffer(DWORD size, DWORD properties, DWORD *physicalAddress)
{
    return HPMAllocateBufferEx(size, 0, properties, nullptr, physicalAddress, nullptr, nullptr);
}

HPM_API PVOID HPMAllocateShareBuffer(DWORD size, DWORD properties, HpmShareKey *shareKey,
                                     DWORD *physicalAddress, DWORD *isNew)
{
    if (!shareKey)
        return nullptr;
    return HPMAllocateBufferEx(size, 0, properties, shareKey, physicalAddress, nullptr, isNew);
}

// Only a buffer's own start frees it.  Every step runs even when one fails.
HPM_API DWORD HPMFree(PVOID virtualAddress)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return ERROR_INVALID_HANDLE;
    if (!virtualAddress)
        return ERROR_SUCCESS;
    HpmLocked locked(LoadLock(state));
    HpmProcessTable &table = *state.table;
    const DWORD_PTR va = reinterpret_cast<DWORD_PTR>(virtualAddress);
    const DWORD pa = VaToPa(table, va);
    if (!pa)
        return ERROR_INVALID_DRIVE;

    HpmMappingKey key{GetCurrentProcessId(), va, pa};
    DWORD_PTR driverBase = 0;
    bool removed = Request(table, IOCTL_HPM_REMOVE_MAPPING, &key, sizeof(key), &driverBase, sizeof(driverBase));
    DWORD_PTR reservedBase = driverBase;
    if (HpmBufferRecord *record =
            FindRecord(table, [&](const HpmBufferRecord &r) { return r.va == va && r.pa == pa; })) {
        reservedBase = record->reservedBase;
        *record = {};
    }
    bool freed = FreeBlock(table, pa);
    if (reservedBase)
        ReleaseRange(reservedBase);
    return removed && freed ? ERROR_SUCCESS : ERROR_INVALID_DRIVE;
}

// ---------------------------------------------------------------------------
// Properties, translations, sizes
// ---------------------------------------------------------------------------

namespace {

template <class Find>
DWORD GetProperties(bool addressGiven, DWORD *properties, Find find)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return ERROR_INVALID_HANDLE;
    if (!addressGiven || !properties)
        return ERROR_INVALID_PARAMETER;
    HpmLocked locked(LoadLock(state));
    const HpmBufferRecord *record = find(*state.table);
    if (!record)
        return ERROR_INVALID_DATA;
    *properties = record->properties;
    return ERROR_SUCCESS;
}

DWORD GetMappedSize(const HpmMappingKey &key, DWORD *size)
{
    ProcessState &state = g_process.Get();
    HpmLocked locked(LoadLock(state));
    if (!size)
        return ERROR_INVALID_DATA;
    DWORD answer = 0;
    if (!Request(*state.table, IOCTL_HPM_GET_BLOCK_SIZE, &key, sizeof(key), &answer, sizeof(answer)))
        return ERROR_INVALID_DATA;
    *size = answer;
    return ERROR_SUCCESS;
}

DWORD CacheOperation(PVOID address, DWORD size, DWORD op)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return ERROR_INVALID_HANDLE;
    HpmLocked locked(LoadLock(state));
    HpmCacheRequest request{reinterpret_cast<DWORD_PTR>(address), size, op};
    return RequestIn(*state.table, IOCTL_HPM_CACHE_OPERATION, request) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

} // namespace

HPM_API DWORD HPMGetVMemoryProperties(PVOID virtualAddress, DWORD *properties)
{
    DWORD_PTR va = reinterpret_cast<DWORD_PTR>(virtualAddress);
    return GetProperties(va != 0, properties, [va](HpmProcessTable &t) { return RecordAtVa(t, va); });
}

HPM_API DWORD HPMGetPMemoryProperties(DWORD physicalAddress, DWORD *properties)
{
    return GetProperties(physicalAddress != 0, properties,
                         [physicalAddress](HpmProcessTable &t) { return RecordAtPa(t, physicalAddress); });
}

// Only bits 0 and 1 act on the pages; the value is kept as passed.
HPM_API DWORD HPMSetMemoryProperties(PVOID virtualAddress, DWORD properties)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return ERROR_INVALID_HANDLE;
    if (!virtualAddress)
        return ERROR_INVALID_PARAMETER;
    HpmLocked locked(LoadLock(state));
    HpmBufferRecord *record = RecordAtVa(*state.table, reinterpret_cast<DWORD_PTR>(virtualAddress));
    if (!record)
        return ERROR_INVALID_DATA;
    if (!record->requestedSize)
        return ERROR_SUCCESS;
    if (!VirtualSetAttributes(virtualAddress, record->requestedSize, Attributes(properties), kAttributeMask,
                              nullptr))
        return ERROR_INVALID_DATA;
    record->properties = properties;
    return ERROR_SUCCESS;
}

HPM_API PVOID HPMGetVAFromPA(DWORD physicalAddress)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state) || !physicalAddress)
        return nullptr;
    HpmLocked locked(LoadLock(state));
    const HpmBufferRecord *record = FindRecord(*state.table, [physicalAddress](const HpmBufferRecord &r) {
        return HpmRangeHolds(r.pa, r.requestedSize, physicalAddress);
    });
    return record ? reinterpret_cast<PVOID>(record->va + (physicalAddress - record->pa)) : nullptr;
}

HPM_API DWORD HPMGetPAFromVA(PVOID virtualAddress)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state) || !virtualAddress)
        return 0;
    HpmLocked locked(LoadLock(state));
    return VaToPa(*state.table, reinterpret_cast<DWORD_PTR>(virtualAddress));
}

HPM_API DWORD HPMGetVMemorySize(PVOID virtualAddress, DWORD *size)
{
    if (!Initialised(g_process.Get()))
        return ERROR_INVALID_HANDLE;
    if (!virtualAddress && !size)
        return ERROR_INVALID_PARAMETER;
    return GetMappedSize({GetCurrentProcessId(), reinterpret_cast<DWORD_PTR>(virtualAddress), 0}, size);
}

HPM_API DWORD HPMGetPMemorySize(DWORD physicalAddress, DWORD *size)
{
    if (!physicalAddress && !size)
        return ERROR_INVALID_PARAMETER;
    if (!Initialised(g_process.Get()))
        return ERROR_INVALID_HANDLE;
    return GetMappedSize({GetCurrentProcessId(), 0, physicalAddress}, size);
}

HPM_API DWORD HPMGetAllocatedSize(void)
{
    ProcessState &state = g_process.Get();
    if (!Initialised(state))
        return 0;
    HpmLocked locked(LoadLock(state));
    DWORD processId = GetCurrentProcessId();
    DWORD total = 0;
    if (!Request(*state.table, IOCTL_HPM_GET_PROCESS_TOTAL, &processId, sizeof(processId), &total, sizeof(total)))
        return 0;
    return total;
}

HPM_API DWORD HPMCacheFlush(PVOID address, DWORD size)
{
    return CacheOperation(address, size, HPM_CACHE_FLUSH);
}

HPM_API DWORD HPMCacheInvalidate(PVOID address, DWORD size)
{
    return CacheOperation(address, size, HPM_CACHE_INVALIDATE);
}

// ---------------------------------------------------------------------------
// Aligned system memory
// ---------------------------------------------------------------------------

// The DWORD just below the result holds its distance from the block's start.
HPM_API PVOID HeapManagerSystemAlloc(DWORD size, DWORD alignment)
{
    ProcessState &state = g_process.Get();
    ILock *lock = LoadLock(state);
    if (!lock)
        return nullptr;
    HpmLocked locked(lock);
    // On the device the sum is 32 bits wide: refuse what would wrap.
    ULONGLONG total = ULONGLONG(size) + alignment + sizeof(DWORD);
    if (total > 0xFFFFFFFFull)
        return nullptr;
    auto *block = static_cast<BYTE *>(malloc(size_t(total)));
    if (!block)
        return nullptr;
    DWORD_PTR result = reinterpret_cast<DWORD_PTR>(block) + sizeof(DWORD);
    if (alignment > 1)
        result = (result + alignment - 1) / alignment * alignment;
    DWORD distance = DWORD(result - reinterpret_cast<DWORD_PTR>(block));
    memcpy(reinterpret_cast<BYTE *>(result) - sizeof(DWORD), &distance, sizeof(distance));
    return reinterpret_cast<PVOID>(result);
}

HPM_API void HeapManagerSystemFree(PVOID pointer)
{
    ProcessState &state = g_process.Get();
    ILock *lock = LoadLock(state);
    if (!lock)
        return;
    HpmLocked locked(lock);
    if (!pointer)
        return;
    DWORD distance;
    memcpy(&distance, static_cast<BYTE *>(pointer) - sizeof(DWORD), sizeof(distance));
    free(static_cast<BYTE *>(pointer) - distance);
}

// ---------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    else if (reason == DLL_PROCESS_DETACH)
        HPMDeInitialize();
    return TRUE;
}
