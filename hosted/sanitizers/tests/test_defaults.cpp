// The sanitizer runtimes' built-in defaults at work in a test executable: the
// faults of the runtimes they work around, made on purpose with a loaded
// library's thread-local data.  A fault the defaults let through fails the
// case's process (the runtime's report or fatal error at its end).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

using ThreadLocalDataFn = int *(*)();

ThreadLocalDataFn thread_local_data = nullptr;

// Loads the library and binds its one export.
void LoadModule()
{
    void *module = dlopen(PXA_TLS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    thread_local_data = reinterpret_cast<ThreadLocalDataFn>(dlsym(module, "ThreadLocalData"));
    ASSERT_NE(thread_local_data, nullptr);
}

long Tid() { return syscall(SYS_gettid); }

// Waits until the thread whose id is published in `tid` is gone (the kernel
// clears its id in glibc's thread record before it reaps it).  The id is
// passed relaxed: that orders nothing ThreadSanitizer sees.
void AwaitGone(const std::atomic<long> &tid)
{
    long id;
    while ((id = tid.load(std::memory_order_relaxed)) == 0)
        usleep(1000);
    while (syscall(SYS_tgkill, getpid(), id, 0) == 0 || errno != ESRCH)
        usleep(1000);
}

bool StartDetached(void *(*body)(void *), size_t stack = 0)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack)
        pthread_attr_setstacksize(&attr, stack);
    pthread_t thread{};
    int error = pthread_create(&thread, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    return error == 0;
}

// --- LeakSanitizer's scan of a thread's block --------------------------------

constexpr uintptr_t kPage = 4096;
constexpr size_t kGroomMax = 4 * kPage;

// Blocks of the thread-local block's size class, kept reachable.
void *groomed[kGroomMax];
std::atomic<int> armed{-1};  // 1: a live thread's block starts 16 bytes into a page

// Allocates blocks of the thread-local block's size until the allocator's
// next one starts 16 bytes past a page boundary, then makes the thread's
// block; stays alive (LeakSanitizer scans live threads at exit) if it landed
// there.
void *MakeBlockOnPagePlus16(void *)
{
    auto next = [](uintptr_t last, uintptr_t before) { return last + (last - before); };
    uintptr_t before = 0, last = 0;
    size_t n = 0;
    while (n < kGroomMax) {
        groomed[n] = std::malloc(sizeof(int));
        before = last;
        last = reinterpret_cast<uintptr_t>(groomed[n++]);
        if (n > 1 && next(last, before) % kPage == 16)
            break;
    }
    bool landed = reinterpret_cast<uintptr_t>(thread_local_data()) % kPage == 16;
    armed.store(landed ? 1 : 0);
    if (landed)
        for (;;)
            pause();
    return nullptr;
}

// --- ThreadSanitizer and a released stack ------------------------------------

std::atomic<long> user_tid{0};
std::atomic<long> releaser_tid{0};

void *UseAndEnd(void *)
{
    user_tid.store(Tid(), std::memory_order_relaxed);
    thread_local_data();
    return nullptr;
}

void *EndAfterUser(void *)
{
    releaser_tid.store(Tid(), std::memory_order_relaxed);
    AwaitGone(user_tid);
    return nullptr;
}

}  // namespace

// A live thread's block of the library's data starts 16 bytes past a page
// boundary, where AddressSanitizer's __tls_get_addr interceptor guesses a
// header in front of it; LeakSanitizer's tracer dies at exit on the range
// that guess gives unless the interceptor is off by default.
TEST(SanitizerDefaults, ALoadedLibrarysDataOnAPagePlus16LeavesTheLeakScanWhole)
{
#ifndef PXA_ASAN
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
    LoadModule();
    for (int attempt = 0; attempt < 8 && armed.load() != 1; ++attempt) {
        armed.store(-1);
        ASSERT_TRUE(StartDetached(MakeBlockOnPagePlus16));
        while (armed.load() == -1)
            usleep(1000);
    }
    ASSERT_EQ(armed.load(), 1) << "no thread's block started 16 bytes into a page";
}

// A thread uses the library's data and ends; a thread started before that
// end, and ordered after it by nothing ThreadSanitizer sees, ends later, and
// glibc, putting that thread's stack in its cache, releases the first
// thread's stack with its block of the data (the first stack is bigger than
// the whole cache, 40 MiB).  ThreadSanitizer reports that free as a race with
// the block's allocation unless the built-in suppression takes it.
TEST(SanitizerDefaults, AnEndedThreadsLibraryDataIsReleasedWithoutARaceReport)
{
#ifndef PXA_TSAN
    GTEST_SKIP() << "built without ThreadSanitizer";
#endif
    LoadModule();
    ASSERT_TRUE(StartDetached(EndAfterUser));
    ASSERT_TRUE(StartDetached(UseAndEnd, size_t(64) << 20));
    AwaitGone(releaser_tid);
}
