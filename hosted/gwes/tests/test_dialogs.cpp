// Conformance tests of dialogs and the basic controls, driven through a program as a user would: templates, modal loops, dialog keys, buttons, edits, lists, combo boxes and message boxes.
#include <hosted/clock.h>
#include <hosted/gwes.h>
#include <hosted/loader.h>
#include <hosted/text.h>
#include <windows.h>
#include <winres.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hosted::gwes;

// WS_GROUP on kRadioA starts the radio group, and the next WS_GROUP, on the static "Other", ends
// it. Arrows therefore move and wrap among A, B and C only.
enum : WORD {
    kRadioA = 1001,
    kRadioB = 1002,
    kRadioC = 1003,
    kCheck = 1010,
    kEdit = 1020,
    kList = 1030,
    kCombo = 1031,
    kListBox = 1040,
    kApply = 1050,
};

// The list box sorts its entries (LBS_SORT) and the combo boxes do not. OK is the default push
// button, which Enter in the edit presses.
const DLGITEMTEMPLATE kItems[] = {
    {u"STATIC", u"Mode", 200, SS_LEFT | WS_VISIBLE | WS_GROUP, 0, 5, 5, 40, 8},
    {u"BUTTON", u"A", kRadioA, BS_AUTORADIOBUTTON | WS_VISIBLE | WS_GROUP | WS_TABSTOP, 0, 5, 15, 40, 10},
    {u"BUTTON", u"B", kRadioB, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 5, 27, 40, 10},
    {u"BUTTON", u"C", kRadioC, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 5, 39, 40, 10},
    {u"STATIC", u"Other", 201, SS_LEFT | WS_VISIBLE | WS_GROUP, 0, 5, 52, 40, 8},
    {u"BUTTON", u"&Check", kCheck, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 5, 62, 60, 10},
    {u"EDIT", u"", kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP, 0, 10, 75, 50, 14},
    {u"COMBOBOX", nullptr, kList, CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE | WS_TABSTOP, 0, 70, 5, 60, 40},
    {u"COMBOBOX", nullptr, kCombo, CBS_DROPDOWN | WS_VISIBLE | WS_TABSTOP, 0, 70, 25, 60, 40},
    {u"LISTBOX", nullptr, kListBox, LBS_SORT | LBS_NOTIFY | WS_BORDER | WS_VISIBLE | WS_TABSTOP, 0, 70, 45, 60, 40},
    {u"BUTTON", u"Apply", kApply, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 10, 130, 40, 14},
    {u"BUTTON", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 60, 130, 40, 14},
    {u"BUTTON", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 110, 130, 40, 14},
};
// WS_EX_CAPTIONOKBTN puts an OK button in the caption, pressed by CaptionOk. The title is the same
// as the hidden owner's.
const DLGTEMPLATE kDialog = {DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                             WS_EX_CAPTIONOKBTN,
                             WORD(dim(kItems)),
                             0,
                             0,
                             200,
                             150,
                             u"Test Dialog",
                             8,
                             u"MS Shell Dlg",
                             kItems,
                             nullptr};
const RESOURCE_DIALOG kDialogs[] = {{100, &kDialog}};
MODULE_RESOURCES kResources = {RESOURCE_LIST_NONE, RESOURCE_LIST_NONE, RESOURCE_LIST(kDialogs)};

// What the program saw and did.
std::mutex g_mutex;
// Every WM_COMMAND is recorded before it is handled, including the one that ends the dialog.
std::vector<std::pair<int, int>> g_commands; // (id, notification code)
// Only messages at or above WM_USER that reach the owner window.
std::vector<UINT> g_ownerMessages;
INT_PTR g_result;
// Read after DialogBoxParamW returns, when the modal loop should have enabled the owner again.
BOOL g_ownerEnabledAfter;
// TRUE lets the dialog give the focus to its first tab stop.
BOOL g_initReturn = TRUE;
// Controls WM_INITDIALOG disables or hides.
std::vector<int> g_disableInInit, g_hideInInit;
// The value EndDialog gets for IDOK. It is INT_PTR so that a result wider than 32 bits can come
// back whole.
INT_PTR g_okResult = 1;
HWND g_dialog;

