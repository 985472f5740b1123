// Conformance tests of threads: exit codes, suspension, waitable handles, priorities, thread hooks.
#include "kernel_test_support.h"

#include <hosted/process.h>
#include <hosted/threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace hosted;
using kernel_test::BlockedWaits;
using kernel_test::Join;
using kernel_test::StartThread;

TEST(Threads, ExitCodesAndWaitableHandles)
{
    // The worker blocks on a manual-reset event, so its handle can be checked while the thread is
    // still running. Only after SetEvent does it return 42, which becomes its exit code.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The 0xdeadbeef sentinel shows whether StartThread really wrote an id through its out
    // parameter.
    DWORD id = 0xdeadbeef;
    HANDLE t = StartThread(
        [go] {
            WaitForSingleObject(go, INFINITE);
            return DWORD(42);
        },
        0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0xdeadbeef);
    // The new thread's id must differ from the id of the thread that created it.
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0xdeadbeef;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    // STILL_ACTIVE is pinned to 259, the code GetExitCodeThread reports while a thread runs.
    EXPECT_EQ(STILL_ACTIVE, 259);
    // A zero timeout only polls. The worker is still blocked on go, so its handle is not yet
    // signalled.
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    // Stays signalled.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // An exit code that equals STILL_ACTIVE is indistinguishable, as on the device.
    EXPECT_EQ(Join(StartThread([] { return DWORD(STILL_ACTIVE); })), DWORD(STILL_ACTIVE));
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(go);
}

TEST(Threads, ExitThreadEndsWithCode)
{
    // Guard counts its destructor calls, so the test can tell whether ExitThread unwinds the
    // lambda's frame or abandons it.
    struct Guard {
        std::atomic<int> *destroyed;
        ~Guard() { ++*destroyed; }
    };
    std::atomic<int> destroyed{0};
    HANDLE t = StartThread([&] {
        Guard g{&destroyed};
        // ExitThread ends the thread here. The return of 1 is never reached, so Join sees 7.
        ExitThread(7);
        return DWORD(1);
    });
    EXPECT_EQ(Join(t), 7u);
    // The thread's frames unwind.
    EXPECT_EQ(destroyed.load(), 1);

    // A thread the platform did not make may end itself too.
    HANDLE self = nullptr;
    std::thread foreign([&] {
        // A plain std::thread has no platform handle. It makes one by resolving the
        // GetCurrentThread pseudo handle with LookupHandle and inserting that as a real handle,
        // which stays usable after the thread is gone.
        self = InsertHandle(LookupHandle(GetCurrentThread()));
        ExitThread(9);
    });
    // Once joined, the foreign thread has ended, so its handle must be signalled and must carry
    // code 9.
    foreign.join();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_OBJECT_0);
    CloseHandle(self);
}

