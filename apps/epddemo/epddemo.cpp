// The electronic-paper demo: a topmost window that saves the panel's picture, shows three raw images from "\EPD_Test\" in five update-and-suspend cycles, and puts the picture back.
#include <pm.h>
#include <strsafe.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Display escapes and records
// ---------------------------------------------------------------------------

constexpr int EPD_ESC_GET_INFO = 100100;
constexpr int EPD_ESC_WAIT_UPDATE = 0x200101;
constexpr int EPD_ESC_FINISH = 0x200103;
constexpr int EPD_ESC_START_UPDATE = 0x200104;

// The panel as the display driver describes it (six 32-bit words on the
// device; the frame-buffer address is pointer-width here).
struct EpdInfo {
    DWORD reserved0;
    BYTE *frameBuffer; // one byte a pixel, writable by the program
    DWORD reserved2;
    DWORD dimension1; // pixels
    DWORD reserved4;
    DWORD dimension2; // pixels
};

constexpr DWORD kUpdateTimeoutMs = 2000;

// The largest buffer the device can size: sizes are 32-bit there.
constexpr ULONGLONG kMaxBufferBytes = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Program state
// ---------------------------------------------------------------------------

constexpr TCHAR kClassName[] = TEXT("EPD");
constexpr TCHAR kTitle[] = TEXT("EPD demo application");
constexpr TCHAR kImageFolder[] = TEXT("\\EPD_Test\\");
constexpr TCHAR kDebugPrefix[] = TEXT("[EPDDEMO]: ");
constexpr size_t kDebugTextChars = 118;

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 1;
constexpr int kCyclePriority = 110;
constexpr int kCycles = 5;
constexpr unsigned kSlots = 3;

// A found file name; new nodes go to the head of the list.
struct ImageFileNode {
    LPWSTR name;
    ImageFileNode *next;
    ImageFileNode *previous;
};

struct EpdDemoState {
    HINSTANCE instance;
    WCHAR folder[MAX_PATH];
    EpdInfo info;
    DWORD imageSize;  // n: bytes of one image
    BYTE *images;     // kSlots images of imageSize bytes, zeroed at start
    BYTE *saved;      // the frame buffer as it was
    signed char counter;
    HANDLE search;    // INVALID_HANDLE_VALUE until a search is open
    WIN32_FIND_DATAW found;
    ImageFileNode *files;
};

// The module outlives a run, so WinMain starts the state over.
EpdDemoState gState;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// Sends an escape on the window's device context; 0 is the one failure.
bool EpdEscape(HWND window, int code, int inSize, const void *in, int outSize, void *out)
{
    HDC dc = GetDC(window);
    int result = ExtEscape(dc, code, inSize, static_cast<LPCSTR>(in), outSize, static_cast<LPSTR>(out));
    ReleaseDC(window, dc);
    return result != 0;
}

bool StartUpdate(HWND window)
{
    return EpdEscape(window, EPD_ESC_START_UPDATE, 0, nullptr, 0, nullptr);
}

// The driver may write the word behind the output pointer; its size is 0.
bool WaitUpdate(HWND window)
{
    DWORD timeout = kUpdateTimeoutMs;
    DWORD status = 0;
    return EpdEscape(window, EPD_ESC_WAIT_UPDATE, sizeof timeout, &timeout, 0, &status);
}

// A buffer of the given size, or null when the size does not fit the
// device's 32-bit sizes: such a panel counts as an allocation that failed.
BYTE *AllocateBuffer(ULONGLONG bytes, UINT flags)
{
    if (bytes > kMaxBufferBytes) {
        return nullptr;
    }
    return static_cast<BYTE *>(LocalAlloc(flags, static_cast<UINT>(bytes)));
}

void FreeBuffer(BYTE *&buffer)
{
    if (buffer) {
        LocalFree(buffer);
        buffer = nullptr;
    }
}

void FreeFileList()
{
    while (ImageFileNode *node = gState.files) {
        gState.files = node->next;
        LocalFree(node->name);
        LocalFree(node);
    }
}

void DebugMessage(LPCWSTR format, va_list args)
{
    WCHAR text[sizeof kDebugPrefix / sizeof kDebugPrefix[0] + kDebugTextChars];
    StringCchCopyW(text, sizeof text / sizeof text[0], kDebugPrefix);
    size_t prefix = wcslen(text);
    // A longer text is cut.
    StringCchVPrintfW(text + prefix, kDebugTextChars + 1, format, args);
    OutputDebugStringW(text);
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

// The next entry of the folder, put at the head of the list.  Entries are
// not filtered: a subfolder counts, and loading it then fails.
BOOL FindNextImageFile()
{
    BOOL found;
    if (gState.search == INVALID_HANDLE_VALUE) {
        WCHAR pattern[MAX_PATH];
        if (FAILED(StringCchCopyW(pattern, MAX_PATH, gState.folder)) ||
            FAILED(StringCchCatW(pattern, MAX_PATH, TEXT("*")))) {
            return FALSE;
        }
        gState.search = FindFirstFileW(pattern, &gState.found);
        found = gState.search != INVALID_HANDLE_VALUE;
    } else {
        found = FindNextFileW(gState.search, &gState.found);
    }
    if (!found || gState.found.cFileName[0] == 0) {
        return FALSE;
    }

    size_t chars = wcslen(gState.found.cFileName) + 1;
    auto *node = static_cast<ImageFileNode *>(LocalAlloc(LPTR, sizeof(ImageFileNode)));
    LPWSTR name = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, static_cast<UINT>(chars * sizeof(WCHAR))));
    if (!node || !name) {
        LocalFree(node);
        LocalFree(name);
        return FALSE;
    }
    wcscpy(name, gState.found.cFileName);
    node->name = name;
    node->next = gState.files;
    if (gState.files) {
        gState.files->previous = node;
    }
    gState.files = node;
    return TRUE;
}

