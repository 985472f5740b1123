// Tests of clockgate loaded by name: rejections, owner tokens, the shared USB clock, exact APBC and PMUA sequences on the board's models, and failures of socbase.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/loader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "clkmgr.h"
#include "clocks_model.h"
#include "socbase.h"
#include "tests/board_fixture.h"

using namespace hosted::board;
using boardtest::kCounter0;

namespace {

using ActivateFn = BOOL (*)(PeripheralId, CEDEVICE_POWER_STATE, BOOL, ClockOwnerToken *);

// Registers as numbers of the SoC's memory map.
constexpr uint32_t kApbc = 0xD4015000;
constexpr uint32_t kPmua = 0xD4282800;
constexpr uint32_t kTwsiClock = kApbc + 0x2C;
constexpr uint32_t kRtcClock = kApbc + 0x28;
constexpr uint32_t kUart1Clock = kApbc + 0x00;
constexpr uint32_t kGpioClock = kApbc + 0x08;
constexpr uint32_t kAc97Clock = kApbc + 0x84;
constexpr uint32_t kUsbClock = kPmua + 0x5C;
constexpr uint32_t kCcicClock = kPmua + 0x50;
constexpr uint32_t kMfuClock = kPmua + 0xFC;

// One access to a register: 'R' or 'W' and the value.
using Op = std::pair<char, uint32_t>;
using Ops = std::vector<Op>;

// An export bound by name.
template <class Fn>
Fn Bind(HMODULE module, const WCHAR *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
}

// Counts of counter 0 a delay of us waits for, plus its start read.
uint32_t DelayReads(uint32_t us)
{
    uint32_t ticks = us < 2 ? 2 : 13 * us / 4 - 3;
    return ticks < 3 ? 1 : ticks + 1;
}

class ClockGateTest : public boardtest::BoardTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BoardTest::SetUp());
        // One count per read: every settle and reset wait ends at once and
        // its polls can be counted.
        timer_->Preset(0, 0x1000);
        timer_->StepPerRead(0, 1);
        module_ = LoadLibraryW(TEXT("clockgate.dll"));
        ASSERT_NE(module_, nullptr) << "error " << GetLastError();
        activate_ = Bind<ActivateFn>(module_, TEXT("CLKMGR_ActiveClientClock"));
        ASSERT_NE(activate_, nullptr);
    }

    BOOL Activate(PeripheralId client, int state, BOOL pulse, ClockOwnerToken *token)
    {
        return activate_(client, static_cast<CEDEVICE_POWER_STATE>(state), pulse, token);
    }

    // Activates and expects success, with the log cleared first.
    void Step(PeripheralId client, int state, BOOL pulse, ClockOwnerToken *token)
    {
        ClearAccessLog();
        EnableAccessLog();
        SetLastError(0xdeadbeef);
        ASSERT_TRUE(Activate(client, state, pulse, token))
            << "client " << client << " D" << state << ", error " << GetLastError();
    }

    static Ops At(uint32_t phys)
    {
        Ops ops;
        for (const AccessRecord &r : AccessLog()) {
            if (r.phys == phys)
                ops.push_back({r.access == Access::Read ? 'R' : 'W', r.value});
        }
        return ops;
    }

    // Accesses to the clock units' clock registers (the core-clock reads of
    // the delays left out).
    static size_t ClockRegisterAccesses()
    {
        size_t n = 0;
        for (const AccessRecord &r : AccessLog()) {
            bool coreClock = r.phys == kPmua + 0xC4 || r.phys == kPmua + 0x0C;
            if ((r.model == "APBC" || r.model == "PMUA") && !coreClock)
                ++n;
        }
        return n;
    }

    HMODULE module_ = nullptr;
    ActivateFn activate_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(ClockGateTest, ExportsOnlyTheClientEntry)
{
    EXPECT_TRUE(hosted::loader::ThreadCallsDisabled(u"clockgate"));
    EXPECT_EQ(GetProcAddressW(module_, TEXT("ClkMgr_ConfigureClock")), nullptr);
    EXPECT_EQ(GetProcAddressW(module_, TEXT("SocTimer_DelayUs")), nullptr);
    EXPECT_EQ(GetProcAddressW(module_, TEXT("CtxClient_GetRegAddr2")), nullptr);
}

