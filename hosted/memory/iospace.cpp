// I/O space and DMA: MmMapIoSpace, common buffers from the DMA region, and the register accessors that route I/O pages to the device models.
#include <windows.h>
#include <ceddk.h>

#include <hosted/mmio.h>
#include <hosted/physmem.h>

#include "vmem_internal.h"

#include <cstring>
#include <map>
#include <mutex>

using namespace hosted;

// ---------------------------------------------------------------------------
// I/O-space mapping
// ---------------------------------------------------------------------------

namespace {

// What tests read of the I/O mappings, and the failures they ask for.
struct IoMapRecords {
    // Guards both `mappings` and `failuresLeft`. `MapIoSpace`, `MmMapIoSpace` and the three test
    // hooks below all lock it.
    std::mutex mutex;
    // Holds one entry per `MmMapIoSpace` call, in call order, and a failed call is recorded too,
    // with a null address. Only `ClearIoMappings` empties it.
    std::vector<mmio::IoMapping> mappings;
    // Counts the upcoming `MapIoSpace` calls that should fail with `ERROR_NOT_ENOUGH_MEMORY`
    // before reaching vmem. Each injected failure decrements it by one.
    unsigned failuresLeft = 0;
};

// The records are a function-local static, so they are built on the first call, whatever the order
// in which other static objects are initialised.
IoMapRecords &Records()
{
    static IoMapRecords records;
    return records;
}

// Only 32-bit physical addresses are accepted. The address check comes before the injected-failure
// check, so a rejected high address does not use up a pending failure. The size goes on to
// `vmem::MapPhysical` unchecked.
PVOID MapIoSpace(PHYSICAL_ADDRESS physical, ULONG size, BOOLEAN cached)
{
    if (physical.HighPart != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        IoMapRecords &records = Records();
        // The lock is scoped to this block, so it is released before `vmem::MapPhysical` runs and
        // before `MmMapIoSpace` takes the same non-recursive mutex to record the call.
        std::lock_guard lock(records.mutex);
        if (records.failuresLeft) {
            --records.failuresLeft;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    // An uncached request adds `PAGE_NOCACHE`. For example, `CacheEnable` `FALSE` gives
    // `PAGE_READWRITE | PAGE_NOCACHE`, while `TRUE` gives plain `PAGE_READWRITE`.
    DWORD protect = PAGE_READWRITE | (cached ? 0 : PAGE_NOCACHE);
    // Only `LowPart` is passed, which is enough because `HighPart` was checked to be zero above.
    return vmem::MapPhysical(physical.LowPart, size, protect);
}

} // namespace

// Returns a copy taken under the lock, so the caller can walk it while other threads keep mapping.
std::vector<mmio::IoMapping> mmio::IoMappings()
{
    std::lock_guard lock(Records().mutex);
    return Records().mappings;
}

// Empties the records only; a pending failure count set by `FailNextIoMaps` is kept.
void mmio::ClearIoMappings()
{
    std::lock_guard lock(Records().mutex);
    Records().mappings.clear();
}

// Replaces the count rather than adding to it, so a count of 0 cancels any failures still pending.
void mmio::FailNextIoMaps(unsigned count)
{
    std::lock_guard lock(Records().mutex);
    Records().failuresLeft = count;
}

// The call is recorded after mapping, together with its result. A rejected or injected failure
// therefore still appears in `IoMappings`, with a null address and the requested low address and
// size.
extern "C" PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, ULONG NumberOfBytes, BOOLEAN CacheEnable)
{
    PVOID address = MapIoSpace(PhysicalAddress, NumberOfBytes, CacheEnable);
    std::lock_guard lock(Records().mutex);
    Records().mappings.push_back({PhysicalAddress.LowPart, NumberOfBytes, address});
    return address;
}

// `NumberOfBytes` is not used, and a null base is ignored. The recorded mapping stays in
// `IoMappings` until `ClearIoMappings` is called.
extern "C" void MmUnmapIoSpace(PVOID BaseAddress, ULONG NumberOfBytes)
{
    if (BaseAddress)
        vmem::UnmapPhysical(BaseAddress);
}

// ---------------------------------------------------------------------------
// DMA common buffers
// ---------------------------------------------------------------------------

namespace {

// First-fit allocator of whole pages in the DMA region.
class DmaRegion {
public:
    // The region starts as a single free block that covers all of the DMA region; `used_` starts
    // empty.
    DmaRegion() { free_[phys::kDmaRegionBase] = phys::kDmaRegionSize; }

