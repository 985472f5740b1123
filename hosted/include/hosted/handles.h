// Kernel objects and the per-process handle tables that name them.
#pragma once

#include <wintypes.h>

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
};

// Puts the object in the current process's handle table; returns the new
// handle (never NULL, never INVALID_HANDLE_VALUE).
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

// Removes the handle from the current process's table and runs the
// object's close hook; false when the handle names nothing.
bool RemoveHandle(HANDLE handle);

} // namespace hosted
