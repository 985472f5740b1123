// The electronic-paper demo driven as a user would through the window system, against the display driver's panel, image files in the hosted file system and the power manager.
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/display.h>
#include <hosted/gwes.h>
#include <hosted/peertrace.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace display = hosted::display;
namespace fs = std::filesystem;
namespace gwes = hosted::gwes;
namespace peers = hosted::peers;

namespace {

// The panel escapes, written here from the display driver's interface.
constexpr int kGetInfo = 100100;
constexpr int kWait = 0x200101;
constexpr int kFinish = 0x200103;
constexpr int kUpdate = 0x200104;

constexpr uint32_t kDim1 = 600;
constexpr uint32_t kDim2 = 800;
constexpr size_t kImage = size_t{kDim1} * kDim2; // 480000 bytes

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// A picture of its own for each seed.
Bytes Pattern(int seed, size_t size = kImage)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed) * 31 + i / 600);
    return bytes;
}

uint32_t Crc(const Bytes &bytes)
{
    return display::Crc32(bytes);
}

fs::path Folder()
{
    return fs::path(hosted::devmgr::FileRoot()) / "EPD_Test";
}

void WriteFile(const std::string &name, const Bytes &bytes)
{
    std::ofstream out(Folder() / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The folder holds a.raw, b.raw, c.raw and d.raw (patterns 1 to 4).
void FourFiles()
{
    for (int i = 1; i <= 4; ++i)
        WriteFile(std::string(1, char('a' + i - 1)) + ".raw", Pattern(i));
}

const Bytes kPicture = Pattern(9);

const std::string kSuspend = "SetSystemPowerState: NULL, 0x200000, 0x1000";

std::string Escape(int code, int in, int out, int result = 1)
{
    char text[96];
    std::snprintf(text, sizeof text, code >= 0x200000 ? "display: ExtEscape(0x%X, in %d, out %d) window -> %d"
                                                      : "display: ExtEscape(%d, in %d, out %d) window -> %d",
                  code, in, out, result);
    return text;
}

const std::string kInfo = Escape(kGetInfo, 0, int(sizeof(display::EpdInfo)));
const std::string kStartUpdate = Escape(kUpdate, 0, 0);
const std::string kWaitUpdate = Escape(kWait, 4, 0);
const std::string kFinishPanel = Escape(kFinish, 0, 0);

std::string Open(const std::string &name, const std::string &result = "opened")
{
    return "files: _wfopen(\"\\EPD_Test\\" + name + "\", \"rb\") -> " + result;
}

class EpddemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        gwes::SetScreenSize(800, 480);
        Fresh();
    }

    // A panel showing kPicture, an empty folder, no records.
    static void Fresh()
    {
        display::Reset();
        display::SetEpdPanel(kDim1, kDim2);
        display::SetEpdFrameBuffer(kPicture);
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        peers::ClearTrace();
        hosted::debug::Clear();
    }

    // Starts the demo and lets it create its window.
    void Start()
    {
        program = gwes::RunProgram(u"epddemo");
        ASSERT_TRUE(program->WaitIdle());
        window = gwes::FindTopLevel(u"EPD", u"EPD demo application", program->ProcessId());
    }

    // The timer's first period passes; the demo runs its cycles and ends.
    void RunToEnd()
    {
        hosted::clock::AdvanceMs(1);
        ASSERT_TRUE(program->WaitForExit());
    }

    // The CRC-32 of the frame buffer at each panel update.
    static std::vector<uint32_t> UpdateCrcs()
    {
        std::vector<uint32_t> crcs;
        for (const display::Escape &e : display::Escapes())
            if (e.code == kUpdate && e.frameCrc)
                crcs.push_back(*e.frameCrc);
        return crcs;
    }

    std::shared_ptr<gwes::Program> program;
    HWND window = nullptr;
};

// ---------------------------------------------------------------------------
// The demo as it is meant to run
// ---------------------------------------------------------------------------

