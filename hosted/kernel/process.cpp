// Simulated processes: the kernel process, user processes, each thread's current and caller process, process end.
#include "kernel_internal.h"

#include <hosted/clock.h>

#include <deque>

namespace hosted {
namespace {

constexpr DWORD kFirstProcessId = 0x1001;

// Every process ever made; a process is never destroyed, so references stay
// valid after it ends.
struct ProcessList {
    std::mutex mutex;
    std::deque<std::unique_ptr<Process>> processes;
    DWORD nextId = kFirstProcessId;
    Process *kernel = nullptr;

    Process &Add(std::u16string name, bool kernel)
    {
        std::lock_guard<std::mutex> lock(mutex);
        DWORD id = nextId;
        nextId += 2;
        processes.push_back(std::make_unique<Process>(id, std::move(name), kernel));
        return *processes.back();
    }
};

ProcessList &Processes()
{
    static ProcessList *list = [] {
        auto *l = new ProcessList;
        l->kernel = &l->Add(u"nk.exe", true);
        return l;
    }();
    return *list;
}

using ProcessHooks = HookList<ProcessEndHook>;

ProcessHooks &EndHooks()
{
    static auto *hooks = new ProcessHooks;
    return *hooks;
}

ProcessHooks &StateDropHooks()
{
    static auto *hooks = new ProcessHooks;
    return *hooks;
}

// The current process of the thread (null: the kernel process) and, inside
// a CallScope, the process that made the call (null: the current process).
thread_local Process *t_current = nullptr;
thread_local Process *t_caller = nullptr;

// Nesting of EndProcess on this thread.
thread_local int t_ending = 0;

} // namespace

Process &KernelProcess()
{
    return *Processes().kernel;
}

Process &CurrentProcess()
{
    return t_current ? *t_current : KernelProcess();
}

Process &CreateProcess(std::u16string name, bool kernel)
{
    return Processes().Add(std::move(name), kernel);
}

bool EndingProcessOnThisThread()
{
    return t_ending > 0;
}

ThreadScopes SaveThreadScopes()
{
    return {t_current, t_caller, t_ending};
}

void RestoreThreadScopes(const ThreadScopes &scopes)
{
    t_current = scopes.current;
    t_caller = scopes.caller;
    t_ending = scopes.ending;
}

namespace {

// Marks the calling thread as ending a process for the scope's life: the
// platform calls of the hooks it runs must not end it.
struct EndingScope {
    EndingScope() { ++t_ending; }
    ~EndingScope() { --t_ending; }
    EndingScope(const EndingScope &) = delete;
    EndingScope &operator=(const EndingScope &) = delete;
};

} // namespace

void EndProcess(Process &process)
{
    if (&process == &KernelProcess())
        return;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        // A second call, even while the first is still closing, has nothing to do.
        if (process.ended.load())
            return;
        process.ended = true;
        process.closing = true;
    }
    // Its threads blocked in waits, sleeps and critical sections wake and see
    // the mark.  A wait checks the mark with its own lock held, and the kick
    // takes that lock, so a thread about to block cannot miss it.
    clock::WakeTimedWaits();
    WakeSectionWaiters();
    // Closing a device handle releases the waits of threads inside that
    // driver.
    CloseProcessHandles(process, process.handles.RemoveAll());
    bool last;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        process.closing = false;
        last = TakeProcessEnd(process);
    }
    // Otherwise the last of its threads to end finishes the end.
    if (last)
        FinishProcessEnd(process);
}

bool TakeProcessEnd(Process &process)
{
    if (!process.ended.load() || process.closing || process.threads > 0 || process.hooksTaken)
        return false;
    process.hooksTaken = true;
    return true;
}

void CloseProcessHandles(Process &process, std::vector<std::shared_ptr<KernelObject>> objects)
{
    // Close hooks run as the process, so that what they do on its behalf
    // (device closes) sees it as the caller.
    EndingScope ending;
    ProcessScope scope(process);
    for (auto &object : objects)
        object->OnHandleClose(process);
}

void FinishProcessEnd(Process &process)
{
    // What its threads made after the ender closed the table (a device a
    // thread inside the driver's Open opened, an event made before its next
    // call that ends it) is closed now; what is made for the process from
    // now on is closed as it is made.
    CloseProcessHandles(process, process.handles.Seal());
    {
        // End hooks run as the ended process, so that what they do on its
        // behalf (DLL detach) sees it as the caller.
        EndingScope ending;
        ProcessScope scope(process);
        EndHooks().Run(process);
        StateDropHooks().Run(process);
        FreeProcessBlocks(process);
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    process.gone = true;
    ProcessChanged().notify_all();
}

bool IsProcessGone(const Process &process)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return process.gone;
}

DWORD ProcessId(const Process &process)
{
    return process.id;
}

bool IsKernelProcess(const Process &process)
{
    return process.kernel;
}

const std::u16string &ProcessName(const Process &process)
{
    return process.name;
}

bool IsProcessEnded(const Process &process)
{
    return process.ended.load();
}

size_t OpenHandleCount(const Process &process)
{
    return process.handles.Count();
}

Process *FindProcess(DWORD processId)
{
    ProcessList &list = Processes();
    if (processId < kFirstProcessId || (processId - kFirstProcessId) % 2 != 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(list.mutex);
    size_t index = (processId - kFirstProcessId) / 2;
    return index < list.processes.size() ? list.processes[index].get() : nullptr;
}

Process *ProcessFromHandle(HANDLE handle)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == kCurrentProcessPseudo)
        return &CurrentProcess();
    if (value > UINT32_MAX)
        return nullptr;
    return FindProcess(static_cast<DWORD>(value));
}

bool InKernelMode()
{
    return CurrentProcess().kernel;
}

Process &CallerProcess()
{
    return t_caller ? *t_caller : CurrentProcess();
}

ProcessScope::ProcessScope(Process &process) : previous_(t_current), previousCaller_(t_caller)
{
    t_current = &process;
    t_caller = nullptr;
}

ProcessScope::~ProcessScope()
{
    t_current = previous_;
    t_caller = previousCaller_;
}

CallScope::CallScope() : previous_(t_current), previousCaller_(t_caller)
{
    t_caller = &CurrentProcess();
    t_current = &KernelProcess();
}

CallScope::~CallScope()
{
    t_current = previous_;
    t_caller = previousCaller_;
}

int AddProcessEndHook(ProcessEndHook hook)
{
    return EndHooks().Add(std::move(hook));
}

void RemoveProcessEndHook(int id)
{
    EndHooks().Remove(id);
}

int AddProcessStateDropHook(ProcessEndHook hook)
{
    return StateDropHooks().Add(std::move(hook));
}

void RemoveProcessStateDropHook(int id)
{
    StateDropHooks().Remove(id);
}

} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 process queries
// ---------------------------------------------------------------------------

extern "C" HANDLE GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(hosted::kCurrentProcessPseudo);
}

extern "C" DWORD GetCurrentProcessId(void)
{
    return hosted::ProcessId(hosted::CurrentProcess());
}

extern "C" HANDLE GetCallerProcess(void)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(hosted::ProcessId(hosted::CallerProcess())));
}
