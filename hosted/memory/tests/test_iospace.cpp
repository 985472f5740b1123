// Conformance tests of I/O-space mapping, register accessors routed to the board's models, and DMA common buffers.
#include <windows.h>
#include <ceddk.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/guard.h>
#include <hosted/mmio.h>
#include <hosted/physmem.h>

#include <gtest/gtest.h>

#include <cstring>

using hosted::board::Access;
using hosted::board::AccessRecord;

namespace {

// Builds a `PHYSICAL_ADDRESS` from its two halves. Most cases leave the high part at 0; one case
// passes 1 to test the limit of 32-bit addressing.
PHYSICAL_ADDRESS Phys(uint32_t low, LONG high = 0)
{
    PHYSICAL_ADDRESS pa;
    pa.LowPart = low;
    pa.HighPart = high;
    return pa;
}

class IoSpace : public ::testing::Test {
protected:
    // Each test rebuilds the board's models and turns on the access log, so the expected logs hold
    // only the test's own register accesses.
    void SetUp() override
    {
        hosted::board::Build();
        hosted::board::EnableAccessLog();
    }
};

} // namespace

TEST_F(IoSpace, RamMappingsAlias)
{
    // Two mappings cover overlapping RAM: `a` starts at 0x10040 and `b` at 0x10000, so `a[0]` is
    // the same word as `b[0x40 / 4]`, which is `b[0x10]`.
    auto *a = static_cast<volatile DWORD *>(MmMapIoSpace(Phys(0x00010040), 64, FALSE));
    auto *b = static_cast<volatile DWORD *>(MmMapIoSpace(Phys(0x00010000), 0x100, TRUE));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // An unaligned physical address keeps its offset within the page, so the returned pointer ends
    // in 0x40.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 0x1000, 0x40u) << "the result points at the byte asked for";
    a[0] = 0x600DF00D;
    EXPECT_EQ(b[0x40 / 4], 0x600DF00Du);
    // RAM is plain memory: the accessors read it directly, nothing reaches the bus.
    EXPECT_EQ(READ_REGISTER_ULONG(const_cast<DWORD *>(b) + 0x10), 0x600DF00Du);
    // Accesses to RAM, whether direct or through the accessors, leave the access log empty.
    EXPECT_TRUE(hosted::board::AccessLog().empty());
    MmUnmapIoSpace(const_cast<DWORD *>(a), 64);
    MmUnmapIoSpace(const_cast<DWORD *>(b), 0x100);
}

