// Conformance tests of windows, classes, message queues, timers and the program runner.
#include <hosted/clock.h>
#include <hosted/gwes.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <hosted/waitable.h>
#include <windows.h>
#include <winres.h>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosted::gwes::Call;

// Every message a test window's procedure saw, with its window's tag.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;
std::mutex g_seenMutex;

std::vector<UINT> SeenMessages(std::initializer_list<UINT> only)
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<UINT> out;
    for (auto &s : g_seen)
        for (UINT m : only)
            if (s.msg == m)
                out.push_back(s.msg);
    return out;
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.push_back({hwnd, msg, wp, lp});
    }
    if (msg == WM_USER + 1)
        return 42;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ZeroProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = u"Recorder";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        ASSERT_NE(RegisterClassW(&wc), 0);
    }

    static HWND Make(DWORD style = WS_VISIBLE, HWND parent = nullptr, UINT_PTR id = 0)
    {
        return CreateWindowExW(0, u"Recorder", u"title", style, 10, 20, 100, 50, parent,
                               reinterpret_cast<HMENU>(id), nullptr, nullptr);
    }

    // Serves everything queued for this thread, dispatching it.
    static void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
};

TEST_F(WindowsTest, ClassNamesAreCaseInsensitiveAndRegisteredOnce)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = ZeroProc;
    wc.lpszClassName = u"RECORDER";
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    HWND w = Make();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClassW(u"recorder", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterClassW(u"recorder", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"recorder", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
    // Once unregistered the name can be registered again.
    EXPECT_NE(RegisterClassW(&wc), 0);
}

TEST_F(WindowsTest, CreateSendsCreateAndGivesDefaultsAndStyles)
{
    hosted::gwes::SetScreenSize(640, 400);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ZeroProc;
    wc.lpszClassName = u"Silent";
    ASSERT_NE(RegisterClassW(&wc), 0);
    // A procedure that answers 0 to everything still gets its window.
    HWND silent = CreateWindowExW(0, u"Silent", u"owner", WS_DISABLED, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(silent, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(silent, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 400);
    EXPECT_FALSE(IsWindowEnabled(silent));
    EXPECT_FALSE(IsWindowVisible(silent));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(GetWindowLongW(silent, GWL_STYLE), LONG(WS_DISABLED));

    HWND w = Make(WS_VISIBLE | WS_POPUP);
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front().msg, UINT(WM_CREATE));
    auto *cs = reinterpret_cast<CREATESTRUCTW *>(g_seen.front().lParam);
    (void)cs; // only valid during the call
    EXPECT_EQ(FindWindowW(u"RECORDER", nullptr), w);
    EXPECT_EQ(FindWindowW(u"Silent", u"owner"), silent);
    EXPECT_EQ(FindWindowW(u"Silent", u"other"), nullptr);

    // Pointer-width user data.
    LONG_PTR big = LONG_PTR(0x123456789ABCLL);
    SetWindowLongPtrW(w, GWLP_USERDATA, big);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), big);

    EXPECT_TRUE(SetWindowPos(w, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 100);
}

// Each text a window is given, by SetWindowText, SetDlgItemText or a
// WM_SETTEXT sent from another thread, is kept in order, also a text
// replaced at once and after the window is gone.
TEST_F(WindowsTest, TextHistoryKeepsEveryTextSetInOrder)
{
    hosted::gwes::ClearTextHistory();
    HWND parent = Make();
    HWND child = Make(WS_CHILD | WS_VISIBLE, parent, 7);
    EXPECT_TRUE(hosted::gwes::TextHistory(parent).empty()) << "the creation text is no change";
    ASSERT_TRUE(SetWindowTextW(parent, u"Stopping..."));
    ASSERT_TRUE(SetWindowTextW(parent, u"Idle"));
    ASSERT_TRUE(SetDlgItemTextW(parent, 7, u"STOP"));
    std::thread other([&] { SendMessageW(child, WM_SETTEXT, 0, LPARAM(u"Inquiry")); });
    while (hosted::gwes::PendingSends(GetCurrentThreadId()) == 0)
        std::this_thread::yield();
    Pump();
    other.join();
    ASSERT_TRUE(SetWindowTextW(parent, nullptr));
    EXPECT_EQ(hosted::gwes::TextHistory(parent), (std::vector<std::u16string>{u"Stopping...", u"Idle", u""}));
    EXPECT_EQ(hosted::gwes::TextHistory(child), (std::vector<std::u16string>{u"STOP", u"Inquiry"}));
    // A procedure that keeps its text to itself changes nothing.
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ZeroProc;
        wc.lpszClassName = u"Mute";
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    HWND mute = CreateWindowExW(0, u"Mute", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mute, nullptr);
    SetWindowTextW(mute, u"ignored");
    EXPECT_TRUE(hosted::gwes::TextHistory(mute).empty());

    DestroyWindow(parent);
    EXPECT_EQ(hosted::gwes::TextHistory(child).size(), 2u);
    hosted::gwes::ClearTextHistory();
    EXPECT_TRUE(hosted::gwes::TextHistory(child).empty());
    DestroyWindow(mute);
}

TEST_F(WindowsTest, CallsFailOnDemand)
{
    hosted::gwes::FailNext(Call::CreateWindow);
    EXPECT_EQ(Make(), nullptr);
    HWND w = Make();
    EXPECT_NE(w, nullptr);

    hosted::gwes::FailNext(Call::SetTimer);
    EXPECT_EQ(SetTimer(w, 1, 10, nullptr), UINT_PTR(0));
    EXPECT_EQ(SetTimer(w, 1, 10, nullptr), UINT_PTR(1));

    hosted::gwes::FailNext(Call::RegisterClass, 2);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ZeroProc;
    wc.lpszClassName = u"Later";
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_NE(RegisterClassW(&wc), 0);
}

TEST_F(WindowsTest, SentBeforePostedAndTimersLast)
{
    HWND w = Make();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SetTimer(w, 7, 10, nullptr), UINT_PTR(7));
    hosted::clock::AdvanceMs(10);
    PostMessageW(w, WM_USER + 2, 0, 0);
    std::atomic<LRESULT> reply{0};
    std::thread sender([&] { reply = SendMessageW(w, WM_USER + 1, 0, 0); });
    // The sender waits until this thread pumps: nothing is served before.
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return hosted::BlockedWaitCount() >= 1; }));
    EXPECT_EQ(reply.load(), 0);
    g_seen.clear();
    Pump();
    sender.join();
    EXPECT_EQ(reply.load(), 42);
    std::vector<UINT> order = SeenMessages({WM_USER + 1, WM_USER + 2, WM_TIMER});
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_TIMER}));
}