// A copy is taken under the lock, so the test thread reads a consistent list while the program
// thread appends.
std::vector<std::pair<int, int>> Commands()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_commands;
}

INT_PTR CALLBACK TestDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        g_dialog = dlg;
        // The same four strings go to all three controls in this order. Only the list box reorders
        // them.
        for (const char16_t *s : {u"Alpha", u"beta", u"Gamma", u"alphabet"}) {
            SendDlgItemMessageW(dlg, kList, CB_ADDSTRING, 0, LPARAM(s));
            SendDlgItemMessageW(dlg, kCombo, CB_ADDSTRING, 0, LPARAM(s));
            SendDlgItemMessageW(dlg, kListBox, LB_ADDSTRING, 0, LPARAM(s));
        }
        // Limit of five characters: typing "1234567" leaves "12345".
        SendDlgItemMessageW(dlg, kEdit, EM_LIMITTEXT, 5, 0);
        // Runs before WM_INITDIALOG returns, so the first focus that TRUE asks for skips these
        // controls.
        for (int id : g_disableInInit)
            EnableWindow(GetDlgItem(dlg, id), FALSE);
        for (int id : g_hideInInit)
            ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
        return g_initReturn;
    case WM_COMMAND: {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_commands.emplace_back(LOWORD(wp), HIWORD(wp));
        }
        switch (LOWORD(wp)) {
        case IDOK:
            EndDialog(dlg, g_okResult);
            return TRUE;
        case IDCANCEL:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        case kApply:
            // Owned by the dialog with no caption. The call holds this thread in the box's own
            // loop until the box is answered.
            MessageBoxW(dlg, u"Applied\r\n", nullptr, MB_OK | MB_ICONINFORMATION);
            return TRUE;
        }
        // Other commands fall back to default dialog handling.
        return FALSE;
    }
    }
    return FALSE;
}

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg >= WM_USER) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ownerMessages.push_back(msg);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The owner is a WS_POPUP without WS_VISIBLE and has the dialog's title. Tests tell them apart by
// class.
int DialogMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = instance;
    wc.lpszClassName = u"TestOwner";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, u"TestOwner", u"Test Dialog", WS_POPUP, 0, 0, 100, 100,
                                 nullptr, nullptr, instance, nullptr);
    // The modal loop runs on this thread. The owner is disabled while it runs, and DialogBoxParamW
    // returns the value given to EndDialog.
    g_result = DialogBoxParamW(instance, MAKEINTRESOURCE(100), owner, TestDlgProc, 0);
    g_ownerEnabledAfter = IsWindowEnabled(owner);
    DestroyWindow(owner);
    return 0;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::loader::RegisterBuiltin(u"dlgprog.exe",
                                        {{"WinMain", reinterpret_cast<void *>(&DialogMain)},
                                         {MODULE_RESOURCES_SYMBOL, &kResources}});
    }

    void Start()
    {
        program_ = RunProgram(u"dlgprog.exe");
        ASSERT_TRUE(program_->WaitIdle());
        // The hidden owner has this title too; the dialog class picks the dialog.
        dlg_ = FindTopLevel(u"#32770", u"Test Dialog");
        ASSERT_NE(dlg_, nullptr);
    }

    HWND Item(int id) { return FindControl(dlg_, id); }

    void Idle() { ASSERT_TRUE(program_->WaitIdle()); }

    void Finish()
    {
        // Returns once WinMain has returned and the process is gone.
        ASSERT_TRUE(program_->WaitForExit());
    }

    std::shared_ptr<Program> program_;
    HWND dlg_ = nullptr;
};

