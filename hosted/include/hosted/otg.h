// Test handle of the USB OTG driver stand-in "OTG1:": what it was asked, with the settings it found then, and scripted answers.
#pragma once

#include <hosted/devicecall.h>
#include <wintypes.h>

#include <optional>
#include <string>
#include <vector>

namespace hosted::otg {

// The library the registry names for the device ("Dll" of its key
// HKLM "Drivers\BuiltIn\OTG").
inline constexpr char16_t kLibrary[] = u"usbotg.dll";

// One call on the device, in order.  Each is traced under "OTG1:" too:
// "Open(access 0x0, share 1)", "Close", "IOControl(0x2A0430, in 4, out 4) 0 -> 1".
struct Record : hosted::peers::DeviceCall {
    // HKLM "Drivers\USB\FunctionDrivers" and "Drivers\BuiltIn\OTG" as .reg
    // text when a request came.
    std::string settings{};
};

std::vector<Record> Records();
void ClearRecords();

// How the device answers one IOCTL_OTG_USBFN_LOAD.
struct Answer {
    BOOL result = TRUE;
    std::optional<DWORD> output = 1; // nullopt: the output is not written
};
// The answers of the next requests, in order; afterwards each request is
// answered {TRUE, 1}.  Any other code fails with ERROR_NOT_SUPPORTED.
void ScriptAnswers(std::vector<Answer> answers);

// Is the USB function driver loaded?  (TRUE at start; each successful
// request sets it from its input.)
bool FunctionDriverLoaded();

} // namespace hosted::otg