TEST_F(WindowsTest, TimersRunOnTheHostedClockAndGoWithTheirWindow)
{
    HWND w = Make();
    ASSERT_EQ(SetTimer(w, 3, 1000, nullptr), UINT_PTR(3));
    Pump();
    EXPECT_TRUE(SeenMessages({WM_TIMER}).empty());
    hosted::clock::AdvanceMs(999);
    Pump();
    EXPECT_TRUE(SeenMessages({WM_TIMER}).empty());
    hosted::clock::AdvanceMs(1);
    Pump();
    EXPECT_EQ(SeenMessages({WM_TIMER}).size(), 1u);
    // One message per due time, however late the pump.
    hosted::clock::AdvanceMs(5000);
    Pump();
    EXPECT_EQ(SeenMessages({WM_TIMER}).size(), 2u);
    EXPECT_TRUE(DestroyWindow(w));
    hosted::clock::AdvanceMs(5000);
    Pump();
    EXPECT_EQ(SeenMessages({WM_TIMER}).size(), 2u);
    EXPECT_FALSE(KillTimer(w, 3));
}

TEST_F(WindowsTest, DestroyReachesChildrenAndSendsToDestroyedWindowsGiveZero)
{
    HWND parent = Make(WS_VISIBLE);
    HWND child = Make(WS_CHILD | WS_VISIBLE, parent, 5);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetDlgCtrlID(child), 5);
    g_seen.clear();
    // WM_CLOSE through the default procedure destroys the window.
    SendMessageW(parent, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    std::vector<HWND> destroyed;
    for (auto &s : g_seen)
        if (s.msg == WM_DESTROY)
            destroyed.push_back(s.hwnd);
    EXPECT_EQ(destroyed, (std::vector<HWND>{parent, child}));
    EXPECT_EQ(SendMessageW(parent, WM_USER + 1, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(parent, WM_USER, 0, 0));
}

TEST_F(WindowsTest, CrossThreadSendToAnEndedThreadGivesZero)
{
    std::atomic<HWND> w{nullptr};
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        std::atomic<HWND> *w;
        HANDLE go;
    } args{&w, go};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *a = static_cast<Args *>(p);
            *a->w = CreateWindowExW(0, u"Recorder", u"t", 0, 0, 0, 1, 1, nullptr, nullptr,
                                    nullptr, nullptr);
            WaitForSingleObject(a->go, INFINITE); // not pumping
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return w.load() != nullptr; }));
    std::atomic<bool> returned{false};
    std::atomic<LRESULT> reply{-1};
    std::thread sender([&] {
        reply = SendMessageW(w.load(), WM_USER + 1, 0, 0);
        returned = true;
    });
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return hosted::BlockedWaitCount() >= 2; }));
    EXPECT_FALSE(returned.load());
    SetEvent(go);
    WaitForSingleObject(t, INFINITE);
    sender.join();
    EXPECT_EQ(reply.load(), 0);
    EXPECT_FALSE(IsWindow(w.load()));
    CloseHandle(t);
    CloseHandle(go);
}

