// Conformance tests of the peer trace and SignalStarted: order across threads, caller stamps, the per-peer view.
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(PeerTrace, KeepsOrderAndStampsTheCaller)
{
    hosted::peers::Trace("boardlib", "BoardI2cBegin");
    ASSERT_TRUE(CeSetThreadPriority(GetCurrentThread(), 110));
    SignalStarted(5);
    hosted::peers::TraceF("PIN1:", "Close 0x%X", 0x20u);

    EXPECT_EQ(hosted::peers::TraceLines(),
              (Lines{"boardlib: BoardI2cBegin", "kernel: SignalStarted 5", "PIN1: Close 0x20"}));
    EXPECT_EQ(hosted::peers::TraceLines("kernel"), (Lines{"SignalStarted 5"}));
    auto entries = hosted::peers::TraceEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].priority, 110);
    EXPECT_EQ(entries[1].thread, GetCurrentThreadId());
    EXPECT_EQ(entries[1].process, GetCurrentProcessId());
    hosted::peers::ClearTrace();
    EXPECT_TRUE(hosted::peers::TraceLines().empty());
}

// A driver entry runs as the kernel; the trace names the process that called it.
TEST(PeerTrace, NamesTheCallerOfADriverEntry)
{
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    hosted::ProcessScope inApp(app);
    {
        hosted::CallScope asKernel;
        hosted::peers::Trace("OTG1:", "Open");
    }
    EXPECT_EQ(hosted::peers::TraceEntries().at(0).process, hosted::ProcessId(app));
}

DWORD WINAPI Tracer(LPVOID arg)
{
    for (int i = 0; i < 100; ++i)
        hosted::peers::TraceF("wave", "%d %d", int(reinterpret_cast<intptr_t>(arg)), i);
    return 0;
}

// Entries of concurrent threads are all kept, each thread's in its order.
TEST(PeerTrace, ThreadsAppendWithoutLoss)
{
    HANDLE threads[2];
    for (intptr_t t = 0; t < 2; ++t)
        threads[t] = CreateThread(nullptr, 0, Tracer, reinterpret_cast<LPVOID>(t), 0, nullptr);
    for (HANDLE h : threads) {
        EXPECT_EQ(WaitForSingleObject(h, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(h);
    }
    int next[2] = {0, 0};
    for (const std::string &text : hosted::peers::TraceLines("wave")) {
        int t = text[0] - '0';
        EXPECT_EQ(text, std::to_string(t) + " " + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_EQ(next[0], 100);
    EXPECT_EQ(next[1], 100);
}

} // namespace
