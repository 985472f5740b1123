// Control of the hosted device manager: booting the built-in drivers, power broadcasts, shutdown and listings.
#pragma once

#include <wintypes.h>

#include <functional>
#include <string>
#include <vector>

namespace hosted::devmgr {

// One active device, as the device manager lists it.
struct DeviceInfo {
    HANDLE handle;            // what ActivateDeviceEx returned
    std::u16string name;      // "PFXn:"
    std::u16string key;       // the driver's key below HKEY_LOCAL_MACHINE
    std::u16string activeKey; // "Drivers\Active\NN"
    std::u16string dll;       // the "Dll" value
    DWORD index;
    DWORD order;              // the "Order" value, 0xFFFFFFFF when absent
    int openHandles;          // handles open on the device now
    DWORD_PTR context;        // what <Prefix>_Init returned, for debug views
};

// Activates every subkey of HKEY_LOCAL_MACHINE\Drivers\BuiltIn that has a
// "Dll" value, in ascending "Order" (keys without one after all others, ties
// in the registry's key order).  Writes one line per driver to the debug
// output (its name, or the failure and its error), or one line saying that
// no driver is named.  Returns the number of devices activated.  `loaded`,
// when given, is called with each device's name as soon as it is active,
// before the next driver loads.
int BootBuiltIn(const std::function<void(const std::u16string &name)> &loaded = {});

// Calls <Prefix>_PowerDown of every active device, last activated first,
// and <Prefix>_PowerUp in activation order.  Devices without the entry are
// skipped.
void PowerDownAll();
void PowerUpAll();

// Deactivates every active device, last activated first.
void DeactivateAll();

// The active devices in activation order.
std::vector<DeviceInfo> Devices();

// Inside a driver entry run by DeviceIoControl: the caller's own
// lpBytesReturned (the driver gets a count of the kernel's) and lpOverlapped
// (drivers never see it), for peer stand-ins to record.  NULL elsewhere.
const void *CallerBytesReturned();
const void *CallerOverlapped();

// The host folder that holds the hosted file system ("\" of the device);
// made on first use.  "" when none could be made: then every file call
// fails as for a missing path.
std::string FileRoot();

} // namespace hosted::devmgr