TEST_F(WindowsTest, MsgWaitServesSentMessagesAndReturnsForObjects)
{
    HWND w = Make();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> reply{0};
    std::thread sender([&] {
        reply = SendMessageW(w, WM_USER + 1, 0, 0);
        SetEvent(event);
    });
    // Only the event ends the wait; the send is served inside it.
    DWORD r = MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_POSTMESSAGE, 0);
    sender.join();
    EXPECT_EQ(r, WAIT_OBJECT_0);
    EXPECT_EQ(reply.load(), 42);
    // With QS_SENDMESSAGE a served send ends the wait; until then the send
    // is pending for this thread.
    reply = 0;
    std::thread second([&] { reply = SendMessageW(w, WM_USER + 1, 0, 0); });
    DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return hosted::gwes::PendingSends(self) == 1; }));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_SENDMESSAGE, 0), WAIT_OBJECT_0);
    second.join();
    EXPECT_EQ(reply.load(), 42);
    EXPECT_EQ(hosted::gwes::PendingSends(self), 0u);
    PostMessageW(w, WM_USER, 0, 0);
    ResetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_TIMER, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
}

// Sends across a process's end.  A thread of a process of its own sends
// kHeld to a window with lParam pointing at a text on its stack; a holding
// window's procedure keeps the message until released, then reads lParam.
constexpr UINT kHeld = WM_USER + 5;
constexpr char16_t kStackText[] = u"on the sender's stack";

struct StackSender {
    HWND to = nullptr;
    std::atomic<bool> unwound{false}; // the frame holding the text is gone
    std::atomic<bool> returned{false};
};

DWORD WINAPI SendFromStack(LPVOID param)
{
    auto *s = static_cast<StackSender *>(param);
    struct Unwound {
        std::atomic<bool> &flag;
        ~Unwound() { flag = true; }
    } mark{s->unwound};
    char16_t text[std::size(kStackText)];
    std::copy(std::begin(kStackText), std::end(kStackText), text);
    SendMessageW(s->to, kHeld, 0, reinterpret_cast<LPARAM>(text));
    s->returned = true;
    return 0;
}

DWORD StartSender(hosted::Process &process, StackSender &sender)
{
    hosted::ProcessScope scope(process);
    DWORD tid = 0;
    CloseHandle(CreateThread(nullptr, 0, SendFromStack, &sender, 0, &tid));
    return tid;
}

struct Holding {
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> threadId{0};
    HANDLE release = nullptr; // an event of the holding window's process
    std::atomic<bool> serving{false};
    StackSender *sender = nullptr;
    bool senderThere = false; // read with the message's text
    std::u16string read;
};
Holding g_holding;

LRESULT CALLBACK HoldingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != kHeld)
        return DefWindowProcW(hwnd, msg, wp, lp);
    g_holding.serving = true;
    WaitForSingleObject(g_holding.release, INFINITE);
    g_holding.senderThere = !g_holding.sender->unwound;
    g_holding.read = reinterpret_cast<LPCWSTR>(lp);
    return 42;
}

// Makes the holding window on the calling thread and pumps until WM_QUIT.
DWORD WINAPI HoldingThread(LPVOID)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = HoldingProc;
    wc.lpszClassName = u"Holder";
    RegisterClassW(&wc);
    g_holding.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_holding.threadId = GetCurrentThreadId();
    g_holding.window =
        CreateWindowExW(0, u"Holder", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0))
        DispatchMessageW(&msg);
    DestroyWindow(g_holding.window);
    return 0;
}

TEST_F(WindowsTest, AMessageWhoseSenderEndedBeforeItWasServedIsWithdrawn)
{
    HWND w = Make(); // this thread does not pump yet
    hosted::Process &process = hosted::CreateProcess(u"sender.exe");
    StackSender sender;
    sender.to = w;
    StartSender(process, sender);
    DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return hosted::gwes::PendingSends(self) == 1; }));
    hosted::EndProcess(process);
    hosted::AwaitProcessThreads(process);
    EXPECT_TRUE(sender.unwound.load());
    EXPECT_FALSE(sender.returned.load());
    EXPECT_EQ(hosted::gwes::PendingSends(self), 0u);
    Pump();
    EXPECT_TRUE(SeenMessages({kHeld}).empty());
}

TEST_F(WindowsTest, ASenderWhoseMessageIsBeingServedEndsOnlyAfterTheProcedureReturns)
{
    std::thread receiver([] { HoldingThread(nullptr); });
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return g_holding.window.load() != nullptr; }));
    hosted::Process &process = hosted::CreateProcess(u"sender.exe");
    StackSender sender;
    sender.to = g_holding.window;
    g_holding.sender = &sender;
    DWORD senderThread = StartSender(process, sender);
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return g_holding.serving.load(); }));
    hosted::EndProcess(process);
    // Woken by its process's end, the sender's queue ends at once, whether
    // the thread goes on ending or waits for the reply.
    ASSERT_TRUE(hosted::gwes::WaitUntil(
        [&] { return !PostThreadMessageW(senderThread, WM_NULL, 0, 0); }));
    SetEvent(g_holding.release);
    hosted::AwaitProcessThreads(process);
    EXPECT_TRUE(g_holding.senderThere);
    EXPECT_EQ(g_holding.read, kStackText);
    EXPECT_TRUE(sender.unwound.load());
    EXPECT_FALSE(sender.returned.load()); // ended after the reply, not returned
    PostThreadMessageW(g_holding.threadId, WM_QUIT, 0, 0);
    receiver.join();
    CloseHandle(g_holding.release);
}

