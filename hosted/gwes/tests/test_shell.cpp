// Conformance tests of the notification area (Shell_NotifyIcon, clicks on an icon, icons going with their process) and of the display settings (ChangeDisplaySettingsEx).
#include <hosted/clock.h>
#include <hosted/displaysettings.h>
#include <hosted/gwes.h>
#include <hosted/loader.h>
#include <hosted/peertrace.h>
#include <hosted/tray.h>
#include <shellapi.h>
#include <windows.h>
#include <winres.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace hosted::gwes;
namespace display = hosted::display;

// This callback is traced as 0x407, that is WM_USER (0x400) plus 7.
constexpr UINT kCallback = WM_USER + 7;
// The same id names the icon resource and appears as "icon 7 16x16" in the trace.
constexpr UINT kIconId = 7;

const char *const kIconRows[] = {"kk", "kk"};
const ICON_IMAGE kIconImages[] = {{2, 2, kIconRows, "k=000000"}};
const RESOURCE_ICON kIcons[] = {{kIconId, kIconImages, 1}};
// Only the icon list is filled, and the module exports this table so that LoadImageW on its
// instance finds icon kIconId.
MODULE_RESOURCES kResources = {RESOURCE_LIST_NONE, RESOURCE_LIST(kIcons), RESOURCE_LIST_NONE};

// What the program's hidden window received.
std::mutex g_mutex;
// The program's window procedure appends here on its own thread while the test reads, so every
// access takes g_mutex.
std::vector<MSG> g_received;
// IconMain sets this only after its icon was added, and the test reads it after WaitIdle.
HWND g_window;

// Only kCallback messages are kept, with wParam the icon id and lParam the mouse message; the rest
// goes to the default procedure.
LRESULT CALLBACK IconWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == kCallback) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_received.push_back(MSG{hwnd, msg, wp, lp, 0, {}});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

NOTIFYICONDATAW IconData(HWND hwnd, UINT id, UINT flags, HICON icon = nullptr, const char16_t *tip = u"")
{
    // Zeroing first leaves every unused field zero and gives szTip its terminator, since only the
    // tip's characters are copied.
    NOTIFYICONDATAW data;
    std::memset(&data, 0, sizeof data);
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = kCallback;
    data.hIcon = icon;
    std::u16string_view text(tip);
    std::copy(text.begin(), text.end(), data.szTip);
    return data;
}

// A resident program: a hidden window with icon 5, until the quit message.
int IconMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = IconWindowProc;
    wc.lpszClassName = u"IconOwner";
    RegisterClassW(&wc);
    // No WS_VISIBLE style is given, so the window stays hidden, as the click test checks.
    HWND hwnd = CreateWindowExW(0, u"IconOwner", u"icon", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    NOTIFYICONDATAW data = IconData(hwnd, 5, NIF_MESSAGE | NIF_ICON,
                                    static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCE(kIconId),
                                                                  IMAGE_ICON, 16, 16, 0)));
    // A refused add ends the program with 1, which the test would see as Ended.
    if (!Shell_NotifyIconW(NIM_ADD, &data))
        return 1;
    g_window = hwnd;
    MSG msg;
    // The loop runs until WM_QUIT, whose wParam becomes the exit code (3 in the click test).
    while (GetMessageW(&msg, nullptr, 0, 0))
        DispatchMessageW(&msg);
    return int(msg.wParam);
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        // Registering both WinMain and the resource table lets LoadLibraryW and RunProgram of
        // iconprog.exe find code and icon.
        hosted::loader::RegisterBuiltin(u"iconprog.exe",
                                        {{"WinMain", reinterpret_cast<void *>(&IconMain)},
                                         {MODULE_RESOURCES_SYMBOL, &kResources}});
        WNDCLASSW wc{};
        wc.lpfnWndProc = IconWindowProc;
        wc.lpszClassName = u"TrayTestWindow";
        RegisterClassW(&wc);
        // This window belongs to the test thread and is the valid hWnd for direct calls.
        hwnd = CreateWindowExW(0, u"TrayTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
    }

    void TearDown() override { DestroyWindow(hwnd); }

    // The record is taken by value, so callers can pass IconData results straight in.
    BOOL Notify(DWORD command, NOTIFYICONDATAW data, DWORD *error = nullptr)
    {
        // The sentinel shows whether the call itself set an error, rather than leaving a stale
        // one.
        SetLastError(0xDEADBEEF);
        BOOL ok = Shell_NotifyIconW(command, &data);
        if (error)
            *error = GetLastError();
        return ok;
    }

    HWND hwnd = nullptr;
};

