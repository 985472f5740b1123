// The backlight applet called by the control panel and driven through its property sheet as a user would: the stored levels, the previews sent through boardlib or the change event, apply, OK and cancel.
#include "applet_test.h"
#include "lightapplet_res.h"

#include <commctrl.h>
#include <hosted/boardlib.h>
#include <hosted/debug.h>
#include <hosted/loader.h>
#include <hosted/process.h>

#include <string>
#include <vector>

namespace {

using namespace applet_test;
namespace boardlib = hosted::boardlib;

// Matches kSettingsKey, which the applet reads and writes under HKEY_CURRENT_USER.
const char16_t kKey[] = u"ControlPanel\\BackLight";
// The IDS_SHEET_CAPTION text that FindDialog searches for.
const char16_t kCaption[] = u"Advanced Backlight Options";

// A setter call as boardlib records it: backlight ('B') or contrast ('C').
struct Level {
    char which;
    // flag is the setter's second argument: 1 from an apply, 0 from a preview or a reset.
    DWORD level, flag;
    bool operator==(const Level &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Level &l)
{
    return os << l.which << "(" << l.level << ", " << l.flag << ")";
}

// Lists boardlib's recorded setter calls in call order and drops every other call.
std::vector<Level> Levels()
{
    std::vector<Level> levels;
    for (const auto &c : boardlib::Calls()) {
        if (c.name == "SetBacklightIntensity")
            levels.push_back({'B', c.args.at(0), c.args.at(1)});
        else if (c.name == "SetContrastIntensity")
            levels.push_back({'C', c.args.at(0), c.args.at(1)});
    }
    return levels;
}

class LightApplet : public PanelTest {
protected:
    void SetUp() override
    {
        // The OTG device is not needed here.
        BootModule(false);
        boardlib::ClearCalls();
        // The test opens the same named event the applet posts to, so it can read the data
        // PostLevels writes.
        event = CreateEventW(nullptr, FALSE, FALSE, u"BackLightChangeEvent");
        ASSERT_NE(event, nullptr);
        // Known low 16 bits (ABCD), so a test can see whether PostLevels kept them.
        SetEventData(event, 0x1234ABCD);
    }

    void TearDown() override
    {
        // The panel goes first, so that the applet has finished before the event handle is closed.
        PanelTest::TearDown();
        CloseHandle(event);
        // Brings back boardlib and both of its exports for the next test.
        hosted::loader::SetLibraryAbsent(u"boardlib.dll", false);
        hosted::loader::SetExportAbsent(u"boardlib", "SetBacklightIntensity", false);
        hosted::loader::SetExportAbsent(u"boardlib", "SetContrastIntensity", false);
    }

    // Calls BacklightAdvApplet and returns its sheet.
    HWND Show()
    {
        if (!panel)
            StartPanel();
        panel->CallBacklight();
        EXPECT_TRUE(panel->WaitIdle());
        // WaitIdle returns once the sheet is open, because the PropertySheetW call is still
        // running.
        sheet = FindDialog(kCaption);
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }

    // Clicks a sheet button and, unless it is Apply, waits for the result.
    std::optional<LONG_PTR> Press(int id)
    {
        EXPECT_TRUE(gwes::Click(gwes::FindControl(sheet, id))) << id;
        // Apply leaves the sheet open, so WaitDone would not return; every other button ends the
        // sheet, and WaitDone yields what BacklightAdvApplet returned.
        if (id == ID_APPLY_NOW) {
            EXPECT_TRUE(panel->WaitIdle());
            return std::nullopt;
        }
        return panel->WaitDone();
    }

    void Drag(int id, int pos)
    {
        ASSERT_TRUE(gwes::Drag(gwes::FindControl(sheet, id), pos)) << id;
        Idle();
    }

    // This is the trackbar position, not the level: a brightness level is 100 minus this value.
    int SliderPos(int id) { return gwes::Trackbar(gwes::FindControl(sheet, id))->pos; }

    std::vector<std::optional<DWORD>> Stored()
    {
        std::vector<std::optional<DWORD>> values;
        // Same order as kStoredValues; an absent value, or one that is not a DWORD, reads as
        // nullopt.
        for (auto name : {u"Brightness", u"BrightnessOff", u"Contrast", u"BacklightMask"})
            values.push_back(ReadDword(HKEY_CURRENT_USER, kKey, name));
        return values;
    }

