// The screen rotation tray program driven through its tray icon and dialog on the hosted clock, against the display settings and the registry.
#include "screenturn_res.h"

#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/displaysettings.h>
#include <hosted/gwes.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/registry.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <hosted/tray.h>
#include <shellapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace display = hosted::display;
namespace gwes = hosted::gwes;
namespace clk = hosted::clock;

namespace {

// Must equal WM_SCREENTURN_TRAY in screenturn.cpp. It is checked as the icon's callback message
// and posted directly to the hidden window to fake mouse messages.
constexpr UINT kTrayMessage = WM_USER + 100;
// Section headers in registry text form; each ends in a newline so value lines can follow in the
// same string.
constexpr char kDisplayKey[] = "[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Default]\n";
constexpr char kBootKey[] = "[HKEY_LOCAL_MACHINE\\System\\ZOV\\Boot]\n";

// The display-settings calls as traced: the query, then the turn.
std::string Query()
{
    // RotateScreen's query as traced: flags 0x2 is CDS_TEST and fields 0x01000000 is
    // DM_DISPLAYQUERYORIENTATION. Orientation is still 0 from the memset, and the call answers 0,
    // DISP_CHANGE_SUCCESSFUL.
    return "device NULL, hwnd NULL, flags 0x00000002, dmSize 192, dmFields 0x01000000, "
           "dmDisplayOrientation 0 -> 0";
}

// The turn that follows a successful query: CDS_RESET with DM_DISPLAYORIENTATION and the
// orientation code. `result` is -1 when the display refuses, i.e. DISP_CHANGE_FAILED.
std::string Turn(unsigned code, long result = 0)
{
    // The fixed text plus two numbers stays well within 160 characters.
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "device NULL, hwnd NULL, flags 0x40000000, dmSize 192, dmFields 0x00800000, "
                  "dmDisplayOrientation %u -> %ld",
                  code, result);
    return buf;
}

using Lines = std::vector<std::string>;

// One successful rotation as DisplayCalls lists it. The lines have no "ChangeDisplaySettingsEx: "
// prefix, because the peer-filtered trace drops it.
Lines Rotation(unsigned code)
{
    return {Query(), Turn(code)};
}

// `a` is taken by value, so the result is a new list; this lets expectations chain rotations in
// the order they happen.
Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the display-settings calls, in order, since the last ClearTrace.
Lines DisplayCalls()
{
    return hosted::peers::TraceLines("ChangeDisplaySettingsEx");
}

// Applies registry text to the hosted registry; a "[-key]" header deletes that key. The ASSERT
// ends only this helper, not the calling test.
void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test", &error)) << error;
}

// Reads back what SaveAngles wrote under the display key. It yields nullopt for a missing key, a
// missing value, another type or a size other than 4, so a string value never equals a number.
std::optional<DWORD> StoredDword(const char16_t *name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\Default", 0, 0, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD value = 0, size = sizeof value, type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4)
        return std::nullopt;
    return value;
}

// Counts the starts and ends of the resident copy's threads other than its
// main thread: its click threads.
std::atomic<DWORD> gWatchedProcess{0};
// Atomic because the thread hook runs on the program's own threads.
std::atomic<DWORD> gWatchedMainThread{0};
std::atomic<unsigned> gThreadStarts{0};
std::atomic<unsigned> gThreadEnds{0};

class ScreenturnTest : public ::testing::Test {
protected:
    // The clock rate is 0, so time moves only through AdvanceMs; a click thread's 500 ms sleep
    // therefore never ends by itself.
    void SetUp() override
    {
        clk::SetRate(0);
        gwes::SetScreenSize(800, 480);
        // Every test starts with both angles at 0 under the display key.
        LoadRegistry(std::string(kDisplayKey) + "\"Angle\"=dword:0\n\"Angle2\"=dword:0\n");
        // Called on each thread start (attach true) and end. Only threads of the watched process
        // other than its main thread count, which on the tray path are the click threads.
        hook = hosted::AddThreadHook([](bool attach) {
            if (hosted::ProcessId(hosted::CurrentProcess()) == gWatchedProcess &&
                GetCurrentThreadId() != gWatchedMainThread)
                ++(attach ? gThreadStarts : gThreadEnds);
        });
    }

