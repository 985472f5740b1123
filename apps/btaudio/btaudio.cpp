// The Bluetooth pairing and A2DP switch program: the pairing dialog, pairing and unpairing through the Bluetooth stack, the A2DP playback switch, and the operating-point hold through "IAI1:" while the dialog is open.
#include "btaudio_res.h"
#include "btdevices.h"
#include "iaiclient.h"

#include <bt_api.h>
#include <mmsystem.h>
#include <wcstr.h>

namespace {

// The platform's A2DP profile reads the device to play to from here.
const WCHAR kA2dpDeviceKey[] = TEXT("SOFTWARE\\Microsoft\\Bluetooth\\A2DP\\Devices\\1");
// FindA2dpDevice compares the names of the waveOut devices against this one, up to MAXPNAMELEN
// characters.
const WCHAR kA2dpDeviceName[] = TEXT("Bluetooth Advanced Audio Output");

constexpr int kPinTextChars = 64; // 63 characters and the terminator
// Only the first 16 characters of the entered PIN are used.
constexpr int kMaxPinBytes = 16;
constexpr int kPlaybackTextChars = 64;

// Pair waits this long for an inquiry to stop, looking once a second.
constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kStopPollMs = 1000;

// Returned by FindA2dpDevice when no waveOut device has the A2DP name.
constexpr int kNoA2dpDevice = -1;

// Created in InitDeviceList and destroyed in FreeAppState.
HIMAGELIST g_deviceImages;

void ShowMessage(HWND dialog, LPCWSTR text, LPCWSTR caption)
{
    MessageBox(dialog, text, caption, MB_TOPMOST);
}

// The selected device's address, read from its record.  On TRUE the lock
// is held.
BOOL SelectDevice(HWND dialog, BT_ADDR *address)
{
    HWND list = GetDlgItem(dialog, IDC_DEVICE_LIST);
    // A start index of -1 makes the search begin at the first item.
    int selected = ListViewNextItem(list, -1, LVNI_SELECTED);
    if (selected == -1) {
        ShowMessage(dialog, TEXT("Nothing selected"), TEXT("Error"));
        return FALSE;
    }
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = selected;
    SendMessage(list, LVM_GETITEMW, 0, LPARAM(&item));
    // lParam carries a record pointer. IsDeviceListed checks, under g_bt->lock, that the record is
    // still listed before it is read.
    auto *record = reinterpret_cast<const BtDeviceRecord *>(item.lParam);

    EnterCriticalSection(&g_bt->lock);
    if (!IsDeviceListed(record)) {
        LeaveCriticalSection(&g_bt->lock);
        ShowMessage(dialog, TEXT("Please requery. This record is obsolete."), TEXT("Error"));
        return FALSE;
    }
    *address = record->address;
    // The caller has to call LeaveCriticalSection(&g_bt->lock) after a TRUE return.
    return TRUE;
}

// Waits until no inquiry runs, at most kStopWaitMs, serving the messages
// that the inquiry sends to the dialog meanwhile.
void WaitForInquiryStop()
{
    DWORD start = GetTickCount();
    for (;;) {
        EnterCriticalSection(&g_bt->lock);
        BOOL idle = g_bt->inquiryState == BT_INQUIRY_IDLE;
        LeaveCriticalSection(&g_bt->lock);
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps.
        DWORD waited = GetTickCount() - start;
        if (idle || waited >= kStopWaitMs)
            return;
        DWORD left = kStopWaitMs - waited;
        // Each wait lasts at most one poll interval and ends early when a message is sent to this
        // thread. For example, 9500 ms in, with 500 ms left, it waits 500 ms.
        MsgWaitForMultipleObjectsEx(0, nullptr, left < kStopPollMs ? left : kStopPollMs, QS_SENDMESSAGE, 0);
    }
}

BOOL StoreA2dpAddress(BT_ADDR address)
{
    HKEY key;
    // Creates the key if it does not exist.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kA2dpDeviceKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    BYTE bytes[sizeof(BT_ADDR)];
    // Byte i takes bits 8i to 8i+7, so the lowest byte of the address is stored first.
    for (size_t i = 0; i < sizeof(bytes); ++i)
        bytes[i] = BYTE(address >> (8 * i));
    LONG status = RegSetValueExW(key, TEXT("Address"), 0, REG_BINARY, bytes, sizeof(bytes));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

INT_PTR CALLBACK PinDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, IDC_PIN, TEXT(""));
        SetFocus(GetDlgItem(dialog, IDC_PIN));
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            WCHAR text[kPinTextChars];
            // Reads at most 63 characters and the terminator.
            GetDlgItemText(dialog, IDC_PIN, text, kPinTextChars);
            // The caller owns the copy; 0 when none could be made acts as Cancel.
            auto *copy = static_cast<WCHAR *>(LocalAlloc(LPTR, (wcslen(text) + 1) * sizeof(WCHAR)));
            if (copy)
                wcscpy(copy, text);
            // The copy's pointer becomes the dialog result, and PairSelectedDevice frees it with
            // LocalFree.
            EndDialog(dialog, INT_PTR(copy));
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        break;
    }
    return FALSE;
}

