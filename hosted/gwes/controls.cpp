// The basic controls: buttons (push, check box, radio button, group box), static text and icons, edits, list boxes and combo boxes.
#include "gwes_internal.h"

#include <hosted/text.h>

#include <algorithm>

namespace hosted::gwes {
namespace {

// ---------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------

struct ButtonData : ControlData {
    // Holds a BST_ value. The three-state kinds use 0 to 2, the others 0 or 1.
    int check = BST_UNCHECKED;
    // True from a button-down until the next button-up; BM_GETSTATE reports it as BST_PUSHED.
    bool pushed = false;
};

// Returns the low style bits under the lock. An unknown handle gives 0, which is BS_PUSHBUTTON's
// value.
DWORD ButtonType(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? (w->style & BS_TYPEMASK) : 0;
}

bool IsRadio(DWORD type)
{
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool IsCheckable(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE || IsRadio(type);
}

// The automatic radio buttons of hwnd's group (WS_GROUP starts a group).
std::vector<HWND> RadioGroup(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    std::vector<HWND> group;
    if (!w || !w->parent)
        return group;
    const std::vector<HWND> &siblings = Find(w->parent)->children;
    // The button's index among its parent's children.
    size_t i = std::find(siblings.begin(), siblings.end(), hwnd) - siblings.begin();
    size_t first = i;
    // Walks back to the nearest sibling with WS_GROUP, or to the first child when none has it.
    while (first > 0 && !(Find(siblings[first])->style & WS_GROUP))
        --first;
    for (size_t k = first; k < siblings.size(); ++k) {
        Window *s = Find(siblings[k]);
        // The next WS_GROUP sibling starts another group and ends the scan.
        if (k > first && (s->style & WS_GROUP))
            break;
        // Only automatic radio buttons are collected. Plain BS_RADIOBUTTON siblings in the group
        // are never unchecked by a click.
        if (s->cls->kind == Kind::Button && (s->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            group.push_back(siblings[k]);
    }
    return group;
}

void SetCheck(HWND hwnd, int check)
{
    Guard g(Lock());
    if (Window *w = Find(hwnd))
        DataOf<ButtonData>(*w).check = check;
}

int GetCheck(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? DataOf<ButtonData>(*w).check : 0;
}

// What a click does: the automatic kinds change their state, then the parent hears of it.
void ButtonClicked(HWND hwnd)
{
    // The type is read under the lock and the lock is released again. SetCheck, GetCheck and
    // NotifyParent each run without it held here.
    DWORD type = ButtonType(hwnd);
    if (type == BS_GROUPBOX)
        return;
    if (type == BS_AUTOCHECKBOX)
        SetCheck(hwnd, GetCheck(hwnd) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    else if (type == BS_AUTO3STATE)
        SetCheck(hwnd, (GetCheck(hwnd) + 1) % 3);
    else if (type == BS_AUTORADIOBUTTON) {
        // The others in the group are unchecked first, then this one is checked, so exactly one
        // automatic radio ends up checked.
        for (HWND other : RadioGroup(hwnd))
            if (other != hwnd)
                SetCheck(other, BST_UNCHECKED);
        SetCheck(hwnd, BST_CHECKED);
    }
    // Every kind except group boxes notifies, plain push buttons included.
    NotifyParent(hwnd, BN_CLICKED);
}

// ---------------------------------------------------------------------------
// Static controls
// ---------------------------------------------------------------------------

struct StaticData : ControlData {
    // Set at WM_CREATE for SS_ICON statics or by STM_SETICON; reported by StaticIconOf.
    HICON icon = nullptr;
};

// ---------------------------------------------------------------------------
// Edits (and a combo box's edit part)
// ---------------------------------------------------------------------------

struct EditData : ControlData {
    // The most characters the text may hold; EM_LIMITTEXT changes it.
    size_t limit = 30000;
    // The offsets may run past the text or be reversed; ReplaceSelection clamps and orders them
    // before use.
    size_t selStart = 0;
    size_t selEnd = 0;
};

// The text and selection that an edit (or an edit part) keeps.
struct EditState {
    std::u16string *text;
    EditData *data;
};

// Replaces the selection with `insert` within the limit; false when nothing changed.
bool ReplaceSelection(std::u16string &text, EditData &d, std::u16string_view insert)
{
    // Clamped to the text and put in order, so a selection set backwards or beyond the end still
    // works.
    size_t a = std::min(d.selStart, text.size()), b = std::min(d.selEnd, text.size());
    if (a > b)
        std::swap(a, b);
    // The room left is the limit minus what remains after removing the selection, and 0 when that
    // already exceeds it. For example, limit 10, text 8 and a 2-character selection leave room 4,
    // so inserting "abcdef" keeps "abcd".
    size_t room = d.limit > text.size() - (b - a) ? d.limit - (text.size() - (b - a)) : 0;
    insert = insert.substr(0, std::min(insert.size(), room));
    // An empty selection with nothing to insert is no change, so callers send no notification.
    if (a == b && insert.empty())
        return false;
    text.replace(a, b - a, insert);
    // The caret lands just after the inserted text.
    d.selStart = d.selEnd = a + insert.size();
    return true;
}

// A typed character: true when the text changed.
bool TypeChar(std::u16string &text, EditData &d, WCHAR ch)
{
    if (ch == VK_BACK) {
        // Backspace with no selection first widens it over the character before the caret. At
        // offset 0 the selection stays empty and nothing changes.
        if (d.selStart == d.selEnd && d.selStart > 0)
            --d.selStart;
        return ReplaceSelection(text, d, u"");
    }
    // Other control characters are ignored; they neither change the text nor notify.
    if (ch < 0x20)
        return false;
    return ReplaceSelection(text, d, std::u16string_view(&ch, 1));
}

void SelectAll(std::u16string &text, EditData &d)
{
    d.selStart = 0;
    d.selEnd = text.size();
}

LRESULT EditCommon(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, WORD changeCode, bool *handled)
{
    *handled = true;
    // Messages not listed below end with handled false, so the caller's own switch gets them.
    switch (msg) {
    case WM_CHAR: {
        bool changed;
        {
            Guard g(Lock());
            Window *w = Find(hwnd);
            if (!w || (w->style & ES_READONLY))
                return 0;
            // The lock is released at the closing brace before NotifyParent, so the parent's
            // handler runs without it held.
            changed = TypeChar(w->text, DataOf<EditData>(*w), WCHAR(wp));
        }
        if (changed)
            NotifyParent(hwnd, changeCode);
        return 0;
    }
    case kMsgSelectAll: {
        // Focus is set before the lock is taken.
        SetFocus(hwnd);
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            SelectAll(w->text, DataOf<EditData>(*w));
        return 0;
    }
    case EM_SETSEL: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        EditData &d = DataOf<EditData>(*w);
        // A negative value means the end of the text; other values are clamped to the text length.
        auto clamp = [&](LPARAM v) { return v < 0 ? w->text.size() : std::min(size_t(v), w->text.size()); };
        // A start of -1 collapses the selection to its end, clamped to the text.
        if (LONG_PTR(wp) == -1) {
            d.selStart = d.selEnd = std::min(d.selEnd, w->text.size());
        } else {
            d.selStart = clamp(LPARAM(wp));
            d.selEnd = clamp(lp);
        }
        return 0;
    }
    case EM_GETSEL: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        EditData &d = DataOf<EditData>(*w);
        if (wp)
            *reinterpret_cast<DWORD *>(wp) = DWORD(d.selStart);
        if (lp)
            *reinterpret_cast<DWORD *>(lp) = DWORD(d.selEnd);
        // The packed result truncates each offset to 16 bits; the DWORD out-pointers get the full
        // values.
        return MAKELONG(WORD(d.selStart), WORD(d.selEnd));
    }
    case EM_LIMITTEXT: {
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            DataOf<EditData>(*w).limit = wp ? size_t(wp) : 0x7FFFFFFE;
        return 0;
    }
    case EM_GETLIMITTEXT: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        return w ? LRESULT(DataOf<EditData>(*w).limit) : 0;
    }
    case EM_REPLACESEL: {
        bool changed;
        {
            Guard g(Lock());
            Window *w = Find(hwnd);
            if (!w)
                return 0;
            // A null lp inserts nothing, which just deletes the selection.
            changed = ReplaceSelection(w->text, DataOf<EditData>(*w),
                                       lp ? reinterpret_cast<LPCWSTR>(lp) : u"");
        }
        if (changed)
            NotifyParent(hwnd, changeCode);
        return 0;
    }
    }
    *handled = false;
    return 0;
}

// ---------------------------------------------------------------------------
// List boxes and combo boxes
// ---------------------------------------------------------------------------

struct ListItem {
    std::u16string text;
    // The value LB_SETITEMDATA or CB_SETITEMDATA stored for the item, 0 until set.
    LPARAM data = 0;
};

struct ListData : EditData {
    std::vector<ListItem> items;
    // Index of the selected item, or -1 when none.
    int sel = -1;
    // Whether a combo box's list is open; only CB_SHOWDROPDOWN changes it.
    bool dropped = false;
};

// Height of a list row in pixels. A click at y 30 picks item 30 / 13 = 2.
constexpr int kItemHeight = 13;

// Case-insensitive search from the item after `start`, wrapping round to
// `start` itself; -1 (or a start out of range) searches from the top.
int FindItem(const std::vector<ListItem> &items, LONG_PTR start, std::u16string_view text,
             bool exact)
{
    int n = int(items.size());
    if (n == 0)
        return -1;
    // Any start below -1 or past the end is treated as -1.
    if (start < -1 || start >= n)
        start = -1;
    for (int k = 1; k <= n; ++k) {
        // With n 5 and start 3, items 4, 0, 1, 2 and 3 are checked in that order; with start -1,
        // items 0 to 4.
        int i = int((start + k) % n);
        std::u16string_view item = items[i].text;
        if (exact ? EqualNoCase(item, text)
                  : item.size() >= text.size() && EqualNoCase(item.substr(0, text.size()), text))
            return i;
    }
    return -1;
}

int SortedPosition(const std::vector<ListItem> &items, std::u16string_view text)
{
    // upper_bound puts a new item after those equal to it with case ignored. Adding "B" to "a",
    // "b", "b" gives position 3.
    auto it = std::upper_bound(items.begin(), items.end(), text, [](std::u16string_view t, const ListItem &i) {
        return CompareNoCase(t, i.text) < 0;
    });
    return int(it - items.begin());
}

// The list messages both list boxes and combo boxes take, by their own numbers.
struct ListMessages {
    // select is 0 for list boxes, which have no select-string message. ListCommon tests that
    // before comparing.
    UINT add, insert, del, reset, count, getText, getTextLen, setSel, getSel, find, findExact,
        getData, setData, select;
    LRESULT err;
    DWORD sortStyle;
    WORD selChange;
};

constexpr ListMessages kListBox{LB_ADDSTRING,  LB_INSERTSTRING, LB_DELETESTRING,    LB_RESETCONTENT,
                                LB_GETCOUNT,   LB_GETTEXT,      LB_GETTEXTLEN,      LB_SETCURSEL,
                                LB_GETCURSEL,  LB_FINDSTRING,   LB_FINDSTRINGEXACT, LB_GETITEMDATA,
                                LB_SETITEMDATA, 0,              LB_ERR,             LBS_SORT,
                                LBN_SELCHANGE};
constexpr ListMessages kComboBox{CB_ADDSTRING,  CB_INSERTSTRING, CB_DELETESTRING,    CB_RESETCONTENT,
                                 CB_GETCOUNT,   CB_GETLBTEXT,    CB_GETLBTEXTLEN,    CB_SETCURSEL,
                                 CB_GETCURSEL,  CB_FINDSTRING,   CB_FINDSTRINGEXACT, CB_GETITEMDATA,
                                 CB_SETITEMDATA, CB_SELECTSTRING, CB_ERR,            CBS_SORT,
                                 CBN_SELCHANGE};

// With Lock() held: a combo box's text follows its selection.
void SyncComboText(Window &w, ListData &d)
{
    if (w.cls->kind != Kind::ComboBox)
        return;
    // A combo box's text becomes the selected item's text, or empty with no selection, and all of
    // it is selected.
    w.text = d.sel >= 0 ? d.items[d.sel].text : u"";
    d.selStart = 0;
    d.selEnd = w.text.size();
}

LRESULT ListCommon(HWND hwnd, const ListMessages &m, UINT msg, WPARAM wp, LPARAM lp, bool *handled)
{
    *handled = true;
    Guard g(Lock());
    Window *w = Find(hwnd);
    if (!w)
        return m.err;
    ListData &d = DataOf<ListData>(*w);
    int n = int(d.items.size());
    // Valid indices are 0 to n-1, where n is the count before this message changes anything.
    auto valid = [&](WPARAM i) { return LONG_PTR(i) >= 0 && LONG_PTR(i) < n; };
    if (msg == m.add || msg == m.insert) {
        std::u16string text = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
        int at;
        if (msg == m.add)
            at = (w->style & m.sortStyle) ? SortedPosition(d.items, text) : n;
        else if (LONG_PTR(wp) == -1)
            at = n;
        else if (LONG_PTR(wp) < 0 || LONG_PTR(wp) > n)
            return m.err;
        else
            at = int(wp);
        d.items.insert(d.items.begin() + at, ListItem{text, 0});
        // The selection index moves with the item it named, so it stays on the same entry.
        if (d.sel >= at)
            ++d.sel;
        return at;
    }
    if (msg == m.del) {
        if (!valid(wp))
            return m.err;
        d.items.erase(d.items.begin() + LONG_PTR(wp));
        // Deleting the selected item leaves no selection; a later item's index drops by one.
        if (d.sel == int(wp))
            d.sel = -1;
        else if (d.sel > int(wp))
            --d.sel;
        // Returns the number of items left.
        return LRESULT(d.items.size());
    }
    if (msg == m.reset) {
        d.items.clear();
        d.sel = -1;
        SyncComboText(*w, d);
        return 0;
    }
    if (msg == m.count)
        return n;
    if (msg == m.getText) {
        if (!valid(wp))
            return m.err;
        const std::u16string &t = d.items[wp].text;
        if (lp) {
            // Copies the text and a terminating zero, so the caller's buffer must hold the length
            // plus one.
            std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(lp));
            reinterpret_cast<LPWSTR>(lp)[t.size()] = 0;
        }
        return LRESULT(t.size());
    }
    if (msg == m.getTextLen)
        return valid(wp) ? LRESULT(d.items[wp].text.size()) : m.err;
    if (msg == m.setSel) {
        // -1 or an index out of range clears the selection and reports an error.
        d.sel = valid(wp) ? int(wp) : -1;
        SyncComboText(*w, d);
        // An index out of range gives -1 and the error value.
        return d.sel >= 0 ? d.sel : m.err;
    }
    if (msg == m.getSel)
        return d.sel >= 0 ? d.sel : m.err;
    if (msg == m.find || msg == m.findExact || (m.select && msg == m.select)) {
        int i = FindItem(d.items, LONG_PTR(wp), lp ? reinterpret_cast<LPCWSTR>(lp) : u"",
                         msg == m.findExact);
        // Only the select-string message changes the selection; the find messages just return the
        // index.
        if (msg == m.select && i >= 0) {
            d.sel = i;
            SyncComboText(*w, d);
        }
        return i >= 0 ? i : m.err;
    }
    if (msg == m.getData)
        return valid(wp) ? d.items[wp].data : m.err;
    if (msg == m.setData) {
        if (!valid(wp))
            return m.err;
        d.items[wp].data = lp;
        return 0;
    }
    *handled = false;
    return 0;
}

// Selects an item as the user does; true when the selection changed.
bool UserSelect(HWND hwnd, int index)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    if (!w)
        return false;
    ListData &d = DataOf<ListData>(*w);
    // An index out of range is refused and leaves the selection as it was.
    if (index < 0 || index >= int(d.items.size()))
        return false;
    // Reports a change only when the index differs, so picking the selected item again sends no
    // notification.
    bool changed = d.sel != index;
    d.sel = index;
    SyncComboText(*w, d);
    return changed;
}

int SelectionOf(HWND hwnd)
{
    Guard g(Lock());
    Window *w = Find(hwnd);
    return w ? DataOf<ListData>(*w).sel : -1;
}

} // namespace

