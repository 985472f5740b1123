// The colour settings program: a modal dialog over the ICR colour engine that applies a view mode or custom values and switches ICR in video playback.
#include "colortune_res.h"
#include "icr_engine.h"
#include "icr_escape.h"

#include <windows.h>
#include <wcstr.h>

namespace {

// ---------------------------------------------------------------------------
// Settings and state
// ---------------------------------------------------------------------------

// The shown mode when the engine's view mode is not known: the open failed,
// or an Apply failed part-way.
constexpr INT32 kModeUnknown = -1;

constexpr int kPresetRadios = 7; // Standard .. Platinum: view modes 1..7
constexpr int kRadios = 8;       // and Custom

// The seven custom settings in the order Apply sends them: five edits, then
// the two check boxes.
enum Setting { kContrast, kBrightness, kSaturation, kHue, kTone, kFleshTone, kGamut, kSettings };
constexpr int kEdits = kFleshTone;

struct SettingInfo {
    int control;
    INT32 low, high; // the range in the edit's label; check boxes 0..1
    IcrResult (*set)(IcrContext *, INT32);
    IcrResult (*get)(IcrContext *, INT32 *);
    LPCWSTR failure;
};

const SettingInfo kSettingInfo[kSettings] = {
    {IDC_CONTRAST, -127, 128, IcrContrastSet, IcrContrastGet, TEXT("IcrContrastSet Fail\r\n")},
    {IDC_BRIGHTNESS, -127, 128, IcrBrightnessSet, IcrBrightnessGet, TEXT("IcrBrightnessSet Fail\r\n")},
    {IDC_SATURATION, -127, 128, IcrSaturationSet, IcrSaturationGet, TEXT("IcrSaturationSet Fail\r\n")},
    {IDC_HUE, 0, 360, IcrHueSet, IcrHueGet, TEXT("IcrHueSet Fail\r\n")},
    {IDC_TONE, 4000, 10000, IcrToneSet, IcrToneGet, TEXT("IcrToneSet Fail\r\n")},
    {IDC_FLESH_TONE, 0, 1, IcrFleshToneEnable, IcrFleshToneGet, TEXT("IcrFleshToneEnable Fail\r\n")},
    {IDC_GAMUT, 0, 1, IcrGamutCompressEnable, IcrGamutCompressGet, TEXT("IcrGamutCompressEnable Fail\r\n")},
};

// An edit holds at most this many characters for Apply, terminator included.
constexpr int kEditChars = 10;
constexpr int kClassNameChars = 100;

struct AppState {
    HINSTANCE instance;
    WCHAR className[kClassNameChars];
    HWND owner;
    HWND dialog;

    IcrContext *engine;   // null when the open failed
    HDC screenDc;         // both playback escapes go here; never released
    DWORD playback;       // ICR in video playback: 0 off
    INT32 shownMode;      // last view mode applied: 1..7, 0 custom, or kModeUnknown
    INT32 cached[kSettings]; // last read from the engine or sent by Apply

