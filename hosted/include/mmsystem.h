// Wave audio output as programs include it: the wave-out devices, their capabilities and driver messages.
#pragma once

#include <wintypes.h>

typedef UINT MMRESULT;
typedef UINT MMVERSION;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALPARAM 11

#define MAXPNAMELEN 32

// A wave-out device's capabilities.  A name of 32 characters fills szPname
// without a terminator.
typedef struct tagWAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
} WAVEOUTCAPSW, *PWAVEOUTCAPSW, *LPWAVEOUTCAPSW;
typedef WAVEOUTCAPSW WAVEOUTCAPS;
typedef LPWAVEOUTCAPSW LPWAVEOUTCAPS;
static_assert(sizeof(WAVEOUTCAPS) == 84);

struct HWAVEOUT__;
typedef HWAVEOUT__ *HWAVEOUT;

// The Bluetooth A2DP output driver's message: dw1 1 plays through it (it
// becomes device 0), 0 stops (it moves behind the other devices); dw2 0.
#define WODM_A2DP_ENABLE 0x205

extern "C" {

UINT waveOutGetNumDevs(void);
// MMSYSERR_BADDEVICEID for an index past the last device.
MMRESULT waveOutGetDevCaps(UINT uDeviceID, LPWAVEOUTCAPS pwoc, UINT cbwoc);
// hwo may be a device index, (HWAVEOUT)index, for a message to the driver.
MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD dw1, DWORD dw2);

} // extern "C"
