// Boot hold: 30 s after the shell is up (at most 5 minutes after loading), the client "BootInitialize" approves every low-power mode and releases its floor; and the busy-loop thread when the service asks for it.
#include "pwrpolicy_internal.h"

namespace {

const WCHAR kShellReadyEvent[] = TEXT("SYSTEM/ShellAPIReady");
constexpr DWORD kShellWaitMs = 300000;
constexpr DWORD kHoldMs = 30000;

DWORD WINAPI BootThread(LPVOID parameter)
{
    BootHold *hold = static_cast<BootHold *>(parameter);
    // A time-out counts as the shell being up.
    HANDLE waits[2] = {hold->stop, hold->shellReady};
    if (WaitForMultipleObjects(2, waits, FALSE, kShellWaitMs) == WAIT_OBJECT_0)
        return 0;
    // The hold itself; an unload ends it early.  The load is looked at
    // after it, so a shell that was up before the load finished still
    // releases the hold.
    if (WaitForSingleObject(hold->stop, kHoldMs) != WAIT_TIMEOUT ||
        !Ipm_ReadFlag(&g_IpmInitialised))
        return 0;
    IpmClientId id = 0;
    if (IpmClient_Register(TEXT("BootInitialize"), &id) == IPM_OK) {
        IpmClient_SetLpmApproval(id, LPM_MASK_ALL);
        IpmClient_ReleaseMinOp(id);
        IpmClient_Unregister(&id);
    }
    RETAILMSG(ZONE_ACTIVITY, (TEXT("IPM: boot hold released\r\n")));
    return 0;
}

// Runs without waiting or yielding until the driver unloads.
DWORD WINAPI BusyLoopThread(LPVOID parameter)
{
    BootHold *hold = static_cast<BootHold *>(parameter);
    while (!Ipm_ReadFlag(&hold->stopping)) {
    }
    return 0;
}

} // namespace

BOOL BootHold_Start(BootHold *hold)
{
    hold->stopping = FALSE;
    // Made manual-reset, as the shell makes it: once set it stays set, so a
    // shell that is up before the driver loads still releases the hold.
    hold->shellReady = CreateEventW(NULL, TRUE, FALSE, kShellReadyEvent);
    hold->stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!hold->shellReady || !hold->stop) {
        BootHold_Stop(hold);
        return FALSE;
    }
    hold->thread = CreateThread(NULL, 0, BootThread, hold, 0, NULL);
    IpmFlags flags;
    BOOL ok = hold->thread != NULL && IpmClient_QueryFlags(&flags);
    if (ok && (flags & IPM_FLAG_BUSY_LOOP)) {
        hold->busyThread = CreateThread(NULL, 0, BusyLoopThread, hold, 0, NULL);
        ok = hold->busyThread != NULL;
        if (ok)
            CeSetThreadPriority(hold->busyThread, IPM_BUSY_LOOP_PRIORITY);
    }
    if (!ok) {
        BootHold_Stop(hold);
        return FALSE;
    }
    return TRUE;
}

void BootHold_Stop(BootHold *hold)
{
    // The private stop event ends the threads; the shell's event is never
    // set here, since others wait on it too.
    InterlockedExchange(&hold->stopping, TRUE);
    if (hold->stop)
        SetEvent(hold->stop);
    Ipm_JoinThread(&hold->thread);
    Ipm_JoinThread(&hold->busyThread);
    Ipm_CloseHandle(&hold->stop);
    Ipm_CloseHandle(&hold->shellReady);
}