TEST_F(ClockGateTest, SwitchesAUnitOnAndOffOnTheBoard)
{
    ClockOwnerToken token = 0;
    ASSERT_FALSE(UnitRunning(PXA_PERIPH_TWSI));
    Step(PXA_PERIPH_TWSI, D0, FALSE, &token);
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_TWSI));
    Step(PXA_PERIPH_TWSI, D4, FALSE, &token);
    EXPECT_FALSE(UnitClocked(PXA_PERIPH_TWSI));
}

// ---------------------------------------------------------------------------
// Rejections
// ---------------------------------------------------------------------------

struct RejectCase {
    const char *what;
    PeripheralId client;
    int state;
    bool owned; // client 30 is owned by an earlier caller first
    ClockOwnerToken token;
    DWORD error;
};

// Cases print as their description.
void PrintTo(const RejectCase &c, std::ostream *os)
{
    *os << c.what;
}

class ClockGateReject : public ClockGateTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ClockGateReject, ChangesNothing)
{
    const RejectCase &c = GetParam();
    ClockOwnerToken owner = 0;
    if (c.owned)
        Step(PXA_PERIPH_TWSI, D0, FALSE, &owner);
    uint32_t twsi = BusRead(kTwsiClock, 4);
    ClearAccessLog();
    EnableAccessLog();

    ClockOwnerToken token = c.token;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Activate(c.client, c.state, TRUE, &token)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(token, c.token) << c.what;
    EXPECT_EQ(ClockRegisterAccesses(), 0u) << c.what;
    EXPECT_EQ(BusRead(kTwsiClock, 4), twsi) << c.what;

    // The owner still drives its client.
    if (c.owned) {
        ClockOwnerToken before = owner;
        Step(PXA_PERIPH_TWSI, D4, FALSE, &owner);
        EXPECT_NE(before, 0u);
        EXPECT_EQ(owner, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockGateReject,
    ::testing::Values(
        RejectCase{"client 58", 58, D0, false, 0, ERROR_INVALID_PARAMETER},
        RejectCase{"client 0xFFFFFFFF", 0xFFFFFFFF, D0, false, 0, ERROR_INVALID_PARAMETER},
        RejectCase{"client 14 has no clocks", 14, D0, false, 0, ERROR_NOT_SUPPORTED},
        RejectCase{"client 55 has no clocks", 55, D0, false, 0, ERROR_NOT_SUPPORTED},
        RejectCase{"state 5", PXA_PERIPH_TWSI, 5, false, 0, ERROR_INVALID_PARAMETER},
        RejectCase{"state -1", PXA_PERIPH_TWSI, -1, false, 0, ERROR_INVALID_PARAMETER},
        RejectCase{"token 0 on an owned client", PXA_PERIPH_TWSI, D4, true, 0, ERROR_ACCESS_DENIED},
        RejectCase{"a foreign token", PXA_PERIPH_TWSI, D0, true, 0x5A5A5A5A, ERROR_ACCESS_DENIED}));

// ---------------------------------------------------------------------------
// Owner tokens
// ---------------------------------------------------------------------------

TEST_F(ClockGateTest, TokenLifeCycle)
{
    // 1. The first caller pulses the reset (125 us), then programs
    //    {select 0, enable 3}; the unit needs 1 us to settle.
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_TWSI, D0, TRUE, &token);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(At(kTwsiClock), (Ops{{'R', 0x0}, {'W', 0x4}, {'R', 0x4}, {'W', 0x3}}));
    EXPECT_EQ(At(kCounter0).size(), DelayReads(125) + DelayReads(1));

    // 2. Again with the token: nothing to do, but a new token.
    ClockOwnerToken first = token;
    Step(PXA_PERIPH_TWSI, D0, TRUE, &token);
    EXPECT_NE(token, 0u);
    EXPECT_NE(token, first);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);

