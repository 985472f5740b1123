// The control-panel applet frame: the resource ids every applet library carries, the frame's operations, and what each applet supplies to its copy of the frame.
#pragma once

#include <windows.h>

// Resources every applet library holds.
#define IDS_APPLET_TITLE 10 // the dialog's caption text; never loaded by the frame
#define IDS_APPLET_INFO 11  // description for the control panel
#define IDS_APPLET_NAME 12  // applet name, owner window title and class name
#define IDI_APPLET 13       // applet icon; also the applet's lData
#define IDD_APPLET 14       // the applet's modal dialog

// Supplied by the applet: its module name without extension ("usbfnapplet")
// and the procedure of dialog IDD_APPLET.
extern const WCHAR g_AppletModuleName[];
extern const DLGPROC g_AppletDialogProc;

// The hidden, disabled owner window while the dialog runs; NULL otherwise.
// An applet's prompts shown while its dialog is open are owned by it.
HWND AppletOwnerWindow();

// Runs one full opening: class, owner window, the modal dialog, clean-up.
// 1 when the dialog ran, 0 when the class or the owner window could not be made.
int AppletShowDialog();
ATOM AppletRegisterClass(HINSTANCE instance, LPCWSTR className);
LRESULT CALLBACK AppletOwnerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Places a dialog in the middle of its parent's client area, never at a
// negative position.  Called by the applets in WM_INITDIALOG.
void CenterDialogOnParent(HWND dialog);
