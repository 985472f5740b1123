// The colour settings program driven as a user would through the window system's test interface, against the display driver's stand-in.
#include "colortune_res.h"
#include "icr_engine.h"
#include "icr_escape.h"

#include <hosted/clock.h>
#include <hosted/display.h>
#include <hosted/gwes.h>
#include <hosted/process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace display = hosted::display;
namespace gwes = hosted::gwes;

// The leak checker's entry: present only in a build that has the checker.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;
// Success boxes must carry exactly this style; ExpectBox compares the whole style value, so an
// extra or missing flag in the program's call fails the check.
constexpr UINT kInfoBox = MB_OK | MB_ICONINFORMATION;
// Every successful Apply shows this text, including the trailing carriage return and line feed,
// and it is compared character for character.
const std::u16string kUpdated = u"The Settings has been Updated Successfully\r\n";

// Dialog order, with Standard first; the start test expects only IDC_STANDARD to be checked and
// every radio to be enabled.
const int kRadioIds[] = {IDC_STANDARD, IDC_VIVID,  IDC_SOFT,     IDC_LANDSCAPE,
                         IDC_PORTRAIT, IDC_SEPIA, IDC_PLATINUM, IDC_CUSTOM};
// EditTexts reads the edits in this order, so every expected vector lists contrast, brightness,
// saturation, hue and tone, in that order.
const int kEditIds[] = {IDC_CONTRAST, IDC_BRIGHTNESS, IDC_SATURATION, IDC_HUE, IDC_TONE};
// The controls that are enabled only while Custom is chosen; both check boxes are included along
// with the five edits.
const int kCustomIds[] = {IDC_FLESH_TONE, IDC_GAMUT, IDC_CONTRAST, IDC_BRIGHTNESS, IDC_SATURATION, IDC_HUE, IDC_TONE};

// A register write as the driver received it.
struct Write {
    // The register offset as the display records it; a refused transfer shows as -1 (see
    // AFailingSetterStopsApplyAndTheViewModeIsSentAgain).
    int offset;
    std::vector<uint16_t> ids;
    std::vector<uint8_t> values;
    // The defaulted comparison takes offset, ids and values together, so comparing with
    // EngineWrites demands byte-identical transfers in the same order.
    bool operator==(const Write &) const = default;
};

// Keeps only the register writes, in trace order; open, status and read escapes are dropped, so
// tests that must prove nothing else was sent also compare the sizes of the two lists.
std::vector<Write> Writes(const std::vector<display::Escape> &trace)
{
    std::vector<Write> writes;
    for (const auto &e : trace) {
        if (e.code == ICR_ESC_WRITE_REGS) {
            writes.push_back({e.regOffset, e.regIds, e.regValues});
        }
    }
    return writes;
}

// Reduces writes to their offsets, the form most tests check: for a whole view mode it is 0x800,
// 0x400, 0x8A0, 0x8E0.
std::vector<int> Offsets(const std::vector<Write> &writes)
{
    std::vector<int> offsets;
    for (const auto &w : writes) {
        offsets.push_back(w.offset);
    }
    return offsets;
}

// The hue-segment block as the unit holds it: boundaries, shifts and gains.
struct HueSegments {
    std::vector<int> bounds, shifts, gains;
    bool operator==(const HueSegments &) const = default;
};

// Reads the unit's 80 bytes from 0x800: fourteen little-endian bounds starting at byte 2, masked
// to 9 bits so 360 fits; 5-bit shifts from byte 0x1E; one gain byte each from 0x2C. Bound 0, for
// example, comes from bytes 2 and 3.
HueSegments UnitHueSegments()
{
    std::vector<uint8_t> block = display::IcrRegisters(0x800, 80);
    HueSegments s;
    // The unit holds fourteen segments even though a record fills only ten; the expected tables
    // pad the unused bounds with 360, with shift 15 and gain 64.
    for (int i = 0; i < 14; ++i) {
        s.bounds.push_back((block[2 + 2 * i] | block[3 + 2 * i] << 8) & 0x1FF);
        s.shifts.push_back(block[0x1E + i] & 0x1F);
        s.gains.push_back(block[0x2C + i]);
    }
    return s;
}

// The register writes the engine itself makes for a sequence of calls on a
// context just opened, with the presets installed: what the program must
// have sent when it made the same calls.  It starts the display over, so
// the program's own writes must be taken before it runs.
std::vector<Write> EngineWrites(const std::function<void(IcrContext *)> &before,
                                const std::function<void(IcrContext *)> &calls)
{
    // Resetting the display wipes the trace, so a caller must take the program's writes before
    // calling this function.
    display::Reset();
    IcrContext *context = nullptr;
    // The engine is opened with value 1, not the program's module handle; the comparisons only
    // look at register writes.
    EXPECT_EQ(IcrOpen(0, 1, &context), ICR_OK);
    // The presets become view modes 2 to 7, the numbers the program's radios map to (Vivid 2
    // through Platinum 7; Standard is 1).
    for (int i = 0; i < ICR_PRESETS; ++i) {
        EXPECT_EQ(IcrViewModeDefine(context, 2 + i, &kIcrPresetViewModes[i]), ICR_OK);
    }
    // Runs before the trace is cleared, so it only sets the engine's state, such as a previous
    // hue, and its writes are not compared.
    if (before) {
        before(context);
    }
    // Only the writes made by calls are returned; the writes from the open, the preset definitions
    // and before are discarded here.
    display::ClearEscapes();
    calls(context);
    std::vector<Write> writes = Writes(display::Escapes());
    IcrClose(context);
    return writes;
}

class ColortuneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        // The owner window is expected to cover exactly this size, and the dialog is centred
        // within it.
        gwes::SetScreenSize(800, 480);
    }

    void Start()
    {
        // Start asserts that the program is still running, because even a failed open leaves the
        // dialog up with an error box.
        program = gwes::RunProgram(u"colortune");
        ASSERT_TRUE(program->WaitIdle());
        ASSERT_FALSE(program->Ended());
        // The dialog is found by the standard dialog class and its title, limited to this
        // program's process.
        dialog = gwes::FindTopLevel(u"#32770", u"colortune", program->ProcessId());
        ASSERT_NE(dialog, nullptr);
    }

    void Idle() { ASSERT_TRUE(program->WaitIdle()); }

    HWND Item(int id) { return gwes::FindControl(dialog, id); }

    // Unlike Press, this keeps the escape trace and message boxes, so a choice made before Press
    // does not show in what Press collects.
    void ClickItem(int id)
    {
        ASSERT_TRUE(gwes::Click(Item(id))) << id;
        Idle();
    }

    void TypeInto(int id, std::u16string_view text)
    {
        ASSERT_TRUE(gwes::Type(Item(id), text)) << id;
        Idle();
    }

    // Clears the trace and the message boxes, clicks, and waits.
    void Press(int id)
    {
        // Clearing both first means Escapes and MessageBoxes afterwards hold only what this one
        // click caused.
        display::ClearEscapes();
        gwes::ClearMessageBoxes();
        ClickItem(id);
    }

    std::u16string Text(int id) { return gwes::Describe(Item(id))->text; }
    bool Enabled(int id) { return gwes::Describe(Item(id))->enabled; }

    // Returns the edits' texts in kEditIds order.
    std::vector<std::u16string> EditTexts()
    {
        std::vector<std::u16string> texts;
        for (int id : kEditIds) {
            texts.push_back(Text(id));
        }
        return texts;
    }

    // The one message box shown since the last Press: text, no caption,
    // owned by the dialog.
    void ExpectBox(const std::u16string &text, UINT style)
    {
        // Exactly one box is required; a second box, such as a success shown after an error, fails
        // here.
        auto boxes = gwes::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, std::nullopt);
        EXPECT_EQ(boxes[0].style, style);
        EXPECT_EQ(boxes[0].owner, dialog);
    }

    // Used after the program has ended, when the dialog can no longer be queried but the recorded
    // boxes remain.
    std::vector<std::u16string> BoxTexts()
    {
        std::vector<std::u16string> texts;
        for (const auto &b : gwes::MessageBoxes()) {
            texts.push_back(b.text);
        }
        return texts;
    }

    void ExpectCustomControlsEnabled(bool enabled)
    {
        for (int id : kCustomIds) {
            EXPECT_EQ(Enabled(id), enabled) << id;
        }
    }

    void Finish()
    {
        // Exit code 0 is expected even after a failed Apply (see OkEndsEvenWhenApplyFails).
        ASSERT_TRUE(program->WaitForExit());
        EXPECT_EQ(program->ExitCode(), 0);
    }

    std::shared_ptr<gwes::Program> program;
    HWND dialog = nullptr;
};

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

TEST_F(ColortuneTest, StartOpensTheEngineReadsThePlaybackStateAndFillsTheControls)
{
    // Six escapes: the open, the four block writes of the standard view mode, then the
    // playback-status read.
    Start();

    // The engine's open value is the program's module handle; the open
    // applies the standard view mode; then the playback state is read.
    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[0].code, ICR_ESC_OPEN);
    // Loading the program's module by name gives its handle in this host process; the open value
    // must equal its low 32 bits.
    HMODULE module = LoadLibraryW(u"colortune");
    DWORD openValue = 0;
    ASSERT_EQ(trace[0].input.size(), 4u);
    std::memcpy(&openValue, trace[0].input.data(), 4);
    EXPECT_EQ(openValue, DWORD(UINT_PTR(module)));
    // The hue-segment block goes first, then colour-space conversion, the colour-adjust matrix and
    // its control byte.
    EXPECT_EQ(Offsets(Writes(trace)), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    EXPECT_EQ(trace[5].code, ICR_ESC_GET_STATUS);
    // The status read sends no input and takes a 4-byte answer.
    EXPECT_EQ(trace[5].inSize, 0);
    EXPECT_EQ(trace[5].outSize, 4);
    EXPECT_EQ(display::IcrOpenHandles(), 1u);
    EXPECT_TRUE(gwes::MessageBoxes().empty());

    // "Standard" chosen, the custom controls disabled and showing the
    // standard view mode, playback off.
    for (int id : kRadioIds) {
        EXPECT_EQ(gwes::CheckState(Item(id)), id == IDC_STANDARD ? BST_CHECKED : BST_UNCHECKED) << id;
        EXPECT_TRUE(Enabled(id)) << id;
    }
    ExpectCustomControlsEnabled(false);
    // The standard view mode shows as contrast 0, brightness 0, saturation 0, hue 0 and tone 6500.
    EXPECT_EQ(EditTexts(), (std::vector<std::u16string>{u"0", u"0", u"0", u"0", u"6500"}));
    EXPECT_EQ(gwes::CheckState(Item(IDC_FLESH_TONE)), BST_CHECKED);
    EXPECT_EQ(gwes::CheckState(Item(IDC_GAMUT)), BST_CHECKED);
    EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Disabled");
    EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Enable");

    // A disabled edit refuses typing.
    EXPECT_FALSE(gwes::Type(Item(IDC_CONTRAST), u"5"));
    Idle();
    EXPECT_EQ(Text(IDC_CONTRAST), u"0");
}

TEST_F(ColortuneTest, StartShowsPlaybackOnWhenTheDriverSaysSo)
{
    // Set before Start so the status read during start-up answers "on".
    display::SetIcrPlayback(true);
    Start();
    EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Enabled");
    EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Disable");
    EXPECT_TRUE(gwes::MessageBoxes().empty());
}

