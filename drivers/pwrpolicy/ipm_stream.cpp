// Power-policy driver stream entries: starting and stopping the four activities, and the device power I/O-control codes.
#include "pwrpolicy_internal.h"

#include <pkfuncs.h>
#include <pm.h>

#define IPM_API extern "C" __declspec(dllexport)

// TRUE only from the end of a successful IPM_Init until IPM_Deinit begins. The boot thread reads
// it before it releases its hold.
volatile LONG g_IpmInitialised = FALSE;

namespace {

// The one device context.
constexpr DWORD_PTR kDeviceContext = 1;

// The records are allocated zero-filled. Every handle, id and flag therefore starts as NULL, 0 or
// FALSE, which each Stop function treats as nothing to undo.
struct Activities {
    BootHold *bootHold;
    IdleProfiler *profiler;
    Notifications *notifications;
    UserActivity *userActivity;
};

// A non-null bootHold marks the driver as loaded, and IPM_Init refuses a second load while it is
// set.
Activities g_activities;

// Stops what runs, in the order boot hold, notifications, idle profiler,
// user activity, and frees the records.
void StopAll()
{
    Activities &a = g_activities;
    if (a.bootHold)
        BootHold_Stop(a.bootHold);
    if (a.notifications)
        Notifications_Stop(a.notifications);
    if (a.profiler)
        IdleProfiler_Stop(a.profiler);
    if (a.userActivity)
        UserActivity_Stop(a.userActivity);
    LocalFree(a.bootHold);
    LocalFree(a.notifications);
    LocalFree(a.profiler);
    LocalFree(a.userActivity);
    // Clearing the pointers lets a later IPM_Init pass the already-loaded check at 311.
    a = Activities{};
}

template <class T>
T *AllocRecord()
{
    return static_cast<T *>(LocalAlloc(LPTR, sizeof(T)));
}

// IOCTL_POWER_GET and IOCTL_POWER_SET: a 4-byte state in the output buffer.
DWORD PowerState(UserActivity *activity, DWORD code, PBYTE pBufOut, DWORD dwLenOut,
                 PDWORD pdwActualOut)
{
    // The output buffer carries the state both ways. IOCTL_POWER_SET reads the state from it and
    // then writes back the state actually kept.
    if (!pBufOut || dwLenOut != sizeof(DWORD) || !pdwActualOut || !activity)
        return ERROR_INVALID_PARAMETER;
    DWORD state = 0;
    // For example, a SET of 3 (D3) stores 4 and writes 4 back into the buffer. A SET of 5 fails,
    // and so does -1, which compares as 0xFFFFFFFF.
    if (code == IOCTL_POWER_SET && !CeSafeCopyMemory(&state, pBufOut, sizeof(state)))
        return ERROR_INVALID_PARAMETER;
    DWORD result = ERROR_SUCCESS;
    EnterCriticalSection(&activity->lock);
    if (code == IOCTL_POWER_SET) {
        // States compare unsigned: D0..D4 only.  D3 is not kept: the
        // driver goes to D4 instead.
        if (state > static_cast<DWORD>(D4)) {
            result = ERROR_INVALID_PARAMETER;
        } else {
            if (state == static_cast<DWORD>(D3))
                state = D4;
            // powerState changes only if the write-back to the caller succeeds.
            if (CeSafeCopyMemory(pBufOut, &state, sizeof(state)))
                activity->powerState = state;
            else
                result = ERROR_INVALID_PARAMETER;
        }
    } else {
        state = activity->powerState;
        if (!CeSafeCopyMemory(pBufOut, &state, sizeof(state)))
            result = ERROR_INVALID_PARAMETER;
    }
    LeaveCriticalSection(&activity->lock);
    // The byte count is written only on success, and always as 4.
    if (result == ERROR_SUCCESS) {
        DWORD size = sizeof(DWORD);
        if (!CeSafeCopyMemory(pdwActualOut, &size, sizeof(size)))
            result = ERROR_INVALID_PARAMETER;
    }
    return result;
}

DWORD Capabilities(PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut)
{
    // Only D0 is reported. A larger buffer is accepted, and the actual size is given as
    // sizeof(POWER_CAPABILITIES).
    if (!pBufOut || dwLenOut < sizeof(POWER_CAPABILITIES) || !pdwActualOut)
        return ERROR_INVALID_PARAMETER;
    POWER_CAPABILITIES caps = {};
    caps.DeviceDx = DX_MASK(D0);
    DWORD size = sizeof(caps);
    if (!CeSafeCopyMemory(pBufOut, &caps, sizeof(caps)) ||
        !CeSafeCopyMemory(pdwActualOut, &size, sizeof(size)))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

} // namespace

// Waits without a time-out, so the caller must first set the flag or event that ends the thread.
void Ipm_JoinThread(HANDLE *thread)
{
    if (!*thread)
        return;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = NULL;
}

void Ipm_CloseHandle(HANDLE *handle)
{
    if (*handle) {
        CloseHandle(*handle);
        *handle = NULL;
    }
}

IPM_API DWORD_PTR IPM_Init(LPCWSTR pContext, LPCVOID lpvBusContext)
{
    IpmFlags flags;
    if (!IpmClient_QueryFlags(&flags) || !(flags & IPM_FLAG_ENABLED)) {
        RETAILMSG(ZONE_ERROR, (TEXT("IPM: power-management service is off or unreachable\r\n")));
        return 0;
    }
    if (g_activities.bootHold) {
        RETAILMSG(ZONE_ERROR, (TEXT("IPM: already loaded\r\n")));
        return 0;
    }
    // Held FALSE during start-up and set TRUE at 333 only after all four activities have started.
    InterlockedExchange(&g_IpmInitialised, FALSE);
    Activities &a = g_activities;
    a.bootHold = AllocRecord<BootHold>();
    a.profiler = AllocRecord<IdleProfiler>();
    a.notifications = AllocRecord<Notifications>();
    a.userActivity = AllocRecord<UserActivity>();
    if (!a.bootHold || !a.profiler || !a.notifications || !a.userActivity) {
        RETAILMSG(ZONE_ERROR, (TEXT("IPM: out of memory\r\n")));
        StopAll();
        return 0;
    }
    // Set so that IdleProfiler_Stop, when StopAll runs after BootHold_Start fails, does not treat
    // the zero-filled field as a SYSINTR to release.
    a.profiler->sysIntr = SYSINTR_UNDEFINED;
    // The first start that fails skips the rest. StopAll then calls all four Stop functions,
    // including those whose Start never ran.
    if (!BootHold_Start(a.bootHold) || !IdleProfiler_Start(a.profiler) ||
        !Notifications_Start(a.notifications) || !UserActivity_Start(a.userActivity)) {
        RETAILMSG(ZONE_ERROR, (TEXT("IPM: an activity failed to start\r\n")));
        StopAll();
        return 0;
    }
    InterlockedExchange(&g_IpmInitialised, TRUE);
    // IPM_Open hands back this nonzero context, which IPM_IOControl requires.
    return kDeviceContext;
}

IPM_API BOOL IPM_Deinit(DWORD_PTR hDeviceContext)
{
    // Cleared before the activities stop, so a boot thread at the end of its hold does not release
    // it.
    InterlockedExchange(&g_IpmInitialised, FALSE);
    StopAll();
    return TRUE;
}

IPM_API DWORD_PTR IPM_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode)
{
    return hDeviceContext;
}

