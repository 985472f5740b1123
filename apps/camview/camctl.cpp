// Camera pin control through the camera driver's pin device and the video decoder's picture adjusters through boardlib.
#include "camctl.h"

#include <boardlib.h>

namespace {

// ---------------------------------------------------------------------------
// Pin requests
// ---------------------------------------------------------------------------

// Every request passes a returned-bytes variable and no overlapped structure.
BOOL CamRequest(HANDLE camera, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize)
{
    DWORD returned = 0;
    return DeviceIoControl(camera, code, const_cast<void *>(in), inSize, out, outSize, &returned, nullptr);
}

LPCWSTR StateLine(DWORD state)
{
    switch (state) {
    case CSSTATE_STOP:
        return TEXT("SetCameraState CSSTATE_STOP\r\n");
    case CSSTATE_PAUSE:
        return TEXT("SetCameraState CSSTATE_PAUSE\r\n");
    case CSSTATE_RUN:
        return TEXT("SetCameraState CSSTATE_RUN\r\n");
    default:
        return TEXT("SetCameraState unknown\r\n");
    }
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------

// The decoder's 8-bit bus address, for writing.
constexpr DWORD kDecoderAddress = 0xB8;
constexpr int kAdjusterStart = 128;
constexpr int kAdjusterMax = 255;

constexpr DWORD kAdjusterRegister[kAdjusters] = {9, 10, 12};

int gAdjusterValue[kAdjusters] = {kAdjusterStart, kAdjusterStart, kAdjusterStart};

} // namespace

void CamSelectPin(HANDLE camera, DWORD pin)
{
    CamPinSelect select{};
    select.property = {CAMPROPSETID_PinSelect, 0, 0};
    select.pin = pin;
    CamRequest(camera, IOCTL_CAM_SELECT_PIN, &select, sizeof select, nullptr, 0);
}

void CamSetState(HANDLE camera, DWORD state)
{
    NKDbgPrintfW(StateLine(state));
    CSPROPERTY property{CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET};
    CamRequest(camera, IOCTL_CS_PROPERTY, &property, sizeof property, &state, sizeof state);
}

// A failed request yields 0 unless the driver wrote the value anyway.
DWORD CamGetOverlaySource(HANDLE camera)
{
    CSPROPERTY property{CAMPROPSETID_OverlaySource, 0, 0};
    DWORD source = 0;
    CamRequest(camera, IOCTL_CS_PROPERTY, &property, sizeof property, &source, sizeof source);
    return source;
}

void CamStart(HANDLE camera)
{
    CamSetState(camera, CSSTATE_PAUSE);
    CamSetState(camera, CSSTATE_RUN);
}

void CamStop(HANDLE camera)
{
    CamSetState(camera, CSSTATE_PAUSE);
    CamSetState(camera, CSSTATE_STOP);
}

void DecoderReset()
{
    for (int &value : gAdjusterValue) {
        value = kAdjusterStart;
    }
}

// The value is written even when the clamp left it unchanged.
void DecoderAdjust(DecoderAdjuster adjuster, int delta)
{
    int sum = gAdjusterValue[adjuster] + delta;
    gAdjusterValue[adjuster] = sum >= kAdjusterMax ? kAdjusterMax : sum < 0 ? 0 : sum;

    BoardI2cBegin();
    BoardI2cStart();
    BoardI2cSendAddress(kDecoderAddress, FALSE);
    BoardI2cSendByte(kAdjusterRegister[adjuster]);
    BoardI2cSendByte(static_cast<DWORD>(gAdjusterValue[adjuster]));
    BoardI2cStop();
}
