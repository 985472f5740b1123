// The list view control in report mode (columns, items with images and data, selection, searches) and image lists.
#include "gwes_internal.h"

#include <hosted/text.h>

#include <algorithm>

namespace hosted::gwes {
namespace {

// ---------------------------------------------------------------------------
// Image lists
// ---------------------------------------------------------------------------

struct ImageListData {
    // The size every image is stored at; ImageList_ReplaceIcon stamps it onto each copy.
    int cx;
    int cy;
    // Indexed by position; ImageList_ReplaceIcon either appends to it or overwrites a slot.
    std::vector<IconPicture> images;
};

// Has its own mutex, separate from Lock(). Code that holds Lock() takes this mutex inside it,
// while the ImageList_* functions take only this mutex.
struct ImageLists {
    std::mutex mutex;
    std::map<HIMAGELIST, ImageListData> lists;
    // Handles come from this counter, which grows by 4 per list, so a destroyed list's handle is
    // never handed out again.
    uintptr_t next = 0x40000;
};

ImageLists &Lists()
{
    static auto *lists = new ImageLists;
    return *lists;
}

// ---------------------------------------------------------------------------
// List view
// ---------------------------------------------------------------------------

struct LvColumn {
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    std::u16string text;
    // Which of each item's texts this column shows. It defaults to the column's position when the
    // column is inserted.
    int subItem = 0;
};

struct LvItem {
    // Grown on demand by TextOf, so it may be shorter than the number of columns.
    std::vector<std::u16string> texts; // by subitem
    // -1 means the item has no image; ListViewContents only looks up images that are 0 or more.
    int image = -1;
    LPARAM param = 0;
    UINT state = 0;
};

struct ListViewData : ControlData {
    std::vector<LvColumn> columns;
    std::vector<LvItem> items;
    // Indexed by LVSIL_* value, up to LVSIL_STATE; the small list supplies row images and extra
    // width in AutoWidth.
    HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
};

// Used to map a click's y to a row: with a header, y=53 gives (53-18)/17 = row 2.
constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = 18;

// Even reads grow the item's texts, so any subitem asked for afterwards exists as an empty string.
std::u16string &TextOf(LvItem &item, int subItem)
{
    if (item.texts.size() <= size_t(subItem))
        item.texts.resize(subItem + 1);
    return item.texts[subItem];
}

// With Lock() held: the state change of one item, keeping a single
// selection for LVS_SINGLESEL.
void SetState(Window &w, ListViewData &d, int index, UINT state, UINT mask)
{
    // Clears only the bits in mask and copies those bits from state, leaving every other bit as it
    // was.
    auto apply = [&](int i) {
        LvItem &item = d.items[i];
        item.state = (item.state & ~mask) | (state & mask);
    };
    // A negative index applies the change to all items, without the single-selection or
    // single-focus rules below.
    if (index < 0) {
        for (int i = 0; i < int(d.items.size()); ++i)
            apply(i);
        return;
    }
    // With LVS_SINGLESEL, selecting item 0 while item 2 is selected first clears item 2, so only
    // item 0 ends up selected.
    if ((w.style & LVS_SINGLESEL) && (mask & state & LVIS_SELECTED))
        for (auto &item : d.items)
            item.state &= ~UINT(LVIS_SELECTED);
    // Focus is exclusive whatever the style: focusing one item removes focus from all the others.
    if ((mask & state & LVIS_FOCUSED))
        for (auto &item : d.items)
            item.state &= ~UINT(LVIS_FOCUSED);
    apply(index);
}

// Text can go to any subitem, but image, param and state belong only to subitem 0. A null text
// pointer leaves the text unchanged.
void FillItem(LvItem &item, const LVITEMW &lv)
{
    if ((lv.mask & LVIF_TEXT) && lv.pszText)
        TextOf(item, lv.iSubItem) = lv.pszText;
    if (lv.iSubItem != 0)
        return;
    if (lv.mask & LVIF_IMAGE)
        item.image = lv.iImage;
    if (lv.mask & LVIF_PARAM)
        item.param = lv.lParam;
    if (lv.mask & LVIF_STATE)
        item.state = (item.state & ~lv.stateMask) | (lv.state & lv.stateMask);
}

// Width is the widest text of the column's subitem, plus the small image width and 4 for column 0,
// plus 12. Texts 60 wide with 16-wide images give 92; with a header 100 wide the result is max(92,
// 112) = 112.
int AutoWidth(ListViewData &d, int column, const DialogFont &font, bool header)
{
    int subItem = d.columns[column].subItem;
    int widest = 0;
    for (auto &item : d.items)
        widest = std::max(widest, TextWidth(TextOf(item, subItem), font));
    if (column == 0 && d.images[LVSIL_SMALL]) {
        // Taken inside Lock(), which the caller holds.
        std::lock_guard<std::mutex> lock(Lists().mutex);
        auto it = Lists().lists.find(d.images[LVSIL_SMALL]);
        if (it != Lists().lists.end())
            widest += it->second.cx + 4;
    }
    widest += 12;
    if (header)
        widest = std::max(widest, TextWidth(d.columns[column].text, font) + 12);
    return widest;
}

// handled is set up front and cleared only for messages that are not listed, so ListViewProc falls
// through only for those. A window that is gone still counts as handled and returns 0.
LRESULT ListViewMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool *handled)
{
    *handled = true;
    Guard g(Lock());
    Window *w = Find(hwnd);
    if (!w)
        return 0;
    ListViewData &d = DataOf<ListViewData>(*w);
    int n = int(d.items.size());
    // Checks against the item count taken on entry.
    auto valid = [&](LONG_PTR i) { return i >= 0 && i < n; };
    switch (msg) {
    case LVM_GETITEMCOUNT:
        return n;
    case LVM_INSERTITEMW: {
        auto *lv = reinterpret_cast<const LVITEMW *>(lp);
        if (!lv || lv->iSubItem != 0)
            return -1;
        // An out-of-range position is clamped: with 3 items, iItem 10 appends at 3 and -2 inserts
        // at 0.
        int at = std::clamp(lv->iItem, 0, n);
        LvItem item;
        FillItem(item, *lv);
        d.items.insert(d.items.begin() + at, item);
        return at;
    }
    case LVM_SETITEMW: {
        auto *lv = reinterpret_cast<const LVITEMW *>(lp);
        if (!lv || !valid(lv->iItem))
            return FALSE;
        FillItem(d.items[lv->iItem], *lv);
        return TRUE;
    }
    case LVM_SETITEMTEXTW: {
        auto *lv = reinterpret_cast<const LVITEMW *>(lp);
        // Here the item index comes from wp rather than iItem, and a null text empties the
        // subitem.
        if (!lv || !valid(LONG_PTR(wp)))
            return FALSE;
        TextOf(d.items[wp], lv->iSubItem) = lv->pszText ? lv->pszText : u"";
        return TRUE;
    }
    case LVM_GETITEMW: {
        auto *lv = reinterpret_cast<LVITEMW *>(lp);
        if (!lv || !valid(lv->iItem))
            return FALSE;
        LvItem &item = d.items[lv->iItem];
        if (lv->mask & LVIF_TEXT)
            CopyOut(TextOf(item, lv->iSubItem), lv->pszText, lv->cchTextMax);
        if (lv->mask & LVIF_IMAGE)
            lv->iImage = item.image;
        if (lv->mask & LVIF_PARAM)
            lv->lParam = item.param;
        if (lv->mask & LVIF_STATE)
            lv->state = item.state & lv->stateMask;
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto *lv = reinterpret_cast<LVITEMW *>(lp);
        if (!lv || !valid(LONG_PTR(wp)))
            return 0;
        return CopyOut(TextOf(d.items[wp], lv->iSubItem), lv->pszText, lv->cchTextMax);
    }
    case LVM_DELETEITEM:
        if (!valid(LONG_PTR(wp)))
            return FALSE;
        d.items.erase(d.items.begin() + LONG_PTR(wp));
        return TRUE;
    case LVM_DELETEALLITEMS:
        d.items.clear();
        return TRUE;
    case LVM_SETITEMSTATE: {
        auto *lv = reinterpret_cast<const LVITEMW *>(lp);
        // wp of -1 changes every item.
        if (!lv || (LONG_PTR(wp) != -1 && !valid(LONG_PTR(wp))))
            return FALSE;
        SetState(*w, d, int(LONG_PTR(wp)), lv->state, lv->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        // lp is the mask of state bits to report.
        return valid(LONG_PTR(wp)) ? LRESULT(d.items[wp].state & UINT(lp)) : 0;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(d.items.begin(), d.items.end(),
                             [](const LvItem &i) { return i.state & LVIS_SELECTED; });
    case LVM_GETNEXTITEM: {
        // Only the selected and focused flags are honoured. With neither, the next item after wp
        // is returned; wp of -1 starts the search at item 0.
        UINT flags = UINT(lp) & (LVNI_SELECTED | LVNI_FOCUSED);
        for (int i = int(LONG_PTR(wp)) + 1; i < n; ++i)
            if (i >= 0 && (d.items[i].state & flags) == flags)
                return i;
        return -1;
    }
    case LVM_FINDITEMW: {
        auto *find = reinterpret_cast<const LVFINDINFOW *>(lp);
        if (!find || n == 0)
            return -1;
        int start = int(LONG_PTR(wp));
        // A start outside -1..n-1 is treated as -1, which means searching from the first item.
        if (start < -1 || start >= n)
            start = -1;
        // Without wrap only the items after start are searched; with wrap all n are, ending at
        // start itself. For n=5 and start=3, no wrap checks item 4, while wrap checks 4, 0, 1, 2,
        // 3.
        int span = (find->flags & LVFI_WRAP) ? n : n - 1 - start;
        for (int k = 1; k <= span; ++k) {
            int i = (start + k) % n;
            LvItem &item = d.items[i];
            bool match;
            // A param search takes precedence; otherwise only subitem 0 text is compared,
            // case-insensitively, as a prefix for LVFI_PARTIAL or as the whole text otherwise.
            if (find->flags & LVFI_PARAM) {
                match = item.param == find->lParam;
            } else {
                std::u16string_view want = find->psz ? find->psz : u"";
                std::u16string_view text = TextOf(item, 0);
                match = (find->flags & LVFI_PARTIAL)
                            ? text.size() >= want.size() && EqualNoCase(text.substr(0, want.size()), want)
                            : EqualNoCase(text, want);
            }
            if (match)
                return i;
        }
        return -1;
    }
    case LVM_INSERTCOLUMNW: {
        auto *col = reinterpret_cast<const LVCOLUMNW *>(lp);
        if (!col)
            return -1;
        // Clamped like item inserts; the subitem defaults to this clamped position.
        int at = std::clamp(int(LONG_PTR(wp)), 0, int(d.columns.size()));
        LvColumn c;
        if (col->mask & LVCF_FMT)
            c.fmt = col->fmt;
        if (col->mask & LVCF_WIDTH)
            c.cx = col->cx;
        if ((col->mask & LVCF_TEXT) && col->pszText)
            c.text = col->pszText;
        c.subItem = (col->mask & LVCF_SUBITEM) ? col->iSubItem : at;
        d.columns.insert(d.columns.begin() + at, c);
        return at;
    }
    case LVM_DELETECOLUMN:
        // The remaining columns keep their subItem, so they still show the same texts.
        if (LONG_PTR(wp) < 0 || size_t(wp) >= d.columns.size())
            return FALSE;
        d.columns.erase(d.columns.begin() + LONG_PTR(wp));
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        // Returns 0 for a column that does not exist.
        return size_t(wp) < d.columns.size() ? d.columns[wp].cx : 0;
    case LVM_SETCOLUMNWIDTH: {
        if (size_t(wp) >= d.columns.size())
            return FALSE;
        // Read as a signed short so the negative autosize values are recognised.
        int cx = short(LOWORD(lp));
        if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER)
            cx = AutoWidth(d, int(wp), w->font, cx == LVSCW_AUTOSIZE_USEHEADER);
        d.columns[wp].cx = cx;
        return TRUE;
    }
    case LVM_SETIMAGELIST: {
        // The previous list is returned to the caller and is not destroyed here.
        if (wp > LVSIL_STATE)
            return 0;
        HIMAGELIST old = d.images[wp];
        d.images[wp] = reinterpret_cast<HIMAGELIST>(lp);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return wp <= LVSIL_STATE ? reinterpret_cast<LRESULT>(d.images[wp]) : 0;
    // Accepted and ignored, returning 0.
    case LVM_ENSUREVISIBLE:
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return 0;
    }
    *handled = false;
    return 0;
}

// The user picks an item: it becomes the one selected and focused item.
void UserPick(HWND hwnd, int index)
{
    NMLISTVIEW nm{};
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return;
        ListViewData &d = DataOf<ListViewData>(*w);
        if (index < 0 || index >= int(d.items.size()))
            return;
        nm.uOldState = d.items[index].state;
        for (auto &item : d.items)
            item.state &= ~UINT(LVIS_SELECTED | LVIS_FOCUSED);
        d.items[index].state |= LVIS_SELECTED | LVIS_FOCUSED;
        nm.uNewState = d.items[index].state;
        nm.lParam = d.items[index].param;
    }
    nm.hdr.code = LVN_ITEMCHANGED;
    nm.iItem = index;
    nm.uChanged = LVIF_STATE;
    NotifyParentHdr(hwnd, nm.hdr);
    NMHDR click{};
    click.code = NM_CLICK;
    NotifyParentHdr(hwnd, click);
}

} // namespace

// Gives each item's subitem 0 text, or an empty string for an item without text; a window that is
// not a list view gives none.
std::vector<std::u16string> ListViewItems(Window &w)
{
    std::vector<std::u16string> out;
    if (w.cls->kind == Kind::ListView)
        for (auto &item : DataOf<ListViewData>(w).items)
            out.push_back(item.texts.empty() ? u"" : item.texts[0]);
    return out;
}

// Returns the first selected item, or -1 when none is selected or the window is not a list view.
int ListViewSelection(Window &w)
{
    if (w.cls->kind != Kind::ListView)
        return -1;
    auto &items = DataOf<ListViewData>(w).items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].state & LVIS_SELECTED)
            return int(i);
    return -1;
}

