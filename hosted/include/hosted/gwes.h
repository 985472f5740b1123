// Test controls of the hosted window system: the program runner, the screen, failures on demand, finding windows, user input, message boxes and pictures.
#pragma once

#include <winuser.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::gwes {

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

// A program started by RunProgram: WinMain of a module on the main thread of
// a new simulated user process.  When WinMain returns, its exit code is kept
// and the process ends (its windows, timers and tray icons go with it); the
// program has ended once the process is gone (see EndProcess): every thread
// of it ended and its end hooks run.
class Program {
public:
    virtual ~Program() = default;
    virtual DWORD ProcessId() const = 0;
    virtual DWORD MainThreadId() const = 0;
    virtual const std::u16string &Name() const = 0;
    // Has WinMain returned (or been unwound) and is the process gone: every
    // other thread of it ended and its end hooks run?
    virtual bool Ended() const = 0;
    // WinMain's result; STILL_ACTIVE while it runs.  A module that cannot
    // be loaded or has no WinMain ends at once with exit code -1, and so
    // does a program ended before its main thread started or ended inside
    // WinMain.
    virtual int ExitCode() const = 0;
    // Waits (real time, a bound only) until the program has ended.
    virtual bool WaitForExit(unsigned boundMs = 10000) = 0;
    // Waits until the main thread waits for messages with none to serve, or
    // has ended.  False when the bound passes first: a program that never
    // settles fails the test instead of hanging it.
    virtual bool WaitIdle(unsigned boundMs = 10000) = 0;
};

// Starts `module` ("colortune", "colortune.exe": the loader's names) with
// a command line and a show flag.
std::shared_ptr<Program> RunProgram(std::u16string_view module,
                                    std::u16string_view commandLine = u"",
                                    int show = SW_SHOWNORMAL);
// Every program started that still runs and the latest 64 that have
// ended, oldest first.
std::vector<std::shared_ptr<Program>> Programs();
// Ends every program still running, as the system does when it shuts down:
// each one's process ends (its threads end at their next platform call),
// then waits (real time, a bound only) until each program has ended.  The
// programs that have not ended within the bound; none, as a rule.
std::vector<std::shared_ptr<Program>> EndPrograms(unsigned boundMs = 20000);

// Waits until a thread waits for messages with none to serve (or has
// ended, or never had a queue and is not running).
bool WaitIdle(DWORD threadId, unsigned boundMs = 10000);
// Polls pred (real time, a bound only).
bool WaitUntil(const std::function<bool()> &pred, unsigned boundMs = 10000);
// Messages sent to a thread from other threads and not yet served.
unsigned PendingSends(DWORD threadId);

// ---------------------------------------------------------------------------
// Screen and failures
// ---------------------------------------------------------------------------

// The screen's size in pixels: GetSystemMetrics(SM_CXSCREEN/SM_CYSCREEN)
// and the size CW_USEDEFAULT gives a top-level window.  800 x 480 at start.
void SetScreenSize(int width, int height);
SIZE ScreenSize();

enum class Call { RegisterClass, CreateWindow, SetTimer };
// The next `count` calls of this kind fail (RegisterClass 0, CreateWindowEx
// NULL, SetTimer 0, each with ERROR_NOT_ENOUGH_MEMORY).
void FailNext(Call call, unsigned count = 1);

// ---------------------------------------------------------------------------
// Finding windows and reading their state
// ---------------------------------------------------------------------------

struct WindowInfo {
    HWND hwnd = nullptr;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};   // window rectangle on the screen
    RECT client{}; // client rectangle on the screen
    HWND parent = nullptr;
    HWND owner = nullptr;
    bool visible = false;
    bool enabled = false; // enabled itself, whatever its parent says
    DWORD threadId = 0;
    DWORD processId = 0;
};

std::optional<WindowInfo> Describe(HWND hwnd);
// Top-level windows in z-order (top first).
std::vector<HWND> TopLevelWindows();
std::vector<HWND> Children(HWND hwnd);
// The first top-level window with this class (case ignored; empty: any) and
// caption (nullopt: any), visible ones before hidden ones, of one process
// (0: any).  So a dialog is found apart from its hidden owner of the same title.
HWND FindTopLevel(std::u16string_view className, std::optional<std::u16string_view> caption,
                  DWORD processId = 0);
