// CE debug output: per-module zones, RETAILMSG/DEBUGMSG, NKDbgPrintfW and checks, all into the hosted debug sink.
#pragma once

#include <wintypes.h>

// A module's debug settings: its name, the names of its 16 zones and the
// mask of zones that print.  Every module that uses DEBUGZONE defines its
// own `DBGPARAM dpCurSettings = {...};`.
typedef struct _DBGPARAM {
    WCHAR lpszName[32];
    WCHAR rglpszZones[16][32];
    ULONG ulZoneMask;
} DBGPARAM, *LPDBGPARAM;

extern DBGPARAM dpCurSettings;

#define ZONEMASK(n) ((ULONG)1 << (n))
#define DEBUGZONE(n) (dpCurSettings.ulZoneMask & ZONEMASK(n))

extern "C" {

// Writes one formatted message (wide printf conventions of <wcstr.h>) to
// the debug sink.  Messages are kept as written, "\r\n" included.
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);
void OutputDebugStringW(LPCWSTR lpOutputString);

// What DEBUGCHK and ASSERT call when the expression is false: writes
// "DEBUGCHK failed in file <file> at line <line>: <expression>\r\n" to the
// sink and counts the failure (hosted::debug::CheckFailures).  The hosted
// platform does not stop: there is no debugger to break into.
void NKDbgCheckFailed(const char *file, int line, const char *expression);

// What ERRORMSG calls before its message: the next NKDbgPrintfW of this
// thread starts with "ERROR: <file> line <line>: ".
void NKDbgErrorPrefix(const char *file, int line);

// Zone registration is a no-op: zones are set through dpCurSettings.
BOOL RegisterDbgZones(HMODULE hMod, LPDBGPARAM lpdbgparam);

} // extern "C"

// RETAILMSG prints in every build when cond holds; DEBUGMSG too (hosted
// builds keep debug messages, and the module's zone mask decides).
// Usage: RETAILMSG(ZONE_INIT, (TEXT("x=%d\r\n"), x)).
#define RETAILMSG(cond, printf_exp) ((void)((cond) ? (NKDbgPrintfW printf_exp), 1 : 0))
#define DEBUGMSG(cond, printf_exp) ((void)((cond) ? (NKDbgPrintfW printf_exp), 1 : 0))
#define ERRORMSG(cond, printf_exp)                                                         \
    ((void)((cond) ? (NKDbgErrorPrefix(__FILE__, __LINE__), NKDbgPrintfW printf_exp), 1 : 0))

#define DEBUGCHK(exp) ((void)((exp) ? 1 : (NKDbgCheckFailed(__FILE__, __LINE__, #exp), 0)))
#ifndef ASSERT
#define ASSERT(exp) DEBUGCHK(exp)
#endif

#define DEBUGREGISTER(hMod) ((void)(hMod))
#define RETAILREGISTERZONES(hMod) ((void)(hMod))
