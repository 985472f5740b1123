// KernelIoControl: dispatch by code to the handlers the platform registers, and the record of every call.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>
#include <hosted/oal.h>
#include <hosted/records.h>

#include "oal_internal.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace hosted::oal {

namespace {

// Input bytes kept per recorded call; longer inputs are cut.
constexpr DWORD kRecordedInput = 0x10000;

// State holds the handler table and the call record under one mutex; the constructor puts in the
// two SYSINTR handlers, so those codes answer before anything calls RegisterIoctl.
struct State {
    State()
    {
        handlers[IOCTL_HAL_REQUEST_SYSINTR] = RequestSysIntrIoctl;
        handlers[IOCTL_HAL_RELEASE_SYSINTR] = ReleaseSysIntrIoctl;
    }

    std::mutex lock;
    std::map<DWORD, IoctlHandler> handlers;
    RecentRecords<IoctlCall> calls;
};

State &S()
{
    // The state is allocated on first use and never destroyed, so other files can register
    // handlers from their own static initializers, and calls made during exit still find it.
    static State *state = new State;
    return *state;
}

} // namespace

void RegisterIoctl(DWORD code, IoctlHandler handler)
{
    std::lock_guard lock(S().lock);
    // An empty handler removes the code, just as UnregisterIoctl does; a handler for a code
    // already present replaces the old one.
    if (handler)
        S().handlers[code] = std::move(handler);
    else
        S().handlers.erase(code);
}

void UnregisterIoctl(DWORD code)
{
    std::lock_guard lock(S().lock);
    S().handlers.erase(code);
}

std::vector<IoctlCall> IoctlCalls()
{
    std::lock_guard lock(S().lock);
    return S().calls;
}

void ClearIoctlCalls()
{
    std::lock_guard lock(S().lock);
    S().calls.clear();
}

} // namespace hosted::oal

using namespace hosted;

extern "C" BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID lpOutBuf,
                                DWORD nOutBufSize, LPDWORD lpBytesReturned)
{
    // The record starts as a failure with error 0; result and error are filled in only after the
    // handler has run.
    oal::IoctlCall call{dwIoControlCode, {}, nInBufSize, lpOutBuf, nOutBufSize,
                        lpBytesReturned != nullptr, FALSE, 0};
    if (lpInBuf && nInBufSize) {
        // At most kRecordedInput bytes are kept, so a 0x18000-byte input records its first
        // 0x10000; unreadable input leaves the recorded input empty, but the handler still gets
        // the caller's pointer.
        call.input.resize(std::min(nInBufSize, oal::kRecordedInput));
        if (!SafeCopy(call.input.data(), lpInBuf, call.input.size()))
            call.input.clear();
    }

    oal::IoctlHandler handler;
    {
        std::lock_guard lock(oal::S().lock);
        // The handler is copied out under the lock, so registering or removing a handler during
        // the call does not affect the one already found.
        auto it = oal::S().handlers.find(dwIoControlCode);
        if (it != oal::S().handlers.end())
            handler = it->second;
    }
    // The handler runs without the lock: it may register handlers or make
    // nested calls.
    if (handler) {
        call.result = handler(dwIoControlCode, lpInBuf, nInBufSize, lpOutBuf, nOutBufSize,
                              lpBytesReturned);
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);
        call.result = FALSE;
    }
    BOOL result = call.result;
    // The error is read straight after the handler, before taking the lock or growing the record
    // can change the last error.
    if (!result)
        call.error = GetLastError();

    // A call is recorded only once its handler returns, so nested calls appear before the call
    // that made them.
    std::lock_guard lock(oal::S().lock);
    oal::S().calls.push_back(std::move(call));
    return result;
}