TEST_F(ColortuneTest, TheDialogFollowsItsTemplateAndIsCentredOverItsHiddenOwner)
{
    Start();
    struct Expected {
        int id;
        const char16_t *className;
        const char16_t *text;
        DWORD kind; // button or static type, edit styles
        bool group, tabStop;
        int x, y, cx, cy;
    };
    // Listed in the order Children returns the windows, so the loop below pairs each entry with
    // the child at the same index.
    const Expected items[] = {
        {1000, u"BUTTON", u"Standard", BS_AUTORADIOBUTTON, true, false, 29, 50, 45, 10},
        {1001, u"BUTTON", u"Vivid", BS_AUTORADIOBUTTON, false, false, 29, 67, 31, 10},
        {1002, u"BUTTON", u"Soft", BS_AUTORADIOBUTTON, false, false, 29, 84, 29, 10},
        {1003, u"BUTTON", u"Landscape", BS_AUTORADIOBUTTON, false, false, 29, 101, 50, 10},
        {1004, u"BUTTON", u"Portrait", BS_AUTORADIOBUTTON, false, false, 29, 118, 40, 10},
        {1005, u"BUTTON", u"Sepia", BS_AUTORADIOBUTTON, false, false, 29, 135, 33, 10},
        {1006, u"BUTTON", u"Platinum", BS_AUTORADIOBUTTON, false, false, 29, 152, 43, 10},
        {1007, u"BUTTON", u"Custom", BS_AUTORADIOBUTTON, false, false, 29, 169, 40, 10},
        {1041, u"BUTTON", u"Predefined Mode", BS_GROUPBOX, false, false, 19, 29, 91, 159},
        {1036, u"STATIC", u"Contrast(-127~128)", SS_LEFT, true, false, 128, 37, 70, 8},
        {1037, u"STATIC", u"Brightness(-127~128)", SS_LEFT, true, false, 128, 56, 72, 8},
        {1038, u"STATIC", u"Saturation(-127~128)", SS_LEFT, true, false, 128, 75, 72, 8},
        {1039, u"STATIC", u"Hue(0~360)", SS_LEFT, true, false, 128, 94, 40, 8},
        {1040, u"STATIC", u"Tone(4000~10000)", SS_LEFT, true, false, 128, 113, 64, 8},
        {1008, u"EDIT", u"0", WS_BORDER | ES_AUTOHSCROLL, false, true, 207, 34, 40, 14},
        {1028, u"EDIT", u"0", WS_BORDER | ES_AUTOHSCROLL, false, true, 207, 53, 40, 14},
        {1030, u"EDIT", u"0", WS_BORDER | ES_AUTOHSCROLL, false, true, 207, 72, 40, 14},
        {1032, u"EDIT", u"0", WS_BORDER | ES_AUTOHSCROLL, false, true, 207, 91, 40, 14},
        {1034, u"EDIT", u"6500", WS_BORDER | ES_AUTOHSCROLL, false, true, 207, 110, 40, 14},
        {1010, u"BUTTON", u"Flesh Tone Protection", BS_AUTOCHECKBOX, false, true, 128, 144, 85, 10},
        {1011, u"BUTTON", u"Gumat Compression", BS_AUTOCHECKBOX, false, true, 128, 165, 79, 10},
        {1012, u"BUTTON", u"OK", BS_PUSHBUTTON, false, true, 35, 195, 50, 14},
        {1013, u"BUTTON", u"Cannel", BS_PUSHBUTTON, false, true, 118, 195, 50, 14},
        {1014, u"BUTTON", u"Apply", BS_PUSHBUTTON, false, true, 201, 195, 50, 14},
        {1035, u"STATIC", u"ICR Status in Video Playback: ", SS_LEFT, true, false, 23, 16, 97, 10},
        {1016, u"BUTTON", u"Enable", BS_PUSHBUTTON, false, true, 198, 12, 50, 14},
        {1017, u"STATIC", u"Disabled", SS_LEFT, true, false, 122, 16, 29, 10},
    };
    auto dlg = gwes::Describe(dialog);
    ASSERT_TRUE(dlg);
    std::vector<HWND> children = gwes::Children(dialog);
    ASSERT_EQ(children.size(), std::size(items));
    // MS Shell Dlg 8: 6 x 13 pixels per 4 x 8 dialog units.
    auto px = [](int dlu) { return dlu * 6 / 4; };
    auto py = [](int dlu) { return dlu * 13 / 8; };
    for (size_t i = 0; i < std::size(items); ++i) {
        const Expected &e = items[i];
        auto c = gwes::Describe(children[i]);
        ASSERT_TRUE(c);
        SCOPED_TRACE(e.id);
        EXPECT_EQ(c->id, e.id);
        EXPECT_EQ(c->className, e.className);
        EXPECT_EQ(c->text, e.text);
        EXPECT_TRUE(c->visible);
        EXPECT_EQ(c->style & WS_CHILD, DWORD(WS_CHILD));
        // A kind above the low byte is the edit style bits (WS_BORDER lies above it) and is
        // checked as a subset; otherwise the low nibble, the button or static type, must match
        // exactly.
        if (e.kind & ~0xFFu) {
            EXPECT_EQ(c->style & e.kind, e.kind);
        } else {
            EXPECT_EQ(c->style & 0xF, e.kind);
        }
        EXPECT_EQ((c->style & WS_GROUP) != 0, e.group);
        EXPECT_EQ((c->style & WS_TABSTOP) != 0, e.tabStop);
        EXPECT_EQ(c->rect.left - dlg->client.left, px(e.x));
        EXPECT_EQ(c->rect.top - dlg->client.top, py(e.y));
        EXPECT_EQ(c->rect.right - c->rect.left, px(e.cx));
        EXPECT_EQ(c->rect.bottom - c->rect.top, py(e.cy));
    }

    EXPECT_EQ(dlg->text, u"colortune");
    EXPECT_EQ(dlg->style & (WS_POPUP | WS_CAPTION | WS_VISIBLE), DWORD(WS_POPUP | WS_CAPTION | WS_VISIBLE));
    // The caption OK button is present, but CaptionOkEnterAndEscDoNothing shows that pressing it
    // has no effect.
    EXPECT_EQ(dlg->exStyle & WS_EX_CAPTIONOKBTN, DWORD(WS_EX_CAPTIONOKBTN));
    EXPECT_EQ(dlg->client.right - dlg->client.left, px(277));
    EXPECT_EQ(dlg->client.bottom - dlg->client.top, py(225));

    // The owner: hidden, disabled, the whole screen, the same title; the
    // dialog centred in it.
    HWND ownerWindow = gwes::FindTopLevel(u"colortune", u"colortune", program->ProcessId());
    ASSERT_NE(ownerWindow, nullptr);
    auto owner = gwes::Describe(ownerWindow);
    EXPECT_FALSE(owner->visible);
    EXPECT_FALSE(owner->enabled);
    EXPECT_EQ(dlg->owner, ownerWindow);
    EXPECT_EQ(owner->rect.right - owner->rect.left, 800);
    EXPECT_EQ(owner->rect.bottom - owner->rect.top, 480);
    int width = dlg->rect.right - dlg->rect.left;
    int height = dlg->rect.bottom - dlg->rect.top;
    // Centred with integer halving: (owner client width - dialog width) / 2, and likewise for the
    // height.
    EXPECT_EQ(dlg->rect.left, ((owner->client.right - owner->client.left) - width) / 2);
    EXPECT_EQ(dlg->rect.top, ((owner->client.bottom - owner->client.top) - height) / 2);
}

