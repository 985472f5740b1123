// The screen rotation tray program: turns the screen to the primary angle at start-up, or stays resident with a tray icon whose click toggles two angles and whose double click opens the rotation dialog.
#include "screenturn_res.h"

#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Settings and state
// ---------------------------------------------------------------------------

// The icon's notification message; lParam carries the mouse message.
constexpr UINT WM_SCREENTURN_TRAY = WM_USER + 100;

constexpr WCHAR kClassName[] = TEXT("Zov_Rotate");
constexpr WCHAR kWindowTitle[] = TEXT("screenturn");

// Launch numbers of the start-up sequence; any other command line takes the
// tray path.
constexpr LONG kFirstLaunchNumber = 1;
constexpr LONG kLastLaunchNumber = 59;

// Exit code when the hidden window cannot be created.
constexpr int kExitNoWindow = 16;

// A single click acts when no double click has followed within this time.
constexpr DWORD kClickDelayMs = 500;

constexpr int kIconSize = 16;

// Registry: the display driver's angles, and the boot environment's
// settings, which override them at every read and are never written.
constexpr WCHAR kDisplayKey[] = TEXT("Drivers\\Display\\Default");
constexpr WCHAR kBootKey[] = TEXT("System\\ZOV\\Boot");
constexpr WCHAR kPrimaryValue[] = TEXT("Angle");
constexpr WCHAR kSecondaryValue[] = TEXT("Angle2");

// Which angle was applied last.
constexpr LONG kShownPrimary = 1;
constexpr LONG kShownSecondary = 2;

// The combo boxes list the angles top to bottom; an entry's index is its
// angle's index here.
constexpr DWORD kAngles[] = {0, 90, 180, 270};
constexpr int kAngleCount = sizeof kAngles / sizeof kAngles[0];

// The angles, the last shown position and the pending click are shared
// with the click threads.
std::atomic<DWORD> primaryAngle{0};
std::atomic<DWORD> secondaryAngle{0};
std::atomic<LONG> shownPosition{kShownPrimary};
std::atomic<bool> clickPending{false};

// Only the window's thread touches these.
int dialogOpen;
CRITICAL_SECTION dialogLock;
HWND rotationDialog;
HINSTANCE moduleInstance;
LONG launchNumber;

// ---------------------------------------------------------------------------
// Angles and rotation
// ---------------------------------------------------------------------------

bool IsAngle(DWORD value)
{
    for (DWORD angle : kAngles)
        if (value == angle)
            return true;
    return false;
}

// The display driver's orientation code of an angle: 270 degrees is 4.
DWORD OrientationCode(DWORD angle)
{
    switch (angle) {
    case 90:
        return DMDO_90;
    case 180:
        return DMDO_180;
    case 270:
        return DMDO_270;
    }
    return DMDO_0;
}

// Reads one angle; a failed read leaves it alone, a value that is no angle
// reads as 0.  The value's type is not looked at: a shorter value fills
// only the low bytes of a zeroed word.
void ReadAngle(HKEY key, LPCWSTR name, std::atomic<DWORD> &angle)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size) ==
        ERROR_SUCCESS)
        angle = IsAngle(value) ? value : 0;
}

void ReadAnglesFrom(LPCWSTR path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key) != ERROR_SUCCESS)
        return;
    ReadAngle(key, kPrimaryValue, primaryAngle);
    ReadAngle(key, kSecondaryValue, secondaryAngle);
    RegCloseKey(key);
}

void ReadAngles()
{
    ReadAnglesFrom(kDisplayKey);
    ReadAnglesFrom(kBootKey);
}

void SaveAngle(HKEY key, LPCWSTR name, DWORD angle)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&angle), sizeof angle);
}

// Saves both angles under the display driver's key, which must exist; the
// key is flushed so the angles survive a power cut.
void SaveAngles()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayKey, 0, 0, &key) != ERROR_SUCCESS)
        return;
    SaveAngle(key, kPrimaryValue, primaryAngle);
    SaveAngle(key, kSecondaryValue, secondaryAngle);
    RegFlushKey(key);
    RegCloseKey(key);
}

// Asks the display driver for its orientations, then turns the screen.  The
// supported orientations are not compared with the angle.
void RotateScreen(DWORD angle)
{
    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYQUERYORIENTATION;
    if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL) {
        NKDbgPrintfW(TEXT("Failed to get RotationAngles"));
        return;
    }
    mode.dmFields = DM_DISPLAYORIENTATION;
    mode.dmDisplayOrientation = OrientationCode(angle);
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr);
}