int ButtonCheckOf(HWND button)
{
    Guard g(Lock());
    Window *w = Find(button);
    // Returns -1 for anything that is not a button and 0 for buttons that cannot be checked.
    if (!w || w->cls->kind != Kind::Button)
        return -1;
    return IsCheckable(w->style & BS_TYPEMASK) ? DataOf<ButtonData>(*w).check : 0;
}

std::vector<std::u16string> ListItemsOf(Window &w)
{
    std::vector<std::u16string> out;
    if (w.cls->kind == Kind::ListBox || w.cls->kind == Kind::ComboBox)
        for (auto &item : DataOf<ListData>(w).items)
            out.push_back(item.text);
    return out;
}

int ListSelectionOf(Window &w)
{
    return w.cls->kind == Kind::ListBox || w.cls->kind == Kind::ComboBox ? DataOf<ListData>(w).sel
                                                                         : -1;
}

bool ListDroppedOf(Window &w)
{
    return w.cls->kind == Kind::ComboBox && DataOf<ListData>(w).dropped;
}

HICON StaticIconOf(Window &w)
{
    return w.cls->kind == Kind::Static ? DataOf<StaticData>(w).icon : nullptr;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // The type is read once under the lock, before the message is handled.
    DWORD type = ButtonType(hwnd);
    switch (msg) {
    case WM_GETDLGCODE:
        if (type == BS_GROUPBOX)
            return DLGC_STATIC;
        if (IsRadio(type))
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (type == BS_PUSHBUTTON)
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        return DLGC_BUTTON;
    case BM_GETCHECK:
        return IsCheckable(type) ? GetCheck(hwnd) : 0;
    case BM_SETCHECK:
        if (IsCheckable(type))
            SetCheck(hwnd, int(wp) & (type == BS_3STATE || type == BS_AUTO3STATE ? 3 : 1));
        return 0;
    case BM_GETSTATE: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        ButtonData &d = DataOf<ButtonData>(*w);
        return (IsCheckable(type) ? d.check : 0) | (d.pushed ? BST_PUSHED : 0);
    }
    case BM_SETSTATE: {
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            DataOf<ButtonData>(*w).pushed = wp != 0;
        return 0;
    }
    case BM_SETSTYLE: {
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            w->style = (w->style & ~0xFFFFu) | LOWORD(wp);
        return 0;
    }
    case BM_CLICK:
        ButtonClicked(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (type == BS_GROUPBOX)
            return 0;
        // Group boxes ignore the mouse. Other buttons take focus and become pushed until the
        // button-up.
        SetFocus(hwnd);
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            DataOf<ButtonData>(*w).pushed = true;
        return 0;
    }
    case WM_LBUTTONUP: {
        bool wasPushed = false;
        {
            Guard g(Lock());
            if (Window *w = Find(hwnd)) {
                ButtonData &d = DataOf<ButtonData>(*w);
                wasPushed = d.pushed;
                d.pushed = false;
            }
        }
        RECT r;
        GetClientRect(hwnd, &r);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        // A click counts only if the button was pushed and the release lands inside the client
        // area; releasing outside cancels it.
        if (wasPushed && p.x >= 0 && p.y >= 0 && p.x < r.right && p.y < r.bottom)
            ButtonClicked(hwnd);
        return 0;
    }
    case WM_KEYUP:
        // Releasing the space bar clicks whichever kind of button this is.
        if (wp == VK_SPACE)
            ButtonClicked(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        auto *cs = reinterpret_cast<CREATESTRUCTW *>(lp);
        // An SS_ICON static loads its icon, named by the window text, from the creating instance.
        if ((DWORD(cs->style) & SS_TYPEMASK) == SS_ICON && cs->lpszName) {
            HICON icon = LoadIconW(cs->hInstance, cs->lpszName);
            Guard g(Lock());
            if (Window *w = Find(hwnd))
                DataOf<StaticData>(*w).icon = icon;
        }
        return 0;
    }
    case STM_SETICON:
    case STM_GETICON: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        HICON &icon = DataOf<StaticData>(*w).icon;
        HICON old = icon;
        if (msg == STM_SETICON)
            icon = reinterpret_cast<HICON>(wp);
        // Both messages return the icon held before; only STM_SETICON replaces it.
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    bool handled;
    // The shared edit messages are handled first, reporting changes as EN_CHANGE.
    LRESULT r = EditCommon(hwnd, msg, wp, lp, EN_CHANGE, &handled);
    if (handled)
        return r;
    switch (msg) {
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        Guard g(Lock());
        Window *w = Find(hwnd);
        // A multiline edit asks for all keys, Enter included.
        if (w && (w->style & ES_MULTILINE))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case EM_SETREADONLY: {
        Guard g(Lock());
        if (Window *w = Find(hwnd)) {
            if (wp)
                w->style |= ES_READONLY;
            else
                w->style &= ~DWORD(ES_READONLY);
        }
        return TRUE;
    }
    case WM_SETTEXT: {
        // DefWindowProcW stores the text. The caret then goes to the start, and EN_CHANGE is sent
        // even when the text is the same.
        DefWindowProcW(hwnd, msg, wp, lp);
        {
            Guard g(Lock());
            if (Window *w = Find(hwnd)) {
                EditData &d = DataOf<EditData>(*w);
                d.selStart = d.selEnd = 0;
            }
        }
        NotifyParent(hwnd, EN_CHANGE);
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    bool handled;
    LRESULT r = ListCommon(hwnd, kListBox, msg, wp, lp, &handled);
    if (handled)
        return r;
    auto notify = [&] {
        Guard g(Lock());
        Window *w = Find(hwnd);
        return w && (w->style & LBS_NOTIFY);
    };
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case kMsgChoose: {
        SetFocus(hwnd);
        // kMsgChoose carries the item index in wp; a mouse click maps its y to a row.
        int index = msg == kMsgChoose ? int(wp) : GET_Y_LPARAM(lp) / kItemHeight;
        // LBN_SELCHANGE is sent only when the selection really changed and the list has
        // LBS_NOTIFY.
        if (UserSelect(hwnd, index) && notify())
            NotifyParent(hwnd, LBN_SELCHANGE);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_UP || wp == VK_DOWN) {
            int sel = SelectionOf(hwnd);
            // Up from item 0 stays at 0, and down past the last item is refused. With no selection
            // (-1), both keys pick item 0.
            if (UserSelect(hwnd, wp == VK_UP ? std::max(sel - 1, 0) : sel + 1) && notify())
                NotifyParent(hwnd, LBN_SELCHANGE);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    bool handled;
    LRESULT r = ListCommon(hwnd, kComboBox, msg, wp, lp, &handled);
    if (handled)
        return r;
    auto hasEdit = [&] {
        Guard g(Lock());
        Window *w = Find(hwnd);
        // Tests the low two style bits; a CBS_DROPDOWNLIST combo has no edit part, so editing
        // messages are declined.
        return w && (w->style & 3) != CBS_DROPDOWNLIST;
    };
    auto setDropped = [&](bool dropped) {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return false;
        bool &d = DataOf<ListData>(*w).dropped;
        bool changed = d != dropped;
        d = dropped;
        return changed;
    };
    switch (msg) {
    case WM_CREATE: {
        Guard g(Lock());
        if (Window *w = Find(hwnd))
            DataOf<ListData>(*w);
        return 0;
    }
    case WM_GETDLGCODE:
        // An open list takes Enter and Esc itself.
        return DLGC_WANTARROWS | DLGC_WANTCHARS |
               (SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0) ? DLGC_WANTALLKEYS : 0);
    case WM_CHAR:
    case kMsgSelectAll:
    case EM_SETSEL:
    case CB_LIMITTEXT: {
        if (!hasEdit())
            return msg == CB_LIMITTEXT ? TRUE : 0;
        // CB_LIMITTEXT becomes EM_LIMITTEXT, and typed changes are reported as CBN_EDITCHANGE.
        EditCommon(hwnd, msg == CB_LIMITTEXT ? UINT(EM_LIMITTEXT) : msg, wp, lp, CBN_EDITCHANGE,
                   &handled);
        if (msg == WM_CHAR) {
            // Typed text selects the entry it names, or none.
            Guard g(Lock());
            if (Window *w = Find(hwnd)) {
                ListData &d = DataOf<ListData>(*w);
                // The selection follows an exact match of the whole text with case ignored, or -1.
                // SyncComboText is not called, so the typed text stays.
                d.sel = FindItem(d.items, -1, w->text, true);
            }
        }
        return msg == CB_LIMITTEXT ? TRUE : 0;
    }
    case CB_SHOWDROPDOWN:
        // CBN_DROPDOWN or CBN_CLOSEUP is sent only when the open state actually changes.
        if (setDropped(wp != 0))
            NotifyParent(hwnd, wp ? CBN_DROPDOWN : CBN_CLOSEUP);
        return TRUE;
    case CB_GETDROPPEDSTATE: {
        Guard g(Lock());
        Window *w = Find(hwnd);
        return w && DataOf<ListData>(*w).dropped;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        // A click toggles the list. Closing it this way sends CBN_SELENDCANCEL before the list
        // closes.
        bool open = !SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0);
        if (!open)
            NotifyParent(hwnd, CBN_SELENDCANCEL);
        SendMessageW(hwnd, CB_SHOWDROPDOWN, open, 0);
        return 0;
    }
    case kMsgChoose: {
        // The user opens the list and picks an entry.
        SetFocus(hwnd);
        // The order is open (CBN_DROPDOWN), then CBN_SELCHANGE if the pick changed, then
        // CBN_SELENDOK every time, then close (CBN_CLOSEUP).
        SendMessageW(hwnd, CB_SHOWDROPDOWN, TRUE, 0);
        if (UserSelect(hwnd, int(wp)))
            NotifyParent(hwnd, CBN_SELCHANGE);
        NotifyParent(hwnd, CBN_SELENDOK);
        SendMessageW(hwnd, CB_SHOWDROPDOWN, FALSE, 0);
        return 0;
    }
    case WM_KEYDOWN:
        if ((wp == VK_RETURN || wp == VK_ESCAPE) && SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0)) {
            // Enter takes the list's selection as it stands (none after
            // typed text that names no entry), Esc abandons it.
            NotifyParent(hwnd, wp == VK_RETURN ? CBN_SELENDOK : CBN_SELENDCANCEL);
            SendMessageW(hwnd, CB_SHOWDROPDOWN, FALSE, 0);
            return 0;
        }
        if (wp == VK_UP || wp == VK_DOWN) {
            int sel = SelectionOf(hwnd);
            // Arrow keys change the selection whether or not the list is open, and each change
            // sends both CBN_SELCHANGE and CBN_SELENDOK.
            if (UserSelect(hwnd, wp == VK_UP ? std::max(sel - 1, 0) : sel + 1)) {
                NotifyParent(hwnd, CBN_SELCHANGE);
                NotifyParent(hwnd, CBN_SELENDOK);
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace hosted::gwes
