// Kernel objects and the per-process handle tables that name them.
#pragma once

#include <wintypes.h>

#include <atomic>
#include <memory>

namespace hosted {

class Process;

// Base of every object a HANDLE can name (events, mutexes, threads, message
// queues, device handles, files).  An object lives while any handle to it,
// or any internal reference, remains.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    // Called each time one handle to the object is closed, by CloseHandle
    // or by the end of the owning process, on the closing thread.
    virtual void OnHandleClose(Process &owner) {}

    // How many handles, in all processes, name the object now.
    int HandleCount() const { return handleCount_.load(); }

private:
    friend class HandleTable;
    std::atomic<int> handleCount_{0};
};

// Puts the object in the current process's handle table; returns the new
// handle (never NULL, never INVALID_HANDLE_VALUE).  For a process whose end
// has closed its table for good (see EndProcess) the handle is closed at
// once, its close hook run, and the value returned names nothing.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
HANDLE InsertHandle(Process &process, std::shared_ptr<KernelObject> object);

// The object a handle of the current process names, or null.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> LookupHandle(Process &process, HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

template <class T>
std::shared_ptr<T> LookupHandleAs(Process &process, HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(process, handle));
}

// Removes the handle from the current process's table and runs the
// object's close hook; false when the handle names nothing.
bool RemoveHandle(HANDLE handle);
bool RemoveHandle(Process &process, HANDLE handle);

// Handle values are multiples of 4 from 0x104 up, unique across all
// processes and never reused, so a handle of one process names nothing in
// another.  The pseudo handles of GetCurrentThread()/GetCurrentProcess()
// (0x41, 0x42) are not in any table: LookupHandle(GetCurrentThread())
// gives the calling thread's own thread object.

} // namespace hosted
