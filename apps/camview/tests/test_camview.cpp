// The camera preview program driven as a user would through the window system, against the camera pin, boardlib's video decoder and the display driver's overlay.
#include <camera.h>
#include <devload.h>
#include <hosted/board.h>
#include <hosted/boardlib.h>
#include <hosted/campin.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/display.h>
#include <hosted/gwes.h>
#include <hosted/peertrace.h>
#include <hosted/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace display = hosted::display;
namespace gwes = hosted::gwes;
namespace peers = hosted::peers;

namespace {

// The overlay escapes, written here from the display driver's interface.
constexpr int kStart = 100401;
// The three codes only need to match the program's OVL_ESC_START, OVL_ESC_STOP and OVL_ESC_UPDATE;
// each test compares escapes by code and never by name.
constexpr int kStop = 100402;
constexpr int kUpdate = 100403;

using Lines = std::vector<std::string>;

// Trace lines of the camera requests.
const std::string kOpen = "PIN1: Open(access 0xC0000000, share 0)";
const std::string kClose = "PIN1: Close";
// CamStart traces kPause then kRun, and CamStop traces kPause then kStopState, so every start or
// stop of the camera shows up as two lines in that order.
const std::string kPause = "PIN1: IOControl(0x2F0003, in 24, out 4) state 1";
const std::string kRun = "PIN1: IOControl(0x2F0003, in 24, out 4) state 2";
const std::string kStopState = "PIN1: IOControl(0x2F0003, in 24, out 4) state 0";
// The overlay-source read uses the same property request and the same sizes as a state change (a
// 24-byte CSPROPERTY in, a 4-byte DWORD out), so only the missing state suffix tells it apart.
const std::string kReadSource = "PIN1: IOControl(0x2F0003, in 24, out 4)";
std::string SelectPin(int pin)
{
    // The 40 input bytes are sizeof(CamPinSelect): the 24-byte header, the 4-byte pin and the 12
    // reserved bytes; nothing comes back.
    return "PIN1: IOControl(0x2F001F, in 40, out 0) pin " + std::to_string(pin);
}
std::string Overlay(int code)
{
    // The 64 input bytes are sizeof(OverlayBlock), sixteen DWORDs; the program passes no output
    // buffer.
    return "display: ExtEscape(" + std::to_string(code) + ", in 64, out 0) screen -> 1";
}

// The overlay block's words that change; the rest are fixed.
struct Block {
    // These map to block words 1 (source), 7 (source height) and 11 to 14 (destination x, y, width
    // and height).
    uint32_t source, sourceHeight, x, y, width, height;
    bool operator==(const Block &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Block &b)
{
    return out << "{source " << b.source << ", source height " << b.sourceHeight << ", " << b.x << "," << b.y
               << " " << b.width << "x" << b.height << "}";
}

// An overlay escape: its code and its block.
struct Sent {
    int code;
    Block block;
    bool operator==(const Sent &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Sent &s)
{
    return out << s.code << " " << s.block;
}

// The overlay escapes since the last clear, each checked for the screen's
// device context and the fixed words of its block.
std::vector<Sent> OverlaySent()
{
    // Escapes whose input is not 64 bytes are reported and skipped, so later escapes are still
    // compared in order.
    std::vector<Sent> sent;
    for (const display::Escape &e : display::Escapes()) {
        EXPECT_EQ(e.window, nullptr) << "the overlay goes on the screen's device context";
        EXPECT_EQ(e.inSize, 64);
        EXPECT_EQ(e.outSize, 0);
        if (e.input.size() != 64) {
            ADD_FAILURE() << "no block with escape " << e.code;
            continue;
        }
        std::array<uint32_t, 16> w;
        std::memcpy(w.data(), e.input.data(), sizeof w);
        // Word 4 is kOverlayMode, word 6 the 720-pixel source width, and word 8 the stride of 720
        // pixels times 2 bytes, which is 1440.
        EXPECT_EQ(w[4], 5u);
        EXPECT_EQ(w[6], 720u);
        EXPECT_EQ(w[8], 1440u);
        for (int unused : {0, 2, 3, 5, 9, 10, 15})
            EXPECT_EQ(w[unused], 0u) << "word " << unused;
        // Only the changing words are kept, so the expected lists can be written as short Block
        // literals.
        sent.push_back({e.code, {w[1], w[7], w[11], w[12], w[13], w[14]}});
    }
    return sent;
}

// Only the lines that StateLine produced are kept, so debug output from elsewhere cannot break the
// comparisons; rfind at position 0 is a prefix test.
Lines DebugLines()
{
    Lines lines;
    for (const std::u16string &line : hosted::debug::Lines()) {
        std::string text(line.begin(), line.end());
        if (text.rfind("SetCameraState", 0) == 0)
            lines.push_back(text);
    }
    return lines;
}

class CamviewTest : public ::testing::Test {
protected:
    // The registry text installs the pin driver with prefix PIN and index 1, which gives the
    // "PIN1:" device the program opens; a distinct overlay source for each pin lets a block show
    // which pin it came from.
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::board::Build();
        gwes::SetScreenSize(800, 480);
        ASSERT_TRUE(hosted::registry::LoadText("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\CameraPin]\n"
                                               "\"Dll\"=\"campin.dll\"\n\"Prefix\"=\"PIN\"\n"
                                               "\"Index\"=dword:1\n",
                                               "camera", nullptr));
        hosted::campin::SetOverlaySource(0, 0x100);
        hosted::campin::SetOverlaySource(1, 0x101);
        hosted::campin::SetOverlaySource(2, 0x102);
    }

