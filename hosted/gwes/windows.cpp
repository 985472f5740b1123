// Window classes and windows: registration, creation and destruction, the window tree, positions, texts, styles and window longs.
#include "gwes_internal.h"

#include <hosted/process.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <winbase.h>

#include <algorithm>
#include <cstring>

namespace hosted::gwes {
namespace {

constexpr int kCaptionHeight = 22;

// Everything here is guarded by mutex. It is recursive because functions that hold Lock call
// others that lock again, such as SetWindowLongPtrW calling GetWindowLongPtrW.
struct State {
    std::recursive_mutex mutex;
    // Windows are owned through shared_ptr, so Hold and Unlink can keep a Window alive after it
    // leaves the map.
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::vector<HWND> topLevel; // z-order, top first
    // Classes by process (0: the system classes).
    std::map<DWORD, std::map<std::u16string, std::shared_ptr<WindowClass>, LessNoCase>> classes;
    // Atoms count up from 0xC000 for system and process classes alike and are never reused after
    // UnregisterClassW.
    ATOM nextAtom = 0xC000;
    // Handles step by 4 from here, so none ever equals the fixed desktop handle returned by
    // GetDesktopWindow.
    uintptr_t nextHandle = 0x10010;
    // The screen size stays at the default until SetScreenSize is called; CreateWindowExW uses it
    // for default top-level sizes and GetSystemMetrics reports it.
    SIZE screen{800, 480};
    // For each Call, how many of its next attempts ShouldFail makes fail.
    std::map<Call, unsigned> failures;
};

State &S()
{
    static auto *state = new State;
    return *state;
}

// The caller must hold Lock. The calling process's table is searched before the system table (0),
// so a process class shadows a system class of the same name. Atom lookups scan linearly; name
// lookups are case-insensitive through LessNoCase.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name)
{
    State &s = S();
    DWORD pid = ProcessId(CurrentProcess());
    for (DWORD owner : {pid, DWORD(0)}) {
        auto table = s.classes.find(owner);
        if (table == s.classes.end())
            continue;
        if (IS_INTRESOURCE(name)) {
            for (auto &entry : table->second)
                if (entry.second->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)))
                    return entry.second;
        } else if (auto it = table->second.find(std::u16string_view(name));
                   it != table->second.end()) {
            return it->second;
        }
    }
    return nullptr;
}

// Removes a window and its descendants from the tables, children first,
// without any message: what is left when the window's procedure has run.
void Unlink(HWND hwnd)
{
    State &s = S();
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end())
        return;
    // keep holds the Window alive after it is erased from the map, so the timer and queue cleanup
    // below can still read threadId.
    auto keep = it->second;
    // The loop works on a copy because each recursive Unlink erases from keep->children.
    for (HWND child : std::vector<HWND>(keep->children))
        Unlink(child);
    if (keep->parent) {
        if (Window *parent = Find(keep->parent))
            std::erase(parent->children, hwnd);
    } else {
        std::erase(s.topLevel, hwnd);
    }
    s.windows.erase(hwnd);
    KillTimersOf(hwnd, keep->threadId);
    // Lock is always taken before WaitLock here and in DestroyWindow; keep that order.
    std::lock_guard<std::mutex> wait(WaitLock());
    if (auto q = QueueOf(keep->threadId)) {
        if (q->focus == hwnd)
            q->focus = nullptr;
        if (q->active == hwnd)
            q->active = nullptr;
    }
}

void SendDestroy(HWND hwnd)
{
    // Children are copied under the lock, and the procedure runs without it so it can call back
    // into these functions. The parent gets WM_DESTROY before its children, and a child already
    // gone is skipped by the Find check.
    std::vector<HWND> children;
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return;
        children = w->children;
    }
    CallProc(hwnd, WM_DESTROY, 0, 0);
    for (HWND child : children)
        SendDestroy(child);
}

