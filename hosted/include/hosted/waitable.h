// Waitable kernel objects: the base every object a wait function accepts derives from, and the event C++ components signal.
#pragma once

#include <hosted/handles.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace hosted {

// The one lock that guards the signal state of every waitable object and
// the list of pending waits.  Hold it while reading or changing that state.
std::mutex &WaitLock();

// An object WaitForSingleObject/WaitForMultipleObjects accept.  To make a new
// kind: derive, keep the signal state under WaitLock(), and after a change
// that may make the object signalled call WakeWaiters() with the lock held.
class Waitable : public KernelObject {
public:
    // With WaitLock() held: is the object signalled for a wait made by thread
    // threadId?  (A mutex is signalled for its owner as well as when free.)
    virtual bool IsSignalled(DWORD threadId) const = 0;

    // With WaitLock() held, when a wait of threadId is satisfied by this
    // object: consume the signal (an auto-reset event resets, a mutex becomes
    // owned).  True makes the wait report WAIT_ABANDONED_0 + index.
    virtual bool Acquire(DWORD threadId) { return false; }
};

// With WaitLock() held: completes every pending wait that can now complete,
// oldest wait first, each with the lowest signalled index of its list.
void WakeWaiters();

// Waits like WaitForMultipleObjects(bWaitAll FALSE) on objects: returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.  Takes WaitLock()
// itself; timeoutMs 0 polls, INFINITE waits for ever.
DWORD WaitForObjects(std::span<Waitable *const> objects, DWORD timeoutMs);

// How many threads are blocked in a wait on waitable objects now (wait
// functions, message queue reads and writes): lets a test act only once a
// thread is waiting.
size_t BlockedWaitCount();

// An event (what CreateEvent makes).  Set, Reset and Pulse take WaitLock()
// themselves, so any thread may call them, e.g. an interrupt source
// signalling the event a driver registered.
class Event : public Waitable {
public:
    Event(bool manualReset, bool initialState);

    void Set();
    void Reset();
    // Releases the threads waiting now (a manual-reset event all of them, an
    // auto-reset event one) and leaves the event reset.
    void Pulse();

    bool ManualReset() const { return manualReset_; }
    bool IsSet() const;

    // How many times the event was set or pulsed since it was made (what a
    // test reads of an event whose consumer is outside the system).
    uint64_t SetCount() const { return sets_.load(); }

    // The DWORD of SetEventData/GetEventData.
    void SetData(DWORD data) { data_.store(data); }
    DWORD Data() const { return data_.load(); }

    bool IsSignalled(DWORD threadId) const override;
    bool Acquire(DWORD threadId) override;

private:
    const bool manualReset_;
    bool signalled_;
    std::atomic<DWORD> data_{0};
    std::atomic<uint64_t> sets_{0};
};

// The event a handle of the current process (or of process) names; null
// when the handle names nothing or something else.
std::shared_ptr<Event> LookupEvent(HANDLE handle);
std::shared_ptr<Event> LookupEvent(Process &process, HANDLE handle);

// Does the calling thread own the named mutex `name` now?  False when no
// mutex of that name is open anywhere.  Lets a device model tell whether an
// access was made under a lock the system shares by name.
bool NamedMutexHeld(std::u16string_view name);

} // namespace hosted
