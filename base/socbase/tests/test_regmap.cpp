// socbase's register map through its exports: row table, first-size-wins mapping, retries, physical maps.
#include <ceddk.h>
#include <hosted/board.h>
#include <hosted/mmio.h>
#include <hosted/process.h>

#include <functional>
#include <vector>

#include "socbase_fixture.h"

namespace {

using hosted::mmio::IoMapping;

class RegMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::board::Build();
        hosted::mmio::ClearIoMappings();
    }

    SocbaseLibrary lib;
    // The members initialize in declaration order, so lib is constructed before these three Bind
    // calls use it; keep lib declared above them.
    decltype(&PXA_CTX_GetRegAddr2) GetRegAddr2 = lib.Bind<decltype(PXA_CTX_GetRegAddr2)>(TEXT("PXA_CTX_GetRegAddr2"));
    decltype(&PXA_CTX_MapPhysMem) MapPhysMem = lib.Bind<decltype(PXA_CTX_MapPhysMem)>(TEXT("PXA_CTX_MapPhysMem"));
    decltype(&PXA_CTX_UnmapPhysMem) UnmapPhysMem = lib.Bind<decltype(PXA_CTX_UnmapPhysMem)>(TEXT("PXA_CTX_UnmapPhysMem"));

    // Returns every recorded I/O mapping whose physical base equals phys, failed attempts
    // included. So the count shows how many times the library asked for that base, and order
    // follows the record.
    static std::vector<IoMapping> MapsOf(uint32_t phys)
    {
        std::vector<IoMapping> found;
        for (const IoMapping &m : hosted::mmio::IoMappings())
            if (m.phys == phys)
                found.push_back(m);
        return found;
    }

    // The physical address a register access through va reached.
    static uint32_t PhysReachedBy(volatile ULONG *va, std::string *model = nullptr)
    {
        // Logging is switched on only around the single read and off again afterwards, so accesses
        // made elsewhere in a test do not end up in the log.
        hosted::board::EnableAccessLog();
        hosted::board::ClearAccessLog();
        READ_REGISTER_ULONG(va);
        auto log = hosted::board::AccessLog();
        hosted::board::EnableAccessLog(false);
        // Anything other than exactly one access gives 0. No unit base checked with this helper is
        // 0, so 0 means failure.
        if (log.size() != 1)
            return 0;
        if (model)
            *model = log[0].model;
        return log[0].phys;
    }
};

TEST_F(RegMap, IdsPastTheTableGiveNullWithoutMapping)
{
    // Ids from 55 upward, including the largest 32-bit value, must return null. They must also
    // leave no mapping attempt on record.
    for (PeripheralId id : {55u, 56u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(GetRegAddr2(id, 0), nullptr) << id;
    EXPECT_TRUE(hosted::mmio::IoMappings().empty());
}

// A few rows against the unit addresses and sizes of the SoC's memory map.
struct RowCase {
    PeripheralId id;
    uint32_t phys;
    DWORD size;
    const char *model;
};

class RegMapRows : public RegMap, public ::testing::WithParamInterface<RowCase> {};

// A size of 0 asks for the row's own size. The unit must be mapped once with that size, and a read
// through the returned base must reach the unit's model.
TEST_P(RegMapRows, SizeZeroMapsTheDefaultSizeAtTheUnitsBase)
{
    const RowCase &row = GetParam();
    PVOID base = GetRegAddr2(row.id, 0);
    ASSERT_NE(base, nullptr);
    auto maps = MapsOf(row.phys);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].size, row.size);
    std::string model;
    EXPECT_EQ(PhysReachedBy(static_cast<volatile ULONG *>(base), &model), row.phys);
    EXPECT_EQ(model, row.model);
}

