// The power-management gateway "IAI1:" for user-mode programs: its I/O-control codes, each one command of the kernel's power-management service.
#pragma once

#include "ipm.h"

// Plain numbers, not CTL_CODE values.  "exactly 4": the length must be 4.
// pdwActualOut must be given for every code but IOCTL_IAI_FORMAT_STATUS;
// it is never written.
enum : DWORD {
    IOCTL_IAI_REGISTER = 0,        // in: the name string (dwLenIn 4); out: IpmClientId (4)
    IOCTL_IAI_UNREGISTER = 1,      // in: IpmClientId (4)
    IOCTL_IAI_COMMAND6 = 2,        // in: IpmClientId (4); under the locks
    IOCTL_IAI_COMMAND7 = 3,        // in: IpmClientId (4); under the locks
    IOCTL_IAI_REQUEST_MIN_OP = 4,  // in: IpmClientId (4); out: OperatingPoint (4, read); under the locks
    IOCTL_IAI_RELEASE_MIN_OP = 5,  // in: IpmClientId (4); under the locks
    IOCTL_IAI_SET_LPM_APPROVAL = 6, // in: the client's slot (4); out: LpmMask (4, read)
    IOCTL_IAI_FORMAT_STATUS = 7,   // no buffers: the service's status is fetched and dropped
    IOCTL_IAI_GET_STATUS = 8,      // out: IpmStatus (exactly 4188)
    IOCTL_IAI_COMMAND12 = 9,       // out: a DWORD (4)
    IOCTL_IAI_COMMAND10 = 10,      // in: a DWORD value (4)
};
#define IOCTL_IAI_LAST IOCTL_IAI_COMMAND10
