// Device contexts and display escapes of the hosted window system: the screen's and windows' device contexts and ExtEscape to the display driver.
#pragma once

#include <wintypes.h>

struct HWND__;
typedef HWND__ *HWND;
struct HDC__;
typedef HDC__ *HDC;

// A display mode as the display driver takes it: 192 bytes, no pointers.
// ChangeDisplaySettingsEx reads dmSize, dmFields and the fields dmFields names.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32

typedef struct _devicemodeW {
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmDisplayOrientation;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW, DEVMODE, *LPDEVMODE;

static_assert(sizeof(DEVMODEW) == 192, "DEVMODEW is the display driver's 192-byte record");

// dmFields: the screen's orientation (dmDisplayOrientation holds a code),
// and the query of the orientations the driver supports (a mask of codes
// comes back in dmDisplayOrientation).
#define DM_DISPLAYORIENTATION 0x00800000
#define DM_DISPLAYQUERYORIENTATION 0x01000000

// Orientation codes: 270 degrees is 4, so the codes form a mask.
#define DMDO_0 0
#define DMDO_90 1
#define DMDO_180 2
#define DMDO_270 4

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
