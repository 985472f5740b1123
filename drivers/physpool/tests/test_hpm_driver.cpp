// physpool loaded by the device manager: where the region comes from, open contexts, the I/O-control table, mapping into the caller with its 32 MB pieces, cache operations, what one context may do to another's blocks, and the history ring.
#include "hpm_test_support.h"

#include <hosted/mmio.h>
#include <hosted/physmem.h>
#include <hosted/process.h>

#include <algorithm>
#include <cstring>

using namespace hpmtest;

namespace {

// Rows kept by the driver's history ring. The wrap test below runs one more operation than this,
// so the ring has wrapped and the oldest row has been overwritten.
constexpr DWORD kHistoryRows = 1024;

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(HpmTest, RegionFromTheAdaptationLayer)
{
    // The registry names another region, but the adaptation layer's answer wins. The heap is
    // kRegionSize bytes and the first block lands at kRegionBase, not at the 0x04100000 the
    // registry base yields in the next test.
    ASSERT_NE(Load("\"HeapBase\"=dword:84100000\n\"HeapSize\"=dword:10000\n"), nullptr);
    HANDLE h = Open();
    EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_HEAP_SIZE), kRegionSize);
    EXPECT_EQ(Allocate(h, 1).handle, kRegionBase);
}

TEST_F(HpmTest, RegionFromTheRegistryOrTheDefaults)
{
    // With the adaptation layer's I/O control gone, the driver takes its region from the registry
    // values, or from its defaults where none are set.
    hosted::oal::UnregisterIoctl(IOCTL_HAL_GET_HEAP_REGION);
    struct Case {
        const char *values;
        DWORD size, firstHandle;
    };
    // Values add up from case to case.
    const Case cases[] = {
        {"", 0x300000, 0x07C00000},                                         // the defaults
        {"\"HeapBase\"=dword:84100000\n", 0x300000, 0x04100000},            // base only
        {"\"HeapBase\"=dword:84100000\n\"HeapSize\"=dword:10000\n", 0x10000, 0x04100000},
        // A value shorter than four bytes gives its own number, nothing more.
        {"\"HeapSize\"=hex:00,20\n", 0x2000, 0x04100000},
    };
    // Load does not clear the key, so each case keeps the earlier ones' values. The last case
    // still has base 0x84100000, which gives first handle 0x04100000, and its two bytes 00,20 are
    // read little-endian as size 0x2000.
    for (const Case &c : cases) {
        ASSERT_NE(Load(c.values), nullptr) << c.values;
        HANDLE h = Open();
        EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_HEAP_SIZE), c.size) << c.values;
        // Nothing is allocated yet on a fresh load, so the free size equals the heap size.
        EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_FREE_SIZE), c.size) << c.values;
        EXPECT_EQ(Allocate(h, 1).handle, c.firstHandle) << c.values;
        Close(h);
        // Unloads HPM1 so the next Load activates it again and reads the accumulated values.
        hosted::devmgr::DeactivateAll();
    }
}