void PairSelectedDevice(HWND dialog)
{
    BT_ADDR address;
    if (!SelectDevice(dialog, &address))
        return;
    // This runs under the lock taken by SelectDevice. Setting BT_INQUIRY_STOP asks a running
    // inquiry to end.
    if (g_bt->inquiryState != BT_INQUIRY_IDLE) {
        g_bt->inquiryState = BT_INQUIRY_STOP;
        SetWindowText(dialog, TEXT("Stopping..."));
    }
    HINSTANCE instance = g_bt->hInstance;
    // The lock is released before the modal PIN dialog, so inquiry threads are not held up while
    // the user types.
    LeaveCriticalSection(&g_bt->lock);

    // A dialog that could not run (-1) is taken as Cancel.
    INT_PTR result = DialogBoxParam(instance, MAKEINTRESOURCE(IDD_PIN), nullptr, PinDlgProc, 0);
    if (result == 0 || result == -1)
        return;
    auto *text = reinterpret_cast<WCHAR *>(result);
    unsigned char pin[kMaxPinBytes];
    int length = 0;
    // Stops at 16 characters or at the terminator. Each character is cut to its low byte.
    while (length < kMaxPinBytes && text[length]) {
        pin[length] = static_cast<unsigned char>(text[length]);
        ++length;
    }
    LocalFree(text);
    // The PIN is set before the connection, so BthAuthenticate has it.
    BthSetPIN(&address, length, pin);

    // The inquiry has to be stopped, or the 10 s wait to have run out, before the ACL connection
    // is made.
    WaitForInquiryStop();

    BOOL paired = FALSE;
    unsigned short connection = 0;
    // Both calls return 0 on success. The connection is closed whether or not authentication
    // succeeded.
    if (BthCreateACLConnection(&address, &connection) == 0) {
        paired = BthAuthenticate(&address) == 0;
        BthCloseConnection(connection);
    }
    if (paired) {
        ShowMessage(dialog, TEXT("Pairing succeeded!"), TEXT("Success"));
        // Only a successful pairing records the address for the A2DP profile.
        StoreA2dpAddress(address);
    } else {
        ShowMessage(dialog, TEXT("Pairing failed!"), TEXT("Error"));
    }
    RefreshDeviceList(FALSE);
}

void UnpairSelectedDevice(HWND dialog)
{
    BT_ADDR address;
    if (!SelectDevice(dialog, &address))
        return;
    // The address has been copied, so the lock can be released before the revokes.
    LeaveCriticalSection(&g_bt->lock);
    BthRevokePIN(&address);
    BthRevokeLinkKey(&address);
    RefreshDeviceList(FALSE);
}

// szPname holds at most 32 characters; a full one has no terminator.
void DeviceName(const WAVEOUTCAPS &caps, WCHAR (&name)[MAXPNAMELEN + 1])
{
    wcsncpy(name, caps.szPname, MAXPNAMELEN);
    name[MAXPNAMELEN] = 0;
}

