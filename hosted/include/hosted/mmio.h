// Host mappings of the physical address space: translation, the register-accessor core, static kernel addresses and the records tests read.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <vector>

namespace hosted::mmio {

// The physical address a host address of ours maps (a page made by
// VirtualCopy, MmMapIoSpace or HalAllocateCommonBuffer); false for any
// other address, private committed pages included.
bool VirtualToPhysical(const volatile void *va, uint32_t *phys);

// Is va inside a mapped I/O page (no host access rights; the accessors
// route it to the device models)?
bool IsIoAddress(const volatile void *va);

// The accessor core behind READ_REGISTER_* / WRITE_REGISTER_*: width 1, 2
// or 4.  An I/O address goes to the bus at its physical address; any other
// address is accessed as plain volatile memory.
uint32_t Read(const volatile void *va, unsigned width);
void Write(volatile void *va, uint32_t value, unsigned width);

// Static kernel addresses: 32-bit virtual addresses the kernel maps to
// physical space for ever (on the device, the adaptation layer's address
// table).  VirtualCopy without PAGE_PHYSICAL accepts them as its source.
// False when the range overlaps an existing entry or wraps.
bool AddStaticMapping(uint32_t kernelVa, uint32_t phys, uint32_t size);
bool StaticToPhysical(uint32_t kernelVa, uint32_t *phys);

// Every CacheRangeFlush call, oldest first.
struct CacheFlush {
    const void *address;
    DWORD size;
    DWORD flags;
};
std::vector<CacheFlush> CacheFlushes();
void ClearCacheFlushes();

// Every successful VirtualSetAttributes call, oldest first.
struct AttributeChange {
    const void *address;
    DWORD size;
    DWORD attributes;
    DWORD mask;
};
std::vector<AttributeChange> AttributeChanges();
void ClearAttributeChanges();

// The attribute bits of the page holding va now; false when the page is
// not one of ours.
bool PageAttributes(const volatile void *va, DWORD *attributes);

// Every MmMapIoSpace call, oldest first: the physical address and size
// asked for, and the address handed back (NULL when the map failed).
struct IoMapping {
    uint32_t phys;
    DWORD size;
    const void *address;
};
std::vector<IoMapping> IoMappings();
void ClearIoMappings();

// Makes the next `count` MmMapIoSpace calls fail with
// ERROR_NOT_ENOUGH_MEMORY, as when the kernel's address space runs out.
void FailNextIoMaps(unsigned count);

// Every VirtualCopyEx call, oldest first, with its arguments as passed.
struct ProcessCopy {
    HANDLE dstProcess;
    const void *dest;
    HANDLE srcProcess;
    const void *src;
    DWORD size;
    DWORD protect;
    BOOL result;
};
std::vector<ProcessCopy> ProcessCopies();
void ClearProcessCopies();

// Makes the next `count` calls of one virtual-memory service fail, as when
// the kernel runs out of address space or page tables: VirtualAlloc with
// ERROR_NOT_ENOUGH_MEMORY, VirtualCopy (and VirtualCopyEx) and
// VirtualSetAttributes with ERROR_INVALID_PARAMETER.
enum class VirtualCall { Alloc, Copy, SetAttributes };
void FailNextVirtualCalls(VirtualCall call, unsigned count);

// The number of address ranges reserved now (VirtualAlloc, MmMapIoSpace and
// the other mappings of ours).
size_t RangeCount();

} // namespace hosted::mmio
