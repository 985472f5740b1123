// Conformance tests of the hosted clock and the Win32 time functions that read it.
#include "kernel_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace hosted;
using kernel_test::ClockWaiters;
using kernel_test::Join;
using kernel_test::StartThread;

// With PXA_CLOCK_RATE at 0 the clock is frozen, so two reads of NowNs with no Advance between them
// must give the same value.
TEST(Clock, InitialRateComesFromEnvironment)
{
    // Read once, on the first use of the clock in the process.
    setenv("PXA_CLOCK_RATE", "0", 1);
    EXPECT_EQ(clock::Rate(), 0.0);
    uint64_t before = clock::NowNs();
    EXPECT_EQ(clock::NowNs(), before);
}

// With the variable removed, the expected rate is 1.0.
TEST(Clock, InitialRateIsOneWithoutEnvironment)
{
    unsetenv("PXA_CLOCK_RATE");
    EXPECT_EQ(clock::Rate(), 1.0);
}

TEST(Clock, FrozenClockMovesOnlyByAdvance)
{
    clock::SetRate(0);
    uint64_t t0 = clock::NowNs();
    DWORD tick0 = GetTickCount();
    LARGE_INTEGER qpc0, qpc1, freq;
    // The field is preset to a value other than 1000000, so the check below passes only if
    // QueryPerformanceFrequency actually wrote it.
    freq.QuadPart = 0xbdbdbdbd;
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    // The performance counter counts hosted microseconds.
    EXPECT_EQ(freq.QuadPart, 1000000) << freq.QuadPart;
    ASSERT_TRUE(QueryPerformanceCounter(&qpc0));
    // Real time passes here, but a frozen clock must not move with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(clock::NowNs(), t0);

    // 1500 ms is 1,500,000,000 ns of hosted time, 1500 ticks of GetTickCount and 1,500,000 counts
    // of the 1 MHz performance counter.
    clock::AdvanceMs(1500);
    EXPECT_EQ(clock::NowNs(), t0 + 1500000000ull);
    EXPECT_EQ(GetTickCount() - tick0, 1500u) << GetTickCount() - tick0;
    ASSERT_TRUE(QueryPerformanceCounter(&qpc1));
    EXPECT_EQ(qpc1.QuadPart - qpc0.QuadPart, 1500000) << qpc1.QuadPart - qpc0.QuadPart;
}

TEST(Clock, RateChangeKeepsTimeContinuous)
{
    // At rate 1000 each real nanosecond is 1000 hosted nanoseconds.
    clock::SetRate(1000);
    uint64_t t0 = clock::NowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // t1 is read after freezing, so the time reached at rate 1000 must be kept rather than reset
    // or jumped.
    clock::SetRate(0);
    uint64_t t1 = clock::NowNs();
    // At least 1 ms real at rate 1000 is at least 1 s hosted.
    EXPECT_GE(t1 - t0, 1000000000ull) << t1 - t0;
    EXPECT_EQ(clock::Rate(), 0.0);
    EXPECT_EQ(clock::NowNs(), t1);
}

TEST(Clock, TickCountWrapsAt32Bits)
{
    clock::SetRate(0);
    DWORD tick0 = GetTickCount();
    // toWrap is the number of milliseconds left until the tick count reaches 0xFFFFFFFF; for
    // example, tick0 = 0xFFFFFFF0 gives toWrap = 15, and advancing 25 ms lands on 0x100000009,
    // which is 9 in 32 bits.
    DWORD toWrap = 0xFFFFFFFFu - tick0;
    clock::AdvanceMs(uint64_t(toWrap) + 10);
    EXPECT_EQ(GetTickCount(), 9u) << GetTickCount();
    // DWORD subtraction gives the true elapsed time across the wrap.
    EXPECT_EQ(DWORD(GetTickCount() - tick0), toWrap + 10);
}

