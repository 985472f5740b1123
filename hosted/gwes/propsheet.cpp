// Property sheets: the modal sheet with its tab row and OK, Cancel and Apply buttons, pages made from their templates, and the page notifications.
#include "gwes_internal.h"

#include <prsht.h>

#include <algorithm>

namespace hosted::gwes {
namespace {

struct Page {
    const PROPSHEETPAGEW *record;
    const DLGTEMPLATE *dialog;
    std::u16string title;
    HWND window = nullptr;
};

struct Sheet {
    std::vector<Page> pages;
    size_t current = 0;
    bool applied = false;
    short pageX = 7;
    short pageY = 20;
};

enum : WORD { kTabId = 0x3020 };

// A text argument that may be a string id of the instance.
std::u16string TextArg(HINSTANCE instance, LPCWSTR text)
{
    if (!text)
        return u"";
    if (!IS_INTRESOURCE(text))
        return text;
    LPCWSTR resource = nullptr;
    int n = LoadStringW(instance, UINT(reinterpret_cast<uintptr_t>(text)),
                        reinterpret_cast<LPWSTR>(&resource), 0);
    return n > 0 ? std::u16string(resource, size_t(n)) : u"";
}

Sheet *SheetOf(HWND sheet)
{
    return reinterpret_cast<Sheet *>(GetWindowLongPtrW(sheet, DWLP_USER));
}

LRESULT Notify(HWND sheet, HWND page, UINT code, LPARAM lParam)
{
    PSHNOTIFY nm{};
    nm.hdr.hwndFrom = sheet;
    nm.hdr.idFrom = 0;
    nm.hdr.code = code;
    nm.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

// Creates the page window the first time the page is shown and reuses it afterwards. It sends
// PSPCB_CREATE to the page's callback before the window is made. If making the window fails, it
// returns before `current` changes, so the sheet still counts the old page as current.
void ShowPage(HWND sheet, Sheet &s, size_t index)
{
    Page &page = s.pages[index];
    if (!page.window) {
        const PROPSHEETPAGEW *p = page.record;
        if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
            p->pfnCallback(nullptr, PSPCB_CREATE, const_cast<PROPSHEETPAGEW *>(p));
        // Works on a copy because the template may be read-only resource data. The copy drops the
        // popup, caption and system-menu styles and adds WS_CHILD, so the page sits inside the
        // sheet.
        DLGTEMPLATE t = *page.dialog;
        t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU)) | WS_CHILD;
        page.window = MakeDialog(p->hInstance, &t, sheet, p->pfnDlgProc,
                                 reinterpret_cast<LPARAM>(p));
        if (!page.window)
            return;
        // pageX and pageY are in dialog units, and MapDialogRect turns them into pixels for the
        // sheet's font. Only the origin is used, so the page keeps its own size.
        RECT r{s.pageX, s.pageY, 0, 0};
        MapDialogRect(sheet, &r);
        SetWindowPos(page.window, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(page.window, SW_SHOW);
    s.current = index;
    // PSN_SETACTIVE goes out on every show, not only the first one.
    Notify(sheet, page.window, PSN_SETACTIVE, 0);
}

// OK (close after) or Apply: PSN_KILLACTIVE to the page shown, then
// PSN_APPLY to every page made; a page that answers PSNRET_INVALID keeps
// the sheet open.
bool ApplyPages(HWND sheet, Sheet &s, bool ok)
{
    // A nonzero answer to PSN_KILLACTIVE means the shown page refuses to lose focus, so nothing is
    // applied.
    HWND shown = s.pages[s.current].window;
    if (shown && Notify(sheet, shown, PSN_KILLACTIVE, 0))
        return false;
    // Pages that were never shown have no window and are skipped. The loop stops at the first page
    // that answers invalid, so pages before it have already handled PSN_APPLY.
    for (Page &page : s.pages) {
        if (!page.window)
            continue;
        // The lParam carries `ok`: 1 for OK and 0 for Apply.
        LRESULT r = Notify(sheet, page.window, PSN_APPLY, ok);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE)
            return false;
    }
    // `applied` is set only when every made page accepted, and it stays set. Later OK or Cancel
    // then end the sheet with 1.
    s.applied = true;
    return true;
}

INT_PTR CALLBACK SheetProc(HWND sheet, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // lp is the Sheet that PropertySheetW passed to MakeDialog. It is stored in DWLP_USER so that
    // later messages can find it through SheetOf.
    case WM_INITDIALOG: {
        auto *s = reinterpret_cast<Sheet *>(lp);
        SetWindowLongPtrW(sheet, DWLP_USER, lp);
        ShowPage(sheet, *s, s->current);
        return FALSE;
    }
    // wp is the page index sent from the tab control. An out-of-range index or the current page is
    // ignored.
    case kMsgSelectPage: {
        Sheet *s = SheetOf(sheet);
        if (!s || wp >= s->pages.size() || wp == s->current)
            return TRUE;
        HWND shown = s->pages[s->current].window;
        if (shown) {
            // If the shown page refuses PSN_KILLACTIVE, it stays visible and current.
            if (Notify(sheet, shown, PSN_KILLACTIVE, 0))
                return TRUE;
            ShowWindow(shown, SW_HIDE);
        }
        ShowPage(sheet, *s, wp);
        return TRUE;
    }
    case WM_COMMAND: {
        Sheet *s = SheetOf(sheet);
        if (!s)
            return FALSE;
        switch (LOWORD(wp)) {
        // The sheet closes only when ApplyPages succeeds. Otherwise it stays open on the same
        // page.
        case IDOK:
            if (ApplyPages(sheet, *s, true))
                EndDialog(sheet, s->applied ? 1 : 0);
            return TRUE;
        case ID_APPLY_NOW:
            ApplyPages(sheet, *s, false);
            return TRUE;
        case IDCANCEL:
            // Each page that was made gets PSN_RESET. The sheet then ends with 1 if an earlier
            // Apply succeeded, and 0 otherwise.
            for (Page &page : s->pages)
                if (page.window)
                    Notify(sheet, page.window, PSN_RESET, 0);
            EndDialog(sheet, s->applied ? 1 : 0);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

} // namespace

// Window procedure of the tab control. kMsgChoose carries the chosen tab index in wp and is
// forwarded to the sheet as kMsgSelectPage. Tab order equals page order because the tab text is
// joined in page order.
LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == kMsgChoose) {
        SendMessageW(GetParent(hwnd), kMsgSelectPage, wp, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace hosted::gwes

using namespace hosted::gwes;

extern "C" INT_PTR PropertySheetW(LPCPROPSHEETHEADERW h)
{
    EnsureSystemClasses();
    // Only the form with an array of PROPSHEETPAGEW records (PSH_PROPSHEETPAGE) is accepted, and
    // it needs at least one page.
    if (!h || h->dwSize != sizeof(PROPSHEETHEADERW) || !(h->dwFlags & PSH_PROPSHEETPAGE) ||
        h->nPages == 0 || !h->ppsp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Sheet s;
    short pageCx = 0, pageCy = 0;
    const BYTE *at = reinterpret_cast<const BYTE *>(h->ppsp);
    // Records are walked by dwSize, which must equal sizeof(PROPSHEETPAGEW). A record of any other
    // size fails the whole call.
    for (UINT i = 0; i < h->nPages; ++i) {
        auto *p = reinterpret_cast<const PROPSHEETPAGEW *>(at);
        if (p->dwSize != sizeof(PROPSHEETPAGEW)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        at += p->dwSize;
        const DLGTEMPLATE *dialog = nullptr;
        if (p->dwFlags & PSP_DLGINDIRECT) {
            dialog = p->pResource;
        } else if (HRSRC res = FindResourceW(p->hInstance, p->pszTemplate, RT_DIALOG)) {
            dialog = static_cast<const DLGTEMPLATE *>(LoadResource(p->hInstance, res));
        }
        // A page whose template cannot be found fails the call, leaving whatever error
        // FindResourceW set.
        if (!dialog)
            return -1;
        std::u16string title = (p->dwFlags & PSP_USETITLE)
                                   ? TextArg(p->hInstance, p->pszTitle)
                                   : std::u16string(dialog->title ? dialog->title : u"");
        s.pages.push_back(Page{p, dialog, title});
        // The page area is the largest template width and height among all pages. For example,
        // pages of 200x100 and 180x120 give 200x120.
        pageCx = std::max(pageCx, dialog->cx);
        pageCy = std::max(pageCy, dialog->cy);
    }
    // An nStartPage past the last page falls back to the first page.
    s.current = h->nStartPage < h->nPages ? h->nStartPage : 0;

    std::u16string caption = TextArg(h->hInstance, h->pszCaption);
    if (h->dwFlags & PSH_PROPTITLE)
        caption += u" Properties";
    std::u16string tabs;
    // Titles are joined with tab characters into one string, which the tab control gets as its
    // text.
    for (auto &page : s.pages)
        tabs += (tabs.empty() ? u"" : u"\t") + page.title;
    bool apply = !(h->dwFlags & PSH_NOAPPLYNOW);
    // Wide enough for the pages and for the button row.
    short width = short(std::max(pageCx + 14, (apply ? 3 : 2) * 55 + 9));
    // The tab control spans y 4 to pageCy + 24, so the buttons start 3 units below it.
    short buttonsY = short(s.pageY + pageCy + 7);
    short x = short(width - 7 - (apply ? 3 : 2) * 55 + 5);
    std::vector<DLGITEMTEMPLATE> items = {
        {u"SysTabControl32", tabs.c_str(), kTabId, WS_VISIBLE, 0, 4, 4, short(width - 8),
         short(pageCy + 20)},
        {u"BUTTON", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0, x,
         buttonsY, 50, 14},
        {u"BUTTON", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0,
         short(x + 55), buttonsY, 50, 14},
    };
    if (apply)
        items.push_back({u"BUTTON", u"Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
                         0, short(x + 110), buttonsY, 50, 14});
    const DLGTEMPLATE *first = s.pages.front().dialog;
    DLGTEMPLATE t{};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
              WS_VISIBLE;
    t.cdit = WORD(items.size());
    t.cx = width;
    t.cy = short(buttonsY + 21);
    t.title = caption.c_str();
    // The sheet borrows the first page's font when that page's template sets one, and otherwise
    // uses 8 point MS Shell Dlg.
    t.pointSize = (first->style & DS_SETFONT) ? first->pointSize : 8;
    t.typeFace = (first->style & DS_SETFONT) ? first->typeFace : u"MS Shell Dlg";
    t.items = items.data();
    HWND owner = h->hwndParent ? TopLevelOf(h->hwndParent) : nullptr;
    // `s`, `caption`, `tabs` and `items` live on this stack frame, which lasts until RunModal
    // returns, so the sheet and its procedure can use them throughout.
    HWND sheet = MakeDialog(h->hInstance, &t, owner, SheetProc, reinterpret_cast<LPARAM>(&s));
    if (!sheet)
        return -1;
    INT_PTR result = RunModal(sheet, owner);
    // PSPCB_RELEASE goes only to pages whose window exists.
    for (auto &page : s.pages) {
        const PROPSHEETPAGEW *p = page.record;
        if (page.window && (p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
            p->pfnCallback(nullptr, PSPCB_RELEASE, const_cast<PROPSHEETPAGEW *>(p));
    }
    return result;
}
