// Interlocked compare-exchange, with the interference tests use to make it fail on one word.
#include <hosted/threads.h>
#include <winbase.h>

#include <atomic>
#include <mutex>

namespace {

struct Interference {
    std::mutex lock;
    volatile LONG *target = nullptr;
    unsigned left = 0;
    // Lets every exchange skip the lock while no test interferes.
    std::atomic<bool> armed{false};
};

Interference &I()
{
    static Interference *state = new Interference;
    return *state;
}

// True when this exchange on target is to fail; uses up one failure.
bool Interfered(volatile LONG *target)
{
    Interference &i = I();
    if (!i.armed.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(i.lock);
    if ((i.target && i.target != target) || i.left == 0)
        return false;
    if (--i.left == 0)
        i.armed.store(false, std::memory_order_release);
    return true;
}

} // namespace

namespace hosted {

void InterfereWithCompareExchange(volatile LONG *target, unsigned count)
{
    Interference &i = I();
    std::lock_guard lock(i.lock);
    i.target = target;
    i.left = count;
    i.armed.store(count != 0, std::memory_order_release);
}

} // namespace hosted

extern "C" LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comperand)
{
    // Another thread's change: the caller sees a value it did not read.
    if (Interfered(Destination))
        return ~Comperand;
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}
