// Test handle of the camera pin device stand-in "PIN1:": what it was asked, its pin and state, scripted answers and refusals.
#pragma once

#include <hosted/devicecall.h>
#include <wintypes.h>

#include <vector>

namespace hosted::campin {

// The library the registry names for the device ("Dll" of its key).
inline constexpr char16_t kLibrary[] = u"campin.dll";

// One call on the device, in order.  Each is traced under "PIN1:" too:
// "Open(access 0xC0000000, share 0)", "Close",
// "IOControl(0x2F0003, in 24, out 4) state 2".
struct Record : hosted::peers::DeviceCall {
    bool hasSetState = false; // a connection-state set: the u32 of its output
    DWORD setState = 0;
};

std::vector<Record> Records();
void ClearRecords();

// The selected pin (1 at start) and the streaming state (CSSTATE_STOP at start).
DWORD Pin();
DWORD State();

// The overlay source the device answers while pin is selected (0 until set).
void SetOverlaySource(DWORD pin, DWORD value);

// Opens fail with error (0: opens succeed again).
void RefuseOpen(DWORD error);
// Requests with this code fail with error, nothing done (0: accepted again).
void RefuseRequest(DWORD code, DWORD error);

} // namespace hosted::campin