// Process end: the process's windows and classes go without messages; its
// threads' queues end, so senders waiting on them get 0.
void EndProcessWindows(Process &process)
{
    // The first pass removes the process's top-level trees, which also takes any children other
    // processes put inside them. The second pass catches the process's windows still left.
    DWORD pid = ProcessId(process);
    {
        Guard g(Lock());
        State &s = S();
        std::vector<HWND> doomed;
        for (auto &entry : s.windows)
            if (entry.second->processId == pid && !entry.second->parent)
                doomed.push_back(entry.first);
        for (HWND hwnd : doomed)
            Unlink(hwnd);
        // Children of other processes' windows.
        doomed.clear();
        for (auto &entry : s.windows)
            if (entry.second->processId == pid)
                doomed.push_back(entry.first);
        for (HWND hwnd : doomed)
            Unlink(hwnd);
        s.classes.erase(pid);
    }
}

// Registers the hook during static initialisation; the int itself is never read.
[[maybe_unused]] const int g_processHook = AddProcessEndHook(EndProcessWindows);

} // namespace

void UnlinkWindows(const std::vector<HWND> &windows)
{
    // Windows are removed without sending any message.
    Guard g(Lock());
    for (HWND hwnd : windows)
        Unlink(hwnd);
}

std::recursive_mutex &Lock()
{
    return S().mutex;
}