TEST_F(EpddemoTest, FiveCyclesShowTheFirstThreeFilesThenThePictureComesBack)
{
    FourFiles();
    Start();
    ASSERT_NE(window, nullptr);
    HWND shown = window;
    auto info = gwes::Describe(window);
    EXPECT_EQ(info->style, DWORD{WS_POPUP | WS_VISIBLE});
    EXPECT_EQ(info->exStyle, DWORD{WS_EX_TOPMOST});
    EXPECT_EQ(info->rect.right - info->rect.left, 800);
    EXPECT_EQ(info->rect.bottom - info->rect.top, 480);
    EXPECT_EQ(gwes::FocusOf(program->MainThreadId()), window);
    fs::create_directories(EPDDEMO_PICTURE_DIR);
    EXPECT_TRUE(gwes::SavePicture(window, EPDDEMO_PICTURE_DIR "/epddemo.png"));

    RunToEnd();
    EXPECT_EQ(program->ExitCode(), 0);

    Lines cycle = {kStartUpdate, kWaitUpdate, kSuspend};
    Lines expected = {kInfo,
                      "files: FindFirstFileW(\"\\EPD_Test\\*\") -> \"a.raw\"", Open("a.raw"),
                      "files: FindNextFileW -> \"b.raw\"", Open("b.raw"),
                      "files: FindNextFileW -> \"c.raw\"", Open("c.raw")};
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    expected.insert(expected.end(), {"files: FindClose", kFinishPanel, kStartUpdate, kWaitUpdate});
    EXPECT_EQ(peers::TraceLines(), expected);

    // Files 1, 2, 3, 1, 2 in search order, then the saved picture.
    EXPECT_EQ(UpdateCrcs(), (std::vector<uint32_t>{Crc(Pattern(1)), Crc(Pattern(2)), Crc(Pattern(3)),
                                                   Crc(Pattern(1)), Crc(Pattern(2)), Crc(kPicture)}));
    EXPECT_EQ(display::EpdFrameBuffer(), kPicture);

    // Every escape on the window's own device context, each one given back;
    // each wait with 2000 ms.
    for (const display::Escape &e : display::Escapes()) {
        EXPECT_EQ(e.window, shown) << e.code;
        if (e.code == kWait) {
            EXPECT_EQ(e.input, (Bytes{0xD0, 0x07, 0, 0}));
        }
    }
    EXPECT_EQ(display::UnreleasedDcs(shown), 0u);

    // The suspends come at priority 110 from the demo's thread.
    size_t suspends = 0;
    for (const peers::TraceEntry &entry : peers::TraceEntries()) {
        if (entry.peer == "SetSystemPowerState") {
            ++suspends;
            EXPECT_EQ(entry.priority, 110);
            EXPECT_EQ(entry.thread, program->MainThreadId());
        }
    }
    EXPECT_EQ(suspends, 5u);
}

