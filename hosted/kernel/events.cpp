// Events: manual and auto reset, named, pulse, and the event data word CE carries in each event.
#include "kernel_internal.h"

namespace hosted {

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState)
{
}

void Event::Set()
{
    // sets_ counts every Set and Pulse, including those on an event that is already signalled.
    ++sets_;
    std::lock_guard<std::mutex> lock(WaitLock());
    signalled_ = true;
    WakeWaiters();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(WaitLock());
    signalled_ = false;
}

void Event::Pulse()
{
    ++sets_;
    std::lock_guard<std::mutex> lock(WaitLock());
    signalled_ = true;
    // Only the waiters WakeWaiters lets through see the event signalled; once the lock is dropped
    // it is reset, so a thread that starts waiting afterwards misses the pulse.
    WakeWaiters();
    signalled_ = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return signalled_;
}

bool Event::IsSignalled(DWORD) const
{
    // Unlike IsSet, this reads the state without taking WaitLock; the DWORD argument is ignored.
    return signalled_;
}

bool Event::Acquire(DWORD)
{
    // An auto-reset event is consumed by the waiter that acquires it, so one Set lets one waiter
    // through; a manual-reset event stays signalled.
    if (!manualReset_)
        signalled_ = false;
    return false;
}

std::shared_ptr<Event> LookupEvent(HANDLE handle)
{
    // A null result is what EventModify and the event data calls turn into ERROR_INVALID_HANDLE.
    return LookupHandleAs<Event>(handle);
}

std::shared_ptr<Event> LookupEvent(Process &process, HANDLE handle)
{
    return LookupHandleAs<Event>(process, handle);
}

namespace {

bool IsEvent(KernelObject &object)
{
    // Open uses this so that a name held by another kind of object fails with ERROR_INVALID_HANDLE
    // instead of being opened.
    return dynamic_cast<Event *>(&object) != nullptr;
}

} // namespace
} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 events
// ---------------------------------------------------------------------------

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                               BOOL bInitialState, LPCWSTR lpName)
{
    using namespace hosted;
    // Open calls make only when no live object holds the name, so opening an existing named event
    // ignores bManualReset and bInitialState.
    auto make = [&]() -> std::shared_ptr<KernelObject> {
        return std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
    };
    std::u16string_view name = NameOf(lpName);
    // A null or empty name makes an unnamed event that is not entered in the name table.
    if (name.empty()) {
        HANDLE handle = InsertHandle(make());
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    return SyncObjectNames().Open(name, true, make, IsEvent);
}

extern "C" HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    using namespace hosted;
    std::u16string_view name = NameOf(lpName);
    // The access and inherit arguments are ignored; no make is passed, since Open never creates
    // here.
    if (name.empty())
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    return SyncObjectNames().Open(name, false, nullptr, IsEvent);
}

extern "C" BOOL EventModify(HANDLE hEvent, DWORD func)
{
    using namespace hosted;
    std::shared_ptr<Event> event = LookupEvent(hEvent);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    switch (func) {
    case EVENT_SET:
        event->Set();
        return TRUE;
    case EVENT_RESET:
        event->Reset();
        return TRUE;
    case EVENT_PULSE:
        event->Pulse();
        return TRUE;
    default:
        // An unknown func leaves the event untouched.
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
}

extern "C" BOOL SetEvent(HANDLE hEvent)
{
    return EventModify(hEvent, EVENT_SET);
}

extern "C" BOOL ResetEvent(HANDLE hEvent)
{
    return EventModify(hEvent, EVENT_RESET);
}

extern "C" BOOL PulseEvent(HANDLE hEvent)
{
    return EventModify(hEvent, EVENT_PULSE);
}

extern "C" BOOL SetEventData(HANDLE hEvent, DWORD dwData)
{
    using namespace hosted;
    std::shared_ptr<Event> event = LookupEvent(hEvent);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    event->SetData(dwData);
    return TRUE;
}

extern "C" DWORD GetEventData(HANDLE hEvent)
{
    using namespace hosted;
    std::shared_ptr<Event> event = LookupEvent(hEvent);
    // Failure returns 0, the same as stored data 0; only the last error tells them apart, and this
    // function does not clear it on success.
    if (!event)
        return Fail(ERROR_INVALID_HANDLE, DWORD(0));
    return event->Data();
}
