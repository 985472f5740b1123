// Conformance tests of the common controls (list view, image lists, trackbar), property sheets and pictures, driven through programs as a user would.
#include <hosted/clock.h>
#include <hosted/gwes.h>
#include <hosted/loader.h>
#include <windows.h>
#include <commctrl.h>
#include <winres.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace hosted::gwes;

enum : WORD {
    kListView = 1000,
    kHorz = 1001,
    kVert = 1002,
    kOn = 1003,
    kOff = 1004,
    kLive = 1005,
    kDead = 1006,
};

// Control ids shared by the dialog template and by the tests, which find each control again with
// FindControl.
const char *const kKeyRows[] = {"....yyyy........", "...y....y.......", "...y....y.......",
                                "....yyyy........", "......y.........", "......yyy.......",
                                "......y.........", "......yy........", "................",
                                "................", "................", "................",
                                "................", "................", "................",
                                "................"};
// Every pixel is 'w', which kSquare's palette string maps to white, so this icon adds nothing that
// Yellowish could match.
const char *const kSquareRows[] = {"wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
                                   "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
                                   "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
                                   "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
                                   "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww",
                                   "wwwwwwwwwwwwwwww"};
// Each image pairs the character rows with a palette string that gives a colour to each letter
// used in them.
const ICON_IMAGE kKey[] = {{16, 16, kKeyRows, "y=C8A000"}};
const ICON_IMAGE kSquare[] = {{16, 16, kSquareRows, "w=FFFFFF"}};
// There is no icon 202. The WM_INITDIALOG loop asks for 201, 202 and 203 and skips the null
// handle, so the image list holds 201 as image 0 and 203 as image 1.
const RESOURCE_ICON kIcons[] = {{201, kKey, 1}, {203, kSquare, 1}};
// ControlsMain loads 101 as the page title and 102 as the sheet caption through MAKEINTRESOURCE.
// PropertySheetButtons reads back the caption.
const RESOURCE_STRING kStrings[] = {{101, u"Settings"}, {102, u"Sheet Caption"}};

// Rectangles are x, y, cx, cy in dialog units. kOn and kOff share the label "On", and kLive and
// kDead share "Text", so their pictures differ only in check state and WS_DISABLED. Close carries
// IDCANCEL, the only command that ends the dialog.
const DLGITEMTEMPLATE kItems[] = {
    {WC_LISTVIEW, nullptr, kListView,
     LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SHAREIMAGELISTS | WS_BORDER | WS_VISIBLE | WS_TABSTOP, 0,
     5, 5, 120, 40},
    {TRACKBAR_CLASS, nullptr, kHorz, TBS_AUTOTICKS | WS_VISIBLE | WS_TABSTOP, 0, 5, 50, 100, 15},
    {TRACKBAR_CLASS, nullptr, kVert, TBS_VERT | TBS_BOTH | TBS_NOTICKS | WS_VISIBLE | WS_TABSTOP, 0,
     130, 5, 18, 60},
    {u"BUTTON", u"On", kOn, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 5, 70, 40, 10},
    {u"BUTTON", u"On", kOff, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 60, 70, 40, 10},
    {u"STATIC", u"Text", kLive, SS_LEFT | WS_VISIBLE, 0, 5, 85, 40, 8},
    {u"STATIC", u"Text", kDead, SS_LEFT | WS_VISIBLE | WS_DISABLED, 0, 60, 85, 40, 8},
    {u"BUTTON", u"Close", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 110, 80, 40, 14},
};
// Template 100 is a 160 x 100 unit dialog titled "Controls". Its item count comes from
// dim(kItems), so it follows the array when items are added.
const DLGTEMPLATE kDialog = {DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                             0,
                             WORD(dim(kItems)),
                             0,
                             0,
                             160,
                             100,
                             u"Controls",
                             8,
                             u"MS Shell Dlg",
                             kItems,
                             nullptr};