    // 3. Anyone else is turned away.
    ClockOwnerToken stranger = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Activate(PXA_PERIPH_TWSI, D0, FALSE, &stranger));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(stranger, 0u);
    SetLastError(0xdeadbeef);
    ClockOwnerToken stale = first;
    EXPECT_FALSE(Activate(PXA_PERIPH_TWSI, D0, FALSE, &stale));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // 4. D4 clears the enables and ends the ownership.
    Step(PXA_PERIPH_TWSI, D4, FALSE, &token);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(At(kTwsiClock), (Ops{{'R', 0x3}, {'W', 0x0}}));
    Step(PXA_PERIPH_TWSI, D0, FALSE, &stranger);
    EXPECT_NE(stranger, 0u);
}

TEST_F(ClockGateTest, TokenComesFromTheLatchedCounterAndIsNeverZero)
{
    ClockOwnerToken token = 0;
    // The counter reads 0 at the latch: the token becomes 1.
    timer_->Preset(0, 0);
    Step(PXA_PERIPH_GPIO, D1, FALSE, &token);
    EXPECT_EQ(token, 1u);

    timer_->Preset(0, 0xABCDE);
    Step(PXA_PERIPH_GPIO, D2, FALSE, &token);
    EXPECT_EQ(token, 0xABCDEu);
}

TEST_F(ClockGateTest, FaultingTokenPointerIsReportedNotACrash)
{
    BYTE *page = static_cast<BYTE *>(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    *reinterpret_cast<ClockOwnerToken *>(page) = 0;
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(page, 0x1000, PAGE_READONLY, &old));
    BYTE *gone = static_cast<BYTE *>(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));

    struct {
        const char *what;
        ClockOwnerToken *token;
    } cases[] = {
        {"NULL", nullptr},
        {"low address", reinterpret_cast<ClockOwnerToken *>(0x10)},
        {"released page", reinterpret_cast<ClockOwnerToken *>(gone)},
        {"read-only page", reinterpret_cast<ClockOwnerToken *>(page)},
    };
    EnableAccessLog();
    for (const auto &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Activate(PXA_PERIPH_TWSI, D0, FALSE, c.token)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    EXPECT_EQ(*reinterpret_cast<ClockOwnerToken *>(page), 0u);
    // No token was handed out: a good pointer still starts with 0.
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_TWSI, D0, FALSE, &token);
    VirtualFree(page, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------
// The shared USB clock
// ---------------------------------------------------------------------------

TEST_F(ClockGateTest, UsbClockIsCountedBetweenItsClients)
{
    ClockOwnerToken usb = 0, second = 0, third = 0;

    // 1. The first D0 releases the reset and sets the enables.
    Step(38, D0, TRUE, &usb);
    EXPECT_EQ(At(kUsbClock), (Ops{{'R', 0x0}, {'W', 0x0}, {'R', 0x0}, {'R', 0x0}, {'W', 0x1B}, {'R', 0x1B}}));
    // 2. A second D0 only counts.
    Step(56, D0, TRUE, &second);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    // D1 to D3 change nothing for the shared clock.
    Step(57, D2, FALSE, &third);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    // 3. The first D4 only counts.
    Step(38, D4, FALSE, &usb);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_USB));
    // 4. The last D4 clears the enables, then holds the reset.
    Step(56, D4, FALSE, &second);
    EXPECT_EQ(At(kUsbClock), (Ops{{'R', 0x1B}, {'W', 0x3}, {'R', 0x3}, {'R', 0x3}, {'W', 0x0}, {'R', 0x0}}));
    EXPECT_FALSE(UnitClocked(PXA_PERIPH_USB));
    EXPECT_TRUE(UnitInReset(PXA_PERIPH_USB));
    // 5. A further D4 changes nothing and succeeds.
    Step(57, D4, FALSE, &third);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    // The count stayed at 0: the next D0 switches the clock on again.
    Step(57, D0, FALSE, &third);
    EXPECT_EQ(At(kUsbClock), (Ops{{'R', 0x0}, {'W', 0x1B}, {'R', 0x1B}}));
}