// No cursor shows over the demo's window.
TEST_F(EpddemoTest, HidesTheCursorOverItsWindow)
{
    FourFiles();
    Start();
    ASSERT_NE(window, nullptr);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    ASSERT_NE(GetCursor(), nullptr);
    ASSERT_TRUE(gwes::ClickAt(POINT{400, 240}));
    ASSERT_TRUE(program->WaitIdle());
    EXPECT_EQ(GetCursor(), nullptr);
    RunToEnd();
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

struct Failure {
    const char *name;
    std::function<void()> arrange;
    // Before the timer's first period: the left-arrow key.
    bool leftArrow;
    // The frame buffer's contents at each update, in order.
    std::vector<Bytes> updates;
    size_t suspends;
    Lines run; // lines the trace holds one after the other
};

TEST_F(EpddemoTest, Failures)
{
    const Bytes zero(kImage, 0);
    Bytes shortB = Pattern(2, 1000);
    Bytes partB = shortB;
    partB.resize(kImage, 0);
    const Lines final = {kFinishPanel, kStartUpdate, kWaitUpdate};
    const Lines closeAndFinal = {"files: FindClose", kFinishPanel, kStartUpdate, kWaitUpdate};
    const Failure cases[] = {
        // The window closes before any file is looked at.
        {"GET_INFO fails", [] { FourFiles(); display::FailCall(kGetInfo, 1); }, false,
         {kPicture}, 0, {Escape(kGetInfo, 0, int(sizeof(display::EpdInfo)), 0), kFinishPanel, kStartUpdate,
                         kWaitUpdate}},
        {"empty folder", [] {}, false, {kPicture}, 0,
         {kInfo, "files: FindFirstFileW(\"\\EPD_Test\\*\") -> error 2", kFinishPanel, kStartUpdate,
          kWaitUpdate}},
        {"two files", [] { WriteFile("a.raw", Pattern(1)); WriteFile("b.raw", Pattern(2)); }, false,
         {kPicture}, 0, {Open("b.raw"), "files: FindNextFileW -> error 18", "files: FindClose", kFinishPanel,
                         kStartUpdate, kWaitUpdate}},
        // A subfolder is an entry; its slot stays as it started, zero.
        {"a subfolder", [] {
             FourFiles();
             fs::remove(Folder() / "c.raw");
             fs::create_directories(Folder() / "c");
         }, false, {Pattern(1), Pattern(2), zero, Pattern(1), Pattern(2), kPicture}, 5,
         {"files: FindNextFileW -> \"c\"", Open("c", "error 5"), kStartUpdate}},
        {"a short file", [&shortB] { FourFiles(); WriteFile("b.raw", shortB); }, false,
         {Pattern(1), partB, Pattern(3), Pattern(1), partB, kPicture}, 5, closeAndFinal},
        // The third cycle's update fails (the driver updates nothing): no
        // wait, no suspend, the window closes.
        {"an update fails in cycle 3", [] { FourFiles(); display::FailCall(kUpdate, 3); }, false,
         {Pattern(1), Pattern(2), kPicture}, 2,
         {kSuspend, Escape(kUpdate, 0, 0, 0), "files: FindClose", kFinishPanel, kStartUpdate, kWaitUpdate}},
        {"FINISH fails", [] { FourFiles(); display::FailCall(kFinish, 1); }, false,
         {Pattern(1), Pattern(2), Pattern(3), Pattern(1), Pattern(2)}, 5,
         {kSuspend, "files: FindClose", Escape(kFinish, 0, 0, 0)}},
        {"left arrow before the timer", [] { FourFiles(); }, true, {kPicture}, 0,
         {Open("c.raw"), "files: FindClose", kFinishPanel, kStartUpdate, kWaitUpdate}},
        // No frame buffer: nothing is saved, shown or put back.
        {"frame-buffer address 0", [] { FourFiles(); display::SetEpdNullFrameBuffer(true); }, false,
         {kPicture, kPicture, kPicture, kPicture, kPicture, kPicture}, 5, closeAndFinal},
        // 3 x n does not fit 32 bits: no image buffer, so no file is read
        // and the cycles show nothing.
        {"three images too large", [] {
             FourFiles();
             display::SetEpdPanel(0x10000, 0x5556); // no frame buffer: address 0
         }, false, {Bytes{}}, 0, {kInfo, kFinishPanel, kStartUpdate, kWaitUpdate}},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange();
        Start();
        if (c.leftArrow) {
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(gwes::PressKey(window, VK_LEFT));
            ASSERT_TRUE(program->WaitForExit());
        }
        RunToEnd();
        EXPECT_EQ(program->ExitCode(), 0);

        std::vector<uint32_t> crcs;
        for (const Bytes &b : c.updates)
            crcs.push_back(Crc(b));
        EXPECT_EQ(UpdateCrcs(), crcs);
        EXPECT_EQ(peers::TraceLines("SetSystemPowerState").size(), c.suspends);
        Lines trace = peers::TraceLines();
        EXPECT_NE(std::search(trace.begin(), trace.end(), c.run.begin(), c.run.end()), trace.end())
            << ::testing::PrintToString(trace);
        if (c.updates.back() == kPicture) {
            EXPECT_EQ(display::EpdFrameBuffer(), kPicture);
        }
        EXPECT_TRUE(hosted::debug::Lines().empty() || !hosted::debug::Contains(u"[EPDDEMO]"));
    }
}

// SetTimer fails: the message, the window destroyed with its final
// escapes, and WinMain returns 0 without a message loop.
TEST_F(EpddemoTest, SetTimerFailure)
{
    FourFiles();
    gwes::FailNext(gwes::Call::SetTimer);
    program = gwes::RunProgram(u"epddemo");
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 0);
    EXPECT_EQ(hosted::debug::Lines(), (std::vector<std::u16string>{u"[EPDDEMO]: SetTimer FAILED"}));
    Lines trace = peers::TraceLines();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(Lines(trace.end() - 4, trace.end()), (Lines{"files: FindClose", kFinishPanel, kStartUpdate, kWaitUpdate}));
    EXPECT_EQ(UpdateCrcs(), std::vector<uint32_t>{Crc(kPicture)});
    EXPECT_EQ(gwes::FindTopLevel(u"EPD", std::nullopt), nullptr);
}

} // namespace
