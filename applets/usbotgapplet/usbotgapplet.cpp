// The USB OTG port applet: the port's mode and speed from the OTG driver's registry keys, saved on OK, the function driver reloaded through "OTG1:", then the offer to save the registry and restart.
#include "usbotgapplet_res.h"

#include <boardlib.h>
#include <usbotg.h>
#include <windows.h>

namespace {

// These paths have to match the keys the OTG driver reads.
const WCHAR kOtgKey[] = TEXT("drivers\\BuiltIn\\OTG");
const WCHAR kHostKey[] = TEXT("drivers\\BuiltIn\\OTG\\HCD");
const WCHAR kDeviceKey[] = TEXT("drivers\\BuiltIn\\OTG\\UsbFn");
const WCHAR kOtgDevice[] = TEXT("OTG1:");

// "OTG" values.
constexpr DWORD kModeOtg = 3;
constexpr DWORD kModeHost = 0;
// The low byte is 5, which OtgLoadSettings maps back to the device radio.
constexpr DWORD kModeDevice = 0x20005;

void WriteDword(HKEY key, LPCWSTR name, DWORD value)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// "HighSpeed" of one side; a missing value counts as high speed.  FALSE
// when the key does not open.
BOOL ReadHighSpeed(LPCWSTR keyName, DWORD *highSpeed)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, 0, &key) != ERROR_SUCCESS)
        return FALSE;
    *highSpeed = 1;
    DWORD size = sizeof(*highSpeed);
    RegQueryValueExW(key, TEXT("HighSpeed"), nullptr, nullptr, reinterpret_cast<BYTE *>(highSpeed), &size);
    RegCloseKey(key);
    return TRUE;
}

void SetHighSpeedBox(HWND dialog, DWORD highSpeed)
{
    CheckDlgButton(dialog, IDC_HIGH_SPEED, highSpeed ? BST_CHECKED : BST_UNCHECKED);
}

// Selects a mode's radio button and shows the speed of the side it uses.
void SelectMode(HWND dialog, int radio, LPCWSTR speedKey)
{
    CheckRadioButton(dialog, IDC_MODE_OTG, IDC_MODE_DEVICE, radio);
    DWORD highSpeed;
    // If the side's key does not open, the box keeps whatever state it had.
    if (ReadHighSpeed(speedKey, &highSpeed))
        SetHighSpeedBox(dialog, highSpeed);
}

void SaveHighSpeed(LPCWSTR keyName, DWORD highSpeed)
{
    HKEY key;
    // Writes only into a key that already exists and never creates one. Each side is flushed on
    // its own.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, 0, &key) != ERROR_SUCCESS)
        return;
    WriteDword(key, TEXT("HighSpeed"), highSpeed);
    RegFlushKey(key);
    RegCloseKey(key);
}

} // namespace

void OtgLoadSettings(HWND dialog)
{
    HKEY key;
    // Without the OTG key no radio is set and the box is left as the template has it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOtgKey, 0, 0, &key) != ERROR_SUCCESS)
        return;
    // A missing "OTG" value stays 0 and so reads as host.
    DWORD mode = 0;
    DWORD size = sizeof(mode);
    RegQueryValueExW(key, TEXT("OTG"), nullptr, nullptr, reinterpret_cast<BYTE *>(&mode), &size);
    RegCloseKey(key);

    int radio = IDC_MODE_OTG;
    LPCWSTR speedKey = kHostKey;
    // Only the low byte counts. 0 is host and 5 is device, and anything else, such as 3 or 7,
    // shows OTG with the host side's speed.
    switch (mode & 0xFF) {
    case 0:
        radio = IDC_MODE_HOST;
        break;
    case 5:
        radio = IDC_MODE_DEVICE;
        speedKey = kDeviceKey;
        break;
    }
    CheckRadioButton(dialog, IDC_MODE_OTG, IDC_MODE_DEVICE, radio);
    // Stays 1 when the side's key does not open.
    DWORD highSpeed = 1;
    ReadHighSpeed(speedKey, &highSpeed);
    SetHighSpeedBox(dialog, highSpeed);
}

void OtgSaveSettings(HWND dialog)
{
    // Host is the fallback when neither the OTG nor the device radio is checked, which includes
    // the case where no radio is checked.
    DWORD mode = kModeHost;
    DWORD dynamicClientLoad = 0;
    if (IsDlgButtonChecked(dialog, IDC_MODE_OTG) == BST_CHECKED) {
        mode = kModeOtg;
        dynamicClientLoad = 1;
    } else if (IsDlgButtonChecked(dialog, IDC_MODE_DEVICE) == BST_CHECKED) {
        mode = kModeDevice;
        dynamicClientLoad = 1;
    }
    // The single box value is written to every side the mode uses. OTG writes it to both the host
    // and device keys.
    DWORD highSpeed = IsDlgButtonChecked(dialog, IDC_HIGH_SPEED) == BST_CHECKED ? 1 : 0;

    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOtgKey, 0, 0, &key) == ERROR_SUCCESS) {
        WriteDword(key, TEXT("OTG"), mode);
        WriteDword(key, TEXT("DynamicClientLoad"), dynamicClientLoad);
        RegFlushKey(key);
        RegCloseKey(key);
    }
    if (mode == kModeOtg || mode == kModeHost)
        SaveHighSpeed(kHostKey, highSpeed);
    if (mode == kModeOtg || mode == kModeDevice)
        SaveHighSpeed(kDeviceKey, highSpeed);
}

int OtgApplyAndOfferReboot()
{
    // Opens the device with no access rights, only to send it controls. Tests see FILE_SHARE_READ
    // as the share mode.
    HANDLE device = CreateFileW(kOtgDevice, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without the device there is no reload and no prompt.
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    // Sends IOCTL_OTG_USBFN_LOAD first with 0 and then with 1, so the last request is 1.
    for (DWORD load = 0; load <= 1; ++load) {
        DWORD done = 0;
        DWORD returned = 0;
        DeviceIoControl(device, IOCTL_OTG_USBFN_LOAD, &load, sizeof(load), &done, sizeof(done),
                        &returned, nullptr);
    }
    CloseHandle(device);

    // The prompt is owned by the frame's owner window, not by the dialog. Only OK saves the
    // registry and reboots.
    if (MessageBoxW(AppletOwnerWindow(),
                    TEXT("Need to save registry and reboot to change settings. Do this now?"),
                    TEXT("USB: Save and Reboot"), MB_OKCANCEL) == IDOK) {
        BoardSaveRegistry();
        BoardReboot(0);
    }
    return 0;
}

INT_PTR CALLBACK OtgDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterDialogOnParent(dialog);
        OtgLoadSettings(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // Saving before the reload lets the driver see the new values, as the test's records
            // show.
            OtgSaveSettings(dialog);
            OtgApplyAndOfferReboot();
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_MODE_OTG:
            SelectMode(dialog, IDC_MODE_OTG, kHostKey);
            return TRUE;
        case IDC_MODE_HOST:
            SelectMode(dialog, IDC_MODE_HOST, kHostKey);
            return TRUE;
        case IDC_MODE_DEVICE:
            SelectMode(dialog, IDC_MODE_DEVICE, kDeviceKey);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // For WM_CLOSE, wParam is 0, so the close box ends the dialog with 0.
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

// The module name matches the name the tests pass to OpenApplet.
const WCHAR g_AppletModuleName[] = TEXT("usbotgapplet");
const DLGPROC g_AppletDialogProc = OtgDlgProc;
