// The shell's notification area (task-bar tray) of the hosted window system: icons a program adds, changes and removes with Shell_NotifyIcon.
#pragma once

#include <winuser.h>

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// One icon of the notification area.  cbSize must be the record's size
// (152 bytes on the device, larger here with 64-bit handles).
typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage; // posted to hWnd: wParam the id, lParam the mouse message
    HICON hIcon;
    WCHAR szTip[64];
} NOTIFYICONDATAW, *PNOTIFYICONDATAW, NOTIFYICONDATA, *PNOTIFYICONDATA;

extern "C" {

// NIM_ADD adds the icon (hWnd, uID) for the calling process; it stays until
// NIM_DELETE or the end of the process.  NIM_MODIFY changes the fields
// uFlags names.  FALSE with ERROR_INVALID_PARAMETER for a wrong cbSize or
// an icon that is already there (NIM_ADD) or not there (NIM_MODIFY,
// NIM_DELETE); with ERROR_INVALID_WINDOW_HANDLE for a window that is not one.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

} // extern "C"

#define Shell_NotifyIcon Shell_NotifyIconW