TEST_F(ColortuneTest, OnAScreenSmallerThanTheDialogItStartsAtTheCorner)
{
    // The client area alone is px(277) = 415 by py(225) = 365 pixels, more than 320 by 240, so
    // centring would give negative positions; the dialog is expected at 0, 0.
    gwes::SetScreenSize(320, 240);
    Start();
    auto dlg = gwes::Describe(dialog);
    EXPECT_EQ(dlg->rect.left, 0);
    EXPECT_EQ(dlg->rect.top, 0);
}

TEST_F(ColortuneTest, AFailedOpenIsReportedAndEveryApplyThenFails)
{
    // The driver answers the open with handle 0, so the engine's open fails.
    display::AnswerNext(ICR_ESC_OPEN, 0); // no handle
    Start();
    // No block writes follow a failed open, but the playback status is still read.
    EXPECT_EQ(display::EscapeCodes(), (std::vector<int>{ICR_ESC_OPEN, ICR_ESC_GET_STATUS}));
    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Open ICR Error\r\n");
    EXPECT_EQ(boxes[0].caption, std::nullopt);
    EXPECT_EQ(boxes[0].style, kErrorBox);
    EXPECT_EQ(boxes[0].owner, dialog);
    // Nothing was read from an engine: the cached values are all 0.
    EXPECT_EQ(EditTexts(), (std::vector<std::u16string>{u"0", u"0", u"0", u"0", u"0"}));
    EXPECT_EQ(gwes::CheckState(Item(IDC_FLESH_TONE)), BST_UNCHECKED);

    // "Standard" is not taken as already shown: its Apply reaches the
    // engine, which has no context.
    Press(IDC_APPLY);
    ExpectBox(u"IcrViewModeSet Fail\r\n", kErrorBox);
    EXPECT_TRUE(display::Escapes().empty());
    Press(IDC_APPLY);
    ExpectBox(u"IcrViewModeSet Fail\r\n", kErrorBox);

    // Custom: the first value that differs from the cache fails.
    ClickItem(IDC_CUSTOM);
    // Brightness 7 is the first edit that differs from the all-zero cache; contrast 0 matches it
    // and is skipped.
    TypeInto(IDC_BRIGHTNESS, u"7");
    Press(IDC_APPLY);
    ExpectBox(u"IcrBrightnessSet Fail\r\n", kErrorBox);
    EXPECT_EQ(Text(IDC_BRIGHTNESS), u"7"); // not written back
    TypeInto(IDC_BRIGHTNESS, u"0");
    Press(IDC_APPLY);
    // Tone 0 is raised to 4000, which differs from the cached 0, so the tone setter runs and
    // fails; the edit keeps 0 because a failure writes nothing back.
    ExpectBox(u"IcrToneSet Fail\r\n", kErrorBox); // 0 is limited to 4000
    EXPECT_EQ(Text(IDC_TONE), u"0");
}

// ---------------------------------------------------------------------------
// View modes
// ---------------------------------------------------------------------------

TEST_F(ColortuneTest, EachViewModeIsAppliedOnceWithItsHueSegments)
{
    // With flesh-tone protection on, the unit holds extra segments at 105, 120, 140 and 155 with
    // shifts 18, 22, 8 and 12 merged in among the record's bounds; Portrait shows the same set
    // merged into its scenic bounds.
    const std::vector<int> std14 = {0, 40, 80, 105, 120, 140, 155, 160, 200, 240, 280, 320, 360, 360};
    const std::vector<int> stdShifts = {15, 15, 15, 18, 22, 8, 12, 15, 15, 15, 15, 15, 15, 15};
    // The bounds of a record without flesh-tone protection, as used for Sepia and Platinum, padded
    // with 360.
    const std::vector<int> plain = {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 360, 360, 360, 360};
    const std::vector<int> unity(14, 64), noShift(14, 15);
    // The flesh-tone segments keep gain 64 while every other segment takes the preset gain: Vivid
    // gives 120, 120, 120, 64, 64, 64, 64, 120 and so on.
    auto withGain = [](int g) { return std::vector<int>{g, g, g, 64, 64, 64, 64, g, g, g, g, g, g, g}; };
    const struct {
        int radio;
        INT32 mode;
        HueSegments hue;
    } cases[] = {
        {IDC_VIVID, 2, {std14, stdShifts, withGain(120)}},
        {IDC_SOFT, 3, {std14, stdShifts, withGain(30)}},
        {IDC_LANDSCAPE,
         4,
         {{0, 160, 170, 250, 280, 300, 310, 330, 340, 360, 360, 360, 360, 360},
          {15, 15, 15, 0, 15, 15, 25, 5, 15, 15, 15, 15, 15, 15},
          {64, 64, 100, 100, 64, 64, 80, 80, 64, 64, 64, 64, 64, 64}}},
        {IDC_PORTRAIT,
         5,
         {{0, 105, 120, 140, 155, 160, 170, 250, 280, 300, 310, 330, 340, 360},
          {15, 18, 22, 8, 12, 15, 15, 0, 15, 15, 25, 5, 15, 15},
          {64, 64, 64, 64, 64, 64, 100, 100, 64, 64, 80, 80, 64, 64}}},
        {IDC_SEPIA, 6, {plain, noShift, unity}},
        {IDC_PLATINUM, 7, {plain, noShift, unity}},
        {IDC_STANDARD, 1, {std14, stdShifts, unity}},
    };
    Start();
    // Standard comes last, so its case checks a return from Platinum rather than the state left by
    // start-up.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Choosing writes nothing.
        Press(c.radio);
        EXPECT_TRUE(display::Escapes().empty());
        EXPECT_TRUE(gwes::MessageBoxes().empty());
        EXPECT_EQ(gwes::CheckState(Item(c.radio)), BST_CHECKED);
        ExpectCustomControlsEnabled(false);

        Press(IDC_APPLY);
        ExpectBox(kUpdated, kInfoBox);
        std::vector<Write> writes = Writes(display::Escapes());
        // Equal sizes prove that the Apply sent register writes and nothing else.
        EXPECT_EQ(display::Escapes().size(), writes.size());
        EXPECT_EQ(Offsets(writes), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
        EXPECT_EQ(UnitHueSegments(), c.hue);
        // Applying a view mode leaves the edits and boxes as they were.
        EXPECT_EQ(EditTexts(), (std::vector<std::u16string>{u"0", u"0", u"0", u"0", u"6500"}));
        EXPECT_EQ(gwes::CheckState(Item(IDC_FLESH_TONE)), BST_CHECKED);

        // The same mode again: nothing written, success all the same.
        Press(IDC_APPLY);
        ExpectBox(kUpdated, kInfoBox);
        EXPECT_TRUE(display::Escapes().empty());
    }
}