// ---------------------------------------------------------------------------
// Register sequences
// ---------------------------------------------------------------------------

TEST_F(ClockGateTest, RtcAuxBitFollowsThePowerState)
{
    ClockOwnerToken token = 0;
    // Only the RTC clock may program bit 7; select 0 settles in 63 us.
    Step(PXA_PERIPH_RTC, D0, FALSE, &token);
    EXPECT_EQ(At(kRtcClock), (Ops{{'R', 0x0}, {'W', 0x83}}));
    EXPECT_EQ(At(kCounter0).size(), DelayReads(63));
    Step(PXA_PERIPH_RTC, D1, FALSE, &token);
    EXPECT_EQ(At(kRtcClock), (Ops{{'R', 0x83}, {'W', 0x00}}));
}

TEST_F(ClockGateTest, OtherApbcClocksIgnoreTheAuxBit)
{
    ClockOwnerToken token = 0;
    BusWrite(kTwsiClock, 0xFFFFFF8C, 4);
    Step(PXA_PERIPH_TWSI, D0, FALSE, &token);
    // Bit 7 is kept as it was; the reset bit, bit 3 and bits 8-31 are
    // written 0.
    EXPECT_EQ(At(kTwsiClock), (Ops{{'R', 0xFFFFFF8C}, {'W', 0x83}}));
}

TEST_F(ClockGateTest, UartD2StopsTheClockWithoutAReset)
{
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_UART1, D0, FALSE, &token);
    EXPECT_EQ(At(kUart1Clock), (Ops{{'R', 0x0}, {'W', 0x13}}));
    // D1 keeps the clocks on with function clock select 0.
    Step(PXA_PERIPH_UART1, D1, FALSE, &token);
    EXPECT_EQ(At(kUart1Clock), (Ops{{'R', 0x13}, {'W', 0x03}}));
    Step(PXA_PERIPH_UART1, D2, TRUE, &token);
    // The pulse comes first (D2 differs from D1); then select 0, enable 0,
    // and no reset after it, since resetWhenOff is 0.
    EXPECT_EQ(At(kUart1Clock), (Ops{{'R', 0x03}, {'W', 0x07}, {'R', 0x07}, {'W', 0x00}}));
    EXPECT_FALSE(UnitInReset(PXA_PERIPH_UART1));
}

TEST_F(ClockGateTest, PulseWithAnUnchangedStateDoesNothing)
{
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_UART1, D0, FALSE, &token);
    Step(PXA_PERIPH_UART1, D0, TRUE, &token);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    EXPECT_TRUE(At(kCounter0).empty());
}

TEST_F(ClockGateTest, CcicWorkedExample)
{
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_CCIC, D0, FALSE, &token);
    EXPECT_EQ(At(kCcicClock), (Ops{{'R', 0x0}, {'W', 0xBFF}, {'R', 0xBFF}}));
    Step(PXA_PERIPH_CCIC, D1, FALSE, &token);
    EXPECT_EQ(At(kCcicClock), (Ops{{'R', 0xBFF}, {'W', 0x15F}, {'R', 0x15F}}));
    Step(PXA_PERIPH_CCIC, D4, FALSE, &token);
    EXPECT_EQ(At(kCcicClock), (Ops{{'R', 0x15F}, {'W', 0x907}, {'R', 0x907}}));
}

TEST_F(ClockGateTest, Sdh0KeepsOneEnableBitInD4)
{
    ClockOwnerToken token = 0;
    constexpr uint32_t kSdh0Clock = kPmua + 0x54;
    Step(PXA_PERIPH_SDH0, D0, FALSE, &token);
    EXPECT_EQ(At(kSdh0Clock), (Ops{{'R', 0x0}, {'W', 0x1B}, {'R', 0x1B}}));
    // D4 of this clock is {select 0, enable 1}: bit 3 stays set, bit 4
    // clears, and the reset stays released.
    Step(PXA_PERIPH_SDH0, D4, FALSE, &token);
    EXPECT_EQ(At(kSdh0Clock), (Ops{{'R', 0x1B}, {'W', 0x0B}, {'R', 0x0B}}));
}

