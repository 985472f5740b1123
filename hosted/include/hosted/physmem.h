// The simulated physical address space: the RAM layout, RAM by physical address, and physical reads and writes that reach RAM or the device models.
#pragma once

#include <cstdint>

namespace hosted::phys {

// Mappings are made of whole pages, as on the device.
constexpr uint32_t kPageSize = 0x1000;

// RAM: 128 MiB at physical 0, backed by one memfd (sparse: pages take host
// memory only once touched).  Every physical address outside RAM is I/O
// space, owned by the device models of the board.
//
//   0x00000000 - 0x03FFFFFF  general RAM (64 MiB): free for tests and models
//   0x04000000 - 0x06FFFFFF  contiguous-heap region (48 MiB), for the
//                            adaptation layer to hand to the heap driver
//   0x07000000 - 0x07FFFFFF  DMA region (16 MiB): HalAllocateCommonBuffer
constexpr uint32_t kRamBase = 0x00000000;
constexpr uint32_t kRamSize = 0x08000000;
constexpr uint32_t kHeapRegionBase = 0x04000000;
constexpr uint32_t kHeapRegionSize = 0x03000000;
constexpr uint32_t kDmaRegionBase = 0x07000000;
constexpr uint32_t kDmaRegionSize = 0x01000000;

// Does [phys, phys + size) lie wholly in RAM?
bool IsRam(uint32_t phys, uint32_t size = 1);

// The platform's own view of RAM at phys: a host pointer valid for the
// life of the process, aliasing every mapping of those pages.  nullptr
// unless [phys, phys + size) is RAM.
void *RamPointer(uint32_t phys, uint32_t size = 1);

// Copies between RAM and host memory (what a DMA engine does); false,
// with nothing copied, unless the whole range is RAM.
bool ReadRam(uint32_t phys, void *dst, uint32_t size);
bool WriteRam(uint32_t phys, const void *src, uint32_t size);

// The memfd behind RAM (offset = physical address - kRamBase).
int RamFd();

// One access of width 1, 2 or 4 bytes at any physical address: RAM is
// read or written directly, anything else goes to the board's bus (the
// owning model, or a guest error and 0 when no model owns the address).
uint32_t Read(uint32_t phys, unsigned width);
void Write(uint32_t phys, uint32_t value, unsigned width);

} // namespace hosted::phys
