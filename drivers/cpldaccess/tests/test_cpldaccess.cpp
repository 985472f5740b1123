// CPLD access unit tests: every action id with its writes and result under "Flash Control", the board-variant table, the mapped window and the lock's failures, against the board's CPLD model.
#include "cpldaccess.h"

#include <hosted/board.h>
#include <hosted/mmio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "cpld_model.h"

using hosted::board::CpldAccess;
using hosted::board::CpldModel;

namespace {

constexpr uint32_t kCpldPhys = 0x90000000;

std::shared_ptr<CpldModel> Cpld()
{
    hosted::board::Build();
    auto cpld = hosted::board::FindAs<CpldModel>("CPLD");
    EXPECT_NE(cpld, nullptr);
    return cpld;
}

// A read or a write of one byte made under the lock.
CpldAccess Read(uint32_t offset, uint32_t value)
{
    return {offset, 1, value, false, true};
}

CpldAccess Write(uint32_t offset, uint32_t value)
{
    return {offset, 1, value, true, true};
}

// The first call maps the window and reads the identification and option
// bytes under the lock.
TEST(CpldAction, FirstCallReadsTheIdentificationUnderTheLock)
{
    auto cpld = Cpld();
    cpld->SetIdentity(0x3C, 0x00);
    EXPECT_EQ(CPLDAction(CPLD_ACTION_PHY_RESET, 1), 1);
    EXPECT_TRUE(cpld->PhyResetHeld());
    EXPECT_EQ(CPLDAction(CPLD_ACTION_PHY_RESET, 0), 1);
    EXPECT_FALSE(cpld->PhyResetHeld());
    const std::vector<CpldAccess> expected = {Read(0, 0x3C), Read(4, 0x00), Write(0, 0x08),
                                              Write(2, 0x08)};
    EXPECT_EQ(cpld->Accesses(), expected);
    // The variant is fixed by the first mapping.
    cpld->SetIdentity(0x3C, 0x01);
    EXPECT_EQ(CPLDAction(CPLD_ACTION_GET_VARIANT, 0), 1);
    volatile BYTE *base = nullptr;
    EXPECT_TRUE(CPLDGetBase(&base));
    uint32_t phys = 0;
    ASSERT_TRUE(hosted::mmio::VirtualToPhysical(base, &phys));
    EXPECT_EQ(phys, kCpldPhys);
    EXPECT_TRUE(CPLDGetBase(nullptr));
}

TEST(CpldAction, EveryLineWritesItsBitToItsSetOrClearRegister)
{
    auto cpld = Cpld();
    ASSERT_TRUE(CPLDGetBase(nullptr));
    const struct {
        CpldActionId action;
        uint32_t set, clear, bit;
    } lines[] = {
        {0, 0, 2, 0x01},    {2, 0, 2, 0x04},    {3, 0, 2, 0x08},    {4, 0, 2, 0x10},
        {5, 0, 2, 0x20},    {8, 8, 10, 0x01},   {9, 8, 10, 0x02},   {10, 8, 10, 0x04},
        {14, 8, 10, 0x08},  {32, 4, 6, 0x01},   {33, 4, 6, 0x02},   {34, 4, 6, 0x04},
        {36, 4, 6, 0x10},   {37, 4, 6, 0x20},   {38, 4, 6, 0x40},   {39, 4, 6, 0x80},
        {101, 16, 18, 0x20},
    };
    for (const auto &line : lines) {
        // Any nonzero argument means on.
        for (LONG on : {1, -1, 0x100}) {
            cpld->ClearAccesses();
            EXPECT_EQ(CPLDAction(line.action, on), 1) << line.action;
            EXPECT_EQ(cpld->Accesses(), std::vector<CpldAccess>{Write(line.set, line.bit)})
                << line.action << " on " << on;
        }
        cpld->ClearAccesses();
        EXPECT_EQ(CPLDAction(line.action, 0), 1) << line.action;
        EXPECT_EQ(cpld->Accesses(), std::vector<CpldAccess>{Write(line.clear, line.bit)})
            << line.action << " off";
    }
    // The lines all went on and off again.
    for (unsigned g = 0; g < hosted::board::cpld::kGroups; ++g)
        EXPECT_EQ(cpld->Outputs(hosted::board::cpld::Group(g)), 0) << g;

    cpld->ClearAccesses();
    EXPECT_EQ(CPLDAction(CPLD_ACTION_VALUE, 0x1A5), 1);
    EXPECT_EQ(CPLDAction(128, 0), 1);
    EXPECT_EQ(cpld->Accesses(), (std::vector<CpldAccess>{Write(12, 0xA5), Write(12, 0x00)}));
}

TEST(CpldAction, IdsThatNameNothingWriteNothing)
{
    auto cpld = Cpld();
    ASSERT_TRUE(CPLDGetBase(nullptr));
    cpld->ClearAccesses();
    for (CpldActionId id : {1, 6, 7, 11, 12, 13, 15, 31, 35, 40, 100, 102, 127, 129, 1023, 1025,
                            -1, -3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(CPLDAction(id, 1), 0) << id;
        EXPECT_EQ(CPLDAction(id, 0), 0) << id;
    }
    for (LONG value : {0, 1, 0xFF})
        EXPECT_EQ(CPLDAction(CPLD_ACTION_GET_VARIANT, value), 1) << "ID 0x50, option 0";
    EXPECT_TRUE(cpld->Accesses().empty());
}

// An id that names nothing still takes the lock: the call waits for a
// holder, and leaves the lock free.
TEST(CpldAction, UnknownIdTakesAndReleasesTheLock)
{
    Cpld();
    ASSERT_TRUE(CPLDGetBase(nullptr));
    // The unit made the mutex already: opening it does not take it.
    HANDLE flash = CreateMutexW(nullptr, FALSE, u"Flash Control");
    ASSERT_EQ(WaitForSingleObject(flash, 0), WAIT_OBJECT_0);
    auto call = std::async(std::launch::async, [] { return CPLDAction(6, 1); });
    // Only ever shows that the call does NOT get past the lock.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    ReleaseMutex(flash);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(WaitForSingleObject(flash, 0), WAIT_OBJECT_0) << "released by the call";
    ReleaseMutex(flash);
    CloseHandle(flash);
}

// Another kind of object under the mutex's name: the mutex cannot be made,
// so nothing is read or written, until it can.
TEST(CpldAction, NoLockNoAccess)
{
    auto cpld = Cpld();
    HANDLE squatter = CreateEventW(nullptr, FALSE, FALSE, u"Flash Control");
    EXPECT_FALSE(CPLDLock());
    EXPECT_EQ(CPLDAction(CPLD_ACTION_PHY_RESET, 1), 0);
    EXPECT_FALSE(CPLDGetBase(nullptr));
    EXPECT_TRUE(cpld->Accesses().empty());
    EXPECT_FALSE(cpld->PhyResetHeld());
    CloseHandle(squatter);
    EXPECT_EQ(CPLDAction(CPLD_ACTION_PHY_RESET, 1), 1) << "the next call makes the mutex";
    EXPECT_EQ(cpld->Accesses(), (std::vector<CpldAccess>{Read(0, 0x50), Read(4, 0), Write(0, 0x08)}));
}

// The lock pair alone, as a reader of other CPLD registers uses it.
TEST(CpldLock, PairHoldsTheNamedMutex)
{
    ASSERT_TRUE(CPLDLock());
    bool heldHere = false;
    std::thread([&] {
        HANDLE m = CreateMutexW(nullptr, FALSE, u"Flash Control");
        heldHere = WaitForSingleObject(m, 0) == WAIT_TIMEOUT;
        CloseHandle(m);
    }).join();
    EXPECT_TRUE(heldHere) << "another thread cannot take it";
    CPLDUnlock();
    // A holder that ends without releasing leaves it abandoned: still taken.
    std::thread([] {
        HANDLE m = CreateMutexW(nullptr, FALSE, u"Flash Control");
        WaitForSingleObject(m, 0);
        CloseHandle(m);
    }).join();
    EXPECT_TRUE(CPLDLock());
    CPLDUnlock();
}

TEST(CpldMapWindow, MapsWholePagesOfAStaticKernelAddress)
{
    Cpld();
    volatile BYTE *aligned = CPLDMapWindow(28, "test", 0xBF7F0000);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(aligned) & 0xFFF, 0u) << "the reserved base itself";
    uint32_t phys = 0;
    ASSERT_TRUE(hosted::mmio::VirtualToPhysical(aligned, &phys));
    EXPECT_EQ(phys, kCpldPhys);
    EXPECT_TRUE(hosted::mmio::IsIoAddress(aligned + 27));
    EXPECT_FALSE(hosted::mmio::VirtualToPhysical(aligned + 4096, &phys)) << "one page reserved";

    volatile BYTE *offset = CPLDMapWindow(28, "test", 0xBF7F0FF0);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(offset) & 0xFFF, 0xFF0u);
    ASSERT_TRUE(hosted::mmio::VirtualToPhysical(offset + 27, &phys)) << "the window's second page";
    EXPECT_EQ(phys, kCpldPhys + 0xFF0 + 27);

