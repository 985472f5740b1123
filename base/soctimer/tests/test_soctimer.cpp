// Tests of the timer helpers on the board's timer and clock models: exact delay polls, counter reads, the core-clock table and a missing socbase.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/loader.h>

#include <gtest/gtest.h>

#include <vector>

#include "clocks_model.h"
#include "soctimer.h"
#include "tests/board_fixture.h"

using namespace hosted::board;
using namespace boardtest;

namespace {

// Registers as numbers of the SoC's memory map.
constexpr uint32_t kCoreSource = 0xD4282800 + 0xC4;
constexpr uint32_t kCoreDivider = 0xD4282800 + 0x0C;
constexpr uint32_t kPll2 = 0xD4050000 + 0x10;

class SocTimerTest : public BoardTest {
protected:
    // The values of every read of one register on the access log.
    static std::vector<uint32_t> ReadsOf(uint32_t phys)
    {
        std::vector<uint32_t> values;
        for (const AccessRecord &r : AccessLog()) {
            if (r.phys == phys && r.access == Access::Read)
                values.push_back(r.value);
        }
        return values;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Delays
// ---------------------------------------------------------------------------

// A delay, where counter 0 starts, and the counts each wait must see.
struct DelayCase {
    const char *what;
    DWORD us;
    uint32_t start;
    std::vector<uint32_t> waits; // counts per wait, in order; 0: spin only
};

// Cases print as their description.
void PrintTo(const DelayCase &c, std::ostream *os)
{
    *os << c.what;
}

class SocTimerDelay : public SocTimerTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(SocTimerDelay, PollsCounter0Exactly)
{
    const DelayCase &c = GetParam();
    // One count per read: every poll of the delay is visible and exact.
    timer_->Preset(0, c.start);
    timer_->StepPerRead(0, 1);
    EnableAccessLog();

    SetLastError(0xdeadbeef);
    EXPECT_TRUE(SocTimer_DelayUs(c.us)) << c.what;
    EXPECT_EQ(GetLastError(), 0xdeadbeefu) << "success leaves the last error alone";

    // Each wait reads its start, then polls until it has seen its counts;
    // a wait of 1 or 2 counts reads its start only and spins.
    std::vector<uint32_t> expected;
    uint32_t value = c.start;
    for (uint32_t counts : c.waits) {
        uint32_t reads = counts < 3 ? 1 : counts + 1;
        for (uint32_t i = 0; i < reads; ++i)
            expected.push_back(value++);
    }
    EXPECT_EQ(ReadsOf(kCounter0), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocTimerDelay,
    ::testing::Values(DelayCase{"0 us maps the block and returns", 0, 1000, {}},
                      DelayCase{"1 us spins 2 counts without a poll", 1, 1000, {2}},
                      DelayCase{"2 us polls 3 counts", 2, 1000, {3}},
                      DelayCase{"14 us: 13 * 14 / 4 - 3 counts", 14, 1000, {42}},
                      DelayCase{"256 us is one block of 828 counts", 256, 1000, {828}},
                      DelayCase{"300 us: a block, then 13 * 44 / 4 - 3", 300, 1000, {828, 140}},
                      DelayCase{"600 us: two blocks and 88 us", 600, 1000, {828, 828, 283}},
                      DelayCase{"wrap from 0xFFFFFFF0 inside a block", 256, 0xFFFFFFF0, {828}},
                      DelayCase{"wrap from 0xFFFFFFF0 in the remainder", 14, 0xFFFFFFF0, {42}}));

TEST_F(SocTimerTest, WaitEndsAfterTheCountsAcrossAWrap)
{
    // 8 counts per read: 0xFFFFFFF0, F8, 0, 8, 0x10, 0x18 - 40 counts on.
    timer_->Preset(0, 0xFFFFFFF0);
    timer_->StepPerRead(0, 8);
    EnableAccessLog();
    auto *counter = reinterpret_cast<volatile ULONG *>(static_cast<BYTE *>(SocTimer_GetBase()) + 0x28);
    EXPECT_TRUE(SocTimer_WaitTicks(counter, 192, 40));
    EXPECT_EQ(ReadsOf(kCounter0), (std::vector<uint32_t>{0xFFFFFFF0, 0xFFFFFFF8, 0x0, 0x8, 0x10, 0x18}));
}

TEST_F(SocTimerTest, WaitRefusesANullCounter)
{
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SocTimer_WaitTicks(nullptr, 192, 40));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(SocTimerTest, EachBlockReadsTheCoreClockAgain)
{
    timer_->StepPerRead(0, 1);
    EnableAccessLog();
    EXPECT_TRUE(SocTimer_DelayUs(256 * 2 + 10));
    // Two blocks and a remainder: the core clock source is read for each.
    EXPECT_EQ(ReadsOf(kCoreSource).size(), 3u);
}

TEST_F(SocTimerTest, DelayFollowsTheHostedClock)
{
    // At rate 1 the counter moves by itself and the wait ends on time.
    hosted::clock::SetRate(1);
    uint64_t before = hosted::clock::NowNs();
    EXPECT_TRUE(SocTimer_DelayUs(300));
    EXPECT_GE(hosted::clock::NowNs() - before, uint64_t((828 + 140 - 2) * 1000000000ull / 3250000));
}

// ---------------------------------------------------------------------------
// Counter reads
// ---------------------------------------------------------------------------

TEST_F(SocTimerTest, Counter0IsReadThroughItsLatch)
{
    timer_->Preset(0, 0x1234);
    EnableAccessLog();
    EXPECT_EQ(SocTimer_ReadCounter(0), 0x1234u);
    auto log = AccessLog("TIMER_U1");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (AccessRecord{kLatch0, 4, 1, Access::Write, "TIMER_U1"}));
    EXPECT_EQ(log[1], (AccessRecord{kLatch0, 4, 0x1234, Access::Read, "TIMER_U1"}));
}

// Values the counter register gives, in order, and what the read returns.
struct TornCase {
    const char *what;
    DWORD timer;
    uint32_t reg;
    std::vector<uint32_t> queued;
    uint32_t settled;   // the counter's own value after the queue
    uint32_t expected;
    size_t reads;
};

void PrintTo(const TornCase &c, std::ostream *os)
{
    *os << c.what;
}

class SocTimerTorn : public SocTimerTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(SocTimerTorn, WantsTwoEqualReadsInARow)
{
    const TornCase &c = GetParam();
    timer_->Preset(c.timer, c.settled);
    timer_->QueueReads(c.timer, c.queued);
    EnableAccessLog();
    EXPECT_EQ(SocTimer_ReadCounter(c.timer), c.expected) << c.what;
    EXPECT_EQ(ReadsOf(c.reg).size(), c.reads) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SocTimerTorn,
    ::testing::Values(TornCase{"steady counter 1", 1, kCounter1, {}, 700, 700, 2},
                      TornCase{"one torn read", 1, kCounter1, {5, 9, 9}, 700, 9, 3},
                      TornCase{"torn reads until it settles", 1, kCounter1, {5, 6, 7}, 700, 700, 5},
                      TornCase{"counter 2", 2, kCounter2, {0x100, 0x1FF}, 0x200, 0x200, 4}));

TEST_F(SocTimerTest, TimerAbove2IsRefusedWithoutAnAccess)
{
    SocTimer_GetBase();
    EnableAccessLog();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SocTimer_ReadCounter(3), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(AccessLog().empty());
}

TEST_F(SocTimerTest, BaseIsMappedOnceAndKept)
{
    PVOID base = SocTimer_GetBase();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(SocTimer_GetBase(), base);
    EXPECT_EQ(hosted::loader::LoadCount(u"socbase"), 1u);
}

// ---------------------------------------------------------------------------
// Core clock
// ---------------------------------------------------------------------------

struct ClockCase {
    const char *what;
    uint32_t source;  // PMUA +0xC4
    uint32_t divider; // PMUA +0x0C
    uint32_t pll2;    // MPMU +0x10
    DWORD hz;
};

void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.what << ", PMUA 0x" << std::hex << c.source << "/0x" << c.divider << ", PLL2 0x" << c.pll2;
}

constexpr uint32_t Pll2(uint32_t feedback, uint32_t code)
{
    return feedback << 14 | code << 23;
}

std::vector<ClockCase> ClockCases()
{
    std::vector<ClockCase> cases = {
        {"312 MHz undivided", 0 << 2, 0, 0, 312000000},
        {"312 MHz / 2", 0 << 2, 1, 0, 156000000},
        {"624 MHz undivided", 1 << 2, 0, 0, 624000000},
        {"624 MHz / 3", 1 << 2, 2, 0, 208000000},
        {"624 MHz / 8", 1 << 2, 7, 0, 78000000},
        {"26 MHz undivided", 3 << 2, 0, 0, 26000000},
        {"26 MHz / 7", 3 << 2, 6, 0, 3714285},
        {"divider bits above 2 ignored", 1 << 2, 0xFFFFFFF8, 0, 624000000},
        {"select bits only", 0xFFFFFFF7, 0, 0, 624000000},
        {"PLL2 ignores the PMUA divider", 2 << 2, 7, Pll2(30, 0), 780000000},
        {"PLL2 other bits ignored", 2 << 2, 0, Pll2(30, 0) | 0xF0003FFF, 780000000},
        // feedback x 26 MHz needs 64 bits from a feedback of 166 on.
        {"PLL2 product above 32 bits", 2 << 2, 0, Pll2(200, 3), 1040000000},
        {"PLL2 quotient above 32 bits saturates", 2 << 2, 0, Pll2(511, 0), 0xFFFFFFFF},
        {"PLL2 feedback 0", 2 << 2, 0, Pll2(0, 5), 0},
    };
    // Every divider code with feedback 30: 1, 3, 2, then code + 2.
    for (uint32_t code = 0; code < 32; ++code) {
        uint32_t divisor = code == 0 ? 1 : code == 1 ? 3 : code == 2 ? 2 : code + 2;
        cases.push_back({"PLL2 code", 2 << 2, 0, Pll2(30, code), 780000000u / divisor});
    }
    return cases;
}

class SocTimerClock : public SocTimerTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SocTimerClock, ComputesTheCoreClock)
{
    const ClockCase &c = GetParam();
    BusWrite(kCoreSource, c.source, 4);
    BusWrite(kCoreDivider, c.divider, 4);
    BusWrite(kPll2, c.pll2, 4);
    EXPECT_EQ(SocTimer_GetCpuClockHz(), c.hz) << c.what << " (pll2 0x" << std::hex << c.pll2 << ")";
}

INSTANTIATE_TEST_SUITE_P(Sources, SocTimerClock, ::testing::ValuesIn(ClockCases()));

TEST_F(SocTimerTest, BootClockGives192CyclesPerCount)
{
    EXPECT_EQ(SocTimer_GetCpuClockHz(), 624000000u);
    EXPECT_EQ(SocTimer_GetCpuClockHz() / SOCTIMER_COUNTER0_HZ, 192u);
}

// ---------------------------------------------------------------------------
// socbase absent
// ---------------------------------------------------------------------------

TEST_F(SocTimerTest, WithoutSocbaseEveryHelperRefuses)
{
    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", true);
    EnableAccessLog();

    EXPECT_EQ(SocTimer_GetBase(), nullptr);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SocTimer_DelayUs(300));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SocTimer_ReadCounter(0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SocTimer_ReadCounter(1), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SocTimer_GetCpuClockHz(), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    EXPECT_TRUE(AccessLog().empty());

    // A NULL base is not cached: once socbase is there the helpers work.
    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", false);
    timer_->StepPerRead(0, 1);
    EXPECT_NE(SocTimer_GetBase(), nullptr);
    EXPECT_TRUE(SocTimer_DelayUs(2));
}