// A property page: one check box.
const DLGITEMTEMPLATE kPageItems[] = {
    {u"BUTTON", u"Touch", 1007, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 10, 10, 50, 10},
};
// Template 103 is a child window with no caption: the property sheet places it inside itself.
const DLGTEMPLATE kPage = {DS_SETFONT | WS_CHILD | WS_BORDER | WS_VISIBLE,
                           0,
                           WORD(dim(kPageItems)),
                           0,
                           0,
                           128,
                           60,
                           nullptr,
                           8,
                           u"MS Shell Dlg",
                           kPageItems,
                           nullptr};
// 100 is opened by DialogBoxParamW; 103 is named by the page record in ControlsMain.
const RESOURCE_DIALOG kDialogs[] = {{100, &kDialog}, {103, &kPage}};
// SetUp registers this with the builtin module, so lookups by the program's instance find the
// strings, icons and dialogs above.
MODULE_RESOURCES kResources = {RESOURCE_LIST(kStrings), RESOURCE_LIST(kIcons),
                               RESOURCE_LIST(kDialogs)};

// Guards the vectors below. They are written by the dialog procedures on the program's thread and
// read or cleared by the test thread.
std::mutex g_mutex;
std::vector<std::pair<UINT, int>> g_scrolls; // (message, code) of WM_HSCROLL/WM_VSCROLL
// Parallel to g_scrolls: the trackbar position read just after each scroll message.
std::vector<int> g_positions;
std::vector<UINT> g_pageNotes;
// The test expects this to equal g_pageRecord, the address of the PROPSHEETPAGEW, rather than the
// 0x55 stored in its lParam field.
LPARAM g_pageInitParam;
LPARAM g_pageRecord;
// PageProc answers PSN_APPLY with this. PSNRET_INVALID keeps the sheet open, and the last part of
// PropertySheetButtons sets it back to PSNRET_NOERROR.
LONG_PTR g_pageAnswer = PSNRET_NOERROR;

