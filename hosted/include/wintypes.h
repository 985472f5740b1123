// Basic Win32/CE types of the hosted platform, with device widths kept on a 64-bit host.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling conventions and linkage markers have no meaning on the host.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDCALL
#define CDECL
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define VOID void

// __declspec(dllexport) marks an entry point a deliverable exports by name;
// deliverables are built with hidden default visibility.
#define __declspec(x) __pxa_declspec_##x
#define __pxa_declspec_dllexport __attribute__((visibility("default")))
#define __pxa_declspec_dllimport
#define __pxa_declspec_noreturn [[noreturn]]
#define __pxa_declspec_selectany __attribute__((weak))

// Device widths: DWORD, LONG, ULONG and UINT are exactly 32 bits.
typedef int BOOL;
typedef int INT;
typedef uint8_t BYTE, UCHAR, UINT8, BOOLEAN;
typedef BOOLEAN *PBOOLEAN;
typedef int8_t CHAR_S8, INT8;
typedef char CHAR;
typedef uint16_t WORD, USHORT, UINT16;
typedef int16_t SHORT, INT16;
typedef uint32_t DWORD, ULONG, UINT, UINT32, DWORD32, ULONG32;
typedef int32_t LONG, INT32, LONG32;
typedef uint64_t ULONGLONG, DWORD64, UINT64, ULONG64;
typedef int64_t LONGLONG, INT64, LONG64;
typedef float FLOAT;

// Pointer-width integers.
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR, SIZE_T;
typedef intptr_t INT_PTR, LONG_PTR, SSIZE_T;
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;

// Text is UTF-16 on the device.  TEXT() makes a UTF-16 literal; L"" is never
// used, since on Linux it makes 32-bit characters.
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef WCHAR *LPWSTR, *PWSTR, *LPTSTR, *PTSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR, *LPCTSTR, *PCTSTR;
typedef CHAR *LPSTR, *PSTR;
typedef const CHAR *LPCSTR, *PCSTR;
#define __PXA_TEXT(x) u##x
#define TEXT(x) __PXA_TEXT(x)
#define _T(x) __PXA_TEXT(x)

typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID, *PCVOID;
typedef BYTE *PBYTE, *LPBYTE;
typedef const BYTE *PCBYTE;
typedef WORD *PWORD, *LPWORD;
typedef USHORT *PUSHORT;
typedef UCHAR *PUCHAR;
typedef DWORD *PDWORD, *LPDWORD;
typedef ULONG *PULONG;
typedef LONG *PLONG, *LPLONG;
typedef UINT *PUINT;
typedef BOOL *PBOOL, *LPBOOL;
typedef ULONGLONG *PULONGLONG;

// Handles are pointer-width and opaque.
typedef void *HANDLE;
typedef HANDLE *PHANDLE, *LPHANDLE;
struct HKEY__;
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
// A bound export; cast it to the entry point's real type.
typedef void (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
#define dim(x) (sizeof(x) / sizeof((x)[0]))

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// A 128-bit interface or property-set identifier.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;
typedef const GUID *LPCGUID;
#define REFGUID const GUID &

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return __builtin_memcmp(&a, &b, sizeof(GUID)) == 0;
}

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Device power states D0 (full on) to D4 (off).
typedef enum _CEDEVICE_POWER_STATE {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1,
    D2,
    D3,
    D4,
    PwrDeviceMaximum
} CEDEVICE_POWER_STATE, *PCEDEVICE_POWER_STATE;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(HANDLE) == sizeof(UINT_PTR));
