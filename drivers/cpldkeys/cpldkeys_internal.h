// CPLD keypad driver: its settings, its state, and the verbs its files share.
#pragma once

#include <windows.h>
#include <keybd.h>
#include <pkfuncs.h>

// Debug zones of the driver.
#define ZONE_INIT DEBUGZONE(0)
#define ZONE_SCAN DEBUGZONE(1)
#define ZONE_KEYS DEBUGZONE(2)
#define ZONE_POWER DEBUGZONE(3)
#define ZONE_WARNING DEBUGZONE(14)
#define ZONE_ERROR DEBUGZONE(15)

// The settings key below HKEY_LOCAL_MACHINE.
#define KBD_SETTINGS_KEY TEXT("HARDWARE\\DEVICEMAP\\KEYBD2")

// A key map holds one virtual-key code per key index (key number - 1);
// indexes 0 to 15 are used.
#define KBD_MAP_SIZE 26
#define KBD_KEYS 16
// The list of held keys.  One place is taken by the press that goes past
// the limit, so at most KBD_HELD_PLACES - 1 keys may be held at once.
#define KBD_HELD_PLACES 8
#define KBD_MAX_KEYS_ACTIVE_LIMIT (KBD_HELD_PLACES - 1)
// Bytes mapped at "IoBase"; the key registers are 16 bits at offsets 0 and 2.
#define KBD_IO_WINDOW 4096
// "UseXScaleKeypad" value that turns the CPLD key scan on.
#define KBD_SCAN_CPLD_KEYS 2

// What KbdScan reports: a key number 1 to 16, plus this when released.
#define KBD_KEY_RELEASED 0x80

// Read once by KBD_Init; the thread only reads them.
typedef struct KbdSettings {
    BYTE keyMap[KBD_MAP_SIZE];
    BYTE keyMap2[KBD_MAP_SIZE];
    DWORD maxKeysActive;
    DWORD ignoreWakeKey;
    DWORD resumeTimeout;
    DWORD scanCodeBacklight; // read, not used
    DWORD scanCodeContrast;  // read, not used
    DWORD scanCodeDefault;   // read, not used
    DWORD scanCodeUp;        // read, not used
    DWORD scanCodeDown;      // read, not used
    DWORD defaultContrast;   // read, not used
    DWORD defaultBrightness; // read, not used
    DWORD shiftLevels;
    DWORD irq;
    DWORD ioBase;
    DWORD useXScaleKeypad;
    DWORD scanInterval; // read, not used
    DWORD mute;
    DWORD priority256;
} KbdSettings;

// The one driver instance; the values it has when the driver is loaded.
typedef struct KbdDriver {
    KbdSettings settings;
    BOOL initialised;
    volatile LONG run;    // cleared by KBD_Deinit
    volatile LONG resume; // raised by KBD_PowerDown and KBD_PowerUp
    HANDLE backlightEvent; // "TurnBackLightOn"
    HANDLE shiftEvent;     // "KeyBoardShiftEvent"
    HANDLE interruptEvent;
    HANDLE stopEvent;      // ends the thread's start-up wait early
    HANDLE thread;
    DWORD sysIntr = SYSINTR_UNDEFINED;
    BOOL wakeEnabled;
    volatile BYTE *keys;   // the key registers; NULL when not mapped
    // Scan state, the thread's only: one bit per key, 1 = released.
    DWORD previousState = 0xFFFFFFFF;
    // Held keys (key indexes), the thread's only.
    BYTE held[KBD_HELD_PLACES];
    BYTE heldCount;
} KbdDriver;

extern KbdDriver g_kbd;

// Reads the run or resume flag, which other threads change with
// interlocked calls.
inline LONG Kbd_ReadFlag(volatile LONG *flag)
{
    return InterlockedCompareExchange(flag, 0, 0);
}

// Puts the instance back to its load-time state.
void Kbd_ResetState(void);
// Reads the settings key; FALSE (nothing read) when it cannot be opened.
BOOL KbdReadSettings(void);
// Releases what KBD_Init took: the window, the events, the interrupt, the
// wake source and the SYSINTR.
void KbdCleanup(void);
// One debounced key change: 0, a key number, or a key number plus
// KBD_KEY_RELEASED.
DWORD KbdScan(void);
// The interrupt thread.
DWORD KbdThread(LPVOID parameter);