TEST_F(HpmTest, EmptyRegionDoesNotLoad)
{
    hosted::oal::UnregisterIoctl(IOCTL_HAL_GET_HEAP_REGION);
    // A region of size zero makes ActivateDeviceEx return NULL, so no "HPM1:" device exists to
    // open.
    EXPECT_EQ(Load("\"HeapSize\"=dword:0\n"), nullptr);
    EXPECT_EQ(CreateFileW(u"HPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// ---------------------------------------------------------------------------
// Open contexts
// ---------------------------------------------------------------------------

TEST_F(HpmTest, ThirtyThirdOpenFailsAndTheLowestFreeNumberComesBack)
{
    ASSERT_NE(Load(), nullptr);
    std::vector<HANDLE> open;
    // Context numbers run from 1 to 32. The 33rd open fails.
    for (int i = 0; i < 32; ++i) {
        open.push_back(Open());
        ASSERT_NE(open.back(), INVALID_HANDLE_VALUE) << i;
    }
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    // open[4] and open[9] hold contexts 5 and 10. The next open gets 5, the lowest number free.
    Close(open[4]);
    Close(open[9]);
    HANDLE again = Open();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    // The context number shows in the history.
    ASSERT_NE(Allocate(again, 1).handle, 0u);
    EXPECT_TRUE(Io(again, IOCTL_HPM_DUMP_HISTORY, nullptr, 0, nullptr, 0).result);
    std::vector<std::string> lines = DumpLines();
    ASSERT_EQ(lines.size(), 1u);
    // DumpLines splits on '\n' only, so the '\r' of the file's CRLF ending stays at the end of
    // each line.
    EXPECT_NE(lines[0].find("ClientID 85, ContextID 5, Alloc, Success \r"), std::string::npos) << lines[0];
}

// Contexts the device manager never hands out, and a closed one, are
// refused before anything else, even for a code nobody serves.
TEST_F(HpmTest, EntriesRefuseContextsNotOpen)
{
    ASSERT_NE(Load(), nullptr);
    // The DLL is loaded directly so its entry points can be called with raw context values that
    // CreateFileW would never produce.
    HMODULE driver = LoadLibraryW(u"physpool.dll");
    ASSERT_NE(driver, nullptr);
    auto ioControl = reinterpret_cast<BOOL (*)(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD)>(
        GetProcAddress(driver, u"HPM_IOControl"));
    auto close = reinterpret_cast<BOOL (*)(DWORD_PTR)>(GetProcAddress(driver, u"HPM_Close"));
    ASSERT_TRUE(ioControl && close);
    HANDLE h = Open(); // context 1
    // Only context 1 is open. 0 and 33 lie outside 1..32, 2 was never opened, and -1 is the
    // largest value.
    for (DWORD_PTR context : {DWORD_PTR(0), DWORD_PTR(2), DWORD_PTR(33), DWORD_PTR(-1)}) {
        DWORD actual = kMarker;
        SetLastError(kMarker);
        EXPECT_FALSE(ioControl(context, 0x12345678, nullptr, 0, nullptr, 0, &actual)) << context;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << context;
        // Even on refusal the bytes-returned word is set to 0, not left at the marker.
        EXPECT_EQ(actual, 0u);
        SetLastError(kMarker);
        EXPECT_FALSE(close(context));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << context;
    }
    Close(h);
    DWORD actual = kMarker;
    SetLastError(kMarker);
    // Once closed, context 1 is refused in the same way as one never opened.
    EXPECT_FALSE(ioControl(1, 0x12345678, nullptr, 0, nullptr, 0, &actual));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    FreeLibrary(driver);
}

// ---------------------------------------------------------------------------
// The I/O-control table
// ---------------------------------------------------------------------------

TEST_F(HpmTest, IoControlTable)
{
    ASSERT_NE(Load(), nullptr);
    HANDLE h = Open();
    // A 1-byte block with granule 4096 takes one page, starting at the region's base.
    const DWORD block = Allocate(h, 1).handle;
    ASSERT_EQ(block, kRegionBase);
    HpmAllocRequest alloc{1, 100, 0, nullptr, 0, kPage};
    // 0x7FFFFFFF bytes cannot fit in the region, so the allocation fails for lack of room.
    HpmAllocRequest huge{1, 0x7FFFFFFF, 0, nullptr, 0, kPage};
    HpmAllocResult allocOut;
    // block + 4 lies inside a block but is no block's handle.
    HpmFreeRequest freeBogus{1, block + 4};
    DWORD dword;
    HpmMappingRecord badMapping{0, 0x10000, 0x10000, block + 4, 16};
    HpmMappingKey noKey{0, 0x10000, 0};
    // Serves as an 8-byte output, which the heap-size row refuses because its answer is a single
    // DWORD.
    DWORD_PTR reservedBase;
    HpmAddressQuery query{0, 0x10000};
    HpmAddressQuery queryOut;
    HpmMapRequest mapNoVa{0, block, kPage};
    // This lies 1 MB past the one-page block, in memory the context does not hold.
    HpmMapRequest mapNotHeld{0x10000, block + 0x100000, kPage};
    // Op 3 is neither flush nor invalidate. The table expects success with no flush recorded.
    HpmCacheRequest cacheOp3{0x10000, 16, 3};
    // Remove-mapping writes a pointer-sized base, so its output and its bytes-returned count are
    // sizeof(DWORD_PTR).
    const DWORD none = 0, ptr = sizeof(DWORD_PTR);
    const DWORD query16 = sizeof(HpmAddressQuery);

    struct Row {
        const char *name;
        DWORD code;
        const void *in;
        DWORD inSize;
        void *out;
        DWORD outSize;
        bool returned; // a bytes-returned pointer is passed
        BOOL result;
        DWORD error;
        DWORD actual;
    };
    // Decimal errors 87, 13 and 5 are ERROR_INVALID_PARAMETER, ERROR_INVALID_DATA and
    // ERROR_ACCESS_DENIED, the names the other tests use. kMarker means the call set no error. The
    // allocate row returns 12, the size of HpmAllocResult's three DWORDs.
    const Row rows[] = {
        {"no bytes-returned pointer", IOCTL_HPM_GET_FREE_SIZE, nullptr, 0, &dword, 4, false, FALSE, 87, none},
        {"allocate", IOCTL_HPM_ALLOCATE, &alloc, sizeof alloc, &allocOut, sizeof allocOut, true, TRUE, kMarker, 12},
        {"allocate, output of 8", IOCTL_HPM_ALLOCATE, &alloc, sizeof alloc, &allocOut, 8, true, FALSE, 87, 0},
        {"allocate, short input", IOCTL_HPM_ALLOCATE, &alloc, sizeof alloc - 1, &allocOut, sizeof allocOut, true, FALSE, 87, 0},
        {"allocate, no room", IOCTL_HPM_ALLOCATE, &huge, sizeof huge, &allocOut, sizeof allocOut, true, FALSE, 14, 0},
        {"free, no block", IOCTL_HPM_FREE, &freeBogus, sizeof freeBogus, nullptr, 0, true, FALSE, 13, 0},
        {"free, output given", IOCTL_HPM_FREE, &freeBogus, sizeof freeBogus, &dword, 4, true, FALSE, 87, 0},
        {"free size", IOCTL_HPM_GET_FREE_SIZE, nullptr, 0, &dword, 4, true, TRUE, kMarker, 4},
        {"free size, input given", IOCTL_HPM_GET_FREE_SIZE, &dword, 4, &dword, 4, true, FALSE, 87, 0},
        {"heap size, output of 8", IOCTL_HPM_GET_HEAP_SIZE, nullptr, 0, &reservedBase, 8, true, FALSE, 87, 0},
        {"heap size", IOCTL_HPM_GET_HEAP_SIZE, nullptr, 0, &dword, 4, true, TRUE, kMarker, 4},
        {"dump", IOCTL_HPM_DUMP_HISTORY, nullptr, 0, nullptr, 0, true, TRUE, kMarker, 0},
        {"dump, length without buffer", IOCTL_HPM_DUMP_HISTORY, nullptr, 4, nullptr, 0, true, FALSE, 87, 0},
        {"add mapping, no block", IOCTL_HPM_ADD_MAPPING, &badMapping, sizeof badMapping, nullptr, 0, true, FALSE, kMarker, 0},
        {"remove mapping, no slot", IOCTL_HPM_REMOVE_MAPPING, &noKey, sizeof noKey, &reservedBase, ptr, true, FALSE, kMarker, ptr},
        {"VA to PA, nothing mapped", IOCTL_HPM_VA_TO_PA, &query, query16, &queryOut, query16, true, TRUE, kMarker, query16},
        {"PA to VA, nothing mapped", IOCTL_HPM_PA_TO_VA, &query, query16, &queryOut, query16, true, TRUE, kMarker, query16},
        {"0xABABABB4", 0xABABABB4, nullptr, 0, nullptr, 0, true, FALSE, kMarker, 0},
        {"0xABABABB5", 0xABABABB5, nullptr, 0, nullptr, 0, true, FALSE, kMarker, 0},
        {"below the family", 0xABABABAA, nullptr, 0, nullptr, 0, true, FALSE, kMarker, 0},
        {"above the family", 0xABABABBA, nullptr, 0, nullptr, 0, true, FALSE, kMarker, 0},
        {"block size, nothing mapped", IOCTL_HPM_GET_BLOCK_SIZE, &noKey, sizeof noKey, &dword, 4, true, TRUE, kMarker, 4},
        {"process total", IOCTL_HPM_GET_PROCESS_TOTAL, &dword, 4, &dword, 4, true, TRUE, kMarker, 4},
        {"map, VA 0", IOCTL_HPM_MAP_TO_CALLER, &mapNoVa, sizeof mapNoVa, nullptr, 0, true, FALSE, 87, 0},
        {"map, range not held", IOCTL_HPM_MAP_TO_CALLER, &mapNotHeld, sizeof mapNotHeld, nullptr, 0, true, FALSE, 5, 0},
        {"cache, op 3", IOCTL_HPM_CACHE_OPERATION, &cacheOp3, sizeof cacheOp3, nullptr, 0, true, TRUE, kMarker, 0},
        {"cache, record as output", IOCTL_HPM_CACHE_OPERATION, nullptr, 0, &cacheOp3, sizeof cacheOp3, true, FALSE, 87, 0},
    };
    // Clears the log so the check after the loop sees only flushes made by these rows.
    hosted::mmio::ClearCacheFlushes();
    for (const Row &row : rows) {
        DWORD actual = kMarker;
        // Resets the query output each row. processId at offset 0 starts at 0x1234, so the check
        // below can tell it was not written.
        queryOut = {0x1234, kMarker};
        SetLastError(kMarker);
        BOOL result = DeviceIoControl(h, row.code, const_cast<void *>(row.in), row.inSize, row.out, row.outSize,
                                      row.returned ? &actual : nullptr, nullptr);
        DWORD error = GetLastError();
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        // The count is checked only where a pointer was passed. The first row passes none and must
        // fail with 87.
        if (row.returned) {
            EXPECT_EQ(actual, row.actual) << row.name;
        }
        // Only the address field is written, and with nothing mapped it comes back as 0.
        if (row.out == &queryOut) {
            EXPECT_EQ(queryOut.processId, 0x1234u) << row.name << ": offset 0 left as it was";
            EXPECT_EQ(queryOut.address, 0u) << row.name;
        }
    }
    EXPECT_TRUE(hosted::mmio::CacheFlushes().empty()) << "op 3 does nothing";
    // Of all the allocations only the first one of 100 bytes went through.
    EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_FREE_SIZE), kRegionSize - 2 * kPage);
}

// ---------------------------------------------------------------------------
// Mapping into the caller and cache operations
// ---------------------------------------------------------------------------

class HpmMapTest : public HpmTest {
protected:
    void SetUp() override
    {
        HpmTest::SetUp();
        // The fixture's block of 0x20000 bytes takes 0x21000, because a whole multiple of the
        // granule gains one more page.
        ASSERT_NE(Load(), nullptr);
        h_ = Open();
        block_ = Allocate(h_, 0x20000).handle;
        ASSERT_NE(block_, 0u);
        // A reserved range with a 32 MB boundary inside it.
        range_ = static_cast<BYTE *>(VirtualAlloc(nullptr, 0x4000000, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(range_, nullptr);
        // Gives the first 32 MB multiple above range + 1 MB. For a range at 0x10000000: 0x10100000
        // | 0x1FFFFFF = 0x11FFFFFF, plus one is 0x12000000. That leaves at least 1 MB reserved
        // below it and over 31 MB above it.
        boundary_ = ((reinterpret_cast<DWORD_PTR>(range_) + 0x100000) | 0x1FFFFFF) + 1;
        // The allocation and open above may record copies. Clearing here leaves only the test's
        // own.
        hosted::mmio::ClearProcessCopies();
    }
    void TearDown() override
    {
        // Releases the reservation before the base TearDown closes handles and unloads the driver.
        VirtualFree(range_, 0, MEM_RELEASE);
        HpmTest::TearDown();
    }

    IoResult Map(DWORD_PTR va, DWORD pa, DWORD size)
    {
        return IoIn(h_, IOCTL_HPM_MAP_TO_CALLER, HpmMapRequest{va, pa, size});
    }

    HANDLE h_ = nullptr;
    DWORD block_ = 0;
    BYTE *range_ = nullptr;
    DWORD_PTR boundary_ = 0;
};

TEST_F(HpmMapTest, RangeAcross32MbBoundaryTakesTwoCalls)
{
    // The range starts 0x8000 below the boundary and is 0x10000 long, so it splits into two pieces
    // of 0x8000 each.
    IoResult r = Map(boundary_ - 0x8000, block_, 0x10000);
    EXPECT_TRUE(r.result) << r.error;
    EXPECT_EQ(r.actual, 0u);
    auto copies = hosted::mmio::ProcessCopies();
    ASSERT_EQ(copies.size(), 2u);
    const HANDLE caller = GetCallerProcess();
    EXPECT_EQ(copies[0].dstProcess, reinterpret_cast<HANDLE>(0x42));
    EXPECT_EQ(copies[0].srcProcess, caller);
    EXPECT_EQ(copies[0].dest, reinterpret_cast<void *>(boundary_ - 0x8000));
    // Each piece's source is its physical address shifted right by 8. The second piece's starts
    // 0x8000 further into the block.
    EXPECT_EQ(copies[0].src, reinterpret_cast<void *>(DWORD_PTR(block_ >> 8)));
    EXPECT_EQ(copies[0].size, 0x8000u);
    EXPECT_EQ(copies[0].protect, 0x604u);
    EXPECT_EQ(copies[1].dest, reinterpret_cast<void *>(boundary_));
    EXPECT_EQ(copies[1].src, reinterpret_cast<void *>(DWORD_PTR((block_ + 0x8000) >> 8)));
    EXPECT_EQ(copies[1].size, 0x8000u);

    // The pages are the block's RAM, on both sides of the boundary.
    auto *va = reinterpret_cast<BYTE *>(boundary_ - 0x8000);
    // Writes the first byte of the first piece and the last byte of the second, then reads both
    // from physical RAM. Both sides must reach the block.
    va[0] = 0x11;
    va[0xFFFF] = 0x22;
    BYTE bytes[2] = {};
    hosted::phys::ReadRam(block_, &bytes[0], 1);
    hosted::phys::ReadRam(block_ + 0xFFFF, &bytes[1], 1);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1], 0x22);
    DWORD attributes = kMarker;
    EXPECT_TRUE(hosted::mmio::PageAttributes(va, &attributes));
    EXPECT_EQ(attributes, 0u) << "uncached and unbuffered";
}

TEST_F(HpmMapTest, RangeEndingOnTheBoundaryTakesOneCall)
{
    // A range that ends exactly on the boundary crosses nothing, so it takes one copy of the full
    // 0x10000.
    EXPECT_TRUE(Map(boundary_ - 0x10000, block_, 0x10000).result);
    auto copies = hosted::mmio::ProcessCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].size, 0x10000u);
    // A range starting on it is one call too.
    hosted::mmio::ClearProcessCopies();
    // Offset 0x10000 into the block is still within its 0x21000 bytes.
    EXPECT_TRUE(Map(boundary_, block_ + 0x10000, 0x10000).result);
    EXPECT_EQ(hosted::mmio::ProcessCopies().size(), 1u);
}