int ListViewImageOf(Window &w, int index)
{
    if (w.cls->kind != Kind::ListView)
        return -1;
    auto &items = DataOf<ListViewData>(w).items;
    return index >= 0 && index < int(items.size()) ? items[index].image : -1;
}

// Each row gets one text per column, in column order and chosen by the column's subItem. Missing
// texts are read as empty without growing the item.
ListViewPicture ListViewContents(Window &w)
{
    ListViewPicture p;
    ListViewData &d = DataOf<ListViewData>(w);
    for (auto &c : d.columns)
        p.columns.push_back({c.text, c.cx, c.subItem});
    for (auto &item : d.items) {
        ListViewPicture::Row row;
        for (auto &c : d.columns)
            row.texts.push_back(item.texts.size() > size_t(c.subItem) ? item.texts[c.subItem] : u"");
        row.selected = item.state & LVIS_SELECTED;
        // Left empty when the small list or the index no longer exists.
        if (item.image >= 0)
            row.image = ImageOf(d.images[LVSIL_SMALL], item.image);
        p.rows.push_back(row);
    }
    return p;
}

// Returns a copy taken under the image-list mutex, or nullopt for an unknown list or an index out
// of range.
std::optional<IconPicture> ImageOf(HIMAGELIST list, int index)
{
    std::lock_guard<std::mutex> lock(Lists().mutex);
    auto it = Lists().lists.find(list);
    if (it == Lists().lists.end() || index < 0 || index >= int(it->second.images.size()))
        return std::nullopt;
    return it->second.images[index];
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    bool handled;
    LRESULT r = ListViewMessage(hwnd, msg, wp, lp, &handled);
    if (handled)
        return r;
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // The handles are copied under Lock() and destroyed after it is released. If one list fills
    // two slots, the second destroy finds nothing and returns FALSE.
    case WM_DESTROY: {
        // The control owns its image lists unless they are shared.
        HIMAGELIST owned[3] = {};
        {
            Guard g(Lock());
            Window *w = Find(hwnd);
            if (w && !(w->style & LVS_SHAREIMAGELISTS)) {
                ListViewData &d = DataOf<ListViewData>(*w);
                std::copy(std::begin(d.images), std::end(d.images), owned);
            }
        }
        for (HIMAGELIST list : owned)
            if (list)
                ImageList_Destroy(list);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // kMsgChoose carries the index in wp, while a mouse press works it out from y. A row past the
    // last item is ignored by UserPick.
    case kMsgChoose: {
        SetFocus(hwnd);
        int index = int(wp);
        if (msg == WM_LBUTTONDOWN) {
            Guard g(Lock());
            Window *w = Find(hwnd);
            int header = w && !(w->style & LVS_NOCOLUMNHEADER) ? kHeaderHeight : 0;
            index = (GET_Y_LPARAM(lp) - header) / kRowHeight;
        }
        UserPick(hwnd, index);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_UP || wp == VK_DOWN) {
            int sel;
            {
                Guard g(Lock());
                Window *w = Find(hwnd);
                sel = w ? ListViewSelection(*w) : -1;
            }
            // Up from row 0 stays on row 0, and down past the last row changes nothing. With no
            // selection, both keys pick row 0.
            UserPick(hwnd, wp == VK_UP ? std::max(sel - 1, 0) : sel + 1);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace hosted::gwes

using namespace hosted::gwes;

// The flags and growth arguments are ignored; a size that is not positive fails with
// ERROR_INVALID_PARAMETER.
extern "C" HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ImageLists &l = Lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto h = reinterpret_cast<HIMAGELIST>(l.next);
    l.next += 4;
    l.lists.emplace(h, ImageListData{cx, cy, {}});
    return h;
}

// Returns FALSE for a handle that is unknown or already destroyed.
extern "C" BOOL ImageList_Destroy(HIMAGELIST himl)
{
    ImageLists &l = Lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.lists.erase(himl) ? TRUE : FALSE;
}

extern "C" int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon)
{
    // The icon is read before the image-list mutex is taken.
    std::optional<IconPicture> icon = IconOf(hicon);
    ImageLists &l = Lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.lists.find(himl);
    if (it == l.lists.end() || !icon)
        return -1;
    auto &images = it->second.images;
    // The image list keeps its own copy at its own size.
    IconPicture copy{icon->image, it->second.cx, it->second.cy};
    // An index of -1 appends the icon and returns its new index; any other index must name an
    // existing slot, which is overwritten.
    if (i == -1) {
        images.push_back(copy);
        return int(images.size() - 1);
    }
    if (i < 0 || i >= int(images.size()))
        return -1;
    images[i] = copy;
    return i;
}

// An unknown handle reports 0 images.
extern "C" int ImageList_GetImageCount(HIMAGELIST himl)
{
    ImageLists &l = Lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.lists.find(himl);
    return it == l.lists.end() ? 0 : int(it->second.images.size());
}

extern "C" void InitCommonControls(void)
{
    EnsureSystemClasses();
}

// Only the structure size is checked; the requested control classes are ignored and all system
// classes are ensured.
extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce)
{
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    EnsureSystemClasses();
    return TRUE;
}
