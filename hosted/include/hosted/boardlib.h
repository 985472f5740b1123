// Test handle of the boardlib stand-in: its call record, and the video decoder its I2C writes reach.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosted::boardlib {

// One call of a boardlib function (libboardlib.so forwards every export
// here).  Each call is also traced as "boardlib: <name>(<args>)", decimal.
struct Call {
    unsigned ordinal;         // the device's export ordinal; 0 for the level setters
    std::string name;         // "BoardI2cSendAddress", ...
    std::vector<DWORD> args;  // in argument order
    std::string registryDump; // BoardSaveRegistry: HKLM and HKCU as .reg text then
    bool operator==(const Call &) const = default;
};

std::vector<Call> Calls();
void ClearCalls();

// The functions behind the exports.
BOOL I2cBegin();
BOOL I2cStart();
BOOL I2cSendByte(DWORD value);
BOOL I2cStop();
BOOL I2cSendAddress(DWORD address, DWORD read);
BOOL SaveRegistry();
BOOL Reboot(DWORD flags);
DWORD SetBacklightIntensity(DWORD level, DWORD flag);
DWORD SetContrastIntensity(DWORD level, DWORD flag);

// The board's video decoder: a register device at 0x5C (8-bit address 0xB8)
// on the first I2C bus, 256 byte registers, 0 after reset except the
// picture levels 9, 10 and 12 (0x80).  Needs hosted::board::Build().
constexpr uint8_t kDecoderAddress = 0x5C;
uint8_t DecoderRegister(unsigned reg);
void SetDecoderRegister(unsigned reg, uint8_t value);

} // namespace hosted::boardlib
