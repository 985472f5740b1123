// Virtual memory of the hosted platform: page-granular ranges, VirtualAlloc/VirtualFree/VirtualProtect, VirtualCopy onto RAM and I/O pages, page attributes and cache records.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/mmio.h>
#include <hosted/physmem.h>
#include <hosted/process.h>
#include <hosted/records.h>

#include "vmem_internal.h"

#include <atomic>
#include <bit>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <sys/mman.h>

namespace hosted::vmem {

namespace {

constexpr uintptr_t kPageMask = phys::kPageSize - 1;

// Attribute bits of a page: on the device the ARM page-table B and C bits.
constexpr DWORD kAttrBuffered = 0x4;
constexpr DWORD kAttrCached = 0x8;

enum class PageKind : uint8_t {
    Reserved, // address space only: no access
    Private,  // committed anonymous memory
    Ram,      // copied from RAM: shares the RAM memfd's page
    Io,       // copied from I/O space: no access, routed by the accessors
};

struct Page {
    PageKind kind = PageKind::Reserved;
    DWORD protect = PAGE_NOACCESS;
    DWORD attributes = 0;
    uint32_t phys = 0; // physical address of the page (Ram, Io)
};

struct Region {
    uintptr_t base;
    size_t size;
    std::vector<Page> pages;
};

struct StaticMapping {
    uint32_t va;
    uint32_t phys;
    uint32_t size;
};

struct State {
    std::shared_mutex lock;
    // Bumped by every change made under the lock, so that the I/O page
    // look-up knows when what it kept may be stale.
    std::atomic<uint64_t> generation{0};
    std::map<uintptr_t, Region> regions; // by base
    std::vector<StaticMapping> statics;
    std::mutex recordLock;
    RecentRecords<mmio::CacheFlush> flushes;
    RecentRecords<mmio::AttributeChange> attributeChanges;
    RecentRecords<mmio::ProcessCopy> processCopies;
    unsigned failuresLeft[3] = {};
};

State &S()
{
    static State *state = new State; // lives as long as any mapping may be used
    return *state;
}

// The lock held for a change; the change is announced before it is let go.
class Changing {
public:
    Changing() : lock_(S().lock) {}
    ~Changing() { S().generation.fetch_add(1, std::memory_order_release); }
    Changing(const Changing &) = delete;
    Changing &operator=(const Changing &) = delete;

private:
    std::unique_lock<std::shared_mutex> lock_;
};

// Takes one injected failure of the call, if any is left.
bool InjectedFailure(mmio::VirtualCall call)
{
    std::lock_guard lock(S().recordLock);
    unsigned &left = S().failuresLeft[static_cast<int>(call)];
    if (!left)
        return false;
    --left;
    return true;
}

uintptr_t PageDown(uintptr_t a) { return a & ~kPageMask; }
uintptr_t PageUp(uintptr_t a) { return (a + kPageMask) & ~kPageMask; }

// One base protection, plus PAGE_GUARD / PAGE_NOCACHE (and PAGE_PHYSICAL
// where the call takes it).
bool ValidProtect(DWORD protect, bool allowPhysical)
{
    DWORD extra = PAGE_GUARD | PAGE_NOCACHE | (allowPhysical ? PAGE_PHYSICAL : 0);
    DWORD base = protect & 0xFF;
    return (protect & ~(0xFFu | extra)) == 0 && std::popcount(base) == 1;
}

int HostProt(DWORD protect)
{
    if (protect & PAGE_GUARD)
        return PROT_NONE; // the first touch faults, as a guard page does
    switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
        return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return PROT_READ | PROT_WRITE;
    default:
        return PROT_NONE;
    }
}

DWORD InitialAttributes(DWORD protect)
{
    return (protect & PAGE_NOCACHE) ? 0 : (kAttrCached | kAttrBuffered);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// With the lock held: the region holding va, or null.
Region *FindRegion(uintptr_t va)
{
    auto &regions = S().regions;
    auto it = regions.upper_bound(va);
    if (it == regions.begin())
        return nullptr;
    --it;
    Region &r = it->second;
    return va - r.base < r.size ? &r : nullptr;
}

// With the lock held: the page holding va, or null when it is not ours.
const Page *PageAt(uintptr_t va)
{
    Region *r = FindRegion(va);
    return r ? &r->pages[(va - r->base) / phys::kPageSize] : nullptr;
}

bool Overlaps(uintptr_t start, uintptr_t end)
{
    auto &regions = S().regions;
    auto it = regions.lower_bound(end);
    if (it == regions.begin())
        return false;
    --it;
    return it->second.base + it->second.size > start;
}

// The pages of one region that [addr, addr + size) touches; no region when
// the range is not wholly inside one of ours.
struct Touched {
    Region *region = nullptr;
    size_t first = 0;
    size_t count = 0;

    explicit operator bool() const { return region != nullptr; }
    Page &operator[](size_t i) const { return region->pages[first + i]; }
    uintptr_t Address(size_t i) const { return region->base + (first + i) * phys::kPageSize; }
    bool Any(bool (*test)(const Page &)) const
    {
        for (size_t i = 0; i < count; ++i) {
            if (test((*this)[i]))
                return true;
        }
        return false;
    }
};

// With the lock held.
Touched Touch(uintptr_t addr, uint64_t size)
{
    uint64_t start = PageDown(addr), end = PageUp(uint64_t(addr) + size);
    Region *r = FindRegion(addr);
    if (!r || end > r->base + r->size || end <= start)
        return {};
    return {r, (start - r->base) / phys::kPageSize, (end - start) / phys::kPageSize};
}

bool IsReserved(const Page &page)
{
    return page.kind == PageKind::Reserved;
}

bool IsCopied(const Page &page)
{
    return page.kind == PageKind::Ram || page.kind == PageKind::Io;
}

// Drops the contents and copies of pages, leaving fresh reserved pages.
bool Decommit(const Touched &pages, size_t count)
{
    if (count == 0)
        return true;
    void *at = reinterpret_cast<void *>(pages.Address(0));
    void *p = mmap(at, count * phys::kPageSize, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED)
        return false;
    for (size_t i = 0; i < count; ++i) {
        pages[i].kind = PageKind::Reserved;
        pages[i].phys = 0;
    }
    return true;
}

// With the lock held: the physical address of a static kernel address.
bool StaticPhysical(uint32_t va, uint32_t *phys)
{
    for (const StaticMapping &m : S().statics) {
        if (va - m.va < m.size) {
            *phys = m.phys + (va - m.va);
            return true;
        }
    }
    return false;
}

// With the lock held: the physical page behind the virtual page va (a RAM
// or I/O page of ours, or a static kernel address).
bool ResolveVirtualPage(uintptr_t va, uint32_t *phys)
{
    if (const Page *page = PageAt(va)) {
        if (!IsCopied(*page))
            return false;
        *phys = page->phys;
        return true;
    }
    return va <= UINT32_MAX && StaticPhysical(uint32_t(va), phys);
}

// With the lock held: backs reserved pages with physical pages.  Runs of
// RAM pages contiguous in physical space become one shared mapping of the
// RAM memfd; I/O pages stay without access.
bool BackPages(const Touched &pages, const std::vector<uint32_t> &physPages, DWORD protect)
{
    auto isRam = [&](size_t i) { return phys::IsRam(physPages[i], phys::kPageSize); };
    for (size_t i = 0; i < pages.count;) {
        if (!isRam(i)) {
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < pages.count && isRam(i + run) &&
               physPages[i + run] == physPages[i] + run * phys::kPageSize)
            ++run;
        void *p = mmap(reinterpret_cast<void *>(pages.Address(i)), run * phys::kPageSize,
                       HostProt(protect), MAP_SHARED | MAP_FIXED, phys::RamFd(),
                       physPages[i] - phys::kRamBase);
        if (p == MAP_FAILED) {
            Decommit(pages, i);
            return false;
        }
        i += run;
    }
    for (size_t i = 0; i < pages.count; ++i) {
        pages[i] = {isRam(i) ? PageKind::Ram : PageKind::Io, protect, InitialAttributes(protect),
                    physPages[i]};
    }
    return true;
}

} // namespace

void *MapPhysical(uint32_t phys, uint32_t size, DWORD protect)
{
    uint32_t offset = phys & kPageMask;
    uint64_t length = PageUp(uint64_t(offset) + size);
    if (!size || uint64_t(phys) + size > (uint64_t(1) << 32) || length > UINT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *va = static_cast<uint8_t *>(VirtualAlloc(nullptr, DWORD(length), MEM_RESERVE, PAGE_NOACCESS));
    if (!va)
        return nullptr;
    auto *src = reinterpret_cast<LPVOID>(uintptr_t((phys - offset) >> 8));
    if (!VirtualCopy(va, src, DWORD(length), protect | PAGE_PHYSICAL)) {
        VirtualFree(va, 0, MEM_RELEASE);
        return nullptr;
    }
    return va + offset;
}

bool UnmapPhysical(void *va)
{
    return VirtualFree(reinterpret_cast<void *>(PageDown(reinterpret_cast<uintptr_t>(va))), 0,
                       MEM_RELEASE);
}

bool IoPhysical(const volatile void *va, uint32_t *phys)
{
    // The pages this thread looked up last, one slot per page number
    // modulo the count: a driver polls the same few registers, so most
    // accesses are answered without the lock.
    struct KnownPage {
        uint64_t generation = ~uint64_t(0);
        uintptr_t page = 0;
        bool io = false;
        uint32_t phys = 0;
    };
    constexpr size_t kKnownPages = 16;
    // The platform's library is loaded with the program, never later, so
    // its thread data may sit at a fixed offset from the thread pointer.
    [[gnu::tls_model("initial-exec")]] thread_local KnownPage known[kKnownPages];
    uintptr_t a = reinterpret_cast<uintptr_t>(va);
    KnownPage &k = known[(a / phys::kPageSize) % kKnownPages];
    if (k.generation != S().generation.load(std::memory_order_acquire) || k.page != PageDown(a)) {
        std::shared_lock lock(S().lock);
        const Page *page = PageAt(a);
        k.generation = S().generation.load(std::memory_order_relaxed);
        k.page = PageDown(a);
        k.io = page && page->kind == PageKind::Io;
        k.phys = k.io ? page->phys : 0;
    }
    if (!k.io)
        return false;
    *phys = k.phys + uint32_t(a & kPageMask);
    return true;
}

} // namespace hosted::vmem

namespace hosted::mmio {

using namespace hosted::vmem;

bool VirtualToPhysical(const volatile void *va, uint32_t *phys)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(va);
    std::shared_lock lock(S().lock);
    const Page *page = PageAt(a);
    if (!page || !IsCopied(*page))
        return false;
    *phys = page->phys + uint32_t(a & kPageMask);
    return true;
}

bool IsIoAddress(const volatile void *va)
{
    uint32_t phys;
    return IoPhysical(va, &phys);
}

bool AddStaticMapping(uint32_t kernelVa, uint32_t phys, uint32_t size)
{
    if (!size || uint64_t(kernelVa) + size > (uint64_t(1) << 32) ||
        uint64_t(phys) + size > (uint64_t(1) << 32))
        return false;
    Changing lock;
    for (const StaticMapping &m : S().statics) {
        if (kernelVa < m.va + uint64_t(m.size) && m.va < kernelVa + uint64_t(size))
            return false;
    }
    S().statics.push_back({kernelVa, phys, size});
    return true;
}

bool StaticToPhysical(uint32_t kernelVa, uint32_t *phys)
{
    std::shared_lock lock(S().lock);
    return StaticPhysical(kernelVa, phys);
}

std::vector<CacheFlush> CacheFlushes()
{
    std::lock_guard lock(S().recordLock);
    return S().flushes;
}

void ClearCacheFlushes()
{
    std::lock_guard lock(S().recordLock);
    S().flushes.clear();
}

std::vector<AttributeChange> AttributeChanges()
{
    std::lock_guard lock(S().recordLock);
    return S().attributeChanges;
}

void ClearAttributeChanges()
{
    std::lock_guard lock(S().recordLock);
    S().attributeChanges.clear();
}

std::vector<ProcessCopy> ProcessCopies()
{
    std::lock_guard lock(S().recordLock);
    return S().processCopies;
}

void ClearProcessCopies()
{
    std::lock_guard lock(S().recordLock);
    S().processCopies.clear();
}

void FailNextVirtualCalls(VirtualCall call, unsigned count)
{
    std::lock_guard lock(S().recordLock);
    S().failuresLeft[static_cast<int>(call)] = count;
}

size_t RangeCount()
{
    std::shared_lock lock(S().lock);
    return S().regions.size();
}

bool PageAttributes(const volatile void *va, DWORD *attributes)
{
    std::shared_lock lock(S().lock);
    const Page *page = PageAt(reinterpret_cast<uintptr_t>(va));
    if (!page)
        return false;
    *attributes = page->attributes;
    return true;
}

} // namespace hosted::mmio