    HANDLE event = nullptr;
    HWND sheet = nullptr;
};

TEST_F(LightApplet, ShowsTheStoredLevelsWithTheBrightnessBarsInverted)
{
    // The two brightness levels should show as positions 10 and 90, while contrast, which is not
    // inverted, should show as 30.
    WriteDword(HKEY_CURRENT_USER, kKey, u"Brightness", 90);
    WriteDword(HKEY_CURRENT_USER, kKey, u"BrightnessOff", 10);
    WriteDword(HKEY_CURRENT_USER, kKey, u"Contrast", 30);
    WriteDword(HKEY_CURRENT_USER, kKey, u"BacklightMask", 5); // keyboard and input
    hosted::debug::Clear();
    Show();
    ASSERT_NE(sheet, nullptr);
    Picture(sheet, "lightapplet");

    struct Bar {
        int id, pos, page;
    };
    // The page sizes 5 and 10 come from the SetUpSlider calls in SetUpPage.
    for (Bar b : {Bar{IDC_BRIGHTNESS, 10, 5}, Bar{IDC_BRIGHTNESS_OFF, 90, 10}, Bar{IDC_CONTRAST, 30, 10}}) {
        auto state = gwes::Trackbar(gwes::FindControl(sheet, b.id));
        ASSERT_TRUE(state) << b.id;
        EXPECT_EQ(state->min, 0);
        EXPECT_EQ(state->max, 100);
        EXPECT_EQ(state->pos, b.pos) << b.id;
        EXPECT_EQ(state->page, b.page) << b.id;
        EXPECT_EQ(state->ticFreq, 10);
        EXPECT_TRUE(state->vertical);
    }
    EXPECT_EQ(Check(sheet, IDC_WAKE_KEYBOARD), BST_CHECKED);
    EXPECT_EQ(Check(sheet, IDC_WAKE_TOUCH), BST_UNCHECKED);
    EXPECT_EQ(Check(sheet, IDC_WAKE_INPUT), BST_CHECKED);
    // LoadBacklightSettings prints each value it takes in hex: 90 becomes 0x5a, 30 becomes 0x1e.
    EXPECT_EQ(hosted::debug::Lines(),
              (std::vector<std::u16string>{u"   Brightness:0x0000005a\r\n", u"   BrightnessOff:0x0000000a\r\n",
                                           u"   Contrast:0x0000001e\r\n", u"   BacklightMask:0x00000005\r\n"}));
    // Nothing is sent when the page opens.
    EXPECT_TRUE(boardlib::Calls().empty());
    // Cancel with nothing applied returns 0.
    EXPECT_EQ(Press(IDCANCEL), 0);
}

TEST_F(LightApplet, WithoutItsKeyTheDefaultsShowAndNothingIsStored)
{
    // With the key missing, the defaults 75, 20 and 50 show at positions 25, 80 and 50, and mask
    // 0xFF checks all three boxes.
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    Show();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(SliderPos(IDC_BRIGHTNESS), 25);
    EXPECT_EQ(SliderPos(IDC_BRIGHTNESS_OFF), 80);
    EXPECT_EQ(SliderPos(IDC_CONTRAST), 50);
    for (int id : {IDC_WAKE_TOUCH, IDC_WAKE_INPUT, IDC_WAKE_KEYBOARD})
        EXPECT_EQ(Check(sheet, id), BST_CHECKED) << id;
    EXPECT_EQ(Press(IDOK), 1);
    // OK still sends the levels with flag 1.
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 75, 1}, {'C', 50, 1}}));
    HKEY key;
    // SaveBacklightSettings opens the key but never creates it, so nothing is stored.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, 0, &key), ERROR_SUCCESS);
}

