// Records of the pin service's constant tables: pin settings, module pin groups and the GPIO pins.
#pragma once

#include <windows.h>

#include "pinmux.h"

// One setting of a pad: alternate function, drive, edge and pull
// (PMX_UNSET in edge or pull: detection off, pulls off).
struct PadSetting {
    INT32 af;
    INT32 drive;
    INT32 edge;
    INT32 pull;
};

// One pad in one function.  Several rows may name the same pad.
struct PinRow {
    PadSetting active;   // when its module is active
    PadSetting inactive; // when its module is inactive
    DWORD mfprOffset;    // byte offset of the pad's register in the MFPR block
    INT32 gpioAf;        // the alternate function that makes the pad a GPIO
    DWORD index;         // the row's own number
    const WCHAR *name;
};

// One pin of a module's group; the rows of one key are contiguous.
struct ModulePinRow {
    PmxModuleKey key;
    PmxPinId pin;
};

// A pin drivers may switch to GPIO mode.
struct GpioRow {
    DWORD index;
    DWORD gpio;         // 0..127
    const WCHAR *name;
    DWORD dirOut;       // 1: output
    DWORD initLevel;    // level driven when an output is set up
    DWORD activeLevel;
    DWORD edgeFlags;    // sent with the edge request of an input
    PmxPinId pin;
    INT32 edge;         // MFPR edge field in GPIO mode
    INT32 pull;         // MFPR pull field in GPIO mode
};

constexpr DWORD kPinCount = 157;
constexpr DWORD kModulePinCount = 190;
constexpr DWORD kGpioCount = 4;

extern const PinRow g_pinTable[kPinCount];
extern const ModulePinRow g_modulePins[kModulePinCount];
extern const GpioRow g_gpioTable[kGpioCount];
