// The backlight applet: the "Advanced Backlight Options" sheet with its levels stored under HKEY_CURRENT_USER, previews sent through boardlib's setters or, without them, through the event "BackLightChangeEvent".
#include "lightapplet_res.h"

#include <boardlib.h>
#include <commctrl.h>
#include <windows.h>

DWORD LoadBacklightSettings();
DWORD SaveBacklightSettings();

namespace {

const WCHAR kSettingsKey[] = TEXT("ControlPanel\\BackLight");
const WCHAR kChangeEvent[] = TEXT("BackLightChangeEvent");

constexpr DWORD kMaxLevel = 100;

// Wake sources in BacklightMask.
constexpr DWORD kWakeKeyboard = 0x1;
constexpr DWORD kWakeTouch = 0x2;
constexpr DWORD kWakeInput = 0x4;

// The settings while the library stays loaded: the defaults until values
// are read from the registry.
struct BacklightSettings {
    DWORD brightness = 75;
    DWORD brightnessOff = 20;
    DWORD contrast = 50;
    DWORD backlightMask = 0xFF;
};

// A stored value: its name, its member, and whether it is a level.
struct StoredValue {
    LPCWSTR name;
    DWORD BacklightSettings::*member;
    bool level;
};
const StoredValue kStoredValues[] = {
    {TEXT("Brightness"), &BacklightSettings::brightness, true},
    {TEXT("BrightnessOff"), &BacklightSettings::brightnessOff, true},
    {TEXT("Contrast"), &BacklightSettings::contrast, true},
    {TEXT("BacklightMask"), &BacklightSettings::backlightMask, false},
};

HINSTANCE g_instance;
BacklightSettings g_settings;
// The settings the open sheet started from, or last applied: what a reset
// puts back where the registry supplies nothing.
BacklightSettings g_opened;
HMODULE g_boardLib;
PFN_SET_INTENSITY g_setBacklight;
PFN_SET_INTENSITY g_setContrast;
// The dimmed level was last sent as a preview; the next change sends the
// on level again.
bool g_offLevelShown;
PROPSHEETHEADERW g_sheet;

// The event's data: backlight level in bits 24..31 and contrast in bits
// 16..23 (0xFF: unchanged); bits 0..15 are kept.
void PostLevels(DWORD levelBits)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kChangeEvent);
    if (!event)
        return;
    SetEventData(event, (GetEventData(event) & 0xFFFF) | levelBits);
    EventModify(event, EVENT_SET);
    CloseHandle(event);
}

// The position of a slider, or -1 when the page has no such control.
int SliderPos(HWND page, int id)
{
    HWND slider = GetDlgItem(page, id);
    return slider ? int(SendMessageW(slider, TBM_GETPOS, 0, 0)) : -1;
}

void SetUpSlider(HWND page, int id, int pageSize, int pos)
{
    HWND slider = GetDlgItem(page, id);
    if (!slider)
        return;
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELONG(0, kMaxLevel));
    SendMessageW(slider, TBM_SETTICFREQ, 10, 0);
    SendMessageW(slider, TBM_SETPAGESIZE, 0, pageSize);
    SendMessageW(slider, TBM_SETPOS, TRUE, pos);
}

DWORD *AppliedFlag(HWND page)
{
    return reinterpret_cast<DWORD *>(GetWindowLongPtrW(page, DWLP_USER));
}

void SetUpPage(HWND page, const PROPSHEETPAGEW *record)
{
    SetWindowLongPtrW(page, GWLP_USERDATA, record->lParam);
    SetWindowLongPtrW(page, DWLP_USER, record->lParam);
    LoadBacklightSettings();
    g_opened = g_settings;
    // The brightness sliders run inverted, so a higher level sits higher.
    SetUpSlider(page, IDC_BRIGHTNESS, 5, int(kMaxLevel - g_settings.brightness));
    SetUpSlider(page, IDC_BRIGHTNESS_OFF, 10, int(kMaxLevel - g_settings.brightnessOff));
    SetUpSlider(page, IDC_CONTRAST, 10, int(g_settings.contrast));
    DWORD mask = g_settings.backlightMask;
    CheckDlgButton(page, IDC_WAKE_KEYBOARD, (mask & kWakeKeyboard) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, IDC_WAKE_TOUCH, (mask & kWakeTouch) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, IDC_WAKE_INPUT, (mask & kWakeInput) ? BST_CHECKED : BST_UNCHECKED);
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
}

