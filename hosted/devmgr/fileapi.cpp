// The Win32 file interface: CreateFileW and the calls on file handles, routed to devices or to the hosted file system.
#include "devmgr_internal.h"

namespace hosted::devmgr {
namespace {

// The file or device object a handle of the current process names, or null
// with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> FileOf(HANDLE handle)
{
    auto object = LookupHandleAs<FileObject>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

} // namespace
} // namespace hosted::devmgr

using namespace hosted::devmgr;

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (auto device = DeviceNameOf(lpFileName))
        return OpenDevice(*device, dwDesiredAccess, dwShareMode);
    return OpenHostFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

// ---------------------------------------------------------------------------
// I/O on an open handle
// ---------------------------------------------------------------------------

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    auto file = FileOf(hDevice);
    return file ? file->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                  nOutBufferSize, lpBytesReturned)
                : FALSE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto file = FileOf(hFile);
    return file ? file->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead) : FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto file = FileOf(hFile);
    return file ? file->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten) : FALSE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod)
{
    auto file = FileOf(hFile);
    return file ? file->Seek(lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod)
                : INVALID_SET_FILE_POINTER;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    auto file = FileOf(hFile);
    return file ? file->Size(lpFileSizeHigh) : INVALID_FILE_SIZE;
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    auto file = FileOf(hFile);
    return file ? file->Flush() : FALSE;
}

// ---------------------------------------------------------------------------
// Names in the hosted file system
// ---------------------------------------------------------------------------

BOOL DeleteFileW(LPCWSTR lpFileName)
{
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return DeleteHostFile(lpFileName);
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return CreateHostDirectory(lpPathName);
}