TEST_F(WindowsTest, AReceiverEndedWhileServingAMessageAnswersZero)
{
    hosted::Process &process = hosted::CreateProcess(u"receiver.exe");
    {
        hosted::ProcessScope scope(process);
        CloseHandle(CreateThread(nullptr, 0, HoldingThread, nullptr, 0, nullptr));
    }
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return g_holding.window.load() != nullptr; }));
    // The sender's state outlives a sender left waiting for ever.
    static std::atomic<LRESULT> reply{-1};
    static std::atomic<bool> answered{false};
    std::thread sender([] {
        reply = SendMessageW(g_holding.window, kHeld, 0, 0);
        answered = true;
    });
    ASSERT_TRUE(hosted::gwes::WaitUntil([] { return g_holding.serving.load(); }));
    hosted::EndProcess(process); // ends the receiver inside the procedure
    bool done = hosted::gwes::WaitUntil([] { return answered.load(); });
    EXPECT_TRUE(done);
    if (!done) {
        sender.detach();
        return;
    }
    sender.join();
    EXPECT_EQ(reply.load(), 0);
    hosted::AwaitProcessThreads(process);
}

// A thread makes and destroys windows while another presses keys on and
// clicks the current one: input on a window that is gone fails.
TEST_F(WindowsTest, InputOnAWindowBeingDestroyedFails)
{
    constexpr int kRounds = 3000;
    std::atomic<HWND> current{nullptr};
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done) {
            HWND w = current;
            hosted::gwes::PressKey(w, 'A');
            hosted::gwes::Click(w);
        }
    });
    HWND w = nullptr;
    for (int i = 0; i < kRounds; ++i) {
        w = Make();
        SetFocus(w);
        current = w;
        MSG msg; // some of what the other thread queues, which never stops
        for (int k = 0; k < 8 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++k)
            DispatchMessageW(&msg);
        DestroyWindow(w);
    }
    done = true;
    user.join();
    EXPECT_FALSE(hosted::gwes::PressKey(w, 'A'));
    EXPECT_FALSE(hosted::gwes::Click(w));
}

// A program: a window whose WM_DESTROY posts the quit code.
LRESULT CALLBACK ProgramProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

const RESOURCE_STRING kProgramStrings[] = {{100, u"ProgClass"}};
MODULE_RESOURCES kProgramResources = {RESOURCE_LIST(kProgramStrings), RESOURCE_LIST_NONE,
                                      RESOURCE_LIST_NONE};
std::u16string g_commandLine;
int g_show;

int ProgramMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int show)
{
    g_commandLine = commandLine;
    g_show = show;
    WCHAR name[32];
    if (LoadStringW(instance, 100, name, 32) != 9)
        return 99;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ProgramProc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, name, u"prog", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                             instance, nullptr);
    SetTimer(w, 1, 100, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}

TEST_F(WindowsTest, ARunProgramGetsItsInstanceAndEndsWithItsProcess)
{
    hosted::loader::RegisterBuiltin(
        u"testprog.exe", {{"WinMain", reinterpret_cast<void *>(&ProgramMain)},
                          {MODULE_RESOURCES_SYMBOL, &kProgramResources}});
    auto program = hosted::gwes::RunProgram(u"testprog.exe", u"-x 5", SW_SHOW);
    ASSERT_TRUE(program->WaitIdle());
    EXPECT_FALSE(program->Ended());
    EXPECT_EQ(program->ExitCode(), int(STILL_ACTIVE));
    HWND w = FindWindowW(u"progclass", u"prog");
    ASSERT_NE(w, nullptr);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), program->MainThreadId());
    EXPECT_EQ(pid, program->ProcessId());
    EXPECT_NE(pid, GetCurrentProcessId());
    // Another process's class is not ours.
    EXPECT_FALSE(UnregisterClassW(u"ProgClass", nullptr));

    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 7);
    EXPECT_EQ(g_commandLine, u"-x 5");
    EXPECT_EQ(g_show, SW_SHOW);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(hosted::IsProcessEnded(*hosted::FindProcess(pid)));
}

