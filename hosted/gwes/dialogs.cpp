// Dialogs: templates to windows, the dialog class's default procedure, modal loops, the dialog keys, dialog items and message boxes.
#include "gwes_internal.h"

#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <wcstr.h>
#include <winbase.h>

#include <algorithm>

namespace hosted::gwes {
namespace {

// Fixed base units of the dialog fonts: pixels per 4 horizontal and per 8
// vertical dialog units.
DialogFont FontFor(DWORD style, LPCWSTR face, WORD pointSize)
{
    DialogFont font;
    if (!(style & DS_SETFONT) || !face) {
        font.face = u"System";
        font.pointSize = 8;
        font.baseX = 8;
        font.baseY = 16;
        return font;
    }
    font.face = face;
    font.pointSize = pointSize ? pointSize : 8;
    if (EqualNoCase(font.face, u"System")) {
        font.baseX = font.pointSize;
        font.baseY = font.pointSize * 2;
    } else {
        font.baseX = (font.pointSize * 6 + 4) / 8;
        font.baseY = (font.pointSize * 13 + 4) / 8;
    }
    return font;
}

// Converts horizontal dialog units to pixels, rounding down. With baseX 6, 100 units give 600/4 =
// 150 pixels.
int DluX(const DialogFont &f, int x)
{
    return x * f.baseX / 4;
}

// Converts vertical dialog units to pixels, rounding down. With baseY 13, 50 units give 650/8 = 81
// pixels.
int DluY(const DialogFont &f, int y)
{
    return y * f.baseY / 8;
}

// Tab navigation only lands on controls that have WS_TABSTOP and are also visible and enabled. A
// handle that is not found counts as no tab stop.
bool IsTabStop(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// Same test as IsTabStop but without WS_TABSTOP; arrow keys use it to move within a group.
bool Usable(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// Returns a copy of the child list, so callers can walk it and send messages without holding the
// window lock. An unknown dialog gives an empty list.
std::vector<HWND> ChildList(HWND dlg)
{
    Guard g(Lock());
    Window *w = Find(dlg);
    return w ? w->children : std::vector<HWND>{};
}

// An unknown window reads as style 0, so every style test on it fails.
DWORD StyleOf(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? w->style : 0;
}

// Message box state: records, scripted answers and the hooks.
struct Boxes {
    // Guards every field below. Hooks are copied out under it and then called after it is
    // released.
    std::mutex mutex;
    std::vector<MessageBoxRecord> records; // a showing box finds its record by index
    // Answers queued by ScriptMessageBoxAnswers; each box takes the front one, before any hook is
    // asked.
    std::deque<int> scripted;
    MessageBoxHook hook;
    DialogHook dialogHook;
    RecentRecords<EndedDialog> ended;
};

Boxes &TheBoxes()
{
    // Allocated and never freed, so the state is never destroyed and stays usable from any thread
    // at any time.
    static auto *boxes = new Boxes;
    return *boxes;
}

// Passed to MessageBoxProc as the WM_INITDIALOG parameter and kept in DWLP_USER. It lives on
// MessageBoxW's stack for the whole modal loop.
struct BoxContext {
    size_t record;
    std::vector<int> buttons;
    int defaultButton;
};

// Esc and the close box: Cancel where there is one, OK on a box with only OK.
int CancelAnswer(const BoxContext &ctx)
{
    // Returns 0 when neither rule applies, as in a Yes/No box, so Esc and the close box then leave
    // the box open.
    for (int b : ctx.buttons)
        if (b == IDCANCEL)
            return IDCANCEL;
    return ctx.buttons.size() == 1 && ctx.buttons[0] == IDOK ? IDOK : 0;
}

INT_PTR CALLBACK MessageBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        // Storing the context in DWLP_USER lets later WM_COMMAND messages find the box's buttons.
        auto *ctx = reinterpret_cast<BoxContext *>(lp);
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        Boxes &b = TheBoxes();
        std::optional<int> answer;
        MessageBoxHook hook;
        MessageBoxRecord record;
        {
            std::lock_guard<std::mutex> lock(b.mutex);
            b.records[ctx->record].box = hwnd;
            record = b.records[ctx->record];
            // Order of choice: a scripted answer, then the default button when no hook is set,
            // then the hook. A hook that returns no value leaves the box waiting for real input.
            if (!b.scripted.empty()) {
                answer = b.scripted.front();
                b.scripted.pop_front();
            } else if (!b.hook) {
                answer = ctx->defaultButton;
            }
            hook = b.hook;
        }
        if (!answer && hook)
            answer = hook(record);
        // The answer is posted as a button click rather than ending the dialog here, so it arrives
        // through the modal loop and passes the same button check as a real click.
        if (answer)
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(*answer, BN_CLICKED), 0);
        return TRUE;
    }
    case WM_COMMAND: {
        auto *ctx = reinterpret_cast<BoxContext *>(GetWindowLongPtrW(hwnd, DWLP_USER));
        int id = LOWORD(wp);
        // Esc and the close box both arrive as IDCANCEL. On a box without Cancel they are mapped
        // through CancelAnswer, so an OK-only box ends with IDOK.
        if (id == IDCANCEL && std::find(ctx->buttons.begin(), ctx->buttons.end(), IDCANCEL) ==
                                  ctx->buttons.end())
            id = CancelAnswer(*ctx);
        // Only IDs of the box's own buttons end it; any other command, including a scripted answer
        // that names no button, is ignored.
        if (id && std::find(ctx->buttons.begin(), ctx->buttons.end(), id) != ctx->buttons.end())
            EndDialog(hwnd, id);
        return TRUE;
    }
    }
    return FALSE;
}

} // namespace

