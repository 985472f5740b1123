// Internal declarations of the hosted window system: windows, classes, thread queues and the helpers the controls share.
#pragma once

#include <hosted/gwes.h>
#include <hosted/waitable.h>

#include "../kernel/kernel_internal.h"
#include <commctrl.h>
#include <winres.h>
#include <winuser.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::gwes {

// What a class is, for the behaviour and the picture of its windows.
enum class Kind { Plain, Dialog, Button, Static, Edit, ListBox, ComboBox, ListView, Trackbar, Tab };

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    WNDCLASSW info{};
    DWORD processId = 0; // 0: a system class, in every process
    Kind kind = Kind::Plain;
};

// Behaviour state of a control window, kept by its class's procedure.
struct ControlData {
    virtual ~ControlData() = default;
};

// Font of a dialog and its controls: face, size and the fixed base units
// that turn dialog units into pixels.
struct DialogFont {
    std::u16string face = u"MS Shell Dlg";
    int pointSize = 8;
    int baseX = 6;
    int baseY = 13;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    DWORD threadId = 0;
    DWORD processId = 0;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children; // z-order, top first
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT_PTR id = 0;
    RECT rect{}; // window rectangle: parent's client coordinates, screen for top-level windows
    std::u16string text;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra; // cbWndExtra bytes (dialog fields for dialogs)
    DialogFont font;
    bool destroying = false;
    // Dialog state.
    DLGPROC dlgProc = nullptr;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    std::unique_ptr<ControlData> control;
};

// The one lock of the window tables and every window's fields.  It is
// never held while a window procedure runs or while a thread waits.
std::recursive_mutex &Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

// With Lock() held: the window, or null when it is not (or no longer) a window.
Window *Find(HWND hwnd);
std::shared_ptr<Window> Hold(HWND hwnd);
// All windows, for the walks of the test interface and process end.
std::vector<HWND> AllWindows();
std::vector<HWND> TopLevelOrder(); // z-order, top first
// What is left of the windows (a window gone already is passed over) goes
// with its descendants, without messages.
void UnlinkWindows(const std::vector<HWND> &windows);
// With Lock() held: notes a text a window was given by WM_SETTEXT.
void RecordText(HWND hwnd, const std::u16string &text);

// Nonclient insets of a window of this style: left/top/right/bottom.
RECT FrameInsets(DWORD style, DWORD exStyle, bool topLevel);
// With Lock() held: client rectangle in screen coordinates.
RECT ScreenClientRect(const Window &w);
RECT ScreenWindowRect(const Window &w);
HWND TopLevelOf(HWND hwnd);

// Calls a window's procedure on the calling thread (no checks of thread).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// SendMessage to the parent: WM_COMMAND with the control's id and code.
void NotifyParent(HWND control, WORD code);
// WM_NOTIFY to the parent with an NMHDR-headed record.
LRESULT NotifyParentHdr(HWND control, NMHDR &hdr);

// Window system's share of a thread: its message queue, timers and focus.
// Every field is guarded by hosted::WaitLock(), so a thread can wait for
// its messages and for kernel objects at once.
// A message sent from another thread: queued to the receiver until it is
// taken, then served; done once its procedure has returned (or will not).
// Its parameters may point into the sender's stack, so it is served only
// while the sender waits (see SendMessageW).
struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool taken = false;
    bool done = false;
};

// An input event the user made: delivered after posted messages.
struct InputEvent {
    HWND hwnd; // null for keys: the focus window when read
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool mouse;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapseMs;
    TIMERPROC proc;
    uint64_t dueNs;
};

// Wake reasons of a queue wait.
enum : unsigned {
    kWakeSent = 1,
    kWakePosted = 2,
    kWakeInput = 4,
    kWakeReply = 8,
    kWakeMessages = kWakeSent | kWakePosted | kWakeInput,
};

class ThreadQueue : public Waitable {
public:
    explicit ThreadQueue(DWORD threadId, DWORD processId)
        : threadId(threadId), processId(processId)
    {
    }
    bool IsSignalled(DWORD) const override;

    const DWORD threadId;
    const DWORD processId;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::vector<Timer> timers;
    std::vector<std::shared_ptr<SentMessage>> awaiting; // replies this thread waits for
    bool quit = false;
    int quitCode = 0;
    unsigned waitMask = 0;
    bool waitingForMessages = false; // blocked in a message wait
    bool ended = false;
    int inSend = 0; // depth of sent messages being served
    HWND focus = nullptr;
    HWND active = nullptr;
    MSG last{};
};

