// Conformance tests of the camera pin device stand-in "PIN1:": records, pin and state, overlay source per pin, refusals.
#include <camera.h>
#include <devload.h>
#include <hosted/campin.h>
#include <hosted/peertrace.h>
#include <hosted/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using hosted::campin::Record;

// Fixture that registers the pin driver and activates it before each case; the activated handle is
// kept in device, but the cases talk to the driver through handles opened by name.
class CamPin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Prefix "PIN" and Index 1 under this key give the device the name "PIN1:" that Open
        // asks for; a failed load stops the case before activation.
        ASSERT_TRUE(hosted::registry::LoadText("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\CameraPin]\n"
                                               "\"Dll\"=\"campin.dll\"\n\"Prefix\"=\"PIN\"\n"
                                               "\"Index\"=dword:1\n",
                                               "camera", nullptr));
        device = ActivateDeviceEx(u"Drivers\\BuiltIn\\CameraPin", nullptr, 0, nullptr);
        // GetLastError is streamed so a failed activation shows its error code.
        ASSERT_NE(device, nullptr) << GetLastError();
    }

    static HANDLE Open()
    {
        // Asks for read and write with no sharing; the first record of each case checks exactly
        // these access and share values.
        return CreateFileW(u"PIN1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }

    static BOOL SetState(HANDLE h, DWORD state, DWORD *returned)
    {
        // A connection-state set sends the 24-byte CSPROPERTY as input and the state in the 4-byte
        // output buffer; the record's setState is taken from that buffer.
        CSPROPERTY property{CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE,
                            CSPROPERTY_TYPE_SET};
        return DeviceIoControl(h, IOCTL_CS_PROPERTY, &property, sizeof property, &state,
                               sizeof state, returned, nullptr);
    }

    static BOOL SelectPin(HANDLE h, DWORD pin)
    {
        // 40 bytes: the 24-byte CSPROPERTY at the start, the pin DWORD at offset 24 and zeros
        // after it; the trace reports this as "in 40, out 0".
        uint8_t select[40] = {};
        CSPROPERTY property{CAMPROPSETID_PinSelect, 0, 0};
        std::memcpy(select, &property, sizeof property);
        std::memcpy(select + sizeof property, &pin, sizeof pin);
        DWORD returned;
        return DeviceIoControl(h, IOCTL_CAM_SELECT_PIN, select, sizeof select, nullptr, 0,
                               &returned, nullptr);
    }

    static DWORD OverlaySource(HANDLE h)
    {
        CSPROPERTY property{CAMPROPSETID_OverlaySource, 0, 0};
        // 0xFFFF stays in value if the device writes nothing, so an unwritten answer is told apart
        // from a real source of 0.
        DWORD value = 0xFFFF, returned = 0;
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_CS_PROPERTY, &property, sizeof property, &value,
                                    sizeof value, &returned, nullptr));
        // Every overlay read must report exactly one DWORD written.
        EXPECT_EQ(returned, 4u);
        return value;
    }

    HANDLE device = nullptr;
};

TEST_F(CamPin, RecordsOpensRequestsAndCloses)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD returned = 0;
    // First request: synchronous, with a returned-bytes pointer and no OVERLAPPED.
    EXPECT_TRUE(SetState(h, CSSTATE_PAUSE, &returned));
    OVERLAPPED overlapped{};
    CSPROPERTY property{CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET};
    DWORD run = CSSTATE_RUN;
    // Second request passes no returned-bytes pointer but an OVERLAPPED; the records below check
    // that both pointers are kept as given.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_CS_PROPERTY, &property, sizeof property, &run, sizeof run,
                                nullptr, &overlapped));
    // The state change has taken effect by the time the call returns, even with an OVERLAPPED.
    EXPECT_EQ(hosted::campin::State(), static_cast<DWORD>(CSSTATE_RUN));
    EXPECT_TRUE(CloseHandle(h));

    auto records = hosted::campin::Records();
    // The Open, the two state sets and the Close, in call order.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, Record::Kind::Open);
    EXPECT_EQ(records[0].access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(records[0].share, 0u);
    const Record &pause = records[1];
    EXPECT_EQ(pause.code, static_cast<DWORD>(IOCTL_CS_PROPERTY));
    // Pins the numeric code that the trace below prints.
    EXPECT_EQ(pause.code, 0x2F0003u);
    ASSERT_EQ(pause.input.size(), sizeof property);
    EXPECT_EQ(std::memcmp(pause.input.data(), &property, sizeof property), 0);
    EXPECT_EQ(pause.inSize, 24u);
    EXPECT_EQ(pause.outSize, 4u);
    EXPECT_TRUE(pause.hasSetState);
    EXPECT_EQ(pause.setState, static_cast<DWORD>(CSSTATE_PAUSE));
    // The record keeps the caller's pointers, not what they point to.
    EXPECT_EQ(pause.returnedBytes, &returned);
    EXPECT_EQ(pause.overlapped, nullptr);
    EXPECT_EQ(records[2].setState, static_cast<DWORD>(CSSTATE_RUN));
    EXPECT_EQ(records[2].returnedBytes, nullptr);
    EXPECT_EQ(records[2].overlapped, &overlapped);
    EXPECT_EQ(records[3].kind, Record::Kind::Close);

    // The trace shows the access as hex, each request as its code and sizes with the state it set,
    // and the Close.
    EXPECT_EQ(hosted::peers::TraceLines("PIN1:"),
              (std::vector<std::string>{"Open(access 0xC0000000, share 0)",
                                        "IOControl(0x2F0003, in 24, out 4) state 1",
                                        "IOControl(0x2F0003, in 24, out 4) state 2", "Close"}));
}

