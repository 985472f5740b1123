// Threads: CreateThread, thread objects and exit codes, suspension, recorded priorities, thread end.
#include "kernel_internal.h"

#include <hosted/threads.h>

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace hosted {
namespace {

constexpr int kDefaultCePriority = CE_THREAD_PRIO_256_BASE + THREAD_PRIORITY_NORMAL;

// The object a thread handle names; signalled once the thread has ended.
// ended, exitCode and suspendCount are guarded by WaitLock().
class ThreadObject : public Waitable {
public:
    explicit ThreadObject(DWORD id) : id(id) {}

    bool IsSignalled(DWORD) const override { return ended; }

    const DWORD id;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    std::condition_variable resumed;
    std::atomic<int> cePriority{kDefaultCePriority};
};

// Thrown by ExitThread, or at a platform call of a thread whose process has
// ended, on a platform thread and caught by its start wrapper only, so the
// thread's own frames unwind; thrown by ExitThread inside a CallAtEnd (on
// any thread) and caught there.  Where it cannot get out (a destructor or a
// noexcept function), the C++ runtime calls std::terminate: the call at an
// end is left there (see LeaveEndCall), else the thread is parked there
// (see ParkEndedThread).  A thread being unwound is not ended again.
//
// The ThreadExits a thread made and that live are listed, newest first,
// with the number of their making: a call at an end left without being
// unwound frees those made inside it, whose unwinding never finishes.
struct ThreadExit;
thread_local ThreadExit *t_newestExit = nullptr;
thread_local unsigned long long t_exitsMade = 0;

struct ThreadExit {
    explicit ThreadExit(DWORD exitCode) : code(exitCode) { Link(); }
    ThreadExit(const ThreadExit &other) : code(other.code) { Link(); }
    ThreadExit &operator=(const ThreadExit &) = delete;
    ~ThreadExit()
    {
        (newer ? newer->older : *newest) = older;
        if (older)
            older->newer = newer;
    }

    DWORD code;
    unsigned long long made = 0;
    ThreadExit **newest = nullptr; // the list of the thread that made it
    ThreadExit *older = nullptr;
    ThreadExit *newer = nullptr;

private:
    void Link()
    {
        made = ++t_exitsMade;
        newest = &t_newestExit;
        older = t_newestExit;
        if (older)
            older->newer = this;
        t_newestExit = this;
    }
};

// A thread's exception state in the C++ runtime (the C++ ABI's
// __cxa_eh_globals): the exceptions being handled, innermost first, and how
// many are in flight.
struct ExceptionState {
    void *caught;
    unsigned int uncaught;
};

ExceptionState &ThreadExceptionState()
{
    return *reinterpret_cast<ExceptionState *>(abi::__cxa_get_globals());
}

std::atomic<DWORD> g_nextThreadId{0x10000};
std::atomic<unsigned> g_failCreateThreads{0};

HookList<ThreadHook> &ThreadHooks()
{
    static auto *hooks = new HookList<ThreadHook>;
    return *hooks;
}

void EndThread(DWORD exitCode);

// Per-thread record.  Its destructor ends threads the platform did not make
// (a test's main thread, a std::thread) when they exit.
struct ThreadRecord {
    std::shared_ptr<ThreadObject> self;
    bool platformThread = false;
    Process *home = nullptr; // the process CreateThread made it for
    bool ended = false;
    DWORD exitCode = 0;

    ~ThreadRecord()
    {
        if (!ended)
            EndThread(exitCode);
    }
};

thread_local DWORD t_id = 0;
thread_local ThreadRecord t_record;

// What t_homeEnded points to on a thread no process end can end.
constexpr std::atomic<bool> kNeverEnded{false};

// Runs the detach hooks of a platform thread, abandons the mutexes the
// thread still owns and signals its thread object.  The last thread of an
// ended process to end finishes the process's end (see EndProcess).
void EndThread(DWORD exitCode)
{
    ThreadRecord &record = t_record;
    record.ended = true;
    if (record.platformThread)
        ThreadHooks().Run(false);
    Process *finish = nullptr;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        // A thread that never asked for its id cannot own a mutex.
        if (t_id != 0)
            AbandonMutexesOf(t_id);
        if (record.self) {
            record.self->exitCode = exitCode;
            record.self->ended = true;
        }
        if (record.home) {
            --record.home->threads;
            if (TakeProcessEnd(*record.home))
                finish = record.home;
            ProcessChanged().notify_all();
            record.home = nullptr;
            t_homeEnded = &kNeverEnded;
        }
        WakeWaiters();
    }
    if (finish)
        FinishProcessEnd(*finish);
}

// The innermost UndoIfParked of the calling thread's frames.
thread_local UndoIfParked *t_undos = nullptr;

// A CallAtEnd of the calling thread's frames: where an ExitThread in the
// code it calls comes back to, and what the frames inside it had set.
struct EndCall {
    std::jmp_buf back;
    UndoIfParked *undos;
    ThreadScopes scopes;
    ExceptionState exceptions;
    unsigned long long exitsMade;
    EndCall *outer;
};

// The innermost CallAtEnd of the calling thread's frames.
thread_local EndCall *t_endCall = nullptr;

// The call at an end whose code was ended where its unwinding cannot get
// out: the undos of the platform's frames inside it run, and the thread's
// exception state is put back as it was before the call, as the frames that
// would have ended the handling of what they caught, or finished the
// unwinding of what they threw, never run.  The exceptions caught inside
// the call are ended (the ThreadExit the runtime caught to call
// std::terminate, and what the program's catch blocks there were
// handling), the ThreadExits still in flight there are freed, and the
// thread goes back to the CallAtEnd.
[[noreturn]] void LeaveEndCall()
{
    EndCall *call = t_endCall;
    RunUndosDownTo(call->undos);
    ExceptionState &state = ThreadExceptionState();
    while (state.caught && state.caught != call->exceptions.caught)
        abi::__cxa_end_catch();
    while (t_newestExit && t_newestExit->made > call->exitsMade) {
        ThreadExit *inFlight = t_newestExit;
        inFlight->~ThreadExit();
        abi::__cxa_free_exception(inFlight);
    }
    state.uncaught = call->exceptions.uncaught;
    std::longjmp(call->back, 1);
}

// A platform thread whose end could not unwind its stack: it ends as its
// start wrapper would have ended it (counted as gone, its thread object
// signalled, its process's end finished if it was the last thread), then
// never runs again.  Its frames, and what they hold, stay as they are, but
// for what the platform's own frames among them hold or owe: their undos
// run first, on a thread no platform call ends any more.
[[noreturn]] void ParkEndedThread(DWORD exitCode)
{
    t_record.ended = true;
    RunUndosDownTo(nullptr);
    EndThread(exitCode);
    for (;;)
        pause();
}

std::terminate_handler g_runtimeTerminate = nullptr;

// The code of the ThreadExit the runtime is handling, if that is what it
// handles.
std::optional<DWORD> HandledThreadExit()
{
    if (std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const ThreadExit &exit) {
            return exit.code;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// The terminate handler: a call at an end ended where ThreadExit could not
// get out is left, a thread ended there is parked; anything else terminates
// as the runtime would.
[[noreturn]] void OnTerminate()
{
    if (std::optional<DWORD> code = HandledThreadExit()) {
        if (t_endCall)
            LeaveEndCall();
        if (t_record.platformThread && !t_record.ended)
            ParkEndedThread(*code);
    }
    if (g_runtimeTerminate)
        g_runtimeTerminate();
    std::abort();
}

[[maybe_unused]] const bool g_terminateHandled = [] {
    g_runtimeTerminate = std::set_terminate(OnTerminate);
    return true;
}();

void ThreadMain(std::shared_ptr<ThreadObject> self, Process *process,
                LPTHREAD_START_ROUTINE start, LPVOID parameter)
{
    t_id = self->id;
    t_record.self = self;
    t_record.platformThread = true;
    t_record.home = process;
    t_homeEnded = &process->ended;
    ProcessScope scope(*process);
    {
        std::unique_lock<std::mutex> lock(WaitLock());
        self->resumed.wait(lock, [&] { return self->suspendCount == 0; });
    }
    DWORD exitCode = 0;
    try {
        ThreadHooks().Run(true);
        // A thread of a process that ended before it ran does not start.
        if (!ThreadOfEndedProcess())
            exitCode = start(parameter);
    } catch (const ThreadExit &exit) {
        exitCode = exit.code;
    }
    EndThread(exitCode);
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle)
{
    return LookupHandleAs<ThreadObject>(handle);
}

} // namespace

constinit thread_local const std::atomic<bool> *t_homeEnded = &kNeverEnded;

UndoIfParked::UndoIfParked(std::function<void()> undo) : undo_(std::move(undo)), outer_(t_undos)
{
    t_undos = this;
}

UndoIfParked::~UndoIfParked()
{
    t_undos = outer_;
}

void RunUndosDownTo(UndoIfParked *outermost)
{
    while (t_undos && t_undos != outermost) {
        UndoIfParked *innermost = t_undos;
        t_undos = innermost->outer_;
        innermost->undo_();
    }
}

void CallAtEnd(const std::function<void()> &call)
{
    EndCall frame;
    frame.undos = t_undos;
    frame.scopes = SaveThreadScopes();
    frame.exceptions = ThreadExceptionState();
    frame.exitsMade = t_exitsMade;
    frame.outer = t_endCall;
    t_endCall = &frame;
    if (setjmp(frame.back) == 0) {
        try {
            call();
        } catch (const ThreadExit &) {
        }
    } else {
        RestoreThreadScopes(frame.scopes);
    }
    t_endCall = frame.outer;
}

DWORD CurrentThreadId()
{
    if (t_id == 0) {
        t_id = g_nextThreadId.fetch_add(1);
        // First use makes the record, whose destructor ends the thread.
        t_record.ended = false;
    }
    return t_id;
}

std::shared_ptr<KernelObject> CurrentThreadObject()
{
    if (!t_record.self)
        t_record.self = std::make_shared<ThreadObject>(CurrentThreadId());
    return t_record.self;
}

bool ThreadOfEndedProcess()
{
    // Once ending (its detach hooks run), the thread is past the point where
    // it could be ended.
    const ThreadRecord &record = t_record;
    return record.home && !record.ended && record.home->ended.load() &&
           &CurrentProcess() == record.home && !EndingProcessOnThisThread() &&
           std::uncaught_exceptions() == 0;
}

void EndThreadOfEndedProcess()
{
    if (!ThreadOfEndedProcess())
        return;
    // Left now, while the frames that may hold the sections are still there;
    // the leaves the unwinding makes then find them not owned and do nothing.
    LeaveHeldSections();
    throw ThreadExit{0};
}

std::condition_variable &ProcessChanged()
{
    static auto *cv = new std::condition_variable;
    return *cv;
}

void AwaitProcessThreads(Process &process)
{
    std::unique_lock<std::mutex> lock(WaitLock());
    size_t self = t_record.home == &process ? 1 : 0;
    ProcessChanged().wait(lock, [&] { return process.threads <= self; });
}

bool AwaitProcessGone(Process &process, unsigned boundMs)
{
    std::unique_lock<std::mutex> lock(WaitLock());
    // A thread of the process would wait for itself.
    if (t_record.home == &process && !process.gone)
        return false;
    auto gone = [&] { return process.gone; };
    if (boundMs == INFINITE) {
        ProcessChanged().wait(lock, gone);
        return true;
    }
    return ProcessChanged().wait_for(lock, std::chrono::milliseconds(boundMs), gone);
}

size_t ProcessThreadCount(const Process &process)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return process.threads;
}

int AddThreadHook(ThreadHook hook)
{
    return ThreadHooks().Add(std::move(hook));
}

void RemoveThreadHook(int id)
{
    ThreadHooks().Remove(id);
}

void FailNextCreateThreads(unsigned count)
{
    g_failCreateThreads = count;
}

} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 threads
// ---------------------------------------------------------------------------

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize,
                               LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                               DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    using namespace hosted;
    if (!lpStartAddress ||
        (dwCreationFlags & ~DWORD(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)))
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));

    for (unsigned left = g_failCreateThreads.load(); left > 0;)
        if (g_failCreateThreads.compare_exchange_weak(left, left - 1))
            return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    auto self = std::make_shared<ThreadObject>(g_nextThreadId.fetch_add(1));
    self->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    Process &process = CurrentProcess();
    HANDLE handle = InsertHandle(process, self);
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ++process.threads;
    }
    try {
        std::thread(ThreadMain, self, &process, lpStartAddress, lpParameter).detach();
    } catch (const std::system_error &) {
        RemoveHandle(process, handle);
        bool finish;
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            --process.threads;
            finish = TakeProcessEnd(process);
            ProcessChanged().notify_all();
        }
        if (finish)
            FinishProcessEnd(process);
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    }
    if (lpThreadId)
        *lpThreadId = self->id;
    return handle;
}

