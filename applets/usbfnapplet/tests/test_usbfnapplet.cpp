// The USB function-driver applet driven through the control panel as a user would: the panel's messages, the dialog, the registry it saves and the reload through "OTG1:".
#include "applet_test.h"
#include "usbfnapplet_res.h"

#include <cpl.h>
#include <hosted/debug.h>
#include <hosted/loader.h>
#include <hosted/otg.h>
#include <hosted/process.h>
#include <usbotg.h>

#include <cstring>
#include <vector>

namespace {

using namespace applet_test;
using hosted::controlpanel::Message;
namespace otg = hosted::otg;
namespace debug = hosted::debug;

// Drives the USB function-driver applet end to end through a hosted control panel and checks what
// it answers, shows and stores. The UsbFnApplet fixture boots the hosted module, starts the panel,
// loads the applet and opens its dialog. Each test then reads the dialog's controls, the registry
// under kBase, the records of requests sent to the OTG device and the debug output. Tests end
// every dialog they open with End, so the next Open in the same test starts with no dialog
// showing. A second fixture boots with BootModule(false), under which opening OTG1: fails.
const char16_t kBase[] = u"Drivers\\USB\\FunctionDrivers";
const char16_t kCaption[] = u"USB Function Driver Management";
const char16_t kName[] = u"USB Function Driver Properties";

// Builds the path of one function's subkey under kBase; for example, Sub(u"RNDIS") gives
// Drivers\USB\FunctionDrivers\RNDIS.
std::u16string Sub(const char16_t *name)
{
    return std::u16string(kBase) + u"\\" + name;
}

class UsbFnApplet : public PanelTest {
protected:
    // Boots the module before each test, so registry writes at the start of a test are made on top
    // of the freshly booted keys.
    void SetUp() override { BootModule(); }

    // The ASSERT here returns only from this helper, not from the calling test, so a failed load
    // still lets the test go on to its own checks.
    void LoadApplet()
    {
        StartPanel();
        ASSERT_TRUE(panel->Load(u"usbfnapplet"));
    }

    // Finds the dialog by the caption that the resource gives it; tests treat nullptr as a failed
    // opening.
    HWND Open() { return OpenApplet(u"usbfnapplet", kCaption); }

    HWND List(HWND dialog) { return gwes::FindControl(dialog, IDC_CLIENT_DRIVER); }

    // A text dump of everything under kBase, compared whole to prove that nothing was written.
    std::string Settings() { return hosted::registry::Dump(HKEY_LOCAL_MACHINE, kBase); }
};

TEST_F(UsbFnApplet, AnswersThePanelAndDescribesItself)
{
    LoadApplet();
    auto messages = panel->Messages();
    // Loading sends three messages in order, and CPL_GETCOUNT answering 1 means a single applet,
    // which is then queried as index 0.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, UINT(CPL_INIT));
    EXPECT_EQ(messages[0].result, 1);
    EXPECT_EQ(messages[1].message, UINT(CPL_GETCOUNT));
    EXPECT_EQ(messages[1].result, 1);
    EXPECT_EQ(messages[2].message, UINT(CPL_NEWINQUIRE));
    EXPECT_EQ(messages[2].lParam1, 0);
    EXPECT_EQ(messages[2].result, 0);
    ASSERT_TRUE(messages[2].info);
    const NEWCPLINFOW &info = *messages[2].info;
    EXPECT_TRUE(messages[2].infoTaken);
    EXPECT_EQ(info.dwSize, sizeof(NEWCPLINFOW));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.dwHelpContext, 0u);
    // lData comes back as lParam2 of CPL_STOP and CPL_DBLCLK below, so those checks must change
    // together with this one.
    EXPECT_EQ(info.lData, 13);
    EXPECT_NE(info.hIcon, nullptr);
    EXPECT_EQ(std::u16string(info.szName), kName);
    // The description is longer than the record's 64 characters: cut to 63.
    std::u16string description = u"Select and configure default usbfunction function for your device.";
    ASSERT_GT(description.size(), 63u);
    EXPECT_EQ(std::u16string(info.szInfo), description.substr(0, 63));
    EXPECT_EQ(info.szHelpFile[0], 0);