// Reads the first n bytes of a file of the folder into an image slot; TRUE
// only when all n were there.
BOOL LoadImageFile(LPCWSTR name, unsigned slot)
{
    if (slot >= kSlots) {
        return FALSE;
    }
    WCHAR path[MAX_PATH];
    if (FAILED(StringCchCopyW(path, MAX_PATH, gState.folder)) || FAILED(StringCchCatW(path, MAX_PATH, name))) {
        return FALSE;
    }
    FILE *file = _wfopen(path, TEXT("rb"));
    if (!file) {
        return FALSE;
    }
    size_t read = fread(gState.images + size_t{slot} * gState.imageSize, 1, gState.imageSize, file);
    fclose(file);
    return read == gState.imageSize;
}

// Copies the next slot into the frame buffer: 0, 1, 2, 0, 1 over the cycles.
// Without a frame buffer there is nothing to copy into.
BOOL ShowNextImage()
{
    signed char shown = gState.counter++;
    unsigned slot = static_cast<unsigned>(shown % static_cast<int>(kSlots));
    if (gState.info.frameBuffer && gState.imageSize) {
        memcpy(gState.info.frameBuffer, gState.images + size_t{slot} * gState.imageSize, gState.imageSize);
    }
    return TRUE;
}

void FailAndClose(HWND window, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    DebugMessage(format, args);
    va_end(args);
    DestroyWindow(window);
}

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

// Saves the panel's picture, makes the image buffer and loads the first
// three entries of the folder.
void OnCreate(HWND window)
{
    if (!EpdEscape(window, EPD_ESC_GET_INFO, 0, nullptr, sizeof gState.info, &gState.info)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    ULONGLONG imageBytes = ULONGLONG{gState.info.dimension2} * gState.info.dimension1;
    gState.imageSize = imageBytes <= kMaxBufferBytes ? static_cast<DWORD>(imageBytes) : 0;
    if (gState.info.frameBuffer && gState.imageSize) {
        gState.saved = AllocateBuffer(gState.imageSize, LMEM_FIXED);
        if (gState.saved) {
            memcpy(gState.saved, gState.info.frameBuffer, gState.imageSize);
        }
    }

    gState.images = AllocateBuffer(ULONGLONG{kSlots} * imageBytes, LPTR);
    if (!gState.images) {
        return; // the cycles show nothing
    }
    gState.counter = 0;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (!FindNextImageFile()) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return;
        }
        LoadImageFile(gState.files->name, slot);
    }
}

// Five cycles of image, update and suspend; the close message posted at
// the end comes before another timer message.
LRESULT OnTimer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CeSetThreadPriority(GetCurrentThread(), kCyclePriority);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (!gState.images) {
            continue;
        }
        ShowNextImage();
        if (!StartUpdate(window) || !WaitUpdate(window)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        }
        // Returns once the device has resumed.
        SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, POWER_FORCE);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Puts the saved picture back, finishes the panel and ends the program.
void OnDestroy(HWND window)
{
    if (gState.search != INVALID_HANDLE_VALUE) {
        FindClose(gState.search);
        gState.search = INVALID_HANDLE_VALUE;
    }
    if (gState.saved && gState.info.frameBuffer && gState.imageSize) {
        memcpy(gState.info.frameBuffer, gState.saved, gState.imageSize);
    }
    FreeBuffer(gState.saved);
    FreeBuffer(gState.images);

    if (EpdEscape(window, EPD_ESC_FINISH, 0, nullptr, 0, nullptr) && StartUpdate(window)) {
        WaitUpdate(window);
    }
    FreeFileList();
    PostQuitMessage(0);
}

LRESULT CALLBACK EpdWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(hWnd);
        return 0;
    case WM_TIMER:
        return OnTimer(hWnd, message, wParam, lParam);
    case WM_DESTROY:
        OnDestroy(hWnd);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_LEFT) {
            PostMessageW(hWnd, WM_CLOSE, 0, 0);
            return TRUE;
        }
        break;
    case WM_SETCURSOR:
        // No cursor over the demo.
        SetCursor(nullptr);
        return TRUE;
    case WM_ACTIVATE:
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

// Creates the window and its timer.
BOOL InitInstance(int nCmdShow)
{
    gState.images = nullptr;

    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = EpdWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = gState.instance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);

    HWND window = CreateWindowExW(WS_EX_TOPMOST, kClassName, kTitle, WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                  GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, gState.instance, nullptr);
    if (!window) {
        return FALSE;
    }
    ShowWindow(window, nCmdShow);
    UpdateWindow(window);
    SetFocus(window);

    if (SetTimer(window, kTimerId, kTimerPeriodMs, nullptr) != kTimerId) {
        FailAndClose(window, TEXT("SetTimer FAILED"));
        return FALSE;
    }
    return TRUE;
}

} // namespace

int WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow)
{
    gState = EpdDemoState{};
    gState.instance = hInstance;
    gState.search = INVALID_HANDLE_VALUE;
    StringCchCopyW(gState.folder, MAX_PATH, kImageFolder);

    if (!InitInstance(nCmdShow)) {
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