// The caller must hold Lock. The pointer is valid only while the lock is held and the window stays
// linked.
Window *Find(HWND hwnd)
{
    auto &windows = S().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// Unlike Find, this returns shared ownership, which stays usable after the lock is released.
std::shared_ptr<Window> Hold(HWND hwnd)
{
    Guard g(Lock());
    auto &windows = S().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

std::vector<HWND> AllWindows()
{
    Guard g(Lock());
    std::vector<HWND> all;
    for (auto &entry : S().windows)
        all.push_back(entry.first);
    return all;
}

std::vector<HWND> TopLevelOrder()
{
    Guard g(Lock());
    return S().topLevel;
}

// The edge is 2 for a dialog or thick frame, 1 for a plain border, plus 2 for a client edge or
// modal frame. WS_CAPTION includes WS_DLGFRAME, so WS_CAPTION alone gives {2, 24, 2, 2}.
RECT FrameInsets(DWORD style, DWORD exStyle, bool topLevel)
{
    int edge = 0;
    if (style & (WS_DLGFRAME | WS_THICKFRAME))
        edge = 2;
    else if (style & WS_BORDER)
        edge = 1;
    if (exStyle & (WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME))
        edge += 2;
    int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
    return RECT{edge, edge + caption, edge, edge};
}

// A child's rect is stored relative to its parent's client area, and the recursion through
// ScreenClientRect adds each ancestor's offset. A top-level rect, or one whose parent is missing,
// is returned as stored.
RECT ScreenWindowRect(const Window &w)
{
    RECT r = w.rect;
    if (w.parent) {
        if (Window *parent = Find(w.parent)) {
            RECT pc = ScreenClientRect(*parent);
            r.left += pc.left;
            r.right += pc.left;
            r.top += pc.top;
            r.bottom += pc.top;
        }
    }
    return r;
}

// right and bottom never go past left and top. Example: {0,0,100,50} with WS_CAPTION gives client
// {2,24,98,48}.
RECT ScreenClientRect(const Window &w)
{
    RECT r = ScreenWindowRect(w);
    RECT in = FrameInsets(w.style, w.exStyle, !w.parent);
    r.left += in.left;
    r.top += in.top;
    r.right = std::max(r.left, r.right - in.right);
    r.bottom = std::max(r.top, r.bottom - in.bottom);
    return r;
}

// Only the parent chain is followed, not owners. An unknown hwnd gives nullptr.
HWND TopLevelOf(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    while (w && w->parent) {
        hwnd = w->parent;
        w = Find(hwnd);
    }
    return w ? hwnd : nullptr;
}

LONG_PTR &DialogField(Window &w, int index)
{
    // extra is grown to at least DLGWINDOWEXTRA so the dialog fields fit; index must leave a whole
    // LONG_PTR inside it.
    if (w.extra.size() < size_t(DLGWINDOWEXTRA))
        w.extra.resize(DLGWINDOWEXTRA);
    return *reinterpret_cast<LONG_PTR *>(w.extra.data() + index);
}

void RegisterSystemClass(const char16_t *name, Kind kind, WNDPROC proc, UINT style, int wndExtra)
{
    Guard g(Lock());
    State &s = S();
    auto &table = s.classes[0];
    // Registering a system name that already exists does nothing.
    if (table.count(std::u16string_view(name)))
        return;
    auto cls = std::make_shared<WindowClass>();
    cls->name = name;
    cls->atom = s.nextAtom++;
    cls->kind = kind;
    cls->info.style = style | CS_GLOBALCLASS;
    cls->info.lpfnWndProc = proc;
    cls->info.cbWndExtra = wndExtra;
    cls->info.lpszClassName = cls->name.c_str();
    table.emplace(cls->name, cls);
}

bool ShouldFail(Call call)
{
    Guard g(Lock());
    // operator[] creates a zero entry for a call never armed. Example: FailNext(CreateWindow, 2)
    // makes the next two attempts fail and the third succeed.
    unsigned &left = S().failures[call];
    if (left == 0)
        return false;
    --left;
    return true;
}

void FailNext(Call call, unsigned count)
{
    Guard g(Lock());
    S().failures[call] = count;
}

void SetScreenSize(int width, int height)
{
    Guard g(Lock());
    S().screen = SIZE{width, height};
}

SIZE ScreenSize()
{
    Guard g(Lock());
    return S().screen;
}

int CopyOut(std::u16string_view text, LPWSTR buffer, int count)
{
    if (!buffer || count <= 0)
        return 0;
    // At most count-1 characters are copied, then a NUL; the return value excludes the NUL.
    // Example: u"Hello" with count 4 writes "Hel" and returns 3.
    int n = static_cast<int>(std::min<size_t>(text.size(), size_t(count - 1)));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

} // namespace hosted::gwes

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

using namespace hosted;
using namespace hosted::gwes;

extern "C" ATOM RegisterClassW(const WNDCLASSW *wc)
{
    EnsureSystemClasses();
    // Atom-form and empty class names, and negative extra sizes, are refused.
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
        !*wc->lpszClassName || wc->cbWndExtra < 0 || wc->cbClsExtra < 0)
        return Fail(ERROR_INVALID_PARAMETER, ATOM(0));
    // An injected failure is checked only after the arguments pass validation.
    if (ShouldFail(Call::RegisterClass))
        return Fail(ERROR_NOT_ENOUGH_MEMORY, ATOM(0));
    Guard g(Lock());
    State &s = S();
    DWORD pid = ProcessId(CurrentProcess());
    auto &table = s.classes[pid];
    // Only the caller's own table is checked, so a process may reuse a system class name and
    // shadow it.
    if (table.count(std::u16string_view(wc->lpszClassName)))
        return Fail(ERROR_CLASS_ALREADY_EXISTS, ATOM(0));
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->atom = s.nextAtom++;
    // Class and menu name pointers in the copy would point into caller memory. The class name is
    // repointed at the stored copy and the menu name is dropped.
    cls->info = *wc;
    cls->info.lpszClassName = cls->name.c_str();
    cls->info.lpszMenuName = nullptr;
    cls->processId = pid;
    table.emplace(cls->name, cls);
    return cls->atom;
}

extern "C" BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE)
{
    if (!lpClassName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Guard g(Lock());
    State &s = S();
    DWORD pid = ProcessId(CurrentProcess());
    auto table = s.classes.find(pid);
    std::shared_ptr<WindowClass> cls = FindClassLocked(lpClassName);
    // Only a class whose processId matches the caller can be removed, so a name that resolves to a
    // system class is refused.
    if (!cls || cls->processId != pid || table == s.classes.end())
        return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    // A class is refused while any window of any process still uses it.
    for (auto &entry : s.windows)
        if (entry.second->cls == cls)
            return Fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
    table->second.erase(cls->name);
    return TRUE;
}

extern "C" BOOL GetClassInfoW(HINSTANCE, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass)
{
    EnsureSystemClasses();
    if (!lpClassName || !lpWndClass)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Guard g(Lock());
    auto cls = FindClassLocked(lpClassName);
    if (!cls)
        return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    *lpWndClass = cls->info;
    return TRUE;
}

extern "C" int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    return CopyOut(w->cls->name, lpClassName, nMaxCount);
}