LONG_PTR DefaultDialogUnits()
{
    // The units of the font every message box uses: 6 by 13 pixels, as traced in FontFor.
    DialogFont f = FontFor(DS_SETFONT, u"MS Shell Dlg", 8);
    return MAKELONG(f.baseX, f.baseY);
}

// Makes a dialog from a template: the window, its controls, WM_INITDIALOG,
// then shown when the template says so.  NULL when a window fails.
HWND MakeDialog(HINSTANCE instance, const DLGTEMPLATE *t, HWND parent, DLGPROC proc, LPARAM param)
{
    // A null template fails with ERROR_INVALID_PARAMETER before any window is made.
    EnsureSystemClasses();
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DialogFont font = FontFor(t->style, t->typeFace, t->pointSize);
    bool child = t->style & WS_CHILD;
    // The frame insets are added so that the client area, not the outer frame, measures cx by cy
    // dialog units.
    RECT in = FrameInsets(t->style, t->dwExtendedStyle, !child);
    int width = DluX(font, t->cx) + in.left + in.right;
    int height = DluY(font, t->cy) + in.top + in.bottom;
    int x = DluX(font, t->x), y = DluY(font, t->y);
    SIZE screen = ScreenSize();
    // DS_CENTER centers a top-level dialog on the screen. Otherwise a top-level dialog's template
    // position is taken relative to its parent's client area and moved into screen coordinates. A
    // child dialog keeps its position as given.
    if (!child && (t->style & DS_CENTER)) {
        x = (screen.cx - width) / 2;
        y = (screen.cy - height) / 2;
    } else if (!child && parent) {
        Guard g(Lock());
        if (Window *p = Find(parent)) {
            RECT pc = ScreenClientRect(*p);
            x += pc.left;
            y += pc.top;
        }
    }
    // The window is created hidden and is shown only after its controls exist and WM_INITDIALOG
    // has run. A template with no class gets the dialog class.
    HWND dlg = CreateWindowExW(t->dwExtendedStyle, t->windowClass ? t->windowClass : u"#32770",
                               t->title ? t->title : u"", t->style & ~WS_VISIBLE, x, y, width,
                               height, parent, nullptr, instance, nullptr);
    if (!dlg)
        return nullptr;
    {
        Guard g(Lock());
        Window *w = Find(dlg);
        w->font = font;
        w->dlgProc = proc;
        // The procedure is stored both for DefDlgProcW and in the DWLP_DLGPROC slot, where it can
        // be read back through the window field API.
        DialogField(*w, DWLP_DLGPROC) = reinterpret_cast<LONG_PTR>(proc);
    }
    for (WORD i = 0; i < t->cdit; ++i) {
        const DLGITEMTEMPLATE &item = t->items[i];
        // Each item is forced to be a child and never a popup. Its template ID becomes the control
        // ID through the menu parameter, which is how GetDlgItem finds it later.
        HWND control = CreateWindowExW(
            item.dwExtendedStyle | WS_EX_NOPARENTNOTIFY, item.windowClass, item.title,
            (item.style | WS_CHILD) & ~WS_POPUP, DluX(font, item.x), DluY(font, item.y),
            DluX(font, item.cx), DluY(font, item.cy), dlg,
            reinterpret_cast<HMENU>(UINT_PTR(item.id)), instance, nullptr);
        if (!control) {
            // If any control fails, the half-built dialog is destroyed and the whole call fails.
            DestroyWindow(dlg);
            return nullptr;
        }
        // Another thread may have destroyed it already.
        Guard g(Lock());
        if (Window *made = Find(control))
            made->font = font;
    }
    // The first focus is chosen once WM_INITDIALOG has returned TRUE, from
    // the tab stops that are visible and enabled then.
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    // The dialog procedure may destroy the dialog during WM_INITDIALOG, so every later step checks
    // IsWindow. A FALSE return means the procedure set the focus itself, so it is left alone.
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dlg)) {
        if (HWND focus = GetNextDlgTabItem(dlg, nullptr, FALSE))
            SetFocus(focus);
    }
    if (IsWindow(dlg) && (t->style & WS_VISIBLE))
        ShowWindow(dlg, SW_SHOWNORMAL);
    // NULL also when the dialog was destroyed during initialization.
    return IsWindow(dlg) ? dlg : nullptr;
}