    // No static mapping there: nothing is mapped, nothing stays reserved.
    EXPECT_EQ(CPLDMapWindow(28, "test", 0xBF000000), nullptr);
}

// One process per row: the variant is read once per module.
struct VariantCase {
    BYTE id, option;
    LONG variant;
};

class BoardVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BoardVariant, FromIdentificationAndOptionBytes)
{
    auto cpld = Cpld();
    cpld->SetIdentity(GetParam().id, GetParam().option);
    EXPECT_EQ(CPLDAction(CPLD_ACTION_GET_VARIANT, 0), GetParam().variant);
    EXPECT_EQ(cpld->Accesses(), (std::vector<CpldAccess>{Read(0, GetParam().id), Read(4, GetParam().option)}));
}

INSTANTIATE_TEST_SUITE_P(Table, BoardVariant,
                         ::testing::Values(VariantCase{0x10, 0x00, 0}, VariantCase{0x10, 0x01, 0},
                                           VariantCase{0x10, 0xFF, 0}, VariantCase{0x3C, 0x00, 1},
                                           VariantCase{0x3C, 0x01, 2}, VariantCase{0x3D, 0x01, 2},
                                           VariantCase{0x3D, 0xFE, 1}, VariantCase{0x50, 0x03, 2},
                                           VariantCase{0x50, 0x02, 1}, VariantCase{0x22, 0x02, 1},
                                           VariantCase{0x22, 0x01, 2}, VariantCase{0x22, 0x00, 0},
                                           VariantCase{0x22, 0x03, 0}, VariantCase{0xFF, 0xFD, 2}));

} // namespace