extern "C" HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    hosted::EndThreadOfEndedProcess();
    EnsureSystemClasses();
    if (!lpClassName)
        return Fail(ERROR_INVALID_PARAMETER, HWND(nullptr));
    if (ShouldFail(Call::CreateWindow))
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HWND(nullptr));
    // The Window is built outside the lock; its handle and links are set under it.
    auto window = std::make_shared<Window>();
    HWND hwnd;
    {
        Guard g(Lock());
        State &s = S();
        window->cls = FindClassLocked(lpClassName);
        if (!window->cls)
            return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND(nullptr));
        bool child = dwStyle & WS_CHILD;
        if (hWndParent && !Find(hWndParent))
            return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND(nullptr));
        if (child && !hWndParent)
            return Fail(ERROR_TLW_WITH_WSCHILD, HWND(nullptr));
        // Each handle is issued once and never reused.
        hwnd = reinterpret_cast<HWND>(s.nextHandle);
        s.nextHandle += 4;
        window->hwnd = hwnd;
        window->threadId = CurrentThreadId();
        window->processId = ProcessId(CurrentProcess());
        window->style = dwStyle;
        window->exStyle = dwExStyle;
        // An atom-form window name gives empty text.
        window->text = lpWindowName && !IS_INTRESOURCE(lpWindowName) ? lpWindowName : u"";
        window->proc = window->cls->info.lpfnWndProc;
        window->instance = hInstance;
        // A negative cbWndExtra, which only RegisterSystemClass could store, is treated as 0.
        window->extra.resize(std::max(window->cls->info.cbWndExtra, 0));
        // A child takes its id from hMenu and gets 0 for defaulted position and size. For a
        // top-level window, hWndParent is turned into an owner, its top-level ancestor, and a
        // default size fills the screen; for example, CW_USEDEFAULT everywhere on an 800x480
        // screen gives {0,0,800,480}.
        if (child) {
            window->parent = hWndParent;
            window->id = reinterpret_cast<UINT_PTR>(hMenu);
            if (X == CW_USEDEFAULT)
                X = Y = 0;
            if (nWidth == CW_USEDEFAULT)
                nWidth = nHeight = 0;
        } else {
            window->owner = hWndParent ? TopLevelOf(hWndParent) : nullptr;
            if (X == CW_USEDEFAULT)
                X = Y = 0;
            if (nWidth == CW_USEDEFAULT) {
                nWidth = s.screen.cx;
                nHeight = s.screen.cy;
            }
        }
        window->rect = RECT{X, Y, X + nWidth, Y + nHeight};
        // The window is linked before WM_CREATE so the procedure can already use hwnd. A child
        // goes last among its siblings; a top-level window goes to the top of the z-order.
        s.windows.emplace(hwnd, window);
        if (child)
            Find(hWndParent)->children.push_back(hwnd);
        else
            s.topLevel.insert(s.topLevel.begin(), hwnd);
    }
    {
        std::lock_guard<std::mutex> wait(WaitLock());
        MyQueue();
    }
    // The fields follow CREATESTRUCTW order and carry the adjusted position and size, not the
    // CW_USEDEFAULT values.
    CREATESTRUCTW cs{lpParam,        hInstance, hMenu,   hWndParent, nHeight,     nWidth,
                     Y,              X,         LONG(dwStyle), lpWindowName, lpClassName, dwExStyle};
    // When WM_CREATE returns -1, the window and its children get WM_DESTROY, then leave the
    // tables, and creation fails.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        SendDestroy(hwnd);
        Guard g(Lock());
        Unlink(hwnd);
        return Fail(ERROR_INVALID_PARAMETER, HWND(nullptr));
    }
    // The procedure may have destroyed the window during WM_CREATE.
    if (!IsWindow(hwnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND(nullptr));
    // Only a visible, enabled top-level window is activated at creation.
    if ((dwStyle & WS_VISIBLE) && !(dwStyle & WS_CHILD) && !(dwStyle & WS_DISABLED))
        Activate(hwnd, WA_ACTIVE);
    return hwnd;
}

