// Conformance tests of events, mutexes, critical sections, waits, interlocked operations, last error and local memory.
#include "kernel_test_support.h"

#include <hosted/threads.h>
#include <hosted/waitable.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace hosted;
using kernel_test::BlockedWaits;
using kernel_test::Join;
using kernel_test::StartThread;

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

TEST(Events, ManualAndAutoResetStates)
{
    // Each row gives the reset mode, the initial state and the expected results of two
    // zero-timeout polls. For example, {FALSE, TRUE} gives WAIT_OBJECT_0 on the first poll and
    // WAIT_TIMEOUT on the second, because that first poll consumed the signal.
    const struct {
        BOOL manual;
        BOOL initial;
        DWORD first;  // first poll
        DWORD second; // second poll
    } cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        // An auto-reset event is consumed by the wait that sees it.
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto &c : cases) {
        // The marker is stored before the create, so reading 0 afterwards proves the create itself
        // wrote the last error and did not merely leave it alone.
        SetLastError(0xdeadbeef);
        HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(e, nullptr);
        // A successful create clears the last error.
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
        EXPECT_TRUE(SetEvent(e));
        // After SetEvent the first poll succeeds in both modes. The second poll tells the modes
        // apart: a manual event stays signalled, while an auto event was consumed by the first
        // poll.
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // ResetEvent clears the event in both modes, so the final poll times out in every row.
        EXPECT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(e));
    }
}

TEST(Events, EventModifyUsesCeFunctionCodes)
{
    // The numeric codes are checked so that callers passing raw numbers still get set, reset and
    // pulse.
    EXPECT_EQ(EVENT_PULSE, 1);
    EXPECT_EQ(EVENT_RESET, 2);
    EXPECT_EQ(EVENT_SET, 3);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(EventModify(e, EVENT_SET));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(EventModify(e, EVENT_RESET));
    EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
    // The event is set first so the pulse is tested against a signalled event rather than one
    // already reset.
    EXPECT_TRUE(EventModify(e, EVENT_SET));
    // A pulse leaves the event reset, whatever its state before.
    EXPECT_TRUE(EventModify(e, EVENT_PULSE));
    EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
    // 0 and 4 sit just outside the accepted range 1..3, and all-ones covers the top of DWORD. Each
    // must fail with ERROR_INVALID_PARAMETER.
    for (DWORD bad : {0u, 4u, 0xFFFFFFFFu}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(EventModify(e, bad)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << bad;
    }
    // After the close, e is a stale handle value, and any use of it must fail with
    // ERROR_INVALID_HANDLE.
    CloseHandle(e);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Events, NamedEventsShareOneObject)
{
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"test.named");
    ASSERT_NE(a, nullptr);
    SetLastError(0xdeadbeef);
    // The second create opens the first; its own arguments are ignored.
    HANDLE b = CreateEventW(nullptr, FALSE, TRUE, u"test.named");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Two handles to one named object are still distinct handle values.
    EXPECT_NE(a, b);
    // b times out because it sees the existing object, created unsignalled, and not its own
    // initial TRUE.
    EXPECT_EQ(WaitForSingleObject(b, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // Still manual reset.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);

    // OpenEvent leaves the last error alone on success.
    SetLastError(0xdeadbeef);
    HANDLE c = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"test.named");
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);

    // Object names are case-sensitive.
    SetLastError(0xdeadbeef);
    // The lookup matches names exactly, so the upper-case name finds nothing and reports
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TEST.NAMED"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The create sets last error 0 rather than ERROR_ALREADY_EXISTS, and the poll times out even
    // though test.named is signalled. Together these prove it made a separate object.
    HANDLE upper = CreateEventW(nullptr, TRUE, FALSE, u"TEST.NAMED");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(upper, 0), DWORD(WAIT_TIMEOUT));

    // A name held by a mutex is not an event.
    HANDLE m = CreateMutexW(nullptr, FALSE, u"test.mutexname");
    SetLastError(0xdeadbeef);
    // Events and mutexes share one name space. A name held by the other kind fails with
    // ERROR_INVALID_HANDLE, in both directions, rather than opening it.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"test.mutexname"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"test.mutexname"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"test.named"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // Once every handle is closed the name is free again.
    for (HANDLE h : {a, b, c, upper, m})
        EXPECT_TRUE(CloseHandle(h));
    // a, b and c were every handle on test.named, so closing them removes the name and the open
    // reports not found.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"test.named"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The name that belonged to the closed mutex can now be taken by an event, as a fresh create
    // with last error 0.
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"test.mutexname");
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(fresh);

    // An empty name makes an unnamed event; OpenEvent needs a name.
    HANDLE u1 = CreateEventW(nullptr, TRUE, TRUE, u"");
    // u1 is created signalled and u2 is not; u2 timing out shows two empty names do not share one
    // object.
    HANDLE u2 = CreateEventW(nullptr, TRUE, FALSE, u"");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(u2, 0), DWORD(WAIT_TIMEOUT));
    SetLastError(0xdeadbeef);
    // A null name is refused as a parameter error, not looked up and reported as not found.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(u1);
    CloseHandle(u2);
}

