// Internal declarations shared by the hosted kernel's object families (processes, handles, waits, threads).
#pragma once

#include <hosted/handles.h>
#include <hosted/process.h>
#include <hosted/waitable.h>
#include <winbase.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hosted {

class UndoIfParked;

// Pseudo handles of GetCurrentThread()/GetCurrentProcess(), as CE numbers them.
inline constexpr uintptr_t kCurrentThreadPseudo = 0x41;
inline constexpr uintptr_t kCurrentProcessPseudo = 0x42;

inline bool IsPseudoHandle(HANDLE h)
{
    auto v = reinterpret_cast<uintptr_t>(h);
    return v == kCurrentThreadPseudo || v == kCurrentProcessPseudo;
}

// Sets the calling thread's last error and returns the failure value of the
// API: the one place where a failure becomes a Win32 error.
template <class T>
T Fail(DWORD error, T value)
{
    SetLastError(error);
    return value;
}

// An ordered list of hooks, each removable by the id Add returned.
template <class Fn>
class HookList {
public:
    int Add(Fn hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.emplace_back(nextId_, std::move(hook));
        return nextId_++;
    }

    void Remove(int id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(hooks_, [id](const auto &h) { return h.first == id; });
    }

    // Runs a copy of the list, so a hook may add or remove hooks.
    template <class... Args>
    void Run(Args &&...args)
    {
        std::vector<std::pair<int, Fn>> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = hooks_;
        }
        for (auto &h : copy)
            h.second(args...);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, Fn>> hooks_;
    int nextId_ = 1;
};

// One process's handle table.
class HandleTable {
public:
    // Adds the object under a new handle; null, and nothing added, once
    // the table is sealed.
    HANDLE Insert(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;
    // Removes one handle; null when it names nothing.
    std::shared_ptr<KernelObject> Remove(HANDLE handle);
    // Empties the table, returning the objects in handle order.
    std::vector<std::shared_ptr<KernelObject>> RemoveAll();
    // Empties the table for good: as RemoveAll, and every later Insert is
    // refused.
    std::vector<std::shared_ptr<KernelObject>> Seal();
    size_t Count() const;

private:
    std::vector<std::shared_ptr<KernelObject>> Take(bool seal);

    mutable std::mutex mutex_;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> entries_;
    bool sealed_ = false;
};

class Process {
public:
    Process(DWORD id, std::u16string name, bool kernel)
        : id(id), name(std::move(name)), kernel(kernel)
    {
    }
    const DWORD id;
    const std::u16string name;
    const bool kernel;
    // Set (under WaitLock()) by the first EndProcess; read without the lock.
    std::atomic<bool> ended{false};
    // Threads CreateThread made for the process that have not ended; guarded
    // by WaitLock().
    size_t threads = 0;
    // The end's progress, guarded by WaitLock(): the ender is closing the
    // handle table; someone has taken the end hooks to run; they have run.
    bool closing = false;
    bool hooksTaken = false;
    bool gone = false;
    HandleTable handles;
};

// A namespace of named kernel objects.  An entry lives while any handle to
// its object is open.
class NameTable {
public:
    // Opens the object named `name` in the current process, or (create)
    // makes it with make().  isKind tells whether an existing object is of
    // the kind asked for.  Sets the last error as CreateEvent/OpenEvent do:
    // 0 when made, ERROR_ALREADY_EXISTS when an existing one was opened by a
    // create, ERROR_INVALID_HANDLE for another kind, ERROR_FILE_NOT_FOUND
    // when absent and not create.
    HANDLE Open(std::u16string_view name, bool create,
                const std::function<std::shared_ptr<KernelObject>()> &make,
                const std::function<bool(KernelObject &)> &isKind);

    // The live object named `name` (one with a handle open), or null; no
    // handle is made.
    std::shared_ptr<KernelObject> Find(std::u16string_view name);

private:
    std::mutex mutex_;
    std::map<std::u16string, std::weak_ptr<KernelObject>, std::less<>> entries_;
    size_t pruneAt_ = 64;
};

// The namespace of events and mutexes, shared by every process.
NameTable &SyncObjectNames();

// A name argument as a view; NULL and "" both mean unnamed.
std::u16string_view NameOf(LPCWSTR name);

// With WaitLock() held by lock: waits until one of objects is signalled for
// the calling thread or hosted time reaches deadlineNs.  Returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitLocked(std::unique_lock<std::mutex> &lock, std::span<Waitable *const> objects,
                 uint64_t deadlineNs);

// With WaitLock() held: every mutex the thread owns becomes abandoned.
void AbandonMutexesOf(DWORD threadId);

// Is the calling thread running EndProcess (whose hooks must not end it)?
bool EndingProcessOnThisThread();

// With WaitLock() held: takes the end hooks of an ended process to run if
// the ender has closed its handles, its threads have ended and nobody has
// taken them yet.  Whoever gets true calls FinishProcessEnd, without the lock.
bool TakeProcessEnd(Process &process);
// Closes what the process's handle table still holds and seals it, runs
// the end hooks, drops the process's state and frees its blocks, then marks
// it gone and wakes AwaitProcessGone.
void FinishProcessEnd(Process &process);
// Runs the close hooks of handles taken from an ending or gone process's
// table, as that process, on a thread their platform calls do not end.
void CloseProcessHandles(Process &process, std::vector<std::shared_ptr<KernelObject>> objects);
// Notified under WaitLock() when a thread made for a process ends and when a
// process's end is complete.
std::condition_variable &ProcessChanged();

// The ended mark of the process CreateThread made the calling thread for,
// while it runs; a mark never set for any other thread.  Calls that end
// threads of an ended process load it first, and only when it is set make
// the full check (ThreadOfEndedProcess).
extern constinit thread_local const std::atomic<bool> *t_homeEnded;

inline bool HomeProcessMayHaveEnded()
{
    return t_homeEnded->load(std::memory_order_relaxed);
}

// Threads blocked entering a critical section look again whether their
// process has ended.
void WakeSectionWaiters();
// The calling thread leaves every critical section it holds, however deeply
// nested (it is about to be unwound).
void LeaveHeldSections();

// Runs the undos (UndoIfParked) of the calling thread's frames inside the
// one whose undo is outermost (null: of all its frames), innermost first:
// those frames never run again (the thread is parked, or a call at an end
// is left).
void RunUndosDownTo(UndoIfParked *outermost);

// What the calling thread's process scopes have set: its current process,
// its caller process and its nesting of process ends.  Saved before a call
// whose frames may be left without being unwound (CallAtEnd), put back
// after.
struct ThreadScopes {
    Process *current;
    Process *caller;
    int ending;
};
ThreadScopes SaveThreadScopes();
void RestoreThreadScopes(const ThreadScopes &scopes);

// Frees every LocalAlloc block the process still holds.
void FreeProcessBlocks(const Process &process);

// The calling thread's own thread object (made on first use for threads the
// platform did not create).
std::shared_ptr<KernelObject> CurrentThreadObject();

} // namespace hosted