using namespace hosted;
using namespace hosted::vmem;

// ---------------------------------------------------------------------------
// Reserve, commit, release
// ---------------------------------------------------------------------------

extern "C" LPVOID VirtualAlloc(LPVOID lpAddress, DWORD dwSize, DWORD flAllocationType, DWORD flProtect)
{
    const DWORD kinds = MEM_COMMIT | MEM_RESERVE;
    if (!dwSize || (flAllocationType & ~(kinds | MEM_TOP_DOWN)) || !(flAllocationType & kinds) ||
        !ValidProtect(flProtect, false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (InjectedFailure(mmio::VirtualCall::Alloc)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
    bool commit = flAllocationType & MEM_COMMIT;

    Changing lock;
    if (!addr || (flAllocationType & MEM_RESERVE)) {
        // A new range, at the address asked for or wherever the host puts it.
        uintptr_t start = PageDown(addr);
        size_t length = PageUp(uint64_t(addr) + dwSize) - start;
        if (addr && Overlaps(start, start + length)) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (addr ? MAP_FIXED_NOREPLACE : 0);
        void *p = mmap(reinterpret_cast<void *>(start), length, PROT_NONE, flags, -1, 0);
        if (p == MAP_FAILED || (addr && reinterpret_cast<uintptr_t>(p) != start)) {
            if (p != MAP_FAILED)
                munmap(p, length);
            SetLastError(addr ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (commit && mprotect(p, length, HostProt(flProtect)) != 0) {
            munmap(p, length);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        Page page{commit ? PageKind::Private : PageKind::Reserved, flProtect,
                  InitialAttributes(flProtect), 0};
        uintptr_t base = reinterpret_cast<uintptr_t>(p);
        S().regions.emplace(base, Region{base, length, std::vector<Page>(length / phys::kPageSize, page)});
        return p;
    }

    // Commit inside a range of ours.  Pages backed by a copy cannot be
    // committed over.
    Touched pages = Touch(addr, dwSize);
    if (!pages || pages.Any(IsCopied)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    if (mprotect(reinterpret_cast<void *>(pages.Address(0)), pages.count * phys::kPageSize,
                 HostProt(flProtect)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (size_t i = 0; i < pages.count; ++i) {
        if (IsReserved(pages[i]))
            pages[i].attributes = InitialAttributes(flProtect);
        pages[i].kind = PageKind::Private;
        pages[i].protect = flProtect;
    }
    return reinterpret_cast<LPVOID>(pages.Address(0));
}

extern "C" BOOL VirtualFree(LPVOID lpAddress, DWORD dwSize, DWORD dwFreeType)
{
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
    if (!addr)
        return Fail(ERROR_INVALID_PARAMETER);

    Changing lock;
    auto whole = S().regions.find(addr);
    if (dwFreeType == MEM_RELEASE) {
        if (dwSize != 0 || whole == S().regions.end())
            return Fail(ERROR_INVALID_PARAMETER);
        munmap(lpAddress, whole->second.size);
        S().regions.erase(whole);
        return TRUE;
    }
    if (dwFreeType != MEM_DECOMMIT)
        return Fail(ERROR_INVALID_PARAMETER);

    // Size 0 decommits the whole range when given its base.
    if (dwSize == 0 && whole != S().regions.end())
        dwSize = DWORD(whole->second.size);
    Touched pages = dwSize ? Touch(addr, dwSize) : Touched{};
    if (!pages)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Decommit(pages, pages.count))
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

extern "C" BOOL VirtualProtect(LPVOID lpAddress, DWORD dwSize, DWORD flNewProtect, PDWORD lpflOldProtect)
{
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
    if (!addr || !dwSize || !lpflOldProtect || !ValidProtect(flNewProtect, false))
        return Fail(ERROR_INVALID_PARAMETER);

    Changing lock;
    Touched pages = Touch(addr, dwSize);
    if (!pages || pages.Any(IsReserved))
        return Fail(ERROR_INVALID_ADDRESS);
    *lpflOldProtect = pages[0].protect;
    for (size_t i = 0; i < pages.count; ++i) {
        if (pages[i].kind != PageKind::Io)
            mprotect(reinterpret_cast<void *>(pages.Address(i)), phys::kPageSize, HostProt(flNewProtect));
        pages[i].protect = flNewProtect;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Physical copies
// ---------------------------------------------------------------------------

extern "C" BOOL VirtualCopy(LPVOID lpvDest, LPVOID lpvSrc, DWORD cbSize, DWORD fdwProtect)
{
    uintptr_t dest = reinterpret_cast<uintptr_t>(lpvDest);
    if (!dest || !cbSize || !ValidProtect(fdwProtect, true) || InjectedFailure(mmio::VirtualCall::Copy))
        return Fail(ERROR_INVALID_PARAMETER);
    bool physical = fdwProtect & PAGE_PHYSICAL;
    uint64_t src = reinterpret_cast<uintptr_t>(lpvSrc);
    if (physical) {
        src <<= 8; // the physical address comes in 256-byte units
        if (src + cbSize > (uint64_t(1) << 32))
            return Fail(ERROR_INVALID_PARAMETER);
    }
    // Pages are copied whole, so both sides must sit at the same offset.
    if ((dest & kPageMask) != (src & kPageMask))
        return Fail(ERROR_INVALID_PARAMETER);

    Changing lock;
    Touched pages = Touch(dest, cbSize);
    if (!pages)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<uint32_t> physPages(pages.count);
    for (size_t i = 0; i < pages.count; ++i) {
        if (!IsReserved(pages[i]))
            return Fail(ERROR_INVALID_PARAMETER);
        uint64_t srcPage = PageDown(src) + i * phys::kPageSize;
        if (physical)
            physPages[i] = uint32_t(srcPage);
        else if (!ResolveVirtualPage(srcPage, &physPages[i]))
            return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!BackPages(pages, physPages, fdwProtect & ~DWORD(PAGE_PHYSICAL)))
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

extern "C" BOOL VirtualCopyEx(HANDLE hDstProc, LPVOID pAddrDst, HANDLE hSrcProc, LPVOID pAddrSrc,
                              DWORD cbSize, DWORD dwProtect)
{
    BOOL result = ProcessFromHandle(hDstProc) && ProcessFromHandle(hSrcProc)
                      ? VirtualCopy(pAddrDst, pAddrSrc, cbSize, dwProtect)
                      : Fail(ERROR_INVALID_HANDLE);
    DWORD error = GetLastError();
    {
        std::lock_guard lock(S().recordLock);
        S().processCopies.push_back({hDstProc, pAddrDst, hSrcProc, pAddrSrc, cbSize, dwProtect, result});
    }
    SetLastError(error);
    return result;
}

// ---------------------------------------------------------------------------
// Attributes and cache maintenance
// ---------------------------------------------------------------------------

extern "C" BOOL VirtualSetAttributes(LPVOID lpvAddress, DWORD cbSize, DWORD dwNewFlags, DWORD dwMask,
                                     LPDWORD lpdwOldFlags)
{
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpvAddress);
    if (!addr || !cbSize || InjectedFailure(mmio::VirtualCall::SetAttributes))
        return Fail(ERROR_INVALID_PARAMETER);
    {
        Changing lock;
        Touched pages = Touch(addr, cbSize);
        if (!pages || pages.Any(IsReserved))
            return Fail(ERROR_INVALID_PARAMETER);
        if (lpdwOldFlags)
            *lpdwOldFlags = pages[0].attributes;
        for (size_t i = 0; i < pages.count; ++i)
            pages[i].attributes = (pages[i].attributes & ~dwMask) | (dwNewFlags & dwMask);
    }
    std::lock_guard lock(S().recordLock);
    S().attributeChanges.push_back({lpvAddress, cbSize, dwNewFlags, dwMask});
    return TRUE;
}

extern "C" void CacheRangeFlush(LPVOID pAddr, DWORD dwLength, DWORD dwFlags)
{
    std::lock_guard lock(S().recordLock);
    S().flushes.push_back({pAddr, dwLength, dwFlags});
}