    // The hook is removed so hooks do not pile up from test to test.
    void TearDown() override { hosted::RemoveThreadHook(hook); }

    // Registry text takes dwords in hex, so 90 is written as 5a and 180 as b4. Only the display
    // key is written; a boot key stays as it was.
    void SetAngles(DWORD primary, DWORD secondary)
    {
        char text[128];
        std::snprintf(text, sizeof text, "%s\"Angle\"=dword:%x\n\"Angle2\"=dword:%x\n", kDisplayKey,
                      unsigned(primary), unsigned(secondary));
        LoadRegistry(text);
    }

    // EXPECT rather than ASSERT because the helper returns a value. Once idle, the program has
    // either ended or is waiting in its message loop.
    std::shared_ptr<gwes::Program> Run(std::u16string_view commandLine)
    {
        auto p = gwes::RunProgram(u"screenturn", commandLine);
        EXPECT_TRUE(p->WaitIdle());
        return p;
    }

    // Starts the resident copy and finds its hidden window.
    void StartTray()
    {
        // An empty command line parses to 0, outside 1 to 59, so the tray path runs.
        program = Run(u"");
        ASSERT_FALSE(program->Ended());
        // The main thread is set before the process, so once the hook sees the process match, the
        // main thread is already excluded.
        gWatchedMainThread = program->MainThreadId();
        gWatchedProcess = program->ProcessId();
        window = FindWindowW(u"Zov_Rotate", nullptr);
        ASSERT_NE(window, nullptr);
        // Later checks see only calls caused by clicks and the dialog.
        hosted::peers::ClearTrace();
    }

    void Idle() { ASSERT_TRUE(program->WaitIdle()); }

    // A single click on the icon, then 500 ms for its click thread (which
    // ends before this returns).  `early` is checked 1 ms before the time.
    void SingleClick(const std::function<void()> &early = {})
    {
        // Taken before the click, so WaitClickThread waits for exactly one more thread end.
        unsigned ends = gThreadEnds;
        ASSERT_TRUE(gwes::ClickTray(window, 0));
        Idle();
        WaitClickThread(ends, early);
    }

    void WaitClickThread(unsigned endsBefore, const std::function<void()> &early = {})
    {
        // The deadline is now plus 500 ms in nanoseconds. With the clock frozen, the click
        // thread's Sleep registers a waiter until exactly this instant; seeing that waiter proves
        // the thread is asleep before time moves.
        uint64_t due = clk::NowNs() + 500 * 1000000ull;
        ASSERT_TRUE(gwes::WaitUntil([&] { return clk::HasWaiterUntil(due); }));
        // 499 ms first, so `early` runs while the thread still sleeps; the last millisecond then
        // wakes it.
        clk::AdvanceMs(499);
        if (early) {
            EXPECT_TRUE(clk::HasWaiterUntil(due)); // still asleep
            early();
        }
        clk::AdvanceMs(1);
        // Waiting for the thread's end makes sure all its rotation calls are traced before the
        // caller checks them.
        ASSERT_TRUE(gwes::WaitUntil([&] { return gThreadEnds == endsBefore + 1; }));
        Idle();
    }

    // A double click: the dialog opens (or not), the first click's thread
    // wakes after 500 ms and does nothing.
    void DoubleClick()
    {
        unsigned ends = gThreadEnds;
        // The double click's first press starts a click thread. The double click itself clears
        // clickPending and runs the dialog modally on the window's thread, so the thread that
        // wakes 500 ms later turns nothing.
        ASSERT_TRUE(gwes::ClickTray(window, 0, true));
        Idle();
        WaitClickThread(ends);
    }

    // "#32770" is the system dialog class; the title comes from the dialog template.
    HWND Dialog() { return gwes::FindTopLevel(u"#32770", u"Zov Rotate", program->ProcessId()); }
    HWND Item(int id) { return gwes::FindControl(Dialog(), id); }

    void Press(int id)
    {
        ASSERT_TRUE(gwes::Click(Item(id))) << id;
        Idle();
    }

