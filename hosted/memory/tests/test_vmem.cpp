// Conformance tests of hosted virtual memory: reserve/commit/release, page granularity, physical copies and aliases, attributes and cache records.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>
#include <hosted/mmio.h>
#include <hosted/physmem.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The page size that every test in this file assumes.
constexpr DWORD kPage = 0x1000;

// Reserves address space only. With the default `PAGE_NOACCESS`, any read or write of the range
// faults until pages are committed or copied in.
BYTE *Reserve(DWORD size, DWORD protect = PAGE_NOACCESS)
{
    return static_cast<BYTE *>(VirtualAlloc(nullptr, size, MEM_RESERVE, protect));
}

// `VirtualCopy` with `PAGE_PHYSICAL` takes its source in 256-byte units. For example, 0x00100000
// >> 8 = 0x1000.
LPVOID PhysUnits(uint32_t phys)
{
    return reinterpret_cast<LPVOID>(uintptr_t(phys >> 8));
}

} // namespace

TEST(VirtualAlloc, ReserveAndCommitWholePages)
{
    // The last error is preset to a sentinel so the test can see whether a successful call changed
    // it.
    SetLastError(0xdeadbeef);
    // 3 * 0x1000 + 1 = 0x3001 bytes rounds up to 4 whole pages.
    BYTE *p = Reserve(3 * kPage + 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, 0u);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu) << "success leaves the last error alone";
    // 3 pages + 1 byte reserves 4 pages, none accessible yet.
    EXPECT_FALSE(hosted::CanRead(p, 1));
    EXPECT_FALSE(hosted::CanRead(p + 3 * kPage, 1));

    // Committing 10 bytes in the middle of page 1 commits page 1 only, and
    // the result is the page's start.
    BYTE *c = static_cast<BYTE *>(VirtualAlloc(p + kPage + 10, 10, MEM_COMMIT, PAGE_READWRITE));
    // The commit starts at byte 0x100A and is 10 bytes long, so it lies within page 1 alone, and
    // the result is rounded down to that page's start.
    EXPECT_EQ(c, p + kPage);
    EXPECT_TRUE(hosted::CanWrite(p + kPage, kPage));
    EXPECT_FALSE(hosted::CanRead(p, 1));
    EXPECT_FALSE(hosted::CanRead(p + 2 * kPage, 1));
    EXPECT_EQ(p[kPage], 0) << "new pages are zero-filled";
    EXPECT_EQ(p[2 * kPage - 1], 0);

    // A range that touches two pages commits both.
    c = static_cast<BYTE *>(VirtualAlloc(p + 2 * kPage - 1, 2, MEM_COMMIT, PAGE_READWRITE));
    // The range runs from 0x1FFF for 2 bytes, so it touches pages 1 and 2. The result is page 1's
    // start, because it is the first page the range touches.
    EXPECT_EQ(c, p + kPage);
    EXPECT_TRUE(hosted::CanWrite(p + 2 * kPage, kPage));

    p[kPage] = 0x5A;
    // A size of 1 is enough to decommit the whole page it falls in.
    EXPECT_TRUE(VirtualFree(p + kPage, 1, MEM_DECOMMIT));
    EXPECT_FALSE(hosted::CanRead(p + kPage, 1));
    ASSERT_NE(VirtualAlloc(p + kPage, 1, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // The page is committed again and reads zero, so its earlier contents are gone.
    EXPECT_EQ(p[kPage], 0) << "decommit drops the contents";

    // Releasing takes the reservation's base and a size of 0.
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualAlloc, CommitWithoutAddressReservesToo)
{
    // A commit with no address reserves and commits in a single step; the 100 bytes become one
    // whole page.
    BYTE *p = static_cast<BYTE *>(VirtualAlloc(nullptr, 100, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(hosted::CanWrite(p, kPage));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualAlloc, ParameterErrors)
{
    int local = 0;
    // The cases cover a zero size, no allocation type, reserve combined with release, no
    // protection and two base protections. Each fails with `ERROR_INVALID_PARAMETER`. A commit at
    // an address outside every reservation fails with `ERROR_INVALID_ADDRESS`.
    struct Case {
        LPVOID address;
        DWORD size, type, protect, error;
    } cases[] = {
        {nullptr, 0, MEM_RESERVE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {nullptr, kPage, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {nullptr, kPage, MEM_RESERVE | MEM_RELEASE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {nullptr, kPage, MEM_RESERVE, 0, ERROR_INVALID_PARAMETER},
        {nullptr, kPage, MEM_RESERVE, PAGE_READWRITE | PAGE_READONLY, ERROR_INVALID_PARAMETER},
        // PAGE_PHYSICAL belongs to VirtualCopy only.
        {nullptr, kPage, MEM_RESERVE, PAGE_READWRITE | PAGE_PHYSICAL, ERROR_INVALID_PARAMETER},
        // Committing needs a range of ours.
        {&local, 4, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
    };
    for (const Case &c : cases) {
        // The sentinel is reset each round, so each case's error code is checked on its own.
        SetLastError(0xdeadbeef);
        LPVOID p = VirtualAlloc(c.address, c.size, c.type, c.protect);
        EXPECT_EQ(p, nullptr) << "size " << c.size << " type " << std::hex << c.type << " protect "
                              << c.protect;
        EXPECT_EQ(GetLastError(), c.error) << "type " << std::hex << c.type << " protect " << c.protect;
    }
}

TEST(VirtualFree, ReleaseNeedsBaseAndSizeZero)
{
    BYTE *p = Reserve(2 * kPage);
    ASSERT_NE(p, nullptr);
    // Each case breaks one rule of release: a size of 0, the base address, exactly one operation
    // type, a type given at all, and a non-null address. All of them must fail with
    // `ERROR_INVALID_PARAMETER`.
    struct Case {
        LPVOID address;
        DWORD size, type;
    } cases[] = {
        {p, kPage, MEM_RELEASE},                   // release takes size 0 only
        {p + kPage, 0, MEM_RELEASE},               // and the range's base only
        {p, 0, MEM_RELEASE | MEM_DECOMMIT},        // one kind at a time
        {p, 0, 0},
        {nullptr, 0, MEM_RELEASE},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(VirtualFree(c.address, c.size, c.type)) << "size " << c.size << " type " << c.type;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // The reservation itself survived the failed calls, so the proper release succeeds once.
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    SetLastError(0xdeadbeef);
    // A second release of the same base is refused with the same error.
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE)) << "already released";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(VirtualProtect, ChangesCommittedPages)
{
    BYTE *p = static_cast<BYTE *>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    DWORD old = 0xdeadbeef;
    // A range of one byte changes the protection of page 0 only. The previous protection is
    // reported through `old`.
    EXPECT_TRUE(VirtualProtect(p, 1, PAGE_READONLY, &old));
    EXPECT_EQ(old, DWORD(PAGE_READWRITE));
    EXPECT_TRUE(hosted::CanRead(p, kPage));
    EXPECT_FALSE(hosted::CanWrite(p, 1));
    EXPECT_TRUE(hosted::CanWrite(p + kPage, 1)) << "only the page touched changes";

    BYTE *r = Reserve(kPage);
    SetLastError(0xdeadbeef);
    // Pages that are only reserved have no protection to change, which gives
    // `ERROR_INVALID_ADDRESS`.
    EXPECT_FALSE(VirtualProtect(r, 1, PAGE_READWRITE, &old)) << "reserved pages have no protection to change";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    SetLastError(0xdeadbeef);
    // The output for the old protection is required; passing null gives `ERROR_INVALID_PARAMETER`.
    EXPECT_FALSE(VirtualProtect(p, 1, PAGE_READWRITE, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    VirtualFree(r, 0, MEM_RELEASE);
    VirtualFree(p, 0, MEM_RELEASE);
}

TEST(VirtualCopy, TwoMappingsOfOneRamPageAlias)
{
    // Both destinations map physical 0x00100000. One maps it uncached and one cached, and the
    // differing cache flags do not stop them aliasing.
    const uint32_t phys = 0x00100000;
    BYTE *a = Reserve(kPage);
    BYTE *b = Reserve(kPage);
    ASSERT_TRUE(VirtualCopy(a, PhysUnits(phys), kPage, PAGE_PHYSICAL | PAGE_READWRITE | PAGE_NOCACHE));
    ASSERT_TRUE(VirtualCopy(b, PhysUnits(phys), kPage, PAGE_PHYSICAL | PAGE_READWRITE));
    ASSERT_NE(a, b);

    a[0x10] = 0x11;
    // Word index 0x100 is byte offset 0x400, so the check through `b` reads the same four bytes.
    reinterpret_cast<volatile DWORD *>(a)[0x100] = 0xCAFEF00D;
    EXPECT_EQ(b[0x10], 0x11);
    EXPECT_EQ(reinterpret_cast<volatile DWORD *>(b)[0x100], 0xCAFEF00Du);

    // The models' view of RAM sees the same bytes, both ways.
    BYTE seen = 0;
    // The RAM view that the models use is the same memory, both for reading and for writing.
    EXPECT_TRUE(hosted::phys::ReadRam(phys + 0x10, &seen, 1));
    EXPECT_EQ(seen, 0x11);
    const DWORD value = 0x01020304;
    EXPECT_TRUE(hosted::phys::WriteRam(phys + 0x20, &value, 4));
    EXPECT_EQ(*reinterpret_cast<volatile DWORD *>(a + 0x20), value);
    // `phys::Read` on RAM with width 4 reads through that same view without touching the bus.
    EXPECT_EQ(hosted::phys::Read(phys + 0x20, 4), value);

    uint32_t back = 0;
    // The translation keeps the offset within the page: `b + 0x123` gives `phys + 0x123`.
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(b + 0x123, &back));
    EXPECT_EQ(back, phys + 0x123);
    // RAM-backed pages are not I/O addresses, so the register accessors read them directly.
    EXPECT_FALSE(hosted::mmio::IsIoAddress(a));

    VirtualFree(a, 0, MEM_RELEASE);
    VirtualFree(b, 0, MEM_RELEASE);
}

TEST(VirtualCopy, PhysicalSourceIsIn256ByteUnits)
{
    // 0x00123100 >> 8 = 0x1231: the source keeps its 256-byte offset (0x100)
    // within the page, so the destination must sit at the same offset.
    BYTE *va = Reserve(2 * kPage);
    ASSERT_TRUE(VirtualCopy(va + 0x100, reinterpret_cast<LPVOID>(uintptr_t(0x1231)), 0x100,
                            PAGE_PHYSICAL | PAGE_READWRITE));
    uint32_t phys = 0;
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(va + 0x100, &phys));
    EXPECT_EQ(phys, 0x00123100u);
    // The copy covers only 0x100 bytes, yet the whole page is mapped, so `va` maps to 0x00123000.
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(va, &phys)) << "the whole page is copied";
    EXPECT_EQ(phys, 0x00123000u);
    EXPECT_FALSE(hosted::mmio::VirtualToPhysical(va + kPage, &phys)) << "the next page stays reserved";

    // `other` is page-aligned, so its page offset of 0 does not match the source's 0x100, and the
    // copy is refused with `ERROR_INVALID_PARAMETER`.
    BYTE *other = Reserve(kPage);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(VirtualCopy(other, reinterpret_cast<LPVOID>(uintptr_t(0x1231)), 0x100,
                             PAGE_PHYSICAL | PAGE_READWRITE))
        << "page offsets 0 and 0x100 differ";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    VirtualFree(va, 0, MEM_RELEASE);
    VirtualFree(other, 0, MEM_RELEASE);
}

TEST(VirtualCopy, Errors)
{
    BYTE *reserved = Reserve(2 * kPage);
    BYTE *committed = static_cast<BYTE *>(VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE));
    BYTE *mapped = Reserve(kPage);
    // Pages already copied in are not a free destination, so this range is used for the "copied
    // already" case.
    ASSERT_TRUE(VirtualCopy(mapped, PhysUnits(0x00200000), kPage, PAGE_PHYSICAL | PAGE_READWRITE));
    int local = 0;
    // Every case must fail with `ERROR_INVALID_PARAMETER` and leave its destination unchanged.
    // Source 0x01000000 in 256-byte units is physical 0x100000000, which needs more than 32 bits.
    struct Case {
        const char *what;
        LPVOID dest, src;
        DWORD size, protect;
    } cases[] = {
        {"size 0", reserved, PhysUnits(0x00300000), 0, PAGE_PHYSICAL | PAGE_READWRITE},
        {"no destination", nullptr, PhysUnits(0x00300000), kPage, PAGE_PHYSICAL | PAGE_READWRITE},
        {"committed destination", committed, PhysUnits(0x00300000), kPage, PAGE_PHYSICAL | PAGE_READWRITE},
        {"destination copied already", mapped, PhysUnits(0x00300000), kPage, PAGE_PHYSICAL | PAGE_READWRITE},
        {"destination not ours", &local, PhysUnits(0x00300000), 4, PAGE_PHYSICAL | PAGE_READWRITE},
        {"past the end of the range", reserved + kPage, PhysUnits(0x00300000), 2 * kPage,
         PAGE_PHYSICAL | PAGE_READWRITE},
        {"physical above 4 GiB", reserved, reinterpret_cast<LPVOID>(uintptr_t(0x01000000)), kPage,
         PAGE_PHYSICAL | PAGE_READWRITE},
        {"two base protections", reserved, PhysUnits(0x00300000), kPage,
         PAGE_PHYSICAL | PAGE_READWRITE | PAGE_READONLY},
        // Private pages have no physical page to share.
        {"virtual source not mapped", reserved, committed, kPage, PAGE_READWRITE},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(VirtualCopy(c.dest, c.src, c.size, c.protect)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
    // None of the failed copies mapped anything into `reserved`.
    EXPECT_FALSE(hosted::CanRead(reserved, 1)) << "failed copies leave the range reserved";
    VirtualFree(reserved, 0, MEM_RELEASE);
    VirtualFree(committed, 0, MEM_RELEASE);
    VirtualFree(mapped, 0, MEM_RELEASE);
}

TEST(VirtualCopy, VirtualSourceSharesItsPages)
{
    // From a range of ours backed by RAM.
    BYTE *first = Reserve(kPage);
    // The first range is backed by RAM at physical 0x00400000.
    ASSERT_TRUE(VirtualCopy(first, PhysUnits(0x00400000), kPage, PAGE_PHYSICAL | PAGE_READWRITE));
    BYTE *second = Reserve(kPage);
    // Without `PAGE_PHYSICAL` the source is a virtual address. The copy shares the physical page
    // behind `first`, so a write through `first` shows through `second`.
    ASSERT_TRUE(VirtualCopy(second, first, kPage, PAGE_READWRITE | PAGE_NOCACHE));
    first[7] = 0x77;
    EXPECT_EQ(second[7], 0x77);

    // From a static kernel address, offset kept: the kernel address
    // 0xBF7F0010 names physical 0x00500010.
    ASSERT_TRUE(hosted::mmio::AddStaticMapping(0xBF7F0000, 0x00500000, 0x10000));
    // 0xBF7F8000 lies inside the 0x10000 bytes that start at 0xBF7F0000, so the second mapping is
    // refused.
    EXPECT_FALSE(hosted::mmio::AddStaticMapping(0xBF7F8000, 0x00600000, 0x1000)) << "overlap";
    uint32_t phys = 0;
    EXPECT_TRUE(hosted::mmio::StaticToPhysical(0xBF7F0010, &phys));
    EXPECT_EQ(phys, 0x00500010u);
    BYTE *window = Reserve(2 * kPage);
    // The destination `window + 0x10` matches the source's page offset of 0x10, so a write through
    // it reaches physical 0x00500010.
    ASSERT_TRUE(VirtualCopy(window + 0x10, reinterpret_cast<LPVOID>(uintptr_t(0xBF7F0010)), 28,
                            PAGE_READWRITE | PAGE_NOCACHE));
    window[0x10] = 0x42;
    BYTE seen = 0;
    hosted::phys::ReadRam(0x00500010, &seen, 1);
    EXPECT_EQ(seen, 0x42);

    VirtualFree(first, 0, MEM_RELEASE);
    VirtualFree(second, 0, MEM_RELEASE);
    VirtualFree(window, 0, MEM_RELEASE);
}

TEST(VirtualCopyEx, ChecksBothProcessHandles)
{
    BYTE *va = Reserve(kPage);
    // As the heap driver maps a block into its caller: current process, the
    // caller-process value, physical / 256, PAGE_PHYSICAL | PAGE_NOCACHE | PAGE_READWRITE.
    EXPECT_TRUE(VirtualCopyEx(GetCurrentProcess(), va, GetCallerProcess(), PhysUnits(0x04000000), kPage, 0x604));
    uint32_t phys = 0;
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(va, &phys));
    EXPECT_EQ(phys, 0x04000000u);

    BYTE *other = Reserve(kPage);
    SetLastError(0xdeadbeef);
    // A source handle that is neither the current process nor the caller process is refused with
    // `ERROR_INVALID_HANDLE`.
    EXPECT_FALSE(VirtualCopyEx(GetCurrentProcess(), other, reinterpret_cast<HANDLE>(0x1234),
                               PhysUnits(0x04000000), kPage, 0x604));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // Both calls are recorded with their arguments as passed.
    auto copies = hosted::mmio::ProcessCopies();
    // Both calls are recorded in order, and the failed call is kept too, with a `false` result.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].dstProcess, GetCurrentProcess());
    EXPECT_EQ(copies[0].dest, va);
    EXPECT_EQ(copies[0].srcProcess, GetCallerProcess());
    EXPECT_EQ(copies[0].src, PhysUnits(0x04000000));
    EXPECT_EQ(copies[0].size, kPage);
    EXPECT_EQ(copies[0].protect, 0x604u);
    EXPECT_TRUE(copies[0].result);
    EXPECT_FALSE(copies[1].result);
    // Clearing empties the record, so later checks start from nothing.
    hosted::mmio::ClearProcessCopies();
    EXPECT_TRUE(hosted::mmio::ProcessCopies().empty());
    VirtualFree(va, 0, MEM_RELEASE);
    VirtualFree(other, 0, MEM_RELEASE);
}

TEST(VirtualMemory, InjectedFailuresAndRangeCount)
{
    using hosted::mmio::VirtualCall;
    // The count is taken at the start, so the test can show that a failed call adds no range and
    // that releasing brings the count back.
    const size_t ranges = hosted::mmio::RangeCount();
    // Exactly one reserve is made to fail, with `ERROR_NOT_ENOUGH_MEMORY`.
    hosted::mmio::FailNextVirtualCalls(VirtualCall::Alloc, 1);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Reserve(kPage), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
    // The injected failure was used up, so this reserve succeeds and adds one range.
    BYTE *va = Reserve(2 * kPage); // one failure only
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges + 1);

    hosted::mmio::FailNextVirtualCalls(VirtualCall::Copy, 1);
    SetLastError(0xdeadbeef);
    // An injected copy failure reports `ERROR_INVALID_PARAMETER`, the same error a real bad copy
    // gives, and leaves `va` free for the retry.
    EXPECT_FALSE(VirtualCopy(va, PhysUnits(0x04000000), kPage, PAGE_PHYSICAL | PAGE_READWRITE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(VirtualCopy(va, PhysUnits(0x04000000), kPage, PAGE_PHYSICAL | PAGE_READWRITE));

    // A count of 2 fails the next two attribute changes, and the third succeeds.
    hosted::mmio::FailNextVirtualCalls(VirtualCall::SetAttributes, 2);
    EXPECT_FALSE(VirtualSetAttributes(va, kPage, 0xC, 0xC, nullptr));
    EXPECT_FALSE(VirtualSetAttributes(va, kPage, 0xC, 0xC, nullptr));
    EXPECT_TRUE(VirtualSetAttributes(va, kPage, 0xC, 0xC, nullptr));

    VirtualFree(va, 0, MEM_RELEASE);
    // Releasing the range brings the count back to where it started.
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
}

TEST(VirtualSetAttributes, MasksAndRecords)
{
    BYTE *va = Reserve(2 * kPage);
    // Both pages are mapped uncached, so they start with attributes of 0.
    ASSERT_TRUE(VirtualCopy(va, PhysUnits(0x04100000), 2 * kPage, PAGE_PHYSICAL | PAGE_READWRITE | PAGE_NOCACHE));
    DWORD attributes = 0xdeadbeef;
    EXPECT_TRUE(hosted::mmio::PageAttributes(va, &attributes));
    EXPECT_EQ(attributes, 0u) << "uncached, unbuffered";

    DWORD old = 0xdeadbeef;
    // The previous attributes are reported through `old`, and the new value is applied to every
    // page in the range.
    EXPECT_TRUE(VirtualSetAttributes(va, 2 * kPage, 0xC, 0xC, &old));
    EXPECT_EQ(old, 0u);
    EXPECT_TRUE(hosted::mmio::PageAttributes(va + kPage, &attributes));
    EXPECT_EQ(attributes, 0xCu);
    // Only the bits in the mask change.
    EXPECT_TRUE(VirtualSetAttributes(va, 1, 0x0, 0x4, nullptr));
    // Attributes 0 with mask 0x4 on a one-byte range change only page 0: 0xC & ~0x4 = 0x8.
    hosted::mmio::PageAttributes(va, &attributes);
    EXPECT_EQ(attributes, 0x8u);
    hosted::mmio::PageAttributes(va + kPage, &attributes);
    EXPECT_EQ(attributes, 0xCu) << "second page not touched";

    // Each successful call is recorded with its address, size, attributes and mask exactly as
    // passed.
    auto changes = hosted::mmio::AttributeChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].address, va);
    EXPECT_EQ(changes[0].size, 2 * kPage);
    EXPECT_EQ(changes[0].attributes, 0xCu);
    EXPECT_EQ(changes[0].mask, 0xCu);
    EXPECT_EQ(changes[1].mask, 0x4u);

    BYTE *reserved = Reserve(kPage);
    SetLastError(0xdeadbeef);
    // Pages that are only reserved have nothing mapped, so the call fails with
    // `ERROR_INVALID_PARAMETER`.
    EXPECT_FALSE(VirtualSetAttributes(reserved, kPage, 0xC, 0xC, nullptr)) << "nothing mapped there";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The failed call did not add a third record.
    EXPECT_EQ(hosted::mmio::AttributeChanges().size(), 2u) << "failures are not recorded";
    hosted::mmio::ClearAttributeChanges();
    EXPECT_TRUE(hosted::mmio::AttributeChanges().empty());
    VirtualFree(va, 0, MEM_RELEASE);
    VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(CacheRangeFlush, IsRecorded)
{
    char buffer[64];
    // Each flush is recorded with its address, size and the OR of the flags passed. A null,
    // zero-length flush is recorded as well.
    CacheRangeFlush(buffer, sizeof buffer, CACHE_SYNC_WRITEBACK | CACHE_SYNC_L2_WRITEBACK);
    CacheRangeFlush(nullptr, 0, CACHE_SYNC_DISCARD | CACHE_SYNC_L2_DISCARD);
    auto flushes = hosted::mmio::CacheFlushes();
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[0].address, buffer);
    EXPECT_EQ(flushes[0].size, 64u);
    // The flags are compared as the raw OR of the constants passed.
    EXPECT_EQ(flushes[0].flags, 0x24u);
    EXPECT_EQ(flushes[1].address, nullptr);
    EXPECT_EQ(flushes[1].flags, 0x41u);
    // Clearing empties the flush record.
    hosted::mmio::ClearCacheFlushes();
    EXPECT_TRUE(hosted::mmio::CacheFlushes().empty());
}
