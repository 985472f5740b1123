// The test interface: finding windows, reading control state and the window tree, and queueing what the user does.
#include "gwes_internal.h"

#include <hosted/records.h>
#include <hosted/text.h>

#include <algorithm>

namespace hosted::gwes {
namespace {

// Drops every '&' so mnemonic markers don't get in the way of a text match: "&Save" and "Sa&ve"
// both become "Save", and a doubled "&&" loses both characters.
std::u16string WithoutAmpersands(std::u16string_view text)
{
    std::u16string out;
    for (char16_t c : text)
        if (c != u'&')
            out.push_back(c);
    return out;
}

// With Lock() held: the window if input reaches it now (visible, and
// neither it, an ancestor nor its top-level window disabled), else null,
// also for a window that is gone.
Window *ReachableLocked(HWND hwnd)
{
    // Walks from the window up through its parents and succeeds only on reaching a window with no
    // parent, so every window on the way must be both visible and enabled.
    Window *target = Find(hwnd);
    for (Window *w = target; w; w = Find(w->parent)) {
        if ((w->style & WS_DISABLED) || !(w->style & WS_VISIBLE))
            return nullptr;
        if (!w->parent)
            return target;
    }
    // Reached when the window is gone or a parent handle on the way up no longer resolves.
    return nullptr;
}

// Writes threadId only when it returns true.
bool Reachable(HWND hwnd, DWORD *threadId)
{
    Guard g(Lock());
    Window *w = ReachableLocked(hwnd);
    if (w)
        *threadId = w->threadId;
    return w != nullptr;
}

// Queues events to a window's thread, all at once so none is lost to a
// program that ends on the first.
bool Queue(HWND hwnd, std::vector<InputEvent> events)
{
    // The thread to queue to is the one recorded for the window when reachability was checked.
    DWORD tid;
    if (!Reachable(hwnd, &tid))
        return false;
    return QueueInput(tid, events);
}

bool Queue(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return Queue(hwnd, {InputEvent{hwnd, msg, wp, lp, false}});
}

// Clicks at a point in client coordinates; the window must be reachable for the click to be
// queued.
bool ClickWindow(HWND hwnd, POINT client, bool doubleClick)
{
    DWORD tid;
    bool dbl;
    {
        // The window may be destroyed by its thread meanwhile: what is read
        // of it is read under one lock.
        Guard g(Lock());
        Window *w = ReachableLocked(hwnd);
        if (!w)
            return false;
        tid = w->threadId;
        // The class decides what the second press becomes. A double click on a class without
        // CS_DBLCLKS queues down, up, down, up, so the program sees two single clicks.
        dbl = w->cls->info.style & CS_DBLCLKS;
    }
    // Only the low 16 bits of each coordinate are packed, x in the low word and y in the high
    // word.
    LPARAM at = MAKELPARAM(WORD(client.x), WORD(client.y));
    std::vector<InputEvent> events = {{hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at, true},
                                      {hwnd, WM_LBUTTONUP, 0, at, true}};
    if (doubleClick) {
        events.push_back({hwnd, UINT(dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN), MK_LBUTTON, at, true});
        events.push_back({hwnd, WM_LBUTTONUP, 0, at, true});
    }
    return QueueInput(tid, events);
}

// Writes one line per window, indented two spaces per level, then recurses depth first into its
// children. A window that is gone when described is skipped together with its subtree.
void TreeLines(HWND hwnd, int depth, std::string &out)
{
    auto info = Describe(hwnd);
    if (!info)
        return;
    char line[160];
    snprintf(line, sizeof line, "%*s%p %s \"", depth * 2, "", static_cast<void *>(hwnd),
             ToUtf8(info->className).c_str());
    out += line;
    // The text is appended on its own rather than through the fixed-size buffer, so a long caption
    // is not cut off.
    out += ToUtf8(info->text);
    // The rectangle is printed as origin and size: (10,20)-(110,70) becomes "(10,20 100x50)".
    snprintf(line, sizeof line, "\" id=%d (%d,%d %dx%d)%s%s\n", info->id, int(info->rect.left),
             int(info->rect.top), int(info->rect.right - info->rect.left),
             int(info->rect.bottom - info->rect.top), info->visible ? "" : " hidden",
             info->enabled ? "" : " disabled");
    out += line;
    for (HWND c : Children(hwnd))
        TreeLines(c, depth + 1, out);
}

} // namespace

namespace {

// Every text given to a window, oldest first, the latest entries only.
// Handles are never reused, so a window's texts stay apart from any later
// window's after it is gone.
RecentRecords<std::pair<HWND, std::u16string>> &TextHistories()
{
    // Allocated once and never freed, so it can still be reached while statics are being destroyed
    // at exit.
    static auto *histories = new RecentRecords<std::pair<HWND, std::u16string>>;
    return *histories;
}

} // namespace

void RecordText(HWND hwnd, const std::u16string &text)
{
    TextHistories().emplace_back(hwnd, text);
}

// Filters the shared history by handle and keeps the oldest-first order. The result is empty if
// nothing was recorded for the window or its entries have aged out.
std::vector<std::u16string> TextHistory(HWND hwnd)
{
    Guard g(Lock());
    std::vector<std::u16string> texts;
    for (const auto &[window, text] : TextHistories())
        if (window == hwnd)
            texts.push_back(text);
    return texts;
}

void ClearTextHistory()
{
    Guard g(Lock());
    TextHistories().clear();
}

// Every field is read under one lock, so the snapshot is consistent even if the window's thread
// changes it meanwhile.
std::optional<WindowInfo> Describe(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    if (!w)
        return std::nullopt;
    WindowInfo info;
    info.hwnd = hwnd;
    info.className = w->cls->name;
    info.text = w->text;
    info.style = w->style;
    info.exStyle = w->exStyle;
    // Top-level windows report id 0 whatever their id field holds.
    info.id = w->parent ? int(w->id) : 0;
    info.rect = ScreenWindowRect(*w);
    info.client = ScreenClientRect(*w);
    info.parent = w->parent;
    info.owner = w->owner;
    // Visibility comes from IsWindowVisible, while enabled looks only at this window's own style.
    info.visible = IsWindowVisible(hwnd);
    info.enabled = !(w->style & WS_DISABLED);
    info.threadId = w->threadId;
    info.processId = w->processId;
    return info;
}

std::vector<HWND> TopLevelWindows()
{
    return TopLevelOrder();
}

std::vector<HWND> Children(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? w->children : std::vector<HWND>{};
}

// Makes two passes in top-level order, visible windows first, so a visible match wins over a
// hidden one listed earlier. An empty class name matches any class, and processId 0 matches any
// process. A caption given as empty matches only windows whose text is empty.
HWND FindTopLevel(std::u16string_view className, std::optional<std::u16string_view> caption,
                  DWORD processId)
{
    Guard g(Lock());
    for (bool visible : {true, false}) {
        for (HWND h : TopLevelOrder()) {
            Window *w = Find(h);
            if (bool(w->style & WS_VISIBLE) != visible)
                continue;
            if (!className.empty() && !EqualNoCase(w->cls->name, className))
                continue;
            if (caption && w->text != *caption)
                continue;
            if (processId && w->processId != processId)
                continue;
            return h;
        }
    }
    return nullptr;
}

// Searches in pre-order: each child is checked before its own descendants and before its next
// sibling.
HWND FindControl(HWND parent, int id)
{
    for (HWND c : Children(parent)) {
        auto info = Describe(c);
        if (info && info->id == id)
            return c;
        if (HWND deeper = FindControl(c, id))
            return deeper;
    }
    return nullptr;
}

// Ignores '&' on both sides, so "&OK" finds "OK", but the comparison is case-sensitive. Each level
// of recursion strips the original text again.
HWND FindControlByText(HWND parent, std::u16string_view text)
{
    std::u16string wanted = WithoutAmpersands(text);
    for (HWND c : Children(parent)) {
        auto info = Describe(c);
        if (info && WithoutAmpersands(info->text) == wanted)
            return c;
        if (HWND deeper = FindControlByText(c, text))
            return deeper;
    }
    return nullptr;
}

// A null handle dumps every top-level window in order.
std::string Tree(HWND hwnd)
{
    std::string out;
    if (hwnd) {
        TreeLines(hwnd, 0, out);
    } else {
        for (HWND h : TopLevelWindows())
            TreeLines(h, 0, out);
    }
    return out;
}

int CheckState(HWND button)
{
    return ButtonCheckOf(button);
}

std::vector<std::u16string> Items(HWND list)
{
    Guard g(Lock());
    Window *w = Find(list);
    if (!w)
        return {};
    return w->cls->kind == Kind::ListView ? ListViewItems(*w) : ListItemsOf(*w);
}

int Selection(HWND list)
{
    Guard g(Lock());
    Window *w = Find(list);
    if (!w)
        return -1;
    return w->cls->kind == Kind::ListView ? ListViewSelection(*w) : ListSelectionOf(*w);
}

int ItemImage(HWND listView, int index)
{
    Guard g(Lock());
    Window *w = Find(listView);
    return w ? ListViewImageOf(*w, index) : -1;
}

std::optional<TrackbarState> Trackbar(HWND trackbar)
{
    Guard g(Lock());
    Window *w = Find(trackbar);
    return w ? TrackbarOf(*w) : std::nullopt;
}

// Clicks at the centre of the client area. Only the width and height are used, so a 200x100 client
// area is clicked at (100,50) in client coordinates.
bool Click(HWND hwnd)
{
    RECT c;
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return false;
        c = ScreenClientRect(*w);
    }
    return ClickWindow(hwnd, POINT{(c.right - c.left) / 2, (c.bottom - c.top) / 2}, false);
}