INT_PTR CALLBACK ControlsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dlg, GWLP_HINSTANCE));
        // 16 x 16 images, no flags, an initial size of 0 that grows by 5. Index -1 in ReplaceIcon
        // appends, so images are numbered in the order they load.
        HIMAGELIST images = ImageList_Create(16, 16, 0, 0, 5);
        for (int id : {201, 202, 203}) {
            HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCE(id), IMAGE_ICON, 16, 16, 0));
            if (icon) {
                ImageList_ReplaceIcon(images, -1, icon);
                // The image list keeps its own copy of the icon's image, so the handle is
                // destroyed at once.
                DestroyIcon(icon);
            }
        }
        HWND lv = GetDlgItem(dlg, kListView);
        SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(images));
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_SUBITEM;
        // A single column with no width given; LVM_SETCOLUMNWIDTH below sizes it after the items
        // are in.
        col.fmt = LVCFMT_IMAGE;
        SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&col));
        const char16_t *names[] = {u"first", u"second", u"third"};
        for (int i = 0; i < 3; ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
            item.iItem = i;
            item.pszText = const_cast<LPWSTR>(names[i]);
            // Only "second" gets image 0, the key icon; the other two get the white square. The
            // list view picture test relies on this.
            item.iImage = i == 1 ? 0 : 1;
            // The items carry 0x1000, 0x1001 and 0x1002, which LVFI_PARAM searches find again.
            item.lParam = 0x1000 + i;
            SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&item));
        }
        // The list view test expects the resulting width to be more than 16 pixels, wider than the
        // image alone.
        SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 0xFFFF);
        // Horizontal range 0..100 with a tick every 10. Its position is never set, so drags start
        // from 0.
        SendDlgItemMessageW(dlg, kHorz, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
        SendDlgItemMessageW(dlg, kHorz, TBM_SETTICFREQ, 10, 0);
        // Vertical range 0..10, page 5, position 3. TrackbarsClampAndDragInSteps reads these back
        // first.
        SendDlgItemMessageW(dlg, kVert, TBM_SETRANGE, TRUE, MAKELONG(0, 10));
        SendDlgItemMessageW(dlg, kVert, TBM_SETPAGESIZE, 0, 5);
        SendDlgItemMessageW(dlg, kVert, TBM_SETPOS, TRUE, 3);
        CheckDlgButton(dlg, kOn, BST_CHECKED);
        return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        std::lock_guard<std::mutex> lock(g_mutex);
        // LOWORD(wp) is the scroll code and lp the trackbar's handle. The position is read at each
        // message, so g_positions traces a drag step by step.
        g_scrolls.emplace_back(msg, LOWORD(wp));
        g_positions.push_back(int(SendMessageW(HWND(lp), TBM_GETPOS, 0, 0)));
        return TRUE;
    }
    case WM_COMMAND:
        // DialogBoxParamW returns the 0 given to EndDialog, and it is stored in g_result.
        if (LOWORD(wp) == IDCANCEL)
            EndDialog(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        g_pageInitParam = lp;
        return TRUE;
    case WM_NOTIFY: {
        auto *hdr = reinterpret_cast<NMHDR *>(lp);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_pageNotes.push_back(hdr->code);
        }
        // Returning TRUE makes the sheet take the value in DWLP_MSGRESULT; with FALSE the answer
        // would not be used.
        if (hdr->code == PSN_APPLY) {
            SetWindowLongPtrW(page, DWLP_MSGRESULT, g_pageAnswer);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

INT_PTR g_result;

// The command line "sheet" picks the property sheet, anything else the controls dialog. The exit
// code is 9 only if a malformed sheet was accepted, and PropertySheetButtons expects 0.
int ControlsMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    InitCommonControls();
    if (std::u16string(commandLine) != u"sheet") {
        g_result = DialogBoxParamW(instance, MAKEINTRESOURCE(100), nullptr, ControlsProc, 0);
        return 0;
    }
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = instance;
    page.pszTemplate = MAKEINTRESOURCE(103);
    page.pszTitle = MAKEINTRESOURCE(101);
    page.pfnDlgProc = PageProc;
    page.lParam = 0x55;
    // Kept so the test can check what the page receives in WM_INITDIALOG.
    g_pageRecord = LPARAM(&page);
    PROPSHEETHEADERW sheet{};
    sheet.dwSize = sizeof sheet;
    sheet.dwFlags = PSH_PROPSHEETPAGE;
    sheet.hInstance = instance;
    sheet.pszCaption = MAKEINTRESOURCE(102);
    sheet.nPages = 1;
    sheet.ppsp = &page;
    // These copies give dwSize as 40 instead of the structure's size: one in the header, and one
    // in the page that a correct header points to. PropertySheetW must return -1 for both before
    // the real sheet is shown.
    PROPSHEETHEADERW wrong = sheet;
    wrong.dwSize = 40;
    PROPSHEETPAGEW wrongPage = page;
    wrongPage.dwSize = 40;
    PROPSHEETHEADERW wrongPages = sheet;
    wrongPages.ppsp = &wrongPage;
    if (PropertySheetW(&wrong) != -1 || PropertySheetW(&wrongPages) != -1)
        return 9;
    // Per the cases in PropertySheetButtons: 1 once OK or Apply has applied, 0 after Cancel or the
    // close box.
    g_result = PropertySheetW(&sheet);
    return 0;
}

// A PNG read back: dark pixels and a checksum inside a rectangle.
struct Png {
    // On a missing or bad file cairo returns a surface in an error status rather than null. Ok()
    // reports that, and the destructor still releases it.
    explicit Png(const std::string &path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface); }
    bool Ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    uint32_t Pixel(int x, int y) const
    {
        auto *data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        // Cairo stores each pixel as one native 32-bit word, with rows stride bytes apart. The
        // mask drops the top (alpha) byte and leaves 0xRRGGBB.
        return *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4) & 0xFFFFFF;
    }
    // Counts the pixels in [left, right) x [top, bottom) for which pred holds.
    int Count(const RECT &r, bool (*pred)(uint32_t)) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += pred(Pixel(x, y));
        return n;
    }
    cairo_surface_t *surface;
};

bool Black(uint32_t p)
{
    return ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
}

bool Grey(uint32_t p)
{
    // All three channels must be equal and strictly between 0x60 and 0xA0. 0x808080 counts;
    // 0x404040, 0xC0C0C0 and any tinted pixel do not.
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return r > 0x60 && r < 0xA0 && r == g && g == b;
}