    // The other messages do nothing; an inquiry without a record answers 1.
    auto cpl = reinterpret_cast<APPLET_PROC>(GetProcAddressW(panel->Module(), u"CPlApplet"));
    ASSERT_NE(cpl, nullptr);
    EXPECT_EQ(cpl(panel->Window(), CPL_NEWINQUIRE, 0, 0), 1);
    for (UINT message : {UINT(CPL_INQUIRE), UINT(CPL_SELECT), 99u})
        EXPECT_EQ(cpl(panel->Window(), message, 0, 0), 0) << message;

    ASSERT_TRUE(panel->Unload());
    messages = panel->Messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3].message, UINT(CPL_STOP));
    EXPECT_EQ(messages[3].lParam2, 13);
    EXPECT_EQ(messages[3].result, 0);
    EXPECT_EQ(messages[4].message, UINT(CPL_EXIT));
    EXPECT_EQ(messages[4].result, 0);
    // After Unload, the panel's process holds no reference to the module, so STOP and EXIT are the
    // last calls the applet sees.
    EXPECT_EQ(hosted::loader::RefCount(u"usbfnapplet", *hosted::FindProcess(panel->ProcessId())), 0u);
}

TEST_F(UsbFnApplet, EachOpeningMakesAndRemovesItsHiddenOwner)
{
    LoadApplet();
    // Two runs check that a new owner is made after the first one has been removed.
    for (int run = 0; run < 2; ++run) {
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        // The owner is found by both its title and its class, kName, within the panel's process.
        HWND owner = gwes::FindTopLevel(kName, kName, panel->ProcessId());
        ASSERT_NE(owner, nullptr);
        auto ownerInfo = gwes::Describe(owner);
        EXPECT_FALSE(ownerInfo->visible);
        EXPECT_FALSE(ownerInfo->enabled);
        EXPECT_EQ(ownerInfo->style & WS_DISABLED, DWORD(WS_DISABLED));
        EXPECT_EQ(gwes::Describe(dialog)->owner, owner);
        // Centred on the owner, which covers the screen.
        RECT r = gwes::Describe(dialog)->rect;
        // For example, a dialog 300 wide gives left 250 on the 800-wide screen, with integer
        // division rounding down.
        EXPECT_EQ(r.left, (800 - (r.right - r.left)) / 2);
        EXPECT_EQ(r.top, (480 - (r.bottom - r.top)) / 2);
        if (run == 0)
            Picture(dialog, "usbfnapplet");
        End(dialog, IDCANCEL);
        // The owner is searched by title alone here, so a leftover owner of any class would fail
        // this check.
        EXPECT_EQ(gwes::FindTopLevel(kName, std::nullopt, panel->ProcessId()), nullptr);
    }
    auto messages = panel->Messages();
    // Each opening adds one CPL_DBLCLK to the three load messages, which makes five in all.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3].message, UINT(CPL_DBLCLK));
    EXPECT_EQ(messages[3].lParam1, 0);
    EXPECT_EQ(messages[3].lParam2, 13);
    EXPECT_EQ(messages[3].result, 0);
}

TEST_F(UsbFnApplet, ADialogLargerThanItsOwnerOpensAtTheCorner)
{
    // At 200 by 120 the dialog no longer fits, so centring would give negative coordinates; the
    // test expects it at 0,0 instead.
    gwes::SetScreenSize(200, 120);
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    RECT r = gwes::Describe(dialog)->rect;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    End(dialog, IDCANCEL);
}

TEST_F(UsbFnApplet, AFailedOpeningLeavesTheNextOneWorking)
{
    LoadApplet();
    for (gwes::Call failure : {gwes::Call::CreateWindow, gwes::Call::RegisterClass}) {
        // Each pass makes the next CreateWindow or RegisterClass fail once; the opening must then
        // return 0 and leave neither a dialog nor an owner behind.
        gwes::FailNext(failure);
        panel->Open();
        ASSERT_EQ(panel->WaitDone(), LONG_PTR(0));
        EXPECT_EQ(FindDialog(kCaption), nullptr);
        EXPECT_EQ(gwes::FindTopLevel(kName, std::nullopt, panel->ProcessId()), nullptr);

        // The next opening, with no failure armed, must work, which shows that the failed attempt
        // left nothing half made.
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        End(dialog, IDCANCEL);
    }
}

