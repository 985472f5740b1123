// I2C bus driver settings: the values of the active key, and the power manager's events when "PowerManager" is set.
#include "i2cbus_internal.h"

#include <devload.h>

namespace {

DWORD ReadDword(HKEY key, LPCWSTR name, DWORD fallback)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) !=
        ERROR_SUCCESS)
        return fallback;
    return value;
}

// Opens the activity event named by "ActivityEvent" and the inactive
// event; both must exist (the power manager makes them).
DWORD OpenPowerEvents(HKEY key, I2cDevice *device)
{
    // One character more than the value may fill, so the name always ends.
    WCHAR name[I2C_EVENT_NAME_BYTES / sizeof(WCHAR) + 1] = {};
    DWORD size = I2C_EVENT_NAME_BYTES;
    LONG status = RegQueryValueExW(key, I2C_REG_ACTIVITY_EVENT, nullptr, nullptr,
                                   reinterpret_cast<LPBYTE>(name), &size);
    if (status != ERROR_SUCCESS)
        return DWORD(status);
    device->activityEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    if (!device->activityEvent)
        return ERROR_INVALID_HANDLE;
    device->inactiveEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, I2C_INACTIVE_EVENT);
    if (!device->inactiveEvent)
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

} // namespace

DWORD I2c_ReadSettings(LPCWSTR activeKey, I2cDevice *device)
{
    HKEY key = OpenDeviceKey(activeKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    device->index = ReadDword(key, I2C_REG_INDEX, 0);
    // A negative count (a DWORD above the bound) or a huge one is a
    // mistake in the registry: the default applies.
    device->retries = ReadDword(key, I2C_REG_RETRIES, I2C_DEFAULT_RETRIES);
    if (device->retries > I2C_MAX_RETRIES) {
        RETAILMSG(ZONE_WARNING, (TEXT("I2C: Retries %u out of range, using %u\r\n"),
                                 device->retries, I2C_DEFAULT_RETRIES));
        device->retries = I2C_DEFAULT_RETRIES;
    }
    device->deviceId = ReadDword(key, I2C_REG_DEVICE_ID, 0);
    device->powerManager = ReadDword(key, I2C_REG_POWER_MANAGER, 0);
    DWORD status = device->powerManager ? OpenPowerEvents(key, device) : ERROR_SUCCESS;
    RegCloseKey(key);
    return status;
}