TEST(Events, EventDataIsSharedByEveryHandle)
{
    // Both creates name one object, so data stored through a is read through b.
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"test.data");
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"test.data");
    // A new event starts with data 0.
    EXPECT_EQ(GetEventData(a), 0u);
    EXPECT_TRUE(SetEventData(a, 0xCAFEF00D));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetEventData(b), 0xCAFEF00Du);
    // Success leaves the last error alone, so data 0 is told from failure only
    // by clearing it first.
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    // Setting or waiting on the event does not touch the data.
    EXPECT_TRUE(SetEvent(b));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetEventData(a), 0xCAFEF00Du);
    // LookupEvent returns the C++ object behind the handle, and its Data() agrees with
    // GetEventData.
    EXPECT_EQ(LookupEvent(a)->Data(), 0xCAFEF00Du);

    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // The three bad handles are a null handle, a live handle of the wrong kind (a mutex) and a
    // made-up value. Each gives 0 or FALSE with ERROR_INVALID_HANDLE.
    for (HANDLE bad : {HANDLE(nullptr), m, HANDLE(0x7770)}) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(GetEventData(bad), 0u) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetEventData(bad, 1)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
    }
    for (HANDLE h : {a, b, m})
        CloseHandle(h);
}

// Three threads blocked on one event, counting how many were released.
struct ThreeWaiters {
    // Each waiter increments this only after its wait returns, so the count lags the release and
    // Released must poll it.
    std::atomic<int> released{0};
    HANDLE threads[3];

    // The threads start at once and wait with INFINITE. The caller must signal once per waiter
    // before JoinAll, or the joins never return.
    explicit ThreeWaiters(HANDLE event)
    {
        for (HANDLE &t : threads)
            t = StartThread([this, event] {
                DWORD r = WaitForSingleObject(event, INFINITE);
                ++released;
                return r;
            });
    }

    // Reports what kernel_test::Eventually returns for the condition that exactly n waiters have
    // come back from their waits.
    bool Released(int n)
    {
        return kernel_test::Eventually([&] { return released.load() == n; });
    }

    // Every waiter must have been released by a signal, so each thread's result must be
    // WAIT_OBJECT_0.
    void JoinAll()
    {
        for (HANDLE t : threads)
            EXPECT_EQ(Join(t), WAIT_OBJECT_0);
    }
};

TEST(Events, SetCountCountsEverySetAndPulse)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"test.counted");
    // Opening a second handle shows that sets made through any handle count on the one object.
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"test.counted");
    std::shared_ptr<Event> event = LookupEvent(e);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->SetCount(), 0u);
    // Sets of an already set event count too: the consumer would have seen
    // each of them had it been waiting.
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(EventModify(other, EVENT_SET));
    EXPECT_TRUE(PulseEvent(e));
    EXPECT_TRUE(ResetEvent(e));
    // SetEvent, EventModify with EVENT_SET and PulseEvent count once each, and ResetEvent does not
    // count, giving 3.
    EXPECT_EQ(event->SetCount(), 3u);
    CloseHandle(other);
    CloseHandle(e);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ThreeWaiters waiters(e);
    // All three must already be blocked; a set made before a thread waits would leave the event
    // signalled and break the per-set counts below.
    ASSERT_TRUE(BlockedWaits(3));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(SetEvent(e));
        // The set completes exactly one wait before it returns.
        EXPECT_EQ(BlockedWaitCount(), size_t(3 - i));
        ASSERT_TRUE(waiters.Released(i));
        // The released waiter consumed the signal.
        EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
    }
    waiters.JoinAll();
    CloseHandle(e);
}