TEST_F(ClockGateTest, PmuaResetPulseIsAClearAndAReadBack)
{
    ClockOwnerToken token = 0;
    BusWrite(kMfuClock, 0x1, 4);
    Step(PXA_PERIPH_MFU, D0, TRUE, &token);
    EXPECT_EQ(At(kMfuClock), (Ops{{'R', 0x1}, {'W', 0x0}, {'R', 0x0}, {'R', 0x0}, {'W', 0x9}, {'R', 0x9}}));
    // PMUA changes do not wait on the timer.
    EXPECT_TRUE(At(kCounter0).empty());
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_MFU));
}

TEST_F(ClockGateTest, GpioClientsShareOneClockWithoutACount)
{
    ClockOwnerToken gpio = 0, gpio2 = 0;
    Step(PXA_PERIPH_GPIO, D0, FALSE, &gpio);
    EXPECT_EQ(At(kGpioClock), (Ops{{'R', 0x0}, {'W', 0x3}}));
    // The clock is already in D0.
    Step(PXA_PERIPH_GPIO2, D0, FALSE, &gpio2);
    EXPECT_EQ(ClockRegisterAccesses(), 0u);
    // The last call wins.
    Step(PXA_PERIPH_GPIO2, D4, FALSE, &gpio2);
    EXPECT_EQ(At(kGpioClock), (Ops{{'R', 0x3}, {'W', 0x0}}));
    EXPECT_FALSE(UnitClocked(PXA_PERIPH_GPIO));
}

TEST_F(ClockGateTest, Ac97ClockAtTheEndOfTheApbcBlock)
{
    ClockOwnerToken token = 0;
    Step(PXA_PERIPH_AC97, D0, FALSE, &token);
    EXPECT_EQ(At(kAc97Clock), (Ops{{'R', 0x0}, {'W', 0x3}}));
    for (const AccessRecord &r : AccessLog())
        EXPECT_FALSE(r.model.empty()) << "unowned access at 0x" << std::hex << r.phys;
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_AC97));
}

// ---------------------------------------------------------------------------
// socbase failures
// ---------------------------------------------------------------------------

TEST_F(ClockGateTest, WithoutSocbaseTheCallIsRefused)
{
    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", true);
    EnableAccessLog();
    ClockOwnerToken token = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Activate(PXA_PERIPH_TWSI, D0, TRUE, &token));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    EXPECT_EQ(token, 0u);
    EXPECT_TRUE(AccessLog().empty());

    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", false);
    Step(PXA_PERIPH_TWSI, D0, FALSE, &token);
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_TWSI));
}

TEST_F(ClockGateTest, LockThatCannotBeMadeFailsAfterTheTokenIsRenewed)
{
    hosted::loader::SetExportAbsent(u"socbase", "PXA_CTX_CreateLock3", true);
    EnableAccessLog();
    ClockOwnerToken token = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Activate(PXA_PERIPH_TWSI, D0, FALSE, &token));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_NE(token, 0u) << "the token is renewed before the clocks";
    EXPECT_EQ(ClockRegisterAccesses(), 0u);

    // With the export back the lock is made on the next call.
    hosted::loader::SetExportAbsent(u"socbase", "PXA_CTX_CreateLock3", false);
    Step(PXA_PERIPH_TWSI, D0, FALSE, &token);
    EXPECT_TRUE(UnitRunning(PXA_PERIPH_TWSI));
}

// ---------------------------------------------------------------------------
// One lock per clock
// ---------------------------------------------------------------------------