// The click goes to whichever window lies under the point, and is then subject to the same
// reachability check as any other click.
bool ClickAt(POINT screen, bool doubleClick)
{
    HWND hwnd = WindowFromPoint(screen);
    if (!hwnd)
        return false;
    POINT client = screen;
    ScreenToClient(hwnd, &client);
    return ClickWindow(hwnd, client, doubleClick);
}

// Selects all first, so the typed characters replace the current content. For empty text a single
// backspace deletes that selection and leaves the field empty.
bool Type(HWND edit, std::u16string_view text)
{
    std::vector<InputEvent> events = {{edit, kMsgSelectAll, 0, 0, false}};
    if (text.empty())
        events.push_back({edit, WM_CHAR, VK_BACK, 1, false});
    for (char16_t c : text)
        events.push_back({edit, WM_CHAR, c, 1, false});
    return Queue(edit, events);
}

// The key goes to whichever window has focus on the given window's thread, not to the window
// passed in.
bool PressKey(HWND anyWindowOfThread, BYTE vk)
{
    DWORD tid;
    {
        Guard g(Lock());
        Window *w = Find(anyWindowOfThread);
        if (!w)
            return false;
        tid = w->threadId;
    }
    HWND target = FocusOf(tid);
    DWORD ignored;
    // The focused window must itself be reachable; its thread is already known, so the id returned
    // here is not needed.
    if (!target || !Reachable(target, &ignored))
        return false;
    // The key-up lParam follows the usual Win32 layout: repeat count 1, the previous-state bit set
    // and the transition bit set for a release.
    return QueueInput(tid, {{nullptr, WM_KEYDOWN, vk, 1, false},
                            {nullptr, WM_KEYUP, vk, LPARAM(0xC0000001), false}});
}