IPM_API BOOL IPM_Close(DWORD_PTR hOpenContext)
{
    return 1;
}

// Read, Write and Seek, like Close, do nothing and return 1.
IPM_API DWORD IPM_Read(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count)
{
    return 1;
}

IPM_API DWORD IPM_Write(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count)
{
    return 1;
}

IPM_API DWORD IPM_Seek(DWORD_PTR hOpenContext, LONG Amount, DWORD Type)
{
    return 1;
}

IPM_API BOOL IPM_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                           PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut)
{
    if (!hOpenContext)
        return FALSE;
    DWORD result = ERROR_INVALID_PARAMETER;
    switch (dwCode) {
    case IOCTL_POWER_CAPABILITIES:
        result = Capabilities(pBufOut, dwLenOut, pdwActualOut);
        break;
    case IOCTL_POWER_GET:
    case IOCTL_POWER_SET:
        result = PowerState(g_activities.userActivity, dwCode, pBufOut, dwLenOut, pdwActualOut);
        break;
    // Succeeds for any state, without reading the buffers.
    case IOCTL_POWER_QUERY:
        result = ERROR_SUCCESS;
        break;
    default:
        break;
    }
    // The result is also left as the last error. Unknown codes fail with ERROR_INVALID_PARAMETER.
    SetLastError(result);
    return result == ERROR_SUCCESS;
}
