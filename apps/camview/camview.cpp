// The camera preview program: a topmost full-screen window with a column of buttons that drive the camera pin, the decoder's adjusters and the display driver's video overlay.
#include "camctl.h"

#include <windows.h>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// Overlay block and program state
// ---------------------------------------------------------------------------

// The display driver's overlay escapes; each takes the whole block.
constexpr int OVL_ESC_START = 100401;
constexpr int OVL_ESC_STOP = 100402;
constexpr int OVL_ESC_UPDATE = 100403;

// The record that describes the overlay to the display driver; words the
// program never sets stay 0.
struct OverlayBlock {
    DWORD reserved0;
    DWORD source;       // the camera pin's overlay source
    DWORD reserved2;
    DWORD reserved3;
    DWORD mode;         // always kOverlayMode
    DWORD reserved5;
    DWORD sourceWidth;  // pixels
    DWORD sourceHeight; // lines
    DWORD sourceStride; // bytes, two a pixel
    DWORD reserved9;
    DWORD reserved10;
    DWORD destX;
    DWORD destY;
    DWORD destWidth;
    DWORD destHeight;
    DWORD reserved15;
};
static_assert(sizeof(OverlayBlock) == 64);

constexpr DWORD kOverlayMode = 5;
constexpr DWORD kSourceWidth = 720;
constexpr DWORD kSourceHeight = 574;
constexpr DWORD kBytesPerPixel = 2;
constexpr DWORD kWindowedX = 60;
constexpr DWORD kStartPin = 1;

constexpr TCHAR kClassName[] = TEXT("CSICLASS");
constexpr TCHAR kTitle[] = TEXT("CSI_APP");
constexpr TCHAR kCameraDevice[] = TEXT("PIN1:");
// Bit 3 of the main window's style is passed as it always was.
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | 0x8;
static_assert(kWindowStyle == 0x100B0008);

// Exit codes of a start that failed.
constexpr int kExitNoClass = -1;
constexpr int kExitNoWindow = -2;

// Button ids and what they do.
enum ButtonId {
    IDB_PLAY = 1,
    IDB_STOP,
    IDB_QUIT,
    IDB_FIRST_UP,
    IDB_FIRST_DOWN,
    IDB_SECOND_UP,
    IDB_SECOND_DOWN,
    IDB_THIRD_UP,
    IDB_THIRD_DOWN,
    IDB_FULL,
    IDB_HALF,
    IDB_PIN0,
    IDB_PIN1,
    IDB_PIN2,
};

struct ButtonInfo {
    int id;
    LPCWSTR text;
    int x, y, width, height;
};

const ButtonInfo kButtons[] = {
    {IDB_PLAY, TEXT("Play"), 0, 2, 55, 20},
    {IDB_STOP, TEXT("Stop"), 0, 32, 40, 20},
    {IDB_QUIT, TEXT("Quit"), 0, 62, 40, 20},
    {IDB_FIRST_UP, TEXT("+"), 0, 92, 15, 20},
    {IDB_FIRST_DOWN, TEXT("-"), 25, 92, 15, 20},
    {IDB_SECOND_UP, TEXT("+"), 0, 122, 15, 20},
    {IDB_SECOND_DOWN, TEXT("-"), 25, 122, 15, 20},
    {IDB_THIRD_UP, TEXT("+"), 0, 152, 15, 20},
    {IDB_THIRD_DOWN, TEXT("-"), 25, 152, 15, 20},
    {IDB_FULL, TEXT("Full"), 0, 182, 40, 20},
    {IDB_HALF, TEXT("Half"), 0, 212, 40, 20},
    {IDB_PIN0, TEXT("Pin0"), 0, 242, 40, 20},
    {IDB_PIN1, TEXT("Pin1"), 0, 272, 40, 20},
    {IDB_PIN2, TEXT("Pin2"), 0, 302, 40, 20},
};

constexpr int kAdjustStep = 8;

struct CamViewState {
    HWND window;
    HANDLE camera;
    BOOL running;    // the camera is meant to stream
    BOOL fullScreen; // after "Full" until the next left click
    DWORD sourceWidth;
    DWORD sourceHeight;
    DWORD screenWidth;
    DWORD screenHeight;
    OverlayBlock block;
};

// The program's state; the module outlives a run, so WinMain starts it over.
CamViewState gState;

// ---------------------------------------------------------------------------
// Camera and overlay
// ---------------------------------------------------------------------------