TEST_F(TrayTest, CallsAreRecordedAndCheckedAsTheShellDoes)
{
    HMODULE module = LoadLibraryW(u"iconprog.exe");
    // The icon is loaded from the program module's resources, so it can be traced by resource id
    // and size.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCE(kIconId), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    DWORD error = 0;

    // Another size (the device's 152 bytes here) is refused and recorded.
    NOTIFYICONDATAW small = IconData(hwnd, 1, NIF_MESSAGE);
    small.cbSize = 152;
    // If the sizes ever matched, the refusal below would test nothing.
    static_assert(sizeof(NOTIFYICONDATAW) != 152);
    EXPECT_FALSE(Notify(NIM_ADD, small, &error));
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));

    EXPECT_TRUE(Notify(NIM_ADD, IconData(hwnd, 1, NIF_MESSAGE | NIF_ICON | NIF_TIP, icon, u"Rotate")));
    EXPECT_FALSE(Notify(NIM_ADD, IconData(hwnd, 1, NIF_MESSAGE), &error)); // already there
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
    // The handle of a window already destroyed must be refused as invalid, not as a bad parameter.
    HWND gone = CreateWindowExW(0, u"TrayTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    EXPECT_FALSE(Notify(NIM_ADD, IconData(gone, 2, NIF_MESSAGE), &error));
    EXPECT_EQ(error, DWORD(ERROR_INVALID_WINDOW_HANDLE));

    // Refused on demand once, then added.
    RefuseTrayAdd();
    // RefuseTrayAdd makes exactly one add fail with ERROR_NOT_ENOUGH_MEMORY; the same add then
    // succeeds.
    EXPECT_FALSE(Notify(NIM_ADD, IconData(hwnd, 2, NIF_ICON, icon), &error));
    EXPECT_EQ(error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(Notify(NIM_ADD, IconData(hwnd, 2, NIF_ICON, icon)));

    // A change touches only what its flags name.
    EXPECT_TRUE(Notify(NIM_MODIFY, IconData(hwnd, 1, NIF_TIP, nullptr, u"Turn")));
    // Id 9 was never added, so the change is refused.
    EXPECT_FALSE(Notify(NIM_MODIFY, IconData(hwnd, 9, NIF_TIP), &error));
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
    std::vector<TrayIcon> icons = TrayIcons();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].id, 1u);
    EXPECT_EQ(icons[0].callback, kCallback);
    // The stored icon is known by its resource id and loaded width, not by handle alone.
    EXPECT_EQ(icons[0].icon.resource, kIconId);
    EXPECT_EQ(icons[0].icon.cx, 16);
    EXPECT_EQ(icons[0].tip, u"Turn");
    EXPECT_EQ(icons[1].flags, UINT(NIF_ICON));

    EXPECT_TRUE(Notify(NIM_DELETE, IconData(hwnd, 2, 0)));
    // The second delete finds nothing to remove.
    EXPECT_FALSE(Notify(NIM_DELETE, IconData(hwnd, 2, 0)));
    EXPECT_EQ(TrayIcons().size(), 1u);

    std::vector<TrayCall> calls = TrayCalls();
    // Ten calls: the wrong-size add, add 1, the duplicate, the gone window, the refused add, add
    // 2, two modifies and two deletes, failures included.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].cbSize, 152u);
    // From a record of another size only cbSize is read, so the other fields stay empty.
    EXPECT_EQ(calls[0].hwnd, nullptr); // not read from a record of another size
    EXPECT_FALSE(calls[0].result);
    EXPECT_EQ(calls[1].command, DWORD(NIM_ADD));
    EXPECT_EQ(calls[1].hwnd, hwnd);
    EXPECT_EQ(calls[1].flags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(calls[1].callback, kCallback);
    EXPECT_EQ(calls[1].icon.handle, icon);
    EXPECT_EQ(calls[1].tip, u"Rotate");
    EXPECT_TRUE(calls[1].result);
    std::vector<std::string> trace = hosted::peers::TraceLines("shell");
    ASSERT_EQ(trace.size(), 10u);
    EXPECT_EQ(trace[0], "Shell_NotifyIcon(NIM_ADD, cbSize 152) -> FALSE");
    // flags 0x7 is NIF_MESSAGE|NIF_ICON|NIF_TIP (1|2|4). cbSize and hwnd are formatted at run
    // time, so the line matches whatever the record size and handle are.
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Shell_NotifyIcon(NIM_ADD, cbSize %zu, hwnd %p, id 1, flags 0x7, callback 0x407, "
                  "icon 7 16x16, tip \"Rotate\") -> TRUE",
                  sizeof(NOTIFYICONDATAW), static_cast<void *>(hwnd));
    EXPECT_EQ(trace[1], expected);
}

