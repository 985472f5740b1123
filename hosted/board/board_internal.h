// Shared between the board files: the one lock of the bus, which also guards every model's storage, and cached look-ups of one unit's model by name.
#pragma once

#include <hosted/board.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hosted::board {

// The bus lock: recursive, as a model may call back into the bus.  Taking
// it again on the thread that holds it is a compare and a count, so the
// nested locks of one register access cost next to nothing.
class BusMutex {
public:
    void lock()
    {
        std::thread::id self = std::this_thread::get_id();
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
        std::thread::id self = std::this_thread::get_id();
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
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            mutex_.unlock();
        }
    }

private:
    std::mutex mutex_;
    // Only the holder stores its own id here, so a thread reads its own id
    // back only while it holds the lock.
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;
};

BusMutex &BusLock();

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
