// Conformance tests of the boardlib stand-in: loaded by name, calls recorded in order, register writes to the video decoder, absence through the loader.
#include <boardlib.h>
#include <hosted/board.h>
#include <hosted/boardlib.h>
#include <hosted/loader.h>
#include <hosted/peertrace.h>
#include <hosted/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosted::boardlib::Call;

class BoardLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::board::Build();
        module = LoadLibraryW(u"boardlib.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        begin = Bind<BOOL (*)()>(u"BoardI2cBegin");
        start = Bind<BOOL (*)()>(u"BoardI2cStart");
        address = Bind<BOOL (*)(DWORD, DWORD)>(u"BoardI2cSendAddress");
        send = Bind<BOOL (*)(DWORD)>(u"BoardI2cSendByte");
        stop = Bind<BOOL (*)()>(u"BoardI2cStop");
        ASSERT_TRUE(begin && start && address && send && stop);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    template <class F>
    F Bind(const char16_t *name)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
    }

    // One register write as a program makes it, through the bound exports.
    void WriteRegister(DWORD addressByte, DWORD reg, DWORD value)
    {
        begin();
        start();
        address(addressByte, 0);
        send(reg);
        send(value);
        stop();
    }

    HMODULE module = nullptr;
    BOOL (*begin)() = nullptr;
    BOOL (*start)() = nullptr;
    BOOL (*address)(DWORD, DWORD) = nullptr;
    BOOL (*send)(DWORD) = nullptr;
    BOOL (*stop)() = nullptr;
};

TEST_F(BoardLib, RegisterWriteReachesTheDecoderAndIsRecorded)
{
    EXPECT_EQ(hosted::boardlib::DecoderRegister(9), 0x80);
    EXPECT_EQ(hosted::boardlib::DecoderRegister(11), 0x00);
    WriteRegister(0xB8, 9, 136);
    EXPECT_EQ(hosted::boardlib::DecoderRegister(9), 136);
    EXPECT_EQ(hosted::boardlib::Calls(),
              (std::vector<Call>{{60, "BoardI2cBegin", {}, ""},
                                 {63, "BoardI2cStart", {}, ""},
                                 {70, "BoardI2cSendAddress", {0xB8, 0}, ""},
                                 {66, "BoardI2cSendByte", {9}, ""},
                                 {66, "BoardI2cSendByte", {136}, ""},
                                 {69, "BoardI2cStop", {}, ""}}));
    EXPECT_EQ(hosted::peers::TraceLines("boardlib"),
              (std::vector<std::string>{"BoardI2cBegin()", "BoardI2cStart()",
                                        "BoardI2cSendAddress(184, 0)", "BoardI2cSendByte(9)",
                                        "BoardI2cSendByte(136)", "BoardI2cStop()"}));

    // Tests preset the decoder; a later write of the same register wins.
    hosted::boardlib::SetDecoderRegister(12, 7);
    EXPECT_EQ(hosted::boardlib::DecoderRegister(12), 7);
    WriteRegister(0xB8, 12, 255);
    EXPECT_EQ(hosted::boardlib::DecoderRegister(12), 255);
}