TEST_F(TrayTest, ClicksPostTheCallbackToAHiddenWindowAndIconsGoWithTheirProcess)
{
    // The program runs IconMain in a process of its own; after WaitIdle its window and icon exist,
    // and the checks below rely on that.
    auto program = RunProgram(u"iconprog.exe");
    ASSERT_TRUE(program->WaitIdle());
    ASSERT_FALSE(program->Ended());
    HWND window = g_window;
    EXPECT_FALSE(IsWindowVisible(window));
    std::vector<TrayIcon> icons = TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    // The icon is recorded with the process that added it, which lets it go when that process
    // ends.
    EXPECT_EQ(icons[0].processId, program->ProcessId());

    // This drains what the hidden window received, checking that each message is for icon 5 and
    // keeping lParam, the mouse message.
    auto received = [] {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<LPARAM> mouse;
        for (const MSG &m : g_received) {
            EXPECT_EQ(m.wParam, 5u);
            mouse.push_back(m.lParam);
        }
        g_received.clear();
        return mouse;
    };
    ASSERT_TRUE(ClickTray(window, 5));
    ASSERT_TRUE(program->WaitIdle());
    EXPECT_EQ(received(), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    // A double click is traced as down, up, double-click, up.
    ASSERT_TRUE(ClickTray(window, 5, true));
    ASSERT_TRUE(program->WaitIdle());
    EXPECT_EQ(received(),
              (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    // Both a wrong id and a window with no icon make the click fail.
    EXPECT_FALSE(ClickTray(window, 6));
    EXPECT_FALSE(ClickTray(hwnd, 5));

    // The system ends the program: the icon goes with its process.
    ASSERT_TRUE(PostThreadMessageW(program->MainThreadId(), WM_QUIT, 3, 0));
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 3);
    // The icon is gone with its process, so a later click on it fails too.
    EXPECT_TRUE(TrayIcons().empty());
    EXPECT_FALSE(ClickTray(window, 5));
}

// ---------------------------------------------------------------------------
// Display settings
// ---------------------------------------------------------------------------

DEVMODEW Mode(DWORD fields, DWORD orientation = 0)
{
    // The record is zeroed and dmSize set to its full size, so only the fields named in dmFields
    // carry values.
    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = fields;
    mode.dmDisplayOrientation = orientation;
    return mode;
}

class DisplaySettingsTest : public ::testing::Test {
protected:
    // Each test starts at DMDO_0 with the default query answer; the checks on Orientation() rely
    // on that start.
    void SetUp() override { display::ResetDisplaySettings(); }

    LONG Turn(DWORD code)
    {
        DEVMODEW mode = Mode(DM_DISPLAYORIENTATION, code);
        // CDS_RESET applies the turn and is traced as flags 0x40000000.
        return ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_RESET, nullptr);
    }
};

TEST_F(DisplaySettingsTest, TheRecordIsTheDevicesAndOrientationCodesFormAMask)
{
    // These sizes and offsets pin the record to the device's layout of 192 bytes.
    EXPECT_EQ(sizeof(DEVMODEW), 192u);
    EXPECT_EQ(offsetof(DEVMODEW, dmSize), 68u);
    EXPECT_EQ(offsetof(DEVMODEW, dmFields), 72u);
    EXPECT_EQ(offsetof(DEVMODEW, dmDisplayOrientation), 188u);
    // DMDO_270 is 4, not 3, so the codes 1, 2 and 4 form a mask that a query can answer with.
    EXPECT_EQ(DMDO_270, 4);
}

TEST_F(DisplaySettingsTest, TheQueryAnswersWhatTheTestSetsAndChangesNothing)
{
    DEVMODEW mode = Mode(DM_DISPLAYQUERYORIENTATION);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    // By default the query answers all three turns, 1|2|4 = 7, and returns success.
    EXPECT_EQ(mode.dmDisplayOrientation, DWORD(DMDO_90 | DMDO_180 | DMDO_270));

    display::SetQueryAnswer(DISP_CHANGE_SUCCESSFUL, DMDO_180);
    mode = Mode(DM_DISPLAYQUERYORIENTATION);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DWORD(DMDO_180));

    display::SetQueryAnswer(DISP_CHANGE_FAILED, DMDO_180);
    mode = Mode(DM_DISPLAYQUERYORIENTATION, 0x55);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_FAILED);
    // A failed query leaves the caller's field as it was (0x55 here).
    EXPECT_EQ(mode.dmDisplayOrientation, 0x55u); // untouched

    // A test of a turn changes nothing.
    display::SetQueryAnswer(DISP_CHANGE_SUCCESSFUL, DMDO_90);
    mode = Mode(DM_DISPLAYORIENTATION, DMDO_90);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    // CDS_TEST only checks a turn, so the orientation stays DMDO_0.
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_0));
}

