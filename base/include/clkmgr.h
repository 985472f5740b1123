// Clock manager: switches the clocks and resets of SoC units to match a device power state.
#pragma once

#include <windows.h>

#include "pxa_periph.h"

// Owner of a client: 0 is no owner.  A client that holds a nonzero token
// takes calls only from the holder of that token.
typedef DWORD ClockOwnerToken;

// Clients are PeripheralId values 0..57; ids 55..57 exist only as clients.
#define CLKMGR_CLIENT_COUNT 58u

#ifdef CLKMGR_EXPORTS
#define CLKMGR_API extern "C" __declspec(dllexport)
#else
#define CLKMGR_API extern "C"
#endif

// Programs every clock of client for state (D0..D4) from the manager's
// per-state settings, with a reset pulse first when pulseReset is set and
// the clock's state changes.  *token is the caller's owner token: 0 on the
// first call, then the value the previous successful call left there; each
// successful call writes the client's new token (fresh for D0..D3, 0 for
// D4, which ends the ownership).  The shared USB clock (clients 38, 56 and
// 57) counts D0 and D4 requests and is switched on by the first D0 and off
// by the last D4.
//
// FALSE, with nothing changed, and the last error:
//   ERROR_INVALID_PARAMETER  client >= 58, state outside D0..D4, or a token
//                            pointer that cannot be read and written
//   ERROR_NOT_SUPPORTED      a client without clocks
//   ERROR_ACCESS_DENIED      a token other than the client's owner's
//   ERROR_DEV_NOT_EXIST      a register block (APBC, PMUA, MPMU, timer) that
//                            cannot be mapped, socbase absent included
// FALSE after the token was renewed, with clocks handled before it left
// changed: ERROR_NOT_ENOUGH_MEMORY when a clock's lock cannot be created,
// ERROR_NOT_READY when it cannot be taken.
CLKMGR_API BOOL CLKMGR_ActiveClientClock(PeripheralId client, CEDEVICE_POWER_STATE state,
                                         BOOL pulseReset, ClockOwnerToken *token);