void ApplyPage(HWND page)
{
    if (DWORD *applied = AppliedFlag(page))
        *applied = 1;
    DWORD mask = 0;
    if (IsDlgButtonChecked(page, IDC_WAKE_TOUCH))
        mask |= kWakeTouch;
    if (IsDlgButtonChecked(page, IDC_WAKE_KEYBOARD))
        mask |= kWakeKeyboard;
    if (IsDlgButtonChecked(page, IDC_WAKE_INPUT))
        mask |= kWakeInput;
    if (mask == 0) {
        mask = kWakeKeyboard | kWakeTouch;
        MessageBoxW(nullptr, TEXT("No Wakeup-Event selected!\r\nUsing save settings."), nullptr,
                    MB_ICONEXCLAMATION);
    }
    g_settings.backlightMask = mask;
    g_opened = g_settings;
    SaveBacklightSettings();
    g_setBacklight(g_settings.brightness, 1);
    g_setContrast(g_settings.contrast, 1);
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

// Puts the hardware back to the stored levels after a preview; a level the
// registry does not hold goes back to the one the sheet opened with.  An
// apply made before in this run stands: the settings were stored and sent
// then.
void ResetPage(HWND page)
{
    g_settings = g_opened;
    LoadBacklightSettings();
    g_setBacklight(g_settings.brightness, 0);
    g_setContrast(g_settings.contrast, 0);
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

void PreviewContrast(HWND page, bool logged)
{
    int pos = SliderPos(page, IDC_CONTRAST);
    if (pos < 0 || DWORD(pos) == g_settings.contrast)
        return;
    g_settings.contrast = DWORD(pos);
    if (logged)
        NKDbgPrintfW(TEXT("DYN Contrast: %d\r\n"), pos);
    g_setContrast(g_settings.contrast, 0);
}

// Sends the on level when it changed or the dimmed level is shown.
void PreviewOnLevel(HWND page, bool logged)
{
    int pos = SliderPos(page, IDC_BRIGHTNESS);
    if (pos < 0)
        return;
    DWORD on = kMaxLevel - DWORD(pos);
    if (on == g_settings.brightness && !g_offLevelShown)
        return;
    if (logged)
        NKDbgPrintfW(TEXT("DYN Brightness On: %d\r\n"), int(on));
    g_offLevelShown = false;
    g_settings.brightness = on;
    g_setBacklight(on, 0);
}

void MoveSliders(HWND page, WORD code)
{
    if (code == TB_THUMBTRACK) {
        int pos = SliderPos(page, IDC_BRIGHTNESS_OFF);
        DWORD off = pos < 0 ? g_settings.brightnessOff : kMaxLevel - DWORD(pos);
        if (off != g_settings.brightnessOff) {
            g_offLevelShown = true;
            g_settings.brightnessOff = off;
            NKDbgPrintfW(TEXT("DYN Brightness Off: %d\r\n"), int(off));
            g_setBacklight(off, 0);
        } else {
            PreviewOnLevel(page, true);
        }
        PreviewContrast(page, true);
    } else if (code < TB_ENDTRACK) {
        PreviewOnLevel(page, false);
        int pos = SliderPos(page, IDC_BRIGHTNESS_OFF);
        if (pos >= 0)
            g_settings.brightnessOff = kMaxLevel - DWORD(pos);
        PreviewContrast(page, false);
    }
}

} // namespace

// Reads the stored values over the statics.  A value that is not a 4-byte
// DWORD is ignored, and a level above 100 is taken as 100.
DWORD LoadBacklightSettings()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, 0, &key) != ERROR_SUCCESS)
        return 1;
    for (const StoredValue &v : kStoredValues) {
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof(value);
        if (RegQueryValueExW(key, v.name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(value))
            continue;
        if (v.level && value > kMaxLevel)
            value = kMaxLevel;
        g_settings.*v.member = value;
        NKDbgPrintfW(TEXT("   %s:0x%08x\r\n"), v.name, value);
    }
    RegCloseKey(key);
    return 1;
}