extern "C" BOOL DestroyWindow(HWND hWnd)
{
    std::vector<HWND> owned;
    HWND owner = nullptr;
    bool wasActive = false;
    {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        // Only the creating thread may destroy a window. The destroying flag makes a nested
        // DestroyWindow from WM_DESTROY return TRUE without repeating work.
        if (w->threadId != CurrentThreadId())
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        for (auto &entry : S().windows)
            if (entry.second->owner == hWnd)
                owned.push_back(entry.first);
        owner = w->owner;
        w->style &= ~WS_VISIBLE;
        std::lock_guard<std::mutex> wait(WaitLock());
        auto q = QueueOf(w->threadId);
        // Whether the window was active is recorded before teardown, so the owner can be
        // reactivated afterwards.
        wasActive = q && q->active == hWnd;
    }
    // Owned windows are destroyed first, each through this same path, without the lock held.
    for (HWND o : owned)
        DestroyWindow(o);
    SendDestroy(hWnd);
    {
        Guard g(Lock());
        Unlink(hWnd);
    }
    if (wasActive && owner && IsWindowVisible(owner) && IsWindowEnabled(owner))
        Activate(owner, WA_ACTIVE);
    return TRUE;
}

extern "C" BOOL IsWindow(HWND hWnd)
{
    Guard g(Lock());
    return Find(hWnd) != nullptr;
}

extern "C" BOOL IsWindowVisible(HWND hWnd)
{
    Guard g(Lock());
    // A window is visible only if it and every ancestor have WS_VISIBLE; a broken parent chain
    // gives FALSE.
    for (Window *w = Find(hWnd); w; w = Find(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (!w->parent)
            return TRUE;
    }
    return FALSE;
}

extern "C" BOOL IsWindowEnabled(HWND hWnd)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    return w && !(w->style & WS_DISABLED);
}

extern "C" BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    Guard g(Lock());
    // Any ancestor counts, not just the direct parent.
    for (Window *w = Find(hWnd); w && w->parent; w = Find(w->parent))
        if (w->parent == hWndParent)
            return TRUE;
    return FALSE;
}

extern "C" HWND GetParent(HWND hWnd)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND(nullptr));
    // A child's parent, or a popup's owner.
    return w->parent ? w->parent : w->owner;
}

extern "C" HWND SetParent(HWND hWndChild, HWND hWndNewParent)
{
    Guard g(Lock());
    Window *w = Find(hWndChild);
    if (!w || (hWndNewParent && !Find(hWndNewParent)))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND(nullptr));
    // The window moves between lists, and a new top-level window goes to the top. Style and rect
    // are left unchanged, and a former top-level window reports the desktop as its old parent.
    HWND old = w->parent;
    if (old)
        std::erase(Find(old)->children, hWndChild);
    else
        std::erase(S().topLevel, hWndChild);
    w->parent = hWndNewParent;
    if (hWndNewParent)
        Find(hWndNewParent)->children.push_back(hWndChild);
    else
        S().topLevel.insert(S().topLevel.begin(), hWndChild);
    return old ? old : GetDesktopWindow();
}