TEST(Events, PulseReleasesOnlyCurrentWaiters)
{
    // A manual event's pulse wakes every current waiter (3), while an auto event's pulse wakes
    // one.
    const struct {
        BOOL manual;
        int released; // of three waiters
    } cases[] = {{TRUE, 3}, {FALSE, 1}};
    for (const auto &c : cases) {
        HANDLE e = CreateEventW(nullptr, c.manual, FALSE, nullptr);
        // With nobody waiting a pulse is lost.
        EXPECT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));

        ThreeWaiters waiters(e);
        ASSERT_TRUE(BlockedWaits(3));
        EXPECT_TRUE(PulseEvent(e));
        // For the auto case 3 - 1 = 2 waiters stay blocked; for the manual case none do.
        EXPECT_EQ(BlockedWaitCount(), size_t(3 - c.released)) << c.manual;
        ASSERT_TRUE(waiters.Released(c.released));
        EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT)) << c.manual;
        // Release the rest.
        EXPECT_TRUE(SetEvent(e));
        if (!c.manual) {
            EXPECT_TRUE(SetEvent(e));
        }
        waiters.JoinAll();
        CloseHandle(e);
    }
}

TEST(Events, CxxEventSignalsHandleWaiters)
{
    // The event stays set after releasing its waiter, so this construction behaves as a
    // manual-reset, initially clear event.
    auto event = std::make_shared<Event>(true, false);
    // InsertHandle gives a handle to the caller's existing object. Signals made on the C++ object
    // reach handle waiters, and ResetEvent on the handle is seen by IsSet.
    HANDLE h = InsertHandle(event);
    HANDLE waiter = StartThread([h] { return WaitForSingleObject(h, INFINITE); });
    ASSERT_TRUE(BlockedWaits(1));
    event->Set();
    EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
    EXPECT_TRUE(event->IsSet());
    EXPECT_TRUE(ResetEvent(h));
    EXPECT_FALSE(event->IsSet());
    EXPECT_EQ(LookupEvent(h), event);
    // WaitForObjects waits on Waitable pointers directly without a handle; the 0 timeout makes it
    // a poll.
    Waitable *objects[] = {event.get()};
    EXPECT_EQ(WaitForObjects(objects, 0), DWORD(WAIT_TIMEOUT));
    event->Set();
    EXPECT_EQ(WaitForObjects(objects, 0), WAIT_OBJECT_0);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

TEST(Mutexes, OwnershipAndRecursion)
{
    // Created owned, the mutex has an ownership count of 1, and the two waits from the owner
    // recurse to 3.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Owned three times: another thread cannot take it until three releases.
    auto tryFromOther = [m] { return Join(StartThread([m] { return WaitForSingleObject(m, 0); })); };
    // Each pass checks the mutex is still held elsewhere, then drops one level. After the third
    // release the count is 0 and the mutex is free.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tryFromOther(), DWORD(WAIT_TIMEOUT)) << i;
        EXPECT_TRUE(ReleaseMutex(m)) << i;
    }
    SetLastError(0xdeadbeef);
    // With the count at 0, a fourth release fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    // Taken and released by another thread; then not ours to release.
    HANDLE other = StartThread([m] {
        DWORD r = WaitForSingleObject(m, 0);
        return r == WAIT_OBJECT_0 && ReleaseMutex(m) ? r : DWORD(99);
    });
    EXPECT_EQ(Join(other), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The main thread owns m here; another thread's release must fail, and the thread returns the
    // error code for checking.
    HANDLE thief = StartThread([m] {
        SetLastError(0xdeadbeef);
        return ReleaseMutex(m) ? DWORD(0) : GetLastError();
    });
    EXPECT_EQ(Join(thief), DWORD(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));

    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetLastError(0xdeadbeef);
    // Releasing a handle that is not a mutex fails with ERROR_INVALID_HANDLE rather than
    // ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(e);
    CloseHandle(m);
}

TEST(Mutexes, NamedMutexOpensExisting)
{
    SetLastError(0xdeadbeef);
    HANDLE a = CreateMutexW(nullptr, TRUE, u"test.mutex");
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE opened = StartThread([] {
        SetLastError(0xdeadbeef);
        HANDLE b = CreateMutexW(nullptr, TRUE, u"test.mutex");
        DWORD error = GetLastError();
        // bInitialOwner is ignored when the mutex exists: the creator owns it.
        DWORD wait = WaitForSingleObject(b, 0);
        CloseHandle(b);
        // A wrong last error comes back as 1000 plus the error, which keeps it apart from the wait
        // codes.
        return error == ERROR_ALREADY_EXISTS ? wait : 1000 + error;
    });
    // WAIT_TIMEOUT shows the second creator did not gain ownership although it asked for it.
    EXPECT_EQ(Join(opened), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(a);
}

TEST(Mutexes, NamedMutexHeldAsksForTheCallingThread)
{
    // The answer is true only while the calling thread owns the named mutex, as the checks below
    // step through.
    EXPECT_FALSE(NamedMutexHeld(u"test.held")) << "no such mutex";
    HANDLE m = CreateMutexW(nullptr, FALSE, u"test.held");
    EXPECT_FALSE(NamedMutexHeld(u"test.held")) << "free";
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(NamedMutexHeld(u"test.held"));
    bool heldElsewhere = true;
    // Asked from another thread while the main thread owns it, the answer is false.
    std::thread([&] { heldElsewhere = NamedMutexHeld(u"test.held"); }).join();
    EXPECT_FALSE(heldElsewhere) << "owned by another thread";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(NamedMutexHeld(u"test.held"));
    // An event of that name is not a mutex.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"test.event");
    EXPECT_FALSE(NamedMutexHeld(u"test.event"));
    CloseHandle(e);
    // Once the last handle is closed the name is gone.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    CloseHandle(m);
    EXPECT_FALSE(NamedMutexHeld(u"test.held"));
}

TEST(Mutexes, AbandonedWhenOwnerThreadEnds)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread takes the mutex twice and returns without releasing, so it ends still owning it.
    HANDLE owner = StartThread([m] {
        WaitForSingleObject(m, 0);
        WaitForSingleObject(m, 0);
        return DWORD(5);
    });
    // The join makes sure the owner has ended before anyone waits.
    EXPECT_EQ(Join(owner), 5u);
    // The next waiter gets it abandoned, at its index, and owns it once.
    HANDLE list[] = {e, m};
    // e at index 0 is unsignalled and m at index 1 is abandoned, giving WAIT_ABANDONED_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), DWORD(WAIT_ABANDONED_0 + 1));
    // The abandoned acquisition gives a count of 1, and this recursive wait makes it 2. Two
    // releases free it and a third fails.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    // Released normally, it is no longer abandoned.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // Threads that end owning nothing leave free mutexes alone.
    std::thread([] { ExitThread(1); }).join();
    std::thread([] { GetCurrentThreadId(); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(e);
    CloseHandle(m);
}

TEST(Mutexes, BlockedWaiterGetsAbandonedMutex)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A thread the platform did not make abandons its mutexes too.
    std::thread owner([&] {
        WaitForSingleObject(m, 0);
        // The owner holds m and blocks on go, which makes it the one blocked wait counted next.
        WaitForSingleObject(go, INFINITE);
    });
    ASSERT_TRUE(BlockedWaits(1));
    HANDLE waiter = StartThread([m] {
        DWORD r = WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
        return r;
    });
    // Two blocked waits means the waiter is queued on m while the owner still holds it.
    ASSERT_TRUE(BlockedWaits(2));
    // Setting go lets the owner return without releasing m, so the queued waiter receives it
    // abandoned.
    SetEvent(go);
    owner.join();
    EXPECT_EQ(Join(waiter), DWORD(WAIT_ABANDONED));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(go);
    CloseHandle(m);
}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

TEST(CriticalSections, RecursiveWithReadableOwnerFields)
{
    CRITICAL_SECTION cs;
    // Filling with 0xbd means the zero fields checked next must come from
    // InitializeCriticalSection, not from zeroed memory.
    std::memset(&cs, 0xbd, sizeof(cs));
    InitializeCriticalSection(&cs);
    EXPECT_EQ(cs.LockCount, 0);
    EXPECT_EQ(cs.OwnerThread, nullptr);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // LockCount counts every nested entry, including the successful TryEnter: 2 + 1 = 3.
    EXPECT_EQ(cs.LockCount, 3);
    // OwnerThread holds the owner's thread id.
    EXPECT_EQ(cs.OwnerThread, HANDLE(uintptr_t(GetCurrentThreadId())));

    // TryEnter from another thread fails at once instead of blocking.
    HANDLE other = StartThread([&cs] { return DWORD(TryEnterCriticalSection(&cs)); });
    EXPECT_EQ(Join(other), DWORD(FALSE));

    std::atomic<bool> entered{false};
    HANDLE blocked = StartThread([&] {
        EnterCriticalSection(&cs);
        entered = true;
        // Read while this thread owns the section, LockCount covers only its own single entry, so
        // 1 is expected.
        DWORD count = DWORD(cs.LockCount);
        LeaveCriticalSection(&cs);
        return count;
    });
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // Two of the three leaves leave a count of 1 with the section still owned, so the blocked
    // thread must not have entered.
    EXPECT_EQ(cs.LockCount, 1);
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&cs);
    EXPECT_EQ(Join(blocked), 1u);
    EXPECT_EQ(cs.LockCount, 0);
    EXPECT_EQ(cs.OwnerThread, nullptr);
    // Leaving a section one does not own changes nothing.
    LeaveCriticalSection(&cs);
    EXPECT_EQ(cs.LockCount, 0);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

// Lock-order checks read the sections a thread owns, in the order it took
// them; a nested entry or a release of another section keeps the order.
TEST(CriticalSections, HeldListKeepsAcquisitionOrder)
{
    CRITICAL_SECTION a, b, c;
    for (auto *cs : {&a, &b, &c})
        InitializeCriticalSection(cs);
    using List = std::vector<const void *>;
    // The list is per thread and starts empty.
    EXPECT_EQ(hosted::HeldCriticalSections(), List{});
    EnterCriticalSection(&b);
    EnterCriticalSection(&a);
    EnterCriticalSection(&b);
    // b appears once, at the place of its first entry, although it was entered twice.
    EXPECT_EQ(hosted::HeldCriticalSections(), (List{&b, &a}));
    EXPECT_TRUE(TryEnterCriticalSection(&c));
    LeaveCriticalSection(&a);
    // Leaving a removes it from the middle; c, taken by TryEnter, follows b.
    EXPECT_EQ(hosted::HeldCriticalSections(), (List{&b, &c}));
    std::thread([&] { EXPECT_EQ(hosted::HeldCriticalSections(), List{}); }).join();
    LeaveCriticalSection(&b);
    EXPECT_EQ(hosted::HeldCriticalSections(), (List{&b, &c})) << "b entered twice";
    LeaveCriticalSection(&b);
    // Deleting c while it is held still drops it from the list, leaving it empty.
    DeleteCriticalSection(&c);
    EXPECT_EQ(hosted::HeldCriticalSections(), List{});
    DeleteCriticalSection(&a);
    DeleteCriticalSection(&b);
}

TEST(CriticalSections, ExcludeEachOther)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // counter is a plain long, so only the section keeps the increments apart. Four threads times
    // 2000 gives 8000.
    long counter = 0;
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = StartThread([&] {
            for (int i = 0; i < 2000; ++i) {
                EnterCriticalSection(&cs);
                // The nested entry also exercises recursion while other threads contend.
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
            return DWORD(0);
        });
    for (HANDLE t : threads)
        Join(t);
    EXPECT_EQ(counter, 8000);
    DeleteCriticalSection(&cs);
}

// ---------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------

TEST(Waits, MultipleObjectsReturnsLowestSignalledIndex)
{
    // Manual events are used so the zero-timeout polls do not consume the signals being compared.
    HANDLE e[4];
    for (HANDLE &h : e)
        h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(e[3]);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 3);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(e[0]);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0);

    // Only the winning auto-reset event is consumed.
    HANDLE a[2] = {CreateEventW(nullptr, FALSE, TRUE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, a, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, a, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, a, FALSE, 0), DWORD(WAIT_TIMEOUT));

    // A blocked wait is released by whichever object is signalled.
    HANDLE waiter = StartThread([&] { return WaitForMultipleObjects(2, a, FALSE, INFINITE); });
    ASSERT_TRUE(BlockedWaits(1));
    SetEvent(a[1]);
    EXPECT_EQ(Join(waiter), WAIT_OBJECT_0 + 1);
    for (HANDLE h : e)
        CloseHandle(h);
    CloseHandle(a[0]);
    CloseHandle(a[1]);
}

