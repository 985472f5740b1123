// Device model of the SoC timer unit: counters on the hosted clock, latches and the stepping test mode.
#include "timer_model.h"

#include <hosted/clock.h>

namespace hosted::board {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

// Counts of a counter at hz in ns of hosted time, without overflowing for
// any span the platform can reach.
uint64_t CountsIn(uint64_t ns, uint64_t hz)
{
    return ns / kNsPerSecond * hz + ns % kNsPerSecond * hz / kNsPerSecond;
}

// The counter whose value register is at offset, or -1.
int CounterAt(uint32_t offset)
{
    switch (offset) {
    case timer::kCounter0:
        return 0;
    case timer::kCounter1:
        return 1;
    case timer::kCounter2:
        return 2;
    default:
        return -1;
    }
}

// The counter whose latch is at offset, or -1.
int LatchAt(uint32_t offset)
{
    switch (offset) {
    case timer::kLatch0:
        return 0;
    case timer::kLatch1:
        return 1;
    case timer::kLatch2:
        return 2;
    default:
        return -1;
    }
}

// The byte lanes of a 32-bit register that an access of width at offset
// sees.
uint32_t Lanes(uint32_t value, uint32_t offset, unsigned width)
{
    value >>= 8 * (offset & 3);
    return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
}

// Unit 13 of the standard module.
const StandardModel kStandardTimer{"TIMER_U1", [] { return std::make_shared<TimerModel>(); }};

} // namespace

TimerModel::TimerModel()
{
    RestartLocked();
}

uint32_t TimerModel::ValueLocked(unsigned counter) const
{
    const Counter &c = counters_[counter];
    if (c.stepping)
        return c.current;
    uint64_t now = clock::NowNs();
    uint64_t elapsed = now > c.originNs ? now - c.originNs : 0;
    return c.origin + uint32_t(CountsIn(elapsed, kCounterHz[counter]));
}

uint32_t TimerModel::Sample(unsigned counter)
{
    Counter &c = counters_[counter];
    if (!c.queued.empty()) {
        uint32_t value = c.queued.front();
        c.queued.pop_front();
        return value;
    }
    uint32_t value = ValueLocked(counter);
    if (c.stepping)
        c.current += c.step;
    return value;
}

void TimerModel::RestartLocked()
{
    uint64_t now = clock::NowNs();
    for (Counter &c : counters_) {
        c = Counter{};
        c.originNs = now;
    }
}

uint32_t TimerModel::Read(uint32_t offset, unsigned width)
{
    uint32_t reg = offset & ~3u;
    int counter = CounterAt(reg);
    int latch = LatchAt(reg);
    if (counter < 0 && latch < 0)
        return Model::Read(offset, width);

    std::lock_guard lock(mutex_);
    if (counter >= 0) {
        ++counters_[counter].reads;
        return Lanes(Sample(unsigned(counter)), offset, width);
    }
    return Lanes(counters_[latch].latch, offset, width);
}

void TimerModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    uint32_t reg = offset & ~3u;
    if (CounterAt(reg) >= 0) {
        GuestError("write of 0x%X to the read-only counter at +0x%02X", value, offset);
        return;
    }
    int latch = LatchAt(reg);
    if (latch < 0) {
        Model::Write(offset, value, width);
        return;
    }
    // Bit 0 of the latch register's low byte asks for a snapshot of the
    // counter; the snapshot then reads back from the same register.
    if (offset == reg && (value & timer::kLatchNow)) {
        std::lock_guard lock(mutex_);
        counters_[latch].latch = Sample(unsigned(latch));
    }
}

void TimerModel::Reset()
{
    Model::Reset();
    std::lock_guard lock(mutex_);
    RestartLocked();
}

void TimerModel::Preset(unsigned counter, uint32_t value)
{
    if (counter >= kCounters)
        return;
    std::lock_guard lock(mutex_);
    Counter &c = counters_[counter];
    c.current = value;
    c.origin = value;
    c.originNs = clock::NowNs();
}

void TimerModel::StepPerRead(unsigned counter, uint32_t step)
{
    if (counter >= kCounters)
        return;
    std::lock_guard lock(mutex_);
    Counter &c = counters_[counter];
    c.current = ValueLocked(counter);
    c.step = step;
    c.stepping = true;
}

void TimerModel::FollowClock(unsigned counter)
{
    if (counter >= kCounters)
        return;
    std::lock_guard lock(mutex_);
    Counter &c = counters_[counter];
    c.origin = ValueLocked(counter);
    c.originNs = clock::NowNs();
    c.stepping = false;
}

void TimerModel::QueueReads(unsigned counter, std::vector<uint32_t> values)
{
    if (counter >= kCounters)
        return;
    std::lock_guard lock(mutex_);
    Counter &c = counters_[counter];
    c.queued.insert(c.queued.end(), values.begin(), values.end());
}

uint32_t TimerModel::Value(unsigned counter)
{
    if (counter >= kCounters)
        return 0;
    std::lock_guard lock(mutex_);
    return ValueLocked(counter);
}

uint64_t TimerModel::CounterReads(unsigned counter)
{
    if (counter >= kCounters)
        return 0;
    std::lock_guard lock(mutex_);
    return counters_[counter].reads;
}

} // namespace hosted::board