    // Ends the dialog: Cancel by its close box, OK as the system sends it
    // (the dialog has no OK button of its own).
    void EndDialogWith(int id)
    {
        HWND dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        // The close box makes the dialog manager send IDCANCEL.
        if (id == IDCANCEL)
            ASSERT_TRUE(gwes::CloseBox(dialog));
        else
            ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
        Idle();
        // The dialog gone means OpenRotationDialog has gone on past DialogBoxIndirectParamW to
        // SaveAngles.
        EXPECT_EQ(Dialog(), nullptr);
    }

    void Choose(int id, std::u16string_view entry)
    {
        // Chooses the entry as a user would, so CBN_SELENDOK reaches SelectAngle.
        ASSERT_TRUE(gwes::Choose(Item(id), entry)) << id;
        Idle();
    }

    void EndProgram()
    {
        // WM_QUIT makes GetMessageW return 0; WinMain then returns its wParam, 0.
        ASSERT_TRUE(PostThreadMessageW(program->MainThreadId(), WM_QUIT, 0, 0));
        ASSERT_TRUE(program->WaitForExit());
        EXPECT_EQ(program->ExitCode(), 0);
    }

    std::shared_ptr<gwes::Program> program;
    HWND window = nullptr;
    // The id AddThreadHook returned, needed to remove the hook.
    int hook = 0;
};

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

TEST_F(ScreenturnTest, ALaunchNumberTurnsToThePrimaryAngleSignalsAndEnds)
{
    SetAngles(90, 180);
    // 59 is the top of the launch range 1 to 59. The registry's primary angle, 90, is sent as
    // DMDO_90.
    for (const char16_t *commandLine : {u"5", u"59"}) {
        SCOPED_TRACE(hosted::ToUtf8(commandLine));
        hosted::peers::ClearTrace();
        auto p = Run(commandLine);
        ASSERT_TRUE(p->WaitForExit());
        EXPECT_EQ(p->ExitCode(), 0);
        std::string signal = "SignalStarted " + hosted::ToUtf8(commandLine);
        EXPECT_EQ(hosted::peers::TraceLines(), (Lines{"ChangeDisplaySettingsEx: " + Query(),
                                                      "ChangeDisplaySettingsEx: " + Turn(DMDO_90),
                                                      "kernel: " + signal}));
    }
    // The orientation stays turned after the copy has ended.
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_90));
    EXPECT_TRUE(gwes::TrayCalls().empty());
    // The start-up path never creates the window or adds the icon.
    EXPECT_EQ(FindWindowW(u"Zov_Rotate", nullptr), nullptr);
}

TEST_F(ScreenturnTest, OtherCommandLinesStayResidentWithTheIcon)
{
    // 60 is above the range; "-3", "abc", "" and "0" give 0 or less through _wtol. Each takes the
    // tray path.
    for (const char16_t *commandLine : {u"60", u"-3", u"abc", u"", u"0"}) {
        SCOPED_TRACE(hosted::ToUtf8(commandLine));
        hosted::peers::ClearTrace();
        gwes::ClearTrayCalls();
        program = Run(commandLine);
        ASSERT_FALSE(program->Ended());
        window = FindWindowW(u"Zov_Rotate", nullptr);
        ASSERT_NE(window, nullptr);
        auto info = gwes::Describe(window);
        EXPECT_EQ(info->text, u"screenturn");
        // The window is created without WS_VISIBLE and never shown.
        EXPECT_FALSE(info->visible);
        EXPECT_EQ(info->processId, program->ProcessId());

        auto calls = gwes::TrayCalls();
        ASSERT_EQ(calls.size(), 1u);
        const gwes::TrayCall &add = calls[0];
        EXPECT_EQ(add.command, DWORD(NIM_ADD));
        EXPECT_EQ(add.cbSize, sizeof(NOTIFYICONDATA));
        EXPECT_EQ(add.hwnd, window);
        EXPECT_EQ(add.id, 0u);
        EXPECT_EQ(add.flags, UINT(NIF_MESSAGE | NIF_ICON));
        EXPECT_EQ(add.callback, kTrayMessage);
        EXPECT_EQ(add.icon.resource, UINT(IDI_SCREENTURN));
        EXPECT_EQ(add.icon.cx, 16);
        EXPECT_EQ(add.icon.cy, 16);
        // NIF_TIP is not set, and the memset leaves the tip empty.
        EXPECT_EQ(add.tip, u"");
        EXPECT_TRUE(add.result);
        EXPECT_EQ(gwes::TrayIcons().size(), 1u);
        // The tray path reads the angles but turns nothing until it is clicked.
        EXPECT_TRUE(DisplayCalls().empty());
        EXPECT_TRUE(hosted::peers::TraceLines("kernel").empty());

        // The system ends it: GetMessage returns 0 and the icon goes with
        // the process.
        EndProgram();
        // The program never removes its icon itself.
        EXPECT_TRUE(gwes::TrayIcons().empty());
        EXPECT_EQ(FindWindowW(u"Zov_Rotate", nullptr), nullptr);
    }
}

