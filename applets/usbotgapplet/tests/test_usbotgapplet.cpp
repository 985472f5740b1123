// The USB OTG port applet driven through the control panel as a user would: the mode and speed shown, what OK writes, the reload through "OTG1:", and the save-and-reboot prompt.
#include "applet_test.h"
#include "usbotgapplet_res.h"

#include <hosted/boardlib.h>
#include <hosted/otg.h>
#include <hosted/peertrace.h>

#include <string>
#include <vector>

namespace {

using namespace applet_test;
namespace otg = hosted::otg;
namespace boardlib = hosted::boardlib;

// The three key paths match the ones the applet reads and writes, so the test can set up and check
// the values behind the dialog.
const char16_t kOtgKey[] = u"drivers\\BuiltIn\\OTG";
const char16_t kHostKey[] = u"drivers\\BuiltIn\\OTG\\HCD";
const char16_t kDeviceKey[] = u"drivers\\BuiltIn\\OTG\\UsbFn";
// The dialog's title; OpenApplet, EndCode and FindDialog find the applet's dialog by it.
const char16_t kCaption[] = u"USB OTG Management";
const char16_t kName[] = u"USB-OTG Properties";
const int kRadios[] = {IDC_MODE_OTG, IDC_MODE_HOST, IDC_MODE_DEVICE};

class UsbOtgApplet : public PanelTest {
protected:
    void SetUp() override
    {
        // BootModule reads withOtg here, so a derived fixture has to set it in its constructor,
        // which runs before SetUp.
        BootModule(withOtg);
        // Clears the board-library calls made while booting, so boardlib::Calls() shows only what
        // the test itself causes.
        boardlib::ClearCalls();
    }

    HWND Open() { return OpenApplet(u"usbotgapplet", kCaption); }

    // The selected radio button, 0 when none.
    int Mode(HWND dialog)
    {
        // With two boxes checked, the first one sets selected to its id and the second sets it to
        // -1, which stays -1. A test can therefore tell "none" (0) from "more than one" (-1).
        int selected = 0;
        for (int id : kRadios)
            if (Check(dialog, id) == BST_CHECKED)
                selected = selected ? -1 : id;
        return selected;
    }

    // The text form of the OTG key, taken before and after a step to show that the step wrote
    // nothing.
    std::string Settings() { return hosted::registry::Dump(HKEY_LOCAL_MACHINE, kOtgKey); }

    bool withOtg = true;
};

// The stored mode selects a radio button and the speed of the side it uses.
struct LoadCase {
    const char *what;
    std::optional<DWORD> mode;
    std::optional<DWORD> hostSpeed, deviceSpeed; // nullopt: value missing
    // The expected radio id and check state of the high-speed box.
    int radio;
    int box;
};

TEST_F(UsbOtgApplet, ShowsTheStoredModeAndTheSpeedOfItsSide)
{
    // Only the low byte of the stored mode decides. 0x105 has low byte 5, so it shows device with
    // the UsbFn speed 1 (checked). 0x107 has low byte 7, so it falls back to OTG with the host
    // speed 0 (unchecked). A missing mode reads as 0, which is host.
    const LoadCase cases[] = {
        {"OTG", 3, 0, 1, IDC_MODE_OTG, BST_UNCHECKED},
        {"host only", 0, 1, 0, IDC_MODE_HOST, BST_CHECKED},
        {"device only", 0x20005, 1, 0, IDC_MODE_DEVICE, BST_UNCHECKED},
        {"low byte 5", 0x105, 0, 1, IDC_MODE_DEVICE, BST_CHECKED},
        {"another low byte", 0x107, 0, 1, IDC_MODE_OTG, BST_UNCHECKED},
        {"mode missing", std::nullopt, 0, 1, IDC_MODE_HOST, BST_UNCHECKED},
        {"speed missing", 0, std::nullopt, 0, IDC_MODE_HOST, BST_CHECKED},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes or deletes its values, so no value is left over from the previous case.
        c.mode ? WriteDword(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG", *c.mode)
               : DeleteValue(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG");
        c.hostSpeed ? WriteDword(HKEY_LOCAL_MACHINE, kHostKey, u"HighSpeed", *c.hostSpeed)
                    : DeleteValue(HKEY_LOCAL_MACHINE, kHostKey, u"HighSpeed");
        WriteDword(HKEY_LOCAL_MACHINE, kDeviceKey, u"HighSpeed", *c.deviceSpeed);
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Mode(dialog), c.radio);
        EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), c.box);
        // Cancel ends each case without a save, so the next case starts from the values it wrote.
        End(dialog, IDCANCEL);
    }

