// Mutexes: owner thread, recursion, abandonment when the owner thread ends, named sharing.
#include "kernel_internal.h"

#include <hosted/threads.h>

namespace hosted {
namespace {

// State is guarded by WaitLock().
class Mutex : public Waitable {
public:
    // Zero in owner_ means unowned; a nonzero initial owner starts with a recursion count of one,
    // matching a single Acquire.
    explicit Mutex(DWORD initialOwner)
        : owner_(initialOwner), count_(initialOwner ? 1 : 0)
    {
    }

    // With WaitLock() held.
    bool OwnedBy(DWORD threadId) const { return owner_ != 0 && owner_ == threadId; }

    // Free or already held by the asking thread, so a thread that owns the mutex never blocks
    // waiting on it again.
    bool IsSignalled(DWORD threadId) const override
    {
        return owner_ == 0 || owner_ == threadId;
    }

    // Returns true only to the first thread to take the mutex after an abandonment; a recursive
    // take just bumps the count and never reports abandonment.
    bool Acquire(DWORD threadId) override
    {
        if (owner_ == threadId) {
            ++count_;
            return false;
        }
        owner_ = threadId;
        count_ = 1;
        // The abandonment mark is consumed here, so owners after the first see an ordinary
        // acquire.
        bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }

    // False when threadId does not own the mutex.
    bool Release(DWORD threadId)
    {
        // The owner_ == 0 check stops a thread ID of zero from "releasing" a free mutex.
        if (owner_ != threadId || owner_ == 0)
            return false;
        // Only the last matching release frees it: taken twice, the first release leaves the count
        // at 1 and the owner set.
        if (--count_ == 0) {
            owner_ = 0;
            WakeWaiters();
        }
        return true;
    }

    // Frees the mutex whatever its recursion count and marks it so the next Acquire reports
    // abandonment.
    void AbandonBy(DWORD threadId)
    {
        if (owner_ == 0 || owner_ != threadId)
            return;
        owner_ = 0;
        count_ = 0;
        abandoned_ = true;
        WakeWaiters();
    }

private:
    DWORD owner_;
    DWORD count_;
    bool abandoned_ = false;
};

// Lets a named open reject an existing name that belongs to another kind of object.
bool IsMutex(KernelObject &object)
{
    return dynamic_cast<Mutex *>(&object) != nullptr;
}

// Every mutex made, so that the end of a thread can abandon those it owns.
// Guarded by WaitLock(); expired entries are dropped as the list grows.
struct MutexList {
    // Weak pointers, so the list never keeps a closed mutex alive.
    std::vector<std::weak_ptr<Mutex>> mutexes;
    size_t pruneAt = 64;

    void Add(const std::shared_ptr<Mutex> &mutex)
    {
        // Pruning doubles the threshold from the live count: with 40 live entries out of 64 the
        // next prune waits until 80, but it never drops below 64.
        if (mutexes.size() >= pruneAt) {
            std::erase_if(mutexes, [](const auto &m) { return m.expired(); });
            pruneAt = std::max<size_t>(64, mutexes.size() * 2);
        }
        mutexes.push_back(mutex);
    }
};

MutexList &AllMutexes()
{
    static auto *list = new MutexList;
    return *list;
}

std::shared_ptr<Mutex> MakeMutex(bool initialOwner)
{
    auto mutex = std::make_shared<Mutex>(initialOwner ? CurrentThreadId() : 0);
    std::lock_guard<std::mutex> lock(WaitLock());
    AllMutexes().Add(mutex);
    return mutex;
}

} // namespace

void AbandonMutexesOf(DWORD threadId)
{
    // Takes no lock itself; the list is guarded by WaitLock(), which the caller must hold.
    for (auto &weak : AllMutexes().mutexes) {
        if (auto mutex = weak.lock())
            mutex->AbandonBy(threadId);
    }
}

bool NamedMutexHeld(std::u16string_view name)
{
    // False when the name is unknown or names something other than a mutex.
    auto mutex = std::dynamic_pointer_cast<Mutex>(SyncObjectNames().Find(name));
    if (!mutex)
        return false;
    std::lock_guard<std::mutex> lock(WaitLock());
    return mutex->OwnedBy(CurrentThreadId());
}

} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 mutexes
// ---------------------------------------------------------------------------

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                               LPCWSTR lpName)
{
    using namespace hosted;
    // Opening an existing named mutex ignores bInitialOwner.
    auto make = [&]() -> std::shared_ptr<KernelObject> { return MakeMutex(bInitialOwner != FALSE); };
    std::u16string_view name = NameOf(lpName);
    // Unnamed mutexes are never shared: each call makes a new one.
    if (name.empty()) {
        HANDLE handle = InsertHandle(make());
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    return SyncObjectNames().Open(name, true, make, IsMutex);
}

extern "C" BOOL ReleaseMutex(HANDLE hMutex)
{
    using namespace hosted;
    auto mutex = LookupHandleAs<Mutex>(hMutex);
    if (!mutex)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> lock(WaitLock());
    // A free mutex or one owned by another thread both fail here with ERROR_NOT_OWNER.
    if (!mutex->Release(CurrentThreadId()))
        return Fail(ERROR_NOT_OWNER, FALSE);
    return TRUE;
}