// Each of these cases fails in `MmMapIoSpace`. The above-4 GiB case is refused before any mapping
// is attempted, and the 0xFFFFF000 + 0x2000 range would end beyond 32 bits.
TEST_F(IoSpace, MapErrors)
{
    struct Case {
        const char *what;
        PHYSICAL_ADDRESS pa;
        ULONG size;
    } cases[] = {
        {"size 0", Phys(0xD4014000), 0},
        {"above 4 GiB", Phys(0xD4014000, 1), 4},
        {"wraps past 4 GiB", Phys(0xFFFFF000), 0x2000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MmMapIoSpace(c.pa, c.size, FALSE), nullptr) << c.what;
}

// The window covers the registers of the model that later reads back as TIMER_U1. Host code cannot
// touch the window directly; only the accessors reach the model.
TEST_F(IoSpace, RawDereferenceFaultsWhileAccessorReachesModel)
{
    auto *timer = static_cast<volatile ULONG *>(MmMapIoSpace(Phys(0xD4014000), 0xB0, FALSE));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(hosted::mmio::IsIoAddress(timer));
    // The window has no host access rights at all.
    EXPECT_FALSE(hosted::CanRead(const_cast<ULONG *>(timer), 4));
    ULONG copy = 0xbdbdbdbd;
    // A guarded copy from the window fails and leaves the destination holding its sentinel.
    EXPECT_FALSE(CeSafeCopyMemory(&copy, const_cast<ULONG *>(timer), 4));
    EXPECT_EQ(copy, 0xbdbdbdbdu);
    // The raw read runs inside a death test, so the fault ends only the child process that gtest
    // spawns.
    EXPECT_DEATH({ (void)timer[1]; }, "");

    // The pointer plus one is byte offset 4, which is physical 0xD4014004, and this is the address
    // both log records carry.
    WRITE_REGISTER_ULONG(const_cast<ULONG *>(timer) + 1, 0x12345678);
    EXPECT_EQ(READ_REGISTER_ULONG(const_cast<ULONG *>(timer) + 1), 0x12345678u);
    // `Peek` reads the model's register at offset 4 directly. The log holds only the two accessor
    // calls, so `Peek` is not logged.
    EXPECT_EQ(hosted::board::Find("TIMER_U1")->Peek(4), 0x12345678u);

    std::vector<AccessRecord> expected = {
        {0xD4014004, 4, 0x12345678, Access::Write, "TIMER_U1"},
        {0xD4014004, 4, 0x12345678, Access::Read, "TIMER_U1"},
    };
    EXPECT_EQ(hosted::board::AccessLog(), expected);
}

TEST_F(IoSpace, SharedPageRoutesEachAddressToItsOwnModel)
{
    // One page holds three units: 0xD4282000 (0x138 bytes), the PMUA at
    // 0xD4282800 and 0xD4282C00 (0x84 bytes).
    auto *page = static_cast<BYTE *>(MmMapIoSpace(Phys(0xD4282000), 0x1000, FALSE));
    ASSERT_NE(page, nullptr);
    // Each write goes to offset 0 of a different model, so a model that received another model's
    // write would show the wrong value.
    OUTREG32(page + 0x000, 0xA0A0A0A0);
    OUTREG32(page + 0x800, 0xB0B0B0B0);
    OUTREG32(page + 0xC00, 0xC0C0C0C0);
    EXPECT_EQ(hosted::board::Find("UNIT0")->Peek(0), 0xA0A0A0A0u);
    EXPECT_EQ(hosted::board::Find("PMUA")->Peek(0), 0xB0B0B0B0u);
    EXPECT_EQ(hosted::board::Find("UNIT1")->Peek(0), 0xC0C0C0C0u);

    // A second mapping of just the PMUA lands at offset 0x800 of its page
    // and reaches the same model.
    auto *pmua = static_cast<BYTE *>(MmMapIoSpace(Phys(0xD4282800), 0x108, FALSE));
    ASSERT_NE(pmua, nullptr);
    // A mapping that starts mid-page keeps its page offset, so `pmua` ends in 0x800 and reaches
    // the same model as `page + 0x800`.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pmua) & 0xFFF, 0x800u);
    EXPECT_EQ(INREG32(pmua), 0xB0B0B0B0u);

    auto log = hosted::board::AccessLog();
    // The log holds the three writes followed by the one read through the second mapping.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].model, "UNIT0");
    EXPECT_EQ(log[1].model, "PMUA");
    EXPECT_EQ(log[2].model, "UNIT1");
    EXPECT_EQ(log[3], (AccessRecord{0xD4282800, 4, 0xB0B0B0B0, Access::Read, "PMUA"}));
    MmUnmapIoSpace(page, 0x1000);
    MmUnmapIoSpace(pmua, 0x108);
}

TEST_F(IoSpace, UnownedAddressReadsZeroAndIsAGuestError)
{
    // 0xD4282200 lies between the end of the first unit (0x138) and the PMUA.
    auto *page = static_cast<BYTE *>(MmMapIoSpace(Phys(0xD4282000), 0x1000, FALSE));
    ASSERT_NE(page, nullptr);
    // The debug output is cleared so the count below includes only this test's two accesses.
    hosted::debug::Clear();
    OUTREG32(page + 0x200, 0xFFFFFFFF);
    // Offset 0x200 belongs to no model: the write is dropped and the read returns 0. Each of the
    // two accesses adds one "guest error" line that names the address.
    EXPECT_EQ(INREG32(page + 0x200), 0u);
    EXPECT_EQ(hosted::debug::Count(u"guest error"), 2u) << hosted::debug::Text();
    EXPECT_TRUE(hosted::debug::Contains(u"0xD4282200")) << hosted::debug::Text();
    // Accesses to an address no model owns are still logged, with an empty model name.
    std::vector<AccessRecord> expected = {
        {0xD4282200, 4, 0xFFFFFFFF, Access::Write, ""},
        {0xD4282200, 4, 0, Access::Read, ""},
    };
    EXPECT_EQ(hosted::board::AccessLog(), expected);
    MmUnmapIoSpace(page, 0x1000);
}

TEST_F(IoSpace, RegisterMacroFamilyUsesEachWidth)
{
    auto *apbc = static_cast<BYTE *>(MmMapIoSpace(Phys(0xD4015000), 0x74, FALSE));
    ASSERT_NE(apbc, nullptr);
    // Offset 0x10 is given a reset value, and the log is cleared afterwards so only the macro
    // accesses below are compared.
    hosted::board::Find("APBC")->SetResetValue(0x10, 0x00000F0F);
    hosted::board::ClearAccessLog();

    // `SETREG32` is a read followed by a write: 0x00000F0F | 0x30 = 0x00000F3F. Then `CLRREG32`
    // gives 0x00000F3F & ~0x01 = 0x00000F3E.
    SETREG32(apbc + 0x10, 0x30);
    CLRREG32(apbc + 0x10, 0x01);
    EXPECT_EQ(INREG32(apbc + 0x10), 0x00000F3Eu);
    // The 16-bit and 8-bit forms keep their width on the bus. 0xBEEF | 0x0010 = 0xBEFF, and 0x5A &
    // ~0x0A = 0x50.
    OUTREG16(apbc + 0x20, 0xBEEF);
    SETREG16(apbc + 0x20, 0x0010);
    OUTREG8(apbc + 0x23, 0x5A);
    CLRREG8(apbc + 0x23, 0x0A);
    // The byte at 0x23 lies outside the halfword at 0x20 and 0x21, so the 16-bit read-back is
    // still 0xBEFF.
    EXPECT_EQ(INREG16(apbc + 0x20), 0xBEFFu);
    EXPECT_EQ(INREG8(apbc + 0x23), 0x50u);

    // The log shows each set or clear macro as a read followed by a write, and each `IN` or `OUT`
    // macro as a single access at its own width.
    std::vector<AccessRecord> expected = {
        {0xD4015010, 4, 0x00000F0F, Access::Read, "APBC"},
        {0xD4015010, 4, 0x00000F3F, Access::Write, "APBC"},
        {0xD4015010, 4, 0x00000F3F, Access::Read, "APBC"},
        {0xD4015010, 4, 0x00000F3E, Access::Write, "APBC"},
        {0xD4015010, 4, 0x00000F3E, Access::Read, "APBC"},
        {0xD4015020, 2, 0xBEEF, Access::Write, "APBC"},
        {0xD4015020, 2, 0xBEEF, Access::Read, "APBC"},
        {0xD4015020, 2, 0xBEFF, Access::Write, "APBC"},
        {0xD4015023, 1, 0x5A, Access::Write, "APBC"},
        {0xD4015023, 1, 0x5A, Access::Read, "APBC"},
        {0xD4015023, 1, 0x50, Access::Write, "APBC"},
        {0xD4015020, 2, 0xBEFF, Access::Read, "APBC"},
        {0xD4015023, 1, 0x50, Access::Read, "APBC"},
    };
    EXPECT_EQ(hosted::board::AccessLog(), expected);
    MmUnmapIoSpace(apbc, 0x74);
}

TEST_F(IoSpace, AccessorsOnOrdinaryMemoryArePlainAccesses)
{
    // A stack variable is not an I/O address, so the macros fall back to plain loads and stores.
    volatile DWORD word = 0x11223344;
    EXPECT_EQ(INREG32(&word), 0x11223344u);
    OUTREG32(&word, 0x55667788);
    EXPECT_EQ(word, 0x55667788u);
    // With `SETREG16` on a little-endian host, the low halfword 0x7788 becomes 0x7789 and the high
    // half stays the same.
    SETREG16(&word, 0x0001);
    EXPECT_EQ(word, 0x55667789u) << "little-endian: the low half";
    EXPECT_TRUE(hosted::board::AccessLog().empty());
}

TEST_F(IoSpace, CommonBuffersComeFromTheDmaRegion)
{
    // `ObjectSize` is set to the structure's own size, which is the one field, apart from the
    // pointer, that the allocator's adapter check reads.
    DMA_ADAPTER_OBJECT adapter = {};
    adapter.ObjectSize = sizeof adapter;
    adapter.InterfaceType = Internal;
    adapter.BusNumber = 0;
    EXPECT_EQ(sizeof adapter, 12u) << "as on the device";

    PHYSICAL_ADDRESS pa1, pa2;
    pa1.QuadPart = pa2.QuadPart = 0xbdbdbdbdbdbdbdbdll;
    // 8192 + 32 * 2048 = 73728 = 0x12000 bytes, which is exactly 18 pages, while 100 bytes round
    // up to one page.
    auto *b1 = static_cast<BYTE *>(HalAllocateCommonBuffer(&adapter, 8192 + 32 * 2048, &pa1, FALSE));
    auto *b2 = static_cast<BYTE *>(HalAllocateCommonBuffer(&adapter, 100, &pa2, TRUE));
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(pa1.HighPart, 0);
    // The physical address is page-aligned and lies inside the DMA region.
    EXPECT_EQ(pa1.LowPart % 0x1000, 0u);
    EXPECT_GE(pa1.LowPart, hosted::phys::kDmaRegionBase);
    EXPECT_LT(pa1.LowPart, hosted::phys::kDmaRegionBase + hosted::phys::kDmaRegionSize);
    // The test expects `b2` to start above all 18 pages of `b1`.
    EXPECT_GE(pa2.LowPart, pa1.LowPart + 8192 + 32 * 2048) << "no overlap";
    // Both the first byte and the last byte of a new buffer read as zero.
    EXPECT_EQ(b1[0], 0);
    EXPECT_EQ(b1[8192 + 32 * 2048 - 1], 0);

    // A device model reaches the buffer by its physical address.
    b1[100] = 0x9C;
    BYTE seen = 0;
    // A byte stored through the virtual mapping can be read back at the physical address through
    // the RAM view that the models use.
    EXPECT_TRUE(hosted::phys::ReadRam(pa1.LowPart + 100, &seen, 1));
    EXPECT_EQ(seen, 0x9C);
    uint32_t back = 0;
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(b2 + 5, &back));
    EXPECT_EQ(back, pa2.LowPart + 5);
    DWORD attributes = 0xdeadbeef;
    EXPECT_TRUE(hosted::mmio::PageAttributes(b1, &attributes));
    // A buffer allocated with caching disabled reads back attributes of 0.
    EXPECT_EQ(attributes, 0u) << "cache disabled";

    // A freed block is handed out again, zeroed.
    HalFreeCommonBuffer(&adapter, 8192 + 32 * 2048, pa1, b1, FALSE);
    PHYSICAL_ADDRESS pa3;
    // The test expects the freed 18 pages to be found first by the first-fit search, so this
    // one-page request starts at `pa1`.
    auto *b3 = static_cast<BYTE *>(HalAllocateCommonBuffer(&adapter, 4096, &pa3, FALSE));
    ASSERT_NE(b3, nullptr);
    EXPECT_EQ(pa3.LowPart, pa1.LowPart);
    // `b1[100]` was set to 0x9C, yet the reused block reads 0 because allocation zeroes every
    // block.
    EXPECT_EQ(b3[100], 0);
    HalFreeCommonBuffer(&adapter, 4096, pa3, b3, FALSE);
    HalFreeCommonBuffer(&adapter, 100, pa2, b2, TRUE);
}

TEST_F(IoSpace, CommonBufferErrors)
{
    DMA_ADAPTER_OBJECT good = {sizeof(DMA_ADAPTER_OBJECT), Internal, 0};
    // An `ObjectSize` of 4 does not match the structure's size, so the adapter check refuses it.
    DMA_ADAPTER_OBJECT badSize = {4, Internal, 0};
    struct Case {
        const char *what;
        PDMA_ADAPTER_OBJECT adapter;
        ULONG length;
    } cases[] = {
        {"no adapter", nullptr, 4096},
        {"wrong object size", &badSize, 4096},
        {"length 0", &good, 0},
        {"larger than the region", &good, hosted::phys::kDmaRegionSize + 1},
    };
    for (const Case &c : cases) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = 0xbdbdbdbdbdbdbdbdll;
        // Every rejected request returns null.
        EXPECT_EQ(HalAllocateCommonBuffer(c.adapter, c.length, &pa, FALSE), nullptr) << c.what;
        // The physical address keeps its sentinel, because validation fails before the output is
        // written.
        EXPECT_EQ(pa.QuadPart, (LONGLONG)0xbdbdbdbdbdbdbdbdll) << c.what;
    }
}