    // A side whose key is missing shows high speed.
    WriteDword(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG", 0);
    // The host key no longer opens, so ReadHighSpeed fails, but OtgLoadSettings starts from 1 and
    // the box is checked.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHostKey);
    HWND dialog = Open();
    EXPECT_EQ(Mode(dialog), IDC_MODE_HOST);
    EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), BST_CHECKED);
    End(dialog, IDCANCEL);

    // Without the driver's key nothing is selected.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kOtgKey);
    dialog = Open();
    EXPECT_EQ(Mode(dialog), 0);
    EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), BST_UNCHECKED);
    End(dialog, IDOK);
    HKEY key;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOtgKey, 0, 0, &key), ERROR_SUCCESS);
}

TEST_F(UsbOtgApplet, SwitchingModesShowsTheSpeedOfTheNewSideWithoutWriting)
{
    WriteDword(HKEY_LOCAL_MACHINE, kHostKey, u"HighSpeed", 0);
    WriteDword(HKEY_LOCAL_MACHINE, kDeviceKey, u"HighSpeed", 1);
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // Picture records the dialog as the user sees it.
    Picture(dialog, "usbotgapplet");
    EXPECT_EQ(Mode(dialog), IDC_MODE_OTG);
    std::string before = Settings();
    unsigned flushes = hosted::registry::FlushCount();

    // Each radio shows the speed of its own side. Device reads UsbFn, which is 1, so the box is
    // checked. Host and OTG both read HCD, which is 0, so it is unchecked.
    const std::pair<int, int> steps[] = {
        {IDC_MODE_DEVICE, BST_CHECKED},
        {IDC_MODE_HOST, BST_UNCHECKED},
        {IDC_MODE_DEVICE, BST_CHECKED},
        {IDC_MODE_OTG, BST_UNCHECKED},
    };
    for (auto [radio, box] : steps) {
        Click(dialog, radio);
        EXPECT_EQ(Mode(dialog), radio);
        EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), box) << radio;
    }
    // The user's own change of the box is replaced by the side's value.
    Click(dialog, IDC_HIGH_SPEED);
    EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), BST_CHECKED);
    Click(dialog, IDC_MODE_HOST);
    EXPECT_EQ(Check(dialog, IDC_HIGH_SPEED), BST_UNCHECKED);

    End(dialog, IDCANCEL);
    EXPECT_EQ(EndCode(kCaption), IDCANCEL);
    // Cancel leaves the key text, the flush count and the OTG driver records unchanged.
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(hosted::registry::FlushCount(), flushes);
    EXPECT_TRUE(otg::Records().empty());
}

// What OK writes for each mode, with the high-speed box cleared.
struct SaveCase {
    int radio;
    DWORD mode, dynamicClientLoad;
    bool hostWritten, deviceWritten;
};

TEST_F(UsbOtgApplet, OkWritesOnlyTheKeysOfTheChosenMode)
{
    const SaveCase cases[] = {
        {IDC_MODE_OTG, 3, 1, true, true},
        {IDC_MODE_HOST, 0, 0, true, false},
        {IDC_MODE_DEVICE, 0x20005, 1, false, true},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.radio);
        // Speeds start at 7 and DynamicClientLoad at 9, so a value that was written reads 0 or 1,
        // while one left untouched stays 7.
        WriteDword(HKEY_LOCAL_MACHINE, kHostKey, u"HighSpeed", 7);
        WriteDword(HKEY_LOCAL_MACHINE, kDeviceKey, u"HighSpeed", 7);
        WriteDword(HKEY_LOCAL_MACHINE, kOtgKey, u"DynamicClientLoad", 9);
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        Click(dialog, c.radio);
        // Clears the box if the chosen side's stored speed checked it, so every written HighSpeed
        // is 0.
        if (Check(dialog, IDC_HIGH_SPEED) == BST_CHECKED)
            Click(dialog, IDC_HIGH_SPEED);
        unsigned flushes = hosted::registry::FlushCount();
        // Cancel at the reboot prompt keeps BoardSaveRegistry and BoardReboot out of the check.
        gwes::ScriptMessageBoxAnswers({IDCANCEL});
        End(dialog, IDOK);
        EXPECT_EQ(EndCode(kCaption), IDOK);
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG"), c.mode);
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kOtgKey, u"DynamicClientLoad"), c.dynamicClientLoad);
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kHostKey, u"HighSpeed"), c.hostWritten ? 0u : 7u);
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kDeviceKey, u"HighSpeed"), c.deviceWritten ? 0u : 7u);
        // One flush for the OTG key plus one per side written. OTG mode gives 1 + 1 + 1 = 3; host
        // or device mode gives 2.
        EXPECT_EQ(hosted::registry::FlushCount() - flushes, 1u + c.hostWritten + c.deviceWritten);
    }
}

