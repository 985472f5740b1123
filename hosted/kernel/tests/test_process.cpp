// Conformance tests of simulated processes: current and caller process, handle tables, process end, ProcessLocal.
#include "kernel_test_support.h"

#include <devload.h>
#include <hosted/clock.h>
#include <hosted/handles.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/registry.h>
#include <hosted/threads.h>
#include <msgqueue.h>
#include <winfile.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace hosted;
using kernel_test::Eventually;
using kernel_test::Join;
using kernel_test::StartThread;

namespace {

// A kernel object that records each close of one of its handles.
struct CloseProbe : KernelObject {
    std::vector<std::string> *log;
    std::string name;
    CloseProbe(std::vector<std::string> *log, std::string name) : log(log), name(std::move(name)) {}
    void OnHandleClose(Process &owner) override
    {
        log->push_back(name + " closed in " + std::to_string(ProcessId(owner)) + " as " +
                       std::to_string(ProcessId(CurrentProcess())));
    }
};

std::string Id(Process &p)
{
    return std::to_string(ProcessId(p));
}

} // namespace

TEST(Process, KernelProcessAtStart)
{
    Process &kernel = KernelProcess();
    EXPECT_EQ(&CurrentProcess(), &kernel);
    EXPECT_EQ(&CallerProcess(), &kernel);
    EXPECT_TRUE(IsKernelProcess(kernel));
    EXPECT_TRUE(InKernelMode());
    EXPECT_FALSE(IsProcessEnded(kernel));
    EXPECT_EQ(ProcessId(kernel), 0x1001u);
    EXPECT_EQ(GetCurrentProcessId(), 0x1001u);
    EXPECT_EQ(FindProcess(0x1001), &kernel);
    EXPECT_EQ(FindProcess(0x1002), nullptr);
    EXPECT_EQ(FindProcess(0), nullptr);
    // CE's pseudo handle values.
    EXPECT_EQ(GetCurrentProcess(), HANDLE(0x42));
    EXPECT_EQ(GetCurrentThread(), HANDLE(0x41));
    EXPECT_EQ(ProcessFromHandle(GetCurrentProcess()), &kernel);
    EXPECT_EQ(ProcessFromHandle(GetCallerProcess()), &kernel);
    // The kernel process cannot end.
    EndProcess(kernel);
    EXPECT_FALSE(IsProcessEnded(kernel));
}

TEST(Process, ScopesSetCurrentAndCaller)
{
    Process &app = CreateProcess(u"app.exe");
    EXPECT_FALSE(IsKernelProcess(app));
    EXPECT_EQ(ProcessName(app), u"app.exe");
    EXPECT_NE(ProcessId(app), ProcessId(KernelProcess()));
    EXPECT_EQ(FindProcess(ProcessId(app)), &app);
    {
        ProcessScope scope(app);
        EXPECT_EQ(&CurrentProcess(), &app);
        EXPECT_EQ(&CallerProcess(), &app);
        EXPECT_FALSE(InKernelMode());
        EXPECT_EQ(GetCurrentProcessId(), ProcessId(app));
        EXPECT_EQ(GetCallerProcess(), HANDLE(uintptr_t(ProcessId(app))));
        {
            CallScope call;
            EXPECT_EQ(&CurrentProcess(), &KernelProcess());
            EXPECT_EQ(&CallerProcess(), &app);
            EXPECT_TRUE(InKernelMode());
            EXPECT_EQ(GetCallerProcess(), HANDLE(uintptr_t(ProcessId(app))));
            EXPECT_EQ(ProcessFromHandle(GetCallerProcess()), &app);
            {
                // A kernel-mode call made from inside a call: the caller is the kernel.
                CallScope nested;
                EXPECT_EQ(&CallerProcess(), &KernelProcess());
            }
            EXPECT_EQ(&CallerProcess(), &app);
            {
                // A process scope inside a call starts a fresh call chain.
                ProcessScope inner(app);
                EXPECT_EQ(&CallerProcess(), &app);
                EXPECT_FALSE(InKernelMode());
            }
            EXPECT_EQ(&CallerProcess(), &app);
        }
        EXPECT_EQ(&CurrentProcess(), &app);
        EXPECT_FALSE(InKernelMode());
    }
    EXPECT_EQ(&CurrentProcess(), &KernelProcess());

    Process &kernel2 = CreateProcess(u"svc.exe", true);
    ProcessScope scope(kernel2);
    EXPECT_TRUE(InKernelMode());
}

TEST(Process, ThreadsInheritTheCreatorsProcess)
{
    Process &app = CreateProcess(u"app.exe");
    DWORD seen[3] = {};
    std::thread foreign;
    {
        ProcessScope scope(app);
        HANDLE t = StartThread([&] {
            seen[0] = GetCurrentProcessId();
            seen[1] = InKernelMode();
            return DWORD(0);
        });
        Join(t);
        {
            // A thread made inside a call runs as the kernel, with no caller.
            CallScope call;
            HANDLE k = StartThread([&] {
                seen[2] = ProcessId(CallerProcess());
                return DWORD(0);
            });
            Join(k);
        }
        // A thread the platform did not make starts in the kernel process.
        foreign = std::thread([&] { seen[1] += InKernelMode() ? 10 : 20; });
    }
    foreign.join();
    EXPECT_EQ(seen[0], ProcessId(app));
    EXPECT_EQ(seen[1], 10u);
    EXPECT_EQ(seen[2], ProcessId(KernelProcess()));
}