TEST_F(ColortuneTest, TheViewModeWrittenIsTheEnginesOwn)
{
    Start();
    ClickItem(IDC_SEPIA);
    Press(IDC_APPLY);
    std::vector<Write> sent = Writes(display::Escapes());
    // Sepia must reach the engine as view mode 6 and produce exactly the engine's own writes for
    // that call.
    EXPECT_EQ(sent, EngineWrites(nullptr, [](IcrContext *c) { EXPECT_EQ(IcrViewModeSet(c, 6), ICR_OK); }));
}

TEST_F(ColortuneTest, StandardRightAfterStartSendsNothing)
{
    Start();
    // The open already applied Standard, so this Apply finds nothing to send.
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_TRUE(display::Escapes().empty());
}

TEST_F(ColortuneTest, RadiosSwitchTheCustomControlsAndWriteNothing)
{
    Start();
    Press(IDC_CUSTOM);
    ExpectCustomControlsEnabled(true);
    EXPECT_EQ(gwes::CheckState(Item(IDC_STANDARD)), BST_UNCHECKED);
    Press(IDC_PORTRAIT);
    ExpectCustomControlsEnabled(false);
    Press(IDC_CUSTOM);
    ExpectCustomControlsEnabled(true);
    EXPECT_TRUE(display::Escapes().empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());

    // Custom with nothing changed: no setter, success.
    Press(IDC_APPLY);
    // With every edit and box still matching the cache, no setter is called, and the Apply still
    // succeeds.
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_TRUE(display::Escapes().empty());
}

// ---------------------------------------------------------------------------
// Custom values
// ---------------------------------------------------------------------------

// One custom value typed (or one box unchecked), then Apply.
struct CustomCase {
    const char *name;
    int id;
    const char16_t *typed; // null: the check box is clicked
    const char16_t *shown;
    std::function<void(IcrContext *)> calls; // what the engine must have been asked; null: nothing
};

class CustomValue : public ColortuneTest, public ::testing::WithParamInterface<CustomCase> {};

