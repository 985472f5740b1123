// Shared between the memory files: physical mappings made for the I/O-space and DMA calls, and I/O page lookup.
#pragma once

#include <wintypes.h>

#include <cstdint>

namespace hosted::vmem {

// Maps size bytes of physical space at phys into a new range with the given
// protection (PAGE_* without PAGE_PHYSICAL); the result points at phys
// itself.  nullptr (last error set) on failure.
void *MapPhysical(uint32_t phys, uint32_t size, DWORD protect);

// Releases the range MapPhysical made for the pointer it returned.
bool UnmapPhysical(void *va);

// When va lies in a mapped I/O page: true with its physical address.
bool IoPhysical(const volatile void *va, uint32_t *phys);

} // namespace hosted::vmem