TEST_F(DialogTest, TemplateGivesControlsInDialogUnitsAndFocusFromInit)
{
    Start();
    auto edit = Describe(Item(kEdit));
    auto dlg = Describe(dlg_);
    ASSERT_TRUE(edit && dlg);
    // MS Shell Dlg 8: 6 x 13 pixels per 4 x 8 dialog units.
    EXPECT_EQ(edit->rect.left - dlg->client.left, 15);
    // 75 units down is 975 / 8 = 121 pixels, the remainder dropped.
    EXPECT_EQ(edit->rect.top - dlg->client.top, 75 * 13 / 8);
    // 50 units wide is 50 * 6 / 4 = 75 pixels, and the dialog's 200 units is 300.
    EXPECT_EQ(edit->rect.right - edit->rect.left, 75);
    EXPECT_EQ(dlg->client.right - dlg->client.left, 300);
    // WM_INITDIALOG returned TRUE: the first tab stop has the focus.
    EXPECT_EQ(FocusOf(program_->MainThreadId()), Item(kRadioA));
    // The hidden owner has the same title; the dialog is found apart from it.
    EXPECT_NE(FindTopLevel(u"", u"Test Dialog"), nullptr);
    // The owner is disabled while the modal dialog is open.
    EXPECT_FALSE(Describe(FindTopLevel(u"TestOwner", u"Test Dialog"))->enabled);
    ASSERT_TRUE(Click(Item(IDOK)));
    Finish();
    EXPECT_EQ(g_result, 1);
    EXPECT_TRUE(g_ownerEnabledAfter);
}

// The first focus is the first tab stop that is visible and enabled once
// WM_INITDIALOG has returned TRUE; keys then reach it.
TEST_F(DialogTest, FirstFocusSkipsWhatInitDisablesOrHides)
{
    struct Case {
        const char *what;
        std::vector<int> disabled, hidden;
        int focus;
    };
    // Static controls and radios B and C have no WS_TABSTOP and are never candidates. In "two
    // skipped", A is disabled and kCheck hidden, so kEdit gets the focus.
    const Case cases[] = {
        {"first disabled", {kRadioA}, {}, kCheck},
        {"first hidden", {}, {kRadioA}, kCheck},
        {"two skipped", {kRadioA}, {kCheck}, kEdit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before Start, so WM_INITDIALOG on the program's thread sees them.
        g_disableInInit = c.disabled;
        g_hideInInit = c.hidden;
        Start();
        EXPECT_EQ(FocusOf(program_->MainThreadId()), Item(c.focus));
        ASSERT_TRUE(PressKey(dlg_, VK_TAB));
        Idle();
        // Tab must move the focus on, which shows the key reached the focused control.
        EXPECT_NE(FocusOf(program_->MainThreadId()), Item(c.focus)) << "the key moved the focus on";
        ASSERT_TRUE(Click(Item(IDOK)));
        Finish();
    }
    // Cleared so later tests get a dialog with every control usable.
    g_disableInInit.clear();
    g_hideInInit.clear();
}

TEST_F(DialogTest, ResultIsPointerWideAndMissingTemplateGivesMinusOne)
{
    // 0x123456789 does not fit in 32 bits, so it only comes back equal if the full width is kept.
    g_okResult = INT_PTR(0x123456789LL);
    Start();
    ASSERT_TRUE(Click(Item(IDOK)));
    Finish();
    EXPECT_EQ(g_result, INT_PTR(0x123456789LL));
    // With a null instance there is no template 100: -1 comes back and no dialog is shown.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(100), nullptr, TestDlgProc, 0), -1);
}

TEST_F(DialogTest, ModalLoopDispatchesTheThreadsOtherWindows)
{
    Start();
    HWND owner = FindTopLevel(u"TestOwner", std::nullopt);
    // Posted to the owner on the program's thread while the dialog's modal loop runs there;
    // OwnerProc receiving it shows that the loop dispatches the thread's other windows.
    ASSERT_TRUE(PostMessageW(owner, WM_USER + 5, 0, 0));
    Idle();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_ownerMessages, std::vector<UINT>{WM_USER + 5});
    }
    // Input to the disabled owner is refused.
    EXPECT_FALSE(CloseBox(owner));
    // The dialog's close box arrives as IDCANCEL with BN_CLICKED.
    ASSERT_TRUE(CloseBox(dlg_));
    Finish();
    EXPECT_EQ(g_result, IDCANCEL);
    EXPECT_EQ(Commands().back(), (std::pair<int, int>(IDCANCEL, BN_CLICKED)));
}