// A descendant by control id, or by its text (a "&" in the text is ignored
// when comparing).
HWND FindControl(HWND parent, int id);
HWND FindControlByText(HWND parent, std::u16string_view text);
// The window tree below hwnd (NULL: every top-level window), one line each.
std::string Tree(HWND hwnd = nullptr);

// Control state: check state of a button, the items and selection of a list
// box, combo box or list view, the range and position of a trackbar.
int CheckState(HWND button);
std::vector<std::u16string> Items(HWND list);
int Selection(HWND list);
int ItemImage(HWND listView, int index);
struct TrackbarState {
    int min, max, pos, page, ticFreq;
    bool vertical;
};
std::optional<TrackbarState> Trackbar(HWND trackbar);
// The thread's focus window.
HWND FocusOf(DWORD threadId);

// Every text a window was given after its creation by WM_SETTEXT
// (SetWindowText and SetDlgItemText included), oldest first, so that a text
// replaced before a test could look is still seen.  Kept after the window
// is destroyed, until cleared; one list for every window keeps the latest
// texts (as many as any record list).
std::vector<std::u16string> TextHistory(HWND hwnd);
void ClearTextHistory();

// ---------------------------------------------------------------------------
// User input
// ---------------------------------------------------------------------------
// Each call queues what the user does to the window's thread and returns at
// once; WaitIdle then lets the program act.  A call returns false, and
// nothing happens, when the target is not a visible window or it, an
// ancestor or its top-level window is disabled (a modal dialog's owner, a
// dialog under a message box).

// A click in the middle of a window.
bool Click(HWND hwnd);
// A click (or double click) at a screen point, on the window under it.
bool ClickAt(POINT screen, bool doubleClick = false);
// Typing into an edit or a combo box's edit part: the text replaces what it holds.
bool Type(HWND edit, std::u16string_view text);
// A key pressed and released, to the focus window of the window's thread.
bool PressKey(HWND anyWindowOfThread, BYTE vk);
// Choosing an entry of a list box, combo box or list view as the user does
// (false for an index outside the list or a text no entry has).
bool Choose(HWND list, int index);
bool Choose(HWND list, std::u16string_view text);
// Dragging a trackbar's thumb to a position.
bool Drag(HWND trackbar, int position);
// The close box of a top-level window (WM_CLOSE through WM_SYSCOMMAND SC_CLOSE).
bool CloseBox(HWND window);
// The OK button in the caption bar of a window with WS_EX_CAPTIONOKBTN.
bool CaptionOk(HWND window);

// ---------------------------------------------------------------------------
// Message boxes and modal dialogs
// ---------------------------------------------------------------------------

struct MessageBoxRecord {
    HWND box = nullptr;
    HWND owner = nullptr;
    std::u16string text;
    std::optional<std::u16string> caption; // nullopt: NULL was passed
    UINT style = 0;
    DWORD threadId = 0;
    int answer = 0; // 0 while open
};

std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
// Decides each message box's answer as it opens (on the box's thread);
// nullopt leaves it open for the test to click.  Without a hook every box
// is answered with its default button at once.
using MessageBoxHook = std::function<std::optional<int>(const MessageBoxRecord &)>;
void SetMessageBoxHook(MessageBoxHook hook);
// Queued answers, taken one per box before the hook is asked.
void ScriptMessageBoxAnswers(std::vector<int> answers);

// Called on the dialog's thread when a modal dialog (or property sheet) has
// been initialised and shown.
using DialogHook = std::function<void(HWND dialog)>;
void SetDialogHook(DialogHook hook);

// Every modal dialog (property sheets and message boxes too) whose modal
// loop has ended, oldest first, with its caption and end code.
struct EndedDialog {
    HWND dialog = nullptr;
    std::u16string caption;
    INT_PTR result = 0;
};
std::vector<EndedDialog> EndedDialogs();
void ClearEndedDialogs();

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

// A command of the virtual module's console.  run gets the words after the
// name (double quotes group words with spaces), checks their number against
// minArgs and maxArgs itself, and returns the text to print.
struct ConsoleCommand {
    const char *name;
    const char *args;
    unsigned minArgs;
    unsigned maxArgs;
    const char *help;
    std::function<std::string(const std::vector<std::string> &args)> run;
};
const std::vector<ConsoleCommand> &ConsoleCommands();

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

// Renders a top-level window with its controls to a PNG file.
bool SavePicture(HWND window, const std::string &path);

} // namespace hosted::gwes