TEST_F(ScreenturnTest, ASecondCopyEndsAtOnce)
{
    StartTray();
    gwes::ClearTrayCalls();
    // The second copy finds a window of class Zov_Rotate and returns 0 before registering
    // anything.
    auto second = Run(u"");
    ASSERT_TRUE(second->WaitForExit());
    EXPECT_EQ(second->ExitCode(), 0);
    EXPECT_TRUE(gwes::TrayCalls().empty());
    EXPECT_FALSE(program->Ended());
    EXPECT_EQ(gwes::TrayIcons().size(), 1u);
    // The first copy still answers its icon.
    SetAngles(0, 90);
    DoubleClick();
    ASSERT_NE(Dialog(), nullptr);
    EndDialogWith(IDOK);
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
}

// A copy started with a launch number while the resident copy runs has
// data of its own: it turns to the angles it read, and the resident copy's
// clicks still turn to the angles that copy read.
TEST_F(ScreenturnTest, ALaunchNumberCopyLeavesTheResidentCopysAngles)
{
    SetAngles(90, 180);
    StartTray();
    // The resident copy read 90 and 180 at its start; the launched copy reads 270 and 0 now and
    // turns to 270.
    SetAngles(270, 0);
    auto launched = Run(u"5");
    ASSERT_TRUE(launched->WaitForExit());
    EXPECT_EQ(launched->ExitCode(), 0);
    EXPECT_FALSE(program->Ended());
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_270));

    hosted::peers::ClearTrace();
    SingleClick();
    SingleClick();
    // The resident copy's position is its own: its first click goes to secondary 180, its second
    // back to primary 90.
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180) + Rotation(DMDO_90));
    EndProgram();
}

TEST_F(ScreenturnTest, StartFailures)
{
    // A refused icon: the window goes and the program ends with 0, so a
    // later start is not blocked.
    gwes::RefuseTrayAdd();
    auto refused = Run(u"");
    ASSERT_TRUE(refused->WaitForExit());
    EXPECT_EQ(refused->ExitCode(), 0);
    // The window is destroyed, so a later start's FindWindowW finds nothing.
    EXPECT_EQ(FindWindowW(u"Zov_Rotate", nullptr), nullptr);
    EXPECT_TRUE(gwes::TrayIcons().empty());
    ASSERT_EQ(gwes::TrayCalls().size(), 1u);
    EXPECT_FALSE(gwes::TrayCalls()[0].result);

    // A failed RegisterClass ends with 0.
    gwes::FailNext(gwes::Call::RegisterClass);
    auto noClass = Run(u"");
    ASSERT_TRUE(noClass->WaitForExit());
    EXPECT_EQ(noClass->ExitCode(), 0);

    gwes::FailNext(gwes::Call::CreateWindow);
    auto noWindow = Run(u"");
    ASSERT_TRUE(noWindow->WaitForExit());
    // A failed CreateWindow ends with kExitNoWindow, 16, before any tray call; the one call
    // counted is the refused add.
    EXPECT_EQ(noWindow->ExitCode(), 16);
    EXPECT_EQ(gwes::TrayCalls().size(), 1u);

    // After all these failures a normal start still succeeds.
    StartTray();
    EXPECT_EQ(gwes::TrayIcons().size(), 1u);
}

// ---------------------------------------------------------------------------
// Angles in the registry
// ---------------------------------------------------------------------------