void FillPlaybackList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_PLAYBACK_LIST);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    UINT devices = waveOutGetNumDevs();
    for (UINT i = 0; i < devices; ++i) {
        WAVEOUTCAPS caps;
        WCHAR name[MAXPNAMELEN + 1];
        // A device whose capabilities cannot be read is listed with a placeholder name.
        if (waveOutGetDevCaps(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR)
            DeviceName(caps, name);
        else
            wcscpy(name, TEXT("?????"));
        WCHAR text[kPlaybackTextChars];
        _snwprintf(text, kPlaybackTextChars, TEXT("[%d] %s"), int(i), name);
        text[kPlaybackTextChars - 1] = 0;
        SendMessage(list, LB_ADDSTRING, 0, LPARAM(text));
    }
}

int FindA2dpDevice()
{
    UINT devices = waveOutGetNumDevs();
    for (UINT i = 0; i < devices; ++i) {
        WAVEOUTCAPS caps;
        if (waveOutGetDevCaps(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR &&
            wcsncmp(caps.szPname, kA2dpDeviceName, MAXPNAMELEN) == 0)
            return int(i);
    }
    return kNoA2dpDevice;
}

BOOL UpdatePlaybackControls(HWND dialog)
{
    FillPlaybackList(dialog);
    int a2dp = FindA2dpDevice();
    if (a2dp == kNoA2dpDevice) {
        SetDlgItemText(dialog, IDC_SWITCH, TEXT("----"));
        SendMessage(GetDlgItem(dialog, IDC_SWITCH), WM_ENABLE, FALSE, 0);
        return FALSE;
    }
    // The label depends on whether the A2DP device sits at index 0 or at a later index.
    SetDlgItemText(dialog, IDC_SWITCH, a2dp == 0 ? TEXT("Disble A2DP") : TEXT("Enable A2DP"));
    return TRUE;
}

BOOL SwitchA2dp(HWND dialog)
{
    int a2dp = FindA2dpDevice();
    // At index 0 the switch sends WODM_A2DP_ENABLE with 0 to device 0. At a later index it sends 1
    // to that device.
    if (a2dp == 0) {
        if (waveOutMessage(reinterpret_cast<HWAVEOUT>(UINT_PTR(0)), WODM_A2DP_ENABLE, 0, 0) == MMSYSERR_NOERROR)
            ShowMessage(dialog, TEXT("A2DP disabled successfully!"), TEXT("Success"));
        else
            ShowMessage(dialog, TEXT("Failed to disable A2DP! Please make sure a proper BT device is paired"),
                        TEXT("Error"));
    } else if (a2dp > 0) {
        if (waveOutMessage(reinterpret_cast<HWAVEOUT>(UINT_PTR(a2dp)), WODM_A2DP_ENABLE, 1, 0) ==
            MMSYSERR_NOERROR)
            ShowMessage(dialog, TEXT("A2DP enabled successfully!"), TEXT("Success"));
        else
            ShowMessage(dialog, TEXT("Failed to enable A2DP! Please make sure a proper BT device is paired"),
                        TEXT("Error"));
    } else {
        ShowMessage(dialog, TEXT("No A2DP driver installed"), TEXT("Error"));
    }

    // The list and the label are rebuilt because the switch may move the A2DP device to another
    // index.
    FillPlaybackList(dialog);
    a2dp = FindA2dpDevice();
    LPCWSTR text = a2dp == 0 ? TEXT("Disable A2DP") : a2dp > 0 ? TEXT("Enable A2DP") : TEXT("----");
    SetDlgItemText(dialog, IDC_SWITCH, text);
    return TRUE;
}

void InitDeviceList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_DEVICE_LIST);
    g_deviceImages = CreateDeviceImageList(g_bt->hInstance);
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(g_deviceImages));
    LVCOLUMNW column = {};
    // The list has one column, with the image format.
    column.mask = LVCF_FMT | LVCF_SUBITEM;
    column.fmt = LVCFMT_IMAGE;
    column.iSubItem = 0;
    SendMessage(list, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
}