TEST(Waits, ParameterAndHandleErrors)
{
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Every entry is the same signalled event; at exactly MAXIMUM_WAIT_OBJECTS the wait succeeds,
    // repeated handles included.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE &h : many)
        h = e;
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    // The rows cover a zero count, one over the maximum, a null array and a wait-all request; each
    // must return WAIT_FAILED with the given error.
    const struct {
        DWORD count;
        const HANDLE *handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {0, many, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        // CE has no wait-all, even when every object is signalled.
        {2, many, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.count;
        EXPECT_EQ(GetLastError(), c.error) << c.count;
    }

    // Any bad handle fails the wait, even after a signalled one.
    auto probe = std::make_shared<KernelObject>();
    HANDLE notWaitable = InsertHandle(probe);
    // The bad handles are null, INVALID_HANDLE_VALUE, a made-up value, a live object that is not
    // waitable and the current-process handle. e at index 0 is signalled, yet the wait still
    // fails.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(0x7770), notWaitable,
                       GetCurrentProcess()}) {
        HANDLE list[] = {e, bad};
        SetLastError(0xdeadbeef);
        EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
        SetLastError(0xdeadbeef);
        // Even with INFINITE, a bad handle fails at once rather than blocking.
        EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << bad;
    }
    // A successful wait leaves the last error alone.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    CloseHandle(notWaitable);
    CloseHandle(e);
}

