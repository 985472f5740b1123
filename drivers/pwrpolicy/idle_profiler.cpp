// Idle profiler: when the service offers it, the client "IdleProfiler" gets a SYSINTR for IRQ 15 and passes each profiler interrupt on as one tick, under the PMIC and bus locks.
#include "pwrpolicy_internal.h"

#include <pkfuncs.h>
#include <pmicctl.h>

namespace {

constexpr DWORD kProfilerIrq = 15;
// Sent as the first argument of the start command at 153, with the SYSINTR as the second.
constexpr DWORD kProfilerPeriod = 32000;

// Each wake of the auto-reset interrupt event sends one tick. The stopping flag is checked before
// the wait and again after it, so the SetEvent from IdleProfiler_Stop ends the loop without
// sending a tick. A failed wait also ends the thread.
DWORD WINAPI ProfilerThread(LPVOID parameter)
{
    IdleProfiler *profiler = static_cast<IdleProfiler *>(parameter);
    while (!Ipm_ReadFlag(&profiler->stopping)) {
        if (WaitForSingleObject(profiler->interruptEvent, INFINITE) != WAIT_OBJECT_0)
            break;
        if (Ipm_ReadFlag(&profiler->stopping))
            break;
        // Only sizeof(DWORD) of this command is passed at 107, so only the command code reaches
        // the HAL and the two zero arguments are not read.
        IpmCommand tick = {IPM_CMD_IDLE_PROFILER_TICK, {0, 0}};
        // The PMIC lock is taken before the I2C client lock, and the two are released in the
        // reverse order.
        PMIC_Lock();
        I2cClient_Lock(profiler->i2c);
        KernelIoControl(IOCTL_HAL_IPM_COMMAND, &tick, sizeof(DWORD), NULL, 0, NULL);
        I2cClient_Unlock(profiler->i2c);
        PMIC_UnLock();
    }
    return 0;
}

// IdleProfiler_Stop checks each handle, SYSINTR and id before undoing it, so it can clear up after
// a failure at any step of IdleProfiler_Start.
BOOL Fail(IdleProfiler *profiler)
{
    IdleProfiler_Stop(profiler);
    return FALSE;
}

} // namespace

// Returns FALSE only if the flags query or a setup step fails. If the service does not offer the
// profiler, it returns TRUE with nothing set up. The start command goes last, so ticks begin only
// once the thread is running.
BOOL IdleProfiler_Start(IdleProfiler *profiler)
{
    profiler->stopping = FALSE;
    // Set before anything can fail, so a Fail call before the request at 143 releases no SYSINTR.
    profiler->sysIntr = SYSINTR_UNDEFINED;
    IpmFlags flags;
    if (!IpmClient_QueryFlags(&flags))
        return FALSE;
    if (!(flags & IPM_FLAG_IDLE_PROFILER))
        return TRUE;
    if (IpmClient_Register(TEXT("IdleProfiler"), &profiler->id) != IPM_OK) {
        // Cleared so that IdleProfiler_Stop does not unregister an id that was never granted.
        profiler->id = 0;
        return Fail(profiler);
    }
    // A client that is already open is reused.
    if (!profiler->i2c)
        profiler->i2c = I2cClient_Open(TEXT("I2C2:"));
    if (!profiler->i2c)
        return Fail(profiler);
    profiler->interruptEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (!profiler->interruptEvent)
        return Fail(profiler);
    DWORD irq = kProfilerIrq;
    if (!KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof(irq), &profiler->sysIntr,
                         sizeof(profiler->sysIntr), NULL)) {
        // Reset because the failed call may have written to it, and IdleProfiler_Stop would then
        // release that value.
        profiler->sysIntr = SYSINTR_UNDEFINED;
        return Fail(profiler);
    }
    if (!InterruptInitialize(profiler->sysIntr, profiler->interruptEvent, NULL, 0))
        return Fail(profiler);
    profiler->thread = CreateThread(NULL, 0, ProfilerThread, profiler, 0, NULL);
    if (!profiler->thread)
        return Fail(profiler);
    IpmCommand start = {IPM_CMD_START_IDLE_PROFILER, {kProfilerPeriod, profiler->sysIntr}};
    if (!KernelIoControl(IOCTL_HAL_IPM_COMMAND, &start, sizeof(start), NULL, 0, NULL))
        return Fail(profiler);
    return TRUE;
}

void IdleProfiler_Stop(IdleProfiler *profiler)
{
    // The flag is set before the event, so the woken thread sees it and exits.
    InterlockedExchange(&profiler->stopping, TRUE);
    if (profiler->interruptEvent)
        SetEvent(profiler->interruptEvent);
    // The thread may send one last tick; it ends before its event goes.
    Ipm_JoinThread(&profiler->thread);
    Ipm_CloseHandle(&profiler->interruptEvent);
    if (profiler->sysIntr != SYSINTR_UNDEFINED) {
        InterruptDisable(profiler->sysIntr);
        KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &profiler->sysIntr, sizeof(profiler->sysIntr),
                        NULL, 0, NULL);
        profiler->sysIntr = SYSINTR_UNDEFINED;
    }
    // A reload registers again: the slot is given back here.
    if (profiler->id) {
        IpmClient_Unregister(&profiler->id);
        profiler->id = 0;
    }
    if (profiler->i2c) {
        I2cClient_Close(profiler->i2c);
        profiler->i2c = NULL;
    }
}