    // "PIN1:" comes once per test.
    void ActivateCamera()
    {
        // The flag persists across the cases of one test, so the driver is activated only once
        // even when several cases ask for it.
        if (!cameraActive) {
            ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\CameraPin", nullptr, 0, nullptr), nullptr);
        }
        cameraActive = true;
    }

    void Start()
    {
        ActivateCamera();
        // Clearing before the run means the records after Start hold only what the program did
        // while starting.
        Clear();
        program = gwes::RunProgram(u"camview");
        // WaitIdle returns once the program has started its message loop; the program must not
        // have ended, and its window is then looked up by class, title and process.
        ASSERT_TRUE(program->WaitIdle());
        ASSERT_FALSE(program->Ended());
        window = gwes::FindTopLevel(u"CSICLASS", u"CSI_APP", program->ProcessId());
        ASSERT_NE(window, nullptr);
    }

    static void Clear()
    {
        peers::ClearTrace();
        display::ClearEscapes();
        hosted::debug::Clear();
        hosted::boardlib::ClearCalls();
    }

    // Clears the records, clicks a button and lets the program act.
    void Press(int id)
    {
        // Clearing first makes every check after a press see only that press's effects.
        Clear();
        HWND button = gwes::FindControl(window, id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(gwes::Click(button)) << id;
        ASSERT_TRUE(program->WaitIdle());
    }

    // A left click on the window itself, right of the buttons.
    void ClickWindow()
    {
        Clear();
        // At x 400 the point lies well right of the widest button (55 pixels at x 0) and inside
        // the full-screen window, so WM_LBUTTONDOWN reaches the window procedure.
        ASSERT_TRUE(gwes::ClickAt(POINT{400, 300}));
        ASSERT_TRUE(program->WaitIdle());
    }

    void Quit()
    {
        // Id 3 is Quit; its PostQuitMessage ends the loop, after which WinMain stops the overlay
        // and closes the camera.
        Press(3);
        ASSERT_TRUE(program->WaitForExit());
    }

    std::shared_ptr<gwes::Program> program;
    HWND window = nullptr;
    bool cameraActive = false;
};

// ---------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------

TEST_F(CamviewTest, StartOpensTheCameraOnPinOneAndShowsTheWindowWithItsButtons)
{
    Start();
    // The camera is selected and started before the window class is registered, and the overlay
    // starts only once the window is shown.
    EXPECT_EQ(peers::TraceLines(), (Lines{kOpen, SelectPin(1), kPause, kRun, kReadSource, Overlay(kStart)}));
    EXPECT_EQ(DebugLines(), (Lines{"SetCameraState CSSTATE_PAUSE\r\n", "SetCameraState CSSTATE_RUN\r\n"}));
    EXPECT_EQ(hosted::campin::Pin(), 1u);
    EXPECT_EQ(hosted::campin::State(), DWORD{CSSTATE_RUN});

    // The select-pin input: the pin-select header, the pin, 12 zero bytes;
    // every request passes a returned-bytes variable and no overlapped one.
    auto records = hosted::campin::Records();
    // The five records are the open, the pin select, pause, run and the source read.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].access, DWORD{GENERIC_READ | GENERIC_WRITE});
    EXPECT_EQ(records[0].share, 0u);
    std::vector<uint8_t> select(40, 0);
    CSPROPERTY property{CAMPROPSETID_PinSelect, 0, 0};
    std::memcpy(select.data(), &property, sizeof property);
    // The pin sits right after the 24-byte header, and the 12 bytes after it stay zero.
    select[24] = 1;
    EXPECT_EQ(records[1].input, select);
    // Index 0 is the open, which is not a device request, so the check begins at 1.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_NE(records[i].returnedBytes, nullptr) << i;
        EXPECT_EQ(records[i].overlapped, nullptr) << i;
    }

