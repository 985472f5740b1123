// Wake sources (KernelIoControl IOCTL_HAL_ENABLE_WAKE / IOCTL_HAL_DISABLE_WAKE): the SYSINTRs whose interrupt may end a suspend.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>
#include <hosted/oal.h>

#include <algorithm>
#include <mutex>

namespace hosted::oal {

namespace {

struct State {
    std::mutex lock;
    std::vector<DWORD> sources; // in the order they were enabled
};

State &S()
{
    static State *state = new State;
    return *state;
}

// In: the SYSINTR DWORD; it must be allocated.  No output.
BOOL WakeIoctl(DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD returned)
{
    DWORD sysIntr;
    if (!in || inSize < sizeof(sysIntr) || !SafeCopy(&sysIntr, in, sizeof sysIntr) ||
        SysIntrToIrqs(sysIntr).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard lock(S().lock);
        auto &sources = S().sources;
        auto at = std::find(sources.begin(), sources.end(), sysIntr);
        if (code == IOCTL_HAL_ENABLE_WAKE && at == sources.end())
            sources.push_back(sysIntr);
        else if (code == IOCTL_HAL_DISABLE_WAKE && at != sources.end())
            sources.erase(at);
    }
    if (returned)
        *returned = 0;
    return TRUE;
}

const bool g_registered = [] {
    RegisterIoctl(IOCTL_HAL_ENABLE_WAKE, WakeIoctl);
    RegisterIoctl(IOCTL_HAL_DISABLE_WAKE, WakeIoctl);
    return true;
}();

} // namespace

std::vector<DWORD> WakeSources()
{
    std::lock_guard lock(S().lock);
    return S().sources;
}

bool IsWakeSource(DWORD sysIntr)
{
    std::lock_guard lock(S().lock);
    return std::find(S().sources.begin(), S().sources.end(), sysIntr) != S().sources.end();
}

} // namespace hosted::oal
