// The Win32 file interface: CreateFileW and the calls on file handles, routed to devices or to the hosted file system.
#include "devmgr_internal.h"

#include <hosted/devmgr.h>
#include <hosted/guard.h>
#include <hosted/peertrace.h>
#include <hosted/text.h>
#include <hosted/threads.h>

#include <utility>

namespace hosted::devmgr {
namespace {

// The file or device object a handle of the current process names, or null
// with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> FileOf(HANDLE handle)
{
    EndThreadOfEndedProcess();
    auto object = LookupHandleAs<FileObject>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The byte count a call returns through a caller's pointer.  The driver or
// file gets a DWORD of our own, which goes back to the caller through
// guarded access, as the kernel marshals this argument on the device: a
// pointer that cannot be written fails the call before anything runs,
// instead of faulting in the driver.
class CallerCount {
public:
    // The count starts as the caller's own value, or as start when given.
    CallerCount(LPDWORD caller, std::optional<DWORD> start = std::nullopt) : caller_(caller)
    {
        if (!caller_)
            return;
        usable_ = SafeCopy(&value_, caller_, sizeof value_) && CanWrite(caller_, sizeof value_);
        if (start)
            value_ = *start;
    }

    // False, with ERROR_INVALID_PARAMETER, for a pointer that cannot be used.
    bool Usable() const
    {
        if (!usable_)
            SetLastError(ERROR_INVALID_PARAMETER);
        return usable_;
    }

    // What the driver or file writes to; NULL when the caller gave NULL.
    LPDWORD Get() { return caller_ ? &value_ : nullptr; }

    // The call's result, once the count is back with the caller; FALSE
    // (ERROR_INVALID_PARAMETER) when the caller's page went away meanwhile.
    BOOL Return(BOOL result)
    {
        if (caller_ && !SafeCopy(caller_, &value_, sizeof value_))
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        return result;
    }

private:
    LPDWORD caller_;
    DWORD value_ = 0;
    bool usable_ = true;
};

// The caller's own pointers of the DeviceIoControl running on this thread.
struct CallerIo {
    const void *bytesReturned = nullptr;
    const void *overlapped = nullptr;
};
thread_local CallerIo t_callerIo;

} // namespace

const void *CallerBytesReturned()
{
    return t_callerIo.bytesReturned;
}

const void *CallerOverlapped()
{
    return t_callerIo.overlapped;
}

} // namespace hosted::devmgr

using namespace hosted::devmgr;

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    hosted::EndThreadOfEndedProcess();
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
    CallerCount returned(lpBytesReturned);
    if (!returned.Usable())
        return FALSE;
    auto file = FileOf(hDevice);
    if (!file)
        return FALSE;
    CallerIo outer = std::exchange(t_callerIo, CallerIo{lpBytesReturned, lpOverlapped});
    BOOL result = file->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                  nOutBufferSize, returned.Get());
    t_callerIo = outer;
    return returned.Return(result);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    CallerCount read(lpNumberOfBytesRead, 0);
    if (!read.Usable())
        return FALSE;
    auto file = FileOf(hFile);
    return read.Return(file ? file->Read(lpBuffer, nNumberOfBytesToRead, read.Get()) : FALSE);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    CallerCount written(lpNumberOfBytesWritten, 0);
    if (!written.Usable())
        return FALSE;
    auto file = FileOf(hFile);
    return written.Return(file ? file->Write(lpBuffer, nNumberOfBytesToWrite, written.Get())
                               : FALSE);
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

// ---------------------------------------------------------------------------
// Directory searches
// ---------------------------------------------------------------------------

// Searches are traced under "files": the call, then the entry found or the error.
static void TraceFound(std::string call, bool found, const WIN32_FIND_DATAW &data)
{
    hosted::peers::Trace("files", call + (found ? " -> \"" + hosted::ToUtf8(data.cFileName) + "\""
                                                : " -> error " + std::to_string(GetLastError())));
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    if (!lpFileName || !lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    HANDLE search = FindFirstHostFile(lpFileName, *lpFindFileData);
    TraceFound("FindFirstFileW(\"" + hosted::ToUtf8(lpFileName) + "\")", search != INVALID_HANDLE_VALUE,
               *lpFindFileData);
    return search;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    BOOL found = FindNextHostFile(hFindFile, *lpFindFileData);
    TraceFound("FindNextFileW", found, *lpFindFileData);
    return found;
}

BOOL FindClose(HANDLE hFindFile)
{
    BOOL closed = CloseHostSearch(hFindFile);
    hosted::peers::Trace("files", closed ? "FindClose" : "FindClose -> error " + std::to_string(GetLastError()));
    return closed;
}