bool DialogEnded(HWND dlg, INT_PTR *result)
{
    // A window that no longer exists counts as ended, and the result is then left as the caller
    // set it.
    Guard g(Lock());
    Window *w = Find(dlg);
    if (!w)
        return true;
    *result = w->dialogResult;
    return w->dialogEnded;
}

// The modal loop of a dialog already made: owner disabled, messages of the
// thread dispatched until EndDialog, owner enabled again.
INT_PTR RunModal(HWND dlg, HWND owner)
{
    // The owner is re-enabled afterwards only if this call disabled it, so an owner that was
    // already disabled stays disabled.
    bool reenable = owner && IsWindowEnabled(owner);
    if (reenable)
        EnableWindow(owner, FALSE);
    INT_PTR result = 0;
    // A dialog ended during WM_INITDIALOG is never shown and never given to the hook. Otherwise it
    // is shown even if its template lacked WS_VISIBLE.
    if (!DialogEnded(dlg, &result)) {
        if (!(StyleOf(dlg) & WS_VISIBLE))
            ShowWindow(dlg, SW_SHOWNORMAL);
        DialogHook hook;
        {
            std::lock_guard<std::mutex> lock(TheBoxes().mutex);
            hook = TheBoxes().dialogHook;
        }
        if (hook)
            hook(dlg);
    }
    // EndDialog only sets a flag. Its posted WM_NULL wakes GetMessageW so this test runs again.
    while (!DialogEnded(dlg, &result)) {
        MSG msg;
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            // The quit message ends the loop and stays for the outer loop.
            PostQuitMessage(int(msg.wParam));
            break;
        }
        // IsDialogMessageW dispatches any message it takes, so only messages for other windows are
        // translated and dispatched here.
        if (!IsDialogMessageW(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (reenable && IsWindow(owner))
        EnableWindow(owner, TRUE);
    {
        // The title is read before the dialog is destroyed below, so the ended record keeps it; a
        // window already gone records empty text.
        std::optional<WindowInfo> info = Describe(dlg);
        std::lock_guard<std::mutex> lock(TheBoxes().mutex);
        TheBoxes().ended.push_back({dlg, info ? info->text : u"", result});
    }
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    // If the window vanished before EndDialog, the result is 0.
    return result;
}

LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // The dialog class's window procedure forwards every message to DefDlgProcW, so the dialog
    // procedure sees each message before any default handling.
    return DefDlgProcW(hwnd, msg, wp, lp);
}

std::vector<MessageBoxRecord> MessageBoxes()
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    return TheBoxes().records;
}

void ClearMessageBoxes()
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    // Clearing while a box is showing leaves that box's index past the end; MessageBoxW then skips
    // storing its answer.
    TheBoxes().records.clear();
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    TheBoxes().hook = std::move(hook);
}

void ScriptMessageBoxAnswers(std::vector<int> answers)
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    // Replaces any answers still queued rather than appending to them.
    TheBoxes().scripted.assign(answers.begin(), answers.end());
}