    auto info = gwes::Describe(window);
    // This matches kWindowStyle, including its extra bit 3.
    EXPECT_EQ(info->style, 0x100B0008u);
    EXPECT_EQ(info->exStyle, DWORD{WS_EX_TOPMOST});
    EXPECT_EQ(info->rect.left, 0);
    EXPECT_EQ(info->rect.top, 0);
    // The window covers the whole 800 by 480 screen that SetUp configured.
    EXPECT_EQ(info->rect.right, 800);
    EXPECT_EQ(info->rect.bottom, 480);

    struct Button {
        int id;
        std::u16string text;
        int x, y, width, height;
    };
    const Button buttons[] = {
        {1, u"Play", 0, 2, 55, 20},   {2, u"Stop", 0, 32, 40, 20},   {3, u"Quit", 0, 62, 40, 20},
        {4, u"+", 0, 92, 15, 20},     {5, u"-", 25, 92, 15, 20},     {6, u"+", 0, 122, 15, 20},
        {7, u"-", 25, 122, 15, 20},   {8, u"+", 0, 152, 15, 20},     {9, u"-", 25, 152, 15, 20},
        {10, u"Full", 0, 182, 40, 20}, {11, u"Half", 0, 212, 40, 20}, {12, u"Pin0", 0, 242, 40, 20},
        {13, u"Pin1", 0, 272, 40, 20}, {14, u"Pin2", 0, 302, 40, 20},
    };
    std::vector<HWND> children = gwes::Children(window);
    ASSERT_EQ(children.size(), 14u);
    for (const Button &b : buttons) {
        auto button = gwes::Describe(gwes::FindControl(window, b.id));
        ASSERT_TRUE(button) << b.id;
        EXPECT_EQ(button->className, u"BUTTON");
        EXPECT_EQ(button->text, b.text) << b.id;
        EXPECT_EQ(button->style, DWORD{WS_CHILD | WS_VISIBLE}) << b.id;
        EXPECT_EQ(button->exStyle, 0u) << b.id;
        // Button positions are taken relative to the client area, because CreateButtons places
        // them in client coordinates.
        EXPECT_EQ(button->rect.left - info->client.left, b.x) << b.id;
        EXPECT_EQ(button->rect.top - info->client.top, b.y) << b.id;
        EXPECT_EQ(button->rect.right - button->rect.left, b.width) << b.id;
        EXPECT_EQ(button->rect.bottom - button->rect.top, b.height) << b.id;
    }