TEST_F(LightApplet, SlidersPreviewTheLevelsThroughBoardlib)
{
    Show();
    ASSERT_NE(sheet, nullptr);
    hosted::debug::Clear();
    // The OFF bar shows the dimmed level while dragged; its end brings the
    // on level back.
    Drag(IDC_BRIGHTNESS_OFF, 78);
    // Dragging from 80 to 78 gives thumb-track steps at 79 and 78, which are dimmed levels 21 and
    // 22. A later scroll code below TB_ENDTRACK calls PreviewOnLevel, and because g_offLevelShown
    // is set, it sends the on level 75 again.
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 21, 0}, {'B', 22, 0}, {'B', 75, 0}}));
    boardlib::ClearCalls();
    Drag(IDC_BRIGHTNESS, 23);
    // Steps at positions 24 and 23 give levels 76 and 77. The closing scroll code sends nothing,
    // because the level is already 77 and no dimmed level is shown.
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 76, 0}, {'B', 77, 0}}));
    boardlib::ClearCalls();
    Drag(IDC_CONTRAST, 52);
    EXPECT_EQ(Levels(), (std::vector<Level>{{'C', 51, 0}, {'C', 52, 0}}));
    boardlib::ClearCalls();
    // A key moves a bar by a line: no drag, no debug line.
    ASSERT_TRUE(gwes::PressKey(sheet, VK_DOWN));
    Idle();
    // A key press gives a line code rather than TB_THUMBTRACK, so PreviewContrast runs without
    // logging and moves contrast to 53.
    EXPECT_EQ(Levels(), (std::vector<Level>{{'C', 53, 0}}));
    EXPECT_EQ(hosted::debug::Lines(),
              (std::vector<std::u16string>{u"DYN Brightness Off: 21\r\n", u"DYN Brightness Off: 22\r\n",
                                           u"DYN Brightness On: 76\r\n", u"DYN Brightness On: 77\r\n",
                                           u"DYN Contrast: 51\r\n", u"DYN Contrast: 52\r\n"}));

    // Cancel puts the stored levels back.
    boardlib::ClearCalls();
    EXPECT_EQ(Press(IDCANCEL), 0);
    // ResetPage copies g_opened and then reloads from the registry, so the opening levels go out
    // with flag 0.
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 75, 0}, {'C', 50, 0}}));
    // The setters came from boardlib, so the event data is never written.
    EXPECT_EQ(GetEventData(event), 0x1234ABCDu);
}

