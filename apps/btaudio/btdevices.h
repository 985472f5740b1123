// The device model of the Bluetooth pairing program: the shared state and its lock, the device records, the text form of an address, the device list view and the inquiry thread.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ws2bth.h>

enum BtInquiryState : DWORD {
    BT_INQUIRY_IDLE = 0,
    BT_INQUIRY_DISCOVERING = 1, // the discovery pass runs; it holds the lock
    BT_INQUIRY_RESOLVING = 2,
    BT_INQUIRY_STOP = 4,        // the running inquiry ends at its next check
};

// Device names: 256 characters and the terminator.
constexpr int kBtNameChars = 257;

struct BtDeviceRecord {
    BtDeviceRecord *next;
    BT_ADDR address;
    DWORD flags;
    WCHAR name[kBtNameChars];
};

// BtDeviceRecord::flags
constexpr DWORD BT_DEVICE_HAS_KEY = 0x1;
constexpr DWORD BT_DEVICE_HAS_PIN = 0x2;

// Everything after `lock` is guarded by it, and so is every record.
struct BtAppState {
    CRITICAL_SECTION lock;
    DWORD inquiryState;
    HINSTANCE hInstance;
    HWND hDlg;                // 0 before the dialog starts and after it ends
    BtDeviceRecord *devices;  // newest first
    // Counts the refreshes of the list view begun so far; a fill in progress
    // gives way when it has moved.
    DWORD fills;

    // Inquiry threads started and not yet ended.  They have a lock of their
    // own, so that a press never waits for a discovery pass; the
    // manual-reset event is set while there are none.
    CRITICAL_SECTION threadsLock;
    DWORD inquiryThreads;
    HANDLE noInquiries;
};

extern BtAppState *g_bt;

// 12 hexadecimal digits, NAP then SAP, either case, and nothing after them.
// FALSE leaves *address unchanged.
BOOL ParseBtAddress(const WCHAR *text, BT_ADDR *address);

// The first item after `start` with `flags`; -1 also when the list is gone.
int ListViewNextItem(HWND list, int start, UINT flags);

// The small-image list of the device list: key, struck-through key, blank.
HIMAGELIST CreateDeviceImageList(HINSTANCE hInstance);

// Marks the records that have pairing records in the registry and rebuilds
// the list view; with addFromRegistry, also adds a record for every paired
// device that has none.
void RefreshDeviceList(BOOL addFromRegistry);

// Is the record still in the device list?  Call with the lock held.
BOOL IsDeviceListed(const BtDeviceRecord *record);

// Frees every record and empties the list.  Call with the lock held, or
// once no inquiry thread is left.
void FreeDeviceRecords();

// One inquiry: discovery, then name resolution; or a stop request to the
// inquiry that runs.  The argument is not used.
DWORD WINAPI InquiryThread(LPVOID parameter);

// Starts an inquiry thread; FALSE when it could not be started.
BOOL StartInquiry();

// Waits until every inquiry thread has ended, serving sent messages.
void WaitForInquiries();