    // The picture is only written out; no shown check compares it.
    std::filesystem::create_directories(CAMVIEW_PICTURE_DIR);
    EXPECT_TRUE(gwes::SavePicture(window, CAMVIEW_PICTURE_DIR "/camview.png"));
}

TEST_F(CamviewTest, QuitStopsTheOverlayThenTheCamera)
{
    Start();
    Quit();
    EXPECT_EQ(program->ExitCode(), 0);
    // WinMain stops the overlay before CloseCamera runs its pause and stop, then closes the
    // handle.
    EXPECT_EQ(peers::TraceLines(), (Lines{Overlay(kStop), kPause, kStopState, kClose}));
    EXPECT_EQ(DebugLines(), (Lines{"SetCameraState CSSTATE_PAUSE\r\n", "SetCameraState CSSTATE_STOP\r\n"}));
    EXPECT_FALSE(display::Overlay().shown);
    EXPECT_EQ(hosted::campin::State(), DWORD{CSSTATE_STOP});
    // Every GetDC in OverlayEscape must have been matched by a ReleaseDC.
    EXPECT_EQ(display::UnreleasedDcs(nullptr), 0u);
    EXPECT_EQ(gwes::FindTopLevel(u"CSICLASS", std::nullopt), nullptr);
}

// Closing the window ends the loop the same way, whatever the camera did.
TEST_F(CamviewTest, ClosingTheWindowEndsTheProgramAfterAStop)
{
    Start();
    Press(2);
    Clear();
    ASSERT_TRUE(gwes::CloseBox(window));
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 0);
    // CloseCamera calls CamStop without looking at the running flag, so the pause and stop appear
    // again even though the camera was already stopped by Stop.
    EXPECT_EQ(peers::TraceLines(), (Lines{Overlay(kStop), kPause, kStopState, kClose}));
}

struct StartFailure {
    const char *name;
    void (*arrange)();
    // Whether PIN1: is activated before the run; arrange then injects the failure.
    bool device;
    int exitCode;
    Lines trace;
};

TEST_F(CamviewTest, StartFailures)
{
    const std::string noDevice = "MessageBox: \"Could not open Camera-driver\", \"Error\", 0x0";
    // "no PIN1:" has to come first, because once ActivateCamera has run, the device stays active
    // for every later case.
    const StartFailure cases[] = {
        // Without the camera driver the program only says so.
        {"no PIN1:", [] {}, false, 0, {noDevice}},
        {"PIN1: refuses the open", [] { hosted::campin::RefuseOpen(ERROR_ACCESS_DENIED); }, true, 0,
         {"PIN1: Open(access 0xC0000000, share 0) refused", noDevice}},
        // The camera is stopped and closed again before the program returns.
        {"RegisterClass fails", [] { gwes::FailNext(gwes::Call::RegisterClass); }, true, -1,
         {kOpen, SelectPin(1), kPause, kRun,
          "MessageBox: \"Could not register Window-class\", \"ERROR\", 0x0", kPause, kStopState, kClose}},
        {"CreateWindowEx fails", [] { gwes::FailNext(gwes::Call::CreateWindow); }, true, -2,
         {kOpen, SelectPin(1), kPause, kRun, kPause, kStopState, kClose}},
    };
    for (const StartFailure &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device)
            ActivateCamera();
        c.arrange();
        Clear();
        gwes::ClearMessageBoxes();
        auto run = gwes::RunProgram(u"camview");
        ASSERT_TRUE(run->WaitForExit());
        EXPECT_EQ(run->ExitCode(), c.exitCode);
        EXPECT_EQ(peers::TraceLines(), c.trace);
        // In every case the program ends before its overlay start, so no escape is ever sent.
        EXPECT_TRUE(display::Escapes().empty());
        EXPECT_EQ(hosted::campin::State(), DWORD{CSSTATE_STOP});
        // The boxes have no owner and only an OK button.
        for (const auto &box : gwes::MessageBoxes()) {
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.style, UINT{MB_OK});
        }
        // Clearing the refusal lets the later cases open the device.
        hosted::campin::RefuseOpen(0);
    }
}

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------

struct Step {
    // A Button step presses the control with id; a Click step clicks the window itself and ignores
    // id.
    enum { Button, Click } what;
    int id;
    std::vector<Sent> sent;
};

struct Layout {
    const char *name;
    int screenHeight;
    std::vector<Sent> start;
    std::vector<Step> steps;
};

