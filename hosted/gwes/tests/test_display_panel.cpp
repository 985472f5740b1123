// Conformance tests of the display driver's stand-in: window device contexts, failing an escape's k-th call, the escapes in the peer trace, the electronic-paper panel and the video overlay.
#include <hosted/display.h>
#include <hosted/peertrace.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace display = hosted::display;

namespace {

constexpr DWORD kMarker = 0xdeadbeef;

// Panel and overlay escape numbers, written here from the driver's interface.
constexpr int kGetInfo = 100100;
constexpr int kWaitUpdate = 0x200101;
constexpr int kFinish = 0x200103;
constexpr int kStartUpdate = 0x200104;
constexpr int kOverlayStart = 100401;
constexpr int kOverlayStop = 100402;
constexpr int kOverlayUpdate = 100403;

int Escape(HDC dc, int code, const void *in, int inSize, void *out, int outSize)
{
    return ExtEscape(dc, code, inSize, static_cast<LPCSTR>(in), outSize, static_cast<LPSTR>(out));
}

int Plain(HDC dc, int code)
{
    return Escape(dc, code, nullptr, 0, nullptr, 0);
}

class WindowDc : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"DcTest";
        ASSERT_NE(RegisterClassW(&wc), 0);
        window = CreateWindowExW(0, u"DcTest", u"dc", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }

    HWND window = nullptr;
};

// Each GetDC of a window hands out a context of its own, counted until
// released; the trace names the window an escape came through.
TEST_F(WindowDc, ContextsPerCallCountedUntilReleased)
{
    HDC first = GetDC(window);
    HDC second = GetDC(window);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first, GetDC(nullptr));
    EXPECT_EQ(display::UnreleasedDcs(window), 2u);
    EXPECT_EQ(display::UnreleasedDcs(nullptr), 1u);

    EXPECT_EQ(Plain(first, kFinish), 1);
    EXPECT_EQ(Plain(GetDC(nullptr), kFinish), 1);
    auto trace = display::Escapes();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].hdc, first);
    EXPECT_EQ(trace[0].window, window);
    EXPECT_EQ(trace[1].window, nullptr);

    EXPECT_EQ(ReleaseDC(nullptr, first), 0); // not the screen's
    EXPECT_EQ(ReleaseDC(window, first), 1);
    EXPECT_EQ(ReleaseDC(window, first), 0); // already given back
    EXPECT_EQ(display::UnreleasedDcs(window), 1u);
    EXPECT_EQ(ReleaseDC(nullptr, GetDC(nullptr)), 1);
    EXPECT_EQ(display::UnreleasedDcs(nullptr), 2u); // three handed out, one given back

    // A released context, or one whose window is gone, serves nothing.
    SetLastError(kMarker);
    EXPECT_EQ(Plain(first, kFinish), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    ASSERT_TRUE(DestroyWindow(window));
    SetLastError(kMarker);
    EXPECT_EQ(Plain(second, kFinish), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_EQ(display::Escapes().size(), 2u);
    EXPECT_EQ(display::UnreleasedDcs(window), 1u); // still never given back

    SetLastError(kMarker);
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_WINDOW_HANDLE});
}

TEST_F(WindowDc, EscapesAppearInThePeerTrace)
{
    HDC dc = GetDC(window);
    DWORD timeout = 2000;
    Escape(dc, kWaitUpdate, &timeout, 4, nullptr, 0);
    Plain(GetDC(nullptr), 4242);
    EXPECT_EQ(hosted::peers::TraceLines(),
              (std::vector<std::string>{"display: ExtEscape(0x200101, in 4, out 0) window -> 1",
                                        "display: ExtEscape(4242, in 0, out 0) screen -> 0"}));
}

// The k-th call from now fails with the result given; the calls around it
// are served, and calls of other codes do not count.
TEST(FailCall, FailsTheKthCallOfTheCode)
{
    HDC screen = GetDC(nullptr);
    display::FailCall(kFinish, 2);
    display::FailCall(kStartUpdate, 1, -5);
    EXPECT_EQ(Plain(screen, kFinish), 1);
    EXPECT_EQ(Plain(screen, kStartUpdate), -5);
    EXPECT_EQ(Plain(screen, kFinish), 0);
    EXPECT_EQ(Plain(screen, kFinish), 1);
    EXPECT_EQ(Plain(screen, kStartUpdate), 1);
    display::FailCall(kFinish, 1); // counted from now: the fourth call
    EXPECT_EQ(Plain(screen, kFinish), 0);
    auto trace = display::Escapes();
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[1].result, -5);
    EXPECT_FALSE(trace[1].frameCrc); // the driver updated nothing
    EXPECT_TRUE(trace[4].frameCrc);
}

// ---------------------------------------------------------------------------
// Electronic-paper panel
// ---------------------------------------------------------------------------