namespace lockspy {

// Stands between clockgate's stub and the real socbase to count lock
// creations; every call goes on to socbase.
decltype(&PXA_CTX_GetRegAddr2) realGetRegAddr2;
decltype(&PXA_CTX_CreateLock3) realCreateLock3;
decltype(&PXA_CTX_DoLock) realDoLock;
decltype(&PXA_CTX_DoUnlock) realDoUnlock;
std::atomic<int> creations{0};
std::atomic<bool> secondCallerGoing{false};

PVOID GetRegAddr2(PeripheralId id, DWORD size)
{
    return realGetRegAddr2(id, size);
}

ILock *CreateLock3(CtxLockType type, DWORD timeout, const WCHAR *name)
{
    if (creations.fetch_add(1) == 0) {
        // Keep the first creation going until the second caller is on its
        // way, and give it time to reach the same clock.
        while (!secondCallerGoing.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return realCreateLock3(type, timeout, name);
}

BOOL DoLock(ILock *lock)
{
    return realDoLock(lock);
}

BOOL DoUnlock(ILock *lock)
{
    return realDoUnlock(lock);
}

} // namespace lockspy

TEST(ClockGateLocks, SharedClockGetsOneLockWhenTwoCallersMeetIt)
{
    hosted::clock::SetRate(0);
    Build();
    FindAs<TimerModel>("TIMER_U1")->StepPerRead(0, 1);

    HMODULE socbase = LoadLibraryW(TEXT("socbase.dll"));
    ASSERT_NE(socbase, nullptr);
    lockspy::realGetRegAddr2 = Bind<decltype(&PXA_CTX_GetRegAddr2)>(socbase, TEXT("PXA_CTX_GetRegAddr2"));
    lockspy::realCreateLock3 = Bind<decltype(&PXA_CTX_CreateLock3)>(socbase, TEXT("PXA_CTX_CreateLock3"));
    lockspy::realDoLock = Bind<decltype(&PXA_CTX_DoLock)>(socbase, TEXT("PXA_CTX_DoLock"));
    lockspy::realDoUnlock = Bind<decltype(&PXA_CTX_DoUnlock)>(socbase, TEXT("PXA_CTX_DoUnlock"));
    hosted::loader::RegisterBuiltin(u"lockspy.dll",
                                    {{"PXA_CTX_GetRegAddr2", reinterpret_cast<void *>(&lockspy::GetRegAddr2)},
                                     {"PXA_CTX_CreateLock3", reinterpret_cast<void *>(&lockspy::CreateLock3)},
                                     {"PXA_CTX_DoLock", reinterpret_cast<void *>(&lockspy::DoLock)},
                                     {"PXA_CTX_DoUnlock", reinterpret_cast<void *>(&lockspy::DoUnlock)}});
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SOCBASE_REG_KEY, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string name = u"lockspy.dll";
    ASSERT_EQ(RegSetValueExW(key, SOCBASE_REG_DLLNAME, 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                             DWORD((name.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    HMODULE clockgate = LoadLibraryW(TEXT("clockgate.dll"));
    ASSERT_NE(clockgate, nullptr);
    auto activate = Bind<ActivateFn>(clockgate, TEXT("CLKMGR_ActiveClientClock"));
    ASSERT_NE(activate, nullptr);

    EnableAccessLog();
    ClockOwnerToken first = 0, second = 0;
    BOOL firstOk = FALSE, secondOk = FALSE;
    std::thread a([&] { firstOk = activate(PXA_PERIPH_USB, D0, FALSE, &first); });
    std::thread b([&] {
        while (lockspy::creations.load() == 0)
            std::this_thread::yield();
        lockspy::secondCallerGoing = true;
        secondOk = activate(56, D0, FALSE, &second);
    });
    a.join();
    b.join();

    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(lockspy::creations.load(), 1);
    // Under the one lock the count saw both: the clock was programmed once.
    int writes = 0;
    for (const AccessRecord &r : AccessLog())
        writes += r.phys == kUsbClock && r.access == Access::Write;
    EXPECT_EQ(writes, 1);
}
