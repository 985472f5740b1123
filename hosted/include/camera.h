// The camera driver's pin device as its clients include it: property requests, connection states and the driver's own property sets.
#pragma once

#include <wintypes.h>
#include <winioctl.h>

#define FILE_DEVICE_KS 0x0000002F

// A property request: the header of every IOCTL_CS_PROPERTY input.
typedef struct {
    GUID Set;
    ULONG Id;
    ULONG Flags; // CSPROPERTY_TYPE_*
} CSPROPERTY, *PCSPROPERTY;
static_assert(sizeof(CSPROPERTY) == 24);

#define CSPROPERTY_TYPE_GET 0x00000001
#define CSPROPERTY_TYPE_SET 0x00000002

// Input: a CSPROPERTY (and the property's own data after it); output: the
// property value.  METHOD_NEITHER: the buffers are the caller's.
#define IOCTL_CS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)

// The connection property set: the pin's streaming state, set and read as a
// u32 CSSTATE in the output buffer.
inline constexpr GUID CSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
#define CSPROPERTY_CONNECTION_STATE 0

typedef enum { CSSTATE_STOP = 0, CSSTATE_PAUSE = 1, CSSTATE_RUN = 2 } CSSTATE;

// The driver's own requests on "PIN1:".
// Select the camera input: input a CSPROPERTY {CAMPROPSETID_PinSelect, 0, 0}
// followed by the u32 pin index 0..2 (and padding); no output.
#define IOCTL_CAM_SELECT_PIN CTL_CODE(FILE_DEVICE_KS, 7, METHOD_NEITHER, FILE_ANY_ACCESS)
inline constexpr GUID CAMPROPSETID_PinSelect = {
    0x443A0706, 0x9554, 0x41F4, {0xBB, 0x70, 0xEC, 0xB5, 0xD2, 0x10, 0xFB, 0x3B}};
// The selected pin's overlay source for the display driver: IOCTL_CS_PROPERTY
// with {CAMPROPSETID_OverlaySource, 0, 0}; output a u32.
inline constexpr GUID CAMPROPSETID_OverlaySource = {
    0x03D77B57, 0x02E0, 0x4027, {0x98, 0xB0, 0x5C, 0x3E, 0x1A, 0x21, 0x4A, 0x31}};
