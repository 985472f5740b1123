// Resource and control ids of the USB OTG port applet (the frame's ids 10 to 14 are in cplframe.h).
#pragma once

#include <cplframe.h>

// Controls of dialog IDD_APPLET.
#define IDC_PORT_GROUP 3
#define IDC_HIGH_SPEED 17
#define IDC_MODE_OTG 1000
#define IDC_MODE_HOST 1001
#define IDC_MODE_DEVICE 1002
