// Lock objects of socbase through its exports: critical sections, named mutexes, swap.
#include <hosted/process.h>

#include <cstdio>
#include <regex>
#include <string>
#include <functional>
#include <type_traits>

#include "socbase_fixture.h"

namespace {

class Locks : public ::testing::Test {
protected:
    SocbaseLibrary lib;
    decltype(&PXA_CTX_CreateLock3) CreateLock3 = lib.Bind<decltype(PXA_CTX_CreateLock3)>(TEXT("PXA_CTX_CreateLock3"));
    decltype(&PXA_CTX_DeleteLock) DeleteLock = lib.Bind<decltype(PXA_CTX_DeleteLock)>(TEXT("PXA_CTX_DeleteLock"));
    decltype(&PXA_CTX_DoLock) DoLock = lib.Bind<decltype(PXA_CTX_DoLock)>(TEXT("PXA_CTX_DoLock"));
    decltype(&PXA_CTX_DoUnlock) DoUnlock = lib.Bind<decltype(PXA_CTX_DoUnlock)>(TEXT("PXA_CTX_DoUnlock"));
    decltype(&PXA_CTX_Swap) Swap = lib.Bind<decltype(PXA_CTX_Swap)>(TEXT("PXA_CTX_Swap"));

    // Starts fn on a platform thread of its own.
    static HANDLE Start(std::function<void()> &fn)
    {
        return CreateThread(
            nullptr, 0,
            [](LPVOID arg) -> DWORD {
                (*static_cast<std::function<void()> *>(arg))();
                return 0;
            },
            &fn, 0, nullptr);
    }

    // Runs fn on a platform thread of its own and waits for it to end.
    static void OnOtherThread(std::function<void()> fn)
    {
        HANDLE thread = Start(fn);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }

    static std::string Narrow(const WCHAR *text)
    {
        std::string out;
        for (; *text; ++text)
            out += static_cast<char>(*text);
        return out;
    }
};

// Any 32-bit value a caller passes is a value of the type, so refusing an
// unknown one is defined behaviour.
static_assert(std::is_same_v<std::underlying_type_t<CtxLockType>, DWORD>);

TEST_F(Locks, UnknownTypeGivesNull)
{
    EXPECT_EQ(CreateLock3(static_cast<CtxLockType>(2), 0, nullptr), nullptr);
    EXPECT_EQ(CreateLock3(static_cast<CtxLockType>(0xFFFFFFFF), 0, TEXT("x")), nullptr);
}

TEST_F(Locks, NullAndStubFailureValueAreRefused)
{
    // The stub hands out -1 when socbase cannot be reached; it is no object.
    for (ILock *lock : {static_cast<ILock *>(nullptr), CTX_INVALID_LOCK}) {
        EXPECT_FALSE(DoLock(lock));
        EXPECT_FALSE(DoUnlock(lock));
        DeleteLock(lock); // harmless
    }
}

TEST_F(Locks, CriticalSectionIsRecursiveAndExcludesOtherThreads)
{
    ILock *lock = CreateLock3(CTX_LOCK_CRITICAL_SECTION, 1234, TEXT("ignored"));
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(DoLock(lock));
    EXPECT_TRUE(DoLock(lock)); // a holder enters again

    LONG otherHeldIt = 0;
    std::function<void()> other = [&] {
        DoLock(lock);
        InterlockedExchange(&otherHeldIt, 1);
        DoUnlock(lock);
    };
    HANDLE thread = Start(other);
    ASSERT_NE(thread, nullptr);
    // While either entry is held the other thread cannot get in.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(DoUnlock(lock));
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(otherHeldIt, 0);
    EXPECT_TRUE(DoUnlock(lock));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(otherHeldIt, 1);
    CloseHandle(thread);
    DeleteLock(lock);
}

TEST_F(Locks, GeneratedMutexNames)
{
    const std::regex pattern("ILock_CMutex_[0-9a-f]{8}\\.[0-9a-f]{8}\\.[0-9a-f]{8}\\.[0-9a-f]{8}");
    for (const WCHAR *name : {static_cast<const WCHAR *>(nullptr), TEXT("")}) {
        CMutex mutex(name, 0);
        std::string generated = Narrow(mutex.Name());
        EXPECT_EQ(generated.size(), 48u) << generated;
        EXPECT_TRUE(std::regex_match(generated, pattern)) << generated;
        // The first two groups are the creating process and thread.
        char expected[32];
        std::snprintf(expected, sizeof expected, "ILock_CMutex_%08x.%08x.",
                      static_cast<unsigned>(GetCurrentProcessId()),
                      static_cast<unsigned>(GetCurrentThreadId()));
        EXPECT_EQ(generated.substr(0, 31), expected);
        // The generated name is a working lock.
        EXPECT_TRUE(mutex.Lock());
        EXPECT_TRUE(mutex.Unlock());
    }
}

TEST_F(Locks, LongMutexNameIsCutAt63)
{
    std::u16string name;
    for (int i = 0; i < 100; ++i)
        name += static_cast<char16_t>(u'a' + i % 26);
    CMutex mutex(name.c_str(), 0);
    EXPECT_EQ(std::u16string(mutex.Name()), name.substr(0, 63));
}

TEST_F(Locks, NamedMutexExcludesAnotherHolderUntilUnlocked)
{
    ILock *mine = CreateLock3(CTX_LOCK_MUTEX, INFINITE, TEXT("socbase test mutex"));
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(DoUnlock(mine)); // not held yet
    ASSERT_TRUE(DoLock(mine));

    BOOL whileHeld = TRUE, afterUnlock = FALSE;
    OnOtherThread([&] {
        ILock *theirs = CreateLock3(CTX_LOCK_MUTEX, 0, TEXT("socbase test mutex"));
        whileHeld = DoLock(theirs);
        DeleteLock(theirs);
    });
    EXPECT_FALSE(whileHeld);

    EXPECT_TRUE(DoUnlock(mine));
    EXPECT_FALSE(DoUnlock(mine)); // the handle went with the release
    OnOtherThread([&] {
        ILock *theirs = CreateLock3(CTX_LOCK_MUTEX, 0, TEXT("socbase test mutex"));
        afterUnlock = DoLock(theirs);
        if (afterUnlock)
            DoUnlock(theirs);
        DeleteLock(theirs);
    });
    EXPECT_TRUE(afterUnlock);
    DeleteLock(mine);
}

TEST_F(Locks, NamedMutexIsSharedBetweenProcesses)
{
    ILock *kernelSide = CreateLock3(CTX_LOCK_MUTEX, 0, TEXT("shared across processes"));
    ASSERT_TRUE(DoLock(kernelSide));
    BOOL userGotIt = TRUE;
    OnOtherThread([&] {
        hosted::ProcessScope app(hosted::CreateProcess(u"app.exe"));
        ILock *userSide = CreateLock3(CTX_LOCK_MUTEX, 0, TEXT("shared across processes"));
        userGotIt = DoLock(userSide);
        DeleteLock(userSide);
    });
    EXPECT_FALSE(userGotIt);
    EXPECT_TRUE(DoUnlock(kernelSide));
    DeleteLock(kernelSide);
}

TEST_F(Locks, AbandonedMutexIsReleasedWhileTheFailingThreadLives)
{
    const WCHAR *name = TEXT("abandoned, waiter lives on");
    ILock *holder = CreateLock3(CTX_LOCK_MUTEX, 0, name);
    ASSERT_NE(holder, nullptr);
    // The holding thread ends without unlocking.
    OnOtherThread([&] { ASSERT_TRUE(DoLock(holder)); });

    // This thread sees the abandonment and stays alive: it must not keep
    // the mutex owned.
    ILock *waiter = CreateLock3(CTX_LOCK_MUTEX, 0, name);
    EXPECT_FALSE(DoLock(waiter));
    BOOL other = FALSE;
    OnOtherThread([&] {
        ILock *later = CreateLock3(CTX_LOCK_MUTEX, 0, name);
        other = DoLock(later);
        if (other)
            DoUnlock(later);
        DeleteLock(later);
    });
    EXPECT_TRUE(other);
    DeleteLock(waiter);
    DeleteLock(holder);
}

TEST_F(Locks, SwapExchangesAtomically)
{
    volatile LONG word = 5;
    EXPECT_EQ(Swap(&word, 9), 5);
    EXPECT_EQ(word, 9);
}

} // namespace
