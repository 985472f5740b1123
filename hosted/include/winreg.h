// The CE registry interface of the hosted platform: keys, typed values and enumeration.
#pragma once

#include <wintypes.h>
#include <winerror.h>

typedef DWORD REGSAM;

// Predefined root keys (sign-extended as on a 64-bit Win32 host).
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_QWORD 11

// RegCreateKeyExW dispositions.
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Options and access rights: accepted and not enforced (CE ignores them).
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003F

// Longest key name component and value name, in characters.
#define MAX_KEY_NAME_CCH 255
#define MAX_VALUE_NAME_CCH 16383

extern "C" {

// All functions return a Win32 error code and do not set the last error.
// A handle not open (or closed) is ERROR_INVALID_HANDLE; a handle to a key
// that was deleted meanwhile is ERROR_KEY_DELETED.  Paths are
// backslash-separated; empty components (a leading, doubled or trailing
// backslash) are skipped.  Names compare case-insensitively and keep the
// case they were created with.

// Absent key: ERROR_FILE_NOT_FOUND.  A NULL or empty lpSubKey opens a new
// handle to hKey's own key.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
// Creates the key and any missing intermediate keys; *lpdwDisposition
// (optional) gets REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                     DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
// A NULL or empty value name is the key's default value.  lpType, lpData
// and lpcbData are optional (lpData needs lpcbData).  lpData NULL: only the
// size.  Too small a buffer: ERROR_MORE_DATA, *lpcbData = size needed,
// *lpType set, nothing written to lpData.  Absent value: ERROR_FILE_NOT_FOUND
// and no output touched.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
// Stores the bytes as given (no terminator is added to strings).  A value
// that exists keeps its place in the enumeration order.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes the key and its whole subtree, as CE does.  A NULL or empty
// lpSubKey deletes hKey's own key (a root key cannot be deleted:
// ERROR_ACCESS_DENIED).  Handles open on deleted keys get ERROR_KEY_DELETED.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Subkeys and values in the order they were created.  *lpcchName is the
// buffer size in characters on input, terminator included, and the name
// length without terminator on output.  Past the end: ERROR_NO_MORE_ITEMS.
// A name buffer too short: ERROR_MORE_DATA and no output touched.
// RegEnumValueW with a data buffer too short: ERROR_MORE_DATA with the name,
// *lpType and *lpcbData (size needed) written and the data untouched.
// Classes are always empty and times zero.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                   LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                   PFILETIME lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and maxima of the key: subkeys, longest subkey name (characters,
// no terminator), values, longest value name (characters, no terminator),
// largest value data (bytes).  Every output is optional.
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcchMaxSubKeyLen, LPDWORD lpcchMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcchMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);
// Closing a root key succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);
// Succeeds for any valid key; the hosted registry counts the flushes
// (hosted::registry::FlushCount).
LONG RegFlushKey(HKEY hKey);

} // extern "C"

#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