// ---------------------------------------------------------------------------
// Message and command tables
// ---------------------------------------------------------------------------

LRESULT OnRotationDialogInit(HWND, UINT, WPARAM, LPARAM);
LRESULT OnRotationDialogCommand(HWND, UINT, WPARAM, LPARAM);
LRESULT OnTrayNotify(HWND, UINT, WPARAM, LPARAM);

struct MessageEntry {
    UINT message;
    LRESULT (*handler)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// Shared by the hidden window and the dialog, looked up in row order.
constexpr MessageEntry kMessages[] = {
    {WM_INITDIALOG, OnRotationDialogInit},
    {WM_COMMAND, OnRotationDialogCommand},
    {WM_SCREENTURN_TRAY, OnTrayNotify},
};

const MessageEntry *FindMessage(UINT message)
{
    for (const MessageEntry &entry : kMessages)
        if (entry.message == message)
            return &entry;
    return nullptr;
}

void OnRotationDialogEnd(HWND, WORD, LPARAM, WORD);
void OnPrimaryButton(HWND, WORD, LPARAM, WORD);
void OnSecondButton(HWND, WORD, LPARAM, WORD);
void OnPrimaryAngleSelect(HWND, WORD, LPARAM, WORD);
void OnSecondaryAngleSelect(HWND, WORD, LPARAM, WORD);

struct CommandEntry {
    WORD control;
    void (*handler)(HWND dialog, WORD control, LPARAM controlWindow, WORD code);
};

constexpr CommandEntry kCommands[] = {
    {IDOK, OnRotationDialogEnd},
    {IDCANCEL, OnRotationDialogEnd},
    {IDC_PRIMARY, OnPrimaryButton},
    {IDC_SECOND, OnSecondButton},
    {IDC_PRIMARY_ANGLE, OnPrimaryAngleSelect},
    {IDC_SECONDARY_ANGLE, OnSecondaryAngleSelect},
};

LRESULT CALLBACK ScreenTurnWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (const MessageEntry *entry = FindMessage(message))
        return entry->handler(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK ScreenTurnDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (const MessageEntry *entry = FindMessage(message))
        return entry->handler(dialog, message, wParam, lParam);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Rotation dialog
// ---------------------------------------------------------------------------

void FillAngleBox(HWND dialog, int control, DWORD angle)
{
    // Inserted at the top in reverse, so the list reads 0, 90, 180, 270.
    for (int i = kAngleCount - 1; i >= 0; --i) {
        WCHAR text[8];
        wsprintfW(text, TEXT("%u"), unsigned(kAngles[i]));
        SendDlgItemMessageW(dialog, control, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    for (int i = 0; i < kAngleCount; ++i)
        if (kAngles[i] == angle)
            SendDlgItemMessageW(dialog, control, CB_SETCURSEL, i, 0);
}

LRESULT OnRotationDialogInit(HWND dialog, UINT, WPARAM, LPARAM)
{
    rotationDialog = dialog;
    ReadAngles();
    FillAngleBox(dialog, IDC_PRIMARY_ANGLE, primaryAngle);
    FillAngleBox(dialog, IDC_SECONDARY_ANGLE, secondaryAngle);
    return FALSE;
}

LRESULT OnRotationDialogCommand(HWND dialog, UINT, WPARAM wParam, LPARAM lParam)
{
    WORD control = LOWORD(wParam);
    for (const CommandEntry &entry : kCommands) {
        if (entry.control == control) {
            entry.handler(dialog, control, lParam, HIWORD(wParam));
            return TRUE;
        }
    }
    return FALSE;
}

// OK and Cancel alike: the angles chosen stay chosen and are saved once the
// dialog has ended.
void OnRotationDialogEnd(HWND dialog, WORD, LPARAM, WORD)
{
    EndDialog(dialog, 0);
}

void OnPrimaryButton(HWND, WORD, LPARAM, WORD)
{
    RotateScreen(primaryAngle);
    shownPosition = kShownPrimary;
}

void OnSecondButton(HWND, WORD, LPARAM, WORD)
{
    RotateScreen(secondaryAngle);
    shownPosition = kShownSecondary;
}

// A chosen entry sets its angle; no selection (typed text that names no
// entry) changes nothing.
void SelectAngle(HWND dialog, WORD control, WORD code, std::atomic<DWORD> &angle)
{
    if (code != CBN_SELENDOK)
        return;
    LRESULT selection = SendDlgItemMessageW(dialog, control, CB_GETCURSEL, 0, 0);
    if (selection >= 0 && selection < kAngleCount)
        angle = kAngles[selection];
}

void OnPrimaryAngleSelect(HWND dialog, WORD control, LPARAM, WORD code)
{
    SelectAngle(dialog, control, code, primaryAngle);
}

void OnSecondaryAngleSelect(HWND dialog, WORD control, LPARAM, WORD code)
{
    SelectAngle(dialog, control, code, secondaryAngle);
}

// Runs the rotation dialog unless it is open already (a double click while
// it is open arrives through its own message loop).
void OpenRotationDialog()
{
    EnterCriticalSection(&dialogLock);
    if (dialogOpen != 0) {
        LeaveCriticalSection(&dialogLock);
        return;
    }
    dialogOpen = 1;
    LeaveCriticalSection(&dialogLock);

    HRSRC resource = FindResource(moduleInstance, MAKEINTRESOURCE(IDD_SCREENTURN), RT_DIALOG);
    HGLOBAL loaded = resource ? LoadResource(moduleInstance, resource) : nullptr;
    if (loaded)
        DialogBoxIndirectParamW(moduleInstance, static_cast<LPCDLGTEMPLATE>(LockResource(loaded)),
                                nullptr, ScreenTurnDlgProc, 0);
    SaveAngles();
    rotationDialog = nullptr;

    EnterCriticalSection(&dialogLock);
    dialogOpen = 0;
    LeaveCriticalSection(&dialogLock);
}

// ---------------------------------------------------------------------------
// Tray icon
// ---------------------------------------------------------------------------

// A single click: toggles the screen unless a double click has cancelled it
// in the meantime.
DWORD WINAPI ClickThread(LPVOID)
{
    Sleep(kClickDelayMs);
    if (clickPending) {
        if (shownPosition == kShownPrimary) {
            RotateScreen(secondaryAngle);
            shownPosition = kShownSecondary;
        } else {
            RotateScreen(primaryAngle);
            shownPosition = kShownPrimary;
        }
    }
    clickPending = false;
    return 0;
}

void StartClick()
{
    bool idle = false;
    if (!clickPending.compare_exchange_strong(idle, true))
        return;
    HANDLE thread = CreateThread(nullptr, 0, ClickThread, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        clickPending = false; // else every later click would be ignored
}

LRESULT OnTrayNotify(HWND, UINT, WPARAM, LPARAM mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONDOWN:
        StartClick();
        break;
    case WM_LBUTTONDBLCLK:
        clickPending = false;
        OpenRotationDialog();
        break;
    }
    return 0;
}

bool AddTrayIcon(HWND window)
{
    NOTIFYICONDATA icon;
    std::memset(&icon, 0, sizeof icon);
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = 0;
    icon.uFlags = NIF_MESSAGE | NIF_ICON;
    icon.uCallbackMessage = WM_SCREENTURN_TRAY;
    icon.hIcon = static_cast<HICON>(LoadImageW(moduleInstance, MAKEINTRESOURCE(IDI_SCREENTURN),
                                               IMAGE_ICON, kIconSize, kIconSize, 0));
    return Shell_NotifyIcon(NIM_ADD, &icon);
}

// Start values of the program's state, set at each start so that a run
// never sees a former run's values.
void ResetAngles()
{
    primaryAngle = 0;
    secondaryAngle = 0;
}

void ResetTrayState()
{
    ResetAngles();
    shownPosition = kShownPrimary;
    clickPending = false;
    dialogOpen = 0;
    rotationDialog = nullptr;
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    moduleInstance = instance;
    launchNumber = _wtol(commandLine);

    // Start-up path: turn to the primary angle, report, end.
    if (launchNumber >= kFirstLaunchNumber && launchNumber <= kLastLaunchNumber) {
        ResetAngles();
        ReadAngles();
        RotateScreen(primaryAngle);
        SignalStarted(launchNumber);
        return 0;
    }

    // Tray path: one resident copy.
    if (FindWindowW(kClassName, nullptr))
        return 0;
    ResetTrayState();

    WNDCLASSW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = ScreenTurnWndProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kClassName;
    if (!RegisterClassW(&wc))
        return 0;

    // Never shown: it only receives the icon's messages.
    HWND window = CreateWindowExW(0, kClassName, kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!IsWindow(window))
        return kExitNoWindow;

    // Without its icon the program could never be reached, and would keep
    // every later start from adding one.
    if (!AddTrayIcon(window)) {
        DestroyWindow(window);
        return 0;
    }

    InitializeCriticalSection(&dialogLock);
    ReadAngles();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteCriticalSection(&dialogLock);
    return int(msg.wParam);
}
