// Wave audio stand-in: scripted wave-out devices, their capabilities, and the A2DP driver that moves itself on WODM_A2DP_ENABLE.
#include <hosted/waveaudio.h>

#include <hosted/peertrace.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace hosted::wave {
namespace {

// A device ID is an index into devices. a2dpResult is what an accepted WODM_A2DP_ENABLE returns,
// success by default.
struct Audio {
    std::mutex mutex;
    std::vector<Device> devices;
    UINT a2dpResult = MMSYSERR_NOERROR;
};

Audio &TheAudio()
{
    static Audio *audio = new Audio;
    return *audio;
}

} // namespace

void SetDevices(std::vector<Device> devices)
{
    // Names are cut to MAXPNAMELEN here, before the lock, so waveOutGetDevCaps never copies more
    // characters than its name field holds.
    for (Device &device : devices)
        if (device.name.size() > MAXPNAMELEN)
            device.name.resize(MAXPNAMELEN);
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    audio.devices = std::move(devices);
}

std::vector<std::u16string> DeviceNames()
{
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    std::vector<std::u16string> names;
    for (const Device &device : audio.devices)
        names.push_back(device.name);
    return names;
}

void SetA2dpResult(UINT result)
{
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    audio.a2dpResult = result;
}

} // namespace hosted::wave

using namespace hosted::wave;

UINT waveOutGetNumDevs(void)
{
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    UINT count = UINT(audio.devices.size());
    hosted::peers::TraceF("wave", "waveOutGetNumDevs() -> %u", count);
    return count;
}

MMRESULT waveOutGetDevCaps(UINT uDeviceID, LPWAVEOUTCAPS pwoc, UINT cbwoc)
{
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    MMRESULT result = MMSYSERR_NOERROR;
    // The checks run in order: an out-of-range ID wins over a null buffer, which wins over a
    // scripted capsFail.
    if (uDeviceID >= audio.devices.size())
        result = MMSYSERR_BADDEVICEID;
    else if (!pwoc)
        result = MMSYSERR_INVALPARAM;
    else if (audio.devices[uDeviceID].capsFail)
        result = MMSYSERR_ERROR;
    if (result == MMSYSERR_NOERROR) {
        WAVEOUTCAPS caps{};
        caps.wMid = 1;
        // The product ID is the device ID plus one, so device 0 reports product 1.
        caps.wPid = WORD(uDeviceID + 1);
        caps.vDriverVersion = 0x0100;
        const std::u16string &name = audio.devices[uDeviceID].name;
        name.copy(caps.szPname, MAXPNAMELEN);
        caps.dwFormats = 0xFFF;
        caps.wChannels = 2;
        // Copies at most cbwoc bytes, so a caller passing a shorter structure gets only its
        // leading fields.
        std::memcpy(pwoc, &caps, std::min<size_t>(cbwoc, sizeof caps));
    }
    hosted::peers::TraceF("wave", "waveOutGetDevCaps(%u, %u) -> %u", uDeviceID, cbwoc, result);
    return result;
}

MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD dw1, DWORD dw2)
{
    // The handle is read as a device index, so handle 1 names the second scripted device.
    auto index = reinterpret_cast<uintptr_t>(hwo);
    Audio &audio = TheAudio();
    std::lock_guard<std::mutex> lock(audio.mutex);
    MMRESULT result;
    if (index >= audio.devices.size())
        result = MMSYSERR_BADDEVICEID;
    else if (uMsg != WODM_A2DP_ENABLE || !audio.devices[index].a2dp)
        result = MMSYSERR_NOTSUPPORTED;
    else
        result = audio.a2dpResult;
    // On success the device moves: a nonzero dw1 puts it first and zero puts it last, which shifts
    // later device IDs. For example, [A, B(a2dp)] with dw1 = 1 becomes [B, A]. The device is
    // copied before the erase because the erase invalidates the element.
    if (result == MMSYSERR_NOERROR) {
        Device a2dp = audio.devices[index];
        audio.devices.erase(audio.devices.begin() + ptrdiff_t(index));
        audio.devices.insert(dw1 ? audio.devices.begin() : audio.devices.end(), a2dp);
    }
    hosted::peers::TraceF("wave", "waveOutMessage(%zu, 0x%X, %u, %u) -> %u", size_t(index), uMsg,
                          dw1, dw2, result);
    return result;
}