// Each case is named after its model string, for example
// Table/RegMapRows.SizeZeroMapsTheDefaultSizeAtTheUnitsBase/TWSI5. The strings must therefore stay
// unique and usable in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, RegMapRows,
    ::testing::Values(RowCase{3, 0xD401E000, 0x800, "MFPR"},
                      RowCase{5, 0xD4050000, 0x1058, "MPMU"},
                      RowCase{6, 0xD4282800, 0x108, "PMUA"},
                      RowCase{13, 0xD4014000, 0xB0, "TIMER_U1"},
                      RowCase{14, 0xD4015000, 0x74, "APBC"},
                      RowCase{19, 0xD4019000, 0x818, "GPIO"},
                      RowCase{30, 0xD4011000, 0x2C, "TWSI"},
                      RowCase{31, 0xD4025000, 0x2C, "TWSI5"},
                      RowCase{43, 0xC0800000, 0x668, "MFU"}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.model); });

// The board's table of the SoC's units is indexed by the same numbers: each
// row maps that unit's base with the size the unit decodes.
TEST_F(RegMap, EveryRowMapsOntoAUnitOfTheBoard)
{
    auto units = hosted::board::StandardUnits();
    // The board's table must have exactly one unit per row, so units[id] below stays in range.
    ASSERT_EQ(units.size(), PXA_REGMAP_ROWS);
    for (PeripheralId id = 0; id < PXA_REGMAP_ROWS; ++id) {
        PVOID base = GetRegAddr2(id, 0);
        ASSERT_NE(base, nullptr) << id;
        uint32_t phys = 0;
        ASSERT_TRUE(hosted::mmio::VirtualToPhysical(base, &phys)) << id;
        EXPECT_NE(hosted::board::ModelAt(phys), nullptr) << "unit " << id << " at " << std::hex << phys;
        EXPECT_EQ(phys, units[id].base) << "unit " << id << " (" << units[id].name << ")";
        auto maps = MapsOf(phys);
        ASSERT_EQ(maps.size(), 1u) << id;
        EXPECT_EQ(maps[0].size, units[id].size) << "unit " << id << " (" << units[id].name << ")";
    }
    // No row maps more than once and nothing else is mapped, so the total equals the row count.
    EXPECT_EQ(hosted::mmio::IoMappings().size(), PXA_REGMAP_ROWS);
}

TEST_F(RegMap, FirstSizeWins)
{
    // The timer is first mapped with the row default 0xB0. A later request for 0x1000 returns the
    // same base and records no second mapping.
    PVOID first = GetRegAddr2(PXA_PERIPH_TIMER_U1, 0);
    EXPECT_EQ(GetRegAddr2(PXA_PERIPH_TIMER_U1, 0x1000), first);
    auto maps = MapsOf(0xD4014000);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].size, 0xB0u);

    // The reverse order: APBC mapped first with 0x1000 keeps that size when a later call passes 0.
    PVOID apbc = GetRegAddr2(PXA_PERIPH_APBC, 0x1000);
    EXPECT_EQ(GetRegAddr2(PXA_PERIPH_APBC, 0), apbc);
    maps = MapsOf(0xD4015000);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].size, 0x1000u);
}

TEST_F(RegMap, FailedMapIsRetriedByTheNextCall)
{
    // Exactly one map attempt fails. The null result must not be cached, so the next call maps
    // again. That leaves two records at the base, the first with a null address.
    hosted::mmio::FailNextIoMaps(1);
    EXPECT_EQ(GetRegAddr2(PXA_PERIPH_TWSI, 0), nullptr);
    PVOID base = GetRegAddr2(PXA_PERIPH_TWSI, 0);
    EXPECT_NE(base, nullptr);
    EXPECT_EQ(GetRegAddr2(PXA_PERIPH_TWSI, 0), base);
    auto maps = MapsOf(0xD4011000);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].address, nullptr);
    EXPECT_EQ(maps[1].address, base);
}