TEST_F(ScreenturnTest, StoredAnglesAsReadAndTheCodeSent)
{
    struct Case {
        const char *name;
        std::string registry;
        unsigned code; // the primary angle's orientation code
    };
    const std::string drivers = kDisplayKey;
    const std::string boot = kBootKey;
    // The hex values: 2d is 45, which is no angle; 10e is 270; b4 is 180; 5a is 90. A string "90"
    // takes 6 bytes with its terminator, which does not fit ReadAngle's 4-byte buffer, so the read
    // fails and the angle keeps its earlier value, 0 or the display key's 180.
    const Case cases[] = {
        {"no angle: 45", drivers + "\"Angle\"=dword:2d\n", DMDO_0},
        {"270 gives 4", drivers + "\"Angle\"=dword:10e\n", DMDO_270},
        {"the boot key wins", drivers + "\"Angle\"=dword:b4\n" + boot + "\"Angle\"=dword:5a\n", DMDO_90},
        {"a boot value that is no angle", drivers + "\"Angle\"=dword:b4\n" + boot + "\"Angle\"=dword:1\n", DMDO_0},
        {"a string is not read", drivers + "\"Angle\"=\"90\"\n", DMDO_0},
        {"a string keeps the angle before", drivers + "\"Angle\"=dword:b4\n" + boot + "\"Angle\"=\"90\"\n", DMDO_180},
        // Only the low byte is filled, in a zeroed word: 0x5A, not 0x15A.
        {"a 1-byte value", drivers + "\"Angle\"=dword:10e\n" + boot + "\"Angle\"=hex:5a\n", DMDO_90},
        {"no key", "[-HKEY_LOCAL_MACHINE\\Drivers\\Display\\Default]\n", DMDO_0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets each case: deleting System\ZOV removes any boot key, and the display key comes
        // back with Angle 0 and Angle2 from SetUp.
        LoadRegistry("[-HKEY_LOCAL_MACHINE\\System\\ZOV]\n" + drivers + "\"Angle\"=dword:0\n");
        LoadRegistry(c.registry);
        hosted::peers::ClearTrace();
        // 7 lies in the launch range, so the start-up path reads and turns once.
        auto p = Run(u"7");
        ASSERT_TRUE(p->WaitForExit());
        EXPECT_EQ(DisplayCalls(), Rotation(c.code));
    }
    // The key is never created.
    EXPECT_EQ(hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\Default"), "");
}

TEST_F(ScreenturnTest, ARefusedQuerySendsNoTurn)
{
    SetAngles(90, 180);
    // The query answers -1, so RotateScreen prints its message and returns without a turn;
    // SignalStarted is still called.
    display::SetQueryAnswer(DISP_CHANGE_FAILED, 0);
    hosted::debug::Clear();
    auto p = Run(u"5");
    ASSERT_TRUE(p->WaitForExit());
    EXPECT_EQ(DisplayCalls(), (Lines{"device NULL, hwnd NULL, flags 0x00000002, dmSize 192, "
                                     "dmFields 0x01000000, dmDisplayOrientation 0 -> -1"}));
    EXPECT_EQ(hosted::debug::Lines(), (std::vector<std::u16string>{u"Failed to get RotationAngles"}));
    EXPECT_EQ(hosted::peers::TraceLines("kernel"), (Lines{"SignalStarted 5"}));
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_0));
}

// ---------------------------------------------------------------------------
// Clicks on the icon
// ---------------------------------------------------------------------------

TEST_F(ScreenturnTest, SingleClicksToggleAfter500Ms)
{
    SetAngles(90, 180);
    StartTray();
    auto nothingYet = [] { EXPECT_TRUE(DisplayCalls().empty()); };
    // A single click from the start position, primary, turns to secondary 180. `nothingYet` shows
    // nothing happens at 499 ms.
    SingleClick(nothingYet);
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180));
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_180));
    hosted::peers::ClearTrace();
    SingleClick(nothingYet);
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
    hosted::peers::ClearTrace();
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180));
}