TEST_F(WindowsTest, AnEndedProcessLosesItsWindows)
{
    hosted::Process &p = hosted::CreateProcess(u"other.exe");
    HWND w;
    {
        hosted::ProcessScope scope(p);
        w = CreateWindowExW(0, u"Recorder", u"x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr);
        // Classes are per process: ours is not registered there.
        EXPECT_EQ(w, nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = ZeroProc;
        wc.lpszClassName = u"Recorder";
        ASSERT_NE(RegisterClassW(&wc), 0);
        w = CreateWindowExW(0, u"Recorder", u"x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr);
        ASSERT_NE(w, nullptr);
        SetTimer(w, 1, 1, nullptr);
    }
    hosted::EndProcess(p);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowsTest, AModuleWithoutWinMainEndsAtOnce)
{
    auto program = hosted::gwes::RunProgram(u"nosuchprogram");
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), -1);
}

// Whether its main thread had begun WinMain or not, a program whose process
// the system ends at once ends, without an exit code of its own.
TEST_F(WindowsTest, AProgramEndedAsSoonAsItStartsEnds)
{
    hosted::loader::RegisterBuiltin(
        u"testprog.exe", {{"WinMain", reinterpret_cast<void *>(&ProgramMain)},
                          {MODULE_RESOURCES_SYMBOL, &kProgramResources}});
    for (int i = 0; i < 20; ++i) {
        auto program = hosted::gwes::RunProgram(u"testprog.exe");
        hosted::EndProcess(*hosted::FindProcess(program->ProcessId()));
        ASSERT_TRUE(program->WaitForExit()) << i;
        EXPECT_EQ(program->ExitCode(), -1) << i;
    }
}

TEST_F(WindowsTest, TheProgramListKeepsRunningProgramsAndTheLatestEnded)
{
    hosted::loader::RegisterBuiltin(
        u"testprog.exe", {{"WinMain", reinterpret_cast<void *>(&ProgramMain)},
                          {MODULE_RESOURCES_SYMBOL, &kProgramResources}});
    auto running = hosted::gwes::RunProgram(u"testprog.exe");
    ASSERT_TRUE(running->WaitIdle());
    std::vector<DWORD> ended;
    for (int i = 0; i < 100; ++i) {
        auto program = hosted::gwes::RunProgram(u"nosuchprogram");
        ASSERT_TRUE(program->WaitForExit());
        ended.push_back(program->ProcessId());
    }
    // The next start drops the oldest ended programs beyond the 64 kept.
    auto last = hosted::gwes::RunProgram(u"nosuchprogram");
    ASSERT_TRUE(last->WaitForExit());
    ended.push_back(last->ProcessId());

    std::vector<DWORD> listed;
    for (const auto &program : hosted::gwes::Programs())
        listed.push_back(program->ProcessId());
    // The last start ended after it was listed: 64 ended were kept then,
    // and it makes 65.
    std::vector<DWORD> expected{running->ProcessId()};
    expected.insert(expected.end(), ended.end() - 65, ended.end());
    EXPECT_EQ(listed, expected);

    PostThreadMessageW(running->MainThreadId(), WM_QUIT, 0, 0);
    ASSERT_TRUE(running->WaitForExit());
}

// What a thread's program code does inside a call the platform makes into
// it: it holds an object that leaves a shared list in its destructor, and
// it is there when its process ends.  Leaving the list enters the list's
// critical section: the call that ends the thread, in a destructor, where
// the unwinding that ends a thread cannot get out, so the thread is parked
// there for good.
struct Parking {
    CRITICAL_SECTION list;
    std::atomic<bool> inside{false};
    std::atomic<bool> go{false};
    std::atomic<int> returned{0}; // the ending call returned into the program
    std::atomic<int> after{0};    // the platform's call returned into the program
};
Parking *g_parking = nullptr;

constexpr UINT kPark = WM_USER + 9;

void HoldOnInProgramCode()
{
    struct LeavesTheList {
        ~LeavesTheList()
        {
            EnterCriticalSection(&g_parking->list);
            LeaveCriticalSection(&g_parking->list);
            ++g_parking->returned;
        }
    } leaving;
    g_parking->inside = true;
    // No platform call until the process has ended.
    while (!g_parking->go)
        std::this_thread::yield();
}

LRESULT CALLBACK ParkingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != kPark)
        return DefWindowProcW(hwnd, msg, wp, lp);
    HoldOnInProgramCode();
    return 42;
}

// A thread of a program that sends kPark to a window and keeps the answer.
struct Sender {
    HWND to = nullptr;
    std::atomic<bool> answered{false};
    std::atomic<LRESULT> answer{-1};
};

void SendPark(Sender &sender)
{
    sender.answer = SendMessageW(sender.to, kPark, 0, 0);
    sender.answered = true;
}

// Runs fn on a new thread of the process.
template <class Fn>
void StartIn(hosted::Process &process, Fn fn)
{
    struct Start {
        static DWORD WINAPI Run(LPVOID p)
        {
            std::unique_ptr<Fn> owned(static_cast<Fn *>(p));
            (*owned)();
            return 0;
        }
    };
    hosted::ProcessScope scope(process);
    HANDLE thread = CreateThread(nullptr, 0, &Start::Run, new Fn(std::move(fn)), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);
}

// A thread of the process loads and frees other.dll: the loader is free.
void ExpectItLoadsAndFreesALibrary(hosted::Process &process)
{
    std::atomic<bool> loadedAndFreed{false};
    StartIn(process, [&] {
        HMODULE module = LoadLibraryW(u"other.dll");
        loadedAndFreed = module && FreeLibrary(module);
    });
    EXPECT_TRUE(hosted::gwes::WaitUntil([&] { return loadedAndFreed.load(); }));
}

