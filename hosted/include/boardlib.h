// The board library's interface as its users include it: the board's I2C master, saving the registry, restarting, and the display's backlight and contrast.
#pragma once

#include <wintypes.h>

// The library is "boardlib.dll".  Programs may link it or load it and bind
// each function by name; the numbers are the device's export ordinals.
// Results are TRUE for success unless a function says otherwise.

extern "C" {

// One register write to a device on the first I2C bus:
//   BoardI2cBegin, BoardI2cStart, BoardI2cSendAddress(address << 1, FALSE),
//   BoardI2cSendByte for each byte, BoardI2cStop.
// The bytes reach the device at the stop, as one transaction; a sequence
// out of this order writes nothing.
BOOL BoardI2cBegin(void);                            // 60: takes the bus
BOOL BoardI2cStart(void);                            // 63: start condition
BOOL BoardI2cSendByte(DWORD value);                  // 66: one data byte
BOOL BoardI2cStop(void);                             // 69: stop; sends the transaction
BOOL BoardI2cSendAddress(DWORD address, DWORD read); // 70: 8-bit address, FALSE when no device answers

BOOL BoardSaveRegistry(void); // 80: saves the registry to persistent storage
BOOL BoardReboot(DWORD flags); // 91: restarts the board

// The display's levels, 0..100, taken at once.  flag is the caller's (1:
// settings applied, 0: preview).  Bound by name only.
DWORD SetBacklightIntensity(DWORD level, DWORD flag);
DWORD SetContrastIntensity(DWORD level, DWORD flag);

} // extern "C"

// The type of the two level setters, for binding them by name.
typedef DWORD (*PFN_SET_INTENSITY)(DWORD level, DWORD flag);
