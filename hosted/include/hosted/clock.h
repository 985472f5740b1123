// The one hosted clock: every tick count, time-out, sleep and SoC timer reads it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace hosted::clock {

// Hosted time in nanoseconds since platform start: real monotonic time
// scaled by the rate, plus every jump made with Advance.
uint64_t NowNs();
uint64_t NowMs();

// Rate of hosted time against real time.  1 is real time (the virtual
// module), 0 freezes the clock so that only Advance moves it (tests).
void SetRate(double rate);
double Rate();

// Jumps hosted time forward; every timed wait and sleep whose deadline has
// now passed wakes.  SetRate and Advance notify every waiter under the lock
// it waits with, so neither may be called while holding such a lock (e.g.
// hosted::WaitLock()).
void Advance(uint64_t ns);
inline void AdvanceMs(uint64_t ms) { Advance(ms * 1000000ull); }

// Blocks on cv, with lock held by the caller, until pred() holds or hosted
// time reaches deadlineNs (UINT64_MAX: no limit); returns pred().  Anyone
// who changes what pred reads notifies cv; a jump made with Advance wakes the
// wait too, so no wakeup is lost whatever the rate.
bool WaitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
               uint64_t deadlineNs, const std::function<bool()> &pred);

// Starting value of the rate: the environment variable PXA_CLOCK_RATE when
// set, else 1.

// The hosted deadline ms milliseconds from now; INFINITE gives UINT64_MAX.
uint64_t DeadlineAfterMs(uint32_t ms);

// Sleeps the calling thread until hosted time reaches deadlineNs.
void SleepUntil(uint64_t deadlineNs);

// Wakes every thread inside WaitUntil, so it checks its predicate and the
// time again.  Must not be called while holding a mutex a waiter has passed
// to WaitUntil.
void WakeTimedWaits();

// How many threads are inside WaitUntil now (sleeps and timed or untimed
// waits): lets a test jump the clock only once a thread is asleep.
size_t WaiterCount();
// Is a thread inside WaitUntil with exactly this deadline?  Lets a test
// see that a thread has started one particular timed wait.
bool HasWaiterUntil(uint64_t deadlineNs);

// The deadline of each thread inside WaitUntil now (UINT64_MAX: no limit).
// A thread whose deadline is still ahead of hosted time sleeps until a jump
// or a signal; one whose deadline has passed is waking up.
std::vector<uint64_t> SleeperDeadlines();

} // namespace hosted::clock