TEST_F(DialogTest, DialogKeys)
{
    Start();
    DWORD tid = program_->MainThreadId();
    // Tab walks the tab stops; arrows move inside the radio group and check.
    ASSERT_TRUE(PressKey(dlg_, VK_DOWN));
    Idle();
    EXPECT_EQ(FocusOf(tid), Item(kRadioB));
    EXPECT_EQ(CheckState(Item(kRadioB)), BST_CHECKED);
    // Up from B goes to A; up again wraps to C, the last of the group.
    ASSERT_TRUE(PressKey(dlg_, VK_UP));
    ASSERT_TRUE(PressKey(dlg_, VK_UP));
    Idle();
    EXPECT_EQ(FocusOf(tid), Item(kRadioC)); // wraps within the group
    EXPECT_EQ(CheckState(Item(kRadioC)), BST_CHECKED);
    EXPECT_EQ(CheckState(Item(kRadioA)), BST_UNCHECKED);
    // Tab leaves the group for the next tab stop, kCheck.
    ASSERT_TRUE(PressKey(dlg_, VK_TAB));
    Idle();
    EXPECT_EQ(FocusOf(tid), Item(kCheck));
    ASSERT_TRUE(PressKey(dlg_, VK_TAB));
    Idle();
    EXPECT_EQ(FocusOf(tid), Item(kEdit));
    // Enter in an edit: the default button's id.
    ASSERT_TRUE(PressKey(dlg_, VK_RETURN));
    Finish();
    EXPECT_EQ(Commands().back(), (std::pair<int, int>(IDOK, BN_CLICKED)));
}

TEST_F(DialogTest, EscapeIsCancelAndTheCaptionOkSendsIdOk)
{
    g_okResult = 77;
    Start();
    // The caption button sends IDOK, so EndDialog gets g_okResult, here 77.
    ASSERT_TRUE(CaptionOk(dlg_));
    Finish();
    EXPECT_EQ(g_result, 77);

    Start();
    // Escape sends IDCANCEL, which ends the dialog with IDCANCEL.
    ASSERT_TRUE(PressKey(dlg_, VK_ESCAPE));
    Finish();
    EXPECT_EQ(g_result, IDCANCEL);
}

TEST_F(DialogTest, ButtonsChecksAndRadioGroups)
{
    Start();
    ASSERT_TRUE(Click(Item(kRadioB)));
    ASSERT_TRUE(Click(Item(kCheck)));
    Idle();
    EXPECT_EQ(CheckState(Item(kRadioB)), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, kRadioB), UINT(BST_CHECKED));
    EXPECT_EQ(CheckState(Item(kCheck)), BST_CHECKED);
    // Clicking C unchecks B in the same group; the second click on kCheck unchecks it.
    ASSERT_TRUE(Click(Item(kRadioC)));
    ASSERT_TRUE(Click(Item(kCheck)));
    Idle();
    EXPECT_EQ(CheckState(Item(kRadioB)), BST_UNCHECKED);
    EXPECT_EQ(CheckState(Item(kRadioC)), BST_CHECKED);
    EXPECT_EQ(CheckState(Item(kCheck)), BST_UNCHECKED);
    std::vector<std::pair<int, int>> expected = {
        {kRadioB, BN_CLICKED}, {kCheck, BN_CLICKED}, {kRadioC, BN_CLICKED}, {kCheck, BN_CLICKED}};
    EXPECT_EQ(Commands(), expected);
    // A disabled control ignores the user.
    EnableWindow(Item(kCheck), FALSE);
    // Click and Type on a disabled control report failure.
    EXPECT_FALSE(Click(Item(kCheck)));
    EXPECT_FALSE(Type(Item(kCheck), u"x"));
    ASSERT_TRUE(Click(Item(IDCANCEL)));
    Finish();
}

