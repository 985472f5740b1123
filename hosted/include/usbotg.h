// The USB OTG driver's request as its clients include it: unloading and loading the USB function driver.
#pragma once

#include <winioctl.h>

// On "OTG1:".  Input one DWORD: 0 unloads the USB function driver, 1 loads
// it.  Output one DWORD: 1 when the driver did it.
#define IOCTL_OTG_USBFN_LOAD 0x2A0430