// The system ends the program while a click waits its 500 ms: the click
// thread ends with the process and never turns the screen.
TEST_F(ScreenturnTest, AClickPendingWhenTheProgramEndsDoesNotTurn)
{
    SetAngles(90, 180);
    StartTray();
    DWORD shown = display::Orientation();
    unsigned ends = gThreadEnds;
    // The deadline is taken before the click so it matches the thread's Sleep under the frozen
    // clock.
    uint64_t due = clk::NowNs() + 500 * 1000000ull;
    ASSERT_TRUE(gwes::ClickTray(window, 0));
    Idle();
    ASSERT_TRUE(gwes::WaitUntil([&] { return clk::HasWaiterUntil(due); }));
    EndProgram();
    clk::AdvanceMs(500);
    // The thread end is still counted as the process goes, but it sent no rotation.
    ASSERT_TRUE(gwes::WaitUntil([&] { return gThreadEnds == ends + 1; }));
    EXPECT_TRUE(DisplayCalls().empty());
    EXPECT_EQ(display::Orientation(), shown);
}

TEST_F(ScreenturnTest, ARefusedTurnStillMovesThePosition)
{
    SetAngles(90, 180);
    StartTray();
    // Fails the next display change, which is the turn after the query succeeds.
    display::FailNextChange(DISP_CHANGE_FAILED);
    SingleClick();
    EXPECT_EQ(DisplayCalls(), (Lines{Query(), Turn(DMDO_180, -1)}));
    EXPECT_EQ(display::Orientation(), DWORD(DMDO_0));
    hosted::peers::ClearTrace();
    // ClickThread moves shownPosition whatever RotateScreen achieved, so the next click goes to
    // primary 90 although the screen is still at 0.
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
}

TEST_F(ScreenturnTest, AClickWhoseThreadCannotStartIsForgotten)
{
    SetAngles(90, 180);
    StartTray();
    hosted::Process *process = hosted::FindProcess(program->ProcessId());
    ASSERT_NE(process, nullptr);
    size_t handles = hosted::OpenHandleCount(*process);

    hosted::FailNextCreateThreads(1);
    unsigned starts = gThreadStarts;
    // With no thread, StartClick resets clickPending at once and nothing turns.
    ASSERT_TRUE(gwes::ClickTray(window, 0));
    Idle();
    EXPECT_EQ(gThreadStarts, starts);

    // The next click is not ignored, and no click leaves a handle behind.
    for (int i = 0; i < 3; ++i)
        SingleClick();
    // The forgotten click changed no position, so the three clicks go 180, 90, 180. Each thread
    // handle is closed right after creation.
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180) + Rotation(DMDO_90) + Rotation(DMDO_180));
    EXPECT_EQ(hosted::OpenHandleCount(*process), handles);
}

TEST_F(ScreenturnTest, OtherMouseMessagesDoNothing)
{
    StartTray();
    unsigned starts = gThreadStarts;
    // OnTrayNotify acts only on WM_LBUTTONDOWN and WM_LBUTTONDBLCLK.
    for (LPARAM mouse : {WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEMOVE})
        ASSERT_TRUE(PostMessageW(window, kTrayMessage, 0, mouse));
    Idle();
    EXPECT_EQ(gThreadStarts, starts);
    EXPECT_EQ(Dialog(), nullptr);
}

// ---------------------------------------------------------------------------
// The rotation dialog
// ---------------------------------------------------------------------------

TEST_F(ScreenturnTest, ADoubleClickOpensTheDialogOnce)
{
    SetAngles(90, 180);
    StartTray();
    DoubleClick();
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(DisplayCalls().empty()); // the first click's thread did nothing
    auto info = gwes::Describe(dialog);
    EXPECT_EQ(info->owner, nullptr);
    EXPECT_TRUE(info->visible);
    const std::vector<std::u16string> angles = {u"0", u"90", u"180", u"270"};
    EXPECT_EQ(gwes::Items(Item(IDC_PRIMARY_ANGLE)), angles);
    EXPECT_EQ(gwes::Items(Item(IDC_SECONDARY_ANGLE)), angles);
    // Indexes follow kAngles: 90 is entry 1 and 180 is entry 2.
    EXPECT_EQ(gwes::Selection(Item(IDC_PRIMARY_ANGLE)), 1);
    EXPECT_EQ(gwes::Selection(Item(IDC_SECONDARY_ANGLE)), 2);
    EXPECT_EQ(gwes::Describe(Item(IDC_PRIMARY_ANGLE))->text, u"90");

    // Open: a double click does nothing, single clicks still toggle
    // through the dialog's own loop.
    DoubleClick();
    EXPECT_EQ(Dialog(), dialog);
    size_t dialogs = 0;
    for (HWND h : gwes::TopLevelWindows())
        dialogs += gwes::Describe(h)->className == u"#32770";
    EXPECT_EQ(dialogs, 1u);
    EXPECT_TRUE(DisplayCalls().empty());
    // The tray message is dispatched by the dialog's modal loop and toggles from primary to
    // secondary 180.
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180));

    // Closed, a double click opens it again.
    EndDialogWith(IDOK);
    EXPECT_EQ(Dialog(), nullptr);
    // Ending the dialog reset dialogOpen, so it can open again.
    DoubleClick();
    EXPECT_NE(Dialog(), nullptr);
}