    // Physical address of a new block, 0 when none is large enough.
    uint32_t Allocate(uint32_t size)
    {
        std::lock_guard lock(mutex_);
        // This is a first-fit search over `free_` in ascending address order. For example, with
        // free {B: 0x20000}, `Allocate(0x3000)` returns B and leaves free {B+0x3000: 0x1D000}. The
        // caller is expected to pass whole pages.
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < size)
                continue;
            uint32_t phys = it->first;
            uint32_t left = it->second - size;
            free_.erase(it);
            // An exact fit leaves no zero-sized free entry behind.
            if (left)
                free_[phys + size] = left;
            // The block's size is kept here, so `Free` needs only the start address.
            used_[phys] = size;
            return phys;
        }
        return 0;
    }

    // Returns a block, merging it with its free neighbours.
    bool Free(uint32_t phys)
    {
        std::lock_guard lock(mutex_);
        auto used = used_.find(phys);
        // An address that is not the start of a live block is refused. This includes a block that
        // was already freed, so a double free returns `false` and changes nothing.
        if (used == used_.end())
            return false;
        uint32_t size = used->second;
        used_.erase(used);
        // First the block absorbs the free block that starts right at its end. Example: free
        // {0x1000:0x1000, 0x3000:0x1000} with 0x2000 used for 0x1000; `Free(0x2000)` grows the
        // block to 0x2000 bytes.
        auto next = free_.find(phys + size);
        if (next != free_.end()) {
            size += next->second;
            free_.erase(next);
        }
        auto it = free_.emplace(phys, size).first;
        // Then the block is folded into its predecessor if that predecessor ends exactly at
        // `phys`. In the example above, {0x1000:0x1000} becomes {0x1000:0x3000} and the entry at
        // 0x2000 is erased.
        if (it != free_.begin()) {
            auto prev = std::prev(it);
            if (prev->first + prev->second == phys) {
                prev->second += size;
                free_.erase(it);
            }
        }
        return true;
    }

private:
    std::mutex mutex_;
    // Keys are ordered by physical address, and after each `Free` no two free blocks touch.
    std::map<uint32_t, uint32_t> free_; // physical start -> size
    // Maps the physical start of each handed-out block to its size.
    std::map<uint32_t, uint32_t> used_;
};

DmaRegion &Dma()
{
    // The region is allocated once and never deleted, so no destructor runs on it at process exit.
    static DmaRegion *region = new DmaRegion;
    return *region;
}

// Only the pointer and `ObjectSize` are checked; `InterfaceType` and `BusNumber` are ignored.
bool ValidAdapter(const DMA_ADAPTER_OBJECT *adapter)
{
    return adapter && adapter->ObjectSize == sizeof(DMA_ADAPTER_OBJECT);
}

} // namespace