TEST_F(HpmMapTest, FailedPieceEndsTheRequest)
{
    // The second piece's pages are already mapped.
    ASSERT_TRUE(Map(boundary_, block_ + 0x8000, kPage).result);
    hosted::mmio::ClearProcessCopies();
    // Both pieces are tried, and the second fails on the page mapped above. The request fails, and
    // nothing undoes the first piece.
    IoResult r = Map(boundary_ - 0x8000, block_, 0x10000);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(hosted::mmio::ProcessCopies().size(), 2u);
    uint32_t phys = 0;
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(reinterpret_cast<void *>(boundary_ - 0x8000), &phys))
        << "the first piece stays mapped";
}

TEST_F(HpmMapTest, OnlyRangesInsideHeldBlocksAreMapped)
{
    struct Case {
        const char *name;
        DWORD pa, size;
    };
    // The cases' comment means the fixture's 0x20000 block took 0x21000 bytes. The first case
    // therefore ends one page past the block, and the third starts just after it.
    const Case cases[] = {
        {"runs past the block", block_ + 0x21000 - kPage, 0x2000}, // 0x20000 took 0x21000
        {"below the region", kRegionBase - kPage, kPage},
        {"free memory after the block", block_ + 0x21000, kPage},
        {"general RAM", 0x00100000, kPage},
    };
    for (const Case &c : cases) {
        IoResult r = Map(boundary_, c.pa, c.size);
        EXPECT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.error, DWORD(ERROR_ACCESS_DENIED)) << c.name;
    }
    // No refused range caused a copy.
    EXPECT_TRUE(hosted::mmio::ProcessCopies().empty());

    // Another context holds nothing of this block, until it joins it.
    HpmShareKey key = 0;
    // The key word starts at 0, so a new shared block is made and its key is written back into the
    // word.
    DWORD shared = Allocate(h_, 1, &key).handle;
    HANDLE other = Open();
    // The other context holds neither h_'s private block nor, before joining, the shared one.
    EXPECT_EQ(IoIn(other, IOCTL_HPM_MAP_TO_CALLER, HpmMapRequest{boundary_, block_, kPage}).error,
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(IoIn(other, IOCTL_HPM_MAP_TO_CALLER, HpmMapRequest{boundary_, shared, kPage}).error,
              DWORD(ERROR_ACCESS_DENIED));
    // Joining with the key gives back the creator's handle and makes the joining context a holder.
    ASSERT_EQ(Allocate(other, 1, &key).handle, shared);
    EXPECT_TRUE(IoIn(other, IOCTL_HPM_MAP_TO_CALLER, HpmMapRequest{boundary_, shared, kPage}).result);
    // Nor may it free the first context's block.
    EXPECT_EQ(Free(other, block_).error, DWORD(ERROR_INVALID_DATA));
    // Address 0 is refused like any other address the context holds no block at.
    EXPECT_EQ(Free(other, 0).error, DWORD(ERROR_INVALID_DATA));
    EXPECT_TRUE(Free(h_, block_).result);
}