TEST(Waits, TimeoutFollowsHostedClock)
{
    // The timeouts here are reached through clock::AdvanceMs; 999 and then 1 add up to exactly the
    // 1000 ms timeout.
    clock::SetRate(0);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiter = StartThread([e] { return WaitForSingleObject(e, 1000); });
    ASSERT_TRUE(BlockedWaits(1));
    clock::AdvanceMs(999);
    clock::AdvanceMs(1);
    EXPECT_EQ(Join(waiter), DWORD(WAIT_TIMEOUT));
    // INFINITE ignores the clock entirely.
    HANDLE forever = StartThread([e] { return WaitForSingleObject(e, INFINITE); });
    ASSERT_TRUE(BlockedWaits(1));
    // 2^40 ms is far beyond any DWORD timeout, yet the INFINITE wait stays blocked.
    clock::AdvanceMs(uint64_t(1) << 40);
    EXPECT_EQ(BlockedWaitCount(), 1u);
    SetEvent(e);
    EXPECT_EQ(Join(forever), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST(Waits, ObjectOutlivesHandleClosedDuringWait)
{
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The shared pointer keeps the object reachable after its only handle is closed; the close
    // leaves the pending wait blocked.
    auto event = LookupEvent(e);
    HANDLE waiter = StartThread([e] { return WaitForSingleObject(e, INFINITE); });
    ASSERT_TRUE(BlockedWaits(1));
    EXPECT_TRUE(CloseHandle(e));
    event->Set();
    EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
}

// ---------------------------------------------------------------------------
// Interlocked, last error, local memory
// ---------------------------------------------------------------------------

TEST(Interlocked, ReturnValues)
{
    volatile LONG v = 5;
    // Increment and Decrement return the new value, while Exchange returns the old one.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(v, 9);
    // CompareExchange and ExchangeAdd return the value before.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
    EXPECT_EQ(v, 11);
    // Incrementing 0x7FFFFFFF wraps to the lowest LONG value.
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), LONG(0x80000000u));

    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // p holds &b and the comparand is &a, so nothing is stored and &b is returned. The next call
    // matches and stores &a.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
    EXPECT_EQ(p, &a);

    volatile LONG shared = 0;
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = StartThread([&shared] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&shared);
            return DWORD(0);
        });
    for (HANDLE t : threads)
        Join(t);
    // Four threads of 10000 increments give 40000 only if no increment is lost.
    EXPECT_EQ(shared, 40000);
}