// Without boardlib, or without one of its setters, a level goes out in the
// data of "BackLightChangeEvent": the level byte set, the other 0xFF, the
// low 16 bits kept.
TEST_F(LightApplet, WithoutBoardlibLevelsGoOutInTheChangeEvent)
{
    struct Case {
        const char *what;
        bool libraryAbsent;
        const char *exportAbsent;
        std::vector<Level> calls; // what still reaches boardlib
    };
    const Case cases[] = {
        {"no library", true, nullptr, {}},
        {"no backlight setter", false, "SetBacklightIntensity", {{'C', 51, 0}, {'C', 52, 0}}},
        {"no contrast setter", false, "SetContrastIntensity", {{'B', 76, 0}, {'B', 77, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hosted::loader::SetLibraryAbsent(u"boardlib.dll", c.libraryAbsent);
        if (c.exportAbsent)
            hosted::loader::SetExportAbsent(u"boardlib", c.exportAbsent, true);
        boardlib::ClearCalls();
        SetEventData(event, 0x1234ABCD);
        Show();
        ASSERT_NE(sheet, nullptr);

        Drag(IDC_BRIGHTNESS, 23); // on level 77
        if (c.libraryAbsent || c.exportAbsent == std::string("SetBacklightIntensity")) {
            // Level 77 (0x4D) goes into bits 24..31, 0xFF leaves contrast unchanged, and ABCD is
            // kept from the low bits.
            EXPECT_EQ(GetEventData(event), 0x4DFFABCDu);
            // EventModify set the event; a wait with a zero timeout finds it signalled.
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        }
        SetEventData(event, 0x00005678);
        Drag(IDC_CONTRAST, 52);
        if (c.libraryAbsent || c.exportAbsent == std::string("SetContrastIntensity"))
            EXPECT_EQ(GetEventData(event), 0xFF345678u);
        else
            EXPECT_EQ(GetEventData(event), 0x00005678u);
        EXPECT_EQ(Levels(), c.calls);

        EXPECT_EQ(Press(IDCANCEL), 0);
        // Restores the export before the next case, since TearDown runs only after the last case.
        if (c.exportAbsent)
            hosted::loader::SetExportAbsent(u"boardlib", c.exportAbsent, false);
    }
}

// Apply, OK, Cancel and the close box: the result, what is stored and the
// levels sent, after the on level was moved to 60 and Touch cleared.
TEST_F(LightApplet, ApplyOkAndCancel)
{
    struct Case {
        const char *what;
        std::vector<int> buttons; // the last one ends the sheet; 0: the close box
        LONG_PTR result;
        DWORD brightness, mask;
        std::vector<Level> sent;
    };
    // Dragging to 40 gives an on level of 60, and clearing Touch turns mask 7 into 5. Cancel keeps
    // the stored 75 and 7. In "Apply, Cancel" the result is 1 because ApplyPage set the flag
    // reached through DWLP_USER, and the reset then reloads the stored 60.
    const Case cases[] = {
        {"OK", {IDOK}, 1, 60, 5, {{'B', 60, 1}, {'C', 50, 1}}},
        {"Apply, OK", {ID_APPLY_NOW, IDOK}, 1, 60, 5, {{'B', 60, 1}, {'C', 50, 1}, {'B', 60, 1}, {'C', 50, 1}}},
        {"Cancel", {IDCANCEL}, 0, 75, 7, {{'B', 75, 0}, {'C', 50, 0}}},
        {"close box", {0}, 0, 75, 7, {{'B', 75, 0}, {'C', 50, 0}}},
        // Applied settings stand: stored, sent with flag 1, and reported.
        {"Apply, Cancel", {ID_APPLY_NOW, IDCANCEL}, 1, 60, 5, {{'B', 60, 1}, {'C', 50, 1}, {'B', 60, 0}, {'C', 50, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteDword(HKEY_CURRENT_USER, kKey, u"Brightness", 75);
        WriteDword(HKEY_CURRENT_USER, kKey, u"BacklightMask", 7);
        Show();
        ASSERT_NE(sheet, nullptr);
        Drag(IDC_BRIGHTNESS, 40);
        Click(sheet, IDC_WAKE_TOUCH);
        boardlib::ClearCalls();
        std::optional<LONG_PTR> result;
        for (int id : c.buttons) {
            if (id) {
                result = Press(id);
            } else {
                ASSERT_TRUE(gwes::CloseBox(sheet));
                result = panel->WaitDone();
            }
            if (id == ID_APPLY_NOW) {
                // Apply keeps the same sheet window open.
                EXPECT_EQ(FindDialog(kCaption), sheet);
            }
        }
        EXPECT_EQ(result, c.result);
        // BrightnessOff and Contrast are never moved, and the cases run in order, so every save
        // stores 20 and 50 and later cases read those back.
        EXPECT_EQ(Stored(), (std::vector<std::optional<DWORD>>{c.brightness, 20u, 50u, c.mask}));
        EXPECT_EQ(Levels(), c.sent);
        // Keyboard and Input stay checked, so ApplyPage shows no warning.
        EXPECT_TRUE(gwes::MessageBoxes().empty());
    }
}

// Cancel after a preview puts back the levels the sheet opened with where
// the registry holds none, and the next opening shows them again.
TEST_F(LightApplet, CancelWithoutStoredLevelsPutsBackTheOpeningLevels)
{
    struct Case {
        const char *what;
        bool key;
        std::vector<Level> sent;
    };
    // With no level values to read, ResetPage keeps g_opened, the defaults 75 and 50.
    const Case cases[] = {
        {"no key", false, {{'B', 75, 0}, {'C', 50, 0}}},
        {"no level values", true, {{'B', 75, 0}, {'C', 50, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
        if (c.key)
            WriteDword(HKEY_CURRENT_USER, kKey, u"BacklightMask", 7);
        Show();
        ASSERT_NE(sheet, nullptr);
        Drag(IDC_BRIGHTNESS, 40);       // on level 60
        Drag(IDC_BRIGHTNESS_OFF, 70);   // dimmed level 30
        Drag(IDC_CONTRAST, 65);
        boardlib::ClearCalls();
        EXPECT_EQ(Press(IDCANCEL), 0);
        EXPECT_EQ(Levels(), c.sent);

        Show();
        ASSERT_NE(sheet, nullptr);
        // The reset also put back the dimmed level 20 from g_opened, so the dragged values do not
        // carry over to the next opening.
        EXPECT_EQ(SliderPos(IDC_BRIGHTNESS), 25);
        EXPECT_EQ(SliderPos(IDC_BRIGHTNESS_OFF), 80);
        EXPECT_EQ(SliderPos(IDC_CONTRAST), 50);
        EXPECT_EQ(Press(IDCANCEL), 0);
    }
}

// Where the registry holds no levels, levels applied before a Cancel stand.
TEST_F(LightApplet, AppliedLevelsStandAfterCancelWithoutStoredLevels)
{
    // Apply sets g_opened to the on level 60, but with the key missing nothing is saved. Cancel
    // then sends 60 again and returns 1, because the applied flag is set.
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    Show();
    ASSERT_NE(sheet, nullptr);
    Drag(IDC_BRIGHTNESS, 40);
    Press(ID_APPLY_NOW);
    Drag(IDC_BRIGHTNESS, 30);
    boardlib::ClearCalls();
    EXPECT_EQ(Press(IDCANCEL), 1);
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 60, 0}, {'C', 50, 0}}));
}

TEST_F(LightApplet, ApplyingWithNoWakeInputWarnsAndStoresKeyboardAndTouch)
{
    Show();
    ASSERT_NE(sheet, nullptr);
    // Clearing all three boxes leaves the mask at 0, which ApplyPage replaces with keyboard and
    // touch (1 | 2 = 3) after showing an ownerless box.
    for (int id : {IDC_WAKE_TOUCH, IDC_WAKE_INPUT, IDC_WAKE_KEYBOARD})
        Click(sheet, id);
    EXPECT_EQ(Press(IDOK), 1);
    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, u"No Wakeup-Event selected!\r\nUsing save settings.");
    EXPECT_EQ(boxes[0].caption, std::nullopt);
    EXPECT_EQ(boxes[0].style, UINT(MB_ICONEXCLAMATION));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kKey, u"BacklightMask"), 3u);
}

TEST_F(LightApplet, StoredValuesOutOfRangeOrOfAnotherTypeAreNotUsed)
{
    // Levels above 100 are cut to 100, which gives brightness position 0 and contrast 100.
    WriteDword(HKEY_CURRENT_USER, kKey, u"Brightness", 200);
    WriteDword(HKEY_CURRENT_USER, kKey, u"Contrast", 0xFFFFFFFF);
    // A string or an 8-byte binary value fails the type or size check, so BrightnessOff keeps 20
    // and the mask keeps 0xFF. OK then saves the mask as 7, since only three bits are read back
    // from the boxes.
    WriteString(HKEY_CURRENT_USER, kKey, u"BrightnessOff", u"30");
    const BYTE wide[8] = {40, 0, 0, 0, 0, 0, 0, 0};
    Write(HKEY_CURRENT_USER, kKey, u"BacklightMask", REG_BINARY, wide, sizeof(wide));
    Show();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(SliderPos(IDC_BRIGHTNESS), 0);
    EXPECT_EQ(SliderPos(IDC_BRIGHTNESS_OFF), 80);
    EXPECT_EQ(SliderPos(IDC_CONTRAST), 100);
    EXPECT_EQ(Check(sheet, IDC_WAKE_INPUT), BST_CHECKED); // the default mask
    EXPECT_EQ(Press(IDOK), 1);
    EXPECT_EQ(Stored(), (std::vector<std::optional<DWORD>>{100u, 20u, 100u, 7u}));
    EXPECT_EQ(Levels(), (std::vector<Level>{{'B', 100, 1}, {'C', 100, 1}}));
}

TEST_F(LightApplet, EachCallLoadsAndReleasesBoardlib)
{
    unsigned loads = hosted::loader::LoadCount(u"boardlib");
    // Each call loads boardlib in BindBoardLib and frees it in ReleaseBoardLib, so the count is 1
    // while the sheet is open, 0 afterwards, and the load count grows by one per call.
    for (int call = 1; call <= 2; ++call) {
        Show();
        ASSERT_NE(sheet, nullptr);
        hosted::Process *process = hosted::FindProcess(panel->ProcessId());
        EXPECT_EQ(hosted::loader::RefCount(u"boardlib", *process), 1u);
        EXPECT_EQ(Press(IDOK), 1);
        EXPECT_EQ(hosted::loader::RefCount(u"boardlib", *process), 0u);
        EXPECT_EQ(hosted::loader::LoadCount(u"boardlib"), loads + call);
    }
}

} // namespace
