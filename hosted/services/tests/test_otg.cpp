// Conformance tests of the USB OTG driver stand-in "OTG1:": load requests with the settings then, scripted answers, other codes refused.
#include <devload.h>
#include <hosted/otg.h>
#include <hosted/peertrace.h>
#include <hosted/registry.h>
#include <usbotg.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosted::otg::Record;

class Otg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // OTG=dword:3 is the setting the first load records; DefaultClientDriver is recorded
        // alongside it.
        ASSERT_TRUE(hosted::registry::LoadText(
            "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\OTG]\n"
            "\"Dll\"=\"usbotg.dll\"\n\"Prefix\"=\"OTG\"\n\"Index\"=dword:1\n\"OTG\"=dword:3\n"
            "[HKEY_LOCAL_MACHINE\\Drivers\\USB\\FunctionDrivers]\n"
            "\"DefaultClientDriver\"=\"RNDIS\"\n",
            "otg", nullptr));
        ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\OTG", nullptr, 0, nullptr), nullptr);
        // Opened with no access and read sharing, as the first record checks.
        h = CreateFileW(u"OTG1:", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(h); }

    // One load request as the applets make it; the output, 0xFF if unwritten.
    DWORD Load(DWORD load, BOOL expected)
    {
        // 0xFF stays in out when the device writes nothing, as a scripted answer without output
        // shows.
        DWORD out = 0xFF, returned = 0;
        // Each load passes a 4-byte input and a 4-byte output.
        EXPECT_EQ(DeviceIoControl(h, IOCTL_OTG_USBFN_LOAD, &load, 4, &out, 4, &returned, nullptr),
                  expected);
        return out;
    }

    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(Otg, AnswersLoadRequestsAndKeepsTheSettingsThen)
{
    // A load of 0 is answered with 1 and leaves the function driver unloaded.
    EXPECT_EQ(Load(0, TRUE), 1u);
    EXPECT_FALSE(hosted::otg::FunctionDriverLoaded());
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"drivers\\BuiltIn\\OTG", 0, 0, &key), ERROR_SUCCESS);
    // Changed between the two requests, so the second record must show the new value.
    DWORD mode = 0x20005;
    RegSetValueExW(key, u"OTG", 0, REG_DWORD, reinterpret_cast<BYTE *>(&mode), 4);
    RegCloseKey(key);
    // A load of 1 loads the function driver.
    EXPECT_EQ(Load(1, TRUE), 1u);
    EXPECT_TRUE(hosted::otg::FunctionDriverLoaded());

    auto records = hosted::otg::Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, Record::Kind::Open);
    EXPECT_EQ(records[0].access, 0u);
    EXPECT_EQ(records[0].share, static_cast<DWORD>(FILE_SHARE_READ));
    // The load code as the trace prints it.
    EXPECT_EQ(records[1].code, 0x2A0430u);
    EXPECT_EQ(records[1].input, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(records[1].inSize, 4u);
    EXPECT_EQ(records[1].outSize, 4u);
    // Each request keeps a text snapshot of the registry settings in force when it came.
    EXPECT_NE(records[1].settings.find("\"DefaultClientDriver\"=\"RNDIS\""), std::string::npos);
    EXPECT_NE(records[1].settings.find("\"OTG\"=dword:00000003"), std::string::npos)
        << records[1].settings;
    EXPECT_NE(records[2].settings.find("\"OTG\"=dword:00020005"), std::string::npos);
    // Each load traces its input and its output as "in -> out".
    EXPECT_EQ(hosted::peers::TraceLines("OTG1:"),
              (std::vector<std::string>{"Open(access 0x0, share 1)",
                                        "IOControl(0x2A0430, in 4, out 4) 0 -> 1",
                                        "IOControl(0x2A0430, in 4, out 4) 1 -> 1"}));
}

TEST_F(Otg, ScriptedAnswersThenTheDefault)
{
    // Three answers in order: fail with output 1, succeed with 0, succeed without writing; once
    // they are used up, the default answer applies.
    hosted::otg::ScriptAnswers({{FALSE, 1}, {TRUE, 0}, {TRUE, std::nullopt}});
    EXPECT_EQ(Load(0, FALSE), 1u);
    // The device starts with the function driver loaded, and the failed load of 0 leaves it so.
    EXPECT_TRUE(hosted::otg::FunctionDriverLoaded()); // a failed request changes nothing
    EXPECT_EQ(Load(0, TRUE), 0u);
    // No output is written, so the 0xFF sentinel comes back.
    EXPECT_EQ(Load(1, TRUE), 0xFFu);
    // The script is used up, so the default answer 1 is given.
    EXPECT_EQ(Load(1, TRUE), 1u);
    EXPECT_EQ(hosted::peers::TraceLines("OTG1:").at(1), "IOControl(0x2A0430, in 4, out 4) 0 -> 1 FALSE");
    // An answer without output traces nothing after the arrow.
    EXPECT_EQ(hosted::peers::TraceLines("OTG1:").at(3), "IOControl(0x2A0430, in 4, out 4) 1 ->");
}

TEST_F(Otg, RefusesOtherCodesAndBadInput)
{
    DWORD in = 1, out = 0, returned;
    SetLastError(0);
    // A code other than the load code fails with error 50.
    EXPECT_FALSE(DeviceIoControl(h, 0x2A0434, &in, 4, &out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), 50u);
    // A 2-byte input is too short for the load value.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_OTG_USBFN_LOAD, &in, 2, &out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    in = 2;
    // A load value of 2 is refused too; its error is not checked.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_OTG_USBFN_LOAD, &in, 4, &out, 4, &returned, nullptr));
    // The Open and the three refused requests.
    EXPECT_EQ(hosted::otg::Records().size(), 4u);
    EXPECT_TRUE(CloseHandle(h));
    // Keeps TearDown from closing the same handle a second time.
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(hosted::otg::Records().back().kind, Record::Kind::Close);
}

} // namespace
