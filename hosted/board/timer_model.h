// Device model of the SoC timer unit: free-running counters on the hosted clock, their latches, and a stepping test mode.
#pragma once

#include <hosted/board.h>

#include "board_internal.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace hosted::board {

// Register map of the timer unit (32-bit registers).  Offsets the model
// gives no behaviour (match, control, interrupt registers) are plain
// storage.
namespace timer {
constexpr uint32_t kCounter0 = 0x28; // read-only, counts at 3.25 MHz
constexpr uint32_t kCounter1 = 0x2C; // read-only, counts at 32.768 kHz
constexpr uint32_t kCounter2 = 0x30; // read-only, counts at 32.768 kHz
constexpr uint32_t kLatch0 = 0xA4;   // write bit 0: latch counter 0; read: the latched value
constexpr uint32_t kLatch1 = 0xA8;
constexpr uint32_t kLatch2 = 0xAC;
constexpr uint32_t kLatchNow = 0x1;
constexpr uint32_t kBlockBytes = 0xB0;
} // namespace timer

// The counters start at 0 when the model is made or reset and follow the
// hosted clock: a frozen clock holds them, Advance moves them.  The value
// is a function of hosted time, so back-to-back reads agree unless a count
// falls between them.  The counters run whatever the timer's APBC clock
// register says: the boot code starts them before the system runs, and a
// stopped counter would hang every busy-wait.
//
// For exact tests a counter can instead step: each sample (a read of the
// counter or a latch of it) returns the current value and then adds a
// fixed step, so a delay's polls and a wrap-around are exact.  Queued
// values are returned by the next samples before the counter goes on,
// which models reads that meet a counter in the middle of an update.
class TimerModel : public Model {
public:
    static constexpr unsigned kCounters = 3;
    static constexpr std::array<uint64_t, kCounters> kCounterHz = {3250000, 32768, 32768};

    TimerModel();

    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, uint32_t value, unsigned width) override;
    void Reset() override;

    // Test controls; counter is 0..2, larger values are ignored.
    // The counter reads value now (and goes on from it).
    void Preset(unsigned counter, uint32_t value);
    // From now on each sample adds step after returning the value (0 holds
    // the counter still).
    void StepPerRead(unsigned counter, uint32_t step);
    // Back to counting on the hosted clock, from the current value.
    void FollowClock(unsigned counter);
    // The next samples return these values, in order, before the counter
    // goes on from where it was.
    void QueueReads(unsigned counter, std::vector<uint32_t> values);
    // The current value, without sampling.
    uint32_t Value(unsigned counter);
    // Reads of the counter's register since the model was made or reset.
    uint64_t CounterReads(unsigned counter);

private:
    struct Counter {
        bool stepping = false;
        uint32_t step = 0;
        uint32_t origin = 0;     // value at originNs (following the clock)
        uint64_t originNs = 0;
        uint32_t current = 0;    // value while stepping
        std::deque<uint32_t> queued;
        uint32_t latch = 0;
        uint64_t reads = 0;
    };

    // With mutex_ held.
    uint32_t ValueLocked(unsigned counter) const;
    uint32_t Sample(unsigned counter);
    void RestartLocked();

    WordMutex mutex_;
    std::array<Counter, kCounters> counters_;
};

} // namespace hosted::board