TEST_F(DialogTest, EditsTakeTypingWithinTheLimit)
{
    Start();
    ASSERT_TRUE(Type(Item(kEdit), u"1234567"));
    Idle();
    EXPECT_EQ(Describe(Item(kEdit))->text, u"12345");
    ASSERT_TRUE(Type(Item(kEdit), u"ab"));
    Idle();
    EXPECT_EQ(Describe(Item(kEdit))->text, u"ab"); // typing replaces the text
    WCHAR buf[8];
    // The count of 2 includes the terminating null, so one character is copied and 1 is returned.
    EXPECT_EQ(GetDlgItemTextW(dlg_, kEdit, buf, 2), 1u); // cut at the count
    EXPECT_EQ(std::u16string(buf), u"a");
    int changes = 0;
    for (auto &c : Commands())
        changes += c == std::pair<int, int>(kEdit, EN_CHANGE);
    EXPECT_EQ(changes, 7);
    ASSERT_TRUE(Click(Item(IDCANCEL)));
    Finish();
}

TEST_F(DialogTest, ComboAndListBoxes)
{
    Start();
    HWND list = Item(kList), combo = Item(kCombo), box = Item(kListBox);
    // Added unsorted to the combo boxes, sorted (case ignored) to the list box.
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"Alpha", u"beta", u"Gamma", u"alphabet"}));
    // Sorted with case ignored: Alpha, alphabet, beta, Gamma.
    EXPECT_EQ(Items(box), (std::vector<std::u16string>{u"Alpha", u"alphabet", u"beta", u"Gamma"}));
    // Prefix search from after the start item, case ignored, wrapping round.
    struct {
        LONG_PTR start;
        const char16_t *text;
        UINT msg;
        LRESULT found;
    } cases[] = {
        {-1, u"ALPHA", CB_FINDSTRING, 0},    {0, u"alpha", CB_FINDSTRING, 3},
        {3, u"alpha", CB_FINDSTRING, 0},     {1, u"g", CB_FINDSTRING, 2},
        {2, u"g", CB_FINDSTRING, 2},         {-1, u"delta", CB_FINDSTRING, CB_ERR},
        {-1, u"ALPHA", CB_FINDSTRINGEXACT, 0}, {0, u"alpha", CB_FINDSTRINGEXACT, 0},
        {-1, u"alph", CB_FINDSTRINGEXACT, CB_ERR},
    };
    // From 0, "alpha" skips item 0 and finds "alphabet" at 3. From 3 it wraps round to 0. From 2,
    // "g" wraps all the way back to item 2 itself. The exact search also ignores case, but "alph"
    // matches nothing.
    for (auto &c : cases)
        EXPECT_EQ(SendMessageW(list, c.msg, WPARAM(c.start), LPARAM(c.text)), c.found)
            << hosted::ToUtf8(c.text) << " from " << c.start;
    // Choose opens the list, picks item 2 and closes it, which gives the four notifications below
    // in order.
    ASSERT_TRUE(Choose(list, 2));
    Idle();
    EXPECT_EQ(Selection(list), 2);
    EXPECT_EQ(Describe(list)->text, u"Gamma");
    std::vector<std::pair<int, int>> seen = Commands();
    std::vector<std::pair<int, int>> expected = {{kList, CBN_DROPDOWN},
                                                 {kList, CBN_SELCHANGE},
                                                 {kList, CBN_SELENDOK},
                                                 {kList, CBN_CLOSEUP}};
    EXPECT_EQ(seen, expected);
    // Out of range clears the selection and reports an error.
    EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(Selection(list), -1);
    // The edit part: text that names no entry selects none.
    ASSERT_TRUE(Type(combo, u"beta"));
    Idle();
    EXPECT_EQ(Selection(combo), 1);
    ASSERT_TRUE(Type(combo, u"betamax"));
    Idle();
    EXPECT_EQ(Selection(combo), CB_ERR);
    // Chosen by text; in the sorted list box "beta" is at index 2.
    ASSERT_TRUE(Choose(box, u"beta"));
    Idle();
    EXPECT_EQ(Selection(box), 2);
    EXPECT_EQ(Commands().back(), (std::pair<int, int>(kListBox, LBN_SELCHANGE)));
    // Emptying the list box also leaves no selection.
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    EXPECT_TRUE(Items(box).empty());
    EXPECT_EQ(Selection(box), LB_ERR);
    ASSERT_TRUE(Click(Item(IDCANCEL)));
    Finish();
}