std::vector<EndedDialog> EndedDialogs()
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    return TheBoxes().ended;
}

void ClearEndedDialogs()
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    TheBoxes().ended.clear();
}

void SetDialogHook(DialogHook hook)
{
    std::lock_guard<std::mutex> lock(TheBoxes().mutex);
    TheBoxes().dialogHook = std::move(hook);
}

} // namespace hosted::gwes

using namespace hosted;
using namespace hosted::gwes;

extern "C" HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate,
                                           HWND hWndParent, DLGPROC lpDialogFunc,
                                           LPARAM dwInitParam)
{
    hosted::EndThreadOfEndedProcess();
    return MakeDialog(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam);
}

extern "C" HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                   DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    // Returns NULL when the resource is not found or does not load.
    HRSRC res = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    auto *t = res ? static_cast<const DLGTEMPLATE *>(LoadResource(hInstance, res)) : nullptr;
    return t ? MakeDialog(hInstance, t, hWndParent, lpDialogFunc, dwInitParam) : nullptr;
}

extern "C" INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                           HWND hWndParent, DLGPROC lpDialogFunc,
                                           LPARAM dwInitParam)
{
    hosted::EndThreadOfEndedProcess();
    // The modal owner is the top-level window of the given parent. A parent handle that resolves
    // to no window fails with ERROR_INVALID_WINDOW_HANDLE and -1.
    HWND owner = hWndParent ? TopLevelOf(hWndParent) : nullptr;
    if (hWndParent && !owner) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    HWND dlg = MakeDialog(hInstance, hDialogTemplate, owner, lpDialogFunc, dwInitParam);
    if (!dlg)
        return -1;
    return RunModal(dlg, owner);
}

extern "C" INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                   DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    HRSRC res = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    auto *t = res ? static_cast<const DLGTEMPLATE *>(LoadResource(hInstance, res)) : nullptr;
    // A missing template gives -1, the same value as a failed creation.
    if (!t)
        return -1;
    return DialogBoxIndirectParamW(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

extern "C" BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    {
        Guard g(Lock());
        Window *w = Find(hDlg);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only marks the dialog. The window is destroyed by RunModal, so for a modeless dialog
        // this call alone does not close it.
        w->dialogEnded = true;
        w->dialogResult = nResult;
    }
    // Wakes the modal loop when the call came from another thread.
    PostMessageW(hDlg, WM_NULL, 0, 0);
    return TRUE;
}

extern "C" LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    DLGPROC proc;
    {
        Guard g(Lock());
        Window *w = Find(hDlg);
        if (!w)
            return 0;
        proc = w->dlgProc;
    }
    // A TRUE return means the procedure handled the message.
    INT_PTR handled = proc ? proc(hDlg, Msg, wParam, lParam) : FALSE;
    if (handled) {
        // For WM_INITDIALOG and the WM_CTLCOLOR messages, the procedure's own return value is the
        // result, such as a brush. For any other handled message, the result is what the procedure
        // stored in DWLP_MSGRESULT.
        switch (Msg) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return handled;
        }
        Guard g(Lock());
        Window *w = Find(hDlg);
        return w ? DialogField(*w, DWLP_MSGRESULT) : 0;
    }
    switch (Msg) {
    // With no procedure, or one that declines, WM_INITDIALOG returns 0, so MakeDialog does not
    // then move focus to the first tab stop.
    case WM_INITDIALOG:
        return 0;
    case WM_CLOSE: {
        // The close box acts as Cancel, unless Cancel is there and disabled.
        HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        // The click is posted, not sent, so it is handled after WM_CLOSE returns. A missing Cancel
        // button still posts IDCANCEL, with a null control handle.
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            HWND focus = GetFocus();
            // On activation, focus that is missing or lies outside the dialog moves to the first
            // tab stop, or to the dialog itself when there is none.
            if (!focus || (focus != hDlg && !IsChild(hDlg, focus))) {
                HWND first = GetNextDlgTabItem(hDlg, nullptr, FALSE);
                SetFocus(first ? first : hDlg);
            }
        }
        return 0;
    case DM_GETDEFID:
        // The default button is the first child whose style is BS_DEFPUSHBUTTON and that also
        // reports DLGC_DEFPUSHBUTTON. Its ID goes in the low word with DC_HASDEFID in the high
        // word; 0 means there is none.
        for (HWND c : ChildList(hDlg))
            if ((StyleOf(c) & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
                return MAKELONG(GetDlgCtrlID(c), DC_HASDEFID);
        return 0;
    }
    return DefWindowProcW(hDlg, Msg, wParam, lParam);
}

extern "C" HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    std::vector<HWND> children = ChildList(hDlg);
    // Reversing the list lets one forward scan serve both directions.
    if (bPrevious)
        std::reverse(children.begin(), children.end());
    auto start = std::find(children.begin(), children.end(), hCtl);
    size_t n = children.size();
    // A control that is not in the list starts the scan just before index 0, so NULL gives the
    // first tab stop (the last one when going backwards). With no children the loop does not run
    // and NULL is returned.
    size_t from = start == children.end() ? n - 1 : size_t(start - children.begin());
    // The scan wraps around and ends at the start control itself, so a lone tab stop returns
    // itself.
    for (size_t k = 1; k <= n; ++k) {
        HWND c = children[(from + k) % n];
        if (IsTabStop(c))
            return c;
    }
    return nullptr;
}