TEST(Clock, SleepEndsOnlyWhenHostedTimeReachesDeadline)
{
    clock::SetRate(0);
    std::atomic<bool> woke{false};
    HANDLE sleeper = StartThread([&] {
        Sleep(100);
        woke = true;
        return DWORD(0);
    });
    // Advancing before the sleeper has joined the clock's waiters would set its deadline 100 ms
    // after the advanced time, not after t0.
    ASSERT_TRUE(ClockWaiters(1));
    // 99 ms leaves the deadline 1 ms away, and the real pause gives a wrongly woken thread time to
    // set woke.
    clock::AdvanceMs(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(woke.load());
    // The last millisecond reaches the deadline exactly, which must be enough to end the sleep.
    clock::AdvanceMs(1);
    EXPECT_EQ(Join(sleeper), 0u);
    EXPECT_TRUE(woke.load());
}

TEST(Clock, JumpWakesEveryTimedWait)
{
    clock::SetRate(0);
    // A manual-reset event that is never set, so each of these waits can end only by its timeout.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[3];
    for (HANDLE &t : threads)
        t = StartThread([event] { return WaitForSingleObject(event, 50); });
    HANDLE sleeper = StartThread([] {
        Sleep(10);
        return DWORD(7);
    });
    // Four clock waiters: the three event waits and the sleeper.
    ASSERT_TRUE(ClockWaiters(4));
    // A single jump of 60 ms passes both the 50 ms and the 10 ms deadlines.
    clock::AdvanceMs(60);
    for (HANDLE t : threads)
        EXPECT_EQ(Join(t), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(Join(sleeper), 7u);
    CloseHandle(event);
}

TEST(Clock, WaitUntilWakesOnNotifyAndOnJump)
{
    clock::SetRate(0);
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> results{-1};

    // An untimed wait at rate 0 ends by notify.
    std::thread notified([&] {
        std::unique_lock<std::mutex> lock(m);
        results = clock::WaitUntil(lock, cv, UINT64_MAX, [&] { return flag; });
    });
    ASSERT_TRUE(ClockWaiters(1));
    // UINT64_MAX is the deadline of an untimed wait and is listed as it is.
    EXPECT_EQ(clock::SleeperDeadlines(), std::vector<uint64_t>{UINT64_MAX});
    {
        std::lock_guard<std::mutex> lock(m);
        flag = true;
    }
    cv.notify_all();
    notified.join();
    // WaitUntil returns what pred returned, here true once flag is set.
    EXPECT_EQ(results.load(), 1);

    // A timed wait at rate 0 ends by a jump past its deadline, returning pred().
    flag = false;
    // Advance takes nanoseconds, unlike AdvanceMs, so Advance(1000) lands exactly on this
    // deadline.
    uint64_t deadline = clock::NowNs() + 1000;
    std::thread jumped([&] {
        std::unique_lock<std::mutex> lock(m);
        results = clock::WaitUntil(lock, cv, deadline, [&] { return flag; });
    });
    ASSERT_TRUE(ClockWaiters(1));
    EXPECT_EQ(clock::SleeperDeadlines(), std::vector<uint64_t>{deadline});
    clock::Advance(1000);
    jumped.join();
    // flag is still false, so the wait returns 0.
    EXPECT_EQ(results.load(), 0);
    // A woken waiter leaves both the count and the list of deadlines.
    EXPECT_EQ(clock::WaiterCount(), 0u);
    EXPECT_TRUE(clock::SleeperDeadlines().empty());
}

TEST(Clock, ManyJumpsNeverLoseAWakeup)
{
    // Jumps racing with threads entering their waits: each wait must end.
    clock::SetRate(0);
    // Eight threads of 50 one-millisecond sleeps each: 400 waits that race with the jumps.
    HANDLE threads[8];
    for (HANDLE &t : threads)
        t = StartThread([] {
            for (int i = 0; i < 50; ++i)
                Sleep(1);
            return DWORD(0);
        });
    std::atomic<bool> done{false};
    // Advances run back to back, so many land while a thread is between reading the time and
    // starting its wait.
    std::thread jumper([&] {
        while (!done)
            clock::AdvanceMs(1);
    });
    for (HANDLE t : threads)
        EXPECT_EQ(Join(t), 0u);
    // done is set only after every thread has been joined; at rate 0 a sleeper that outlived the
    // jumper would never wake.
    done = true;
    jumper.join();
}

TEST(Clock, RealTimeRateEndsTimedWaits)
{
    // At a high rate a timed wait ends by itself without any jump.
    clock::SetRate(100000);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 1000), DWORD(WAIT_TIMEOUT));
    Sleep(500);
    CloseHandle(event);
}