// An open list takes Enter (CBN_SELENDOK with the selection as it stands,
// none after text that names no entry) and Esc (CBN_SELENDCANCEL); the
// dialog does not see them.  Closed, Enter goes to the dialog again.
TEST_F(DialogTest, AnOpenComboListTakesEnterAndEscape)
{
    Start();
    HWND combo = Item(kCombo);
    struct Case {
        const char16_t *typed;
        BYTE key;
        int code;
        int selection;
    } cases[] = {
        {u"betamax", VK_RETURN, CBN_SELENDOK, CB_ERR},
        {u"Gamma", VK_RETURN, CBN_SELENDOK, 2},
        {u"beta", VK_ESCAPE, CBN_SELENDCANCEL, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hosted::ToUtf8(c.typed));
        ASSERT_TRUE(Type(combo, c.typed));
        // Clicking the combo opens its list.
        ASSERT_TRUE(Click(combo));
        Idle();
        EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Only the commands the key causes are compared.
            g_commands.clear();
        }
        ASSERT_TRUE(PressKey(combo, c.key));
        Idle();
        EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kCombo, c.code}, {kCombo, CBN_CLOSEUP}}));
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), c.selection);
        EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    }
    // The list is closed now, so Enter reaches the dialog and presses OK, the default button.
    ASSERT_TRUE(PressKey(combo, VK_RETURN));
    Finish();
    EXPECT_EQ(g_result, g_okResult);
}

TEST_F(DialogTest, MessageBoxesAreRecordedAndBlockTheirOwner)
{
    // Left open by the hook: the dialog under it ignores the user.
    std::atomic<HWND> open{nullptr};
    // Answering nothing leaves the box open for the user. The hook runs on the program's thread,
    // so the handle is kept in an atomic.
    SetMessageBoxHook([&](const MessageBoxRecord &r) -> std::optional<int> {
        open = r.box;
        return std::nullopt;
    });
    Start();
    ASSERT_TRUE(Click(Item(kApply)));
    Idle();
    ASSERT_NE(open.load(), nullptr);
    // While the box is open the dialog refuses input.
    EXPECT_FALSE(Click(Item(kCheck)));
    auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, dlg_);
    EXPECT_EQ(boxes[0].text, u"Applied\r\n");
    EXPECT_FALSE(boxes[0].caption.has_value());
    EXPECT_EQ(boxes[0].style, UINT(MB_OK | MB_ICONINFORMATION));
    // The answer stays 0 while the box is open.
    EXPECT_EQ(boxes[0].answer, 0);
    // With no caption given, the box is titled "Error".
    EXPECT_EQ(Describe(open.load())->text, u"Error");
    ASSERT_TRUE(Click(FindControl(open.load(), IDOK)));
    Idle();
    EXPECT_EQ(MessageBoxes()[0].answer, IDOK);
    EXPECT_TRUE(Describe(dlg_)->enabled);
    EXPECT_TRUE(Click(Item(kCheck)));
    ASSERT_TRUE(Click(Item(IDCANCEL)));
    Finish();
    // Cleared so later tests get no hook.
    SetMessageBoxHook(nullptr);
}

TEST_F(DialogTest, MessageBoxFromAWorkerThreadWithAnOwnerOnAnotherThread)
{
    Start();
    // The next message box is answered IDNO.
    ScriptMessageBoxAnswers({IDNO});
    std::atomic<int> answer{0};
    HWND dlg = dlg_;
    // A thread outside the program shows a box whose owner lives on the program's main thread.
    std::thread worker([&] {
        answer = MessageBoxW(dlg, u"Stop?", u"Question", MB_YESNO | MB_TOPMOST);
    });
    // The join returns because the scripted answer ends the box.
    worker.join();
    EXPECT_EQ(answer.load(), IDNO);
    auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, std::optional<std::u16string>(u"Question"));
    EXPECT_NE(boxes[0].threadId, program_->MainThreadId());
    Idle();
    // The owner is enabled again once the box is gone.
    EXPECT_TRUE(Describe(dlg_)->enabled);
    ASSERT_TRUE(Click(Item(IDCANCEL)));
    Finish();
}

} // namespace