bool Choose(HWND list, int index)
{
    // There is no entry to pick outside the list.
    if (index < 0 || size_t(index) >= Items(list).size())
        return false;
    return Queue(list, kMsgChoose, WPARAM(index), 0);
}

// Picks the first item that matches case-insensitively as a whole; a prefix does not count.
bool Choose(HWND list, std::u16string_view text)
{
    std::vector<std::u16string> items = Items(list);
    for (size_t i = 0; i < items.size(); ++i)
        if (EqualNoCase(items[i], text))
            return Choose(list, int(i));
    return false;
}

bool Drag(HWND trackbar, int position)
{
    return Queue(trackbar, kMsgDrag, WPARAM(position), 0);
}

// Only windows without WS_CHILD are given the SC_CLOSE command.
bool CloseBox(HWND window)
{
    // Controls and pages have no close box.
    auto info = Describe(window);
    if (!info || (info->style & WS_CHILD))
        return false;
    return Queue(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Only windows with WS_EX_CAPTIONOKBTN get the command, which is sent as IDOK with BN_CLICKED and
// no control handle.
bool CaptionOk(HWND window)
{
    auto info = Describe(window);
    if (!info || !(info->exStyle & WS_EX_CAPTIONOKBTN))
        return false;
    return Queue(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

} // namespace hosted::gwes