// Each case changes one control from its cached standard value, then checks the text written back
// and compares the sent writes with the engine's own writes for the expected call.
TEST_P(CustomValue, IsLimitedSentWhenChangedAndWrittenBack)
{
    const CustomCase &c = GetParam();
    Start();
    ClickItem(IDC_CUSTOM);
    if (c.typed) {
        TypeInto(c.id, c.typed);
    } else {
        ClickItem(c.id);
    }
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    std::vector<Write> sent = Writes(display::Escapes());
    if (c.typed) {
        // What the program wrote back after limiting and parsing, for example "500" shown as
        // "128".
        EXPECT_EQ(Text(c.id), c.shown);
    }
    if (c.calls) {
        // A non-empty trace is required first, so that two empty lists cannot pass the comparison.
        EXPECT_FALSE(sent.empty());
        EXPECT_EQ(sent, EngineWrites(nullptr, c.calls));
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

// The cases show limiting (500 to 128, -500 to -127, tone 3000 to 4000), leading digits only
// ("12abc" reads 12), text without digits read as 0, and hue -5 shown as 0; a value equal to the
// cache sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomValue,
    ::testing::Values(
        CustomCase{"Contrast500", IDC_CONTRAST, u"500", u"128", [](IcrContext *c) { IcrContrastSet(c, 128); }},
        CustomCase{"ContrastMinus500", IDC_CONTRAST, u"-500", u"-127", [](IcrContext *c) { IcrContrastSet(c, -127); }},
        CustomCase{"BrightnessAbc", IDC_BRIGHTNESS, u"abc", u"0", nullptr},
        CustomCase{"Brightness12abc", IDC_BRIGHTNESS, u"12abc", u"12", [](IcrContext *c) { IcrBrightnessSet(c, 12); }},
        CustomCase{"Saturation128", IDC_SATURATION, u"128", u"128", [](IcrContext *c) { IcrSaturationSet(c, 128); }},
        CustomCase{"HueMinus5", IDC_HUE, u"-5", u"0", nullptr},
        CustomCase{"Hue90", IDC_HUE, u"90", u"90", [](IcrContext *c) { IcrHueSet(c, 90); }},
        CustomCase{"Tone3000", IDC_TONE, u"3000", u"4000", [](IcrContext *c) { IcrToneSet(c, 4000); }},
        CustomCase{"Tone6500", IDC_TONE, u"6500", u"6500", nullptr},
        // Only nine characters are read: "000000090".
        CustomCase{"NineCharactersRead", IDC_HUE, u"0000000905", u"90", [](IcrContext *c) { IcrHueSet(c, 90); }},
        CustomCase{"FleshOff", IDC_FLESH_TONE, nullptr, nullptr, [](IcrContext *c) { IcrFleshToneEnable(c, 0); }},
        CustomCase{"GamutOff", IDC_GAMUT, nullptr, nullptr, [](IcrContext *c) { IcrGamutCompressEnable(c, 0); }}),
    [](const ::testing::TestParamInfo<CustomCase> &info) { return std::string(info.param.name); });

TEST_F(ColortuneTest, TextWithoutDigitsSendsZeroWhenTheCacheDiffers)
{
    Start();
    ClickItem(IDC_CUSTOM);
    TypeInto(IDC_HUE, u"30");
    Press(IDC_APPLY);
    // -5 shows as 0, which differs from the cached 30, so hue 0 is sent.
    TypeInto(IDC_HUE, u"-5");
    Press(IDC_APPLY);
    EXPECT_EQ(Text(IDC_HUE), u"0");
    TypeInto(IDC_HUE, u"30");
    Press(IDC_APPLY);
    // "abc" is also read as 0 against the cached 30; only this last Apply's writes are compared,
    // with an engine moved from hue 30 to 0.
    TypeInto(IDC_HUE, u"abc");
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_EQ(Text(IDC_HUE), u"0");
    std::vector<Write> sent = Writes(display::Escapes());
    EXPECT_EQ(sent, EngineWrites([](IcrContext *c) { IcrHueSet(c, 30); }, [](IcrContext *c) { IcrHueSet(c, 0); }));
}

// Whether the display driver refuses the view mode's first register write.
class AfterAViewMode : public ColortuneTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterAViewMode, ACustomApplySendsWhatTheDialogShows)
{
    // Whether the first register write of the Sepia view mode is refused.
    const bool refused = GetParam();
    Start();
    ClickItem(IDC_SEPIA);
    if (refused) {
        // Status 1 refuses the next register write, the first block of the view mode.
        display::AnswerNext(ICR_ESC_WRITE_REGS, 1);
    }
    Press(IDC_APPLY);
    ExpectBox(refused ? u"IcrViewModeSet Fail\r\n" : kUpdated, refused ? kErrorBox : kInfoBox);
    ClickItem(IDC_CUSTOM);
    TypeInto(IDC_HUE, u"90");
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    // "Sepia" has contrast 50, brightness 20 and no flesh-tone protection;
    // the dialog still shows 0, 0 and a checked box, so those are sent too.
    // A refused apply has moved the engine to "Sepia" all the same.
    std::vector<Write> sent = Writes(display::Escapes());
    // The engine's Sepia values differ from what the dialog still shows, so contrast, brightness,
    // hue and flesh tone are all set, giving seven writes in total.
    EXPECT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent, EngineWrites(
                        [refused](IcrContext *c) {
                            if (refused) {
                                display::AnswerNext(ICR_ESC_WRITE_REGS, 1);
                            }
                            IcrViewModeSet(c, 6);
                        },
                        [](IcrContext *c) {
                            IcrContrastSet(c, 0);
                            IcrBrightnessSet(c, 0);
                            IcrHueSet(c, 90);
                            IcrFleshToneEnable(c, 1);
                        }));
    // After a successful custom Apply, the edits show the values that were sent.
    EXPECT_EQ(EditTexts(), (std::vector<std::u16string>{u"0", u"0", u"0", u"90", u"6500"}));
}

INSTANTIATE_TEST_SUITE_P(Apply, AfterAViewMode, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Refused" : "Accepted");
                         });