extern "C" HWND GetWindow(HWND hWnd, UINT uCmd)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND(nullptr));
    // Children are appended when linked, so GW_CHILD gives the earliest one.
    if (uCmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (uCmd == GW_OWNER)
        return w->owner;
    const std::vector<HWND> &siblings = w->parent ? Find(w->parent)->children : S().topLevel;
    auto it = std::find(siblings.begin(), siblings.end(), hWnd);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return siblings.front();
    case GW_HWNDLAST:
        return siblings.back();
    case GW_HWNDNEXT:
        return it + 1 < siblings.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV:
        return it > siblings.begin() ? *(it - 1) : nullptr;
    }
    return Fail(ERROR_INVALID_PARAMETER, HWND(nullptr));
}

extern "C" HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    EnsureSystemClasses();
    Guard g(Lock());
    // Only top-level windows are searched, in z-order, and the first match wins. The class is
    // matched by atom or case-insensitive name, the text exactly. With both arguments null, the
    // top window is returned.
    for (HWND hwnd : S().topLevel) {
        Window *w = Find(hwnd);
        if (lpClassName) {
            bool match = IS_INTRESOURCE(lpClassName)
                             ? w->cls->atom == ATOM(reinterpret_cast<uintptr_t>(lpClassName))
                             : EqualNoCase(w->cls->name, lpClassName);
            if (!match)
                continue;
        }
        if (lpWindowName && w->text != std::u16string_view(lpWindowName))
            continue;
        return hwnd;
    }
    return nullptr;
}

extern "C" DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, DWORD(0));
    if (lpdwProcessId)
        *lpdwProcessId = w->processId;
    return w->threadId;
}

extern "C" BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    hosted::EndThreadOfEndedProcess();
    bool was, top, enabled;
    {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        was = w->style & WS_VISIBLE;
        top = !w->parent;
        enabled = !(w->style & WS_DISABLED);
        // Style is changed under the lock; WM_SHOWWINDOW is sent only on a real change and without
        // the lock.
        if (nCmdShow == SW_HIDE)
            w->style &= ~WS_VISIBLE;
        else
            w->style |= WS_VISIBLE;
    }
    bool show = nCmdShow != SW_HIDE;
    if (was != show)
        SendMessageW(hWnd, WM_SHOWWINDOW, show, 0);
    // The no-activate show commands skip activation. The return value is the previous visibility.
    if (show && top && enabled && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
        nCmdShow != SW_SHOWMINNOACTIVE)
        Activate(hWnd, WA_ACTIVE);
    return was;
}

extern "C" BOOL UpdateWindow(HWND hWnd)
{
    // Nothing is painted; only the handle is checked.
    return IsWindow(hWnd) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

extern "C" BOOL InvalidateRect(HWND hWnd, const RECT *, BOOL)
{
    // A null window is accepted as TRUE; nothing is repainted.
    return hWnd == nullptr || IsWindow(hWnd) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

extern "C" BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    bool wasDisabled;
    DWORD threadId;
    {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        wasDisabled = w->style & WS_DISABLED;
        threadId = w->threadId;
        if (bEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // The state changed exactly when the old disabled flag equals the new enable flag; only then
    // is WM_ENABLE sent. The previous disabled state is returned.
    if (wasDisabled == bool(bEnable)) {
        if (!bEnable) {
            // A window losing its enable loses the focus of its thread.
            std::lock_guard<std::mutex> wait(WaitLock());
            if (auto q = QueueOf(threadId); q && q->focus == hWnd)
                q->focus = nullptr;
        }
        SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

extern "C" HWND GetDesktopWindow(void)
{
    // This handle is never in the windows table, so IsWindow on it returns FALSE.
    return reinterpret_cast<HWND>(uintptr_t(0x10000));
}

extern "C" BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    hosted::EndThreadOfEndedProcess();
    if (!IsWindow(hWnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The text is set through WM_SETTEXT, so the window procedure decides what is stored; null
    // becomes empty.
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u""))
               ? TRUE
               : FALSE;
}

extern "C" int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w) {
        // The caller's buffer is emptied even when the handle is invalid.
        if (lpString && nMaxCount > 0)
            lpString[0] = 0;
        return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    }
    return CopyOut(w->text, lpString, nMaxCount);
}

extern "C" int GetWindowTextLengthW(HWND hWnd)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    return w ? static_cast<int>(w->text.size()) : Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
}

extern "C" BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w || !lpRect)
        return Fail(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE, FALSE);
    *lpRect = ScreenWindowRect(*w);
    return TRUE;
}

