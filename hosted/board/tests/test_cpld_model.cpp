// Tests of the CPLD model through bus accesses: set/clear register pairs, identification, the PHY reset observer, keys with bounce and interrupt, and the "Flash Control" flag of its access log.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/mmio.h>
#include <hosted/oal.h>

#include <gtest/gtest.h>

#include <thread>

#include "../cpld_model.h"

using namespace hosted::board;

namespace {

// Physical base of the CPLD; the kernel's static window at 0xBF7F0000 must translate to it.
constexpr uint32_t kCpld = 0x90000000;

class Cpld : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Debug text is cleared after Build, so message searches see only the test's own output.
        Build();
        cpld = FindAs<CpldModel>("CPLD");
        ASSERT_NE(cpld, nullptr);
        hosted::debug::Clear();
    }

    // Wr is always a byte write; key registers are 16-bit halfwords at 0x1000 + 2 * reg, so
    // Keys(1) reads 0x1002.
    static uint32_t Rd(uint32_t offset, unsigned width = 1) { return BusRead(kCpld + offset, width); }
    static void Wr(uint32_t offset, uint32_t value) { BusWrite(kCpld + offset, value, 1); }
    static uint32_t Keys(unsigned reg) { return Rd(0x1000 + 2 * reg, 2); }

    std::shared_ptr<CpldModel> cpld;
};

TEST_F(Cpld, WiredOnTheStaticBusWithTheKernelsFixedMapping)
{
    EXPECT_EQ(cpld->Wired().base, kCpld);
    EXPECT_EQ(cpld->Wired().irq, 96);
    uint32_t phys = 0;
    ASSERT_TRUE(hosted::mmio::StaticToPhysical(0xBF7F0000, &phys));
    EXPECT_EQ(phys, kCpld);
    ASSERT_TRUE(hosted::mmio::StaticToPhysical(0xBF7F1002, &phys));
    EXPECT_EQ(phys, kCpld + 0x1002) << "the key page too";
}

TEST_F(Cpld, SetAndClearRegistersSwitchOnlyTheirBits)
{
    const struct {
        cpld::Group group;
        uint32_t set, clear;
    } groups[] = {
        {cpld::kGroupA, 0x00, 0x02},
        {cpld::kGroupB, 0x04, 0x06},
        {cpld::kGroupC, 0x08, 0x0A},
        {cpld::kGroupD, 0x10, 0x12},
    };
    for (const auto &g : groups) {
        SCOPED_TRACE(g.set);
        // Set registers OR their bits in and clear registers remove only their 1 bits: 0x21 then
        // 0x04 gives 0x25, and clearing 0x01 leaves 0x24.
        Wr(g.set, 0x21);
        Wr(g.set, 0x04);
        EXPECT_EQ(cpld->Outputs(g.group), 0x25);
        Wr(g.clear, 0x01);
        EXPECT_EQ(cpld->Outputs(g.group), 0x24) << "only the 1 bits are turned off";
        Wr(g.clear, 0xFF);
        EXPECT_EQ(cpld->Outputs(g.group), 0x00);
    }
    Wr(0x10, 0x20);
    EXPECT_EQ(cpld->Outputs(cpld::kGroupA), 0x00) << "groups are independent";
    // 0x0C is no set/clear pair: the second write replaces 0xA5 rather than ORing to 0xBD.
    Wr(0x0C, 0xA5);
    Wr(0x0C, 0x3C);
    EXPECT_EQ(cpld->ValueRegister(), 0x3C) << "the value register takes the whole byte";
    // Reset clears group D, still 0x20 from above, and the value register.
    cpld->Reset();
    EXPECT_EQ(cpld->Outputs(cpld::kGroupD), 0x00);
    EXPECT_EQ(cpld->ValueRegister(), 0x00);
}

TEST_F(Cpld, IdentificationAndOptionBytesAreTheBoards)
{
    // Offset 0x00 reads the identification byte but is written as group A's set register.
    EXPECT_EQ(Rd(0x00), 0x50u) << "default identification";
    EXPECT_EQ(Rd(0x04), 0x00u);
    cpld->SetIdentity(0x3D, 0x01);
    EXPECT_EQ(Rd(0x00), 0x3Du);
    EXPECT_EQ(Rd(0x04), 0x01u);
    // Reading the set register does not read the lines back.
    Wr(0x00, 0x10);
    EXPECT_EQ(Rd(0x00), 0x3Du);
}

TEST_F(Cpld, BadAccessesAreGuestErrors)
{
    // Misused widths and reads of write-only registers return 0 and are logged as guest errors; a
    // 16-bit write leaves group A unchanged.
    EXPECT_EQ(Rd(0x02), 0u);
    EXPECT_NE(hosted::debug::Text().find("CPLD: guest error: read of write-only register 0x0002"),
              std::string::npos);
    EXPECT_EQ(Rd(0x00, 2), 0u);
    BusWrite(kCpld + 0x00, 0x08, 2);
    EXPECT_EQ(cpld->Outputs(cpld::kGroupA), 0u) << "a 16-bit write is dropped";
    Wr(0x0E, 0xFF);
    EXPECT_EQ(Rd(0x1000, 1), 0u);
    EXPECT_NE(hosted::debug::Text().find("write of 0xFF to 0x000E, which is no register"),
              std::string::npos);
    EXPECT_NE(hosted::debug::Text().find("1-byte read of key register 0x1000"), std::string::npos);
}