TEST_F(ColortuneTest, AFailingSetterStopsApplyAndTheViewModeIsSentAgain)
{
    Start();
    ClickItem(IDC_CUSTOM);
    TypeInto(IDC_CONTRAST, u"10");
    TypeInto(IDC_BRIGHTNESS, u"11");
    TypeInto(IDC_SATURATION, u"12");
    // The contrast's colour-adjust block goes through, the brightness's is
    // refused; saturation is not sent.
    display::Script(ICR_ESC_WRITE_REGS, {1, std::nullopt});
    display::Script(ICR_ESC_WRITE_REGS, {1, std::nullopt});
    display::AnswerNext(ICR_ESC_WRITE_REGS, 1); // brightness: refused
    Press(IDC_APPLY);
    ExpectBox(u"IcrBrightnessSet Fail\r\n", kErrorBox);
    // A refused transfer addresses nothing; the control byte still goes.
    EXPECT_EQ(Offsets(Writes(display::Escapes())), (std::vector<int>{0x8A0, 0x8E0, -1, 0x8E0}));
    // A failure writes nothing back: the edits keep 10, 11 and 12.
    EXPECT_EQ(EditTexts(), (std::vector<std::u16string>{u"10", u"11", u"12", u"0", u"6500"}));

    // The engine has left "Standard" for its custom mode, so "Standard" is
    // sent again, and its values are read back: the next custom Apply sends
    // every edit that differs from them.
    ClickItem(IDC_STANDARD);
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_EQ(Offsets(Writes(display::Escapes())), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    ClickItem(IDC_CUSTOM);
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    // The edits still differ from the values read back from Standard, so the custom Apply writes
    // five blocks.
    EXPECT_EQ(Offsets(Writes(display::Escapes())), (std::vector<int>{0x8A0, 0x8E0, 0x8A0, 0x8E0, 0x800}));
}

TEST_F(ColortuneTest, AFailedViewModeIsReportedAndTheShownOneSentAgain)
{
    Start();
    ClickItem(IDC_VIVID);
    // The hue-segment block is the first written, so it is the one refused.
    display::AnswerNext(ICR_ESC_WRITE_REGS, 1); // the hue-segment block refused
    Press(IDC_APPLY);
    ExpectBox(u"IcrViewModeSet Fail\r\n", kErrorBox);
    // A refused first block ends the view mode: exactly one escape is sent.
    EXPECT_EQ(display::EscapeCodes(), (std::vector<int>{ICR_ESC_WRITE_REGS}));
    // The engine is no longer in "Standard": choosing it sends it.
    ClickItem(IDC_STANDARD);
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_EQ(Offsets(Writes(display::Escapes())), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    // Standard's segments all have gain 64.
    EXPECT_EQ(UnitHueSegments().gains, std::vector<int>(14, 64));
}

TEST_F(ColortuneTest, ARefusedViewModeIsSentWholeWhenAppliedAgain)
{
    Start();
    ClickItem(IDC_VIVID);
    display::AnswerNext(ICR_ESC_WRITE_REGS, 1);
    Press(IDC_APPLY);
    ExpectBox(u"IcrViewModeSet Fail\r\n", kErrorBox);
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    std::vector<Write> sent = Writes(display::Escapes());
    EXPECT_EQ(Offsets(sent), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    // Vivid's gain of 120 reached the unit on the second attempt.
    EXPECT_EQ(UnitHueSegments().gains[0], 120);
    EXPECT_EQ(sent, EngineWrites(nullptr, [](IcrContext *c) { IcrViewModeSet(c, 2); }));
    // Once it went through, applying it again sends nothing.
    Press(IDC_APPLY);
    ExpectBox(kUpdated, kInfoBox);
    EXPECT_TRUE(display::Escapes().empty());
}

// ---------------------------------------------------------------------------
// Playback
// ---------------------------------------------------------------------------

TEST_F(ColortuneTest, TheToggleCountsOnlyAResultOfOne)
{
    Start();
    // From "off", the toggle asks for 1.
    Press(IDC_PLAYBACK_TOGGLE);
    ExpectBox(u"ICR has been Enabled Successfully\r\n", kInfoBox);
    EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Enabled");
    EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Disable");
    EXPECT_TRUE(display::IcrPlayback());
    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].code, ICR_ESC_SET_STATUS);
    // The requested state as a 4-byte little-endian word, with no output expected.
    EXPECT_EQ(trace[0].input, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(trace[0].outSize, 0);
    HDC screen = trace[0].hdc;

    // Results 0 and 2 both count as failures; the shown state stays "on", so each retry asks for
    // 0.
    for (int result : {0, 2}) {
        SCOPED_TRACE(result);
        display::Script(ICR_ESC_SET_STATUS, {result, std::nullopt});
        Press(IDC_PLAYBACK_TOGGLE);
        ExpectBox(u"Set ICR Status Fail\r\n", kErrorBox);
        EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Enabled");
        EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Disable");
        trace = display::Escapes();
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].input, (std::vector<uint8_t>{0, 0, 0, 0}));
    }

    Press(IDC_PLAYBACK_TOGGLE);
    ExpectBox(u"ICR has been Disabled Successfully\r\n", kInfoBox);
    EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Disabled");
    EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Enable");
    EXPECT_FALSE(display::IcrPlayback());
    // One screen device context serves every playback escape.
    EXPECT_EQ(display::Escapes().at(0).hdc, screen);
}

class FailedStatusRead : public ColortuneTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailedStatusRead, LeavesPlaybackOff)
{
    // The driver leaves "on" in the output all the same.
    display::Script(ICR_ESC_GET_STATUS, {GetParam(), 1u});
    Start();
    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Get ICR Status Error\r\n");
    EXPECT_EQ(boxes[0].style, kErrorBox);
    EXPECT_EQ(Text(IDC_PLAYBACK_STATE), u"Disabled");
    EXPECT_EQ(Text(IDC_PLAYBACK_TOGGLE), u"Enable");
    // So the toggle asks for "on".
    Press(IDC_PLAYBACK_TOGGLE);
    // Because the state shows "off", the toggle requests 1.
    EXPECT_EQ(display::Escapes().at(0).input, (std::vector<uint8_t>{1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Results, FailedStatusRead, ::testing::Values(0, 2));

// ---------------------------------------------------------------------------
// Ending and dialog keys
// ---------------------------------------------------------------------------

TEST_F(ColortuneTest, OkAppliesThenEnds)
{
    // Releases are derived as requests minus the screen contexts still held.
    auto screenDcReleases = [] { return display::ScreenDcRequests() - display::UnreleasedDcs(nullptr); };
    const size_t requestsBefore = display::ScreenDcRequests();
    const size_t releasesBefore = screenDcReleases();
    Start();
    HWND owner = gwes::FindTopLevel(u"colortune", u"colortune", program->ProcessId());
    ClickItem(IDC_LANDSCAPE);
    Press(IDC_OK);
    Finish();
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kUpdated}));
    // OK applies the chosen Landscape view mode before ending.
    EXPECT_EQ(Offsets(Writes(display::Escapes())), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(dialog));
    // The settings outlive the program: the engine's handle stays open.
    EXPECT_EQ(display::IcrOpenHandles(), 1u);
    std::vector<int> codes = display::EscapeCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ICR_ESC_CLOSE), 0);
    // Nor is the screen's device context given back.
    EXPECT_GT(display::ScreenDcRequests(), requestsBefore);
    // The release count is unchanged even though more screen contexts were requested.
    EXPECT_EQ(screenDcReleases(), releasesBefore);
}

TEST_F(ColortuneTest, OkEndsEvenWhenApplyFails)
{
    Start();
    ClickItem(IDC_CUSTOM);
    TypeInto(IDC_TONE, u"5000");
    display::AnswerNext(ICR_ESC_WRITE_REGS, 1);
    Press(IDC_OK);
    Finish();
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"IcrToneSet Fail\r\n"}));
}