// Only a whole sequence to a device that answers writes: each broken one
// leaves the decoder alone.  Steps: B begin, S start, A address 0xB8 for
// writing, a address 0xBA (no device), r address 0xB8 for reading, D data
// bytes 10 and 0x11, P stop.
TEST_F(BoardLib, IncompleteSequencesWriteNothing)
{
    for (const char *steps : {"SADP", "BADP", "BSDP", "BSaDP", "BSrDP", "BSAD"}) {
        SCOPED_TRACE(steps);
        for (const char *step = steps; *step; ++step) {
            switch (*step) {
            case 'B': EXPECT_TRUE(begin()); break;
            case 'S': EXPECT_EQ(start(), steps[0] == 'B'); break;
            case 'A': EXPECT_EQ(address(0xB8, 0), steps[1] == 'S'); break;
            case 'a': EXPECT_FALSE(address(0xBA, 0)); break;
            case 'r': EXPECT_TRUE(address(0xB8, 1)); break;
            case 'D': {
                bool addressed = std::string(steps).starts_with("BSA");
                EXPECT_EQ(send(10), addressed);
                EXPECT_EQ(send(0x11), addressed);
                break;
            }
            case 'P': stop(); break;
            }
        }
        EXPECT_EQ(hosted::boardlib::DecoderRegister(10), 0x80);
        EXPECT_EQ(hosted::boardlib::DecoderRegister(0x11), 0x00);
    }
    // A begin drops the sequence left without a stop.
    EXPECT_TRUE(begin());
    EXPECT_FALSE(stop());
    EXPECT_EQ(hosted::boardlib::DecoderRegister(10), 0x80);
}

// The I2C console reads what boardlib wrote, through the bus driver's
// register pointer: the decoder is an ordinary register device.
TEST_F(BoardLib, DecoderKeepsItsRegisterPointerLikeAnyRegisterDevice)
{
    WriteRegister(0xB8, 10, 0x42);
    begin();
    start();
    address(0xB8, 0);
    send(200); // pointer only
    EXPECT_TRUE(stop());
    EXPECT_EQ(hosted::boardlib::DecoderRegister(10), 0x42);
    EXPECT_EQ(hosted::boardlib::DecoderRegister(200), 0x00);
}

TEST_F(BoardLib, RegistrySaveRebootAndLevelSetters)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", 0, nullptr, 0, 0,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD level = 60;
    RegSetValueExW(key, u"Brightness", 0, REG_DWORD, reinterpret_cast<BYTE *>(&level), 4);
    RegCloseKey(key);

    auto setBacklight = Bind<PFN_SET_INTENSITY>(u"SetBacklightIntensity");
    auto setContrast = Bind<PFN_SET_INTENSITY>(u"SetContrastIntensity");
    ASSERT_NE(setBacklight, nullptr);
    ASSERT_NE(setContrast, nullptr);
    setBacklight(60, 0);
    setContrast(40, 1);
    EXPECT_TRUE(Bind<BOOL (*)()>(u"BoardSaveRegistry")());
    EXPECT_TRUE(Bind<BOOL (*)(DWORD)>(u"BoardReboot")(0));

    auto calls = hosted::boardlib::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Call{0, "SetBacklightIntensity", {60, 0}, ""}));
    EXPECT_EQ(calls[1], (Call{0, "SetContrastIntensity", {40, 1}, ""}));
    EXPECT_EQ(calls[2].ordinal, 80u);
    EXPECT_NE(calls[2].registryDump.find("[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
                                         "\"Brightness\"=dword:0000003c"),
              std::string::npos)
        << calls[2].registryDump;
    EXPECT_EQ(calls[3], (Call{91, "BoardReboot", {0}, ""}));
    hosted::boardlib::ClearCalls();
    EXPECT_TRUE(hosted::boardlib::Calls().empty());
}

TEST_F(BoardLib, AbsenceThroughTheLoader)
{
    hosted::loader::SetExportAbsent(u"boardlib.dll", "SetContrastIntensity", true);
    EXPECT_EQ(GetProcAddressW(module, u"SetContrastIntensity"), nullptr);
    EXPECT_NE(GetProcAddressW(module, u"SetBacklightIntensity"), nullptr);
    // Exports are by name only.
    EXPECT_EQ(GetProcAddressW(module, reinterpret_cast<LPCWSTR>(uintptr_t(80))), nullptr);

    hosted::loader::SetLibraryAbsent(u"boardlib.dll", true);
    EXPECT_EQ(LoadLibraryW(u"boardlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    hosted::loader::SetLibraryAbsent(u"boardlib.dll", false);
    HMODULE again = LoadLibraryW(u"BoardLib.dll");
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
}

} // namespace