extern "C" HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    std::vector<HWND> children = ChildList(hDlg);
    auto at = std::find(children.begin(), children.end(), hCtl);
    if (at == children.end())
        return nullptr;
    // The group: from the control with WS_GROUP at or before hCtl up to the next one.
    size_t i = size_t(at - children.begin());
    size_t first = i;
    // The group start stops at index 0 even when the first child lacks WS_GROUP.
    while (first > 0 && !(StyleOf(children[first]) & WS_GROUP))
        --first;
    size_t last = i + 1;
    while (last < children.size() && !(StyleOf(children[last]) & WS_GROUP))
        ++last;
    // Example: children A (WS_GROUP), B, C, D (WS_GROUP) with hCtl C gives first 0, last 3 and n
    // 3. Forward, k 1 gives (2+1)%3 = 0, which is A, so the move wraps within the group. Backward,
    // step 2 gives (2+2)%3 = 1, which is B.
    size_t n = last - first;
    for (size_t k = 1; k <= n; ++k) {
        size_t step = bPrevious ? n - k : k;
        HWND c = children[first + (i - first + step) % n];
        if (Usable(c))
            return c;
    }
    // When no other control in the group is visible and enabled, the focus stays on hCtl.
    return hCtl;
}

extern "C" BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg)
{
    // Messages for windows outside the dialog are left to the caller. Every other message is
    // consumed, either by a key action below or by dispatching it at the end.
    if (!lpMsg || !lpMsg->hwnd || (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)))
        return FALSE;
    if (lpMsg->message == WM_KEYDOWN) {
        HWND focus = lpMsg->hwnd;
        // The target control can claim a key through WM_GETDLGCODE; a claimed key breaks out of
        // the switch and is dispatched to the control normally.
        LRESULT code = SendMessageW(focus, WM_GETDLGCODE, lpMsg->wParam,
                                    reinterpret_cast<LPARAM>(lpMsg));
        switch (lpMsg->wParam) {
        case VK_TAB:
            if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))
                break;
            if (HWND next = GetNextDlgTabItem(hDlg, focus, FALSE)) {
                SetFocus(next);
                // Tabbing into a control that supports selection, such as an edit box, selects all
                // its text.
                if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
                    SendMessageW(next, EM_SETSEL, 0, -1);
            }
            return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS))
                break;
            // Left and Up move backward within the group; Right and Down move forward.
            HWND next = GetNextDlgGroupItem(hDlg, focus,
                                            lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP);
            if (next && next != focus) {
                SetFocus(next);
                // Moving onto an automatic radio button selects it.
                if ((StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
                    (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
                    SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        case VK_RETURN: {
            if (code & DLGC_WANTALLKEYS)
                break;
            int id;
            // Enter on a push button clicks that button. Otherwise it clicks the default button,
            // falling back to IDOK.
            if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
                id = GetDlgCtrlID(focus);
            } else {
                LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
                id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
            }
            HWND button = GetDlgItem(hDlg, id);
            // The command is sent even when no control has that ID, with a null handle. Only an
            // existing but disabled button blocks it.
            if (!button || IsWindowEnabled(button))
                SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_ESCAPE: {
            if (code & DLGC_WANTALLKEYS)
                break;
            HWND cancel = GetDlgItem(hDlg, IDCANCEL);
            // Esc sends IDCANCEL immediately, unlike the close box, which posts it; a disabled
            // Cancel button blocks both.
            if (!cancel || IsWindowEnabled(cancel))
                SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(cancel));
            return TRUE;
        }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

extern "C" HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Guard g(Lock());
    Window *w = Find(hDlg);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Negative IDs are also compared as signed values against the stored ID.
    for (HWND c : w->children)
        if (Find(c)->id == UINT_PTR(nIDDlgItem) ||
            (nIDDlgItem < 0 && LONG_PTR(Find(c)->id) == nIDDlgItem))
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

extern "C" UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // On failure an empty string is written, so callers that ignore the return value still
        // read valid text.
        if (lpString && cchMax > 0)
            lpString[0] = 0;
        return 0;
    }
    return UINT(GetWindowTextW(item, lpString, cchMax));
}

extern "C" BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned)
{
    // A signed value reinterprets the bits, so 0xFFFFFFFF is written as -1.
    std::u16string text = bSigned ? Format(u"%d", int(uValue)) : Format(u"%u", uValue);
    return SetDlgItemTextW(hDlg, nIDDlgItem, text.c_str());
}

