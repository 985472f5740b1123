// Critical-section lock; also compiled on its own into the heap driver and its library.
#include "ilock.h"

CCriticalSection::CCriticalSection()
{
    InitializeCriticalSection(&m_cs);
}

CCriticalSection::~CCriticalSection()
{
    DeleteCriticalSection(&m_cs);
}

BOOL CCriticalSection::Lock()
{
    EnterCriticalSection(&m_cs);
    return TRUE;
}

BOOL CCriticalSection::Unlock()
{
    LeaveCriticalSection(&m_cs);
    return TRUE;
}
