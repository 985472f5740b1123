// Simulated processes: the current process of each thread, kernel or user, and per-process library state.
#pragma once

#include <wintypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace hosted {

class Process;

// The kernel process exists from start-up; drivers run in it.
Process &KernelProcess();

// The process the calling thread runs in.  A thread starts in the process of
// the thread that created it; a thread the platform did not create (the main
// thread of a test, say) starts in the kernel process.
Process &CurrentProcess();

// A new user process (kernel == false) or a second kernel-mode process.
Process &CreateProcess(std::u16string name, bool kernel = false);

// Ends a process, in this order: marks it ended; wakes its threads blocked
// in waits, sleeps and critical sections, which end there (see
// EndThreadOfEndedProcess; its other threads end at their next platform
// call); closes every handle in its table (each close runs the object's
// close hook, and a driver's close releases the waits of threads inside
// it); and once every thread CreateThread made for it has ended, closes
// the handles its threads made meanwhile (a driver's Open that returned
// after the end, an event made before the thread's next call that ends
// it), runs the end hooks (the loader detaches DLLs there), drops its
// ProcessLocal state and frees its LocalAlloc blocks.  After that the
// process is gone.  A handle made for the process after that last close
// (by a hook, or by a thread of another process on its behalf) is closed
// as it is made: InsertHandle returns a value that names nothing.
//
// Whoever comes last finishes the end: the caller, before it returns, when
// no thread of the process is left once the handles are closed (so a caller
// that ends a process without threads finds its hooks run on return);
// otherwise the last thread of the process as it ends.  EndProcess never
// waits for the process's threads, so a thread of the process (a program's
// main thread) may end its own process, and a second call, even while the
// first is closing the handles, returns at once.  AwaitProcessGone waits for
// the end to complete.  The kernel process cannot end.
void EndProcess(Process &process);

// Blocks until no thread CreateThread made for the process runs any more,
// the calling thread aside.  The end hooks may still be running on the last
// of them: AwaitProcessGone waits for those too.
void AwaitProcessThreads(Process &process);
// How many threads CreateThread made for the process still run.
size_t ProcessThreadCount(const Process &process);

// Has the process ended, every thread of it ended and its end hooks run?
bool IsProcessGone(const Process &process);
// Waits (real time; INFINITE for no bound) until the process is gone; false
// when the bound passes first, or at once on a thread of the process
// itself, which would wait for its own end.
bool AwaitProcessGone(Process &process, unsigned boundMs = INFINITE);

DWORD ProcessId(const Process &process);
bool IsKernelProcess(const Process &process);
const std::u16string &ProcessName(const Process &process);
bool IsProcessEnded(const Process &process);
// How many handles the process's table holds now (for leak checks in tests).
size_t OpenHandleCount(const Process &process);
// How many LocalAlloc blocks the process holds now (for leak checks in
// tests).  A block belongs to the process current when it was allocated;
// kernel-mode code (a driver, a CallScope) allocates the kernel's.
size_t LocalBlockCount(const Process &process);

// The process with that id, or null.  Process ids are odd numbers from
// 0x1001 up (the kernel process has 0x1001); a process is never destroyed,
// so the pointer stays valid after the process ends.
Process *FindProcess(DWORD processId);

// The process a process handle names: GetCurrentProcess()'s pseudo handle
// or a value returned by GetCallerProcess(); null for anything else.
Process *ProcessFromHandle(HANDLE handle);

// Is the calling thread running kernel-mode code?  True while the current
// process is a kernel-mode process.
bool InKernelMode();

// The process on whose behalf the current call runs: inside a CallScope it is
// the process that entered the scope, otherwise the current process.
Process &CallerProcess();

// Runs the calling thread as `process` for the scope's life.
class ProcessScope {
public:
    explicit ProcessScope(Process &process);
    ~ProcessScope();
    ProcessScope(const ProcessScope &) = delete;
    ProcessScope &operator=(const ProcessScope &) = delete;

private:
    Process *previous_;
    Process *previousCaller_;
};

// A call from the current process into kernel-mode code (a driver entry run
// on the caller's thread): the thread runs as the kernel process and
// CallerProcess() names the process that made the call.
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    Process *previous_;
    Process *previousCaller_;
};

// Hooks run at the end of a process after its handle table is closed and
// its threads have ended, in the order they were added, as the ended
// process (see EndProcess for the thread they run on).  The returned id removes the hook again.
using ProcessEndHook = std::function<void(Process &)>;
int AddProcessEndHook(ProcessEndHook hook);
void RemoveProcessEndHook(int id);

// Hooks run by EndProcess after every end hook: ProcessLocal drops its
// values here, so the end hooks (DLL detach) still see them.
int AddProcessStateDropHook(ProcessEndHook hook);
void RemoveProcessStateDropHook(int id);

// Per-process state of a library: one T per simulated process, made on first
// use in that process and dropped when the process ends.
template <class T>
class ProcessLocal {
public:
    ProcessLocal()
        : hook_(AddProcessStateDropHook([this](Process &p) {
              // The value is destroyed after the lock is released.
              std::unique_ptr<T> dropped;
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  auto it = values_.find(ProcessId(p));
                  if (it == values_.end())
                      return;
                  dropped = std::move(it->second);
                  values_.erase(it);
                  drops_.fetch_add(1, std::memory_order_release);
              }
          }))
    {
    }
    ~ProcessLocal() { RemoveProcessStateDropHook(hook_); }
    ProcessLocal(const ProcessLocal &) = delete;
    ProcessLocal &operator=(const ProcessLocal &) = delete;

    // The value of the current process.
    T &Get() { return For(CurrentProcess()); }
    T *operator->() { return &Get(); }
    T &operator*() { return Get(); }

    T &For(Process &process)
    {
        // The value this thread found last answers again for the same
        // process while no value has been dropped since.  The hook id names
        // this object: no other one, not even one made later at the same
        // address, has the same.
        thread_local Recent recent;
        if (recent.owner == hook_ && recent.process == &process &&
            recent.drops == drops_.load(std::memory_order_acquire))
            return *recent.value;
        std::lock_guard<std::mutex> lock(mutex_);
        auto &slot = values_[ProcessId(process)];
        if (!slot)
            slot = std::make_unique<T>();
        recent = {hook_, &process, drops_.load(std::memory_order_relaxed), slot.get()};
        return *slot;
    }

private:
    struct Recent {
        int owner = -1;
        Process *process = nullptr;
        uint64_t drops = 0;
        T *value = nullptr;
    };

    std::mutex mutex_;
    std::map<DWORD, std::unique_ptr<T>> values_;
    std::atomic<uint64_t> drops_{0};
    int hook_;
};

} // namespace hosted