bool Yellowish(uint32_t p)
{
    // Only the exact colour that kKey's palette gives to 'y' matches.
    return p == 0xC8A000;
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        // The test's own ControlsMain is registered as the WinMain of ctlprog.exe together with
        // the resources. RunProgram loads the image by that name.
        hosted::loader::RegisterBuiltin(u"ctlprog.exe",
                                        {{"WinMain", reinterpret_cast<void *>(&ControlsMain)},
                                         {MODULE_RESOURCES_SYMBOL, &kResources}});
    }

    // Waiting idle first lets the dialog exist before it is looked up. It is found by the dialog
    // class alone, with any title, so both the controls dialog and the property sheet are found
    // the same way.
    void Start(const char16_t *args = u"")
    {
        program_ = RunProgram(u"ctlprog.exe", args);
        ASSERT_TRUE(program_->WaitIdle());
        dlg_ = FindTopLevel(u"#32770", std::nullopt);
        ASSERT_NE(dlg_, nullptr);
    }

    void Idle() { ASSERT_TRUE(program_->WaitIdle()); }

    // A control's rectangle in the dialog's picture.
    RECT InPicture(HWND control)
    {
        // Both rectangles come from Describe in the same coordinates. Subtracting the dialog's
        // corner gives the control's place in the dialog's picture: a dialog at (100,50) and a
        // control at (110,60,170,90) give (10,10,70,40).
        RECT d = Describe(dlg_)->rect, c = Describe(control)->rect;
        return RECT{c.left - d.left, c.top - d.top, c.right - d.left, c.bottom - d.top};
    }

    std::string Picture(const char *name)
    {
        // The process id keeps the files of parallel test runs apart, and the name keeps pictures
        // within one run apart.
        std::string path = (std::filesystem::temp_directory_path() /
                            (std::string("gwes_") + name + "_" + std::to_string(getpid()) + ".png"))
                               .string();
        // A failed save is only expected to fail, so the path is still returned; Png::Ok then
        // reports the unreadable file.
        EXPECT_TRUE(SavePicture(dlg_, path));
        return path;
    }

    std::shared_ptr<Program> program_;
    HWND dlg_ = nullptr;
};