INT_PTR CALLBACK PairingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        EnterCriticalSection(&g_bt->lock);
        // Inquiry threads read hDlg, so it is set under the lock.
        g_bt->hDlg = dialog;
        LeaveCriticalSection(&g_bt->lock);
        InitDeviceList(dialog);
        RefreshDeviceList(TRUE);
        UpdatePlaybackControls(dialog);
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            PairSelectedDevice(dialog);
            break;
        case IDCANCEL:
            // Cancel ends the dialog with 1.
            EndDialog(dialog, 1);
            break;
        case IDC_INQUIRY:
            StartInquiry();
            break;
        case IDC_UNPAIR:
            UnpairSelectedDevice(dialog);
            break;
        case IDC_SWITCH:
            // Only a click switches A2DP; other notifications from the button are ignored.
            if (HIWORD(wParam) == BN_CLICKED)
                SwitchA2dp(dialog);
            break;
        }
        break;
    }
    return FALSE;
}

// The inquiries still running stop at their next check (the dialog is
// gone); they are waited for, serving what they send meanwhile.
void StopInquiries()
{
    EnterCriticalSection(&g_bt->lock);
    // Clearing hDlg together with the stop request, under the lock, keeps the threads from posting
    // to a dialog that is gone.
    g_bt->inquiryState = BT_INQUIRY_STOP;
    g_bt->hDlg = 0;
    LeaveCriticalSection(&g_bt->lock);
    // Returns once no inquiry thread is left, so FreeAppState can run after it.
    WaitForInquiries();
}

BOOL CreateAppState(HINSTANCE instance)
{
    // LPTR zeroes the state, so inquiryState, hDlg and the other fields start at 0.
    g_bt = static_cast<BtAppState *>(LocalAlloc(LPTR, sizeof(BtAppState)));
    if (!g_bt)
        return FALSE;
    // A manual-reset event that starts signalled. It is signalled while no inquiry thread is
    // running.
    g_bt->noInquiries = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // If the event cannot be made, the state is freed and g_bt is reset, so WinMain exits without
    // touching it.
    if (!g_bt->noInquiries) {
        LocalFree(g_bt);
        g_bt = nullptr;
        return FALSE;
    }
    InitializeCriticalSection(&g_bt->lock);
    InitializeCriticalSection(&g_bt->threadsLock);
    g_bt->hInstance = instance;
    return TRUE;
}

// Once no inquiry thread is left.
void FreeAppState()
{
    FreeDeviceRecords();
    if (g_deviceImages) {
        ImageList_Destroy(g_deviceImages);
        g_deviceImages = nullptr;
    }
    CloseHandle(g_bt->noInquiries);
    DeleteCriticalSection(&g_bt->threadsLock);
    DeleteCriticalSection(&g_bt->lock);
    LocalFree(g_bt);
    g_bt = nullptr;
}

} // namespace

int WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    InitCommonControls();
    if (!CreateAppState(hInstance))
        return 0;

    IpmClientId client = 0;
    // The operating-point minimum is requested only when registration succeeds.
    if (IaiClient_Register(TEXT("btaudio"), &client) == IPM_OK)
        IaiClient_RequestMinOp(client, IPM_OP_156MHZ);

    HRSRC resource = FindResource(hInstance, MAKEINTRESOURCE(IDD_PAIRING), RT_DIALOG);
    // The dialog runs only if its template is found and loaded.
    HGLOBAL loaded = resource ? LoadResource(hInstance, resource) : nullptr;
    if (loaded)
        DialogBoxIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(LockResource(loaded)), nullptr,
                                PairingDlgProc, 0);

    // The inquiries are stopped before the operating-point hold is released and before the shared
    // state is freed.
    StopInquiries();
    IaiClient_ReleaseMinOp(client);
    IaiClient_Unregister(&client);
    FreeAppState();
    return 0;
}
