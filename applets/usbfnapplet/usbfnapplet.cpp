// The USB function-driver applet: the client-driver list and composite functions from the function driver's registry keys, saved on OK, then the function driver reloaded through "OTG1:".
#include "usbfnapplet_res.h"

#include <strsafe.h>
#include <usbotg.h>
#include <windows.h>

namespace {

// Runs the dialog of a control-panel applet that picks the default USB client driver and which
// functions a composite device includes, all kept in the registry under kFunctionDriversKey.
// WM_INITDIALOG fills the list from that key's subkeys, selects the stored DefaultClientDriver and
// sets one box per function from its CompositeFn_Disable value. OK saves the list choice and the
// boxes, flushing each key it writes. It then asks the OTG device to unload and load the function
// driver, and only then ends the dialog. Cancel ends it without writing, and WM_CLOSE is ignored.
const WCHAR kFunctionDriversKey[] = TEXT("Drivers\\USB\\FunctionDrivers");
const WCHAR kDefaultClientDriver[] = TEXT("DefaultClientDriver");
const WCHAR kCompositeFnDisable[] = TEXT("CompositeFn_Disable");
const WCHAR kOtgDevice[] = TEXT("OTG1:");

// The composite functions: a class subkey and its check box.
struct CompositeFunction {
    LPCWSTR subkey;
    int checkBox;
};
// Load and save walk this table in this order; a function whose subkey is missing is skipped both
// ways, so its box is never read or stored.
const CompositeFunction kCompositeFunctions[] = {
    {TEXT("RNDIS"), IDC_RNDIS},
    {TEXT("Mass_Storage_Class"), IDC_MASS_STORAGE},
    {TEXT("Serial_Class"), IDC_SERIAL},
};

// Opens an existing subkey only, never creating it, and returns false when it is missing; the path
// is built in 256 characters.
bool OpenFunctionKey(LPCWSTR subkey, HKEY *key)
{
    WCHAR path[256];
    StringCchPrintfW(path, 256, TEXT("%s\\%s"), kFunctionDriversKey, subkey);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, key) == ERROR_SUCCESS;
}

// Selects the list item of the stored client driver: an item of exactly
// that name (case ignored) wherever it is, else the first item it begins.
void SelectClientDriver(HWND list, LPCWSTR name)
{
    LRESULT index = SendMessageW(list, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(name));
    // The prefix search runs only when no exact match exists; if both searches fail, the list
    // keeps no selection.
    if (index == CB_ERR)
        index = SendMessageW(list, CB_FINDSTRING, 0, LPARAM(name));
    if (index != CB_ERR)
        SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0);
}

// One IOCTL_OTG_USBFN_LOAD; TRUE when the driver did it.
BOOL RequestFunctionDriver(HANDLE device, DWORD load)
{
    // done must come back as exactly 1: a successful call that leaves it at 0 still returns FALSE.
    DWORD done = 0;
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_OTG_USBFN_LOAD, &load, sizeof(load), &done,
                           sizeof(done), &returned, nullptr) &&
           done == 1;
}

} // namespace

