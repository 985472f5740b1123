// The device list of the Bluetooth pairing program: pairing records from the registry, the list view, and the inquiry thread with its discovery and name passes.
#include "btdevices.h"

#include "btaudio_res.h"

#include <bt_api.h>
#include <cstring>
#include <wcstr.h>

BtAppState *g_bt;

namespace {

// Where the stack keeps its pairing records: REG_BINARY values "key..." and
// "pin..." followed by the device's address.
const WCHAR kPairingKey[] = TEXT("comm\\security\\bluetooth");
constexpr int kRecordNameChars = 16; // "key" + 12 digits + terminator
constexpr int kPrefixChars = 3;

constexpr int kItemTextChars = 300;
constexpr int kResultBytes = 5000;
constexpr int kMessageChars = 64;

// LVSCW_AUTOSIZE as the low word of lParam.
constexpr LPARAM kAutosize = 0xFFFF;

// Images of the device list, by the record's flags.
enum { kImageKey, kImagePinOnly, kImageUnpaired };

// Releases the lock and returns the dialog as it was under it.
HWND Unlock()
{
    HWND dialog = g_bt->hDlg;
    LeaveCriticalSection(&g_bt->lock);
    return dialog;
}

void Lock()
{
    EnterCriticalSection(&g_bt->lock);
}

BOOL StopRequested()
{
    return g_bt->inquiryState == BT_INQUIRY_STOP || !g_bt->hDlg;
}

HWND DeviceList(HWND dialog)
{
    return GetDlgItem(dialog, IDC_DEVICE_LIST);
}

int ImageOf(DWORD flags)
{
    if (flags & BT_DEVICE_HAS_KEY)
        return kImageKey;
    if (flags & BT_DEVICE_HAS_PIN)
        return kImagePinOnly;
    return kImageUnpaired;
}

void FormatItemText(const BtDeviceRecord *record, WCHAR *text)
{
    if (record->name[0])
        _snwprintf(text, kItemTextChars, TEXT("%s (%04x%08x)"), record->name, GET_NAP(record->address),
                   GET_SAP(record->address));
    else
        _snwprintf(text, kItemTextChars, TEXT("%04x%08x"), GET_NAP(record->address), GET_SAP(record->address));
    text[kItemTextChars - 1] = 0;
}

BtDeviceRecord *FindRecord(BT_ADDR address)
{
    for (BtDeviceRecord *record = g_bt->devices; record; record = record->next)
        if (record->address == address)
            return record;
    return nullptr;
}

// A zero-filled record at the head of the list; NULL when out of memory.
BtDeviceRecord *AddRecord(BT_ADDR address)
{
    auto *record = static_cast<BtDeviceRecord *>(LocalAlloc(LPTR, sizeof(BtDeviceRecord)));
    if (!record)
        return nullptr;
    record->address = address;
    record->next = g_bt->devices;
    g_bt->devices = record;
    return record;
}

// Names of 256 characters or more are not kept.
void CopyName(BtDeviceRecord *record, const WCHAR *name)
{
    if (wcsnlen(name, kBtNameChars - 1) < size_t(kBtNameChars - 1))
        wcscpy(record->name, name);
}

// Bits for a pairing record's value name, 0 when the name is not one.
DWORD PairingRecordBits(const WCHAR *name, DWORD length, BT_ADDR *address)
{
    if (length <= DWORD(kPrefixChars))
        return 0;
    DWORD bit;
    if (!_wcsnicmp(name, TEXT("key"), kPrefixChars))
        bit = BT_DEVICE_HAS_KEY;
    else if (!_wcsnicmp(name, TEXT("pin"), kPrefixChars))
        bit = BT_DEVICE_HAS_PIN;
    else
        return 0;
    return ParseBtAddress(name + kPrefixChars, address) ? bit : 0;
}

// Marks the records from the stack's pairing records; with add, creates
// the missing ones.  Called with the lock held.
void ScanPairingRecords(BOOL add)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPairingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kRecordNameChars];
        DWORD length = kRecordNameChars;
        DWORD type = 0;
        LONG status = RegEnumValueW(key, index, name, &length, nullptr, &type, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_BINARY)
            continue;
        BT_ADDR address;
        DWORD bit = PairingRecordBits(name, length, &address);
        if (!bit)
            continue;
        BtDeviceRecord *record = FindRecord(address);
        if (!record && add)
            record = AddRecord(address);
        if (record)
            record->flags |= bit;
    }
    RegCloseKey(key);
}

