// Shared between the board files: the one lock of the bus, which also guards every model's storage, and cached look-ups of one unit's model by name.
#pragma once

#include <hosted/board.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hosted::board {

// A plain lock in one word: taking and leaving it free is one atomic
// exchange each; a thread that finds it taken sleeps until it is left.
class WordMutex {
public:
    void lock()
    {
        if (state_.exchange(kTaken, std::memory_order_acquire) == kFree)
            return;
        // Marked as waited for, so that the holder wakes a sleeper.
        while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
            state_.wait(kWaited, std::memory_order_relaxed);
    }

    bool try_lock()
    {
        int expected = kFree;
        return state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    void unlock()
    {
        if (state_.exchange(kFree, std::memory_order_release) == kWaited)
            state_.notify_one();
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kTaken = 1;
    static constexpr int kWaited = 2;
    std::atomic<int> state_{kFree};
};

// The bus lock: recursive, as a model may call back into the bus.  Taking
// it again on the thread that holds it is a compare and a count, so the
// nested locks of one register access cost next to nothing.
class BusMutex {
public:
    void lock()
    {
        const void *self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock()
    {
        const void *self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock())
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock()
    {
        if (--depth_ == 0) {
            owner_.store(nullptr, std::memory_order_relaxed);
            mutex_.unlock();
        }
    }

private:
    // A thread's mark: the address of its own copy of a variable, at a
    // fixed offset from the thread pointer.
    static const void *Self()
    {
        [[gnu::tls_model("initial-exec")]] static thread_local char mark;
        return &mark;
    }

    WordMutex mutex_;
    // Only the holder stores its own mark here, so a thread reads its own
    // mark back only while it holds the lock.
    std::atomic<const void *> owner_{nullptr};
    unsigned depth_ = 0;
};

// The bus lock lives for the whole run: it is made before any code runs and
// has nothing to undo at exit.
extern BusMutex g_busLock;

inline BusMutex &BusLock()
{
    return g_busLock;
}

// Changes whenever a unit is attached, replaced or detached.
uint64_t BusGeneration();

// The model of the unit called name, looked up again only when the bus
// has changed since the last use.  Use it with the bus lock held: the
// pointer is valid while the lock is held and the unit stays wired.
template <class T>
class UnitRef {
public:
    explicit constexpr UnitRef(const char *name) : name_(name) {}

    T *Get()
    {
        uint64_t generation = BusGeneration();
        if (generation != generation_) {
            model_ = FindAs<T>(name_).get();
            generation_ = generation;
        }
        return model_;
    }

private:
    const char *name_;
    uint64_t generation_ = ~uint64_t(0);
    T *model_ = nullptr;
};

} // namespace hosted::board
