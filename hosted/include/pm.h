// CE power manager and device notifications: system power states and their broadcasts, device power I/O-control codes and records, and device-class notifications.
#pragma once

#include <wintypes.h>
#include <winerror.h>

// ---------------------------------------------------------------------------
// Power notifications
// ---------------------------------------------------------------------------

// Message (and RequestPowerNotifications flag) of a POWER_BROADCAST.
#define PBT_TRANSITION 0x00000001      // the system power state changes
#define PBT_RESUME 0x00000002          // the system resumed from suspend
#define PBT_POWERSTATUSCHANGE 0x00000004
#define PBT_POWERINFOCHANGE 0x00000008
#define POWER_NOTIFY_ALL 0xFFFFFFFF

// System power state flags and SetSystemPowerState options.
#define POWER_STATE_ON 0x00010000
#define POWER_STATE_OFF 0x00020000
#define POWER_STATE_CRITICAL 0x00040000
#define POWER_STATE_BOOT 0x00080000
#define POWER_STATE_IDLE 0x00100000
#define POWER_STATE_SUSPEND 0x00200000
#define POWER_STATE_RESET 0x00800000
#define POWER_FORCE 0x00001000

// One notification as read from the queue: Length bytes of state name
// (with its terminator) follow the header.
typedef struct _POWER_BROADCAST {
    DWORD Message;
    DWORD Flags;
    DWORD Length;
    WCHAR SystemPowerState[1];
} POWER_BROADCAST, *PPOWER_BROADCAST;

// ---------------------------------------------------------------------------
// Device power I/O-control codes
// ---------------------------------------------------------------------------

#define IOCTL_POWER_CAPABILITIES 0x00321000
#define IOCTL_POWER_GET 0x00321004
#define IOCTL_POWER_SET 0x00321008
#define IOCTL_POWER_QUERY 0x0032100C

// Bit per device power state: DX_MASK(D0) = 0x01.
#define DX_MASK(dx) (0x00000001u << (dx))

// 48 bytes.
typedef struct _POWER_CAPABILITIES {
    UCHAR DeviceDx;
    UCHAR WakeFromDx;
    UCHAR InrushDx;
    DWORD Power[5];
    DWORD Latency[5];
    DWORD Flags;
} POWER_CAPABILITIES, *PPOWER_CAPABILITIES;

// ---------------------------------------------------------------------------
// Device notifications
// ---------------------------------------------------------------------------

// One device of a class arriving or leaving; cbName bytes of name follow.
typedef struct _DEVDETAIL {
    GUID guidDevClass;
    DWORD dwReserved;
    BOOL fAttached;
    int cbName;
    WCHAR szName[1];
} DEVDETAIL, *PDEVDETAIL;

extern "C" {

// Asks the power manager to post POWER_BROADCAST records for the messages
// in Flags to the queue (a read end of the caller's).  NULL on failure
// (ERROR_INVALID_PARAMETER for a handle that is no queue).
HANDLE RequestPowerNotifications(HANDLE hMsgQ, DWORD Flags);
// Ends a request; ERROR_SUCCESS, or ERROR_INVALID_HANDLE.
DWORD StopPowerNotifications(HANDLE h);

// Asks for a system power state by name or by flags.  Recorded; POWER_FORCE
// changes nothing else here.  ERROR_SUCCESS.
DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options);

// Asks the device manager to post a DEVDETAIL for each device of the class
// that arrives or leaves (and, with fAll, for each present now).
HANDLE RequestDeviceNotifications(LPCGUID devclass, HANDLE hMsgQ, BOOL fAll);
BOOL StopDeviceNotifications(HANDLE h);

} // extern "C"
