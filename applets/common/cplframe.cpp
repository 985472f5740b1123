// The control-panel applet frame: CPlApplet, the hidden owner window and the modal dialog of each opening, and dialog centring.
#include "cplframe.h"

#include <commctrl.h>
#include <cpl.h>

namespace {

// Frame state, touched only on the control panel's thread.
HINSTANCE g_instance;
// Filled from IDS_APPLET_NAME at each opening and used both to register and to unregister the
// owner window's class, so both calls name the same class.
WCHAR g_className[100];
// Set only between creating and destroying the owner window in AppletShowDialog; AppletOwnerWindow
// returns it, so it is null outside an opening.
HWND g_ownerWindow;

void FillAppletInfo(NEWCPLINFOW *info)
{
    // The size of the record as this platform lays it out, so the control
    // panel takes it.
    info->dwSize = sizeof(NEWCPLINFOW);
    info->dwFlags = 0;
    info->dwHelpContext = 0;
    // lData carries the icon id.
    info->lData = IDI_APPLET;
    info->hIcon = LoadIconW(g_instance, MAKEINTRESOURCE(IDI_APPLET));
    // 32 and 64 are the lengths of szName and szInfo in NEWCPLINFOW; a longer string is cut short
    // by LoadStringW.
    LoadStringW(g_instance, IDS_APPLET_NAME, info->szName, 32);
    LoadStringW(g_instance, IDS_APPLET_INFO, info->szInfo, 64);
    info->szHelpFile[0] = 0;
}

} // namespace

HWND AppletOwnerWindow()
{
    return g_ownerWindow;
}

LRESULT CALLBACK AppletOwnerWndProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

ATOM AppletRegisterClass(HINSTANCE instance, LPCWSTR className)
{
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = AppletOwnerWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCE(IDI_APPLET));
    wc.hCursor = nullptr;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = className;
    return RegisterClassW(&wc);
}

int AppletShowDialog()
{
    WCHAR title[100];
    LoadStringW(g_instance, IDS_APPLET_NAME, title, 100);
    LoadStringW(g_instance, IDS_APPLET_NAME, g_className, 100);

    // A class that is still registered makes RegisterClassW fail, and then no dialog opens and 0
    // is returned.
    if (!AppletRegisterClass(g_instance, g_className))
        return 0;

    // WS_DISABLED and no WS_VISIBLE keep the window hidden and without input; it serves only as
    // the dialog's owner.
    g_ownerWindow = CreateWindowExW(0, g_className, title, WS_DISABLED, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    g_instance, nullptr);
    if (!g_ownerWindow) {
        // Left registered, the class would refuse every later opening.
        UnregisterClassW(g_className, g_instance);
        return 0;
    }

    HRSRC resource = FindResourceW(g_instance, MAKEINTRESOURCE(IDD_APPLET), RT_DIALOG);
    auto dialog = static_cast<LPCDLGTEMPLATEW>(LoadResource(g_instance, resource));
    // Blocks until the dialog ends; its end code is dropped, so 1 is returned whichever button
    // closed it.
    DialogBoxIndirectParamW(g_instance, dialog, g_ownerWindow, g_AppletDialogProc, 0);

    // The window goes before its class, since a class that still has windows cannot be
    // unregistered.
    DestroyWindow(g_ownerWindow);
    g_ownerWindow = nullptr;
    UnregisterClassW(g_className, g_instance);
    return 1;
}

void CenterDialogOnParent(HWND dialog)
{
    RECT dlg;
    if (!GetWindowRect(dialog, &dlg))
        return;
    // Zeroed so that, when there is no parent or GetClientRect fails, the parent's size counts as
    // 0 and the dialog lands at 0,0.
    RECT parent{};
    GetClientRect(GetParent(dialog), &parent);
    // Parent width 800 and dialog width 300 give x = 250; a dialog wider than the parent gives a
    // negative x, which is then set to 0.
    int x = ((parent.right - parent.left) - (dlg.right - dlg.left)) / 2;
    int y = ((parent.bottom - parent.top) - (dlg.bottom - dlg.top)) / 2;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

extern "C" __declspec(dllexport) LONG CPlApplet(HWND, UINT message, LPARAM, LPARAM lParam2)
{
    switch (message) {
    case CPL_INIT:
        // The instance is found by the applet's module name, not taken from DllMain.
        g_instance = GetModuleHandleW(g_AppletModuleName);
        return 1;
    case CPL_GETCOUNT:
        return 1;
    case CPL_DBLCLK:
        InitCommonControls();
        AppletShowDialog();
        return 0;
    case CPL_NEWINQUIRE:
        // A null record gets the non-zero answer; a filled record gets 0.
        if (!lParam2)
            return 1;
        FillAppletInfo(reinterpret_cast<NEWCPLINFOW *>(lParam2));
        return 0;
    default:
        return 0;
    }
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