// The result buffer of one BthNsLookupServiceNext.
union LookupResult {
    WSAQUERYSET header;
    BYTE bytes[kResultBytes];
};

void PrepareResult(LookupResult *result, DWORD *size)
{
    memset(result, 0, sizeof(*result));
    result->header.dwSize = sizeof(WSAQUERYSET);
    result->header.dwNameSpace = NS_BTH;
    *size = sizeof(*result);
}

// The remote address of the result's first CSADDR_INFO; FALSE when the
// result carries none.
BOOL ResultAddress(const WSAQUERYSET &result, BT_ADDR *address)
{
    if (!result.dwNumberOfCsAddrs || !result.lpcsaBuffer || !result.lpcsaBuffer->RemoteAddr.lpSockaddr)
        return FALSE;
    *address = reinterpret_cast<const SOCKADDR_BTH *>(result.lpcsaBuffer->RemoteAddr.lpSockaddr)->btAddr;
    return TRUE;
}

void ShowIdle(HWND dialog)
{
    SetDlgItemText(dialog, IDC_INQUIRY, TEXT("Inquiry"));
    SetWindowText(dialog, TEXT("Bluetooth Pairing"));
}

// Discovery pass, with the lock held throughout.
void DiscoverDevices(HANDLE lookup)
{
    LookupResult result;
    for (;;) {
        DWORD size;
        PrepareResult(&result, &size);
        if (BthNsLookupServiceNext(lookup, LUP_RETURN_NAME | LUP_RETURN_ADDR, &size, &result.header) != 0)
            return; // no more devices answer
        BT_ADDR address;
        if (!ResultAddress(result.header, &address))
            continue;
        BtDeviceRecord *record = AddRecord(address);
        if (record && result.header.lpszServiceInstanceName)
            CopyName(record, result.header.lpszServiceInstanceName);
    }
}

// Name pass; entered and left with the lock held.
void ResolveNames(HANDLE lookup)
{
    LookupResult result;
    WCHAR text[kItemTextChars];
    while (!StopRequested()) {
        DWORD size;
        PrepareResult(&result, &size);
        Unlock();
        int status = BthNsLookupServiceNext(lookup, LUP_RETURN_NAME | LUP_RETURN_ADDR, &size, &result.header);
        Lock();
        if (status != 0)
            return;
        const WCHAR *name = result.header.lpszServiceInstanceName;
        BT_ADDR address;
        if (!name || !name[0] || !ResultAddress(result.header, &address))
            continue;
        BtDeviceRecord *record = FindRecord(address);
        if (!record)
            continue;
        CopyName(record, name);
        FormatItemText(record, text);
        HWND list = DeviceList(Unlock());

        LVFINDINFOW find = {};
        find.flags = LVFI_PARAM;
        find.lParam = LPARAM(record);
        LRESULT item = SendMessage(list, LVM_FINDITEMW, WPARAM(-1), LPARAM(&find));
        if (item != -1) {
            LVITEMW update = {};
            update.iSubItem = 0;
            update.pszText = text;
            SendMessage(list, LVM_SETITEMTEXTW, WPARAM(item), LPARAM(&update));
            SendMessage(list, LVM_SETCOLUMNWIDTH, 0, kAutosize);
        }
        Lock();
    }
}

