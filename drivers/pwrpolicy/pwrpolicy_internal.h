// Power-policy driver internals: the four activity records, their start and stop, and the driver-wide state they share.
#pragma once

#include <windows.h>

#include "ipmclient.h"

#define ZONE_INIT DEBUGZONE(0)
#define ZONE_ACTIVITY DEBUGZONE(1)
#define ZONE_WARNING DEBUGZONE(14)
#define ZONE_ERROR DEBUGZONE(15)

// Thread priorities (CeSetThreadPriority).
#define IPM_USER_ACTIVITY_PRIORITY 151
#define IPM_BUSY_LOOP_PRIORITY 253

// Boot hold: releases the boot-time floor once the shell is up.
typedef struct BootHold {
    HANDLE shellReady;  // "SYSTEM/ShellAPIReady"
    HANDLE stop;        // ends the boot and busy-loop threads early
    HANDLE thread;
    HANDLE busyThread;  // flag bit 2 only
    volatile LONG stopping;
} BootHold;

// Idle profiler: ticks the service once per profiler interrupt.
typedef struct IdleProfiler {
    HANDLE interruptEvent;
    DWORD sysIntr;      // SYSINTR_UNDEFINED once released
    HANDLE thread;
    IpmClientId id;     // "IdleProfiler", 0 when not registered
    I2cClient *i2c;     // the activity's own client of "I2C2:"
    volatile LONG stopping;
} IdleProfiler;

// Power and device notifications.
#define IPM_DEVICE_CLASSES 3
typedef struct Notifications {
    HANDLE powerQueue;
    HANDLE deviceQueue;
    HANDLE stop;
    HANDLE deviceRequests[IPM_DEVICE_CLASSES];
    HANDLE powerRequest;
    HANDLE thread;
} Notifications;

// User activity: "UAR:" raises the floor while the user is active.  Its
// lock also guards the recorded device power state.
typedef struct UserActivity {
    HANDLE stop;
    HANDLE thread;
    IpmClientId id;
    DWORD powerState;   // CEDEVICE_POWER_STATE, D0 at start
    CRITICAL_SECTION lock;
    BOOL lockReady;
    BOOL registered;
} UserActivity;

// Set as the last step of a successful IPM_Init.
extern volatile LONG g_IpmInitialised;

// Reads a flag that another thread changes with an interlocked call.
inline LONG Ipm_ReadFlag(volatile LONG *flag)
{
    return InterlockedCompareExchange(flag, 0, 0);
}

// Each Start returns FALSE after undoing what it did; each Stop ends the
// activity's threads, waits for them and frees what they used, and may be
// called on a record that never started.
BOOL BootHold_Start(BootHold *hold);
void BootHold_Stop(BootHold *hold);
BOOL IdleProfiler_Start(IdleProfiler *profiler);
void IdleProfiler_Stop(IdleProfiler *profiler);
BOOL Notifications_Start(Notifications *notifications);
void Notifications_Stop(Notifications *notifications);
BOOL UserActivity_Start(UserActivity *activity);
void UserActivity_Stop(UserActivity *activity);

// Ends a thread: waits for it and closes its handle (NULL: nothing).
void Ipm_JoinThread(HANDLE *thread);
// Closes a handle and forgets it (NULL: nothing).
void Ipm_CloseHandle(HANDLE *handle);