// Which item the stored client driver selects.
struct SelectionCase {
    // The label passed to SCOPED_TRACE, so that a failure names its case.
    const char *what;
    std::vector<const char16_t *> subkeys; // in creation order
    std::optional<std::u16string> value;   // REG_SZ; nullopt: missing
    DWORD otherType;                       // nonzero: stored with this type instead
    // The list index expected after opening, or CB_ERR when nothing may be selected.
    int selected;
};

TEST_F(UsbFnApplet, SelectsTheStoredClientDriver)
{
    // 300 characters take 602 bytes with the terminator, more than the applet's 512-byte read, so
    // the query fails and nothing is selected.
    const std::u16string longName(300, u'A');
    // A key name at its longest, 255 characters: stored with its terminator
    // the value fills the whole 512-byte read.
    const std::u16string longest(255, u'B');
    // The prefix cases select the item that begins with the value; for example, "Mass" picks
    // Mass_Storage_Class at index 2.
    const SelectionCase cases[] = {
        {"exact", {u"Serial_Class", u"RNDIS", u"Mass_Storage_Class"}, u"RNDIS", 0, 1},
        {"case ignored", {u"Serial_Class", u"RNDIS", u"Mass_Storage_Class"}, u"mass_storage_class", 0, 2},
        {"prefix", {u"Serial_Class", u"RNDIS", u"Mass_Storage_Class"}, u"Mass", 0, 2},
        {"prefix, first item", {u"Serial_Class", u"RNDIS"}, u"serial", 0, 0},
        {"missing name", {u"Serial_Class", u"RNDIS"}, u"Printer", 0, CB_ERR},
        {"no value", {u"Serial_Class", u"RNDIS"}, std::nullopt, 0, CB_ERR},
        {"not REG_SZ", {u"Serial_Class", u"RNDIS"}, u"RNDIS", REG_MULTI_SZ, CB_ERR},
        {"longer than the buffer", {u"Serial_Class", u"RNDIS"}, longName, 0, CB_ERR},
        {"the longest key name", {u"Serial_Class", longest.c_str()}, longest, 0, 1},
        // The prefix search alone would find "RNDIS_Ex" first.
        {"exact before prefix", {u"Serial_Class", u"RNDIS_Ex", u"RNDIS"}, u"RNDIS", 0, 2},
    };
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.what);
        HKEY base;
        // Each case rebuilds the base key and its subkeys before opening the dialog.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kBase);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, 0, nullptr, &base, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(base);
        for (const char16_t *name : c.subkeys)
            WriteDword(HKEY_LOCAL_MACHINE, Sub(name).c_str(), u"CompositeFn_Disable", 0);
        if (c.value)
            Write(HKEY_LOCAL_MACHINE, kBase, u"DefaultClientDriver", c.otherType ? c.otherType : REG_SZ,
                  c.value->c_str(), DWORD((c.value->size() + 1) * 2));

        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        std::vector<std::u16string> names(c.subkeys.begin(), c.subkeys.end());
        // The list holds the subkeys in creation order, not sorted, since the combo box has no
        // CBS_SORT.
        EXPECT_EQ(gwes::Items(List(dialog)), names);
        EXPECT_EQ(gwes::Selection(List(dialog)), c.selected);
        End(dialog, IDCANCEL);
    }
}