TEST_F(HpmMapTest, CacheOperationsReachTheCaches)
{
    ASSERT_TRUE(Map(boundary_, block_, kPage).result);
    hosted::mmio::ClearCacheFlushes();
    // range_ is only reserved, yet a flush there is carried out, because writing back loses
    // nothing. Address and size are passed to the cache call unchanged.
    EXPECT_TRUE(IoIn(h_, IOCTL_HPM_CACHE_OPERATION, HpmCacheRequest{DWORD_PTR(range_), 100, HPM_CACHE_FLUSH}).result);
    EXPECT_TRUE(IoIn(h_, IOCTL_HPM_CACHE_OPERATION, HpmCacheRequest{boundary_, 200, HPM_CACHE_INVALIDATE}).result);
    auto flushes = hosted::mmio::CacheFlushes();
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[0].address, range_);
    EXPECT_EQ(flushes[0].size, 100u);
    EXPECT_EQ(flushes[0].flags, 0x24u);
    EXPECT_EQ(flushes[1].address, reinterpret_cast<void *>(boundary_));
    EXPECT_EQ(flushes[1].size, 200u);
    EXPECT_EQ(flushes[1].flags, 0x41u);
}

// Discarding the caches loses data not yet written back: only memory the
// caller may write is discarded.
TEST_F(HpmMapTest, CachesAreDiscardedOnlyOverMemoryTheCallerMayWrite)
{
    ASSERT_TRUE(Map(boundary_, block_, kPage).result);
    auto *readOnly = static_cast<BYTE *>(VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READONLY));
    ASSERT_NE(readOnly, nullptr);
    struct Case {
        const char *name;
        DWORD_PTR address;
        DWORD size;
    };
    const Case cases[] = {
        {"address 0", 0, 200},
        {"reserved only", DWORD_PTR(range_), 200},
        {"read-only", DWORD_PTR(readOnly), 200},
        {"runs past the mapping", boundary_, kPage + 1},
    };
    // Clears the log so the check after the loop can see that no refused case reached the caches.
    hosted::mmio::ClearCacheFlushes();
    for (const Case &c : cases) {
        IoResult r = IoIn(h_, IOCTL_HPM_CACHE_OPERATION, HpmCacheRequest{c.address, c.size, HPM_CACHE_INVALIDATE});
        EXPECT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.error, DWORD(ERROR_ACCESS_DENIED)) << c.name;
        // A refused cache operation reports 0 bytes returned.
        EXPECT_EQ(r.actual, 0u) << c.name;
    }
    EXPECT_TRUE(hosted::mmio::CacheFlushes().empty());
    // Writing back is harmless wherever it is asked.
    EXPECT_TRUE(IoIn(h_, IOCTL_HPM_CACHE_OPERATION, HpmCacheRequest{DWORD_PTR(readOnly), 200, HPM_CACHE_FLUSH}).result);
    // Invalidating exactly the one mapped page is allowed. The refused case was one byte longer.
    EXPECT_TRUE(IoIn(h_, IOCTL_HPM_CACHE_OPERATION, HpmCacheRequest{boundary_, kPage, HPM_CACHE_INVALIDATE}).result);
    EXPECT_EQ(hosted::mmio::CacheFlushes().size(), 2u);
    VirtualFree(readOnly, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------
// Mapping slots belong to the calling process and its context
// ---------------------------------------------------------------------------

TEST_F(HpmTest, MappingSlotsAreFiledUnderTheRealCaller)
{
    ASSERT_NE(Load(), nullptr);
    HANDLE h = Open();
    DWORD pa = Allocate(h, 1).handle;
    // ADD_MAPPING only records this address, so it need not be reserved in the test process.
    const DWORD_PTR va = 0x7E0000000000;
    const DWORD self = GetCurrentProcessId();
    // The record names another process; the slot is the caller's all the same.
    ASSERT_TRUE(IoIn(h, IOCTL_HPM_ADD_MAPPING, HpmMappingRecord{self + 2, va, va, pa, 64}).result);

    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    {
        // Calls inside this scope come from app.exe, so the driver files and looks up slots under
        // that process.
        hosted::ProcessScope inApp(app);
        HANDLE mine = CreateFileW(u"HPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(mine, INVALID_HANDLE_VALUE);
        // Naming the first process in the query does not reach its slots.
        HpmAddressQuery query{self, va}, out{};
        // The query names the first process, but the lookup uses the calling process, which has no
        // slots.
        EXPECT_TRUE(Io(mine, IOCTL_HPM_VA_TO_PA, &query, sizeof query, &out, sizeof out).result);
        EXPECT_EQ(out.address, 0u);
        DWORD size = kMarker;
        HpmMappingKey key{self, va, 0};
        EXPECT_TRUE(Io(mine, IOCTL_HPM_GET_BLOCK_SIZE, &key, sizeof key, &size, sizeof size).result);
        EXPECT_EQ(size, 0u);
        DWORD total = kMarker;
        EXPECT_TRUE(Io(mine, IOCTL_HPM_GET_PROCESS_TOTAL, &self, sizeof self, &total, sizeof total).result);
        EXPECT_EQ(total, 0u);
        DWORD_PTR base = 0;
        // Removal is refused in the same way: app.exe owns no slot at va.
        EXPECT_FALSE(Io(mine, IOCTL_HPM_REMOVE_MAPPING, &key, sizeof key, &base, sizeof base).result);
        CloseHandle(mine);
    }
    hosted::EndProcess(app);

    // processId 0 in the query does not matter either. The lookup uses the caller, which owns the
    // slot added above, so va + 10 maps to pa + 10 and back.
    HpmAddressQuery query{0, va + 10}, out{};
    EXPECT_TRUE(Io(h, IOCTL_HPM_VA_TO_PA, &query, sizeof query, &out, sizeof out).result);
    EXPECT_EQ(out.address, pa + 10);
    query.address = pa + 10;
    EXPECT_TRUE(Io(h, IOCTL_HPM_PA_TO_VA, &query, sizeof query, &out, sizeof out).result);
    EXPECT_EQ(out.address, va + 10);
    DWORD total = 0;
    EXPECT_TRUE(Io(h, IOCTL_HPM_GET_PROCESS_TOTAL, &self, sizeof self, &total, sizeof total).result);
    // The total is the mapped block's size, not the record's 64: a 1-byte block with granule 4096
    // is 4096 bytes.
    EXPECT_EQ(total, kPage);
}

TEST_F(HpmTest, ClosingAContextReleasesItsBlocksAndSlots)
{
    ASSERT_NE(Load(), nullptr);
    HANDLE first = Open();
    HANDLE second = Open();
    HpmShareKey key = 0;
    DWORD shared = Allocate(first, 1, &key).handle;
    DWORD priv = Allocate(first, 1).handle;
    ASSERT_TRUE(shared && priv);
    // second joins the shared block, so closing first cannot free it.
    ASSERT_EQ(Allocate(second, 1, &key).handle, shared);
    const DWORD_PTR va = 0x7E0000000000;
    ASSERT_TRUE(IoIn(first, IOCTL_HPM_ADD_MAPPING, HpmMappingRecord{0, va, va, priv, 64}).result);

    // Closing first frees priv's page and drops first's hold on shared. One page, shared's, stays
    // in use.
    Close(first);
    // The private block went; the shared one stays for the second context.
    EXPECT_EQ(GetDword(second, IOCTL_HPM_GET_FREE_SIZE), kRegionSize - kPage);
    HpmAddressQuery query{0, va}, out{};
    EXPECT_TRUE(Io(second, IOCTL_HPM_VA_TO_PA, &query, sizeof query, &out, sizeof out).result);
    EXPECT_EQ(out.address, 0u) << "the closed context's slot is gone";
    // A context that reuses the number holds nothing.
    HANDLE reused = Open();
    EXPECT_EQ(Free(reused, shared).error, DWORD(ERROR_INVALID_DATA));
    EXPECT_TRUE(Free(second, shared).result);
    // With its last holder gone the shared block is freed, and the whole region is free again.
    EXPECT_EQ(GetDword(second, IOCTL_HPM_GET_FREE_SIZE), kRegionSize);
}

// The caller's key word is reached through the caller-buffer checks, and
// only a 4-aligned one is read or written.
TEST_F(HpmTest, UnwritableOrMisalignedKeyWordIsRefused)
{
    ASSERT_NE(Load(), nullptr);
    HANDLE h = Open();
    auto *page = static_cast<HpmShareKey *>(VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READONLY));
    ASSERT_NE(page, nullptr);
    HpmAllocRequest request{1, 1, 0, page, 0, kPage};
    HpmAllocResult result{};
    // The key word sits on a read-only page the driver could not write a key into.
    IoResult r = Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof request, &result, sizeof result);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
    // 0x10 is an address that is not committed.
    request.shareKey = reinterpret_cast<HpmShareKey *>(0x10);
    EXPECT_EQ(Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof request, &result, sizeof result).error,
              DWORD(ERROR_INVALID_PARAMETER));
    // A word that is not 4-aligned is refused and left as it was, whatever
    // it holds.
    alignas(4) BYTE words[12] = {};
    // Byte 0 asks for a new key and 0xFF gives a key out of range. Both are refused at offsets
    // 1..3 before the word is read, and all 12 bytes stay as set.
    for (DWORD offset : {1u, 2u, 3u}) {
        for (BYTE b : {BYTE(0), BYTE(0xFF)}) {
            std::memset(words, b, sizeof words);
            request.shareKey = reinterpret_cast<HpmShareKey *>(words + offset);
            r = Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof request, &result, sizeof result);
            EXPECT_FALSE(r.result) << offset;
            EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER)) << offset;
            EXPECT_EQ(std::count(words, words + sizeof words, b), 12) << offset;
        }
    }
    // None of the refused requests allocated anything.
    EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_FREE_SIZE), kRegionSize);

    // A result record that cannot be written is refused before anything is
    // allocated: the caller would never learn the block's handle.
    request.shareKey = nullptr;
    // The output record is on the read-only page. The allocation is refused and the free size is
    // unchanged.
    r = Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof request, page, sizeof(HpmAllocResult));
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetDword(h, IOCTL_HPM_GET_FREE_SIZE), kRegionSize);
    VirtualFree(page, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

// Once the ring has wrapped, the row at the write position is the oldest one
// kept: an operation that commits no row leaves it in place.
TEST_F(HpmTest, OperationsThatCommitNoRowLeaveTheWrappedRingAlone)
{
    ASSERT_NE(Load(), nullptr);
    HANDLE h = Open();
    HANDLE other = Open();
    DWORD block = 0;
    for (DWORD i = 0; i < kHistoryRows + 1; ++i) {
        // SetUp set the clock's rate to 0, so time moves only here, which gives each row its own
        // tick.
        hosted::clock::AdvanceMs(1);
        // The loop makes 1025 operations. The last, i = 1024, is even, so it is an allocation and
        // block stays held.
        if (i % 2 == 0)
            ASSERT_NE(block = Allocate(h, 1).handle, 0u);
        else
            ASSERT_TRUE(Free(h, block).result);
    }
    // The last allocation stands; one more freed beside it.
    hosted::clock::AdvanceMs(1);
    const DWORD freed = Allocate(h, 1).handle;
    ASSERT_TRUE(Free(h, freed).result);
    // With 1027 rows committed into 1024, the write position is 1027 mod 1024 = 3. The dump lists
    // the newest row, then the oldest kept row through the second newest.
    ASSERT_TRUE(Io(h, IOCTL_HPM_DUMP_HISTORY, nullptr, 0, nullptr, 0).result);
    const std::vector<std::string> before = DumpLines();
    ASSERT_EQ(before.size(), kHistoryRows);

    struct Case {
        const char *name;
        HANDLE handle;
        DWORD address;
    };
    const Case cases[] = {
        {"an address that is no block's", h, block + 4},
        {"a block freed already", h, freed},
        {"a block the context does not hold", other, block},
        {"address 0", h, 0},
    };
    // None of these frees commits a row, so each dump matches before.
    for (const Case &c : cases) {
        hosted::clock::AdvanceMs(1);
        IoResult r = Free(c.handle, c.address);
        EXPECT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.error, DWORD(ERROR_INVALID_DATA)) << c.name;
        ASSERT_TRUE(Io(h, IOCTL_HPM_DUMP_HISTORY, nullptr, 0, nullptr, 0).result);
        EXPECT_EQ(DumpLines(), before) << c.name;
    }
    // The next committed row is written where the oldest one was.
    hosted::clock::AdvanceMs(1);
    ASSERT_TRUE(Free(h, block).result);
    ASSERT_TRUE(Io(h, IOCTL_HPM_DUMP_HISTORY, nullptr, 0, nullptr, 0).result);
    const std::vector<std::string> after = DumpLines();
    ASSERT_EQ(after.size(), kHistoryRows);
    // The newest row, listed first, is this free by client 0x55 (85) on context 1.
    EXPECT_NE(after[0].find("ClientID 85, ContextID 1, Free, Success"), std::string::npos) << after[0];
    EXPECT_EQ(after[1], before[2]) << "the oldest row went, the second oldest is first now";
    // The last line is the second newest, row 1027, which was the newest before.
    EXPECT_EQ(after.back(), before[0]);
}

} // namespace
