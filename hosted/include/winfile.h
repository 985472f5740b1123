// Win32/CE file interfaces of the hosted platform: device handles of the device manager and files of the hosted file system.
#pragma once

#include <wintypes.h>
#include <winerror.h>

#include <stdio.h>

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// Share modes.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002

// Creation dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u

// Seek origins.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// Asynchronous I/O does not exist on CE; the record is accepted and ignored.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

extern "C" {

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

// A device name ("PFXn:", any case, or "\$device\PFXn") opens the active
// device through its <Prefix>_Open(device context, access, share) run as the
// kernel on the calling thread; creation disposition, attributes and share
// checks do not apply to devices.  An unknown device fails with
// ERROR_DEV_NOT_EXIST, a device without Open with ERROR_NOT_SUPPORTED, and an
// Open that returns 0 with the driver's error (ERROR_GEN_FAILURE when it set
// none).
//
// Any other name is a file of the hosted file system: "\dir\name" is
// dir/name below the root folder (the environment variable PXA_FILE_ROOT,
// else a temporary folder made for the run).  Names are matched without
// regard to case.  CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed
// with the last error ERROR_ALREADY_EXISTS (0 otherwise).  Errors:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder),
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_ACCESS_DENIED (a folder, or a
// read-only file opened for writing), ERROR_SHARING_VIOLATION,
// ERROR_INVALID_NAME (a ".." component), ERROR_INVALID_PARAMETER (bad
// disposition).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// ---------------------------------------------------------------------------
// I/O on an open handle
// ---------------------------------------------------------------------------

// On a device handle each call runs the driver's entry as the kernel on the
// calling thread (the driver sees the caller's process as the caller) and
// leaves the last error as the driver set it.  Errors of the device manager
// itself: ERROR_INVALID_HANDLE (not a file or device handle),
// ERROR_NOT_SUPPORTED (the driver lacks the entry point),
// ERROR_DEVICE_NOT_CONNECTED (the device was deactivated).  Closing a device
// handle runs <Prefix>_PreClose at once and <Prefix>_Close once no call on
// the handle is in progress any more.

// Returns the driver's <Prefix>_IOControl value unchanged.  lpBytesReturned
// reaches the driver as given (NULL included).  On a file handle: FALSE with
// ERROR_NOT_SUPPORTED.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

// A driver result of (DWORD)-1 fails the call.  Reading at the end of a file
// succeeds with 0 bytes.  Files: ERROR_ACCESS_DENIED without the access right.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Returns the low 32 bits of the new position (the high ones in
// *lpDistanceToMoveHigh when given), INVALID_SET_FILE_POINTER on failure:
// ERROR_NEGATIVE_SEEK before the start, ERROR_INVALID_PARAMETER for an
// unknown origin.  On a device handle it is <Prefix>_Seek(distance, origin).
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);

// Files only (a device handle fails with ERROR_NOT_SUPPORTED).
// INVALID_FILE_SIZE with the last error NO_ERROR is a valid size.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL FlushFileBuffers(HANDLE hFile);

// ---------------------------------------------------------------------------
// Names in the hosted file system
// ---------------------------------------------------------------------------

// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a folder),
// ERROR_SHARING_VIOLATION (the file is open).
BOOL DeleteFileW(LPCWSTR lpFileName);
// ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND (the parent is missing).
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// ---------------------------------------------------------------------------
// Directory searches
// ---------------------------------------------------------------------------

// One entry of a directory search.  dwOID is 0 here (no object store).
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Searches the folder of lpFileName for the entries its last component
// matches ('*' any run, '?' any one character, case ignored).  The entries
// are listed when the search begins, in name order (case ignored), files
// and folders alike (FILE_ATTRIBUTE_DIRECTORY), never "." or "..".  Returns
// the search handle with the first entry, or INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND (nothing matches), ERROR_PATH_NOT_FOUND (no such
// folder), ERROR_INVALID_NAME or ERROR_INVALID_PARAMETER (NULL argument).
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// The next entry; FALSE with ERROR_NO_MORE_FILES after the last one,
// ERROR_INVALID_HANDLE for a handle that is not a search.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
// Ends a search; FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL FindClose(HANDLE hFindFile);

// ---------------------------------------------------------------------------
// C streams
// ---------------------------------------------------------------------------

// The C library's fopen for a file of the hosted file system: a name with
// or without a leading "\" is below the root folder, as on the device,
// which has no current folder.  NULL on failure.
FILE *_wfopen(const WCHAR *filename, const WCHAR *mode);

} // extern "C"

#define WIN32_FIND_DATA WIN32_FIND_DATAW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define CreateFile CreateFileW
#define DeleteFile DeleteFileW
#define CreateDirectory CreateDirectoryW