// Interference makes exactly the asked number of exchanges on the one word
// fail, leaving it alone; other words are untouched.
TEST(Interlocked, InterferenceFailsCountedExchangesOnOneWord)
{
    volatile LONG word = 4;
    volatile LONG other = 4;
    // The next two exchanges on word fail. The exchange on other just below still succeeds,
    // because interference targets one word.
    hosted::InterfereWithCompareExchange(&word, 2);
    EXPECT_EQ(InterlockedCompareExchange(&other, 5, 4), 4);
    EXPECT_EQ(other, 5);
    for (int i = 0; i < 2; ++i) {
        // A failed exchange returns something other than the comparand even though word still
        // holds 4.
        EXPECT_NE(InterlockedCompareExchange(&word, 5, 4), 4) << i;
        EXPECT_EQ(word, 4);
    }
    EXPECT_EQ(InterlockedCompareExchange(&word, 5, 4), 4);
    EXPECT_EQ(word, 5);
    hosted::InterfereWithCompareExchange(&word, 1);
    // Asking for 0 failures cancels the one failure requested just before.
    hosted::InterfereWithCompareExchange(&word, 0);
    EXPECT_EQ(InterlockedCompareExchange(&word, 6, 5), 5) << "cancelled";
    // With nullptr the failure lands on whichever word is exchanged next. That is other here, so
    // the following exchange on word succeeds.
    hosted::InterfereWithCompareExchange(nullptr, 1);
    EXPECT_NE(InterlockedCompareExchange(&other, 6, 5), 5) << "any word";
    EXPECT_EQ(InterlockedCompareExchange(&word, 7, 6), 6);
}