extern "C" void ExitThread(DWORD dwExitCode)
{
    using namespace hosted;
    if (t_record.platformThread || t_endCall)
        throw ThreadExit{dwExitCode};
    // A thread the platform did not make ends through the C library; the
    // record's destructor then ends it with this code.
    t_record.exitCode = dwExitCode;
    pthread_exit(nullptr);
}

extern "C" DWORD ResumeThread(HANDLE hThread)
{
    using namespace hosted;
    auto thread = LookupThread(hThread);
    if (!thread)
        return Fail(ERROR_INVALID_HANDLE, DWORD(0xFFFFFFFF));
    std::lock_guard<std::mutex> lock(WaitLock());
    DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->resumed.notify_all();
    return previous;
}

extern "C" BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    using namespace hosted;
    auto thread = LookupThread(hThread);
    if (!thread)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpExitCode)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> lock(WaitLock());
    *lpExitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

extern "C" BOOL CeSetThreadPriority(HANDLE hThread, int nPriority)
{
    using namespace hosted;
    auto thread = LookupThread(hThread);
    if (!thread)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (nPriority < 0 || nPriority > 255)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    thread->cePriority.store(nPriority);
    return TRUE;
}

extern "C" int CeGetThreadPriority(HANDLE hThread)
{
    using namespace hosted;
    auto thread = LookupThread(hThread);
    if (!thread)
        return Fail(ERROR_INVALID_HANDLE, int(THREAD_PRIORITY_ERROR_RETURN));
    return thread->cePriority.load();
}

extern "C" BOOL SetThreadPriority(HANDLE hThread, int nPriority)
{
    if (nPriority < THREAD_PRIORITY_TIME_CRITICAL || nPriority > THREAD_PRIORITY_IDLE) {
        if (!hosted::LookupThread(hThread))
            return hosted::Fail(ERROR_INVALID_HANDLE, FALSE);
        return hosted::Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    return CeSetThreadPriority(hThread, CE_THREAD_PRIO_256_BASE + nPriority);
}

extern "C" int GetThreadPriority(HANDLE hThread)
{
    int cePriority = CeGetThreadPriority(hThread);
    if (cePriority == THREAD_PRIORITY_ERROR_RETURN)
        return cePriority;
    // A CE priority above the eight Win32 levels reads as the highest of them.
    return cePriority >= CE_THREAD_PRIO_256_BASE ? cePriority - CE_THREAD_PRIO_256_BASE
                                                 : THREAD_PRIORITY_TIME_CRITICAL;
}

extern "C" HANDLE GetCurrentThread(void)
{
    return reinterpret_cast<HANDLE>(hosted::kCurrentThreadPseudo);
}

extern "C" DWORD GetCurrentThreadId(void)
{
    return hosted::CurrentThreadId();
}