TEST_F(ScreenturnTest, OkAndCancelBothSaveTheChosenAngles)
{
    for (int button : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(button);
        // Each button gets a fresh resident copy; EndProgram below ends it.
        SetAngles(0, 0);
        StartTray();
        unsigned flushes = hosted::registry::FlushCount();
        DoubleClick();
        Choose(IDC_PRIMARY_ANGLE, u"270");
        Choose(IDC_SECONDARY_ANGLE, u"90");
        EXPECT_EQ(StoredDword(u"Angle"), 0u); // saved only when the dialog ends
        // The chosen angles are used at once.
        Press(IDC_SECOND);
        EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
        EndDialogWith(button);
        EXPECT_EQ(Dialog(), nullptr);
        EXPECT_EQ(StoredDword(u"Angle"), 270u);
        EXPECT_EQ(StoredDword(u"Angle2"), 90u);
        // SaveAngles flushes the display key.
        EXPECT_GT(hosted::registry::FlushCount(), flushes);
        EndProgram();
    }
}

TEST_F(ScreenturnTest, TheBootKeyWinsOverWhatTheDialogSaved)
{
    // The display key holds 180 and the boot key 90. ReadAngles reads the boot key last, so 90
    // wins.
    SetAngles(180, 0);
    LoadRegistry(std::string(kBootKey) + "\"Angle\"=dword:5a\n");
    StartTray();
    DoubleClick();
    EXPECT_EQ(gwes::Selection(Item(IDC_PRIMARY_ANGLE)), 1); // 90
    Choose(IDC_PRIMARY_ANGLE, u"270");
    EndDialogWith(IDOK);
    // SaveAngles writes only the display key, so the reopened dialog rereads the boot key's 90
    // over the saved 270.
    EXPECT_EQ(StoredDword(u"Angle"), 270u);
    DoubleClick();
    EXPECT_EQ(gwes::Selection(Item(IDC_PRIMARY_ANGLE)), 1); // 90 again
    Press(IDC_PRIMARY);
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
}

TEST_F(ScreenturnTest, SecondThenAClickTurnsToThePrimaryAngle)
{
    SetAngles(90, 180);
    StartTray();
    DoubleClick();
    // Second sets the position to secondary, so the next click goes to primary 90.
    Press(IDC_SECOND);
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_180));
    hosted::peers::ClearTrace();
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90));
    hosted::peers::ClearTrace();
    // Primary sets the position back to primary. The trace was cleared before it, so the expected
    // lines are its 90 and then the click's 180.
    Press(IDC_PRIMARY);
    EndDialogWith(IDCANCEL);
    SingleClick();
    EXPECT_EQ(DisplayCalls(), Rotation(DMDO_90) + Rotation(DMDO_180));
}

