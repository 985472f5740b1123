// Test handle of the wave audio stand-in: the wave-out devices in index order and the A2DP driver's answer.
#pragma once

#include <wintypes.h>

#include <string>
#include <vector>

namespace hosted::wave {

// One wave-out device.  Names of more than 32 characters are cut to 32.
struct Device {
    std::u16string name;
    bool capsFail = false; // waveOutGetDevCaps fails (MMSYSERR_ERROR)
    bool a2dp = false;     // the A2DP output driver: takes WODM_A2DP_ENABLE
};

// The devices, index 0 first.  None at start.
void SetDevices(std::vector<Device> devices);
// Their names in index order now.
std::vector<std::u16string> DeviceNames();

// The A2DP driver's result for WODM_A2DP_ENABLE (0 at start: success; on
// success it moves to index 0 for dw1 1, behind the others for dw1 0).
void SetA2dpResult(UINT result);

// Every call is traced under "wave":
//   waveOutGetNumDevs() -> 3
//   waveOutGetDevCaps(1, 84) -> 0
//   waveOutMessage(2, 0x205, 1, 0) -> 0

} // namespace hosted::wave
