// Resource and control ids of the USB function-driver applet (the frame's ids 10 to 14 are in cplframe.h).
#pragma once

#include <cplframe.h>

// Controls of dialog IDD_APPLET.
#define IDC_COMPOSITE_LABEL 3
#define IDC_CLIENT_DRIVER 15
#define IDC_SERIAL 16
#define IDC_MASS_STORAGE 17
#define IDC_RNDIS 18
