// The contiguous-heap region (KernelIoControl IOCTL_HAL_GET_HEAP_REGION): the adaptation layer hands out the RAM set aside for the heap driver.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>
#include <hosted/oal.h>
#include <hosted/physmem.h>

namespace hosted::oal {

namespace {

// Kernel virtual addresses of RAM are its physical addresses plus this.
constexpr DWORD kCachedRamBase = 0x80000000;

// Output: the region's kernel virtual base and its size.
struct HeapRegion {
    DWORD virtualBase;
    DWORD size;
};

BOOL GetHeapRegionIoctl(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned)
{
    const HeapRegion region{phys::kHeapRegionBase + kCachedRamBase, phys::kHeapRegionSize};
    if (!out || outSize < sizeof(region) || !SafeCopy(out, &region, sizeof(region))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (returned)
        *returned = sizeof(region);
    return TRUE;
}

// Registered when the platform library is loaded; a test that wants the
// driver's own defaults unregisters it.
const bool g_registered = [] {
    RegisterIoctl(IOCTL_HAL_GET_HEAP_REGION, GetHeapRegionIoctl);
    return true;
}();

} // namespace

} // namespace hosted::oal
