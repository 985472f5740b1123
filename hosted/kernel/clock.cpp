// The hosted clock (rate, jumps, timed waits on hosted time) and the Win32 time functions that read it.
#include <hosted/clock.h>
#include <hosted/threads.h>
#include <winbase.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <list>
#include <thread>
#include <vector>

namespace hosted::clock {
namespace {

using RealClock = std::chrono::steady_clock;

// Hosted time is hostedBase + (real now - realBase) * rate; a rate change
// rebases, a jump adds to hostedBase.
struct TimeBase {
    std::mutex mutex;
    double rate = 1.0;
    uint64_t hostedBase = 0;
    RealClock::time_point realBase = RealClock::now();

    uint64_t NowLocked() const
    {
        auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(RealClock::now() - realBase);
        return hostedBase + static_cast<uint64_t>(static_cast<double>(real.count()) * rate);
    }
};

double InitialRate()
{
    const char *text = std::getenv("PXA_CLOCK_RATE");
    if (!text || !*text)
        return 1.0;
    char *end = nullptr;
    double rate = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(rate) || rate < 0)
        return 1.0;
    return rate;
}

TimeBase &Base()
{
    static TimeBase *base = [] {
        auto *b = new TimeBase;
        b->rate = InitialRate();
        return b;
    }();
    return *base;
}

// Every thread inside WaitUntil, so that a jump or a rate change can wake
// it.  A kick pins the entries it is notifying; a waiter leaving waits for
// its pins to drop, so the mutex and cv it named stay valid while in use.
struct Sleeper {
    std::mutex *mutex;
    std::condition_variable *cv;
    int pins = 0;
    uint64_t deadlineNs = UINT64_MAX;
};

struct SleeperList {
    std::mutex mutex;
    std::condition_variable unpinned;
    std::list<Sleeper> sleepers;
};

SleeperList &Sleepers()
{
    static SleeperList *list = new SleeperList;
    return *list;
}

// Wakes every timed wait so that it re-reads hosted time.  Must not be
// called while holding a mutex a waiter has passed to WaitUntil.
void KickSleepers()
{
    SleeperList &list = Sleepers();
    std::vector<Sleeper *> pinned;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        for (Sleeper &s : list.sleepers) {
            ++s.pins;
            pinned.push_back(&s);
        }
    }
    for (Sleeper *s : pinned) {
        std::lock_guard<std::mutex> lock(*s->mutex);
        s->cv->notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        for (Sleeper *s : pinned)
            --s->pins;
    }
    list.unpinned.notify_all();
}

} // namespace

uint64_t NowNs()
{
    TimeBase &b = Base();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.NowLocked();
}

uint64_t NowMs()
{
    return NowNs() / 1000000ull;
}

void SetRate(double rate)
{
    if (!std::isfinite(rate) || rate < 0)
        rate = 0;
    TimeBase &b = Base();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.hostedBase = b.NowLocked();
        b.realBase = RealClock::now();
        b.rate = rate;
    }
    KickSleepers();
}

double Rate()
{
    TimeBase &b = Base();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.rate;
}

void Advance(uint64_t ns)
{
    TimeBase &b = Base();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.hostedBase += ns;
    }
    KickSleepers();
}

uint64_t DeadlineAfterMs(uint32_t ms)
{
    if (ms == INFINITE)
        return UINT64_MAX;
    return NowNs() + static_cast<uint64_t>(ms) * 1000000ull;
}

bool WaitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
               uint64_t deadlineNs, const std::function<bool()> &pred)
{
    if (pred())
        return true;
    SleeperList &list = Sleepers();
    std::list<Sleeper>::iterator self;
    {
        std::lock_guard<std::mutex> guard(list.mutex);
        self = list.sleepers.insert(list.sleepers.end(), Sleeper{lock.mutex(), &cv, 0, deadlineNs});
    }

    // Hosted time is read with the caller's lock held, and a kick takes that
    // lock before notifying, so a jump between the check and the wait cannot
    // be missed.
    bool result = false;
    for (;;) {
        if (pred()) {
            result = true;
            break;
        }
        uint64_t now = NowNs();
        if (now >= deadlineNs)
            break;
        double rate = Rate();
        if (deadlineNs == UINT64_MAX || rate <= 0) {
            cv.wait(lock);
        } else {
            // Cap one real sleep at an hour; the loop re-reads the clock.
            double realNs = std::min(static_cast<double>(deadlineNs - now) / rate, 3.6e12);
            cv.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(realNs))));
        }
    }

    {
        std::unique_lock<std::mutex> guard(list.mutex);
        if (self->pins == 0) {
            list.sleepers.erase(self);
            return result;
        }
    }
    // A kick is about to notify this waiter: let it take the caller's lock.
    lock.unlock();
    {
        std::unique_lock<std::mutex> guard(list.mutex);
        list.unpinned.wait(guard, [&] { return self->pins == 0; });
        list.sleepers.erase(self);
    }
    lock.lock();
    return pred();
}

void WakeTimedWaits()
{
    KickSleepers();
}

size_t WaiterCount()
{
    SleeperList &list = Sleepers();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.sleepers.size();
}

bool HasWaiterUntil(uint64_t deadlineNs)
{
    SleeperList &list = Sleepers();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (const Sleeper &sleeper : list.sleepers) {
        if (sleeper.deadlineNs == deadlineNs)
            return true;
    }
    return false;
}

std::vector<uint64_t> SleeperDeadlines()
{
    SleeperList &list = Sleepers();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::vector<uint64_t> deadlines;
    for (const Sleeper &sleeper : list.sleepers)
        deadlines.push_back(sleeper.deadlineNs);
    return deadlines;
}

void SleepUntil(uint64_t deadlineNs)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    WaitUntil(lock, cv, deadlineNs, [] { return false; });
}

} // namespace hosted::clock

// ---------------------------------------------------------------------------
// Win32 time functions
// ---------------------------------------------------------------------------

namespace {
constexpr LONGLONG kPerformanceFrequency = 1000000; // 1 MHz: hosted microseconds
}

extern "C" void Sleep(DWORD dwMilliseconds)
{
    hosted::EndThreadOfEndedProcess();
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // The end of the thread's process cuts the sleep short.
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    hosted::clock::WaitUntil(lock, cv, hosted::clock::DeadlineAfterMs(dwMilliseconds),
                             [] { return hosted::ThreadOfEndedProcess(); });
    lock.unlock();
    hosted::EndThreadOfEndedProcess();
}

extern "C" DWORD GetTickCount(void)
{
    return static_cast<DWORD>(hosted::clock::NowMs());
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount)
{
    if (!lpPerformanceCount)
        return FALSE;
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(hosted::clock::NowNs() / 1000ull);
    return TRUE;
}

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency)
{
    if (!lpFrequency)
        return FALSE;
    lpFrequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
