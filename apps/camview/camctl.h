// Camera pin control through the camera driver's pin device and the video decoder's picture adjusters through boardlib.
#pragma once

#include <camera.h>
#include <windows.h>

// The select-pin request's input: the property header, the pin and padding.
struct CamPinSelect {
    CSPROPERTY property; // {CAMPROPSETID_PinSelect, 0, 0}
    DWORD pin;           // 0..2
    BYTE reserved[12];
};
static_assert(sizeof(CamPinSelect) == 40);

// Requests on the pin device's handle; results are not looked at.
void CamSelectPin(HANDLE camera, DWORD pin);
void CamSetState(HANDLE camera, DWORD state);
DWORD CamGetOverlaySource(HANDLE camera);
// Pause, then run; pause, then stop.
void CamStart(HANDLE camera);
void CamStop(HANDLE camera);

// The decoder's three picture adjusters, each with its register.
enum DecoderAdjuster { kAdjusterFirst, kAdjusterSecond, kAdjusterThird, kAdjusters };
// Every adjuster back to its start value, 128 (the decoder is not read).
void DecoderReset();
// Moves one adjuster by delta, clamped to 0..255, and writes its register.
void DecoderAdjust(DecoderAdjuster adjuster, int delta);