TEST(Panel, InfoGivesTheSizesAndTheDriversFrameBuffer)
{
    HDC screen = GetDC(nullptr);
    display::EpdInfo info;
    std::memset(&info, 0xBD, sizeof info);
    ASSERT_EQ(Escape(screen, kGetInfo, nullptr, 0, &info, sizeof info), 1);
    EXPECT_EQ(info.dimension1, 600u);
    EXPECT_EQ(info.dimension2, 800u);
    EXPECT_EQ(info.word0, 0u);
    ASSERT_NE(info.frameBuffer, nullptr);

    // The program writes the buffer; the driver sees it.
    std::memset(info.frameBuffer, 0x5A, 600 * 800);
    EXPECT_EQ(display::EpdFrameBuffer(), std::vector<uint8_t>(600 * 800, 0x5A));

    display::SetEpdPanel(3, 2);
    display::SetEpdFrameBuffer(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(display::EpdFrameBuffer(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    display::SetEpdNullFrameBuffer(true);
    ASSERT_EQ(Escape(screen, kGetInfo, nullptr, 0, &info, sizeof info), 1);
    EXPECT_EQ(info.frameBuffer, nullptr);
    EXPECT_EQ(info.dimension1, 3u);

    // A panel too large to hold has no buffer.
    display::SetEpdNullFrameBuffer(false);
    display::SetEpdPanel(0x10000, 0x10000);
    ASSERT_EQ(Escape(screen, kGetInfo, nullptr, 0, &info, sizeof info), 1);
    EXPECT_EQ(info.frameBuffer, nullptr);
    EXPECT_TRUE(display::EpdFrameBuffer().empty());
}

TEST(Panel, UpdatesRecordTheFrameBuffersCrc)
{
    HDC screen = GetDC(nullptr);
    display::SetEpdPanel(4, 1);
    display::SetEpdFrameBuffer(std::vector<uint8_t>{'a', 'b', 'c', 'd'});
    ASSERT_EQ(Plain(screen, kStartUpdate), 1);
    display::SetEpdFrameBuffer(std::vector<uint8_t>{0, 0, 0, 0});
    ASSERT_EQ(Plain(screen, kStartUpdate), 1);
    auto trace = display::Escapes();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].frameCrc, 0xED82CD11u); // CRC-32 of "abcd"
    EXPECT_EQ(trace[1].frameCrc, 0x2144DF1Cu);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(display::Crc32(check), 0xCBF43926u);
}

TEST(Panel, BuffersThatDoNotFitFailTheCall)
{
    HDC screen = GetDC(nullptr);
    display::EpdInfo info{};
    DWORD word = 2000;
    EXPECT_EQ(Escape(screen, kGetInfo, nullptr, 0, &info, 24), -1); // the device's size is not ours
    EXPECT_EQ(Escape(screen, kGetInfo, &word, 4, &info, sizeof info), -1);
    EXPECT_EQ(Escape(screen, kWaitUpdate, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(Escape(screen, kWaitUpdate, &word, 4, &word, 0), 1); // an output pointer of size 0 is fine
    EXPECT_EQ(Escape(screen, kStartUpdate, &word, 4, nullptr, 0), -1);
    EXPECT_EQ(Escape(screen, kFinish, nullptr, 0, &word, 4), -1);

    // An information record the caller cannot take fails the call.
    void *readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    EXPECT_EQ(Escape(screen, kGetInfo, nullptr, 0, readOnly, sizeof info), -1);
    EXPECT_EQ(Escape(screen, kGetInfo, nullptr, 0, reinterpret_cast<void *>(16), sizeof info), -1);
    munmap(readOnly, 4096);
}

// ---------------------------------------------------------------------------
// Video overlay
// ---------------------------------------------------------------------------

TEST(VideoOverlay, StartStopAndUpdateKeepTheShownBlock)
{
    HDC screen = GetDC(nullptr);
    std::array<uint32_t, 16> block{};
    block[13] = 720;
    EXPECT_FALSE(display::Overlay().shown);
    EXPECT_EQ(Escape(screen, kOverlayUpdate, block.data(), 64, nullptr, 0), 0); // nothing shown to move
    EXPECT_EQ(Escape(screen, kOverlayStart, block.data(), 64, nullptr, 0), 1);
    EXPECT_TRUE(display::Overlay().shown);
    EXPECT_EQ(display::Overlay().block[13], 720u);
    block[13] = 360;
    EXPECT_EQ(Escape(screen, kOverlayUpdate, block.data(), 64, nullptr, 0), 1);
    EXPECT_EQ(display::Overlay().block[13], 360u);
    block[13] = 800;
    EXPECT_EQ(Escape(screen, kOverlayStart, block.data(), 64, nullptr, 0), 1); // anew over a shown one
    EXPECT_EQ(display::Overlay().block[13], 800u);
    EXPECT_EQ(Escape(screen, kOverlayStop, block.data(), 64, nullptr, 0), 1);
    EXPECT_FALSE(display::Overlay().shown);

    EXPECT_EQ(Escape(screen, kOverlayStart, block.data(), 60, nullptr, 0), -1);
    EXPECT_EQ(Escape(screen, kOverlayStop, nullptr, 0, nullptr, 0), -1);
    EXPECT_FALSE(display::Overlay().shown);
}

} // namespace