// A program's thread is parked in its own code inside a call the platform
// makes into it, while the platform holds its loader's lock (a DllMain run
// by LoadLibraryW or FreeLibrary) or owes a sender its answer (a procedure
// serving a message another program or the same one sent).  Nothing of the
// platform stays held or owed: the run goes on, the call never returns into
// the program, senders get 0 (the one being served, and one still queued
// from another program), another program then loads and frees a library,
// and every program involved, once ended, is gone with no handle left.
TEST_F(WindowsTest, AThreadParkedInsideAPlatformCallLeavesNothingHeldOrOwed)
{
    enum class Where { Attach, FailedAttach, Detach, ServingAnother, ServingItsOwn };
    struct Case {
        const char *name;
        Where where;
    };
    const Case cases[] = {
        {"in a DllMain run by LoadLibraryW", Where::Attach},
        {"in a DllMain's detach after its attach failed", Where::FailedAttach},
        {"in a DllMain run by FreeLibrary", Where::Detach},
        {"serving a message another program sent", Where::ServingAnother},
        {"serving a message a thread of its own program sent", Where::ServingItsOwn},
    };
    hosted::loader::RegisterBuiltin(u"other.dll", {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parking parking;
        InitializeCriticalSection(&parking.list);
        g_parking = &parking;
        Where where = c.where;
        hosted::loader::RegisterBuiltin(u"parking.dll", {}, [where](HINSTANCE, DWORD reason, LPVOID) {
            if ((where == Where::Attach && reason == DLL_PROCESS_ATTACH) ||
                ((where == Where::Detach || where == Where::FailedAttach) &&
                 reason == DLL_PROCESS_DETACH))
                HoldOnInProgramCode();
            return BOOL(where != Where::FailedAttach || reason != DLL_PROCESS_ATTACH);
        });
        hosted::Process &app = hosted::CreateProcess(u"parking.exe");
        hosted::Process &other = hosted::CreateProcess(u"sender.exe");
        std::atomic<HWND> window{nullptr};
        std::atomic<DWORD> windowThread{0};
        StartIn(app, [&] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = ParkingProc;
            wc.lpszClassName = u"Parking";
            RegisterClassW(&wc);
            windowThread = GetCurrentThreadId();
            window = CreateWindowExW(0, u"Parking", u"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
            if (where == Where::Attach || where == Where::FailedAttach) {
                LoadLibraryW(u"parking.dll");
            } else if (where == Where::Detach) {
                FreeLibrary(LoadLibraryW(u"parking.dll"));
            } else {
                MSG msg;
                while (GetMessageW(&msg, nullptr, 0, 0))
                    DispatchMessageW(&msg);
            }
            ++parking.after;
        });
        ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return window.load() != nullptr; }));
        Sender own, another;
        own.to = another.to = window;
        if (c.where == Where::ServingItsOwn)
            StartIn(app, [&] { SendPark(own); });
        else if (c.where == Where::ServingAnother)
            StartIn(other, [&] { SendPark(another); });
        ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return parking.inside.load(); }));
        if (c.where != Where::ServingAnother) {
            // Queued behind, never taken.
            StartIn(other, [&] { SendPark(another); });
            ASSERT_TRUE(hosted::gwes::WaitUntil(
                [&] { return hosted::gwes::PendingSends(windowThread) == 1; }));
        }

        hosted::EndProcess(app);
        parking.go = true;
        EXPECT_TRUE(hosted::AwaitProcessGone(app, 10000));
        EXPECT_TRUE(hosted::gwes::WaitUntil([&] { return another.answered.load(); }));
        EXPECT_EQ(another.answer, 0);
        EXPECT_EQ(parking.returned, 0);
        EXPECT_EQ(parking.after, 0);
        EXPECT_FALSE(own.answered);

        hosted::Process &user = hosted::CreateProcess(u"loader.exe");
        ExpectItLoadsAndFreesALibrary(user);

        for (hosted::Process *p : {&app, &other, &user}) {
            hosted::EndProcess(*p);
            EXPECT_TRUE(hosted::AwaitProcessGone(*p, 10000)) << hosted::ProcessId(*p);
            EXPECT_EQ(hosted::ProcessThreadCount(*p), 0u);
            EXPECT_EQ(hosted::OpenHandleCount(*p), 0u);
        }
        ASSERT_TRUE(TryEnterCriticalSection(&parking.list));
        LeaveCriticalSection(&parking.list);
        DeleteCriticalSection(&parking.list);
        g_parking = nullptr;
        // A row that failed leaves threads behind; the next would not tell.
        if (HasFailure())
            return;
    }
}

// WinMain calls ExitThread in a destructor, where the unwinding that ends
// the thread cannot get out: the main thread is parked there, and the
// program's end is reported all the same, as for an ExitThread elsewhere.
int WINAPI ExitsInADestructorMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    struct ExitsAsItGoes {
        ~ExitsAsItGoes() { ExitThread(3); }
    } exits;
    return 0;
}

