// Helpers shared by the hosted kernel's conformance tests: threads from lambdas and bounded polling.
#pragma once

#include <hosted/clock.h>
#include <hosted/waitable.h>
#include <winbase.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kernel_test {

// Runs body on a new platform thread (CreateThread); returns its handle.
inline HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD *threadId = nullptr)
{
    auto *owned = new std::function<DWORD()>(std::move(body));
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            std::unique_ptr<std::function<DWORD()>> fn(static_cast<std::function<DWORD()> *>(p));
            return (*fn)();
        },
        owned, flags, threadId);
    if (!h)
        delete owned;
    return h;
}

// Polls pred until it holds.  The real-time bound only keeps a broken
// build from hanging; no test depends on how fast anything happens.
template <class Pred>
bool Eventually(Pred pred)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Until n threads are blocked in waits on kernel objects.
inline bool BlockedWaits(size_t n)
{
    return Eventually([n] { return hosted::BlockedWaitCount() >= n; });
}

// Until n threads sleep on the hosted clock.
inline bool ClockWaiters(size_t n)
{
    return Eventually([n] { return hosted::clock::WaiterCount() >= n; });
}

// Waits for a thread to end and returns its exit code.
inline DWORD Join(HANDLE thread)
{
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0xdeadbeef;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

} // namespace kernel_test
