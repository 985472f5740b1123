// Driver development kit of the hosted platform: I/O-space mapping, DMA common buffers and the register accessors.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <winmem.h>

typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    MaximumInterfaceType
} INTERFACE_TYPE, *PINTERFACE_TYPE;

// Describes the bus a common buffer is for.  ObjectSize is
// sizeof(DMA_ADAPTER_OBJECT) (12, as on the device).
typedef struct _DMA_ADAPTER_OBJECT {
    USHORT ObjectSize;
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
} DMA_ADAPTER_OBJECT, *PDMA_ADAPTER_OBJECT;

extern "C" {

// Maps NumberOfBytes of physical space at PhysicalAddress (page-granular
// underneath; the result points at the byte asked for).  RAM is real
// memory shared with every other mapping of it; I/O space is reachable
// through the register accessors only.  NULL for a size of 0, an address
// above 4 GiB or a range that wraps.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, ULONG NumberOfBytes, BOOLEAN CacheEnable);
// Releases a mapping made by MmMapIoSpace (BaseAddress as it returned).
void MmUnmapIoSpace(PVOID BaseAddress, ULONG NumberOfBytes);

// Allocates physically contiguous RAM from the platform's DMA region and
// maps it; the physical address goes to *LogicalAddress.  Contents start
// zeroed.  NULL (and *LogicalAddress untouched) when the adapter is NULL,
// its ObjectSize is wrong, Length is 0 or the region is exhausted.
PVOID HalAllocateCommonBuffer(PDMA_ADAPTER_OBJECT DmaAdapter, ULONG Length,
                              PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled);
void HalFreeCommonBuffer(PDMA_ADAPTER_OBJECT DmaAdapter, ULONG Length,
                         PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                         BOOLEAN CacheEnabled);

// Register accessors.  An address inside a mapped I/O window goes to the
// device model that owns that physical address; any other address is read
// or written as plain volatile memory.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR *Register);
USHORT READ_REGISTER_USHORT(volatile USHORT *Register);
ULONG READ_REGISTER_ULONG(volatile ULONG *Register);
void WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value);
void WRITE_REGISTER_USHORT(volatile USHORT *Register, USHORT Value);
void WRITE_REGISTER_ULONG(volatile ULONG *Register, ULONG Value);

} // extern "C"

#define INREG8(x) READ_REGISTER_UCHAR((volatile UCHAR *)(x))
#define OUTREG8(x, y) WRITE_REGISTER_UCHAR((volatile UCHAR *)(x), (UCHAR)(y))
#define SETREG8(x, y) OUTREG8(x, INREG8(x) | (y))
#define CLRREG8(x, y) OUTREG8(x, INREG8(x) & ~(y))

#define INREG16(x) READ_REGISTER_USHORT((volatile USHORT *)(x))
#define OUTREG16(x, y) WRITE_REGISTER_USHORT((volatile USHORT *)(x), (USHORT)(y))
#define SETREG16(x, y) OUTREG16(x, INREG16(x) | (y))
#define CLRREG16(x, y) OUTREG16(x, INREG16(x) & ~(y))

#define INREG32(x) READ_REGISTER_ULONG((volatile ULONG *)(x))
#define OUTREG32(x, y) WRITE_REGISTER_ULONG((volatile ULONG *)(x), (ULONG)(y))
#define SETREG32(x, y) OUTREG32(x, INREG32(x) | (y))
#define CLRREG32(x, y) OUTREG32(x, INREG32(x) & ~(y))