TEST_F(ColortuneTest, EachRunLeavesNoEngineBehind)
{
    // Two runs in one host process, as the console runs a program again.
    for (int run = 0; run < 2; ++run) {
        Start();
        ClickItem(IDC_CANCEL);
        Finish();
        ASSERT_TRUE(gwes::WaitUntil([&] {
            hosted::Process *process = hosted::FindProcess(program->ProcessId());
            return process && hosted::IsProcessEnded(*process);
        }));
    }
    // The settings outlive the program: both driver-side handles stay.
    EXPECT_EQ(display::IcrOpenHandles(), 2u);
    // The weak symbol is null when the leak checker is not linked, and then the check is skipped.
    if (__lsan_do_recoverable_leak_check) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

class EndWithoutApplying : public ColortuneTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndWithoutApplying, ByCannelOrClose)
{
    Start();
    ClickItem(IDC_VIVID);
    // Vivid and then Soft are chosen but never applied, so ending must send nothing.
    Press(IDC_SOFT);
    if (GetParam()) {
        // True ends through the window's close message, false through the Cannel button.
        ASSERT_TRUE(PostMessageW(dialog, WM_CLOSE, 0, 0));
    } else {
        ASSERT_TRUE(gwes::Click(Item(IDC_CANCEL)));
    }
    Finish();
    EXPECT_TRUE(display::Escapes().empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, EndWithoutApplying, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Close" : "Cannel");
                         });

TEST_F(ColortuneTest, CaptionOkEnterAndEscDoNothing)
{
    Start();
    ClickItem(IDC_VIVID);
    display::ClearEscapes();
    // The caption OK, Escape and Enter must neither end the program nor apply the chosen Vivid.
    ASSERT_TRUE(gwes::CaptionOk(dialog));
    Idle();
    ASSERT_TRUE(gwes::PressKey(dialog, VK_ESCAPE));
    Idle();
    ASSERT_TRUE(gwes::PressKey(dialog, VK_RETURN));
    Idle();
    EXPECT_FALSE(program->Ended());
    EXPECT_TRUE(display::Escapes().empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());
}

TEST_F(ColortuneTest, TabVisitsTheTabStopsAndArrowsMoveInTheRadioGroup)
{
    Start();
    ClickItem(IDC_CUSTOM);
    // Clicking the radio gives it the focus, which the arrow keys then move from.
    ASSERT_EQ(gwes::FocusOf(program->MainThreadId()), Item(IDC_CUSTOM));
    // Arrows stay in the radio group and choose as they go.
    ASSERT_TRUE(gwes::PressKey(dialog, VK_UP));
    Idle();
    // Moving with the arrows also checks the new radio, and Platinum disables the custom controls.
    EXPECT_EQ(gwes::FocusOf(program->MainThreadId()), Item(IDC_PLATINUM));
    EXPECT_EQ(gwes::CheckState(Item(IDC_PLATINUM)), BST_CHECKED);
    ExpectCustomControlsEnabled(false);
    ASSERT_TRUE(gwes::PressKey(dialog, VK_DOWN));
    Idle();
    EXPECT_EQ(gwes::CheckState(Item(IDC_CUSTOM)), BST_CHECKED);
    ExpectCustomControlsEnabled(true);

    // Tab leaves the radio group for the edits and passes the statics and the group box; after the
    // playback toggle it wraps back to contrast, eleven stops in all.
    const int order[] = {IDC_CONTRAST, IDC_BRIGHTNESS, IDC_SATURATION, IDC_HUE, IDC_TONE, IDC_FLESH_TONE,
                         IDC_GAMUT,    IDC_OK,         IDC_CANCEL,     IDC_APPLY, IDC_PLAYBACK_TOGGLE,
                         IDC_CONTRAST};
    for (int id : order) {
        ASSERT_TRUE(gwes::PressKey(dialog, VK_TAB));
        Idle();
        EXPECT_EQ(gwes::FocusOf(program->MainThreadId()), Item(id)) << id;
    }
}

TEST_F(ColortuneTest, AMessageBoxHoldsOffTheDialogUntilAnswered)
{
    Start();
    // Returning no answer keeps the box open, with its recorded answer 0, while the dialog is
    // disabled.
    gwes::SetMessageBoxHook([](const gwes::MessageBoxRecord &) { return std::nullopt; });
    Press(IDC_APPLY);
    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].answer, 0);
    // Both clicks are refused while the box is open.
    EXPECT_FALSE(gwes::Click(Item(IDC_CANCEL)));
    EXPECT_FALSE(gwes::Click(Item(IDC_VIVID)));
    HWND ok = gwes::FindControl(boxes[0].box, IDOK);
    ASSERT_TRUE(gwes::Click(ok));
    Idle();
    EXPECT_EQ(gwes::MessageBoxes()[0].answer, IDOK);
    // The refused click did not choose Vivid.
    EXPECT_EQ(gwes::CheckState(Item(IDC_VIVID)), BST_UNCHECKED);
    gwes::SetMessageBoxHook(nullptr);
    ClickItem(IDC_CANCEL);
    Finish();
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

// The size in a PNG file's header.
std::pair<int, int> PngSize(const std::string &path)
{
    // Returns 0, 0 for a short file or one that does not start with the PNG signature; the width
    // and height follow as big-endian words at bytes 16 and 20.
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    if (!in || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return {0, 0};
    }
    auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    return {be32(16), be32(20)};
}

TEST_F(ColortuneTest, PicturesOfTheDialogAtStartAndInCustom)
{
    const std::filesystem::path dir = COLORTUNE_PICTURE_DIR;
    std::filesystem::create_directories(dir);
    Start();
    auto dlg = gwes::Describe(dialog);
    std::pair<int, int> size{dlg->rect.right - dlg->rect.left, dlg->rect.bottom - dlg->rect.top};
    for (const char *name : {"colortune-start.png", "colortune-custom.png"}) {
        // The second picture is taken in Custom, with the controls enabled and hue 90 typed.
        if (std::string(name) == "colortune-custom.png") {
            ClickItem(IDC_CUSTOM);
            TypeInto(IDC_HUE, u"90");
        }
        std::string path = (dir / name).string();
        // Removing the file first keeps an old picture from passing the size check.
        std::filesystem::remove(path);
        ASSERT_TRUE(gwes::SavePicture(dialog, path));
        // The picture must be exactly the dialog's window size, caption included.
        EXPECT_EQ(PngSize(path), size) << path;
    }
}

} // namespace