DWORD SaveBacklightSettings()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, 0, &key) != ERROR_SUCCESS)
        return 1;
    for (const StoredValue &v : kStoredValues) {
        DWORD value = g_settings.*v.member;
        RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    }
    RegCloseKey(key);
    return 1;
}

DWORD PostBacklightLevel(DWORD level, DWORD)
{
    PostLevels(level << 24 | 0x00FF0000);
    return level;
}

DWORD PostContrastLevel(DWORD level, DWORD)
{
    PostLevels(0xFF000000 | (level & 0xFF) << 16);
    return level;
}

HMODULE BindBoardLib()
{
    if (!g_boardLib)
        g_boardLib = LoadLibraryW(TEXT("boardlib.dll"));
    g_setBacklight = PostBacklightLevel;
    g_setContrast = PostContrastLevel;
    if (g_boardLib) {
        if (auto set = reinterpret_cast<PFN_SET_INTENSITY>(
                GetProcAddressW(g_boardLib, TEXT("SetBacklightIntensity"))))
            g_setBacklight = set;
        if (auto set = reinterpret_cast<PFN_SET_INTENSITY>(
                GetProcAddressW(g_boardLib, TEXT("SetContrastIntensity"))))
            g_setContrast = set;
    }
    return g_boardLib;
}

BOOL ReleaseBoardLib()
{
    if (!g_boardLib)
        return 0;
    BOOL freed = FreeLibrary(g_boardLib);
    g_boardLib = nullptr;
    return freed;
}

INT_PTR CALLBACK BacklightPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetUpPage(page, reinterpret_cast<const PROPSHEETPAGEW *>(lParam));
        return TRUE;
    case WM_NOTIFY:
        switch (reinterpret_cast<const NMHDR *>(lParam)->code) {
        case PSN_APPLY:
            ApplyPage(page);
            return TRUE;
        case PSN_RESET:
            ResetPage(page);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_WAKE_TOUCH:
        case IDC_WAKE_INPUT:
        case IDC_WAKE_KEYBOARD:
            // Read when the page is applied.
            return TRUE;
        }
        return FALSE;
    case WM_HSCROLL:
    case WM_VSCROLL:
        MoveSliders(page, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

extern "C" __declspec(dllexport) BOOL BacklightAdvApplet(HWND parent)
{
    DWORD applied = 0;
    BindBoardLib();

    // The record as this platform lays it out (40 bytes on the device).
    auto *page = static_cast<PROPSHEETPAGEW *>(LocalAlloc(LPTR, sizeof(PROPSHEETPAGEW)));
    if (!page)
        return 0;
    page->dwSize = sizeof(PROPSHEETPAGEW);
    page->dwFlags = PSP_USETITLE;
    page->hInstance = g_instance;
    page->pszTemplate = MAKEINTRESOURCE(IDD_BACKLIGHT_PAGE);
    page->hIcon = nullptr;
    page->pszTitle = MAKEINTRESOURCE(IDS_PAGE_TITLE);
    page->pfnDlgProc = BacklightPageProc;
    page->lParam = reinterpret_cast<LPARAM>(&applied);
    page->pfnCallback = nullptr;

    g_sheet.dwSize = sizeof(PROPSHEETHEADERW);
    g_sheet.dwFlags = PSH_PROPSHEETPAGE;
    g_sheet.hwndParent = parent;
    g_sheet.hInstance = g_instance;
    g_sheet.hIcon = nullptr;
    g_sheet.pszCaption = MAKEINTRESOURCE(IDS_SHEET_CAPTION);
    g_sheet.nPages = 1;
    g_sheet.nStartPage = 0;
    g_sheet.ppsp = page;
    g_sheet.pfnCallback = nullptr;

    BOOL result = PropertySheetW(&g_sheet) != -1 && applied ? 1 : 0;
    ReleaseBoardLib();
    LocalFree(page);
    return result;
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    else if (reason == DLL_PROCESS_DETACH)
        g_instance = nullptr;
    return TRUE;
}
