// Hosted threads: the calling thread's identity and hooks run at the start and end of platform threads.
#pragma once

#include <wintypes.h>

#include <functional>
#include <vector>

namespace hosted {

// The calling thread's id (what GetCurrentThreadId returns).  Every thread
// gets one, including threads the platform did not create.  Ids are never 0.
DWORD CurrentThreadId();

// Hooks run on every thread made by CreateThread: with attach true in the
// new thread before its start routine, with attach false after it returns
// or calls ExitThread.  Hooks run in the order added; the returned id
// removes the hook again.
using ThreadHook = std::function<void(bool attach)>;
int AddThreadHook(ThreadHook hook);
void RemoveThreadHook(int id);

// A thread CreateThread made for a user process ends with that process: once
// the process has ended, the thread's next wait, sleep, message, window,
// device or registry call, or its next EnterCriticalSection or
// TryEnterCriticalSection (on a free section too), does not return but ends
// the thread, its stack unwound, and a wait, sleep or blocked
// EnterCriticalSection it is in is woken for that.  The thread leaves the
// critical sections it holds as it is ended, before its stack unwinds.
// These are the checks those calls make; a thread inside a driver call
// (running as the kernel) or the thread that is ending the process is never
// ended by them.
//
// Ends the calling thread if it belongs to an ended process.
void EndThreadOfEndedProcess();
// Would EndThreadOfEndedProcess end the calling thread now?
bool ThreadOfEndedProcess();

// A thread ended where that unwinding cannot get out (a destructor, a
// noexcept function) is parked there for good instead: it counts as ended,
// and the frames above the call never run again.  A platform frame that
// calls program code while it holds a lock of the platform or owes an
// answer (a DllMain run under the loader's lock, a procedure serving a
// message another thread sent and waits for) keeps an UndoIfParked for the
// call: when the thread is parked, the undo of every such frame still on
// its stack runs, innermost first, before the thread counts as ended, so
// that nothing of the platform stays held or owed.  A frame that returns or
// is unwound drops its undo unrun.  An undo runs on the parked thread, which
// no platform call ends any more.
class UndoIfParked {
public:
    explicit UndoIfParked(std::function<void()> undo);
    ~UndoIfParked();
    UndoIfParked(const UndoIfParked &) = delete;
    UndoIfParked &operator=(const UndoIfParked &) = delete;

private:
    friend void RunUndosDownTo(UndoIfParked *outermost);

    std::function<void()> undo_;
    UndoIfParked *outer_;
};

// A platform frame that calls program code (a DllMain, a window procedure)
// on a thread running an end, a process's (its end hooks) or the thread's
// own (its end hooks), makes the call through CallAtEnd.  An ExitThread in
// that code ends the call, never the thread: the thread has the end to
// finish, and may be any thread (one of another process, one the platform
// did not make) that goes on afterwards.  Ended where its unwinding can
// get out, the call is unwound to here; ended where it cannot (a
// destructor, a noexcept function), it is left for good: the undos of the
// platform's frames inside it run, innermost first, its own frames never
// run again, and what they hold stays held.  Either way CallAtEnd then returns, with
// the thread's current process as it was.
void CallAtEnd(const std::function<void()> &call);

// The critical sections the calling thread owns, in the order it first
// entered them (a nested entry adds nothing).  Lock-order checks read it.
std::vector<const void *> HeldCriticalSections();
// How many threads are blocked entering a critical section another thread
// holds: lets a test act only once a thread is blocked there.
size_t BlockedEnterCount();

// The next `count` InterlockedCompareExchange calls on `target` fail as if
// another thread had changed the word between the caller's read and the
// exchange: each returns a value other than the comparand and leaves the
// word alone.  A count of 0 ends the interference.  One target at a time.
void InterfereWithCompareExchange(volatile LONG *target, unsigned count);

// The next `count` CreateThread calls fail (NULL, ERROR_NOT_ENOUGH_MEMORY),
// as when the system has no memory for another thread.
void FailNextCreateThreads(unsigned count);

} // namespace hosted