TEST_F(WindowsTest, AProgramWhoseMainThreadIsParkedEnds)
{
    hosted::loader::RegisterBuiltin(
        u"exitprog.exe", {{"WinMain", reinterpret_cast<void *>(&ExitsInADestructorMain)}});
    auto program = hosted::gwes::RunProgram(u"exitprog.exe");
    ASSERT_TRUE(program->WaitForExit(10000));
    EXPECT_EQ(program->ExitCode(), -1);
    hosted::Process *process = hosted::FindProcess(program->ProcessId());
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(hosted::IsProcessEnded(*process));
    EXPECT_EQ(hosted::OpenHandleCount(*process), 0u);
}

// Program code the platform runs on a thread that is running an end ends
// its thread: directly; in a destructor, where the unwinding that ends a
// thread cannot get out; again in a destructor that the unwinding of its
// first end runs; in a destructor inside a catch block of its own.
enum class Exits { Directly, InADestructor, AgainAsItUnwinds, InACatchBlock };

// What the code in a catch block caught: the live ones are counted.
std::atomic<int> g_thrownAlive{0};
struct Thrown {
    Thrown() { ++g_thrownAlive; }
    Thrown(const Thrown &) { ++g_thrownAlive; }
    ~Thrown() { --g_thrownAlive; }
};

// The calling thread handles no exception and has none in flight.
bool HasNoException()
{
    return std::uncaught_exceptions() == 0 && !std::current_exception();
}

struct EndingCode {
    Exits how = Exits::Directly;
    std::atomic<int> returned{0}; // the ExitThread returned into the code
};
EndingCode *g_ending = nullptr;

void EndThisThread()
{
    struct EndsAsItGoes {
        ~EndsAsItGoes() { ExitThread(5); }
    };
    switch (g_ending->how) {
    case Exits::Directly:
        ExitThread(5);
        break;
    case Exits::InADestructor: {
        EndsAsItGoes ends;
        break;
    }
    case Exits::AgainAsItUnwinds: {
        EndsAsItGoes again;
        ExitThread(6);
        break;
    }
    case Exits::InACatchBlock:
        try {
            throw Thrown();
        } catch (const Thrown &) {
            EndsAsItGoes ends;
        }
        break;
    }
    ++g_ending->returned;
}

const struct {
    const char *name;
    Exits how;
} kExits[] = {
    {"directly", Exits::Directly},
    {"in a destructor", Exits::InADestructor},
    {"again in a destructor as the first end unwinds", Exits::AgainAsItUnwinds},
    {"in a destructor inside a catch block", Exits::InACatchBlock},
};

// Three libraries, the middle one ending its thread in its detach.
const char16_t *const kAtEndLibraries[] = {u"first.dll", u"exits.dll", u"last.dll"};
std::atomic<int> g_detaches[3];

void RegisterAtEndLibraries()
{
    for (int i = 0; i < 3; ++i) {
        g_detaches[i] = 0;
        auto dllMain = [i](HINSTANCE, DWORD reason, LPVOID) {
            if (reason == DLL_PROCESS_DETACH) {
                ++g_detaches[i];
                if (i == 1)
                    EndThisThread();
            }
            return TRUE;
        };
        hosted::loader::RegisterBuiltin(kAtEndLibraries[i], {}, dllMain);
    }
}

bool LoadAtEndLibraries()
{
    for (const char16_t *name : kAtEndLibraries)
        if (!LoadLibraryW(name))
            return false;
    return true;
}

int WINAPI LoadsAndReturnsMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return LoadAtEndLibraries() ? 7 : 1;
}