HANDLE OpenCamera()
{
    return CreateFileW(kCameraDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends one overlay escape with the block on the screen's device context;
// the result is not looked at.
void OverlayEscape(int code)
{
    HDC screen = GetDC(nullptr);
    ExtEscape(screen, code, sizeof gState.block, reinterpret_cast<LPCSTR>(&gState.block), 0, nullptr);
    ReleaseDC(nullptr, screen);
}

// The source words of the block and the windowed destination size: the
// source height is cut to the screen's.
void SetSourceLayout()
{
    OverlayBlock &block = gState.block;
    block.mode = kOverlayMode;
    block.sourceWidth = gState.sourceWidth;
    block.sourceHeight = std::min(gState.sourceHeight, gState.screenHeight);
    block.sourceStride = kBytesPerPixel * gState.sourceWidth;
    block.destWidth = gState.sourceWidth;
    block.destHeight = block.sourceHeight;
}

// After a new destination: the source height is put back whole, which needs
// the overlay restarted; when it already is whole, the overlay only moves.
void ApplySourceHeight()
{
    if (gState.block.sourceHeight == gState.sourceHeight) {
        OverlayEscape(OVL_ESC_UPDATE);
        return;
    }
    gState.block.sourceHeight = gState.sourceHeight;
    OverlayEscape(OVL_ESC_STOP);
    OverlayEscape(OVL_ESC_START);
}

void ShowFullScreen()
{
    gState.block.destX = 0;
    gState.block.destWidth = gState.screenWidth;
    gState.block.destHeight = gState.screenHeight;
    ApplySourceHeight();
    gState.fullScreen = TRUE;
}

void ShowHalfSize()
{
    gState.block.destX = kWindowedX;
    gState.block.destWidth = gState.sourceWidth / 2;
    gState.block.destHeight = gState.sourceHeight / 2;
    ApplySourceHeight();
}

// A click in full screen goes back to the windowed layout.
void LeaveFullScreen()
{
    OverlayBlock &block = gState.block;
    block.destX = kWindowedX;
    block.destWidth = gState.sourceWidth;
    block.destHeight = gState.sourceHeight;
    if (gState.sourceHeight > gState.screenHeight) {
        block.sourceHeight = gState.screenHeight;
        block.destHeight = gState.screenHeight;
        OverlayEscape(OVL_ESC_UPDATE);
    } else if (block.sourceHeight != gState.screenHeight) {
        OverlayEscape(OVL_ESC_STOP);
        OverlayEscape(OVL_ESC_START);
    } else {
        OverlayEscape(OVL_ESC_UPDATE);
    }
    gState.fullScreen = FALSE;
}

// The camera is reopened on the new pin and started, and the overlay
// started again with the windowed sizes at the current x position.  The
// camera then streams, so the running flag says so.
void ChangePin(DWORD pin)
{
    CamStop(gState.camera);
    CloseHandle(gState.camera);
    gState.camera = OpenCamera();
    CamSelectPin(gState.camera, pin);
    CamStart(gState.camera);
    gState.running = TRUE;

    gState.sourceWidth = kSourceWidth;
    gState.sourceHeight = kSourceHeight;
    gState.block.source = CamGetOverlaySource(gState.camera);
    SetSourceLayout();
    OverlayEscape(OVL_ESC_START);
}

void OnCommand(int id)
{
    switch (id) {
    case IDB_PLAY:
        if (!gState.running) {
            gState.running = TRUE;
            CamStart(gState.camera);
        }
        break;
    case IDB_STOP:
        if (gState.running) {
            gState.running = FALSE;
            CamStop(gState.camera);
        }
        break;
    case IDB_QUIT:
        gState.running = FALSE;
        PostQuitMessage(0);
        break;
    case IDB_FIRST_UP:
    case IDB_FIRST_DOWN:
    case IDB_SECOND_UP:
    case IDB_SECOND_DOWN:
    case IDB_THIRD_UP:
    case IDB_THIRD_DOWN: {
        int offset = id - IDB_FIRST_UP;
        DecoderAdjust(static_cast<DecoderAdjuster>(offset / 2), offset % 2 ? -kAdjustStep : kAdjustStep);
        break;
    }
    case IDB_FULL:
        ShowFullScreen();
        break;
    case IDB_HALF:
        ShowHalfSize();
        break;
    case IDB_PIN0:
    case IDB_PIN1:
    case IDB_PIN2:
        ChangePin(static_cast<DWORD>(id - IDB_PIN0));
        break;
    default:
        break;
    }
}

void CreateButtons(HWND window, HINSTANCE instance)
{
    for (const ButtonInfo &button : kButtons) {
        CreateWindowExW(0, TEXT("BUTTON"), button.text, WS_CHILD | WS_VISIBLE, button.x, button.y,
                        button.width, button.height, window,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(button.id)), instance, nullptr);
    }
}

LRESULT CALLBACK CamViewWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateButtons(hWnd, reinterpret_cast<LPCREATESTRUCTW>(lParam)->hInstance);
        // The camera was started before the window existed.
        gState.running = TRUE;
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        break;
    case WM_LBUTTONDOWN:
        if (gState.fullScreen) {
            LeaveFullScreen();
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

// Stops the camera and closes its handle.
void CloseCamera()
{
    CamStop(gState.camera);
    CloseHandle(gState.camera);
    gState.camera = INVALID_HANDLE_VALUE;
}

} // namespace

int WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    gState = CamViewState{};
    DecoderReset();

    gState.camera = OpenCamera();
    if (gState.camera == INVALID_HANDLE_VALUE) {
        MessageBoxW(nullptr, TEXT("Could not open Camera-driver"), TEXT("Error"), MB_OK);
        return 0;
    }

    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = CamViewWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = nullptr;
    wc.hCursor = nullptr;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;

    CamSelectPin(gState.camera, kStartPin);
    CamStart(gState.camera);

    // A start that fails after this point leaves no camera streaming.
    if (!RegisterClassW(&wc)) {
        MessageBoxW(nullptr, TEXT("Could not register Window-class"), TEXT("ERROR"), MB_OK);
        CloseCamera();
        return kExitNoClass;
    }

    gState.window = CreateWindowExW(WS_EX_TOPMOST, kClassName, kTitle, kWindowStyle, 0, 0,
                                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                                    nullptr, hInstance, nullptr);
    if (!IsWindow(gState.window)) {
        CloseCamera();
        return kExitNoWindow;
    }
    ShowWindow(gState.window, SW_SHOW);
    UpdateWindow(gState.window);

    gState.screenWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
    gState.screenHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));

    gState.sourceWidth = kSourceWidth;
    gState.sourceHeight = kSourceHeight;
    gState.block.source = CamGetOverlaySource(gState.camera);
    SetSourceLayout();
    gState.block.destX = kWindowedX;
    gState.block.destY = 0;
    OverlayEscape(OVL_ESC_START);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    OverlayEscape(OVL_ESC_STOP);
    CloseCamera();
    return static_cast<int>(msg.wParam);
}