extern "C" PVOID HalAllocateCommonBuffer(PDMA_ADAPTER_OBJECT DmaAdapter, ULONG Length,
                                         PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled)
{
    // All arguments are validated before anything is written, so on any failure `*LogicalAddress`
    // is left exactly as the caller set it.
    if (!ValidAdapter(DmaAdapter) || !Length || !LogicalAddress ||
        Length > phys::kDmaRegionSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rounds up to whole pages, relying on `kPageSize` being a power of two. Example with 0x1000
    // pages: 100 becomes 0x1000, and 73728 (0x12000) stays as it is.
    uint32_t size = (Length + phys::kPageSize - 1) & ~(phys::kPageSize - 1);
    uint32_t phys = Dma().Allocate(size);
    if (!phys) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The block is zeroed through the platform's RAM view before it is mapped, so a reused block
    // never shows an earlier buffer's bytes.
    std::memset(phys::RamPointer(phys, size), 0, size);
    DWORD protect = PAGE_READWRITE | (CacheEnabled ? 0 : PAGE_NOCACHE);
    PVOID va = vmem::MapPhysical(phys, size, protect);
    // If mapping fails, the block goes back to the free list so the region does not shrink.
    if (!va) {
        Dma().Free(phys);
        return nullptr;
    }
    // The physical address is written only once both allocation and mapping have succeeded.
    LogicalAddress->QuadPart = phys;
    return va;
}

extern "C" void HalFreeCommonBuffer(PDMA_ADAPTER_OBJECT DmaAdapter, ULONG Length,
                                    PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                                    BOOLEAN CacheEnabled)
{
    uint32_t phys;
    // Only a buffer this call handed out is freed: its mapping must still
    // show the physical address given.
    if (!VirtualAddress || LogicalAddress.HighPart != 0 ||
        !mmio::VirtualToPhysical(VirtualAddress, &phys) || phys != LogicalAddress.LowPart)
        return;
    // The pages are unmapped only after the block has been returned. `Length`, `DmaAdapter` and
    // `CacheEnabled` play no part in the check.
    if (Dma().Free(phys))
        vmem::UnmapPhysical(VirtualAddress);
}

// ---------------------------------------------------------------------------
// Register accessors
// ---------------------------------------------------------------------------

namespace hosted::mmio {

// `vmem::IoPhysical` picks out I/O pages and yields their physical address, and `phys::Read` then
// routes that address to RAM or to the board's bus. Any other address is read directly. A width
// other than 1 or 2 reads 32 bits.
uint32_t Read(const volatile void *va, unsigned width)
{
    uint32_t phys;
    if (vmem::IoPhysical(va, &phys))
        return phys::Read(phys, width);
    switch (width) {
    case 1:
        return *static_cast<const volatile uint8_t *>(va);
    case 2:
        return *static_cast<const volatile uint16_t *>(va);
    default:
        return *static_cast<const volatile uint32_t *>(va);
    }
}

// Works like `Read`: on I/O pages the full value goes to `phys::Write`, while a direct store
// truncates the value to the width, for example `uint8_t(0x1234)` stores 0x34.
void Write(volatile void *va, uint32_t value, unsigned width)
{
    uint32_t phys;
    if (vmem::IoPhysical(va, &phys)) {
        phys::Write(phys, value, width);
        return;
    }
    switch (width) {
    case 1:
        *static_cast<volatile uint8_t *>(va) = uint8_t(value);
        break;
    case 2:
        *static_cast<volatile uint16_t *>(va) = uint16_t(value);
        break;
    default:
        *static_cast<volatile uint32_t *>(va) = value;
        break;
    }
}

} // namespace hosted::mmio

// Each register accessor fixes the width to its type's size and narrows the 32-bit result back to
// that type.
extern "C" UCHAR READ_REGISTER_UCHAR(volatile UCHAR *Register)
{
    return UCHAR(mmio::Read(Register, 1));
}

extern "C" USHORT READ_REGISTER_USHORT(volatile USHORT *Register)
{
    return USHORT(mmio::Read(Register, 2));
}

extern "C" ULONG READ_REGISTER_ULONG(volatile ULONG *Register)
{
    return mmio::Read(Register, 4);
}

extern "C" void WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value)
{
    mmio::Write(Register, Value, 1);
}

extern "C" void WRITE_REGISTER_USHORT(volatile USHORT *Register, USHORT Value)
{
    mmio::Write(Register, Value, 2);
}

extern "C" void WRITE_REGISTER_ULONG(volatile ULONG *Register, ULONG Value)
{
    mmio::Write(Register, Value, 4);
}
