// Critical sections: recursive locks kept in the caller's CRITICAL_SECTION, with CE's readable owner and nesting fields.
#include <hosted/threads.h>
#include <winbase.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The sections the calling thread owns, in the order it took them.
thread_local std::vector<LPCRITICAL_SECTION> t_held;

static_assert(sizeof(std::mutex) <= sizeof(CRITICAL_SECTION::Storage));
static_assert(alignof(std::mutex) <= alignof(void *));

std::mutex &LockOf(LPCRITICAL_SECTION cs)
{
    return *std::launder(reinterpret_cast<std::mutex *>(cs->Storage));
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

} // namespace

namespace hosted {

std::vector<const void *> HeldCriticalSections()
{
    return {t_held.begin(), t_held.end()};
}

} // namespace hosted

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    lpCriticalSection->LockCount = 0;
    lpCriticalSection->OwnerThread = nullptr;
    new (lpCriticalSection->Storage) std::mutex;
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (OwnedByCaller(lpCriticalSection))
        DropOwnership(lpCriticalSection);
    LockOf(lpCriticalSection).~mutex();
    lpCriticalSection->LockCount = 0;
    lpCriticalSection->OwnerThread = nullptr;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (OwnedByCaller(lpCriticalSection)) {
        __atomic_add_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_RELAXED);
        return;
    }
    LockOf(lpCriticalSection).lock();
    TakeOwnership(lpCriticalSection);
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (OwnedByCaller(lpCriticalSection)) {
        __atomic_add_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_RELAXED);
        return TRUE;
    }
    if (!LockOf(lpCriticalSection).try_lock())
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
    __atomic_store_n(&lpCriticalSection->OwnerThread, HANDLE(nullptr), __ATOMIC_RELEASE);
    LockOf(lpCriticalSection).unlock();
}