TEST_F(UsbFnApplet, BoxesShowWhichFunctionsTheCompositeDeviceIncludes)
{
    // RNDIS left out, mass storage without a value (included), no serial subkey.
    WriteDword(HKEY_LOCAL_MACHINE, Sub(u"RNDIS").c_str(), u"CompositeFn_Disable", 1);
    DeleteValue(HKEY_LOCAL_MACHINE, Sub(u"Mass_Storage_Class").c_str(), u"CompositeFn_Disable");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, Sub(u"Serial_Class").c_str());
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Check(dialog, IDC_RNDIS), BST_UNCHECKED);
    EXPECT_EQ(Check(dialog, IDC_MASS_STORAGE), BST_CHECKED);
    // A stored 1 unchecks a box, a missing value reads as 0 and checks it, and a missing subkey
    // leaves its box unchecked.
    EXPECT_EQ(Check(dialog, IDC_SERIAL), BST_UNCHECKED);
    // Serial_Class was deleted, so only the two remaining subkeys are listed.
    EXPECT_EQ(gwes::Items(List(dialog)), (std::vector<std::u16string>{u"RNDIS", u"Mass_Storage_Class"}));

    // OK writes the existing subkeys only, never creating the missing one.
    End(dialog, IDOK);
    // An unchanged box writes back the same value, and mass storage now gets an explicit 0.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"RNDIS").c_str(), u"CompositeFn_Disable"), 1u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"Mass_Storage_Class").c_str(), u"CompositeFn_Disable"), 0u);
    HKEY key;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Sub(u"Serial_Class").c_str(), 0, 0, &key), ERROR_SUCCESS);
}

TEST_F(UsbFnApplet, OkSavesReloadsTheFunctionDriverAndTheNextOpeningShowsIt)
{
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gwes::Selection(List(dialog)), 0); // "Serial_Class"
    ASSERT_TRUE(gwes::Choose(List(dialog), u"RNDIS"));
    Idle();
    // Both boxes start checked, so these clicks uncheck them and OK stores 1 for each.
    Click(dialog, IDC_SERIAL);
    Click(dialog, IDC_MASS_STORAGE);
    otg::ClearRecords();
    debug::Clear();
    // The counts are taken after the clicks, so only the writes made by OK are measured.
    unsigned flushes = hosted::registry::FlushCount();
    End(dialog, IDOK);
    EXPECT_EQ(EndCode(kCaption), IDOK);

    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kBase, u"DefaultClientDriver"), u"RNDIS");
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"Serial_Class").c_str(), u"CompositeFn_Disable"), 1u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"RNDIS").c_str(), u"CompositeFn_Disable"), 0u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"Mass_Storage_Class").c_str(), u"CompositeFn_Disable"), 1u);
    // One flush for the base key's value and one for each of the three subkeys.
    EXPECT_EQ(hosted::registry::FlushCount() - flushes, 4u);

    // Saved first, then the driver unloaded and loaded again.
    auto records = otg::Records();
    // The records come as Open, the unload request, the load request and Close, in that order.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, otg::Record::Kind::Open);
    EXPECT_EQ(records[0].access, 0u);
    EXPECT_EQ(records[0].share, DWORD(FILE_SHARE_READ));
    for (DWORD load = 0; load < 2; ++load) {
        const otg::Record &r = records[1 + load];
        EXPECT_EQ(r.kind, otg::Record::Kind::IoControl);
        EXPECT_EQ(r.code, DWORD(IOCTL_OTG_USBFN_LOAD));
        // The input is the load flag as a 4-byte DWORD, lowest byte first: 0 for unload, then 1
        // for load.
        EXPECT_EQ(r.input, (std::vector<uint8_t>{uint8_t(load), 0, 0, 0}));
        EXPECT_EQ(r.inSize, 4u);
        EXPECT_EQ(r.outSize, 4u);
        // The settings captured with each request already hold the new value, which shows that the
        // save comes before the reload.
        EXPECT_NE(r.settings.find("\"DefaultClientDriver\"=\"RNDIS\""), std::string::npos);
    }
    EXPECT_EQ(records[3].kind, otg::Record::Kind::Close);
    EXPECT_TRUE(otg::FunctionDriverLoaded());
    EXPECT_EQ(debug::Lines(), (std::vector<std::u16string>{u"Success to unload USBFN\r\n",
                                                           u"Success to load USBFN\r\n",
                                                           u"ReActivate Successully!\r\n"}));

    // Unloaded and loaded again, the applet shows what was saved.
    ASSERT_TRUE(panel->Unload());
    ASSERT_TRUE(panel->Load(u"usbfnapplet"));
    dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gwes::Items(List(dialog))[size_t(gwes::Selection(List(dialog)))], u"RNDIS");
    EXPECT_EQ(Check(dialog, IDC_SERIAL), BST_UNCHECKED);
    EXPECT_EQ(Check(dialog, IDC_RNDIS), BST_CHECKED);
    EXPECT_EQ(Check(dialog, IDC_MASS_STORAGE), BST_UNCHECKED);
    End(dialog, IDCANCEL);
}