extern "C" UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL *lpTranslated, BOOL bSigned)
{
    WCHAR text[32];
    GetDlgItemTextW(hDlg, nIDDlgItem, text, 32);
    WCHAR *end = nullptr;
    // Reads at most 31 characters. The whole text must be a decimal number: 42 is read, but 42x
    // and an empty text fail and return 0. Leading white space is accepted by wcstol.
    LONG value = wcstol(text, &end, 10);
    // Unsigned mode rejects negatives. Signed mode returns the two's complement bits, so -5 comes
    // back as 0xFFFFFFFB.
    bool ok = end != text && *end == 0 && (bSigned || value >= 0);
    if (lpTranslated)
        *lpTranslated = ok;
    return ok ? UINT(value) : 0;
}

extern "C" LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                       LPARAM lParam)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

extern "C" BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item)
        return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

extern "C" BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton,
                                 int nIDCheckButton)
{
    BOOL any = FALSE;
    // Every existing ID in the inclusive range is set or cleared; IDs with no control are skipped.
    // The result is TRUE if any control existed, and FALSE for an empty range.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
        if (HWND item = GetDlgItem(hDlg, id)) {
            SendMessageW(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
            any = TRUE;
        }
    }
    return any;
}

extern "C" UINT IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? UINT(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

extern "C" LONG GetDialogBaseUnits(void)
{
    // Always the units of the message box font: 6 in the low word and 13 in the high word.
    return LONG(DefaultDialogUnits());
}

extern "C" BOOL MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    Guard g(Lock());
    Window *w = Find(hDlg);
    if (!w || !lpRect)
        return FALSE;
    // Uses the font recorded for this dialog by MakeDialog; with 6 by 13 units, a rectangle from
    // (4,8) to (100,50) becomes (6,13) to (150,81).
    lpRect->left = DluX(w->font, lpRect->left);
    lpRect->right = DluX(w->font, lpRect->right);
    lpRect->top = DluY(w->font, lpRect->top);
    lpRect->bottom = DluY(w->font, lpRect->bottom);
    return TRUE;
}

