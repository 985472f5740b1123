// Tests of the timer unit model through the bus: counters on the hosted clock, latches, read-only counters, stepping and queued reads.
#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>

#include <gtest/gtest.h>

#include "../timer_model.h"
#include "board_fixture.h"

using namespace hosted::board;
using namespace boardtest;

namespace {

class TimerModelTest : public BoardTest {};

} // namespace

TEST_F(TimerModelTest, WiredAtTheTimerBlock)
{
    // The sentinel is overwritten only if ModelAt reports the offset, so a stale value cannot pass
    // the check.
    uint32_t offset = 0xdeadbeef;
    EXPECT_EQ(ModelAt(kCounter0, &offset), timer_);
    // Counter 0 sits 0x28 bytes into the block, the same offset as timer::kCounter0, and the whole
    // block spans timer::kBlockBytes.
    EXPECT_EQ(offset, 0x28u);
    EXPECT_EQ(timer_->Wired().size, 0xB0u);
}

TEST_F(TimerModelTest, CountersFollowTheHostedClock)
{
    uint32_t c0 = BusRead(kCounter0, 4);
    uint32_t c1 = BusRead(kCounter1, 4);
    uint32_t c2 = BusRead(kCounter2, 4);
    // A frozen clock holds every counter: back-to-back reads agree.
    EXPECT_EQ(BusRead(kCounter0, 4), c0);
    EXPECT_EQ(BusRead(kCounter1, 4), c1);
    EXPECT_EQ(BusRead(kCounter2, 4), c2);

    hosted::clock::AdvanceMs(1);
    // At 3.25 MHz, 1 ms is 3,250 counts. After 1,000 ms in all, counter 0 has gained 3,250,000,
    // and each 32.768 kHz counter has gained exactly 32,768.
    EXPECT_EQ(BusRead(kCounter0, 4) - c0, 3250u) << "3.25 MHz";
    hosted::clock::AdvanceMs(999);
    EXPECT_EQ(BusRead(kCounter0, 4) - c0, 3250000u);
    EXPECT_EQ(BusRead(kCounter1, 4) - c1, 32768u) << "32.768 kHz";
    EXPECT_EQ(BusRead(kCounter2, 4) - c2, 32768u);
}

TEST_F(TimerModelTest, LatchHoldsCounter0UntilTheNextLatch)
{
    // The clock moves first so the latched value is not just the reset value of 0.
    hosted::clock::AdvanceMs(2);
    uint32_t now = timer_->Value(0);
    BusWrite(kLatch0, 1, 4);
    hosted::clock::AdvanceMs(1);
    EXPECT_EQ(BusRead(kLatch0, 4), now);
    EXPECT_EQ(BusRead(kLatch0, 4), now) << "reading the latch does not re-latch";
    // Only bit 0 latches.
    BusWrite(kLatch0, 2, 4);
    EXPECT_EQ(BusRead(kLatch0, 4), now);
    BusWrite(kLatch0, 1, 4);
    // The second latch samples again, after the extra 1 ms, so it reads the first snapshot plus
    // 3,250.
    EXPECT_EQ(BusRead(kLatch0, 4), now + 3250);
}

TEST_F(TimerModelTest, CountersAreReadOnlyAndOtherRegistersStore)
{
    hosted::debug::Clear();
    uint32_t before = timer_->Value(0);
    // The write is dropped, and the model reports it as a guest error prefixed with its unit name.
    BusWrite(kCounter0, 0x12345678, 4);
    EXPECT_EQ(timer_->Value(0), before);
    EXPECT_TRUE(hosted::debug::Contains(u"TIMER_U1: guest error")) << hosted::debug::Text();

    // Match and control registers are plain storage.
    BusWrite(kTimer + 0x04, 0xCAFE, 4);
    EXPECT_EQ(BusRead(kTimer + 0x04, 4), 0xCAFEu);
}

TEST_F(TimerModelTest, SteppingMakesEveryReadExactAndWraps)
{
    // StepPerRead takes the preset value as its start because the clock is frozen. Reads return
    // 0xFFFFFFF0 and 0xFFFFFFF8, then wrap to 0x0 when 0x10 is added.
    timer_->Preset(0, 0xFFFFFFF0);
    timer_->StepPerRead(0, 8);
    const uint32_t expected[] = {0xFFFFFFF0, 0xFFFFFFF8, 0x0, 0x8, 0x10};
    for (uint32_t value : expected)
        EXPECT_EQ(BusRead(kCounter0, 4), value);
    // A latch samples like a read.
    BusWrite(kLatch0, 1, 4);
    EXPECT_EQ(BusRead(kLatch0, 4), 0x18u);
    EXPECT_EQ(timer_->Value(0), 0x20u);
    // The hosted clock no longer moves a stepping counter.
    hosted::clock::AdvanceMs(5);
    EXPECT_EQ(timer_->Value(0), 0x20u);

    // Counting resumes from 0x20 at the present clock time, so 1 ms later the read is 0x20 plus
    // 3,250.
    timer_->FollowClock(0);
    hosted::clock::AdvanceMs(1);
    EXPECT_EQ(BusRead(kCounter0, 4), 0x20u + 3250);
}

TEST_F(TimerModelTest, QueuedReadsComeFirst)
{
    timer_->Preset(1, 100);
    // The queued values come out before the preset 100, and every read, queued or not, adds to
    // CounterReads.
    timer_->QueueReads(1, {5, 9});
    EXPECT_EQ(BusRead(kCounter1, 4), 5u);
    EXPECT_EQ(BusRead(kCounter1, 4), 9u);
    EXPECT_EQ(BusRead(kCounter1, 4), 100u);
    EXPECT_EQ(timer_->CounterReads(1), 3u);
}

TEST_F(TimerModelTest, NarrowReadsSeeTheirByteLanes)
{
    // Lanes are little-endian. At offset 2 with width 2 the value shifts by 16 bits to give
    // 0x1122. At offset 1 with width 1 it shifts by 8 bits and keeps one byte, giving 0x33.
    timer_->Preset(0, 0x11223344);
    EXPECT_EQ(BusRead(kCounter0 + 2, 2), 0x1122u);
    EXPECT_EQ(BusRead(kCounter0 + 1, 1), 0x33u);
}

TEST_F(TimerModelTest, ResetRestartsTheCountersOnTheClock)
{
    timer_->StepPerRead(0, 5);
    timer_->Preset(0, 77);
    // Reset drops both the step mode and the preset. All counters restart from 0 at the present
    // clock time, and the read counts start again, so the two reads below make 2.
    timer_->Reset();
    EXPECT_EQ(BusRead(kCounter0, 4), 0u);
    hosted::clock::AdvanceMs(1);
    EXPECT_EQ(BusRead(kCounter0, 4), 3250u);
    EXPECT_EQ(timer_->CounterReads(0), 2u);
}