void RunInquiry()
{
    // Start, or turn this press into a stop request for the one that runs.
    Lock();
    if (StopRequested()) {
        Unlock();
        return;
    }
    if (g_bt->inquiryState != BT_INQUIRY_IDLE) {
        g_bt->inquiryState = BT_INQUIRY_STOP;
        SetWindowText(Unlock(), TEXT("Stopping..."));
        // The running inquiry may have seen the request and shown its idle
        // texts before "Stopping..." landed: then they are shown again.
        Lock();
        BOOL ended = g_bt->inquiryState == BT_INQUIRY_IDLE;
        HWND dialog = Unlock();
        if (ended)
            ShowIdle(dialog);
        return;
    }
    FreeDeviceRecords();
    g_bt->inquiryState = BT_INQUIRY_DISCOVERING;
    HWND dialog = Unlock();

    SetDlgItemText(dialog, IDC_INQUIRY, TEXT("STOP"));
    SetWindowText(dialog, TEXT("Inquiry Running..."));
    SendMessage(DeviceList(dialog), LVM_DELETEALLITEMS, 0, 0);

    WSAQUERYSET query;
    memset(&query, 0, sizeof(query));
    query.dwSize = sizeof(query);
    query.dwNameSpace = NS_BTH;
    HANDLE lookup = 0;
    int status = BthNsLookupServiceBegin(&query, LUP_CONTAINERS, &lookup);
    if (status != 0) {
        Lock();
        g_bt->inquiryState = BT_INQUIRY_IDLE;
        dialog = Unlock();
        // After Exit there is nobody to tell, and the program waits for
        // this thread: a box now would hold it.
        if (!dialog)
            return;
        ShowIdle(dialog);
        WCHAR message[kMessageChars];
        _snwprintf(message, kMessageChars, TEXT("Bluetooth hardware error %d\r\n"), status);
        message[kMessageChars - 1] = 0;
        MessageBox(dialog, message, TEXT("Error"), MB_TOPMOST);
        return;
    }

    Lock();
    if (!StopRequested()) {
        DiscoverDevices(lookup);
        dialog = Unlock();
        RefreshDeviceList(FALSE);
        SetWindowText(dialog, TEXT("Resolving Names"));

        Lock();
        if (!StopRequested()) {
            g_bt->inquiryState = BT_INQUIRY_RESOLVING;
            Unlock();
            DWORD none = 0;
            status = BthNsLookupServiceNext(lookup, BTHNS_LUP_RESET_ITERATOR, &none, nullptr);
            Lock();
            if (status == 0)
                ResolveNames(lookup);
        }
    }

    // Finish, with the lock held.
    BthNsLookupServiceEnd(lookup);
    g_bt->inquiryState = BT_INQUIRY_IDLE;
    ShowIdle(Unlock());
}

} // namespace

BOOL ParseBtAddress(const WCHAR *text, BT_ADDR *address)
{
    constexpr int kNapDigits = 4, kSapDigits = 8;
    ULONGLONG value[2] = {0, 0};
    const int digits[2] = {kNapDigits, kSapDigits};
    for (int part = 0; part < 2; ++part) {
        for (int i = 0; i < digits[part]; ++i) {
            WCHAR c = *text++;
            if (!iswxdigit(c))
                return FALSE;
            int digit = c >= 'a' ? c - 0x57 : c >= 'A' ? c - 0x37 : c - 0x30;
            value[part] = value[part] << 4 | ULONGLONG(digit);
        }
    }
    if (*text)
        return FALSE;
    *address = SET_NAP_SAP(value[0], value[1]);
    return TRUE;
}

int ListViewNextItem(HWND list, int start, UINT flags)
{
    LRESULT item = SendMessage(list, LVM_GETNEXTITEM, WPARAM(start), MAKELPARAM(flags, 0));
    if (item == 0 && !IsWindow(list))
        return -1;
    return int(item);
}

HIMAGELIST CreateDeviceImageList(HINSTANCE hInstance)
{
    HIMAGELIST images = ImageList_Create(16, 16, 0, 0, 5);
    static const int kIcons[] = {IDI_KEY, IDI_PIN_ONLY, IDI_UNPAIRED};
    for (int id : kIcons) {
        auto icon = static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCE(id), IMAGE_ICON, 16, 16, 0));
        if (!icon)
            continue;
        ImageList_ReplaceIcon(images, -1, icon);
        DestroyIcon(icon);
    }
    return images;
}

