// CPLD keypad key scan: the key registers read under "Flash Control", a debounce of six equal readings, and one change per call, lowest key first.
#include "cpldkeys_internal.h"

#include <ceddk.h>

#include "cpldaccess.h"

namespace {

constexpr DWORD kDebounceMs = 5;
// Equal readings after the first that end the debounce.
constexpr int kDebounceCount = 5;
constexpr DWORD kKeyBits = 0xFFFF;

// The state word of the key registers: bits 0 to 7 keys 1 to 8, bits 8 to
// 15 keys 9 to 16, bits 16 to 31 always 1; a bit is 0 while its key is
// pressed.  FALSE, with nothing read, when the CPLD lock cannot be had.
BOOL ReadState(DWORD *state)
{
    if (!CPLDLock())
        return FALSE;
    DWORD low = READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(g_kbd.keys));
    DWORD high = READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(g_kbd.keys + 2));
    CPLDUnlock();
    *state = low | ((high | 0xFFFFFF00u) << 8);
    return TRUE;
}

unsigned LowestBit(DWORD bits)
{
    unsigned i = 0;
    while (!(bits & (1u << i)))
        ++i;
    return i;
}

} // namespace

DWORD KbdScan(void)
{
    if (g_kbd.settings.useXScaleKeypad != KBD_SCAN_CPLD_KEYS)
        return 0;
    DWORD state;
    if (!ReadState(&state))
        return 0;
    DWORD changed = state ^ g_kbd.previousState;
    // A reading that differs from the one before starts the count again.
    for (int count = kDebounceCount; count > 0;) {
        Sleep(kDebounceMs);
        if (!ReadState(&state))
            return 0;
        DWORD now = g_kbd.previousState ^ state;
        count = now == changed ? count - 1 : kDebounceCount;
        changed = now;
    }
    changed &= kKeyBits;
    if (!changed)
        return 0;
    unsigned i = LowestBit(changed);
    DWORD bit = 1u << i;
    if (state & bit) {
        g_kbd.previousState |= bit;
        return (i + 1) | KBD_KEY_RELEASED;
    }
    g_kbd.previousState &= ~bit;
    return i + 1;
}
