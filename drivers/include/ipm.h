// The kernel's power-management service (IPM) as its clients see it: the command code, the commands, client ids, operating points, low-power modes, the flag word and the status record.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <stddef.h>

// KernelIoControl code of the service (FILE_DEVICE_HAL function 4001):
// input an IpmCommand (IpmRegisterCommand for IPM_CMD_REGISTER).
#define IOCTL_HAL_IPM_COMMAND CTL_CODE(FILE_DEVICE_HAL, 4001, METHOD_BUFFERED, FILE_ANY_ACCESS) // 0x01013E84

// Commands: the first input word.
enum : DWORD {
    IPM_CMD_QUERY_FLAGS = 0,          // {0}; out: IpmFlags
    IPM_CMD_GET_LPM_MASK_ADDRESS = 1, // {1}; out: physical address of IpmLpmApprovalMasks
    IPM_CMD_REGISTER = 2,             // {2, name}; out: IpmClientId
    IPM_CMD_UNREGISTER = 3,           // {3}; out buffer: the IpmClientId to free
    IPM_CMD_REQUEST_MIN_OP = 4,       // {4, OperatingPoint, IpmClientId}
    IPM_CMD_RELEASE_MIN_OP = 5,       // {5, IpmClientId}
    IPM_CMD_6 = 6,                    // {6, 0, IpmClientId}
    IPM_CMD_7 = 7,                    // {7, 0, IpmClientId}
    IPM_CMD_START_IDLE_PROFILER = 8,  // {8, 32000, SYSINTR}
    IPM_CMD_IDLE_PROFILER_TICK = 9,   // {9}
    IPM_CMD_10 = 10,                  // {10, value, 0}
    IPM_CMD_GET_STATUS = 11,          // {11}; out: IpmStatus
    IPM_CMD_12 = 12,                  // {12}; out: a DWORD
};

// A command and up to two argument words; unused words are 0.
typedef struct IpmCommand {
    DWORD command;
    DWORD arg[2];
} IpmCommand;

// IPM_CMD_REGISTER: the command and the client's NUL-terminated name (at
// most IPM_CLIENT_NAME_CHARS characters with the terminator).
typedef struct IpmRegisterCommand {
    DWORD command;
    const WCHAR *name;
} IpmRegisterCommand;

// Result of the client library (and of the gateway's user-side client).
typedef DWORD IpmResult;
enum : IpmResult {
    IPM_OK = 0,
    IPM_ERR_FAILED = 1,         // a kernel call, the bus client, the mask mapping or update failed
    IPM_ERR_NULL_ARGUMENT = 2,
    IPM_ERR_CLIENT_ID = 3,      // an IpmClientId outside IPM_CLIENT_ID_FIRST..IPM_CLIENT_ID_LAST
    IPM_ERR_SERVICE_OFF = 5,    // IpmFlags bit 0 clear
};

// Client ids: IPM_CLIENT_ID_FIRST + slot; the client's bit in every mask is
// 1 << slot.
typedef DWORD IpmClientId;
#define IPM_MAX_CLIENTS 32u
#define IPM_CLIENT_ID_FIRST 0x1700u
#define IPM_CLIENT_ID_LAST (IPM_CLIENT_ID_FIRST + IPM_MAX_CLIENTS - 1)
#define IPM_CLIENT_NAME_CHARS 64u

// CPU operating points.
typedef DWORD OperatingPoint;
enum : OperatingPoint {
    IPM_OP_156MHZ = 0,
    IPM_OP_400MHZ = 1,
    IPM_OP_624MHZ = 2,
    IPM_OP_800MHZ = 3,
    IPM_OP_1GHZ = 4,
    IPM_OP_1200MHZ = 5,
};
#define IPM_OPERATING_POINTS 6u

// Low-power modes and the approval mask of a client (bit i: mode i).
typedef DWORD LowPowerMode;
enum : LowPowerMode {
    LPM_APP_SUBSYSTEM_IDLE = 0,
    LPM_APP_SUBSYSTEM_SLEEP = 1,
    LPM_SYSTEM_SLEEP = 2,
};
#define IPM_LOW_POWER_MODES 3u
typedef DWORD LpmMask;
#define LPM_MASK_NONE 0u
#define LPM_MASK_ALL 7u

// The names of the operating points, then of the low-power modes.
inline const WCHAR *const g_IpmStateNames[IPM_OPERATING_POINTS + IPM_LOW_POWER_MODES] = {
    TEXT("156MHz"), TEXT("400MHz"), TEXT("624MHz"), TEXT("800Mhz"), TEXT("1  Ghz"), TEXT("1.2Ghz"),
    TEXT("AppSubsystemIdle "), TEXT("AppSubsystemSleep "), TEXT("SystemSleep "),
};

// The service's flag word.
typedef DWORD IpmFlags;
#define IPM_FLAG_ENABLED 0x01u       // the service is on
#define IPM_FLAG_BUSY_LOOP 0x04u     // start the busy-loop thread
#define IPM_FLAG_IDLE_PROFILER 0x10u // the idle profiler is offered

// The approval words shared with the service: word i holds the bits of the
// clients that approve LowPowerMode i.  Changed by compare-and-exchange only.
typedef struct IpmLpmApprovalMasks {
    volatile LONG mask[IPM_LOW_POWER_MODES];
} IpmLpmApprovalMasks;

// IPM_CMD_GET_STATUS (4188 bytes).
typedef struct IpmStatus {
    DWORD reserved0[2];
    DWORD currentOp;                       // 0x0008
    DWORD reserved1[6];
    DWORD opMasks[IPM_OPERATING_POINTS];   // 0x0024: bits of the clients whose minimum is j
    DWORD minimalOp;                       // 0x003C
    DWORD reserved2[2];
    WCHAR names[IPM_MAX_CLIENTS][IPM_CLIENT_NAME_CHARS]; // 0x0048: empty for a free slot
    DWORD reserved3;
    DWORD approvals[IPM_LOW_POWER_MODES];  // 0x104C
    DWORD allowedModes;                    // 0x1058: bit i, mode i allowed now
} IpmStatus;

static_assert(offsetof(IpmStatus, currentOp) == 0x0008);
static_assert(offsetof(IpmStatus, opMasks) == 0x0024);
static_assert(offsetof(IpmStatus, minimalOp) == 0x003C);
static_assert(offsetof(IpmStatus, names) == 0x0048);
static_assert(offsetof(IpmStatus, approvals) == 0x104C);
static_assert(offsetof(IpmStatus, allowedModes) == 0x1058);
static_assert(sizeof(IpmStatus) == 4188);

// The registered clients, one after another.
typedef struct IpmClientEntry {
    WCHAR name[IPM_CLIENT_NAME_CHARS];
    DWORD slot;
} IpmClientEntry;

typedef struct IpmClientList {
    IpmClientEntry entries[IPM_MAX_CLIENTS];
    DWORD count;
} IpmClientList;
