// User activity: the client "UAR:" asks for a floor of "624MHz" while the power manager reports the user active, and withdraws it when inactive.
#include "pwrpolicy_internal.h"

namespace {

const WCHAR kActiveEvent[] = TEXT("PowerManager/UserActivity_Active");
const WCHAR kInactiveEvent[] = TEXT("PowerManager/UserActivity_Inactive");

// Each active report resets its event and sends a request for the floor, even when one is already
// held. An inactive report sends a release only when a request succeeded (raised), so repeated
// inactivity sends nothing more.
DWORD WINAPI UserActivityThread(LPVOID parameter)
{
    UserActivity *activity = static_cast<UserActivity *>(parameter);
    // The power manager's manual-reset events, made here if missing.
    HANDLE active = CreateEventW(NULL, TRUE, FALSE, kActiveEvent);
    HANDLE inactive = CreateEventW(NULL, TRUE, FALSE, kInactiveEvent);
    // Without both events the thread ends at once; Stop still joins it and closes stop.
    if (!active || !inactive) {
        Ipm_CloseHandle(&active);
        Ipm_CloseHandle(&inactive);
        return 0;
    }
    BOOL raised = FALSE;
    HANDLE waits[3] = {active, inactive, activity->stop};
    for (;;) {
        DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            // The event is reset before the request, so a report that arrives during the request
            // wakes the loop again and is not lost.
            ResetEvent(active);
            if (IpmClient_RequestMinOp(activity->id, IPM_OP_624MHZ) == IPM_OK)
                raised = TRUE;
        } else if (woken == WAIT_OBJECT_0 + 1) {
            ResetEvent(inactive);
            if (raised && IpmClient_ReleaseMinOp(activity->id) == IPM_OK)
                raised = FALSE;
        } else {
            // The stop event and a failed wait both end the loop.
            break;
        }
    }
    Ipm_CloseHandle(&active);
    Ipm_CloseHandle(&inactive);
    return 0;
}

} // namespace

BOOL UserActivity_Start(UserActivity *activity)
{
    // The lock is made first and marked by lockReady, so Stop can delete it on any failure path.
    InitializeCriticalSection(&activity->lock);
    activity->lockReady = TRUE;
    activity->powerState = D0;
    if (IpmClient_Register(TEXT("UAR:"), &activity->id) != IPM_OK) {
        UserActivity_Stop(activity);
        return FALSE;
    }
    activity->registered = TRUE;
    IpmClient_SetLpmApproval(activity->id, LPM_MASK_ALL);
    activity->stop = CreateEventW(NULL, FALSE, FALSE, NULL);
    // When the stop event is missing, thread keeps its earlier value, which must be NULL, so the
    // check below covers both failures.
    if (activity->stop)
        activity->thread = CreateThread(NULL, 0, UserActivityThread, activity, 0, NULL);
    if (!activity->thread) {
        UserActivity_Stop(activity);
        return FALSE;
    }
    CeSetThreadPriority(activity->thread, IPM_USER_ACTIVITY_PRIORITY);
    return TRUE;
}

void UserActivity_Stop(UserActivity *activity)
{
    // The thread ends before its client goes: it may be in a request.
    if (activity->stop)
        SetEvent(activity->stop);
    Ipm_JoinThread(&activity->thread);
    Ipm_CloseHandle(&activity->stop);
    if (activity->registered) {
        IpmClient_Unregister(&activity->id);
        activity->registered = FALSE;
    }
    // lockReady keeps a second Stop, or a Stop on a record that never started, from deleting the
    // section.
    if (activity->lockReady) {
        DeleteCriticalSection(&activity->lock);
        activity->lockReady = FALSE;
    }
}
