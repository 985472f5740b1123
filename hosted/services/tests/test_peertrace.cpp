// Conformance tests of the peer trace: order across threads, caller stamps, the per-peer view, and what SignalStarted, message boxes, power states, searches and opens append.
#include <hosted/devmgr.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <pm.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(PeerTrace, KeepsOrderAndStampsTheCaller)
{
    // Lines read back as "peer: text".
    hosted::peers::Trace("boardlib", "BoardI2cBegin");
    // Set after the first entry, so the stamp shows this priority from the second entry on.
    ASSERT_TRUE(CeSetThreadPriority(GetCurrentThread(), 110));
    // SignalStarted traces under the peer "kernel".
    SignalStarted(5);
    // TraceF formats printf-style before appending.
    hosted::peers::TraceF("PIN1:", "Close 0x%X", 0x20u);

    EXPECT_EQ(hosted::peers::TraceLines(),
              (Lines{"boardlib: BoardI2cBegin", "kernel: SignalStarted 5", "PIN1: Close 0x20"}));
    // A peer's view drops the "peer: " prefix.
    EXPECT_EQ(hosted::peers::TraceLines("kernel"), (Lines{"SignalStarted 5"}));
    auto entries = hosted::peers::TraceEntries();
    ASSERT_EQ(entries.size(), 3u);
    // Each entry carries the priority, thread and process of the caller at the time it was traced.
    EXPECT_EQ(entries[1].priority, 110);
    EXPECT_EQ(entries[1].thread, GetCurrentThreadId());
    EXPECT_EQ(entries[1].process, GetCurrentProcessId());
    // ClearTrace empties the whole trace, not one peer's lines.
    hosted::peers::ClearTrace();
    EXPECT_TRUE(hosted::peers::TraceLines().empty());
}

// A driver entry runs as the kernel; the trace names the process that called it.
TEST(PeerTrace, NamesTheCallerOfADriverEntry)
{
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    // Makes app the current process for the rest of the case.
    hosted::ProcessScope inApp(app);
    {
        // The code runs as the kernel only inside this block.
        hosted::CallScope asKernel;
        hosted::peers::Trace("OTG1:", "Open");
    }
    // The entry names app, the process that called in, not the kernel.
    EXPECT_EQ(hosted::peers::TraceEntries().at(0).process, hosted::ProcessId(app));
}

DWORD WINAPI Tracer(LPVOID arg)
{
    // Each line holds the thread's index and a running count, so the order can be checked per
    // thread.
    for (int i = 0; i < 100; ++i)
        hosted::peers::TraceF("wave", "%d %d", int(reinterpret_cast<intptr_t>(arg)), i);
    return 0;
}

// Entries of concurrent threads are all kept, each thread's in its order.
TEST(PeerTrace, ThreadsAppendWithoutLoss)
{
    HANDLE threads[2];
    // The thread index is passed through the pointer argument.
    for (intptr_t t = 0; t < 2; ++t)
        threads[t] = CreateThread(nullptr, 0, Tracer, reinterpret_cast<LPVOID>(t), 0, nullptr);
    for (HANDLE h : threads) {
        // A minute's wait, so a hung thread fails the case instead of blocking it.
        EXPECT_EQ(WaitForSingleObject(h, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(h);
    }
    int next[2] = {0, 0};
    for (const std::string &text : hosted::peers::TraceLines("wave")) {
        // The first character is the thread index, 0 or 1.
        int t = text[0] - '0';
        // Lines of the two threads may interleave, but each thread's counts must come in order.
        EXPECT_EQ(text, std::to_string(t) + " " + std::to_string(next[t]));
        ++next[t];
    }
    // 100 lines from each thread means none were lost.
    EXPECT_EQ(next[0], 100);
    EXPECT_EQ(next[1], 100);
}

// The window system's message boxes, the power manager's power-state calls
// and the file API's searches and stream opens append to the same trace.
TEST(PeerTrace, MessageBoxesPowerStatesSearchesAndOpens)
{
    namespace fs = std::filesystem;
    // The folder lies under the file root, where the hosted file API sees it as "\\Traced".
    fs::path folder = fs::path(hosted::devmgr::FileRoot()) / "Traced";
    fs::create_directories(folder / "sub");
    // One file and one folder inside, so the search finds two entries.
    std::ofstream(folder / "x.raw") << "x";

    // The flags are traced in hex, and a null caption as NULL.
    MessageBoxW(nullptr, u"Text", u"Caption", MB_OK | MB_ICONERROR);
    MessageBoxW(nullptr, u"No caption", nullptr, MB_YESNO);
    ASSERT_TRUE(CeSetThreadPriority(GetCurrentThread(), 110));
    // Traced with the null name as NULL and both numbers in hex.
    SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, POWER_FORCE);
    SetSystemPowerState(u"on", 0, 0);

    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"\\Traced\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Runs until FindNextFileW fails; that failure is traced with its error.
    while (FindNextFileW(search, &data)) {
    }
    EXPECT_TRUE(FindClose(search));
    // A search in a missing folder fails and is traced with its error.
    EXPECT_EQ(FindFirstFileW(u"\\Missing\\*", &data), INVALID_HANDLE_VALUE);
    FILE *file = _wfopen(u"\\Traced\\x.raw", u"rb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(_wfopen(u"\\Traced\\none.raw", u"rb"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    // A folder is not opened as a stream.
    EXPECT_EQ(_wfopen(u"\\Traced\\sub", u"rb"), nullptr);

    EXPECT_EQ(hosted::peers::TraceLines(),
              (Lines{"MessageBox: \"Text\", \"Caption\", 0x10",
                     "MessageBox: \"No caption\", NULL, 0x4",
                     "SetSystemPowerState: NULL, 0x200000, 0x1000",
                     "SetSystemPowerState: \"on\", 0x0, 0x0",
                     "files: FindFirstFileW(\"\\Traced\\*\") -> \"sub\"",
                     "files: FindNextFileW -> \"x.raw\"",
                     "files: FindNextFileW -> error 18",
                     "files: FindClose",
                     "files: FindFirstFileW(\"\\Missing\\*\") -> error 3",
                     "files: _wfopen(\"\\Traced\\x.raw\", \"rb\") -> opened",
                     "files: _wfopen(\"\\Traced\\none.raw\", \"rb\") -> error 2",
                     "files: _wfopen(\"\\Traced\\sub\", \"rb\") -> error 5"}));
    // The suspend carries the caller's priority.
    EXPECT_EQ(hosted::peers::TraceEntries()[2].priority, 110);
}

} // namespace
