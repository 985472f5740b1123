// Register map: maps a unit's register block on first use, and arbitrary physical memory.
#include <windows.h>
#include <ceddk.h>

#include "regmap_table.h"
#include "socbase.h"
#include "socbase_state.h"

namespace {

// Bytes mapped when neither the caller nor the row names a size.
constexpr DWORD kFallbackMapSize = 4;
// Granule of the platform's physical mappings.
constexpr DWORD kPhysPageSize = 0x1000;

DWORD MapLength(const RegisterBlock &row, DWORD size)
{
    if (size)
        return size;
    return row.defaultSize ? row.defaultSize : kFallbackMapSize;
}

} // namespace

SOCBASE_API PVOID PXA_CTX_GetRegAddr2(PeripheralId id, DWORD size)
{
    if (id >= PXA_REGMAP_ROWS)
        return nullptr;

    SocbaseState &state = Socbase();
    EnterCriticalSection(&state.regMapLock);
    // The first successful map fixes the block for the life of the process:
    // later calls get the same address whatever size they pass.
    if (!state.mappedBase[id]) {
        const RegisterBlock &row = g_registerBlocks[id];
        PHYSICAL_ADDRESS phys;
        phys.LowPart = row.physLow;
        phys.HighPart = static_cast<LONG>(row.physHigh);
        state.mappedBase[id] = MmMapIoSpace(phys, MapLength(row, size), FALSE);
    }
    PVOID base = state.mappedBase[id];
    LeaveCriticalSection(&state.regMapLock);
    return base;
}

SOCBASE_API PVOID PXA_CTX_MapPhysMem(DWORD physAddr, DWORD size, BOOL cached)
{
    // Whole pages are mapped and the reservation starts a page, so a base
    // inside a page cannot be honoured.  The 256-byte units below would drop
    // its low bits and map the page's start instead: refuse it.
    if (physAddr & (kPhysPageSize - 1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD cacheBits = cached ? 0 : PAGE_NOCACHE;
    PVOID va = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE | cacheBits);
    if (!va)
        return nullptr;
    // The physical copy takes the address in units of 256 bytes.
    if (!VirtualCopy(va, reinterpret_cast<PVOID>(static_cast<UINT_PTR>(physAddr >> 8)), size,
                     PAGE_PHYSICAL | PAGE_READWRITE | cacheBits)) {
        VirtualFree(va, 0, MEM_RELEASE);
        return nullptr;
    }
    return va;
}

SOCBASE_API BOOL PXA_CTX_UnmapPhysMem(PVOID va, DWORD size)
{
    return VirtualFree(va, 0, MEM_RELEASE);
}