TEST(Threads, CreateSuspendedRunsAfterResume)
{
    std::atomic<bool> ran{false};
    HANDLE t = StartThread(
        [&] {
            ran = true;
            return DWORD(3);
        },
        CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    // The 2 ms pause gives an unsuspended thread time to run. ran still being false shows that
    // CREATE_SUSPENDED held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    // Resume returns the previous suspend count.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    // Once the thread has finished, ResumeThread still succeeds and reports a previous count of 0.
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_EQ(Join(t), 3u);
}

TEST(Threads, CreateAndQueryErrors)
{
    // Last error is seeded with a sentinel, so each check proves the failing call set the code
    // itself.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    // The flag value 0x80 is refused with ERROR_INVALID_PARAMETER, and no thread is made.
    EXPECT_EQ(StartThread([] { return DWORD(0); }, 0x80), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0xbdbdbdbd;
    // None of these names a thread: a null handle, a live event of the wrong object type, and an
    // arbitrary value. Every thread call must fail with ERROR_INVALID_HANDLE, and
    // GetExitCodeThread must leave code untouched.
    for (HANDLE bad : {HANDLE(nullptr), e, HANDLE(0x7770)}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetExitCodeThread(bad, &code)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        EXPECT_EQ(code, 0xbdbdbdbdu);
        SetLastError(0xdeadbeef);
        // ResumeThread reports failure as 0xFFFFFFFF, because 0 is a valid previous suspend count.
        EXPECT_EQ(ResumeThread(bad), 0xFFFFFFFFu) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        SetLastError(0xdeadbeef);
        EXPECT_EQ(GetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CeGetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetThreadPriority(bad, THREAD_PRIORITY_NORMAL)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
    }
    CloseHandle(e);
}

TEST(Threads, PrioritiesAreRecorded)
{
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = StartThread([go] { return WaitForSingleObject(go, INFINITE); });
    // New threads run at THREAD_PRIORITY_NORMAL, CE level 251.
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(CeGetThreadPriority(t), 251);
    // Each Win32 level maps to one CE level, one step apart around NORMAL at 251: TIME_CRITICAL is
    // 248 and IDLE is 255. Reading back through both calls checks the mapping in each direction.
    const struct {
        int win32;
        int ce;
    } levels[] = {{THREAD_PRIORITY_TIME_CRITICAL, 248}, {THREAD_PRIORITY_HIGHEST, 249},
                  {THREAD_PRIORITY_ABOVE_NORMAL, 250},  {THREAD_PRIORITY_BELOW_NORMAL, 252},
                  {THREAD_PRIORITY_LOWEST, 253},        {THREAD_PRIORITY_ABOVE_IDLE, 254},
                  {THREAD_PRIORITY_IDLE, 255}};
    for (const auto &l : levels) {
        EXPECT_TRUE(SetThreadPriority(t, l.win32)) << l.win32;
        EXPECT_EQ(CeGetThreadPriority(t), l.ce) << l.win32;
        EXPECT_EQ(GetThreadPriority(t), l.win32) << l.win32;
    }
    // CeSetThreadPriority accepts levels outside 248..255, which the Win32 call cannot reach.
    EXPECT_TRUE(CeSetThreadPriority(t, 100));
    EXPECT_EQ(CeGetThreadPriority(t), 100);
    // A CE level above the Win32 range reads as the highest Win32 level.
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(CeSetThreadPriority(t, 0));
    EXPECT_EQ(CeGetThreadPriority(t), 0);
    // -1 and 8 are refused as Win32 levels, and 0..255 is the whole CE range, bounded by -1 and
    // 256.
    for (int bad : {-1, 8}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetThreadPriority(t, bad)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << bad;
    }
    for (int bad : {-1, 256}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(CeSetThreadPriority(t, bad)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << bad;
    }
    // Failed sets leave the level where the last successful set put it.
    EXPECT_EQ(CeGetThreadPriority(t), 0);

    // The pseudo handle names the calling thread, including threads the
    // platform did not make.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // The new level applies only to the calling thread. A thread started afterwards still begins
    // at 251.
    EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 130));
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 130);
    EXPECT_EQ(Join(StartThread([] { return DWORD(CeGetThreadPriority(GetCurrentThread())); })), 251u);
    // The calling thread is running, so its pseudo handle is unsignalled and a zero wait times
    // out.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), DWORD(WAIT_TIMEOUT));

    SetEvent(go);
    // The worker returns the result of its own wait, so its exit code is WAIT_OBJECT_0.
    EXPECT_EQ(Join(t), WAIT_OBJECT_0);
    CloseHandle(go);
}

TEST(Threads, IdsAreStablePerThread)
{
    DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    EXPECT_EQ(CurrentThreadId(), mine);
    DWORD reported = 0;
    // The thread is created suspended, so reported is filled before the body runs. The body
    // returns its own id, which must match reported.
    HANDLE t = StartThread([] { return GetCurrentThreadId(); }, CREATE_SUSPENDED, &reported);
    ResumeThread(t);
    EXPECT_EQ(Join(t), reported);
    DWORD foreignId = 0;
    // A plain std::thread still gets a nonzero id that differs from both platform-made threads.
    std::thread([&] { foreignId = GetCurrentThreadId(); }).join();
    EXPECT_NE(foreignId, 0u);
    EXPECT_NE(foreignId, mine);
    EXPECT_NE(foreignId, reported);
}

TEST(Threads, HooksRunAroundPlatformThreads)
{
    std::mutex m;
    std::vector<std::string> log;
    auto record = [&](const std::string &s) {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(s);
    };
    // The hook logs through the mutex because it runs on the worker threads, not on the test
    // thread.
    int id = AddThreadHook([&](bool attach) { record(attach ? "attach" : "detach"); });
    Join(StartThread([&] {
        record("body");
        return DWORD(0);
    }));
    Join(StartThread([&] {
        record("exit");
        // A thread that ends through ExitThread still runs the detach hook after its body's last
        // record.
        ExitThread(0);
        return DWORD(0);
    }));
    // Threads the platform did not make run no hooks.
    std::thread([] {}).join();
    RemoveThreadHook(id);
    // This thread starts after RemoveThreadHook, so it adds nothing. The log holds exactly two
    // attach/detach pairs.
    Join(StartThread([] { return DWORD(0); }));
    std::vector<std::string> expected = {"attach", "body", "detach", "attach", "exit", "detach"};
    EXPECT_EQ(log, expected);
}

TEST(Threads, WaitOnSeveralThreads)
{
    // Each worker has its own auto-reset event, so either one can be released alone.
    HANDLE go[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = StartThread([e = go[i], i] {
            WaitForSingleObject(e, INFINITE);
            return DWORD(10 + i);
        });
    // Both workers must be blocked first. Otherwise the order in which they end could differ from
    // the order of the SetEvent calls.
    ASSERT_TRUE(BlockedWaits(2));
    SetEvent(go[1]);
    // With bWaitAll FALSE, the wait returns as soon as any handle is signalled. Only thread 1 has
    // ended, which gives WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(go[0]);
    EXPECT_EQ(Join(threads[0]), 10u);
    EXPECT_EQ(Join(threads[1]), 11u);
    CloseHandle(go[0]);
    CloseHandle(go[1]);
}

// Threads refused on demand fail as when memory runs out, leave no handle in
// the process's table, and the next call works again.
TEST(Threads, CreationFailsOnDemand)
{
    Process &process = CurrentProcess();
    // This is the baseline handle count, before any creation is refused.
    size_t handles = OpenHandleCount(process);
    FailNextCreateThreads(2);
    for (int i = 0; i < 2; ++i) {
        SetLastError(0xdeadbeef);
        DWORD id = 0xdeadbeef;
        EXPECT_EQ(StartThread([] { return DWORD(0); }, 0, &id), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
        // A refused creation leaves the id out parameter unwritten.
        EXPECT_EQ(id, 0xdeadbeef);
    }
    EXPECT_EQ(OpenHandleCount(process), handles);
    HANDLE t = StartThread([] { return DWORD(7); });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OpenHandleCount(process), handles + 1);
    EXPECT_EQ(Join(t), 7u);
    // The count drops back to the baseline after Join, so Join releases the thread's handle.
    EXPECT_EQ(OpenHandleCount(process), handles);
}
