// Client stub of socbase, compiled into each deliverable that uses it.
#pragma once

#include <windows.h>

#include "ilock.h"
#include "pxa_periph.h"

// Loads socbase unless this process has it already.
void CtxClient_Load();

// Each wrapper binds its export on first use and forwards to it.  When the
// export cannot be reached: NULL, CTX_INVALID_LOCK, FALSE and FALSE.
PVOID CtxClient_GetRegAddr2(PeripheralId id, DWORD size);
ILock *CtxClient_CreateLock3(CtxLockType type, DWORD timeout, const WCHAR *name);
BOOL CtxClient_DoLock(ILock *lock);
BOOL CtxClient_DoUnlock(ILock *lock);