TEST_F(ScreenturnTest, TypedTextThatNamesNoEntryChangesNothing)
{
    SetAngles(90, 180);
    StartTray();
    DoubleClick();
    HWND primary = Item(IDC_PRIMARY_ANGLE);
    ASSERT_TRUE(gwes::Type(primary, u"45"));
    Idle();
    // Text naming no entry leaves the selection at CB_ERR, -1.
    EXPECT_EQ(SendMessageW(primary, CB_GETCURSEL, 0, 0), CB_ERR);
    // Open the list and take it with Enter: CBN_SELENDOK without a selection.
    ASSERT_TRUE(gwes::Click(primary));
    Idle();
    // Enter in the dropped list sends CBN_SELENDOK. GETCURSEL is -1, which SelectAngle rejects, so
    // the primary angle stays 90.
    ASSERT_TRUE(gwes::PressKey(primary, VK_RETURN));
    Idle();
    ASSERT_NE(Dialog(), nullptr); // Enter went to the list, not to the dialog
    // Typed text naming an entry selects it.
    HWND secondary = Item(IDC_SECONDARY_ANGLE);
    ASSERT_TRUE(gwes::Type(secondary, u"270"));
    Idle();
    ASSERT_TRUE(gwes::Click(secondary));
    Idle();
    // "270" matched entry 3, so the secondary angle becomes 270.
    ASSERT_TRUE(gwes::PressKey(secondary, VK_RETURN));
    Idle();
    EndDialogWith(IDOK);
    EXPECT_EQ(StoredDword(u"Angle"), 90u);
    EXPECT_EQ(StoredDword(u"Angle2"), 270u);
}

TEST_F(ScreenturnTest, TheDialogFollowsItsTemplate)
{
    StartTray();
    DoubleClick();
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    struct Expected {
        const char16_t *className;
        const char16_t *text;
        int id;
        int x, y, cx, cy;
    };
    // Both combo boxes show "0", since SetUp stored 0 for both angles and FillAngleBox selects
    // entry 0.
    const Expected items[] = {
        {u"STATIC", u"To rotate screen push task-icon.", 0xFFFF, 13, 9, 105, 8},
        {u"STATIC", u"Primary pos.:", 0xFFFF, 13, 25, 44, 8},
        {u"COMBOBOX", u"0", 1000, 73, 25, 48, 30},
        {u"STATIC", u"Secondary pos.:", 0xFFFF, 13, 42, 54, 8},
        {u"COMBOBOX", u"0", 1001, 73, 42, 48, 30},
        {u"STATIC", u"Rotate to:", 0xFFFF, 13, 60, 34, 8},
        {u"BUTTON", u"&Primary", 1002, 51, 60, 34, 14},
        {u"BUTTON", u"&Second", 1003, 90, 60, 34, 14},
    };
    auto dlg = gwes::Describe(dialog);
    EXPECT_EQ(dlg->text, u"Zov Rotate");
    EXPECT_EQ(dlg->style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), DWORD(WS_CAPTION | WS_SYSMENU | WS_POPUP));
    // "System" 8: 8 x 16 pixels per 4 x 8 dialog units.
    EXPECT_EQ(dlg->client.right - dlg->client.left, 133 * 2);
    EXPECT_EQ(dlg->client.bottom - dlg->client.top, 81 * 2);
    std::vector<HWND> children = gwes::Children(dialog);
    ASSERT_EQ(children.size(), std::size(items));
    for (size_t i = 0; i < std::size(items); ++i) {
        const Expected &e = items[i];
        auto c = gwes::Describe(children[i]);
        SCOPED_TRACE(hosted::ToUtf8(e.text));
        EXPECT_EQ(c->className, e.className);
        EXPECT_EQ(c->text, e.text);
        EXPECT_EQ(c->id, e.id);
        EXPECT_EQ(c->rect.left - dlg->client.left, e.x * 2);
        EXPECT_EQ(c->rect.top - dlg->client.top, e.y * 2);
        EXPECT_EQ(c->rect.right - c->rect.left, e.cx * 2);
        EXPECT_EQ(c->rect.bottom - c->rect.top, e.cy * 2);
    }
    // The low two bits hold the combo box type, so this separates CBS_DROPDOWN, 2, from
    // CBS_DROPDOWNLIST, 3.
    EXPECT_EQ(gwes::Describe(Item(IDC_PRIMARY_ANGLE))->style & 3, DWORD(CBS_DROPDOWN));
    // The low four bits hold the button type, which separates the default push button from a plain
    // one.
    EXPECT_EQ(gwes::Describe(Item(IDC_PRIMARY))->style & 0xF, DWORD(BS_DEFPUSHBUTTON));

    // The picture goes to the directory the build defines as SCREENTURN_PICTURE_DIR.
    std::filesystem::create_directories(SCREENTURN_PICTURE_DIR);
    EXPECT_TRUE(gwes::SavePicture(dialog, std::string(SCREENTURN_PICTURE_DIR) + "/rotation_dialog.png"));
}

} // namespace