extern "C" int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    static const struct {
        UINT type;
        std::vector<int> ids;
    } kButtons[] = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
    };
    // The labels are indexed by the button ID; index 0 has no button.
    static const char16_t *const kLabels[] = {nullptr, u"OK",     u"Cancel", u"Abort",
                                              u"Retry", u"Ignore", u"Yes",    u"No"};
    // Unknown button types fall back to a single OK button.
    std::vector<int> ids = {IDOK};
    for (auto &b : kButtons)
        if (b.type == (uType & MB_TYPEMASK))
            ids = b.ids;
    // The default-button bits select a button index, clamped to the last button, so asking for the
    // third button of an OK/Cancel box gives Cancel.
    size_t def = std::min<size_t>((uType & MB_DEFMASK) >> 8, ids.size() - 1);

    std::u16string text = lpText ? lpText : u"";
    hosted::peers::TraceF("MessageBox", "\"%s\", %s, 0x%X", ToUtf8(text).c_str(),
                          lpCaption ? ("\"" + ToUtf8(lpCaption) + "\"").c_str() : "NULL", uType);
    Boxes &boxes = TheBoxes();
    BoxContext ctx{0, ids, ids[def]};
    {
        std::lock_guard<std::mutex> lock(boxes.mutex);
        MessageBoxRecord record;
        record.owner = hWnd;
        record.text = text;
        if (lpCaption)
            record.caption = std::u16string(lpCaption);
        record.style = uType;
        record.threadId = CurrentThreadId();
        // The box is recorded before it is shown, so a hook or a scripted answer already sees it;
        // its answer is filled in after it closes.
        ctx.record = boxes.records.size();
        boxes.records.push_back(record);
    }

    // The box's layout: the text above a row of buttons, in dialog units.
    size_t lines = 1, longest = 0, run = 0;
    for (char16_t c : text) {
        if (c == u'\n') {
            ++lines;
            run = 0;
        } else if (c != u'\r') {
            longest = std::max(longest, ++run);
        }
    }
    // Example: the text Hello, a line break and World! gives 2 lines, longest run 6 and textWidth
    // clamp(24,60,220) = 60. With two buttons the width is max(80,120) = 120 and textHeight is 20.
    // Carriage returns are not counted.
    short textWidth = short(std::clamp<size_t>(longest * 4, 60, 220));
    short width = short(std::max<int>(textWidth + 20, int(ids.size()) * 55 + 10));
    short textHeight = short(lines * 8 + 4);
    // MB_ICONHAND 0x10 to MB_ICONASTERISK 0x40 show IDI_HAND to IDI_ASTERISK.
    UINT iconKind = (uType & MB_ICONMASK) >> 4;
    // Only the four icon kinds from 1 to 4 add an icon; any other value shows none.
    bool icon = iconKind >= 1 && iconKind <= 4;
    std::vector<DLGITEMTEMPLATE> items;
    if (icon)
        items.push_back({u"STATIC", MAKEINTRESOURCE(32512 + iconKind), 0xFFFF,
                         SS_ICON | WS_VISIBLE, 0, 7, 7, 21, 20});
    items.push_back({u"STATIC", text.c_str(), 0xFFFF, SS_LEFT | WS_VISIBLE | WS_GROUP, 0,
                     short(icon ? 35 : 10), 10, textWidth, textHeight});
    if (icon)
        width = short(width + 25);
    // The button row sits below the taller of the text and the icon. For the example above, y is
    // max(20,20)+16 = 36.
    short y = short(std::max<int>(textHeight, 20) + 16);
    // Centers the row of 50-unit buttons at a 55-unit pitch. For width 120 and two buttons, x is
    // (120-110+5)/2 = 7, so the buttons start at 7 and 62.
    short x = short((width - int(ids.size()) * 55 + 5) / 2);
    for (size_t i = 0; i < ids.size(); ++i)
        items.push_back({u"BUTTON", kLabels[ids[i]], WORD(ids[i]),
                         DWORD((i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP |
                               WS_VISIBLE | (i == 0 ? WS_GROUP : 0)),
                         0, short(x + i * 55), y, 50, 14});
    DLGTEMPLATE t{};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
              WS_VISIBLE;
    t.dwExtendedStyle = (uType & MB_TOPMOST) ? WS_EX_TOPMOST : 0;
    t.cdit = WORD(items.size());
    t.cx = width;
    t.cy = short(y + 22);
    t.title = lpCaption ? lpCaption : u"Error";
    t.pointSize = 8;
    t.typeFace = u"MS Shell Dlg";
    t.items = items.data();
    // Passing hWnd makes its top-level window the owner and disables it while the box runs; the
    // context outlives the box because the call returns only after the dialog is destroyed.
    INT_PTR answer =
        DialogBoxIndirectParamW(nullptr, &t, hWnd, MessageBoxProc, reinterpret_cast<LPARAM>(&ctx));
    std::lock_guard<std::mutex> lock(boxes.mutex);
    // The index is checked again because the records may have been cleared while the box was open.
    if (ctx.record < boxes.records.size())
        boxes.records[ctx.record].answer = int(answer);
    return int(answer);
}

extern "C" BOOL MessageBeep(UINT)
{
    // Makes no sound and reports success.
    return TRUE;
}
