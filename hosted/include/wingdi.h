// Device contexts and display escapes of the hosted window system: the screen's and windows' device contexts and ExtEscape to the display driver.
#pragma once

#include <wintypes.h>

struct HWND__;
typedef HWND__ *HWND;
struct HDC__;
typedef HDC__ *HDC;

extern "C" {

// GetDC(NULL) hands out the screen's device context (every call the same
// one); GetDC of a window a new device context of that window each call;
// NULL with ERROR_INVALID_WINDOW_HANDLE for a window the system does not
// know.  A window's device context serves escapes until it is released or
// the window is gone.
HDC GetDC(HWND hWnd);
// 1 when hDC was handed out by GetDC for hWnd (and, for a window, not
// released yet), else 0.
int ReleaseDC(HWND hWnd, HDC hDC);

// Passes an escape to the display driver behind hdc.  The result is the
// driver's: above 0 served, 0 an escape the driver does not implement (or a
// device context that is not one, with ERROR_INVALID_HANDLE), below 0 a
// failed call.  lpInData may be written by the driver where an escape's
// record says so.
int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);

} // extern "C"
