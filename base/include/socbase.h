// Exports of the socbase runtime-context library.
#pragma once

#include <windows.h>

#include "ilock.h"
#include "pxa_periph.h"

// Message log.  A driver registers a loggee under a name with a table of
// message texts; the handle it gets back records entries into a ring.
// One row of a loggee's message table (8 bytes on the device, where the text
// pointer is 32 bits).
struct MessageTableEntry {
    WORD id;
    WORD attr;
    const WCHAR *text;
};
// A registered loggee: opaque to callers, owned by socbase's logger.
struct Loggee;

// Loggee flags.
#define LOGGEE_PRIVATE_RING 0x1u // entries go to a ring of the loggee's own
#define LOGGEE_MERGE_TABLE 0x2u  // registering the name again adds the new table
#define LOGGEE_SILENT 0x8u       // records nothing and prints nothing

// A loggee starts at level 0: only messages logged at level 0 are recorded
// until PXA_CTX_SetLogLevel raises it.
#define LOGGEE_LEVEL_DEFAULT 0u

// REG_DWORD under SOCBASE_REG_KEY: entries of the shared ring, read once per
// process (absent, 0 or not a DWORD: 8192; at most 163840).
#define SOCBASE_REG_LOGENTRIES TEXT("LogEntryNumber")

#ifdef SOCBASE_EXPORTS
#define SOCBASE_API extern "C" __declspec(dllexport)
#else
#define SOCBASE_API extern "C"
#endif

// Register map.
SOCBASE_API PVOID PXA_CTX_GetRegAddr2(PeripheralId id, DWORD size);
SOCBASE_API PVOID PXA_CTX_MapPhysMem(DWORD physAddr, DWORD size, BOOL cached);
SOCBASE_API BOOL PXA_CTX_UnmapPhysMem(PVOID va, DWORD size);

// Lock objects.
SOCBASE_API ILock *PXA_CTX_CreateLock3(CtxLockType type, DWORD timeout, const WCHAR *name);
SOCBASE_API void PXA_CTX_DeleteLock(ILock *lock);
SOCBASE_API BOOL PXA_CTX_DoLock(ILock *lock);
SOCBASE_API BOOL PXA_CTX_DoUnlock(ILock *lock);
SOCBASE_API void PXA_CTX_Yield();
SOCBASE_API LONG PXA_CTX_Swap(LONG volatile *target, LONG value);

// Message log and memory dump.
SOCBASE_API Loggee *PXA_CTX_RegisterLoggee(const WCHAR *name, DWORD count,
                                           const MessageTableEntry *table, DWORD flags,
                                           DWORD privateCount);
SOCBASE_API void PXA_CTX_DeRegisterLoggee(Loggee *loggee);
SOCBASE_API void PXA_CTX_SetLogLevel(Loggee *loggee, DWORD level);
SOCBASE_API void PXA_CTX_LogMessage(Loggee *loggee, DWORD level, DWORD a, DWORD b, DWORD p1,
                                    DWORD p2, DWORD p3, DWORD p4);
SOCBASE_API void PXA_CTX_PrintMyMessages(Loggee *loggee);
SOCBASE_API void PXA_CTX_DumpMemory(const void *data, DWORD length);

// Where the client stub finds the library.
#define SOCBASE_REG_KEY TEXT("Software\\SocVendor\\BSP\\SOCBASE")
#define SOCBASE_REG_DLLNAME TEXT("DLLBaseName")
#define SOCBASE_DEFAULT_DLL TEXT("socbase.dll")