TEST_F(ControlsTest, ListViewItemsImagesSearchesAndSelection)
{
    Start();
    HWND lv = FindControl(dlg_, kListView);
    EXPECT_EQ(Items(lv), (std::vector<std::u16string>{u"first", u"second", u"third"}));
    // Icon 202 is missing: the image list holds 201 and 203 as images 0 and 1.
    EXPECT_EQ(ItemImage(lv, 0), 1);
    EXPECT_EQ(ItemImage(lv, 1), 0);
    // Autosizing made the column wider than its 16-pixel image.
    EXPECT_GT(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0), 16);
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = 0x1002;
    // With start -1 the search covers every item. lParam 0x1002 belongs to item 2.
    EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, WPARAM(-1), LPARAM(&find)), 2);
    find.lParam = 0x1000;
    EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, WPARAM(-1), LPARAM(&find)), 0);
    // "SECOND" finds "second": the string match ignores case.
    find.flags = LVFI_STRING;
    find.psz = u"SECOND";
    EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, WPARAM(-1), LPARAM(&find)), 1);
    // Nothing is selected until the user chooses.
    EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);
    ASSERT_TRUE(Choose(lv, 1));
    Idle();
    EXPECT_EQ(Selection(lv), 1);
    EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = 1;
    ASSERT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, LPARAM(&item)));
    EXPECT_EQ(item.lParam, 0x1001);
    LVITEMW text{};
    text.pszText = const_cast<LPWSTR>(u"renamed");
    // wParam names the item, here 2; only pszText of the record is read.
    ASSERT_TRUE(SendMessageW(lv, LVM_SETITEMTEXTW, 2, LPARAM(&text)));
    EXPECT_EQ(Items(lv)[2], u"renamed");

    std::string path = Picture("listview");
    Png png(path);
    ASSERT_TRUE(png.Ok());
    // The key icon shows in the second row only.
    RECT r = InPicture(lv);
    // The whole list view rectangle is counted: key-coloured pixels appear somewhere in it.
    EXPECT_GT(png.Count(r, Yellowish), 0);
    ASSERT_TRUE(SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_TRUE(Items(lv).empty());
    Png empty(Picture("listview_empty"));
    // The same rectangle with no items has none, so the colour came from the items and not from
    // the frame.
    EXPECT_EQ(empty.Count(r, Yellowish), 0);
    // Close sends IDCANCEL, EndDialog returns from WinMain, and the program ends.
    ASSERT_TRUE(Click(FindControl(dlg_, IDCANCEL)));
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_F(ControlsTest, TrackbarsClampAndDragInSteps)
{
    Start();
    HWND horz = FindControl(dlg_, kHorz), vert = FindControl(dlg_, kVert);
    // A snapshot read at this call; the test reads it again after each change.
    auto v = Trackbar(vert);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->vertical);
    EXPECT_EQ(v->pos, 3);
    EXPECT_EQ(v->page, 5);
    // Positions are clamped to the range.
    SendMessageW(vert, TBM_SETPOS, TRUE, 50);
    // 50 is clamped to the maximum 10; below, -4 is clamped to 0.
    EXPECT_EQ(Trackbar(vert)->pos, 10);
    SendMessageW(vert, TBM_SETPOS, TRUE, -4);
    EXPECT_EQ(Trackbar(vert)->pos, 0);
    // The new range 2..8 pulls the position from 0 up to 2.
    SendMessageW(vert, TBM_SETRANGE, TRUE, MAKELONG(2, 8));
    EXPECT_EQ(Trackbar(vert)->pos, 2);
    // The previous page size, 5, is returned; the page becomes 2.
    EXPECT_EQ(SendMessageW(vert, TBM_SETPAGESIZE, 0, 2), 5);

    // A drag from 2 to 5 gives one TB_THUMBTRACK per step (3, 4, 5), then TB_THUMBPOSITION and
    // TB_ENDTRACK at 5. Positions set by message did not log anything, so the log holds only the
    // drag.
    ASSERT_TRUE(Drag(vert, 5));
    Idle();
    std::vector<std::pair<UINT, int>> expected = {{WM_VSCROLL, TB_THUMBTRACK},
                                                  {WM_VSCROLL, TB_THUMBTRACK},
                                                  {WM_VSCROLL, TB_THUMBTRACK},
                                                  {WM_VSCROLL, TB_THUMBPOSITION},
                                                  {WM_VSCROLL, TB_ENDTRACK}};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_scrolls, expected);
        EXPECT_EQ(g_positions, (std::vector<int>{3, 4, 5, 5, 5}));
        g_scrolls.clear();
        g_positions.clear();
    }
    // A drag past the end stops at the end; horizontal ones send WM_HSCROLL.
    ASSERT_TRUE(Drag(horz, 103));
    Idle();
    EXPECT_EQ(Trackbar(horz)->pos, 100);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_scrolls.size(), 102u);
        EXPECT_EQ(g_scrolls.front(), (std::pair<UINT, int>(WM_HSCROLL, TB_THUMBTRACK)));
        EXPECT_EQ(g_scrolls.back(), (std::pair<UINT, int>(WM_HSCROLL, TB_ENDTRACK)));
        g_scrolls.clear();
    }
    // Keys: a line down, then TB_ENDTRACK when the key comes up.
    ASSERT_TRUE(Click(vert));
    Idle();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_scrolls.clear();
    }
    ASSERT_TRUE(PressKey(dlg_, VK_DOWN));
    Idle();
    // One line down from 5, where the drag left it, is 6.
    EXPECT_EQ(Trackbar(vert)->pos, 6);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_scrolls, (std::vector<std::pair<UINT, int>>{{WM_VSCROLL, TB_LINEDOWN},
                                                                {WM_VSCROLL, TB_ENDTRACK}}));
    }
    ASSERT_TRUE(Click(FindControl(dlg_, IDCANCEL)));
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_F(ControlsTest, PicturesShowChecksDisabledTextAndThumbs)
{
    Start();
    std::string first = Picture("controls");
    Png png(first);
    ASSERT_TRUE(png.Ok());
    RECT on = InPicture(FindControl(dlg_, kOn)), off = InPicture(FindControl(dlg_, kOff));
    // Each box is the leftmost 13 pixels of its check box. The labels are the same, so the extra
    // dark pixels in kOn's box come from the check.
    RECT onBox{on.left, on.top, on.left + 13, on.bottom}, offBox{off.left, off.top, off.left + 13, off.bottom};
    EXPECT_GT(png.Count(onBox, Black), png.Count(offBox, Black));
    RECT live = InPicture(FindControl(dlg_, kLive)), dead = InPicture(FindControl(dlg_, kDead));
    EXPECT_GT(png.Count(live, Black), 0);
    // Disabled text has no dark pixels but some grey ones; enabled text has dark pixels.
    EXPECT_EQ(png.Count(dead, Black), 0);
    EXPECT_GT(png.Count(dead, Grey), 0);

    HWND horz = FindControl(dlg_, kHorz);
    RECT track = InPicture(horz);
    std::vector<uint32_t> before;
    // One row through the middle of the horizontal trackbar, compared before and after a drag to
    // 80, shows that the thumb was redrawn.
    int midY = (track.top + track.bottom) / 2;
    for (int x = track.left; x < track.right; ++x)
        before.push_back(png.Pixel(x, midY));
    ASSERT_TRUE(Drag(horz, 80));
    Idle();
    Png moved(Picture("controls_moved"));
    std::vector<uint32_t> after;
    for (int x = track.left; x < track.right; ++x)
        after.push_back(moved.Pixel(x, midY));
    EXPECT_NE(before, after);
    // The rest of the picture did not change.
    EXPECT_EQ(moved.Count(onBox, Black), png.Count(onBox, Black));
    std::remove(first.c_str());
    ASSERT_TRUE(Click(FindControl(dlg_, IDCANCEL)));
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_F(ControlsTest, PropertySheetButtons)
{
    struct Case {
        const char *name;
        std::function<bool(HWND sheet, HWND page)> act;
        std::vector<UINT> notes;
        INT_PTR result;
    };
    // OK gives PSN_KILLACTIVE and PSN_APPLY with result 1. Cancel and the close box give PSN_RESET
    // with result 0. Apply then Cancel gives both, and the result stays 1 because the page
    // applied.
    Case cases[] = {
        {"OK", [](HWND s, HWND) { return Click(FindControl(s, IDOK)); },
         {PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}, 1},
        {"Cancel", [](HWND s, HWND) { return Click(FindControl(s, IDCANCEL)); },
         {PSN_SETACTIVE, PSN_RESET}, 0},
        {"close box", [](HWND s, HWND) { return CloseBox(s); }, {PSN_SETACTIVE, PSN_RESET}, 0},
        {"Apply then Cancel",
         [](HWND s, HWND) {
             // && skips Cancel when the Apply click fails, so the case then fails on its act.
             return Click(FindControl(s, ID_APPLY_NOW)) && Click(FindControl(s, IDCANCEL));
         },
         {PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_RESET}, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Each case runs a new program, so notes from the last run are dropped.
            g_pageNotes.clear();
        }
        Start(u"sheet");
        EXPECT_EQ(Describe(dlg_)->text, u"Sheet Caption");
        // The page is the parent of its only control, 1007. The check guards against calling
        // GetParent on a null handle.
        HWND page = FindControl(dlg_, 1007) ? GetParent(FindControl(dlg_, 1007)) : nullptr;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(g_pageInitParam, g_pageRecord);
        ASSERT_TRUE(c.act(dlg_, page));
        ASSERT_TRUE(program_->WaitForExit());
        // 0 also shows that both malformed sheets were refused; otherwise ControlsMain returns 9.
        EXPECT_EQ(program_->ExitCode(), 0);
        EXPECT_EQ(g_result, c.result);
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_pageNotes, c.notes);
    }
    // A page that refuses the apply keeps the sheet open.
    g_pageAnswer = PSNRET_INVALID;
    Start(u"sheet");
    ASSERT_TRUE(Click(FindControl(dlg_, IDOK)));
    // The refused apply leaves the sheet open, so the program has not ended after going idle.
    Idle();
    EXPECT_FALSE(program_->Ended());
    g_pageAnswer = PSNRET_NOERROR;
    ASSERT_TRUE(Click(FindControl(dlg_, IDOK)));
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(g_result, 1);
}

} // namespace