TEST_F(Cpld, PhyResetObserverFollowsGroupABit3)
{
    std::vector<bool> levels;
    // Bit 3 of group A is the PHY reset line and is already set when the observer attaches, hence
    // the first call.
    Wr(0x00, 0x08);
    cpld->SetPhyResetObserver([&](bool held) { levels.push_back(held); });
    EXPECT_EQ(levels, std::vector<bool>{true}) << "told the level at once";
    // Setting bit 3 again, changing bit 0 or setting bit 3 of group C leaves the line as it is.
    Wr(0x00, 0x08);
    Wr(0x00, 0x01);
    Wr(0x02, 0x01);
    Wr(0x08, 0x08);
    EXPECT_EQ(levels.size(), 1u) << "no change of the line, no call";
    // Clear, set and Reset each flip the line: false, true, false.
    Wr(0x02, 0x08);
    Wr(0x00, 0x08);
    cpld->Reset();
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(cpld->PhyResetHeld() == false);
    cpld->SetPhyResetObserver({});
    Wr(0x00, 0x08);
    EXPECT_EQ(levels.size(), 4u) << "detached";
    EXPECT_TRUE(cpld->PhyResetHeld());
}

TEST_F(Cpld, KeyBitsReadZeroWhilePressed)
{
    // Keys 1 to 8 are bits 0 to 7 of register 0, and keys 9 to 16 those of register 1; pressing 1
    // and 8 turns 0xFF into 0x7E.
    EXPECT_EQ(Keys(0), 0x00FFu) << "nothing pressed; the high byte reads 0";
    EXPECT_EQ(Keys(1), 0x00FFu);
    cpld->Press(1);
    cpld->Press(8);
    cpld->Press(9);
    cpld->Press(16);
    EXPECT_EQ(Keys(0), 0x007Eu);
    EXPECT_EQ(Keys(1), 0x007Eu);
    cpld->Release(8);
    cpld->Release(16);
    EXPECT_EQ(Keys(0), 0x00FEu);
    EXPECT_EQ(Keys(1), 0x00FEu);
    EXPECT_TRUE(cpld->Pressed(1));
    EXPECT_FALSE(cpld->Pressed(16));
    cpld->Press(0);
    cpld->Press(17);
    EXPECT_EQ(Keys(0), 0x00FEu) << "keys 0 and 17 do not exist";
    // KeyReads counts the seven 16-bit Keys reads above.
    EXPECT_EQ(cpld->KeyReads(), 7u);
}

TEST_F(Cpld, BounceScriptPlaysOneLevelPerReadOfItsRegister)
{
    // Each scripted level shows for one read of that key's register before the key settles; key 3
    // is bit 2 of register 0 and key 10 bit 1 of register 1, so reads of one register leave the
    // other script alone.
    cpld->Press(3, {false, true, false});
    cpld->Press(10, {true});
    EXPECT_EQ(Keys(1), 0x00FDu) << "key 10's script starts with its own register's reads";
    EXPECT_EQ(Keys(0), 0x00FFu) << "key 3 bounces: released";
    EXPECT_EQ(Keys(0), 0x00FBu) << "pressed";
    EXPECT_EQ(Keys(1), 0x00FDu) << "key 10's script ran out: its level";
    EXPECT_EQ(Keys(0), 0x00FFu) << "released";
    EXPECT_EQ(Keys(0), 0x00FBu) << "key 3 settled";
    // A new change replaces a script still running.
    cpld->Release(3, {true, true, true});
    cpld->Press(3);
    EXPECT_EQ(Keys(0), 0x00FBu);
}

TEST_F(Cpld, EveryKeyChangePulsesTheInterrupt)
{
    // The event is auto-reset, so each zero-timeout wait both tests for and consumes one signal.
    DWORD irq = 96, sysIntr = 0;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr, event, nullptr, 0));
    cpld->Press(5);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Pressing a key that is already pressed is no change; the InterruptDone after it finds
    // nothing pending.
    cpld->Press(5);
    InterruptDone(sysIntr);
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT)) << "no change, no interrupt";
    cpld->Release(5);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Changes while the line waits for InterruptDone are latched once.
    cpld->Press(6);
    cpld->Press(7);
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    InterruptDone(sysIntr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Three signals: the press of 5, its release, and one for 6 and 7 together.
    EXPECT_EQ(hosted::oal::SignalCount(sysIntr), 3u);
    InterruptDisable(sysIntr);
    CloseHandle(event);
}

TEST_F(Cpld, AccessLogTellsWhetherFlashControlWasHeld)
{
    // Only Flash Control counts: this thread owns Another Lock throughout, yet the first read is
    // logged as not held.
    HANDLE flash = CreateMutexW(nullptr, FALSE, u"Flash Control");
    HANDLE other = CreateMutexW(nullptr, TRUE, u"Another Lock");
    cpld->ClearAccesses();
    Rd(0x00);
    ASSERT_EQ(WaitForSingleObject(flash, INFINITE), WAIT_OBJECT_0);
    Wr(0x02, 0x08);
    Keys(1);
    // Held by another thread, the lock does not cover this one's access.
    std::thread([] { Wr(0x0C, 0x11); }).join();
    ReleaseMutex(flash);
    Wr(0x0C, 0x22);
    // The fields are offset, width, value, whether it was a write, and whether the accessing
    // thread held Flash Control; the key read returns 0xFF with nothing pressed.
    const std::vector<CpldAccess> expected = {
        {0x0000, 1, 0x50, false, false}, {0x0002, 1, 0x08, true, true},
        {0x1002, 2, 0xFF, false, true},  {0x000C, 1, 0x11, true, false},
        {0x000C, 1, 0x22, true, false},
    };
    EXPECT_EQ(cpld->Accesses(), expected);
    CloseHandle(other);
    CloseHandle(flash);
}

} // namespace