TEST_F(CamPin, PinsAndTheirOverlaySources)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A freshly opened handle starts on pin 1.
    EXPECT_EQ(hosted::campin::Pin(), 1u);
    hosted::campin::SetOverlaySource(1, 0x11);
    hosted::campin::SetOverlaySource(2, 0x22);
    // Pin 1 is current, so its source 0x11 comes back.
    EXPECT_EQ(OverlaySource(h), 0x11u);
    EXPECT_TRUE(SelectPin(h, 2));
    EXPECT_EQ(hosted::campin::Pin(), 2u);
    EXPECT_EQ(OverlaySource(h), 0x22u);
    // Pin 0 is taken even though no source was set for it.
    EXPECT_TRUE(SelectPin(h, 0));
    EXPECT_EQ(OverlaySource(h), 0u); // never set
    EXPECT_EQ(hosted::peers::TraceLines("PIN1:").at(2), "IOControl(0x2F001F, in 40, out 0) pin 2");
    CloseHandle(h);
}

// Requests the device does not take fail with its error; each is still recorded.
TEST_F(CamPin, BadRequests)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned;
    // Cleared so that the error checked next comes from this call.
    SetLastError(0);
    EXPECT_FALSE(SetState(h, 3, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A refused set leaves the state as it started, CSSTATE_STOP.
    EXPECT_EQ(hosted::campin::State(), static_cast<DWORD>(CSSTATE_STOP));
    EXPECT_FALSE(SelectPin(h, 3));
    // Pin 3 is refused, and the current pin stays 1.
    EXPECT_EQ(hosted::campin::Pin(), 1u);
    CSPROPERTY property{CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET};
    // An 8-byte input is shorter than a CSPROPERTY and is refused; its error is not checked.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_CS_PROPERTY, &property, 8, nullptr, 0, &returned, nullptr));
    // An unknown code with a well-formed property gives ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(DeviceIoControl(h, 0x2F0007, &property, sizeof property, nullptr, 0, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    auto records = hosted::campin::Records();
    // The Open plus the four refused requests; there is no Close yet.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[1].hasSetState);
    EXPECT_EQ(records[1].setState, 3u);
    // A failed request's trace line ends in "failed".
    EXPECT_EQ(hosted::peers::TraceLines("PIN1:").at(1), "IOControl(0x2F0003, in 24, out 4) state 3 failed");
    CloseHandle(h);
}

TEST_F(CamPin, ScriptedRefusals)
{
    // The next open fails with the given error; the 0 below lifts the refusal.
    hosted::campin::RefuseOpen(ERROR_DEVICE_IN_USE);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_IN_USE));
    hosted::campin::RefuseOpen(0);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // Only this code is refused, with this error, until it is set back to 0.
    hosted::campin::RefuseRequest(IOCTL_CAM_SELECT_PIN, ERROR_GEN_FAILURE);
    EXPECT_FALSE(SelectPin(h, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(hosted::campin::Pin(), 1u);
    DWORD returned;
    EXPECT_TRUE(SetState(h, CSSTATE_RUN, &returned)); // other codes still served
    hosted::campin::RefuseRequest(IOCTL_CAM_SELECT_PIN, 0);
    EXPECT_TRUE(SelectPin(h, 2));
    // The refused open, the open, the refused select, the state set and the accepted select.
    EXPECT_EQ(hosted::campin::Records().size(), 5u);
    // A refused open is still traced, marked "refused".
    EXPECT_EQ(hosted::peers::TraceLines("PIN1:").at(0), "Open(access 0xC0000000, share 0) refused");
    CloseHandle(h);
}

} // namespace
