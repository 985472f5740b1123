// Lock exports: create, take, release and delete lock objects; yield and atomic swap.
#include <new>

#include "socbase.h"

namespace {

// NULL, and the value the client stub hands out when it cannot reach this
// library, name no lock object.
bool IsLockObject(ILock *lock)
{
    return lock && lock != CTX_INVALID_LOCK;
}

constexpr DWORD kYieldMs = 5;

} // namespace

SOCBASE_API ILock *PXA_CTX_CreateLock3(CtxLockType type, DWORD timeout, const WCHAR *name)
{
    switch (type) {
    case CTX_LOCK_CRITICAL_SECTION:
        return new (std::nothrow) CCriticalSection();
    case CTX_LOCK_MUTEX:
        return new (std::nothrow) CMutex(name, timeout);
    }
    return nullptr;
}

SOCBASE_API void PXA_CTX_DeleteLock(ILock *lock)
{
    if (IsLockObject(lock))
        delete lock;
}

SOCBASE_API BOOL PXA_CTX_DoLock(ILock *lock)
{
    return IsLockObject(lock) ? lock->Lock() : FALSE;
}

SOCBASE_API BOOL PXA_CTX_DoUnlock(ILock *lock)
{
    return IsLockObject(lock) ? lock->Unlock() : FALSE;
}

SOCBASE_API void PXA_CTX_Yield()
{
    Sleep(kYieldMs);
}

SOCBASE_API LONG PXA_CTX_Swap(LONG volatile *target, LONG value)
{
    return InterlockedExchange(target, value);
}