TEST_F(UsbOtgApplet, OkReloadsThenSavesTheRegistryAndRebootsWhenTheUserAgrees)
{
    HWND owner = nullptr;
    // The hook runs while the prompt is shown. It records the frame's owner window at that moment
    // and answers OK.
    gwes::SetMessageBoxHook([&](const gwes::MessageBoxRecord &) -> std::optional<int> {
        owner = gwes::FindTopLevel(kName, kName, panel->ProcessId());
        return IDOK;
    });
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, IDC_MODE_DEVICE);
    hosted::peers::ClearTrace();
    End(dialog, IDOK);

    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Need to save registry and reboot to change settings. Do this now?");
    EXPECT_EQ(boxes[0].caption, u"USB: Save and Reboot");
    EXPECT_EQ(boxes[0].style, UINT(MB_OKCANCEL));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(boxes[0].owner, owner); // the frame's hidden owner window
    EXPECT_EQ(boxes[0].answer, IDOK);

    // The driver reloaded with the new values in place, then the registry
    // saved with them and the board restarted; the dialog then closes.
    auto records = otg::Records();
    // The four records are the open of "OTG1:", the two load controls and the close.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].share, DWORD(FILE_SHARE_READ));
    // The load controls carry 0 and then 1, each as a little-endian DWORD.
    EXPECT_EQ(records[1].input, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(records[2].input, (std::vector<uint8_t>{1, 0, 0, 0}));
    // The device mode 0x20005 was already in the registry at the first control, because the save
    // runs before the reload.
    EXPECT_NE(records[1].settings.find("\"OTG\"=dword:00020005"), std::string::npos);
    auto calls = boardlib::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "BoardSaveRegistry");
    EXPECT_NE(calls[0].registryDump.find("\"OTG\"=dword:00020005"), std::string::npos);
    EXPECT_EQ(calls[1].name, "BoardReboot");
    EXPECT_EQ(calls[1].args, std::vector<DWORD>{0});
    std::vector<std::string> order;
    // Keeps only the driver and board-library lines and cuts each at '(' so that just the call
    // names are compared.
    for (const std::string &line : hosted::peers::TraceLines())
        if (line.rfind("OTG1: ", 0) == 0 || line.rfind("boardlib: ", 0) == 0)
            order.push_back(line.substr(0, line.find('(')));
    EXPECT_EQ(order, (std::vector<std::string>{"OTG1: Open", "OTG1: IOControl", "OTG1: IOControl",
                                               "OTG1: Close", "boardlib: BoardSaveRegistry",
                                               "boardlib: BoardReboot"}));
    EXPECT_EQ(EndCode(kCaption), IDOK);
    // After the reboot call the dialog still ends with IDOK and is gone.
    EXPECT_EQ(FindDialog(kCaption), nullptr);
}

TEST_F(UsbOtgApplet, CancelOnThePromptKeepsTheValuesAndTheReload)
{
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, IDC_MODE_HOST);
    gwes::ScriptMessageBoxAnswers({IDCANCEL});
    End(dialog, IDOK);
    EXPECT_EQ(gwes::MessageBoxes().size(), 1u);
    // The save and the reload happen before the prompt, so answering Cancel undoes neither of
    // them.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG"), 0u);
    EXPECT_EQ(otg::Records().size(), 4u);
    EXPECT_TRUE(otg::FunctionDriverLoaded());
    EXPECT_TRUE(boardlib::Calls().empty());
    EXPECT_EQ(EndCode(kCaption), IDOK);
    EXPECT_EQ(FindDialog(kCaption), nullptr);
}

TEST_F(UsbOtgApplet, TheCloseBoxEndsWithZeroAndWritesNothing)
{
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, IDC_MODE_DEVICE);
    Click(dialog, IDC_HIGH_SPEED);
    std::string before = Settings();
    ASSERT_TRUE(gwes::CloseBox(dialog));
    // WM_CLOSE arrives with wParam 0, and the dialog procedure ends with that value, so the close
    // box gives 0 rather than IDCANCEL.
    ASSERT_EQ(panel->WaitDone(), LONG_PTR(0));
    EXPECT_EQ(EndCode(kCaption), 0);
    // The clicked radio and box were never saved.
    EXPECT_EQ(Settings(), before);
    EXPECT_TRUE(otg::Records().empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    EXPECT_TRUE(boardlib::Calls().empty());
}

class UsbOtgAppletWithoutOtg : public UsbOtgApplet {
protected:
    // Runs before SetUp, so BootModule gets false.
    UsbOtgAppletWithoutOtg() { withOtg = false; }
};

TEST_F(UsbOtgAppletWithoutOtg, OkSavesWithoutPromptOrReboot)
{
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, IDC_MODE_DEVICE);
    // With the module booted without OTG, the applet finds no "OTG1:" to open, so it skips the
    // reload and the prompt but still saves.
    End(dialog, IDOK);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kOtgKey, u"OTG"), 0x20005u);
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    EXPECT_TRUE(boardlib::Calls().empty());
    EXPECT_EQ(EndCode(kCaption), IDOK);
}

} // namespace
