// The per-thread last error of Win32 calls.
#include <winbase.h>

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD GetLastError(void)
{
    return t_lastError;
}

extern "C" void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}