// Called from WM_INITDIALOG. When the base key cannot be opened the list stays empty, but the
// boxes are still read from the subkeys.
void UsbFnLoadSettings(HWND dialog)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFunctionDriversKey, 0, 0, &key) == ERROR_SUCCESS) {
        HWND list = GetDlgItem(dialog, IDC_CLIENT_DRIVER);
        WCHAR name[256];
        for (DWORD index = 0;; ++index) {
            // Reset on each pass because RegEnumKeyExW replaces it with the name's length; 256
            // characters hold a 255-character key name and its terminator. The loop stops at the
            // first failure from the enumeration.
            DWORD length = 256;
            if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            name[255] = 0;
            SendMessageW(list, CB_ADDSTRING, 0, LPARAM(name));
        }

        // Up to 512 bytes are read; the character after them stays the
        // terminator.
        WCHAR driver[256 + 1] = {};
        DWORD type = 0;
        // 512 bytes let a 255-character name and its terminator fit exactly, while a longer value
        // fails the read and selects nothing.
        DWORD size = sizeof(driver) - sizeof(WCHAR);
        // Values of any other type, such as REG_DWORD or REG_MULTI_SZ, leave the list with no
        // selection.
        if (RegQueryValueExW(key, kDefaultClientDriver, nullptr, &type, reinterpret_cast<BYTE *>(driver),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            SelectClientDriver(list, driver);
        RegCloseKey(key);
    }

    for (const CompositeFunction &fn : kCompositeFunctions) {
        HKEY sub;
        if (!OpenFunctionKey(fn.subkey, &sub))
            continue;
        // Starts at 0 and the result of the query is not checked, so a missing value shows the box
        // checked.
        DWORD disabled = 0;
        DWORD size = sizeof(disabled);
        RegQueryValueExW(sub, kCompositeFnDisable, nullptr, nullptr, reinterpret_cast<BYTE *>(&disabled),
                         &size);
        RegCloseKey(sub);
        SendDlgItemMessageW(dialog, fn.checkBox, BM_SETCHECK, disabled == 0 ? BST_CHECKED : BST_UNCHECKED,
                            0);
    }
}

// Called on OK before the reload. The client-driver value and each existing subkey's value are
// flushed right after being set, so there is one flush per key written.
void UsbFnSaveSettings(HWND dialog)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFunctionDriversKey, 0, 0, &key) == ERROR_SUCCESS) {
        // With nothing selected the stored value stays as it is.
        LRESULT selected = SendDlgItemMessageW(dialog, IDC_CLIENT_DRIVER, CB_GETCURSEL, 0, 0);
        WCHAR driver[256] = {};
        // The length check keeps the text and its terminator within driver's 256 characters; a
        // failed selection or read writes nothing.
        if (selected != CB_ERR &&
            SendDlgItemMessageW(dialog, IDC_CLIENT_DRIVER, CB_GETLBTEXTLEN, WPARAM(selected), 0) < 256 &&
            SendDlgItemMessageW(dialog, IDC_CLIENT_DRIVER, CB_GETLBTEXT, WPARAM(selected), LPARAM(driver)) !=
                CB_ERR) {
            // Includes the terminator: "RNDIS" is 6 characters, which is 12 bytes.
            DWORD bytes = DWORD((wcslen(driver) + 1) * sizeof(WCHAR));
            RegSetValueExW(key, kDefaultClientDriver, 0, REG_SZ, reinterpret_cast<const BYTE *>(driver),
                           bytes);
            RegFlushKey(key);
        }
        RegCloseKey(key);
    }

    for (const CompositeFunction &fn : kCompositeFunctions) {
        HKEY sub;
        if (!OpenFunctionKey(fn.subkey, &sub))
            continue;
        // A checked box stores 0; anything else stores 1.
        DWORD disabled =
            SendDlgItemMessageW(dialog, fn.checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 0 : 1;
        RegSetValueExW(sub, kCompositeFnDisable, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&disabled),
                       sizeof(disabled));
        RegFlushKey(sub);
        RegCloseKey(sub);
    }
}

// Opens OTG1: with no access rights and asks for unload (0), then load (1), even when the unload
// fails. It logs a line for each request that succeeds, plus a final line only when both did, and
// returns 0 on every path.
int UsbFnReloadDriver()
{
    HANDLE device = CreateFileW(kOtgDevice, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(TEXT("Failed in open device file %s(Error = %d)"), kOtgDevice, GetLastError());
        return 0;
    }
    BOOL unloaded = RequestFunctionDriver(device, 0);
    if (unloaded)
        NKDbgPrintfW(TEXT("Success to unload USBFN\r\n"));
    BOOL loaded = RequestFunctionDriver(device, 1);
    if (loaded)
        NKDbgPrintfW(TEXT("Success to load USBFN\r\n"));
    CloseHandle(device);
    if (unloaded && loaded)
        NKDbgPrintfW(TEXT("ReActivate Successully!\r\n"));
    return 0;
}

INT_PTR CALLBACK UsbFnDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterDialogOnParent(dialog);
        UsbFnLoadSettings(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // The save comes before the reload, so the driver reloads from the new registry
            // values; the dialog ends even if the reload fails.
            UsbFnSaveSettings(dialog);
            UsbFnReloadDriver();
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // Only OK and Cancel end the dialog.
        return TRUE;
    default:
        return FALSE;
    }
}

// The name the module is loaded by, u"usbfnapplet" in the tests.
const WCHAR g_AppletModuleName[] = TEXT("usbfnapplet");
const DLGPROC g_AppletDialogProc = UsbFnDlgProc;