TEST(Process, HandleTablesArePerProcess)
{
    Process &a = CreateProcess(u"a.exe");
    Process &b = CreateProcess(u"b.exe");
    HANDLE inA;
    {
        ProcessScope scope(a);
        inA = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(inA, nullptr);
        EXPECT_NE(inA, INVALID_HANDLE_VALUE);
        EXPECT_EQ(uintptr_t(inA) % 4, 0u) << inA;
        EXPECT_TRUE(SetEvent(inA));
    }
    {
        // A's handle value names nothing in B, nor in the kernel.
        ProcessScope scope(b);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetEvent(inA));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        EXPECT_EQ(WaitForSingleObject(inA, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(CloseHandle(inA));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(LookupHandle(inA), nullptr);
    EXPECT_NE(LookupHandle(a, inA), nullptr);
    EXPECT_EQ(LookupHandle(b, inA), nullptr);
    // Two tables never hand out the same value.
    HANDLE inB = InsertHandle(b, std::make_shared<KernelObject>());
    EXPECT_NE(inB, inA);
    EXPECT_TRUE(RemoveHandle(b, inB));
    EXPECT_FALSE(RemoveHandle(b, inB));
    {
        ProcessScope scope(a);
        EXPECT_TRUE(CloseHandle(inA));
    }
}

TEST(Process, CloseHandleErrors)
{
    const struct {
        HANDLE handle;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {nullptr, FALSE, ERROR_INVALID_HANDLE},
        {INVALID_HANDLE_VALUE, FALSE, ERROR_INVALID_HANDLE},
        {HANDLE(0x1234560), FALSE, ERROR_INVALID_HANDLE},
        // The pseudo handles close successfully and stay usable.
        {GetCurrentProcess(), TRUE, 0xdeadbeef},
        {GetCurrentThread(), TRUE, 0xdeadbeef},
    };
    for (const auto &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CloseHandle(c.handle), c.ok) << c.handle;
        EXPECT_EQ(GetLastError(), c.error) << c.handle;
    }
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // A closed handle is never reused.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    HANDLE again = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(again, e);
    CloseHandle(again);
}

TEST(Process, CloseHookRunsPerHandleAndCountsHandles)
{
    std::vector<std::string> log;
    auto probe = std::make_shared<CloseProbe>(&log, "p");
    Process &app = CreateProcess(u"app.exe");
    HANDLE h1 = InsertHandle(probe);
    HANDLE h2 = InsertHandle(app, probe);
    EXPECT_EQ(probe->HandleCount(), 2);
    EXPECT_EQ(LookupHandleAs<CloseProbe>(h1), probe);
    EXPECT_EQ(LookupHandleAs<CloseProbe>(app, h2), probe);
    EXPECT_TRUE(CloseHandle(h1));
    EXPECT_EQ(probe->HandleCount(), 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "p closed in " + Id(KernelProcess()) + " as " + Id(KernelProcess()));
    EndProcess(app);
    EXPECT_EQ(probe->HandleCount(), 0);
    ASSERT_EQ(log.size(), 2u);
    // Handles closed by the end of a process are closed as that process.
    EXPECT_EQ(log[1], "p closed in " + Id(app) + " as " + Id(app));
}

TEST(Process, EndClosesHandlesThenRunsHooksThenDropsState)
{
    std::vector<std::string> log;
    struct State {
        std::vector<std::string> *log = nullptr;
        ~State()
        {
            if (log)
                log->push_back("state dropped");
        }
    };
    ProcessLocal<State> local;
    Process &app = CreateProcess(u"app.exe");
    Process &other = CreateProcess(u"other.exe");
    int first = AddProcessEndHook([&](Process &p) {
        log.push_back("hook 1 for " + Id(p) + (local.For(p).log ? " sees state" : " no state"));
    });
    int second = AddProcessEndHook([&](Process &p) { log.push_back("hook 2 for " + Id(p)); });
    {
        ProcessScope scope(app);
        local->log = &log;
        InsertHandle(std::make_shared<CloseProbe>(&log, "a"));
        InsertHandle(std::make_shared<CloseProbe>(&log, "b"));
    }
    HANDLE otherHandle = InsertHandle(other, std::make_shared<CloseProbe>(&log, "o"));

    EndProcess(app);
    std::vector<std::string> expected = {
        "a closed in " + Id(app) + " as " + Id(app),
        "b closed in " + Id(app) + " as " + Id(app),
        "hook 1 for " + Id(app) + " sees state",
        "hook 2 for " + Id(app),
        "state dropped",
    };
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(IsProcessEnded(app));
    EXPECT_NE(LookupHandle(other, otherHandle), nullptr);

    // Ending twice does nothing; a removed hook no longer runs.
    log.clear();
    EndProcess(app);
    EXPECT_TRUE(log.empty());
    RemoveProcessEndHook(first);
    EndProcess(other);
    expected = {"o closed in " + Id(other) + " as " + Id(other), "hook 2 for " + Id(other)};
    EXPECT_EQ(log, expected);
    RemoveProcessEndHook(second);
}

TEST(Process, ProcessLocalIsSeparatePerProcess)
{
    ProcessLocal<int> counter;
    Process &a = CreateProcess(u"a.exe");
    Process &b = CreateProcess(u"b.exe");
    *counter = 1;
    {
        ProcessScope scope(a);
        EXPECT_EQ(*counter, 0);
        *counter = 2;
    }
    {
        ProcessScope scope(b);
        EXPECT_EQ(*counter, 0);
        *counter = 3;
        CallScope call;
        // Inside a call the library state is the kernel's.
        EXPECT_EQ(*counter, 1);
    }
    EXPECT_EQ(counter.For(a), 2);
    EXPECT_EQ(counter.For(b), 3);
    EndProcess(a);
    // A fresh value once the process has ended.
    EXPECT_EQ(counter.For(a), 0);
    EXPECT_EQ(counter.For(b), 3);
    EXPECT_EQ(*counter, 1);
}

TEST(Process, NamedObjectsAreSharedAcrossProcesses)
{
    Process &a = CreateProcess(u"a.exe");
    Process &b = CreateProcess(u"b.exe");
    HANDLE ea, eb, ma, mb;
    {
        ProcessScope scope(a);
        ea = CreateEventW(nullptr, TRUE, FALSE, u"shared.event");
        ma = CreateMutexW(nullptr, FALSE, u"shared.mutex");
        ASSERT_NE(ea, nullptr);
        EXPECT_TRUE(SetEventData(ea, 0x1234));
    }
    {
        ProcessScope scope(b);
        SetLastError(0xdeadbeef);
        eb = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"shared.event");
        ASSERT_NE(eb, nullptr);
        EXPECT_NE(eb, ea);
        EXPECT_EQ(GetEventData(eb), 0x1234u);
        EXPECT_TRUE(SetEvent(eb));
        SetLastError(0xdeadbeef);
        mb = CreateMutexW(nullptr, TRUE, u"shared.mutex");
        EXPECT_NE(mb, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    }
    {
        ProcessScope scope(a);
        EXPECT_EQ(WaitForSingleObject(ea, 0), WAIT_OBJECT_0);
        // B's open ignored the initial owner, so A can take it.
        EXPECT_EQ(WaitForSingleObject(ma, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(ma));
    }
    // The name outlives A's end while B holds a handle, then goes.
    EndProcess(a);
    {
        ProcessScope scope(b);
        HANDLE again = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"shared.event");
        EXPECT_NE(again, nullptr);
        CloseHandle(again);
    }
    EndProcess(b);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"shared.event"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(Process, MessageQueueOpenedFromAnotherProcess)
{
    Process &server = CreateProcess(u"server.exe");
    MSGQUEUEOPTIONS options = {sizeof(options), 0, 4, 16, TRUE};
    HANDLE readEnd;
    {
        ProcessScope scope(server);
        readEnd = CreateMsgQueue(nullptr, &options);
        ASSERT_NE(readEnd, nullptr);
    }
    // The kernel opens a write end from the server's handle, as a driver
    // does with the handle and GetCallerProcess() of a request.
    HANDLE writeEnd;
    {
        ProcessScope scope(server);
        CallScope call;
        options.bReadAccess = FALSE;
        writeEnd = OpenMsgQueue(GetCallerProcess(), readEnd, &options);
        ASSERT_NE(writeEnd, nullptr);
        DWORD msg = 42;
        EXPECT_TRUE(WriteMsgQueue(writeEnd, &msg, sizeof(msg), 0, 0));
        // The server's handle is not one of the kernel's.
        SetLastError(0xdeadbeef);
        EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), readEnd, &options), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    ProcessScope scope(server);
    DWORD msg = 0, read = 0, flags = 0xbd;
    EXPECT_TRUE(ReadMsgQueue(readEnd, &msg, sizeof(msg), &read, 0, &flags));
    EXPECT_EQ(msg, 42u);
    EXPECT_EQ(read, sizeof(msg));
    EXPECT_EQ(flags, 0u);
    CloseMsgQueue(readEnd);
    CallScope call;
    CloseMsgQueue(writeEnd);
}

// ---------------------------------------------------------------------------
// Threads of an ended process
// ---------------------------------------------------------------------------

namespace {

// Counts the frames of a thread body that were left by unwinding.
struct UnwindProbe {
    std::atomic<int> *unwound;
    ~UnwindProbe() { ++*unwound; }
};

// A thread of the current process that makes no platform call until it is
// released; then it runs its body and one more call (which ends a thread of
// an ended process), and counts in `after` that it went on past that.
struct HeldThread {
    std::atomic<bool> ready{false}, go{false};
    std::atomic<int> after{0};

    bool Start(std::function<void()> body)
    {
        return StartThread([this, body = std::move(body)] {
                   ready = true;
                   while (!go)
                       std::this_thread::yield();
                   body();
                   Sleep(0);
                   ++after;
                   return DWORD(0);
               }) != nullptr;
    }

    bool Started()
    {
        return Eventually([this] { return ready.load(); });
    }
};

// A list of a program's, guarded by a critical section: an update changes
// both counts.  Static: a thread left running by a broken build must not
// see it go.
struct SharedList {
    CRITICAL_SECTION section;
    int count;
    int items;
};
SharedList g_list;

void ResetList()
{
    InitializeCriticalSection(&g_list.section);
    g_list.count = 0;
    g_list.items = 0;
}

// Starts a thread of the current process that enters the list's section,
// makes the first change of an update and waits on `never` before the
// second; counted in `unwound` as its stack unwinds and in `after` if it
// goes on past the update.  Returns once it waits.
bool StartUpdateStoppedHalfWay(HANDLE never, std::atomic<int> &unwound, std::atomic<int> &after)
{
    return StartThread([&, never] {
               UnwindProbe probe{&unwound};
               EnterCriticalSection(&g_list.section);
               ++g_list.count;
               WaitForSingleObject(never, INFINITE);
               ++g_list.items;
               LeaveCriticalSection(&g_list.section);
               ++after;
               return DWORD(0);
           }) != nullptr &&
           kernel_test::BlockedWaits(1);
}

} // namespace

// Each thread of the process is somewhere in its own code when the process
// ends: it ends at its next platform call, its stack unwound, and the code
// after that call never runs.
TEST(Process, ItsThreadsEndWithIt)
{
    clock::SetRate(0);
    struct Case {
        const char *name;
        std::function<void(HANDLE event)> call;
        std::function<bool()> inCall; // the thread is blocked in the call
    };
    auto waiting = [] { return BlockedWaitCount() >= 1; };
    auto sleeping = [] { return clock::WaiterCount() >= 1; };
    auto running = [] { return true; };
    const std::vector<Case> cases = {
        {"blocked in a wait", [](HANDLE event) { WaitForSingleObject(event, INFINITE); }, waiting},
        {"in a timed wait", [](HANDLE event) { WaitForSingleObject(event, 60000); }, waiting},
        {"sleeping", [](HANDLE) { Sleep(60000); }, sleeping},
        {"looping on waits",
         [](HANDLE event) {
             for (;;)
                 WaitForSingleObject(event, 0);
         },
         running},
        {"looping on registry calls",
         [](HANDLE) {
             for (;;) {
                 DWORD size = 0;
                 RegQueryValueExW(HKEY_LOCAL_MACHINE, u"NoSuchValue", nullptr, nullptr, nullptr,
                                  &size);
             }
         },
         running},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Process &app = CreateProcess(u"app.exe");
        std::atomic<int> inside{0}, unwound{0}, after{0};
        {
            ProcessScope scope(app);
            HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ASSERT_NE(kernel_test::StartThread([&, event] {
                          UnwindProbe probe{&unwound};
                          ++inside;
                          c.call(event);
                          ++after;
                          return DWORD(0);
                      }),
                      nullptr);
        }
        ASSERT_TRUE(Eventually([&] { return inside == 1 && c.inCall(); }));
        EXPECT_EQ(ProcessThreadCount(app), 1u);

        EndProcess(app);
        ASSERT_TRUE(Eventually([&] { return ProcessThreadCount(app) == 0; }));
        EXPECT_EQ(unwound, 1);
        EXPECT_EQ(after, 0);
    }
    clock::SetRate(1);
}

// A thread inside a kernel call (a driver entry on its thread) when its
// process ends finishes that call and ends at its next call.
TEST(Process, AThreadInAKernelCallEndsAfterIt)
{
    Process &app = CreateProcess(u"app.exe");
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> unwound{0};
    std::atomic<DWORD> kernelWait{0xFFFFFFFF};
    std::atomic<bool> afterCall{false}, afterNext{false};
    {
        ProcessScope scope(app);
        ASSERT_NE(kernel_test::StartThread([&] {
                      UnwindProbe probe{&unwound};
                      {
                          CallScope call;
                          kernelWait = WaitForSingleObject(go, INFINITE);
                      }
                      afterCall = true;
                      Sleep(0);
                      afterNext = true;
                      return DWORD(0);
                  }),
                  nullptr);
    }
    ASSERT_TRUE(kernel_test::BlockedWaits(1));
    EndProcess(app);
    EXPECT_EQ(ProcessThreadCount(app), 1u);
    SetEvent(go);
    ASSERT_TRUE(Eventually([&] { return ProcessThreadCount(app) == 0; }));
    EXPECT_EQ(kernelWait, WAIT_OBJECT_0);
    EXPECT_TRUE(afterCall);
    EXPECT_FALSE(afterNext);
    EXPECT_EQ(unwound, 1);
    CloseHandle(go);
}

// A program's end is complete once its threads have ended: AwaitProcessThreads
// returns when the last one has.
TEST(Process, AwaitingTheThreadsOfAnEndedProcess)
{
    Process &app = CreateProcess(u"app.exe");
    {
        ProcessScope scope(app);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(kernel_test::StartThread([] {
                          Sleep(INFINITE);
                          return DWORD(0);
                      }),
                      nullptr);
    }
    ASSERT_TRUE(Eventually([&] { return clock::WaiterCount() >= 3; }));
    EXPECT_EQ(ProcessThreadCount(app), 3u);
    EndProcess(app);
    // Awaited on a thread of its own, so a wait that never ends fails the
    // test instead of hanging it.
    auto awaited = std::make_shared<std::atomic<bool>>(false);
    std::thread([&app, awaited] {
        AwaitProcessThreads(app);
        *awaited = true;
    }).detach();
    ASSERT_TRUE(Eventually([&] { return awaited->load(); }));
    EXPECT_EQ(ProcessThreadCount(app), 0u);
}

// A thread of the process holds a critical section when the process ends
// and another thread is blocked entering it: the holder leaves it as it is
// ended, so the blocked thread ends too (a thread of the process) or gets it
// and finishes its call (a thread inside a call into the kernel), and the
// section is free afterwards.
TEST(Process, ItsThreadsEndAroundCriticalSections)
{
    struct Case {
        const char *name;
        bool inKernelCall; // the blocked thread enters inside a kernel call
    };
    const Case cases[] = {{"blocked as the process", false}, {"blocked in a kernel call", true}};
    // Static: a thread left blocked by a broken build must not see it go.
    static CRITICAL_SECTION section;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InitializeCriticalSection(&section);
        Process &app = CreateProcess(u"app.exe");
        std::atomic<int> unwound{0}, entered{0}, after{0};
        {
            ProcessScope scope(app);
            HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(StartThread([&, never] {
                          UnwindProbe probe{&unwound};
                          EnterCriticalSection(&section);
                          EnterCriticalSection(&section);
                          WaitForSingleObject(never, INFINITE);
                          ++after;
                          return DWORD(0);
                      }),
                      nullptr);
            ASSERT_TRUE(kernel_test::BlockedWaits(1));
            ASSERT_NE(StartThread([&] {
                          UnwindProbe probe{&unwound};
                          if (c.inKernelCall) {
                              CallScope call;
                              EnterCriticalSection(&section);
                              ++entered;
                              LeaveCriticalSection(&section);
                          } else {
                              EnterCriticalSection(&section);
                              ++entered;
                          }
                          Sleep(0);
                          ++after;
                          return DWORD(0);
                      }),
                      nullptr);
        }
        ASSERT_TRUE(Eventually([] { return BlockedEnterCount() == 1; }));

        EndProcess(app);
        ASSERT_TRUE(Eventually([&] { return ProcessThreadCount(app) == 0; }));
        EXPECT_EQ(unwound, 2);
        EXPECT_EQ(entered, c.inKernelCall ? 1 : 0);
        EXPECT_EQ(after, 0);
        EXPECT_TRUE(AwaitProcessGone(app, 20000));
        ASSERT_TRUE(TryEnterCriticalSection(&section));
        LeaveCriticalSection(&section);
        DeleteCriticalSection(&section);
    }
}