// With WaitLock() held: the calling thread's queue (made on first use) or
// another thread's (null when it never had one).
ThreadQueue &MyQueue();
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);
// Queues what a user does, one event or several at once, to a thread
// (takes WaitLock()); false when the thread has no queue.
bool QueueInput(DWORD threadId, const std::vector<InputEvent> &events);
// With WaitLock() held: wakes test threads waiting for a thread to settle.
void NotifySettled();

// With WaitLock() held: is there something GetMessage would return now?
bool HasWork(const ThreadQueue &q, uint64_t nowNs);

// Removes every timer of a window (DestroyWindow, process end).
void KillTimersOf(HWND hwnd, DWORD threadId);

// Sends WM_ACTIVATE as activation moves to hwnd on its thread.
void Activate(HWND hwnd, WORD how);

// A control class's registration: kind and procedure.
void RegisterSystemClass(const char16_t *name, Kind kind, WNDPROC proc, UINT style = 0,
                         int wndExtra = 0);
void EnsureSystemClasses();

// Fails the next calls of the kind when the test asked for it.
bool ShouldFail(Call call);

// The procedures of the system classes.
LRESULT CALLBACK DialogClassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);

// Control state read by the test interface and the picture (Lock() held).
int ButtonCheckOf(HWND button); // -1: not a button
std::vector<std::u16string> ListItemsOf(Window &w);
int ListSelectionOf(Window &w);
bool ListDroppedOf(Window &w);
std::vector<std::u16string> ListViewItems(Window &w);
int ListViewSelection(Window &w);
HICON StaticIconOf(Window &w);

// An icon handle's picture.
struct IconPicture {
    const ICON_IMAGE *image = nullptr; // null: the system's blank icon
    int cx = 32;
    int cy = 32;
    UINT resource = 0; // the module's icon id; 0 for a system icon
};

// What a list view shows, for the picture (Lock() held).
struct ListViewPicture {
    struct Column {
        std::u16string text;
        int cx;
        int subItem;
    };
    struct Row {
        std::vector<std::u16string> texts; // by column
        bool selected = false;
        std::optional<IconPicture> image;
    };
    std::vector<Column> columns;
    std::vector<Row> rows;
};
ListViewPicture ListViewContents(Window &w);
int ListViewImageOf(Window &w, int index);
std::optional<IconPicture> ImageOf(HIMAGELIST list, int index);
std::optional<TrackbarState> TrackbarOf(Window &w);
// The thumb's centre along the trackbar's client area, in pixels.
int TrackbarThumbPixel(Window &w);
constexpr int kTrackbarMargin = 8;

// Width in pixels of one line of text in a dialog font.
int TextWidth(std::u16string_view text, const DialogFont &font);

// Dialogs: a dialog window from a template (controls made, WM_INITDIALOG
// sent, shown when the template says so), and the modal loop of one.
HWND MakeDialog(HINSTANCE instance, const DLGTEMPLATE *t, HWND parent, DLGPROC proc,
                LPARAM param);
INT_PTR RunModal(HWND dialog, HWND owner);

// Control data of a window, made on first use (with Lock() held).
template <class T>
T &DataOf(Window &w)
{
    if (!w.control || !dynamic_cast<T *>(w.control.get()))
        w.control = std::make_unique<T>();
    return static_cast<T &>(*w.control);
}

// Messages of the test interface, handled by the controls.
enum : UINT {
    kMsgDrag = 0x7F01,   // trackbar: drag the thumb to wParam (as int)
    kMsgChoose = 0x7F02, // list, combo, list view: the user picks item wParam
    kMsgSelectAll = 0x7F03,
    kMsgSelectPage = 0x7F04, // property sheet: show page wParam // edit, combo: focus and select all, so typing replaces the text
};

// Copies text into a caller's buffer of count units: at most count - 1 and
// a terminator; returns the units copied.
int CopyOut(std::u16string_view text, LPWSTR buffer, int count);

// A module's resource tables, or null.
const MODULE_RESOURCES *ResourcesOf(HMODULE module);
// An icon handle's picture (null for a handle that names none).
std::optional<IconPicture> IconOf(HICON icon);
HICON MakeIcon(HMODULE module, LPCWSTR name, int cx, int cy, bool shared);
// Colour of a stock brush (0xRRGGBB), or nullopt for none.
std::optional<uint32_t> BrushColour(HBRUSH brush);

// With Lock() held: the dialog fields of a window are its first extra bytes.
LONG_PTR &DialogField(Window &w, int index);

// The console's commands for the peer stand-ins (console_peers.cpp).
std::vector<ConsoleCommand> PeerConsoleCommands();

} // namespace hosted::gwes