TEST_F(DisplaySettingsTest, TurnsApplyTheFourCodesOnly)
{
    struct Case {
        DWORD code;
        LONG result;
        DWORD after;
    } cases[] = {
        {DMDO_90, DISP_CHANGE_SUCCESSFUL, DMDO_90}, {DMDO_270, DISP_CHANGE_SUCCESSFUL, DMDO_270},
        {3, DISP_CHANGE_BADMODE, DMDO_270},         {8, DISP_CHANGE_BADMODE, DMDO_270},
        {DMDO_180, DISP_CHANGE_SUCCESSFUL, DMDO_180}, {DMDO_0, DISP_CHANGE_SUCCESSFUL, DMDO_0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Turn(c.code), c.result) << c.code;
        EXPECT_EQ(display::Orientation(), c.after) << c.code;
    }
    // Failures on demand, then turns again.
    display::FailNextChange(DISP_CHANGE_FAILED, 2);
    EXPECT_EQ(Turn(DMDO_90), DISP_CHANGE_FAILED);
    EXPECT_EQ(Turn(DMDO_90), DISP_CHANGE_FAILED);
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_0));
    EXPECT_EQ(Turn(DMDO_90), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_90));
}

TEST_F(DisplaySettingsTest, BadCallsAreRefusedAndEveryCallIsTraced)
{
    hosted::peers::ClearTrace();
    DEVMODEW mode = Mode(DM_DISPLAYORIENTATION, DMDO_180);
    // Any device other than NULL is refused with DISP_CHANGE_BADPARAM, traced as -5.
    EXPECT_EQ(ChangeDisplaySettingsExW(u"\\\\.\\Display2", &mode, nullptr, CDS_RESET, nullptr),
              DISP_CHANGE_BADPARAM);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, CDS_RESET, nullptr), DISP_CHANGE_BADPARAM);
    mode.dmSize = 188;
    // dmSize 188 is not the record's size, so the change is refused as a bad mode (-2) and nothing
    // turns.
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_RESET, nullptr), DISP_CHANGE_BADMODE);
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_0));
    mode.dmSize = sizeof mode;
    // This handle is never dereferenced; it only shows up in the trace as a pointer.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, window, CDS_RESET, nullptr), DISP_CHANGE_SUCCESSFUL);
    char withWindow[160];
    std::snprintf(withWindow, sizeof withWindow,
                  "device NULL, hwnd %p, flags 0x40000000, dmSize 192, dmFields 0x00800000, "
                  "dmDisplayOrientation 2 -> 0",
                  static_cast<void *>(window));
    EXPECT_EQ(hosted::peers::TraceLines("ChangeDisplaySettingsEx"),
              (std::vector<std::string>{
                  "device \"\\\\.\\Display2\", hwnd NULL, flags 0x40000000, dmSize 192, "
                  "dmFields 0x00800000, dmDisplayOrientation 2 -> -5",
                  "device NULL, hwnd NULL, flags 0x40000000, mode NULL -> -5",
                  "device NULL, hwnd NULL, flags 0x40000000, dmSize 188, dmFields 0x00800000, "
                  "dmDisplayOrientation 2 -> -2",
                  withWindow,
              }));
}

TEST_F(DisplaySettingsTest, CallsFromSeveralThreadsAreEachServedAndTraced)
{
    hosted::peers::ClearTrace();
    std::vector<std::thread> threads;
    for (DWORD code : {DMDO_90, DMDO_180, DMDO_270, DMDO_0})
        threads.emplace_back([this, code] {
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(Turn(code), DISP_CHANGE_SUCCESSFUL);
        });
    for (auto &t : threads)
        t.join();
    // Four threads times 50 turns give 200 traced calls, none of them lost.
    EXPECT_EQ(hosted::peers::TraceLines("ChangeDisplaySettingsEx").size(), 200u);
    DWORD last = display::Orientation();
    // The threads' order is not fixed, so the final orientation can be any of the four codes.
    EXPECT_TRUE(last == DMDO_0 || last == DMDO_90 || last == DMDO_180 || last == DMDO_270);
}

} // namespace