// A thread of the process enters a critical section and makes the first of
// two changes when the process ends; it is ended there, so it leaves the
// section with the update half done.  Another thread of the process, which
// has made no platform call since the end, then enters or tries to: it ends
// there, though the section is free, and never sees the half update.
// Inside a kernel call it is not ended: it gets the section, finishes the
// call and ends at its next call.
TEST(Process, ItsThreadsEndAtAnyEntryOfACriticalSection)
{
    struct Case {
        const char *name;
        void (*enter)(LPCRITICAL_SECTION);
        bool inKernelCall; // the second thread enters inside a kernel call
    };
    const Case cases[] = {
        {"entering", [](LPCRITICAL_SECTION cs) { EnterCriticalSection(cs); }, false},
        {"trying", [](LPCRITICAL_SECTION cs) { ASSERT_TRUE(TryEnterCriticalSection(cs)); }, false},
        {"entering in a kernel call", [](LPCRITICAL_SECTION cs) { EnterCriticalSection(cs); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetList();
        Process &app = CreateProcess(u"app.exe");
        std::atomic<int> unwound{0}, entered{0}, after{0};
        HeldThread second;
        {
            ProcessScope scope(app);
            HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ASSERT_TRUE(StartUpdateStoppedHalfWay(never, unwound, after));
            ASSERT_TRUE(second.Start([&] {
                std::unique_ptr<CallScope> call;
                if (c.inKernelCall)
                    call = std::make_unique<CallScope>();
                c.enter(&g_list.section);
                ++entered;
                LeaveCriticalSection(&g_list.section);
            }));
        }
        ASSERT_TRUE(second.Started());

        EndProcess(app);
        // The first thread has ended, leaving the section free; the second
        // runs on without a platform call until it enters.
        ASSERT_TRUE(Eventually([&] { return ProcessThreadCount(app) == 1; }));
        EXPECT_EQ(unwound, 1);
        EXPECT_EQ(g_list.count, 1);
        EXPECT_EQ(g_list.items, 0);
        second.go = true;
        ASSERT_TRUE(AwaitProcessGone(app, 20000));
        EXPECT_EQ(entered, c.inKernelCall ? 1 : 0);
        EXPECT_EQ(after, 0);
        EXPECT_EQ(second.after, 0);
        ASSERT_TRUE(TryEnterCriticalSection(&g_list.section));
        LeaveCriticalSection(&g_list.section);
        DeleteCriticalSection(&g_list.section);
    }
}

namespace {

// Makes a call as it goes, and counts in `returned` each time the call
// returned into it.
struct CallsAsItGoes {
    std::function<void()> call;
    std::atomic<int> *returned;
    ~CallsAsItGoes()
    {
        if (call) {
            call();
            ++*returned;
        }
    }
};

void EnterAndLeaveList()
{
    EnterCriticalSection(&g_list.section);
    LeaveCriticalSection(&g_list.section);
}

void EnterAndLeaveListNoexcept() noexcept
{
    EnterAndLeaveList();
}

} // namespace

// A thread of the process makes a call that ends it where the unwinding
// that ends a thread cannot get out: in a destructor or in a noexcept
// function, perhaps on a section that a thread of the process ended in the
// middle of an update left free.  The thread is parked there for good and
// counted as gone: the run goes on, the call never returns into the
// program, the process's end completes with no handle left, and the section
// is free afterwards.
TEST(Process, AThreadEndedWhereItCannotUnwindIsParked)
{
    struct Case {
        const char *name;
        bool halfWay;                     // another thread left the section half-way
        std::function<void(HANDLE)> last; // what the object's destructor calls
        std::function<void()> next;       // called once the process has ended
    };
    auto waitOn = [](HANDLE never) { WaitForSingleObject(never, INFINITE); };
    auto enter = [](HANDLE) { EnterAndLeaveList(); };
    const std::vector<Case> cases = {
        {"a free section entered in a destructor", false, enter, nullptr},
        {"a section left half-way entered in a destructor", true, enter, nullptr},
        {"a wait in a destructor", false, waitOn, nullptr},
        {"a section left half-way entered in a noexcept function", true, nullptr,
         EnterAndLeaveListNoexcept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetList();
        Process &app = CreateProcess(u"app.exe");
        std::atomic<int> updateUnwound{0}, updateAfter{0};
        auto ready = std::make_shared<std::atomic<bool>>(false);
        auto go = std::make_shared<std::atomic<bool>>(false);
        auto returned = std::make_shared<std::atomic<int>>(0);
        auto after = std::make_shared<std::atomic<int>>(0);
        {
            ProcessScope scope(app);
            HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(StartThread([=, &c] {
                          {
                              // As an object that joins a shared list and leaves it as it goes.
                              EnterAndLeaveList();
                              std::function<void()> last;
                              if (c.last)
                                  last = [&c, never] { c.last(never); };
                              CallsAsItGoes leaving{last, returned.get()};
                              *ready = true;
                              while (!*go)
                                  std::this_thread::yield();
                              if (c.next) {
                                  c.next();
                                  ++*returned;
                              }
                          }
                          ++*after;
                          return DWORD(0);
                      }),
                      nullptr);
            ASSERT_TRUE(Eventually([&] { return ready->load(); }));
            if (c.halfWay) {
                ASSERT_TRUE(StartUpdateStoppedHalfWay(never, updateUnwound, updateAfter));
            }
        }

        EndProcess(app);
        ASSERT_TRUE(Eventually([&] { return ProcessThreadCount(app) == 1; }));
        *go = true;
        ASSERT_TRUE(AwaitProcessGone(app, 20000));
        EXPECT_EQ(ProcessThreadCount(app), 0u);
        EXPECT_EQ(*returned, 0);
        EXPECT_EQ(*after, 0);
        EXPECT_EQ(OpenHandleCount(app), 0u);
        EXPECT_EQ(g_list.count, c.halfWay ? 1 : 0);
        EXPECT_EQ(g_list.items, 0);
        EXPECT_EQ(updateUnwound, c.halfWay ? 1 : 0);
        EXPECT_EQ(updateAfter, 0);
        ASSERT_TRUE(TryEnterCriticalSection(&g_list.section));
        LeaveCriticalSection(&g_list.section);
        DeleteCriticalSection(&g_list.section);
    }
}

namespace {

// What a driver holds for a process's open handle: closing it releases the
// driver's wait, as a device close does.
struct DriverOpen : KernelObject {
    HANDLE released;
    explicit DriverOpen(HANDLE released) : released(released) {}
    void OnHandleClose(Process &) override
    {
        CallScope call;
        SetEvent(released);
    }
};

std::atomic<int> g_stateDrops{0};
std::atomic<bool> g_droppedInUse{false};

} // namespace

// A thread is inside a driver call, holding its process's library state and
// a block of its heap, when the process ends.  The close of the process's
// handle releases the driver's wait; the call goes on, then returns into the
// library code, which still uses the state and the block.  Both outlive the
// thread: the end hooks run, the state is dropped and the block freed once
// the thread has ended.
TEST(Process, ItsStateOutlivesItsThreads)
{
    struct State {
        std::vector<int> entries{1, 2, 3};
        std::atomic<bool> inUse{false};
        ~State()
        {
            ++g_stateDrops;
            g_droppedInUse = inUse.load();
        }
    };
    ProcessLocal<State> local;
    Process &app = CreateProcess(u"app.exe");
    HANDLE released = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE resume = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<size_t> threadsAtHooks{99};
    int hook = AddProcessEndHook([&](Process &p) {
        if (&p == &app)
            threadsAtHooks = ProcessThreadCount(p);
    });
    std::atomic<int> stage{0};
    {
        ProcessScope scope(app);
        InsertHandle(std::make_shared<DriverOpen>(released));
        ASSERT_NE(StartThread([&] {
                      State &state = local.Get();
                      auto *block = static_cast<int *>(LocalAlloc(LPTR, sizeof(int)));
                      state.inUse = true;
                      {
                          CallScope call;
                          stage = 1;
                          WaitForSingleObject(released, INFINITE);
                          stage = 2;
                          WaitForSingleObject(resume, INFINITE);
                          state.entries.push_back(4);
                          *block = 4;
                          state.inUse = false;
                      }
                      Sleep(0);
                      return DWORD(0);
                  }),
                  nullptr);
    }
    ASSERT_TRUE(Eventually([&] { return stage == 1 && BlockedWaitCount() == 1; }));

    EndProcess(app);
    ASSERT_TRUE(Eventually([&] { return stage == 2 && BlockedWaitCount() == 1; }));
    EXPECT_EQ(g_stateDrops, 0);
    EXPECT_EQ(LocalBlockCount(app), 1u);
    EXPECT_FALSE(IsProcessGone(app));
    SetEvent(resume);
    ASSERT_TRUE(AwaitProcessGone(app, 20000));
    EXPECT_EQ(threadsAtHooks, 0u);
    EXPECT_EQ(g_stateDrops, 1);
    EXPECT_FALSE(g_droppedInUse);
    EXPECT_EQ(LocalBlockCount(app), 0u);
    RemoveProcessEndHook(hook);
    CloseHandle(released);
    CloseHandle(resume);
}

// A thread of the process makes a handle after the process has ended
// (its table already closed) and before its next call that ends it: the
// handle is closed once the thread has ended, before the process is gone.
// One made for the process once it is gone is closed as it is made, and
// its value names nothing.
TEST(Process, HandlesMadeAfterItEndedAreClosed)
{
    std::vector<std::string> log;
    struct Case {
        const char *name;
        std::function<HANDLE()> make; // in the current process
        bool hooked;                  // the object logs its closes
    };
    const std::vector<Case> cases = {
        {"an event", [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }, false},
        {"a named event", [] { return CreateEventW(nullptr, TRUE, FALSE, u"process.test.late"); },
         false},
        {"a thread",
         [] {
             return CreateThread(nullptr, 0, [](LPVOID) { return DWORD(0); }, nullptr, 0,
                                 nullptr);
         },
         false},
        {"an object with a close hook",
         [&log] { return InsertHandle(std::make_shared<CloseProbe>(&log, "late")); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Process &app = CreateProcess(u"app.exe");
        HeldThread thread;
        std::shared_ptr<KernelObject> made;
        {
            ProcessScope scope(app);
            ASSERT_TRUE(thread.Start([&] { made = LookupHandle(c.make()); }));
        }
        ASSERT_TRUE(thread.Started());
        EndProcess(app);
        thread.go = true;
        ASSERT_TRUE(AwaitProcessGone(app, 20000));
        EXPECT_EQ(thread.after, 0);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->HandleCount(), 0);
        EXPECT_EQ(OpenHandleCount(app), 0u);

        // Made for the process once it is gone.
        HANDLE late;
        {
            ProcessScope scope(app);
            late = c.make();
        }
        EXPECT_NE(late, nullptr);
        EXPECT_EQ(LookupHandle(app, late), nullptr);
        EXPECT_EQ(OpenHandleCount(app), 0u);
        const std::string closed = "late closed in " + Id(app) + " as " + Id(app);
        const std::vector<std::string> expected =
            c.hooked ? std::vector<std::string>{closed, closed} : std::vector<std::string>{};
        EXPECT_EQ(log, expected);
    }
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"process.test.late"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

namespace {

// A stream driver ("GAT") whose Open waits until the test releases it.
struct GateDriver {
    static inline HANDLE release = nullptr;
    static inline std::atomic<int> opening{0}, closes{0}, deinits{0};

    static DWORD_PTR Init(LPCWSTR, LPCVOID) { return 1; }
    static BOOL Deinit(DWORD_PTR)
    {
        ++deinits;
        return TRUE;
    }
    static DWORD_PTR Open(DWORD_PTR, DWORD, DWORD)
    {
        ++opening;
        WaitForSingleObject(release, INFINITE);
        return 2;
    }
    static BOOL Close(DWORD_PTR)
    {
        ++closes;
        return TRUE;
    }
};

} // namespace

// A thread of the process is inside a driver's Open when the process ends.
// The open then completes, so its handle is made after the process's table
// was closed: it is closed once the thread has ended, so that the driver's
// Close runs and, once the device is deactivated, its Deinit.
TEST(Process, ADeviceOpenedAsItEndsIsClosed)
{
    auto entry = [](auto function) { return reinterpret_cast<void *>(function); };
    loader::RegisterBuiltin(u"gatedrv.dll", {{"GAT_Init", entry(&GateDriver::Init)},
                                             {"GAT_Deinit", entry(&GateDriver::Deinit)},
                                             {"GAT_Open", entry(&GateDriver::Open)},
                                             {"GAT_Close", entry(&GateDriver::Close)}});
    std::string error;
    ASSERT_TRUE(registry::LoadText("[HKEY_LOCAL_MACHINE\\Drivers\\ProcessTest\\Gate]\n"
                                   "\"Dll\"=\"gatedrv.dll\"\n"
                                   "\"Prefix\"=\"GAT\"\n"
                                   "\"Index\"=dword:7\n",
                                   "gate.reg", &error))
        << error;
    HANDLE device = ActivateDeviceEx(u"Drivers\\ProcessTest\\Gate", nullptr, 0, nullptr);
    ASSERT_NE(device, nullptr) << GetLastError();
    GateDriver::release = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    Process &app = CreateProcess(u"app.exe");
    std::atomic<HANDLE> opened{nullptr};
    std::atomic<int> after{0};
    {
        ProcessScope scope(app);
        ASSERT_NE(StartThread([&] {
                      opened = CreateFileW(u"GAT7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                           nullptr);
                      Sleep(0);
                      ++after;
                      return DWORD(0);
                  }),
                  nullptr);
    }
    ASSERT_TRUE(Eventually([] { return GateDriver::opening == 1 && BlockedWaitCount() == 1; }));

    EndProcess(app);
    EXPECT_FALSE(IsProcessGone(app));
    SetEvent(GateDriver::release);
    ASSERT_TRUE(AwaitProcessGone(app, 20000));
    EXPECT_NE(opened.load(), nullptr);
    EXPECT_NE(opened.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(OpenHandleCount(app), 0u);
    EXPECT_EQ(GateDriver::closes, 1);
    EXPECT_EQ(GateDriver::deinits, 0);

    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_EQ(GateDriver::deinits, 1);
    CloseHandle(GateDriver::release);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\ProcessTest\\Gate"), ERROR_SUCCESS);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\ProcessTest");
}

// A program's LocalAlloc blocks go with its process, kept or moved by
// LocalReAlloc; what kernel-mode code allocated on its behalf stays.
TEST(Process, ItsLocalBlocksAreFreedAtItsEnd)
{
    Process &app = CreateProcess(u"app.exe");
    size_t kernelBlocks = LocalBlockCount(KernelProcess());
    HLOCAL kept = nullptr, moved = nullptr, drivers = nullptr;
    {
        ProcessScope scope(app);
        kept = LocalAlloc(LMEM_FIXED, 8);
        moved = LocalReAlloc(LocalAlloc(LPTR, 8), 4096, LMEM_MOVEABLE);
        CallScope call;
        drivers = LocalAlloc(LPTR, 16);
    }
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(drivers, nullptr);
    EXPECT_EQ(LocalBlockCount(app), 2u);
    EXPECT_EQ(LocalBlockCount(KernelProcess()), kernelBlocks + 1);

    EndProcess(app);
    EXPECT_EQ(LocalBlockCount(app), 0u);
    EXPECT_EQ(LocalSize(kept), 0u);
    EXPECT_EQ(LocalSize(moved), 0u);
    EXPECT_EQ(LocalSize(drivers), 16u);
    EXPECT_EQ(LocalFree(drivers), nullptr);
}

// A thread's remembered value of one process-local object is not taken for
// another made later at the same address.
TEST(Process, ProcessLocalMadeWhereAnotherWasStartsAfresh)
{
    // Read twice each, so that a value a thread remembers would be used.
    alignas(ProcessLocal<int>) unsigned char room[sizeof(ProcessLocal<int>)];
    auto *first = new (room) ProcessLocal<int>;
    **first = 5;
    EXPECT_EQ(**first, 5);
    first->~ProcessLocal<int>();
    auto *second = new (room) ProcessLocal<int>;
    EXPECT_EQ(**second, 0);
    EXPECT_EQ(**second, 0);
    second->~ProcessLocal<int>();
}
