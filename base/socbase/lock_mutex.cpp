// Named-mutex lock: each Lock opens the mutex by name, each Unlock or failed wait closes it.
#include "ilock.h"

namespace {

constexpr size_t kMaxNameChars = 63;

} // namespace

CMutex::CMutex(const WCHAR *name, DWORD timeout) : m_handle(nullptr), m_timeout(timeout)
{
    if (name && name[0]) {
        wcsncpy(m_name, name, kMaxNameChars);
        m_name[kMaxNameChars] = 0;
        return;
    }
    // No name: make one no other object can know, so the mutex is private.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    swprintf(m_name, TEXT("ILock_CMutex_%08x.%08x.%08x.%08x"), GetCurrentProcessId(),
             GetCurrentThreadId(), GetTickCount(), counter.LowPart);
}

// Releases nothing: a holder unlocks before the object is deleted.
CMutex::~CMutex() {}

BOOL CMutex::Lock()
{
    m_handle = CreateMutexW(nullptr, FALSE, m_name);
    if (!m_handle)
        return FALSE;
    DWORD result = WaitForSingleObject(m_handle, m_timeout);
    if (result == WAIT_OBJECT_0)
        return TRUE;
    // An abandoned mutex is now ours: release it before letting go of the
    // handle, or no one could ever take it again.
    if (result == WAIT_ABANDONED)
        ReleaseMutex(m_handle);
    CloseHandle(m_handle);
    m_handle = nullptr;
    return FALSE;
}

BOOL CMutex::Unlock()
{
    if (!m_handle)
        return FALSE;
    BOOL released = ReleaseMutex(m_handle);
    CloseHandle(m_handle);
    m_handle = nullptr;
    return released;
}
