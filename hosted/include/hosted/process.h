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

// Ends a process: marks it ended, closes every handle in its table (each
// close runs the object's close hook), runs the end hooks (the loader
// detaches DLLs there), and drops its ProcessLocal state.  Its other threads
// end at their next platform call (see EndThreadOfEndedProcess); waits and
// sleeps they are blocked in are woken for that.  The kernel process cannot
// end.
void EndProcess(Process &process);

// Blocks until no thread CreateThread made for the process runs any more,
// the calling thread aside.  The process counts as gone once this returns
// after EndProcess.
void AwaitProcessThreads(Process &process);
// How many threads CreateThread made for the process still run.
size_t ProcessThreadCount(const Process &process);

DWORD ProcessId(const Process &process);
bool IsKernelProcess(const Process &process);
const std::u16string &ProcessName(const Process &process);
bool IsProcessEnded(const Process &process);
// How many handles the process's table holds now (for leak checks in tests).
size_t OpenHandleCount(const Process &process);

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

// Hooks run by EndProcess after the handle table is closed, in the order
// they were added.  The returned id removes the hook again.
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
