// Waits: the pending-wait list, WaitForSingleObject and WaitForMultipleObjects.
#include "kernel_internal.h"

#include <hosted/clock.h>
#include <hosted/threads.h>

#include <condition_variable>
#include <list>

namespace hosted {
namespace {

constexpr DWORD kPending = 0xFFFFFFFEu;

// A thread blocked in a wait.  A signalling thread completes it under
// WaitLock(): it picks the lowest signalled index, consumes the signal on
// the waiter's behalf and records the result, so a signal is never handed
// to two waiters and a pulse reaches exactly the threads waiting then.
struct WaitBlock {
    DWORD threadId;
    std::span<Waitable *const> objects;
    DWORD result = kPending;
    std::condition_variable cv;
};

std::list<WaitBlock *> &PendingWaits()
{
    static auto *waits = new std::list<WaitBlock *>;
    return *waits;
}

// With WaitLock() held: the result of a wait by threadId on objects if one
// of them is signalled now (consuming the signal), else kPending.
DWORD TrySatisfy(DWORD threadId, std::span<Waitable *const> objects)
{
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignalled(threadId)) {
            bool abandoned = objects[i]->Acquire(threadId);
            return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        }
    }
    return kPending;
}

} // namespace

std::mutex &WaitLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

void WakeWaiters()
{
    auto &waits = PendingWaits();
    for (auto it = waits.begin(); it != waits.end();) {
        WaitBlock *block = *it;
        block->result = TrySatisfy(block->threadId, block->objects);
        if (block->result != kPending) {
            it = waits.erase(it);
            block->cv.notify_all();
        } else {
            ++it;
        }
    }
}

DWORD WaitLocked(std::unique_lock<std::mutex> &lock, std::span<Waitable *const> objects,
                 uint64_t deadlineNs)
{
    EndThreadOfEndedProcess();
    DWORD threadId = CurrentThreadId();
    DWORD result = TrySatisfy(threadId, objects);
    if (result != kPending || clock::NowNs() >= deadlineNs)
        return result == kPending ? WAIT_TIMEOUT : result;

    // The end of the thread's process wakes the wait and ends the thread.
    WaitBlock block{threadId, objects, kPending, {}};
    auto &waits = PendingWaits();
    auto self = waits.insert(waits.end(), &block);
    clock::WaitUntil(lock, block.cv, deadlineNs,
                     [&] { return block.result != kPending || ThreadOfEndedProcess(); });
    if (block.result == kPending)
        waits.erase(self);
    EndThreadOfEndedProcess();
    return block.result == kPending ? WAIT_TIMEOUT : block.result;
}

size_t BlockedWaitCount()
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return PendingWaits().size();
}

DWORD WaitForObjects(std::span<Waitable *const> objects, DWORD timeoutMs)
{
    uint64_t deadline = clock::DeadlineAfterMs(timeoutMs);
    std::unique_lock<std::mutex> lock(WaitLock());
    return WaitLocked(lock, objects, deadline);
}

} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 waits
// ---------------------------------------------------------------------------

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, CONST HANDLE *lpHandles, BOOL bWaitAll,
                                        DWORD dwMilliseconds)
{
    using namespace hosted;
    // Before the handles are looked up: the end of the process has closed them.
    EndThreadOfEndedProcess();
    // CE has no wait-all.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles || bWaitAll)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);

    // The wait keeps its objects alive even if another thread closes the
    // handles meanwhile.
    std::shared_ptr<Waitable> held[MAXIMUM_WAIT_OBJECTS];
    Waitable *objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        held[i] = std::dynamic_pointer_cast<Waitable>(LookupHandle(lpHandles[i]));
        if (!held[i])
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        objects[i] = held[i].get();
    }
    return WaitForObjects(std::span<Waitable *const>(objects, nCount), dwMilliseconds);
}

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