TEST_F(CamviewTest, LayoutsSendTheirEscapes)
{
    // Pin 1 is the start pin, and SetUp gave it source 0x101.
    const uint32_t s = 0x101; // pin 1's overlay source
    const Layout cases[] = {
        {"800 x 480: full, then a click",
         480,
         {{kStart, {s, 480, 60, 0, 720, 480}}},
         {{Step::Button, 10, {{kStop, {s, 574, 0, 0, 800, 480}}, {kStart, {s, 574, 0, 0, 800, 480}}}},
          {Step::Click, 0, {{kUpdate, {s, 480, 60, 0, 720, 480}}}},
          {Step::Click, 0, {}}}},
        {"800 x 600: full, then a click",
         600,
         {{kStart, {s, 574, 60, 0, 720, 574}}},
         {{Step::Button, 10, {{kUpdate, {s, 574, 0, 0, 800, 600}}}},
          {Step::Click, 0, {{kStop, {s, 574, 60, 0, 720, 574}}, {kStart, {s, 574, 60, 0, 720, 574}}}}}},
        {"800 x 480: half twice, a click does nothing",
         480,
         {{kStart, {s, 480, 60, 0, 720, 480}}},
         {{Step::Button, 11, {{kStop, {s, 574, 60, 0, 360, 287}}, {kStart, {s, 574, 60, 0, 360, 287}}}},
          {Step::Button, 11, {{kUpdate, {s, 574, 60, 0, 360, 287}}}},
          {Step::Click, 0, {}}}},
        {"800 x 480: full, then pin 2 keeps full screen's x and flag",
         480,
         {{kStart, {s, 480, 60, 0, 720, 480}}},
         {{Step::Button, 10, {{kStop, {s, 574, 0, 0, 800, 480}}, {kStart, {s, 574, 0, 0, 800, 480}}}},
          {Step::Button, 14, {{kStart, {0x102, 480, 0, 0, 720, 480}}}},
          {Step::Click, 0, {{kUpdate, {0x102, 480, 60, 0, 720, 480}}}}}},
    };
    for (const Layout &c : cases) {
        SCOPED_TRACE(c.name);
        // The screen size must be set before Start, because WinMain reads the screen metrics only
        // once.
        gwes::SetScreenSize(800, c.screenHeight);
        Start();
        EXPECT_EQ(OverlaySent(), c.start);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            if (step.what == Step::Button)
                Press(step.id);
            else
                ClickWindow();
            EXPECT_EQ(OverlaySent(), step.sent) << "step " << i;
        }
        EXPECT_TRUE(display::Overlay().shown);
        Quit();
        EXPECT_EQ(display::UnreleasedDcs(nullptr), 0u);
        // The pin records are cleared between cases so the next Start begins from an empty list.
        hosted::campin::ClearRecords();
    }
}

// ---------------------------------------------------------------------------
// Camera and decoder
// ---------------------------------------------------------------------------

TEST_F(CamviewTest, PlayStopAndPinChanges)
{
    Start();
    // WM_CREATE already set running, so Play sends nothing.
    Press(1); // already running
    EXPECT_EQ(peers::TraceLines(), Lines{});

    Press(2);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause, kStopState}));
    EXPECT_EQ(DebugLines(), (Lines{"SetCameraState CSSTATE_PAUSE\r\n", "SetCameraState CSSTATE_STOP\r\n"}));
    Press(2); // already stopped
    EXPECT_EQ(peers::TraceLines(), Lines{});

    // A pin change stops, reopens, selects and starts the camera, then
    // starts the overlay with the new pin's source (no stop before it).
    Press(12);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause, kStopState, kClose, kOpen, SelectPin(0), kPause, kRun,
                                          kReadSource, Overlay(kStart)}));
    EXPECT_EQ(hosted::campin::Pin(), 0u);
    // The new block carries pin 0's source 0x100 and the windowed layout cut to 480 lines.
    EXPECT_EQ(OverlaySent(), (std::vector<Sent>{{kStart, {0x100, 480, 60, 0, 720, 480}}}));

    // The camera streams again, so Stop stops it.
    Press(2);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause, kStopState}));
    EXPECT_EQ(hosted::campin::State(), DWORD{CSSTATE_STOP});
    Press(1);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause, kRun}));
    EXPECT_EQ(DebugLines(), (Lines{"SetCameraState CSSTATE_PAUSE\r\n", "SetCameraState CSSTATE_RUN\r\n"}));
    EXPECT_EQ(hosted::campin::State(), DWORD{CSSTATE_RUN});
}

