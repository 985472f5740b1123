// Umbrella header of the hosted platform's Win32/CE interfaces, as product code includes it.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <winbase.h>
#include <winreg.h>
#include <winloader.h>
#include <winmem.h>
#include <winioctl.h>
#include <winfile.h>
#include <wingdi.h>
#include <dbgapi.h>
#include <wcstr.h>
#include <winuser.h>
#include <keybd.h>