void FreeDeviceRecords()
{
    while (BtDeviceRecord *record = g_bt->devices) {
        g_bt->devices = record->next;
        LocalFree(record);
    }
}

BOOL IsDeviceListed(const BtDeviceRecord *record)
{
    for (const BtDeviceRecord *r = g_bt->devices; r; r = r->next)
        if (r == record)
            return TRUE;
    return FALSE;
}

namespace {

enum class Fill { Done, Superseded, Redo };

// One refresh of the list view.  A newer refresh begun meanwhile takes over:
// this one stops.  Its last message to the list was served by the list's
// thread; when that is another thread, it may have landed after the newer
// fill, so the whole refresh is done again (Redo).
Fill FillDeviceList(BOOL addFromRegistry)
{
    Lock();
    DWORD fill = ++g_bt->fills;
    HWND list = DeviceList(Unlock());
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    const BOOL otherThread = GetWindowThreadProcessId(list, nullptr) != GetCurrentThreadId();
    const Fill superseded = otherThread ? Fill::Redo : Fill::Superseded;

    Lock();
    if (g_bt->fills != fill) {
        Unlock();
        return superseded;
    }
    for (BtDeviceRecord *record = g_bt->devices; record; record = record->next)
        record->flags &= ~(BT_DEVICE_HAS_KEY | BT_DEVICE_HAS_PIN);
    ScanPairingRecords(addFromRegistry);

    WCHAR text[kItemTextChars];
    int index = 0;
    for (BtDeviceRecord *record = g_bt->devices; record; ++index) {
        // A record freed while the lock was out ends the fill.
        if (!IsDeviceListed(record))
            break;
        FormatItemText(record, text);
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = index;
        item.iSubItem = 0;
        item.stateMask = ~0u;
        item.pszText = text;
        item.cchTextMax = int(wcslen(text));
        item.iImage = ImageOf(record->flags);
        item.lParam = LPARAM(record);
        BtDeviceRecord *next = record->next;
        Unlock();
        SendMessage(list, LVM_INSERTITEMW, 0, LPARAM(&item));
        SendMessage(list, LVM_SETCOLUMNWIDTH, 0, kAutosize);
        Lock();
        if (g_bt->fills != fill) {
            Unlock();
            return superseded;
        }
        record = next;
    }
    Unlock();
    return Fill::Done;
}

} // namespace

void RefreshDeviceList(BOOL addFromRegistry)
{
    while (FillDeviceList(addFromRegistry) == Fill::Redo) {
    }
}

// Counts inquiry threads in (+1) and out (-1).
void CountInquiry(int change)
{
    EnterCriticalSection(&g_bt->threadsLock);
    g_bt->inquiryThreads += change;
    if (g_bt->inquiryThreads == 0)
        SetEvent(g_bt->noInquiries);
    else
        ResetEvent(g_bt->noInquiries);
    LeaveCriticalSection(&g_bt->threadsLock);
}

DWORD WINAPI InquiryThread(LPVOID)
{
    RunInquiry();
    // The last use of the state: once the count is out, the program may end.
    CountInquiry(-1);
    return 0;
}

BOOL StartInquiry()
{
    CountInquiry(+1);
    HANDLE thread = CreateThread(nullptr, 0, InquiryThread, nullptr, 0, nullptr);
    if (!thread) {
        CountInquiry(-1);
        return FALSE;
    }
    CloseHandle(thread);
    return TRUE;
}

void WaitForInquiries()
{
    while (MsgWaitForMultipleObjectsEx(1, &g_bt->noInquiries, INFINITE, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0) {
    }
    // The last thread to count itself out has left the count's lock too.
    EnterCriticalSection(&g_bt->threadsLock);
    LeaveCriticalSection(&g_bt->threadsLock);
}