TEST_F(UsbFnApplet, OkWithNothingSelectedLeavesTheStoredDriverAlone)
{
    // A REG_DWORD value fails the applet's REG_SZ check, so the list opens with nothing selected.
    DWORD odd = 7;
    Write(HKEY_LOCAL_MACHINE, kBase, u"DefaultClientDriver", REG_DWORD, &odd, 4);
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gwes::Selection(List(dialog)), CB_ERR);
    End(dialog, IDOK);
    // OK skips the client-driver write when no item is selected, but it still writes the composite
    // values.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kBase, u"DefaultClientDriver"), 7u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(u"RNDIS").c_str(), u"CompositeFn_Disable"), 0u);
}

TEST_F(UsbFnApplet, CancelClosesAndTheCloseBoxStaysOpenBothWritingNothing)
{
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gwes::Choose(List(dialog), u"RNDIS"));
    Idle();
    Click(dialog, IDC_SERIAL);
    std::string before = Settings();
    unsigned flushes = hosted::registry::FlushCount();
    otg::ClearRecords();

    // The close box sends WM_CLOSE, which the dialog ignores: the same dialog stays open and the
    // panel's call has not returned.
    ASSERT_TRUE(gwes::CloseBox(dialog));
    Idle();
    EXPECT_EQ(FindDialog(kCaption), dialog);
    EXPECT_FALSE(panel->WaitDone(0));

    End(dialog, IDCANCEL);
    EXPECT_EQ(EndCode(kCaption), IDCANCEL);
    // Neither the close box nor Cancel touched the registry or the device.
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(hosted::registry::FlushCount(), flushes);
    EXPECT_TRUE(otg::Records().empty());
}

TEST_F(UsbFnApplet, ReloadLinesOnlyForRequestsTheDriverDid)
{
    struct Case {
        std::vector<otg::Answer> answers;
        std::vector<std::u16string> lines;
    };
    // The answers script the unload request and then the load request; a line appears only for a
    // request whose call succeeds and reports 1, and the final line never appears because no case
    // has both.
    const Case cases[] = {
        {{{TRUE, 1}, {FALSE, 1}}, {u"Success to unload USBFN\r\n"}},
        {{{TRUE, std::nullopt}, {TRUE, 1}}, {u"Success to load USBFN\r\n"}},
        {{{TRUE, 0}, {FALSE, std::nullopt}}, {}},
    };
    LoadApplet();
    for (const Case &c : cases) {
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        otg::ScriptAnswers(c.answers);
        debug::Clear();
        End(dialog, IDOK);
        EXPECT_EQ(debug::Lines(), c.lines);
    }
}

class UsbFnAppletWithoutOtg : public UsbFnApplet {
protected:
    void SetUp() override { BootModule(false); }
};

TEST_F(UsbFnAppletWithoutOtg, OkStillSavesAndCloses)
{
    LoadApplet();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gwes::Choose(List(dialog), u"Mass_Storage_Class"));
    Idle();
    debug::Clear();
    End(dialog, IDOK);
    EXPECT_EQ(FindDialog(kCaption), nullptr);
    // Saving comes before the reload attempt, so the value is stored even though the device cannot
    // be opened.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kBase, u"DefaultClientDriver"), u"Mass_Storage_Class");
    EXPECT_TRUE(otg::Records().empty());
    auto lines = debug::Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is compared, because the error number follows it.
    EXPECT_EQ(lines[0].rfind(u"Failed in open device file OTG1:(Error = ", 0), 0u);
}

} // namespace
