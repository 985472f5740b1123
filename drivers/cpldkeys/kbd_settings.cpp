// CPLD keypad driver settings: the values under "HARDWARE\DEVICEMAP\KEYBD2" with their defaults.
#include "cpldkeys_internal.h"

#include <cstring>

namespace {

// Keys 1 to 7: page up, left, right, page down, return, escape, power off.
constexpr BYTE kDefaultKeyMap[KBD_MAP_SIZE] = {VK_PRIOR,  VK_LEFT,   VK_RIGHT, VK_NEXT,
                                               VK_RETURN, VK_ESCAPE, VK_OFF};
constexpr DWORD kDefaultMaxKeysActive = 3;
constexpr DWORD kDefaultPriority = 100;

// A DWORD is read as 4 bytes whatever the value's type; fallback when it
// cannot be read.
DWORD ReadDword(HKEY key, LPCWSTR name, DWORD fallback)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) !=
        ERROR_SUCCESS)
        return fallback;
    return value;
}

// A map is read as up to KBD_MAP_SIZE bytes; a shorter value leaves the
// rest 0.  FALSE when it cannot be read (a longer value cannot).
BOOL ReadMap(HKEY key, LPCWSTR name, BYTE *map)
{
    BYTE value[KBD_MAP_SIZE] = {};
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, nullptr, value, &size) != ERROR_SUCCESS)
        return FALSE;
    memcpy(map, value, sizeof(value));
    return TRUE;
}

} // namespace

BOOL KbdReadSettings(void)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KBD_SETTINGS_KEY, 0, 0, &key) != ERROR_SUCCESS) {
        RETAILMSG(ZONE_WARNING, (TEXT("KBD: no settings key %s\r\n"), KBD_SETTINGS_KEY));
        return FALSE;
    }
    KbdSettings &s = g_kbd.settings;
    if (!ReadMap(key, TEXT("KeyMap"), s.keyMap))
        memcpy(s.keyMap, kDefaultKeyMap, sizeof(s.keyMap));
    if (!ReadMap(key, TEXT("KeyMap2"), s.keyMap2))
        memcpy(s.keyMap2, s.keyMap, sizeof(s.keyMap2));
    s.maxKeysActive = ReadDword(key, TEXT("MaxKeysActive"), kDefaultMaxKeysActive);
    s.ignoreWakeKey = ReadDword(key, TEXT("IgnoreWakeKey"), 0);
    s.resumeTimeout = ReadDword(key, TEXT("ResumeTimeout"), 0);
    s.scanCodeBacklight = ReadDword(key, TEXT("ScanCodeBacklight"), 0);
    s.scanCodeContrast = ReadDword(key, TEXT("ScanCodeContrast"), 0);
    s.scanCodeDefault = ReadDword(key, TEXT("ScanCodeDefault"), 0);
    s.scanCodeUp = ReadDword(key, TEXT("ScanCodeUp"), 0);
    s.scanCodeDown = ReadDword(key, TEXT("ScanCodeDown"), 0);
    s.defaultContrast = ReadDword(key, TEXT("DefaultContrast"), 0);
    s.defaultBrightness = ReadDword(key, TEXT("DefaultBrightness"), 0);
    s.shiftLevels = ReadDword(key, TEXT("ShiftLevels"), 0);
    s.irq = ReadDword(key, TEXT("Irq"), 0);
    s.ioBase = ReadDword(key, TEXT("IoBase"), 0);
    s.useXScaleKeypad = ReadDword(key, TEXT("UseXScaleKeypad"), KBD_SCAN_CPLD_KEYS);
    s.scanInterval = ReadDword(key, TEXT("ScanIntervall"), 0);
    s.mute = ReadDword(key, TEXT("mute"), 0);
    s.priority256 = ReadDword(key, TEXT("Priority256"), kDefaultPriority);
    RegCloseKey(key);

    // Every held key needs a place in the list, the one past the limit too.
    if (s.maxKeysActive > KBD_MAX_KEYS_ACTIVE_LIMIT) {
        RETAILMSG(ZONE_WARNING, (TEXT("KBD: MaxKeysActive %u limited to %u\r\n"), s.maxKeysActive,
                                 KBD_MAX_KEYS_ACTIVE_LIMIT));
        s.maxKeysActive = KBD_MAX_KEYS_ACTIVE_LIMIT;
    }
    return TRUE;
}
