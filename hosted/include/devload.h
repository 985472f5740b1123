// Device manager interfaces: loading stream drivers from registry keys, their entry points and registry names.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <winreg.h>

// ---------------------------------------------------------------------------
// Registry layout
// ---------------------------------------------------------------------------

// Keys below HKEY_LOCAL_MACHINE.  Every subkey of the built-in key that has a
// "Dll" value is a driver the device manager loads at boot; each loaded
// driver gets an active key "Drivers\Active\NN" while it runs.
#define DEVLOAD_BUILT_IN_KEY TEXT("Drivers\\BuiltIn")
#define DEVLOAD_ACTIVE_KEY TEXT("Drivers\\Active")

// Values of a driver's key.
#define DEVLOAD_DLLNAME_VALNAME TEXT("Dll")          // REG_SZ: library name
#define DEVLOAD_PREFIX_VALNAME TEXT("Prefix")        // REG_SZ: three characters
#define DEVLOAD_INDEX_VALNAME TEXT("Index")          // REG_DWORD: the n of "PFXn:"
#define DEVLOAD_LOADORDER_VALNAME TEXT("Order")      // REG_DWORD: boot order, low first

// Values of an active key.
#define DEVLOAD_DEVKEY_VALNAME TEXT("Key")           // REG_SZ: the driver's key path
#define DEVLOAD_DEVNAME_VALNAME TEXT("Name")         // REG_SZ: "PFXn:"
#define DEVLOAD_HANDLE_VALNAME TEXT("Hnd")           // REG_DWORD: the device handle
#define DEVLOAD_CLIENTINFO_VALNAME TEXT("ClientInfo") // REG_DWORD: ActivateDevice's argument

// A value ActivateDeviceEx writes into the new active key before the
// driver's Init runs.
typedef struct _REGINI {
    LPCWSTR lpszVal;
    LPBYTE pData;
    DWORD dwLen;
    DWORD dwType;
} REGINI, *PREGINI;

// ---------------------------------------------------------------------------
// Stream entry points
// ---------------------------------------------------------------------------

// A driver exports "<Prefix>_Init" and any of the others, with C linkage and
// exactly these types.  Device and open contexts are pointer-width (32-bit
// DWORDs on the device).  Init is required; the others are optional: a call
// that needs a missing one fails with ERROR_NOT_SUPPORTED.
typedef DWORD_PTR (*PFN_DEV_INIT)(LPCWSTR pContext, LPCVOID lpvBusContext);
typedef BOOL (*PFN_DEV_DEINIT)(DWORD_PTR hDeviceContext);
typedef BOOL (*PFN_DEV_PREDEINIT)(DWORD_PTR hDeviceContext);
typedef DWORD_PTR (*PFN_DEV_OPEN)(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
typedef BOOL (*PFN_DEV_CLOSE)(DWORD_PTR hOpenContext);
typedef BOOL (*PFN_DEV_PRECLOSE)(DWORD_PTR hOpenContext);
// Read, Write and Seek return (DWORD)-1 on failure.
typedef DWORD (*PFN_DEV_READ)(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count);
typedef DWORD (*PFN_DEV_WRITE)(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count);
typedef DWORD (*PFN_DEV_SEEK)(DWORD_PTR hOpenContext, LONG Amount, DWORD Type);
// DeviceIoControl returns the driver's value unchanged, so a driver may
// return a count instead of TRUE.
typedef BOOL (*PFN_DEV_IOCONTROL)(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn,
                                  DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                                  PDWORD pdwActualOut);
typedef void (*PFN_DEV_POWERUP)(DWORD_PTR hDeviceContext);
typedef void (*PFN_DEV_POWERDOWN)(DWORD_PTR hDeviceContext);

extern "C" {

// ---------------------------------------------------------------------------
// Device manager
// ---------------------------------------------------------------------------

// Loads the driver described by HKEY_LOCAL_MACHINE\lpszDevKey: reads "Dll",
// "Prefix", "Index" (absent: the lowest index from 1 not in use with that
// prefix) and "Order", loads the library, creates the active key with "Key",
// "Name", "Hnd" and the cRegEnts values of lpReg, and calls
// <Prefix>_Init(active key path, lpvParam) as the kernel.  Returns the device
// handle, or NULL with the last error set:
//   ERROR_INVALID_PARAMETER  no key path, or "Dll"/"Prefix" missing or not usable
//   ERROR_FILE_NOT_FOUND     the key does not exist
//   ERROR_DEVICE_IN_USE      a device of that name is already active
//   ERROR_PROC_NOT_FOUND     the library lacks <Prefix>_Init
//   the loader's error       the library cannot be loaded
//   the driver's error       Init returned 0 (ERROR_GEN_FAILURE when it set none)
// After a failed Init the active key is removed and the library freed.
HANDLE ActivateDeviceEx(LPCWSTR lpszDevKey, LPCVOID lpReg, DWORD cRegEnts, LPVOID lpvParam);

// ActivateDeviceEx with dwClientInfo stored as the REG_DWORD "ClientInfo"
// of the active key, and no Init parameter.
HANDLE ActivateDevice(LPCWSTR lpszDevKey, DWORD dwClientInfo);

// Unloads a device: its name can no longer be opened and its active key is
// removed at once; <Prefix>_PreDeinit runs, then <Prefix>_Deinit as soon as
// the last open handle is closed and no call is in progress (at once when
// none is), and then the library is freed.  Calls on handles still open fail
// with ERROR_DEVICE_NOT_CONNECTED; closing them still runs <Prefix>_Close.
// A driver without Deinit, or whose Deinit returns FALSE, stays loaded (a
// line in the debug output says so).  FALSE with ERROR_INVALID_HANDLE for a
// handle that names no active device.
BOOL DeactivateDevice(HANDLE hDevice);

// Opens the driver's own key (the "Key" named by the active key at
// ActiveKey, below HKEY_LOCAL_MACHINE) for reading; NULL with the registry's
// error when either key is missing.  The caller closes it with RegCloseKey.
HKEY OpenDeviceKey(LPCWSTR ActiveKey);

} // extern "C"
