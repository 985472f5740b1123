// IPM client library: named clients of the kernel's power-management service, their low-power approvals in shared memory, minimum operating points under the PMIC and bus locks, and the client list.
#pragma once

#include "ipm.h"
#include "i2cclient.h"

// The state (registrations, the bus client on "I2C2:", the mapped approval
// masks) is one per deliverable that compiles the library in; a lock guards
// it.  The bus client and the mapping live from the first registration the
// library makes until its last one is withdrawn.

// Attempts of one compare-and-exchange update of an approval word.
#define IPM_MASK_ATTEMPTS 50

// The service's flag word; FALSE when the kernel call fails.
BOOL IpmClient_QueryFlags(IpmFlags *flags);

// Registers a named client; *id receives its IpmClientId.  IPM_ERR_SERVICE_OFF
// before anything else when the service is off.
IpmResult IpmClient_Register(const WCHAR *name, IpmClientId *id);
// Frees *id.  A failed call leaves the library's registrations as they were.
IpmResult IpmClient_Unregister(IpmClientId *id);
// Sets the client's approval of each low-power mode (bit i: mode i).
IpmResult IpmClient_SetLpmApproval(IpmClientId id, LpmMask mask);
// Asks for (withdraws) the client's minimum operating point, under the PMIC
// lock and the bus lock.  The operating point is passed on untested.
IpmResult IpmClient_RequestMinOp(IpmClientId id, OperatingPoint op);
IpmResult IpmClient_ReleaseMinOp(IpmClientId id);
// The registered clients with their slots.
IpmResult IpmClient_GetClientList(IpmClientList *list);

// The lock pair around every command that may change the operating point:
// the PMIC lock first, then the bus lock of "I2C2:"; released in reverse.
void IpmClient_LockBus(void);
void IpmClient_UnlockBus(void);

// The library's bus client and mask mapping (each made once; FALSE when it
// cannot be).
BOOL IpmClient_OpenI2c(void);
void IpmClient_CloseI2c(void);
BOOL IpmClient_MapLpmMasks(void);
void IpmClient_UnmapLpmMasks(void);
// Sets or clears `bit` in each approval word as mask says; FALSE when the
// masks are not mapped, bit is above 31 or an update failed (words already
// changed stay changed).
BOOL IpmClient_ApplyLpmMask(LpmMask mask, DWORD bit);
// One bit of one word by compare-and-exchange, at most IPM_MASK_ATTEMPTS
// attempts; FALSE when every attempt lost to another writer or bit > 31.
BOOL IpmClient_SetMaskBit(volatile LONG *word, DWORD bit);
BOOL IpmClient_ClearMaskBit(volatile LONG *word, DWORD bit);