// A DllMain detached at a process's end ends its thread there.  That ends
// only its own call, whichever thread runs the end: the run goes on, the
// other libraries are detached once each, the process is gone with no
// thread and no handle, the thread running the end goes on (one that ended
// the process from outside returns from EndProcess, with no exception in
// flight or being handled, and is ended with its own program later), what
// the code caught is freed, and another program then loads and frees a
// library.
TEST_F(WindowsTest, ExitThreadInADetachAtAProcessEndEndsOnlyThatCall)
{
    enum class Ender { Unmade, AnotherProgram, LastThread, OrdinaryExit };
    const struct {
        const char *name;
        Ender ender;
    } enders[] = {
        {"the end run by a thread the platform did not make", Ender::Unmade},
        {"the end run by a thread of another program", Ender::AnotherProgram},
        {"the end run by the process's last thread as it is ended", Ender::LastThread},
        {"the end run by a program's main thread at its ordinary exit", Ender::OrdinaryExit},
    };
    hosted::loader::RegisterBuiltin(u"other.dll", {});
    hosted::loader::RegisterBuiltin(u"atend.exe",
                                    {{"WinMain", reinterpret_cast<void *>(&LoadsAndReturnsMain)}});
    for (const auto &exits : kExits) {
        for (const auto &e : enders) {
            SCOPED_TRACE(std::string(e.name) + ", ended " + exits.name);
            EndingCode ending;
            ending.how = exits.how;
            g_ending = &ending;
            RegisterAtEndLibraries();

            hosted::Process *app = nullptr;
            std::atomic<bool> wentOn{false};
            if (e.ender == Ender::OrdinaryExit) {
                auto program = hosted::gwes::RunProgram(u"atend.exe");
                ASSERT_TRUE(program->WaitForExit(10000));
                EXPECT_EQ(program->ExitCode(), 7);
                app = hosted::FindProcess(program->ProcessId());
                ASSERT_NE(app, nullptr);
            } else {
                app = &hosted::CreateProcess(u"atend.exe");
                if (e.ender == Ender::LastThread) {
                    std::atomic<bool> loaded{false};
                    StartIn(*app, [&] {
                        loaded = LoadAtEndLibraries();
                        Sleep(INFINITE);
                    });
                    ASSERT_TRUE(hosted::gwes::WaitUntil([&] { return loaded.load(); }));
                } else {
                    hosted::ProcessScope scope(*app);
                    ASSERT_TRUE(LoadAtEndLibraries());
                }
                if (e.ender == Ender::AnotherProgram) {
                    // The ender goes on as it was, until its own program's
                    // end ends it.
                    hosted::Process &other = hosted::CreateProcess(u"ender.exe");
                    std::atomic<bool> asItWas{false};
                    StartIn(other, [&] {
                        hosted::EndProcess(*app);
                        asItWas = HasNoException();
                        wentOn = true;
                        Sleep(INFINITE);
                    });
                    EXPECT_TRUE(hosted::gwes::WaitUntil([&] { return wentOn.load(); }));
                    EXPECT_TRUE(asItWas);
                    hosted::EndProcess(other);
                    EXPECT_TRUE(hosted::AwaitProcessGone(other, 10000));
                } else {
                    hosted::EndProcess(*app);
                    if (e.ender == Ender::Unmade) {
                        EXPECT_TRUE(HasNoException());
                    }
                }
            }
            EXPECT_TRUE(hosted::AwaitProcessGone(*app, 10000));
            EXPECT_EQ(hosted::ProcessThreadCount(*app), 0u);
            EXPECT_EQ(hosted::OpenHandleCount(*app), 0u);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(g_detaches[i], 1) << hosted::ToUtf8(kAtEndLibraries[i]);
            EXPECT_EQ(ending.returned, 0);
            EXPECT_EQ(g_thrownAlive, 0) << "what the code caught is freed";

            hosted::Process &user = hosted::CreateProcess(u"loader.exe");
            ExpectItLoadsAndFreesALibrary(user);
            hosted::EndProcess(user);
            EXPECT_TRUE(hosted::AwaitProcessGone(user, 10000));
            g_ending = nullptr;
            // A row that failed leaves threads behind; the next would not tell.
            if (HasFailure())
                return;
        }
    }
}

// A window's procedure ends its thread in the WM_DESTROY its thread's end
// sends (the thread returned with its windows still there); the others
// count theirs.
std::atomic<HWND> g_endsAtDestroy{nullptr};
std::atomic<int> g_othersDestroyed{0};

LRESULT CALLBACK EndsAtDestroyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_DESTROY) {
        if (hwnd == g_endsAtDestroy)
            EndThisThread();
        else
            ++g_othersDestroyed;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

DWORD WINAPI LeavesItsWindows(LPVOID)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = EndsAtDestroyProc;
    wc.lpszClassName = u"EndsAtDestroy";
    RegisterClassW(&wc);
    auto make = [] {
        return CreateWindowExW(0, u"EndsAtDestroy", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                               nullptr);
    };
    HWND before = make();
    g_endsAtDestroy = make();
    HWND after = make();
    return before && g_endsAtDestroy.load() && after ? 0 : 1;
}

// A procedure ending its thread at the thread's end ends only its own call:
// the thread's end completes, with its exit code, its windows all gone (the
// others destroyed as ever), what the procedure caught is freed, and its
// process then ends and is gone.
TEST_F(WindowsTest, ExitThreadInAProcedureAtItsThreadsEndEndsOnlyThatCall)
{
    for (const auto &exits : kExits) {
        SCOPED_TRACE(std::string("ended ") + exits.name);
        EndingCode ending;
        ending.how = exits.how;
        g_ending = &ending;
        g_othersDestroyed = 0;
        hosted::Process &app = hosted::CreateProcess(u"windows.exe");
        hosted::ProcessScope scope(app);
        HANDLE thread = CreateThread(nullptr, 0, LeavesItsWindows, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(hosted::gwes::WaitUntil(
            [&] { return GetExitCodeThread(thread, &code) && code != STILL_ACTIVE; }));
        EXPECT_EQ(code, 0u);
        EXPECT_FALSE(IsWindow(g_endsAtDestroy));
        EXPECT_EQ(FindWindowW(u"EndsAtDestroy", nullptr), nullptr);
        EXPECT_EQ(g_othersDestroyed, 2);
        EXPECT_EQ(ending.returned, 0);
        EXPECT_EQ(g_thrownAlive, 0) << "what the code caught is freed";
        CloseHandle(thread);
        hosted::EndProcess(app);
        EXPECT_TRUE(hosted::AwaitProcessGone(app, 10000));
        EXPECT_EQ(hosted::OpenHandleCount(app), 0u);
        g_ending = nullptr;
        if (HasFailure())
            return;
    }
}

} // namespace
