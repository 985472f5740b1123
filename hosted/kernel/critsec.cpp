// Critical sections: recursive locks kept in the caller's CRITICAL_SECTION, with CE's readable owner and nesting fields.
#include "kernel_internal.h"

#include <hosted/threads.h>
#include <winbase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The lock word in the section's storage: free, taken, or taken with threads
// (perhaps) blocked on it.  Entering a free section is one exchange; a thread
// that finds it taken blocks on the shared condition below, where the end
// of its process can wake it too.
enum : int { kFree = 0, kTaken = 1, kContended = 2 };
using LockWord = std::atomic<int>;

static_assert(sizeof(LockWord) <= sizeof(CRITICAL_SECTION::Storage));
static_assert(alignof(LockWord) <= alignof(void *));

// Threads blocked entering any section wait here; leaving a contended
// section and ending a process wake them all to look again.
struct SectionWaits {
    std::mutex mutex;
    std::condition_variable changed;
    size_t blocked = 0;
};

SectionWaits &Waits()
{
    static auto *waits = new SectionWaits;
    return *waits;
}

// The sections the calling thread owns, in the order it took them.
thread_local std::vector<LPCRITICAL_SECTION> t_held;

LockWord &LockOf(LPCRITICAL_SECTION cs)
{
    return *std::launder(reinterpret_cast<LockWord *>(cs->Storage));
}

// OwnerThread holds the owner's thread id as a handle, as on CE.
HANDLE AsOwner(DWORD threadId)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(threadId));
}

bool OwnedByCaller(LPCRITICAL_SECTION cs)
{
    return __atomic_load_n(&cs->OwnerThread, __ATOMIC_ACQUIRE) == AsOwner(hosted::CurrentThreadId());
}

void TakeOwnership(LPCRITICAL_SECTION cs)
{
    __atomic_store_n(&cs->LockCount, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&cs->OwnerThread, AsOwner(hosted::CurrentThreadId()), __ATOMIC_RELEASE);
    t_held.push_back(cs);
}

void DropOwnership(LPCRITICAL_SECTION cs)
{
    auto it = std::find(t_held.rbegin(), t_held.rend(), cs);
    if (it != t_held.rend())
        t_held.erase(std::next(it).base());
}

// Blocks until the section is free and takes it, or ends the calling thread
// when its process has ended.  A thread that found it taken marks it
// contended before it sleeps, so the leave that frees it wakes the sleepers.
void EnterContended(LPCRITICAL_SECTION cs)
{
    SectionWaits &waits = Waits();
    std::unique_lock<std::mutex> lock(waits.mutex);
    for (;;) {
        if (hosted::ThreadOfEndedProcess()) {
            lock.unlock();
            hosted::EndThreadOfEndedProcess();
            lock.lock();
        }
        if (LockOf(cs).exchange(kContended, std::memory_order_acquire) == kFree)
            return;
        ++waits.blocked;
        waits.changed.wait(lock);
        --waits.blocked;
    }
}

// Frees the lock word; wakes the sleepers if some thread found it taken.
void Release(LPCRITICAL_SECTION cs)
{
    __atomic_store_n(&cs->OwnerThread, HANDLE(nullptr), __ATOMIC_RELEASE);
    if (LockOf(cs).exchange(kFree, std::memory_order_release) == kContended)
        hosted::WakeSectionWaiters();
}

} // namespace

namespace hosted {

std::vector<const void *> HeldCriticalSections()
{
    return {t_held.begin(), t_held.end()};
}

size_t BlockedEnterCount()
{
    SectionWaits &waits = Waits();
    std::lock_guard<std::mutex> lock(waits.mutex);
    return waits.blocked;
}

void WakeSectionWaiters()
{
    SectionWaits &waits = Waits();
    // Taking the lock orders the wake after a waiter's last look.
    { std::lock_guard<std::mutex> lock(waits.mutex); }
    waits.changed.notify_all();
}

void LeaveHeldSections()
{
    std::vector<LPCRITICAL_SECTION> held;
    held.swap(t_held);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        __atomic_store_n(&(*it)->LockCount, 0, __ATOMIC_RELAXED);
        Release(*it);
    }
}

} // namespace hosted

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    lpCriticalSection->LockCount = 0;
    lpCriticalSection->OwnerThread = nullptr;
    new (lpCriticalSection->Storage) LockWord(kFree);
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (OwnedByCaller(lpCriticalSection))
        DropOwnership(lpCriticalSection);
    LockOf(lpCriticalSection).~LockWord();
    lpCriticalSection->LockCount = 0;
    lpCriticalSection->OwnerThread = nullptr;
}

// A thread of an ended process ends at any entry, blocking or not: a
// thread of its process ended in the middle of an update may have left the
// section free with the update half done.  TryEnterCriticalSection does the
// same rather than fail, so that the caller never goes on as if the section
// were merely taken.
extern "C" void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (hosted::HomeProcessMayHaveEnded())
        hosted::EndThreadOfEndedProcess();
    if (OwnedByCaller(lpCriticalSection)) {
        __atomic_add_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_RELAXED);
        return;
    }
    int expected = kFree;
    if (!LockOf(lpCriticalSection)
             .compare_exchange_strong(expected, kTaken, std::memory_order_acquire))
        EnterContended(lpCriticalSection);
    TakeOwnership(lpCriticalSection);
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (hosted::HomeProcessMayHaveEnded())
        hosted::EndThreadOfEndedProcess();
    if (OwnedByCaller(lpCriticalSection)) {
        __atomic_add_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_RELAXED);
        return TRUE;
    }
    int expected = kFree;
    if (!LockOf(lpCriticalSection)
             .compare_exchange_strong(expected, kTaken, std::memory_order_acquire))
        return FALSE;
    TakeOwnership(lpCriticalSection);
    return TRUE;
}

// Leaving a section the caller does not own is a caller fault; it is ignored
// rather than corrupting the owner's state.
extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!OwnedByCaller(lpCriticalSection))
        return;
    if (__atomic_sub_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_RELAXED) > 0)
        return;
    DropOwnership(lpCriticalSection);
    Release(lpCriticalSection);
}