TEST(LastError, IsPerThread)
{
    // A new thread starts with last error 0, not the creator's 1234, and its own 99 does not reach
    // back.
    SetLastError(1234);
    HANDLE t = StartThread([] {
        DWORD initial = GetLastError();
        SetLastError(99);
        return initial;
    });
    EXPECT_EQ(Join(t), 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(LocalMemory, AllocSizeReAllocFree)
{
    // LPTR gives a zeroed block of exactly the asked size.
    BYTE *zeroed = static_cast<BYTE *>(LocalAlloc(LPTR, 32));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeroed[i], 0) << i;
    EXPECT_EQ(LocalSize(zeroed), 32u);
    // The 0xbd fill lets the checks below tell bytes kept from bytes zeroed by a later resize.
    std::memset(zeroed, 0xbd, 32);

    // Shrinking and growing back stay in place; growing further needs LMEM_MOVEABLE.
    EXPECT_EQ(LocalReAlloc(zeroed, 8, LMEM_ZEROINIT), zeroed);
    EXPECT_EQ(LocalSize(zeroed), 8u);
    // Growing 8 back to 16 stays in place. Bytes 8..15 read 0 under LMEM_ZEROINIT though they held
    // 0xbd before the shrink, while byte 7 keeps its value.
    EXPECT_EQ(LocalReAlloc(zeroed, 16, LMEM_ZEROINIT), zeroed);
    EXPECT_EQ(zeroed[7], 0xbd);
    EXPECT_EQ(zeroed[8], 0);
    EXPECT_EQ(zeroed[15], 0);
    SetLastError(0xdeadbeef);
    // 64 bytes do not fit in place, and without LMEM_MOVEABLE the call fails and leaves the block
    // at 16 bytes.
    EXPECT_EQ(LocalReAlloc(zeroed, 64, LMEM_FIXED), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(LocalSize(zeroed), 16u);
    // The move keeps the first 16 bytes and zeroes bytes 16..63.
    BYTE *moved = static_cast<BYTE *>(LocalReAlloc(zeroed, 64, LMEM_MOVEABLE | LMEM_ZEROINIT));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(LocalSize(moved), 64u);
    EXPECT_EQ(moved[7], 0xbd);
    EXPECT_EQ(moved[16], 0);
    EXPECT_EQ(moved[63], 0);
    EXPECT_EQ(LocalFree(moved), nullptr);

    // LocalFree(NULL) succeeds; a freed or foreign block is refused.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    int notLocal = 0;
    // moved was just freed, and notLocal was never allocated here. On failure LocalFree returns
    // its argument, LocalSize returns 0 and LocalReAlloc returns null, each with
    // ERROR_INVALID_HANDLE.
    for (HLOCAL bad : {HLOCAL(moved), HLOCAL(&notLocal)}) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(LocalFree(bad), bad);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        EXPECT_EQ(LocalSize(bad), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        EXPECT_EQ(LocalReAlloc(bad, 4, LMEM_MOVEABLE), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }

    // A zero-byte request still returns a non-null block whose size is 0.
    HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(LocalSize(empty), 0u);
    EXPECT_EQ(LocalFree(empty), nullptr);
    SetLastError(0xdeadbeef);
    // The test expects this flags value to be rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(LocalAlloc(0x8000, 4), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