extern "C" BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w || !lpRect)
        return Fail(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE, FALSE);
    RECT c = ScreenClientRect(*w);
    *lpRect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

extern "C" BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                             UINT uFlags)
{
    hosted::EndThreadOfEndedProcess();
    {
        Guard g(Lock());
        State &s = S();
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        RECT &r = w->rect;
        // A move keeps the size; a resize keeps the current left and top, with negative sizes
        // clamped to 0.
        if (!(uFlags & SWP_NOMOVE)) {
            LONG width = r.right - r.left, height = r.bottom - r.top;
            r = RECT{X, Y, X + width, Y + height};
        }
        if (!(uFlags & SWP_NOSIZE)) {
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        if (!(uFlags & SWP_NOZORDER)) {
            std::vector<HWND> &siblings = w->parent ? Find(w->parent)->children : s.topLevel;
            if (hWndInsertAfter == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            else if (hWndInsertAfter == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
            // The window is removed, then reinserted at the bottom, after a sibling found in the
            // list, or otherwise at the front. Topmost windows are not kept above the rest in
            // topLevel; WindowFromPoint sorts them out.
            std::erase(siblings, hWnd);
            if (hWndInsertAfter == HWND_BOTTOM) {
                siblings.push_back(hWnd);
            } else if (auto it = std::find(siblings.begin(), siblings.end(), hWndInsertAfter);
                       it != siblings.end() && hWndInsertAfter != HWND_TOP) {
                siblings.insert(it + 1, hWnd);
            } else {
                siblings.insert(siblings.begin(), hWnd);
            }
        }
        if (uFlags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (uFlags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
    }
    // WM_WINDOWPOSCHANGED is always sent and carries the requested values, not the clamped rect.
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

extern "C" BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

extern "C" int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    Guard g(Lock());
    // A null handle stands for the screen, with origin 0,0.
    auto origin = [](HWND h, POINT &p) -> bool {
        if (!h) {
            p = POINT{0, 0};
            return true;
        }
        Window *w = Find(h);
        if (!w)
            return false;
        RECT c = ScreenClientRect(*w);
        p = POINT{c.left, c.top};
        return true;
    };
    POINT from, to;
    if (!origin(hWndFrom, from) || !origin(hWndTo, to))
        return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // Example: mapping from a client area whose origin is (10,30) to the screen gives dx=10,
    // dy=30, so point (5,5) becomes (15,35). The return packs the low 16 bits of each offset.
    LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    return MAKELONG(WORD(dx), WORD(dy));
}

extern "C" BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    if (!IsWindow(hWnd) || !lpPoint)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    MapWindowPoints(hWnd, nullptr, lpPoint, 1);
    return TRUE;
}

extern "C" BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    if (!IsWindow(hWnd) || !lpPoint)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    MapWindowPoints(nullptr, hWnd, lpPoint, 1);
    return TRUE;
}

extern "C" HWND WindowFromPoint(POINT pt)
{
    Guard g(Lock());
    auto inside = [&](const RECT &r) {
        return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
    };
    // Topmost windows first, then the rest, each in z-order.
    std::vector<HWND> order;
    // Topmost windows are checked before the rest, each group in topLevel order.
    for (bool topmost : {true, false})
        for (HWND h : S().topLevel)
            if (bool(Find(h)->exStyle & WS_EX_TOPMOST) == topmost)
                order.push_back(h);
    for (HWND h : order) {
        Window *w = Find(h);
        if (!(w->style & WS_VISIBLE) || !inside(ScreenWindowRect(*w)))
            continue;
        // The deepest visible child under the point; group boxes let clicks through.
        for (bool descended = true; descended;) {
            descended = false;
            for (HWND c : w->children) {
                Window *cw = Find(c);
                if (!(cw->style & WS_VISIBLE) || !inside(ScreenWindowRect(*cw)))
                    continue;
                // Group boxes are skipped so the click reaches the controls inside them or the
                // box's parent.
                if (cw->cls->kind == Kind::Button && (cw->style & BS_TYPEMASK) == BS_GROUPBOX)
                    continue;
                h = c;
                w = cw;
                descended = true;
                break;
            }
        }
        return h;
    }
    return nullptr;
}

extern "C" LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR(0));
    switch (nIndex) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_ID:
        return LONG_PTR(w->id);
    case GWL_STYLE:
        return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE:
        return LONG_PTR(LONG(w->exStyle));
    case GWLP_USERDATA:
        return w->userData;
    }
    // Any other index is a byte offset into the extra bytes and must leave room for a full
    // LONG_PTR. Example: with 8 extra bytes, only 0 fits on 64-bit.
    if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size())
        return Fail(ERROR_INVALID_PARAMETER, LONG_PTR(0));
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
}

