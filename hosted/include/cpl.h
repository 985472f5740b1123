// Control-panel applets: the messages the control panel sends to an applet's CPlApplet export and the record that describes an applet.
#pragma once

#include <winuser.h>

// Messages, in the order the control panel sends them: CPL_INIT once after
// loading, CPL_GETCOUNT, CPL_NEWINQUIRE (or CPL_INQUIRE) per applet,
// CPL_DBLCLK each time the user opens one, CPL_STOP per applet and
// CPL_EXIT before unloading.
#define CPL_INIT 1
#define CPL_GETCOUNT 2
#define CPL_INQUIRE 3
#define CPL_SELECT 4
#define CPL_DBLCLK 5
#define CPL_STOP 6
#define CPL_EXIT 7
#define CPL_NEWINQUIRE 8

// What an applet fills for CPL_NEWINQUIRE.  dwSize must be
// sizeof(NEWCPLINFOW): 468 bytes on the device, more here where the handle
// and lData are 8 bytes.
typedef struct tagNEWCPLINFOW {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHelpContext;
    LONG_PTR lData; // given back with CPL_DBLCLK
    HICON hIcon;
    WCHAR szName[32];
    WCHAR szInfo[64];
    WCHAR szHelpFile[128];
} NEWCPLINFOW, *LPNEWCPLINFOW;
typedef NEWCPLINFOW NEWCPLINFO;

// The export every applet library has, as "CPlApplet".
typedef LONG (*APPLET_PROC)(HWND hwndCpl, UINT msg, LPARAM lParam1, LPARAM lParam2);
