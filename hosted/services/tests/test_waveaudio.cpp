// Conformance tests of the wave audio stand-in: devices and capabilities, the A2DP driver's answer and its moves.
#include <hosted/peertrace.h>
#include <hosted/waveaudio.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::u16string>;
// The device that answers WODM_A2DP_ENABLE in these cases.
const std::u16string kA2dp = u"Bluetooth Advanced Audio Output";

class Wave : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four devices: the second is marked as the A2DP one by its third field, "Broken" fails
        // its capability query because of its second field, and the last has a 40-character name.
        hosted::wave::SetDevices({{u"Audio Codec"},
                                  {kA2dp, false, true},
                                  {u"Broken", true},
                                  {std::u16string(40, u'x')}});
    }
};

TEST_F(Wave, DevicesAndCapabilities)
{
    EXPECT_EQ(waveOutGetNumDevs(), 4u);
    WAVEOUTCAPS caps;
    EXPECT_EQ(waveOutGetDevCaps(1, &caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(std::u16string(caps.szPname), kA2dp);
    // The broken device gives MMSYSERR_ERROR; index 4 is one past the last.
    EXPECT_EQ(waveOutGetDevCaps(2, &caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_ERROR));
    EXPECT_EQ(waveOutGetDevCaps(4, &caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
    // A null buffer gives MMSYSERR_INVALPARAM, even for a valid index.
    EXPECT_EQ(waveOutGetDevCaps(0, nullptr, sizeof caps), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));

    // A full name has no terminator: the field holds exactly 32 characters.
    WAVEOUTCAPS full;
    // Filled beforehand so that any field the call leaves alone keeps a known value.
    std::fill(std::begin(full.szPname), std::end(full.szPname), u'?');
    full.dwFormats = 0x12345678;
    EXPECT_EQ(waveOutGetDevCaps(3, &full, sizeof full), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    // The 40 characters are cut to MAXPNAMELEN, 32, leaving no room for a terminator.
    EXPECT_EQ(std::u16string(full.szPname, MAXPNAMELEN), std::u16string(32, u'x'));
    // The call writes the other fields as well, not just the name.
    EXPECT_NE(full.dwFormats, 0x12345678u);

    // Each call is traced with its index, the size passed (84, sizeof caps) and its result as a
    // number.
    EXPECT_EQ(hosted::peers::TraceLines("wave"),
              (std::vector<std::string>{"waveOutGetNumDevs() -> 4", "waveOutGetDevCaps(1, 84) -> 0",
                                        "waveOutGetDevCaps(2, 84) -> 1", "waveOutGetDevCaps(4, 84) -> 2",
                                        "waveOutGetDevCaps(0, 84) -> 11",
                                        "waveOutGetDevCaps(3, 84) -> 0"}));
}

TEST_F(Wave, A2dpDriverMovesItselfOnSuccess)
{
    auto message = [](uintptr_t index, UINT msg, DWORD on) {
        // The device index is passed in place of a handle.
        return waveOutMessage(reinterpret_cast<HWAVEOUT>(index), msg, on, 0);
    };
    // Enabling moves the A2DP device to index 0; the others keep their order, and the long name
    // stays cut to 32.
    EXPECT_EQ(message(1, WODM_A2DP_ENABLE, 1), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(hosted::wave::DeviceNames(),
              (Names{kA2dp, u"Audio Codec", u"Broken", std::u16string(32, u'x')}));
    // Disabling moves it to the end.
    EXPECT_EQ(message(0, WODM_A2DP_ENABLE, 0), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(hosted::wave::DeviceNames().back(), kA2dp);

    // From here on, enabling fails with this result and the device stays where it is.
    hosted::wave::SetA2dpResult(MMSYSERR_ERROR);
    EXPECT_EQ(message(3, WODM_A2DP_ENABLE, 1), static_cast<MMRESULT>(MMSYSERR_ERROR));
    EXPECT_EQ(hosted::wave::DeviceNames().back(), kA2dp);

    // Audio Codec is now at index 0, and it does not take the message.
    EXPECT_EQ(message(0, WODM_A2DP_ENABLE, 1), static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED));
    // Other message codes are not supported either.
    EXPECT_EQ(message(3, 0x206, 1), static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED));
    EXPECT_EQ(message(4, WODM_A2DP_ENABLE, 1), static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
    // The trace gives the message code in hex and the index as passed.
    EXPECT_EQ(hosted::peers::TraceLines("wave").at(0), "waveOutMessage(1, 0x205, 1, 0) -> 0");
}

} // namespace