TEST_F(RegMap, ConcurrentFirstUseMapsOnce)
{
    constexpr int kThreads = 8;
    PVOID seen[kThreads] = {};
    HANDLE threads[kThreads];
    std::function<void(int)> body = [&](int i) { seen[i] = GetRegAddr2(PXA_PERIPH_TWSI5, 0); };
    // A captureless lambda converts to the thread routine's plain function pointer. Per-thread
    // data therefore travels through Arg, and args stays alive because every thread is waited on
    // below.
    struct Arg {
        std::function<void(int)> *body;
        int index;
    } args[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        args[i] = {&body, i};
        threads[i] = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto *arg = static_cast<Arg *>(p);
                (*arg->body)(arg->index);
                return 0;
            },
            &args[i], CREATE_SUSPENDED, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    // All eight threads start suspended and are resumed together so their first calls overlap.
    // Even so, only one mapping of TWSI5 may be recorded.
    for (HANDLE t : threads)
        ResumeThread(t);
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    ASSERT_NE(seen[0], nullptr);
    for (PVOID p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(MapsOf(0xD4025000).size(), 1u);
}

TEST_F(RegMap, EachProcessMapsForItself)
{
    PVOID kernelBase = GetRegAddr2(PXA_PERIPH_GPIO, 0);
    ASSERT_NE(kernelBase, nullptr);
    {
        // Inside this scope calls run as the app process, which gets its own mapping. After the
        // scope the original process still sees its earlier base, giving two records in all.
        hosted::ProcessScope app(hosted::CreateProcess(u"app.exe"));
        SocbaseLibrary userLib; // attach in this process too
        PVOID userBase = GetRegAddr2(PXA_PERIPH_GPIO, 0);
        ASSERT_NE(userBase, nullptr);
        EXPECT_EQ(GetRegAddr2(PXA_PERIPH_GPIO, 0), userBase);
    }
    EXPECT_EQ(MapsOf(0xD4019000).size(), 2u);
    EXPECT_EQ(GetRegAddr2(PXA_PERIPH_GPIO, 0), kernelBase);
}

TEST_F(RegMap, PhysicalRamMappingsAlias)
{
    const DWORD kPhys = 0x00200000;
    // The same 8 KiB of RAM is mapped twice with different third arguments. The two addresses
    // differ, yet a write at byte 0x1000 through one must be read back through the other.
    auto *a = static_cast<volatile DWORD *>(MapPhysMem(kPhys, 0x2000, TRUE));
    auto *b = static_cast<volatile DWORD *>(MapPhysMem(kPhys, 0x2000, FALSE));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    a[0x1000 / 4] = 0x12345678;
    EXPECT_EQ(b[0x1000 / 4], 0x12345678u);
    EXPECT_TRUE(UnmapPhysMem(const_cast<DWORD *>(a), 0x2000));
    EXPECT_TRUE(UnmapPhysMem(const_cast<DWORD *>(b), 0x2000));
    // A second release of the same mapping must fail.
    EXPECT_FALSE(UnmapPhysMem(const_cast<DWORD *>(b), 0x2000)) << "already released";
}

TEST_F(RegMap, PhysicalIoMappingReachesTheModel)
{
    auto *timer = static_cast<volatile ULONG *>(MapPhysMem(0xD4014000, 0x1000, FALSE));
    ASSERT_NE(timer, nullptr);
    std::string model;
    // 0x28 bytes is 10 ULONGs past the base, so the read must land at 0xD4014000 + 0x28 =
    // 0xD4014028 in the timer model.
    EXPECT_EQ(PhysReachedBy(timer + 0x28 / 4, &model), 0xD4014028u);
    EXPECT_EQ(model, "TIMER_U1");
    EXPECT_TRUE(UnmapPhysMem(const_cast<ULONG *>(timer), 0x1000));
}

TEST_F(RegMap, PhysicalMapFailuresGiveNull)
{
    // The platform copies whole pages; a base inside a page cannot be
    // mapped, even one whose offset the 256-byte units would drop (0x80:
    // the page's start would be mapped in its place).
    for (DWORD phys : {0xD4282C00u, 0xD4014080u, 0x00200004u}) {
        // A sentinel error value proves that the failing call itself set ERROR_INVALID_PARAMETER.
        SetLastError(0xdeadbeef);
        EXPECT_EQ(MapPhysMem(phys, 0x84, FALSE), nullptr) << std::hex << phys;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << phys;
    }
    // Beyond the simulated address space's RAM and I/O: refused as well.
    EXPECT_EQ(MapPhysMem(0x00000000, 0, TRUE), nullptr);
}

} // namespace