extern "C" LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR(0));
    // The old value is read first, which takes the recursive lock again.
    LONG_PTR old = GetWindowLongPtrW(hWnd, nIndex);
    switch (nIndex) {
    case GWLP_WNDPROC:
        w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        return old;
    case GWLP_HINSTANCE:
        w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
        return old;
    case GWLP_HWNDPARENT:
        // This sets the owner even for a child, whose getter returns the parent.
        w->owner = reinterpret_cast<HWND>(dwNewLong);
        return old;
    case GWL_ID:
        w->id = UINT_PTR(dwNewLong);
        return old;
    case GWL_STYLE:
        // The style is stored without any message, so setting or clearing WS_CHILD does not move
        // the window between lists.
        w->style = DWORD(dwNewLong);
        return old;
    case GWL_EXSTYLE:
        w->exStyle = DWORD(dwNewLong);
        return old;
    case GWLP_USERDATA:
        w->userData = dwNewLong;
        return old;
    }
    if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size())
        return Fail(ERROR_INVALID_PARAMETER, LONG_PTR(0));
    // Last error is cleared so a caller can tell a stored 0 from a failure.
    SetLastError(0);
    std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
    return old;
}

extern "C" LONG GetWindowLongW(HWND hWnd, int nIndex)
{
    // A 32-bit read of extra bytes reads 4 of them.
    if (nIndex >= 0) {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG(0));
        if (size_t(nIndex) + sizeof(LONG) > w->extra.size())
            return Fail(ERROR_INVALID_PARAMETER, LONG(0));
        LONG v;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    // Negative indexes go through the pointer-sized getter and are truncated to LONG.
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

extern "C" LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong)
{
    if (nIndex >= 0) {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG(0));
        if (size_t(nIndex) + sizeof(LONG) > w->extra.size())
            return Fail(ERROR_INVALID_PARAMETER, LONG(0));
        LONG old;
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    // Negative indexes go through SetWindowLongPtrW with the LONG sign-extended.
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

extern "C" int GetSystemMetrics(int nIndex)
{
    // The metrics are fixed. The caption, border and dialog frame values match kCaptionHeight and
    // FrameInsets, and any unknown index gives 0.
    SIZE screen = ScreenSize();
    switch (nIndex) {
    case SM_CXSCREEN:
        return screen.cx;
    case SM_CYSCREEN:
        return screen.cy;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 13;
    case SM_CYCAPTION:
        return 22;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    }
    return 0;
}

extern "C" int GetDlgCtrlID(HWND hWnd)
{
    Guard g(Lock());
    Window *w = Find(hWnd);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // A top-level window always reports 0, even after GWL_ID has been set.
    return w->parent ? int(w->id) : 0;
}