// A refused state change is not looked at: the flag follows the button.
TEST_F(CamviewTest, ARefusedStateChangeLeavesTheFlagAsSet)
{
    Start();
    hosted::campin::RefuseRequest(IOCTL_CS_PROPERTY, ERROR_GEN_FAILURE);
    // The failures are not checked, so running still drops to FALSE and the next Stop sends
    // nothing.
    Press(2);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause + " refused", kStopState + " refused"}));
    Press(2);
    EXPECT_EQ(peers::TraceLines(), Lines{});
    // With the refusal lifted, Play starts the camera again because the flag says it is stopped.
    hosted::campin::RefuseRequest(IOCTL_CS_PROPERTY, 0);
    Press(1);
    EXPECT_EQ(peers::TraceLines(), (Lines{kPause, kRun}));
}

std::vector<hosted::boardlib::Call> RegisterWrite(DWORD reg, DWORD value)
{
    // This is the order DecoderAdjust uses: begin, start, the decoder address 0xB8 with FALSE, the
    // register, the value, stop.
    return {{60, "BoardI2cBegin", {}, ""},
            {63, "BoardI2cStart", {}, ""},
            {70, "BoardI2cSendAddress", {0xB8, 0}, ""},
            {66, "BoardI2cSendByte", {reg}, ""},
            {66, "BoardI2cSendByte", {value}, ""},
            {69, "BoardI2cStop", {}, ""}};
}

TEST_F(CamviewTest, AdjustersStepByEightAndClampAtTheEnds)
{
    Start();
    // Seventeen "+" on the first adjuster: 136 .. 248, then 255 twice; a
    // "-" from 255 gives 247.  Each press writes the register once.
    std::vector<DWORD> values;
    for (int i = 1; i <= 15; ++i)
        values.push_back(DWORD(128 + 8 * i));
    values.insert(values.end(), {255, 255});
    for (DWORD value : values) {
        // Id 4 gives offset 0, which is adjuster 0 moving up, and adjuster 0 writes register 9.
        Press(4);
        EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(9, value));
        EXPECT_EQ(hosted::boardlib::DecoderRegister(9), value);
    }
    Press(5);
    // Id 5 is offset 1, an odd offset that steps down: 255 - 8 = 247.
    EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(9, 247));
    EXPECT_EQ(hosted::boardlib::DecoderRegister(9), 247);

    // Seventeen "-" on the third adjuster reach 0 and stay there; the
    // second adjuster and its register are untouched.
    for (int i = 1; i <= 17; ++i) {
        Press(9);
        // Id 9 is offset 5, which is adjuster 2 (register 12) moving down: 128 - 8 × 15 = 8, the
        // 16th press reaches 0, and the 17th sums to -8 and is clamped to 0.
        DWORD value = i >= 16 ? 0 : DWORD(128 - 8 * i);
        EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(12, value)) << i;
    }
    EXPECT_EQ(hosted::boardlib::DecoderRegister(12), 0);
    // No write reached register 10, so it still reads 0x80.
    EXPECT_EQ(hosted::boardlib::DecoderRegister(10), 0x80);
    Press(6);
    EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(10, 136));
    Press(7);
    EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(10, 128));
}

// Every run starts from 128, whatever the decoder holds.
TEST_F(CamviewTest, AdjustersStartFromTheMiddleEachRun)
{
    Start();
    Press(8);
    Quit();
    // DecoderReset sets every adjuster to 128 without reading the decoder, so this value is
    // ignored and the next "+" writes 136.
    hosted::boardlib::SetDecoderRegister(12, 0x10);
    Start();
    Press(8);
    EXPECT_EQ(hosted::boardlib::Calls(), RegisterWrite(12, 136));
}

} // namespace
