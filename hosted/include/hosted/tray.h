// Test controls of the notification area (tray): every Shell_NotifyIcon call recorded, the icons shown, refusals on demand, and clicks on an icon.
#pragma once

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

namespace hosted::gwes {

// An icon handle as the tray sees it: the icon resource it was loaded from
// (0 for a system icon or a handle that names none) and its size.
struct TrayIconImage {
    HICON handle = nullptr;
    UINT resource = 0;
    int cx = 0;
    int cy = 0;
};

// One Shell_NotifyIcon call as the caller made it.  Fields after cbSize are
// only read (and filled) when cbSize was right.
struct TrayCall {
    DWORD command = 0;
    DWORD cbSize = 0;
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callback = 0;
    TrayIconImage icon;
    std::u16string tip;
    BOOL result = FALSE;
    DWORD processId = 0;
    DWORD threadId = 0;
};

// An icon shown in the notification area.
struct TrayIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT flags = 0; // what has been set: NIF_MESSAGE, NIF_ICON, NIF_TIP
    UINT callback = 0;
    TrayIconImage icon;
    std::u16string tip;
    DWORD processId = 0;
};

std::vector<TrayCall> TrayCalls();
void ClearTrayCalls();
// The icons shown now, oldest first.
std::vector<TrayIcon> TrayIcons();
// The next `count` NIM_ADD calls are refused (FALSE, ERROR_NOT_ENOUGH_MEMORY),
// recorded like any other.
void RefuseTrayAdd(unsigned count = 1);

// A click on an icon: its callback message posted to its window with the
// icon's id and WM_LBUTTONDOWN, WM_LBUTTONUP; a double click posts down, up,
// WM_LBUTTONDBLCLK, up.  False when there is no such icon or it has no
// callback message; an icon whose window is gone is dropped then.
bool ClickTray(HWND hwnd, UINT id, bool doubleClick = false);

} // namespace hosted::gwes
