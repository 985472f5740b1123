// CPLD access unit: the "Flash Control" lock pair, made on first use and kept for the life of the module.
#include "cpldaccess.h"

namespace {

// The mutex of this module's copy of the unit; never closed.
HANDLE g_flashControl = nullptr;

// The mutex as the first user stored it (NULL before); read interlocked,
// since another thread may be storing it.
HANDLE FlashControl()
{
    return InterlockedCompareExchangePointer(&g_flashControl, nullptr, nullptr);
}

} // namespace

BOOL CPLDLock(void)
{
    HANDLE mutex = FlashControl();
    if (!mutex) {
        HANDLE made = CreateMutexW(nullptr, FALSE, CPLD_MUTEX_NAME);
        if (!made)
            return FALSE;
        // Two first users at once keep one handle between them.
        mutex = InterlockedCompareExchangePointer(&g_flashControl, made, nullptr);
        if (mutex)
            CloseHandle(made);
        else
            mutex = made;
    }
    // An owner that ended without releasing it leaves the mutex to us: the
    // CPLD's registers need no repair, so that is a normal take.
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
}

void CPLDUnlock(void)
{
    if (HANDLE mutex = FlashControl())
        ReleaseMutex(mutex);
}