    HWND stateText;
    HWND toggleButton;
    HWND radios[kRadios];
    HWND settings[kSettings]; // the five edits and the two check boxes
};

AppState gApp;

void ShowMessage(HWND dialog, LPCWSTR text, UINT icon)
{
    MessageBox(dialog, text, nullptr, MB_OK | icon);
}

// Reads the seven values of the engine's current view mode.  A getter that
// fails leaves its cached value as it was.
void ReadCachedValues()
{
    for (int i = 0; i < kSettings; ++i) {
        INT32 value;
        if (kSettingInfo[i].get(gApp.engine, &value) == ICR_OK) {
            gApp.cached[i] = value;
        }
    }
}

void ShowPlaybackState()
{
    SetWindowText(gApp.stateText, gApp.playback ? TEXT("Enabled") : TEXT("Disabled"));
    SetWindowText(gApp.toggleButton, gApp.playback ? TEXT("Disable") : TEXT("Enable"));
}

// ---------------------------------------------------------------------------
// Dialog actions
// ---------------------------------------------------------------------------

IcrResult InstallBuiltInPresets(IcrContext *context)
{
    if (!context) {
        return ICR_ERR_BAD_PARAM;
    }
    for (int i = 0; i < ICR_PRESETS; ++i) {
        IcrResult result = IcrViewModeDefine(context, 2 + i, &kIcrPresetViewModes[i]);
        if (result != ICR_OK) {
            return result;
        }
    }
    return ICR_OK;
}

// The check boxes first, then the edits.
void EnableCustomControls(BOOL enable)
{
    for (int i = kEdits; i < kSettings; ++i) {
        EnableWindow(gApp.settings[i], enable);
    }
    for (int i = 0; i < kEdits; ++i) {
        EnableWindow(gApp.settings[i], enable);
    }
}

void InitMainDialog(HWND dialog)
{
    // The engine's open value is the program's module handle (its low 32
    // bits on a host with wider pointers).
    IcrResult opened = IcrOpen(0, DWORD(UINT_PTR(gApp.instance)), &gApp.engine);
    if (opened != ICR_OK || InstallBuiltInPresets(gApp.engine) != ICR_OK) {
        ShowMessage(dialog, TEXT("Open ICR Error\r\n"), MB_ICONERROR);
    }

    gApp.screenDc = GetDC(nullptr);

    // Only a result of exactly 1 is a state; anything else leaves it off.
    gApp.playback = 0;
    DWORD state = 0;
    if (ExtEscape(gApp.screenDc, ICR_ESC_GET_STATUS, 0, nullptr, sizeof state, reinterpret_cast<LPSTR>(&state)) ==
        1) {
        gApp.playback = state;
    } else {
        ShowMessage(dialog, TEXT("Get ICR Status Error\r\n"), MB_ICONERROR);
    }

    // Without an engine its view mode is not known, so the first Apply of a
    // view mode sends it and reports what the engine answers.
    gApp.shownMode = gApp.engine ? ICR_VIEW_MODE_STANDARD : kModeUnknown;
    ReadCachedValues();

    gApp.stateText = GetDlgItem(dialog, IDC_PLAYBACK_STATE);
    gApp.toggleButton = GetDlgItem(dialog, IDC_PLAYBACK_TOGGLE);
    for (int i = 0; i < kRadios; ++i) {
        gApp.radios[i] = GetDlgItem(dialog, IDC_STANDARD + i);
    }
    for (int i = 0; i < kSettings; ++i) {
        gApp.settings[i] = GetDlgItem(dialog, kSettingInfo[i].control);
    }

    ShowPlaybackState();

    SendMessage(gApp.radios[0], BM_SETCHECK, BST_CHECKED, 0);
    EnableCustomControls(FALSE);
    for (int i = kEdits; i < kSettings; ++i) {
        SendMessage(gApp.settings[i], BM_SETCHECK, WPARAM(gApp.cached[i]), 0);
    }
    for (int i = 0; i < kEdits; ++i) {
        SetDlgItemInt(dialog, kSettingInfo[i].control, UINT(gApp.cached[i]), TRUE);
    }
}

// Sends one custom value when it differs from the cached one.  False after
// the message of a failing setter.
bool SendSetting(HWND dialog, int setting, INT32 value)
{
    if (value == gApp.cached[setting]) {
        return true;
    }
    if (kSettingInfo[setting].set(gApp.engine, value) != ICR_OK) {
        ShowMessage(dialog, kSettingInfo[setting].failure, MB_ICONERROR);
        return false;
    }
    gApp.cached[setting] = value;
    return true;
}

BOOL ApplyCustomSettings(HWND dialog)
{
    for (int i = 0; i < kEdits; ++i) {
        const SettingInfo &info = kSettingInfo[i];
        WCHAR text[kEditChars];
        GetDlgItemText(dialog, info.control, text, kEditChars);
        INT32 value = _wtoi(text);
        if (value < info.low) {
            value = info.low;
        } else if (value > info.high) {
            value = info.high;
        }
        if (!SendSetting(dialog, i, value)) {
            return FALSE;
        }
        SetDlgItemInt(dialog, info.control, UINT(value), TRUE);
    }
    for (int i = kEdits; i < kSettings; ++i) {
        INT32 checked = SendMessage(gApp.settings[i], BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        if (!SendSetting(dialog, i, checked)) {
            return FALSE;
        }
    }
    gApp.shownMode = ICR_VIEW_MODE_CUSTOM;
    ShowMessage(dialog, TEXT("The Settings has been Updated Successfully\r\n"), MB_ICONINFORMATION);
    return TRUE;
}

BOOL ApplySettings(HWND dialog)
{
    INT32 requested = ICR_VIEW_MODE_CUSTOM;
    for (int i = 0; i < kPresetRadios; ++i) {
        if (SendMessage(gApp.radios[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
            requested = 1 + i;
            break;
        }
    }
    if (requested == ICR_VIEW_MODE_CUSTOM) {
        BOOL applied = ApplyCustomSettings(dialog);
        if (!applied) {
            // The setters before the failing one moved the engine to its
            // custom mode; whatever it shows now is not the shown mode.
            gApp.shownMode = kModeUnknown;
        }
        return applied;
    }
    if (requested != gApp.shownMode) {
        IcrResult result = IcrViewModeSet(gApp.engine, requested);
        // The next custom Apply compares against what the engine now holds,
        // so it sends every item the dialog shows differently.  A refused
        // apply has moved the engine to the new mode all the same; only a
        // refused argument leaves it where it was.
        if (result != ICR_ERR_BAD_PARAM) {
            ReadCachedValues();
        }
        if (result != ICR_OK) {
            gApp.shownMode = kModeUnknown;
            ShowMessage(dialog, TEXT("IcrViewModeSet Fail\r\n"), MB_ICONERROR);
            return FALSE;
        }
    }
    gApp.shownMode = requested;
    ShowMessage(dialog, TEXT("The Settings has been Updated Successfully\r\n"), MB_ICONINFORMATION);
    return TRUE;
}

void ToggleVideoPlaybackIcr(HWND dialog)
{
    DWORD newState = gApp.playback == 0 ? 1 : 0;
    if (ExtEscape(gApp.screenDc, ICR_ESC_SET_STATUS, sizeof newState, reinterpret_cast<LPCSTR>(&newState), 0,
                  nullptr) != 1) {
        ShowMessage(dialog, TEXT("Set ICR Status Fail\r\n"), MB_ICONERROR);
        return;
    }
    gApp.playback = newState;
    ShowPlaybackState();
    ShowMessage(dialog,
                newState ? TEXT("ICR has been Enabled Successfully\r\n") : TEXT("ICR has been Disabled Successfully\r\n"),
                MB_ICONINFORMATION);
}

// Centres the dialog in its owner's client area; a negative position is 0.
void CentreDialog(HWND dialog)
{
    RECT own, parent = {};
    if (!GetWindowRect(dialog, &own)) {
        return;
    }
    GetClientRect(GetParent(dialog), &parent);
    int x = ((parent.right - parent.left) - (own.right - own.left)) / 2;
    int y = ((parent.bottom - parent.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        CentreDialog(dialog);
        gApp.dialog = dialog;
        InitMainDialog(dialog);
        return TRUE;

    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        gApp.dialog = nullptr;
        return TRUE;

    case WM_COMMAND:
        // By control id alone: the notification code is not looked at.
        switch (LOWORD(wParam)) {
        case IDC_STANDARD:
        case IDC_VIVID:
        case IDC_SOFT:
        case IDC_LANDSCAPE:
        case IDC_PORTRAIT:
        case IDC_SEPIA:
        case IDC_PLATINUM:
            EnableCustomControls(FALSE);
            return TRUE;
        case IDC_CUSTOM:
            EnableCustomControls(TRUE);
            return TRUE;
        case IDC_OK:
            ApplySettings(dialog);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDC_CANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_APPLY:
            ApplySettings(dialog);
            return TRUE;
        case IDC_PLAYBACK_TOGGLE:
            ToggleVideoPlaybackIcr(dialog);
            return TRUE;
        }
        return FALSE; // among them IDOK of the caption button and IDCANCEL of Esc
    }
    return FALSE;
}

// The hidden owner's procedure: it answers nothing.
LRESULT CALLBACK OwnerWndProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

void RunMainDialog()
{
    WCHAR title[kClassNameChars];
    LoadString(gApp.instance, IDS_OWNER_TITLE, title, kClassNameChars);
    LoadString(gApp.instance, IDS_OWNER_CLASS, gApp.className, kClassNameChars);
    gApp.owner = CreateWindowEx(0, gApp.className, title, WS_DISABLED, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, gApp.instance, nullptr);
    if (!gApp.owner) {
        return;
    }
    HRSRC found = FindResource(gApp.instance, MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(gApp.instance, found) : nullptr;
    auto *dialogTemplate = static_cast<LPCDLGTEMPLATE>(loaded ? LockResource(loaded) : nullptr);
    if (dialogTemplate) {
        DialogBoxIndirectParam(gApp.instance, dialogTemplate, gApp.owner, MainDlgProc, 0);
    }
    DestroyWindow(gApp.owner);
    gApp.owner = nullptr;
}

} // namespace

int WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    // The module may stay loaded from an earlier run: start from a clean state.
    gApp = AppState{};
    gApp.instance = hInstance;
    LoadString(hInstance, IDS_OWNER_CLASS, gApp.className, kClassNameChars);

    WNDCLASS wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = OwnerWndProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIcon(hInstance, MAKEINTRESOURCE(IDI_MAIN));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = gApp.className;
    if (!RegisterClass(&wc)) {
        return 0;
    }

    RunMainDialog();

    LoadString(hInstance, IDS_OWNER_CLASS, gApp.className, kClassNameChars);
    UnregisterClass(gApp.className, hInstance);
    return 0;
}
