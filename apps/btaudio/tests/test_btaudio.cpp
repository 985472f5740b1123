// The Bluetooth pairing program driven as a user would through the window system, against the Bluetooth stack and wave-audio stand-ins and the power gateway "IAI1:".
#include "btaudio_res.h"
#include "iai_ioctl.h"
#include "ipm_test_support.h"

#include <commctrl.h>
#include <hosted/bluetooth.h>
#include <hosted/gwes.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/threads.h>
#include <hosted/waveaudio.h>
#include <ws2bth.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>

using namespace ipmtest;

namespace bt = hosted::bluetooth;
namespace gwes = hosted::gwes;
namespace wave = hosted::wave;

namespace {

// Every delay of the scripted devices; the tests advance the clock by it.
constexpr DWORD kAirMs = 100;

const std::u16string kA2dpName = u"Bluetooth Advanced Audio Output";

constexpr BT_ADDR Address(unsigned nap, unsigned sap)
{
    return SET_NAP_SAP(nap, sap);
}

bt::Device InRange(BT_ADDR address, std::u16string name = {})
{
    bt::Device device;
    device.address = address;
    device.name = std::move(name);
    device.discoveryMs = kAirMs;
    device.nameMs = kAirMs;
    return device;
}

std::vector<uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::vector<std::string> BluetoothTrace()
{
    return hosted::peers::TraceLines("bluetooth");
}

size_t CountCalls(const std::string &prefix)
{
    size_t count = 0;
    for (const auto &line : BluetoothTrace())
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// The A2DP device record, empty when there is none.
std::vector<uint8_t> A2dpAddressValue()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Bluetooth\\A2DP\\Devices\\1", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return {};
    std::vector<uint8_t> data(32);
    DWORD type = 0, size = DWORD(data.size());
    LONG status = RegQueryValueExW(key, u"Address", nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY)
        return {};
    data.resize(size);
    return data;
}

class BtaudioTest : public IpmTest {
protected:
    void SetUp() override
    {
        IpmTest::SetUp();
        if (HasFatalFailure())
            return;
        gwes::SetScreenSize(800, 480);
        if (withGateway_) {
            ASSERT_NE(ActivateGateway(), nullptr) << hosted::debug::Text();
        }
        ipm::ClearCommands();
        ipm::ClearGatewayCalls();
    }

    void TearDown() override
    {
        gwes::SetMessageBoxHook(nullptr);
        if (program && !program->Ended()) {
            // Leave no inquiry behind: let every delay pass, then exit.
            for (int i = 0; i < 100 && !program->Ended(); ++i) {
                hosted::clock::AdvanceMs(kAirMs);
                gwes::Click(Item(IDCANCEL));
                program->WaitForExit(50);
            }
        }
        IpmTest::TearDown();
    }

    void Start()
    {
        program = gwes::RunProgram(u"btaudio");
        ASSERT_TRUE(program->WaitIdle());
        ASSERT_FALSE(program->Ended());
        dialog = gwes::FindTopLevel(u"#32770", u"Bluetooth Pairing", program->ProcessId());
        ASSERT_NE(dialog, nullptr);
    }

    void Idle() { ASSERT_TRUE(program->WaitIdle()); }

    HWND Item(int id) { return gwes::FindControl(dialog, id); }
    HWND List() { return Item(IDC_DEVICE_LIST); }
    std::u16string Text(int id) { return gwes::Describe(Item(id))->text; }
    std::u16string Caption() { return gwes::Describe(dialog)->text; }
    // Every caption the dialog was given, also those replaced at once.
    std::vector<std::u16string> Captions() { return gwes::TextHistory(dialog); }
    bool CaptionShown(const std::u16string &text)
    {
        auto captions = Captions();
        return std::find(captions.begin(), captions.end(), text) != captions.end();
    }

    void Press(int id)
    {
        ASSERT_TRUE(gwes::Click(Item(id))) << id;
        Idle();
    }

    std::vector<std::u16string> Devices() { return gwes::Items(List()); }

    std::vector<int> Images()
    {
        std::vector<int> images;
        for (size_t i = 0; i < Devices().size(); ++i)
            images.push_back(gwes::ItemImage(List(), int(i)));
        return images;
    }

    int IndexOf(const std::u16string &text)
    {
        auto items = Devices();
        auto it = std::find(items.begin(), items.end(), text);
        return it == items.end() ? -1 : int(it - items.begin());
    }

    void Choose(const std::u16string &device)
    {
        int index = IndexOf(device);
        ASSERT_NE(index, -1) << std::string(device.begin(), device.end());
        ASSERT_TRUE(gwes::Choose(List(), index));
        Idle();
    }

    // A lookup request spending its air time.
    void WaitPending() { ASSERT_TRUE(gwes::WaitUntil([] { return bt::PendingRequests() == 1; })); }

    // Lets the running inquiry's air time pass until it has ended the lookup
    // and shows the idle texts.
    void FinishInquiry(size_t endsBefore)
    {
        ASSERT_TRUE(gwes::WaitUntil([&] {
            if (CountCalls("BthNsLookupServiceEnd") > endsBefore && Caption() == u"Bluetooth Pairing" &&
                Text(IDC_INQUIRY) == u"Inquiry")
                return true;
            if (bt::PendingRequests() > 0)
                hosted::clock::AdvanceMs(kAirMs);
            return false;
        }));
        Idle();
    }

    // Lets discovery pass until the first name request spends its air time.
    void RunToNamePass()
    {
        ASSERT_TRUE(gwes::WaitUntil([&] {
            if (Caption() == u"Resolving Names" && bt::PendingRequests() == 1)
                return true;
            if (bt::PendingRequests() == 1 && Caption() == u"Inquiry Running...")
                hosted::clock::AdvanceMs(kAirMs);
            return false;
        }));
    }

    void RunInquiry()
    {
        size_t ends = CountCalls("BthNsLookupServiceEnd");
        Press(IDC_INQUIRY);
        FinishInquiry(ends);
    }

    // Pair on the chosen device with a PIN typed, or cancelled (nullopt).
    void Pair(const std::u16string &device, std::optional<std::u16string> pin)
    {
        Choose(device);
        Press(IDOK);
        HWND pinDialog = gwes::FindTopLevel(u"#32770", u"Enter numeric PIN code", program->ProcessId());
        ASSERT_NE(pinDialog, nullptr);
        if (pin) {
            ASSERT_TRUE(gwes::Type(gwes::FindControl(pinDialog, IDC_PIN), *pin));
            Idle();
            ASSERT_TRUE(gwes::Click(gwes::FindControl(pinDialog, IDOK)));
        } else {
            ASSERT_TRUE(gwes::Click(gwes::FindControl(pinDialog, IDCANCEL)));
        }
        Idle();
    }

    void ExpectBox(const std::u16string &text, const std::u16string &caption)
    {
        auto boxes = gwes::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, caption);
        EXPECT_EQ(boxes[0].style, UINT(MB_TOPMOST));
        EXPECT_EQ(boxes[0].owner, dialog);
    }

    void Exit()
    {
        Press(IDCANCEL);
        ASSERT_TRUE(program->WaitForExit());
        EXPECT_EQ(program->ExitCode(), 0);
    }

    // Exit while an inquiry thread is held up by the stack: the dialog goes,
    // and the program waits for the thread.
    void ExitWhileInquiring()
    {
        ASSERT_TRUE(gwes::Click(Item(IDCANCEL)));
        ASSERT_TRUE(gwes::WaitUntil([&] { return gwes::Describe(dialog) == std::nullopt; }));
        EXPECT_FALSE(program->WaitForExit(200));
    }

    void SavePicture(const std::string &name)
    {
        std::filesystem::create_directories(BTAUDIO_PICTURE_DIR);
        EXPECT_TRUE(gwes::SavePicture(dialog, std::string(BTAUDIO_PICTURE_DIR) + "/" + name));
    }

    bool withGateway_ = true;
    std::shared_ptr<gwes::Program> program;
    HWND dialog = nullptr;
};

class BtaudioWithoutGatewayTest : public BtaudioTest {
protected:
    void SetUp() override
    {
        withGateway_ = false;
        BtaudioTest::SetUp();
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Start and the power gateway
// ---------------------------------------------------------------------------

// The start-up list comes from the stack's pairing records: only REG_BINARY
// values named "key" or "pin" (any case) and 12 hexadecimal digits count;
// a key wins over a PIN; the newest record heads the list.
TEST_F(BtaudioTest, StartListsThePairedDevicesFromTheRegistry)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"KEY000100000002"=hex:01
"pin000100000002"=hex:31,32
"pin0a0b0c0d0e0f"=hex:31
"Pin00000000ABCD"=hex:31
"key00010000000"=hex:01
"key0001000000023"=hex:01
"key000100000009"=dword:1
"key000100000006"="text"
"abc000100000004"=hex:01
"keyx00100000005"=hex:01
"key 00100000007"=hex:01
)");
    Start();
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"00000000abcd", u"0a0b0c0d0e0f", u"000100000002"}));
    EXPECT_EQ(Images(), (std::vector<int>{1, 1, 0}));

    auto list = gwes::Describe(List());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->className, u"SysListView32");
    DWORD listStyle = LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SHAREIMAGELISTS | WS_BORDER;
    EXPECT_EQ(list->style & listStyle, listStyle);
    EXPECT_EQ(Caption(), u"Bluetooth Pairing");
    EXPECT_EQ(Text(IDC_INQUIRY), u"Inquiry");
    EXPECT_EQ(Text(IDC_SWITCH), u"----");
    EXPECT_TRUE(gwes::Items(Item(IDC_PLAYBACK_LIST)).empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    SavePicture("start.png");
    Exit();
}

// Registered as "btaudio" with operating point 0 held while the dialog is
// open, released and unregistered after it: every call passes a
// returned-bytes variable, so each one reaches the service.
TEST_F(BtaudioTest, HoldsTheLowestOperatingPointWhileTheDialogIsOpen)
{
    Start();
    const std::vector<ipm::GatewayCall> started = {
        {IOCTL_IAI_REGISTER, 4, 4, true, TRUE},
        {IOCTL_IAI_REQUEST_MIN_OP, 4, 4, true, TRUE},
    };
    EXPECT_EQ(ipm::GatewayCalls(), started);
    auto clients = ipm::Clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].name, u"btaudio");
    EXPECT_EQ(clients[0].minOp, 0);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);

    Exit();
    auto ended = started;
    ended.push_back({IOCTL_IAI_RELEASE_MIN_OP, 4, 0, true, TRUE});
    ended.push_back({IOCTL_IAI_UNREGISTER, 4, 0, true, TRUE});
    EXPECT_EQ(ipm::GatewayCalls(), ended);
    std::vector<DWORD> commands;
    for (const auto &record : ipm::Commands())
        commands.push_back(record.command);
    // The gateway looks at the client's slot before each use.
    EXPECT_EQ(commands, (std::vector<DWORD>{IPM_CMD_REGISTER, IPM_CMD_GET_STATUS, IPM_CMD_REQUEST_MIN_OP,
                                            IPM_CMD_GET_STATUS, IPM_CMD_RELEASE_MIN_OP,
                                            IPM_CMD_GET_STATUS, IPM_CMD_UNREGISTER}));
    EXPECT_TRUE(ipm::Clients().empty()) << "no slot left behind";
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);
    ExpectLockOrderKept();
}

// Without the gateway the program runs the same and calls nothing there.
TEST_F(BtaudioWithoutGatewayTest, RunsWithoutTheGateway)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"key000100000002"=hex:01
)");
    Start();
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"000100000002"}));
    Exit();
    EXPECT_TRUE(ipm::GatewayCalls().empty());
    EXPECT_TRUE(ipm::Commands().empty());
}

// ---------------------------------------------------------------------------
// Inquiry
// ---------------------------------------------------------------------------

// Discovery lists the devices found, newest first, marking the paired ones;
// the name pass then names them in place.  Names of 256 characters are not
// kept, results without an address are skipped, a paired device not found
// is no longer listed.
TEST_F(BtaudioTest, InquiryListsAndNamesTheDevicesInRange)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"key000100000002"=hex:01
"key000900000009"=hex:01
)");
    const std::u16string name255(255, u'n'), name256(256, u'm');
    bt::Device phone = InRange(Address(1, 1), u"Phone");
    phone.nameAtDiscovery = true;
    bt::Device silent = InRange(Address(1, 5));
    silent.nameFails = true;
    bt::Device ghost = InRange(0, u"Ghost");
    ghost.hasAddress = false;
    ghost.nameAtDiscovery = true;
    bt::SetDevices({phone, silent, ghost, InRange(Address(1, 4), name256), InRange(Address(1, 3), name255),
                    InRange(Address(1, 2), u"Headset")});
    Start();
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"000900000009", u"000100000002"}));

    size_t ends = CountCalls("BthNsLookupServiceEnd");
    Press(IDC_INQUIRY);
    WaitPending();
    EXPECT_EQ(Caption(), u"Inquiry Running...");
    EXPECT_EQ(Text(IDC_INQUIRY), u"STOP");
    EXPECT_TRUE(Devices().empty());

    // Through discovery to the first name request.
    RunToNamePass();
    EXPECT_EQ(Text(IDC_INQUIRY), u"STOP");
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"000100000002", u"000100000003", u"000100000004",
                                                      u"000100000005", u"Phone (000100000001)"}));
    EXPECT_EQ(Images(), (std::vector<int>{0, 2, 2, 2, 2}));

    FinishInquiry(ends);
    EXPECT_EQ(Devices(),
              (std::vector<std::u16string>{u"Headset (000100000002)", name255 + u" (000100000003)", u"000100000004",
                                           u"000100000005", u"Phone (000100000001)"}));
    EXPECT_EQ(Images(), (std::vector<int>{0, 2, 2, 2, 2}));
    EXPECT_EQ(bt::OpenLookups(), 0u);
    EXPECT_EQ(CountCalls("BthNsLookupServiceBegin(0x2) -> 0"), 1u);
    EXPECT_EQ(CountCalls("BthNsLookupServiceNext(1, 0x10000) -> 0"), 1u);
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    SavePicture("inquiry.png");
    Exit();
}

// Two copies at once, each on state of its own as on the device: the first
// one's exit frees only its own, and the second lists what its inquiry
// finds and exits as usual.
TEST_F(BtaudioTest, TwoCopiesRunOnStateOfTheirOwn)
{
    bt::SetDevices({InRange(Address(1, 2), u"Headset")});
    Start();
    auto first = program;
    HWND firstDialog = dialog;
    Start();
    ASSERT_NE(program->ProcessId(), first->ProcessId());
    ASSERT_NE(dialog, firstDialog);

    ASSERT_TRUE(gwes::Click(gwes::FindControl(firstDialog, IDCANCEL)));
    ASSERT_TRUE(first->WaitForExit());
    EXPECT_EQ(first->ExitCode(), 0);
    ASSERT_FALSE(program->Ended());
    RunInquiry();
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"Headset (000100000002)"}));
    Exit();
    EXPECT_TRUE(ipm::Clients().empty());
}

// A stack that cannot begin a lookup: the texts go back, the error shows in
// a box from the inquiry thread, and the next press starts afresh.
TEST_F(BtaudioTest, InquiryReportsAStackThatCannotBegin)
{
    bt::FailBegin(10050);
    Start();
    Press(IDC_INQUIRY);
    ASSERT_TRUE(gwes::WaitUntil([] {
        auto boxes = gwes::MessageBoxes();
        return boxes.size() == 1 && boxes[0].answer != 0;
    }));
    Idle();
    ExpectBox(u"Bluetooth hardware error 10050\r\n", u"Error");
    EXPECT_NE(gwes::MessageBoxes()[0].threadId, program->MainThreadId());
    EXPECT_EQ(Caption(), u"Bluetooth Pairing");
    EXPECT_EQ(Text(IDC_INQUIRY), u"Inquiry");
    EXPECT_EQ(bt::OpenLookups(), 0u);

    bt::FailBegin(0);
    bt::SetDevices({InRange(Address(1, 1), u"Phone")});
    RunInquiry();
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"Phone (000100000001)"}));
    Exit();
}

// A press while names are resolved stops the inquiry at its next check: one
// lookup, ended once.
TEST_F(BtaudioTest, InquiryPressedWhileResolvingStopsIt)
{
    bt::SetDevices({InRange(Address(1, 1), u"Phone"), InRange(Address(1, 2), u"Headset")});
    Start();
    size_t ends = CountCalls("BthNsLookupServiceEnd");
    Press(IDC_INQUIRY);
    RunToNamePass();
    Press(IDC_INQUIRY);
    // The stop request has landed before any air time passes.
    ASSERT_TRUE(gwes::WaitUntil([&] { return CaptionShown(u"Stopping..."); }));
    EXPECT_EQ(bt::OpenLookups(), 1u);

    FinishInquiry(ends);
    // The pressing thread may show the idle caption once more.
    auto captions = Captions();
    captions.erase(std::unique(captions.begin(), captions.end()), captions.end());
    EXPECT_EQ(captions, (std::vector<std::u16string>{u"Inquiry Running...", u"Resolving Names", u"Stopping...",
                                                     u"Bluetooth Pairing"}));
    EXPECT_EQ(CountCalls("BthNsLookupServiceBegin"), 1u);
    EXPECT_EQ(CountCalls("BthNsLookupServiceEnd"), 1u);
    EXPECT_EQ(CountCalls("BthNsLookupServiceNext(1, 0x110)"), 4u) << "two found, the end, one name";
    EXPECT_EQ(bt::OpenLookups(), 0u);
    Exit();
}

// A press during discovery waits for the pass, then becomes a stop request
// instead of a second inquiry.
TEST_F(BtaudioTest, InquiryPressedWhileDiscoveringStopsIt)
{
    bt::SetDevices({InRange(Address(1, 1), u"Phone"), InRange(Address(1, 2), u"Headset")});
    Start();
    size_t ends = CountCalls("BthNsLookupServiceEnd");
    Press(IDC_INQUIRY);
    WaitPending();
    std::atomic<int> ended{0};
    int hook = hosted::AddThreadHook([&](bool attach) {
        if (!attach)
            ++ended;
    });
    Press(IDC_INQUIRY);
    // Only the discovery pass gets its air time until the second thread has
    // made its request and ended; the name pass waits for it.
    ASSERT_TRUE(gwes::WaitUntil([&] {
        if (ended.load() >= 1)
            return true;
        if (bt::PendingRequests() == 1 && CountCalls("BthNsLookupServiceNext(1, 0x10000)") == 0)
            hosted::clock::AdvanceMs(kAirMs);
        return false;
    }));
    FinishInquiry(ends);
    hosted::RemoveThreadHook(hook);
    // "Stopping..." showed, however briefly, and the idle caption followed it
    // (the pressing thread may still be on its way when the inquiry ends).
    EXPECT_TRUE(gwes::WaitUntil([&] {
        auto captions = Captions();
        auto stopping = std::find(captions.begin(), captions.end(), u"Stopping...");
        return stopping != captions.end() &&
               std::find(stopping, captions.end(), u"Bluetooth Pairing") != captions.end();
    }));
    EXPECT_EQ(CountCalls("BthNsLookupServiceBegin"), 1u);
    EXPECT_EQ(CountCalls("BthNsLookupServiceEnd"), 1u);
    EXPECT_LE(CountCalls("BthNsLookupServiceNext(1, 0x110)"), 4u) << "at most one name";
    EXPECT_EQ(bt::OpenLookups(), 0u);
    // The devices found stay listed.
    EXPECT_EQ(Devices().size(), 2u);
    Exit();
}

// The list view's procedure, wrapped by a test: at one insert sent by the
// inquiry's fill, the user unpairs the first device on the dialog's thread,
// either before that insert lands or after it.
struct RefreshRace {
    WNDPROC original = nullptr;
    HWND dialog = nullptr;
    bool armed = false;
    int inserts = 0;
    int trigger = 0;
    bool unpairFirst = false;
    bool done = false;
};
RefreshRace g_race;

void UnpairFirstItem(HWND list)
{
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, LPARAM(&state));
    SendMessageW(g_race.dialog, WM_COMMAND, MAKEWPARAM(IDC_UNPAIR, BN_CLICKED), 0);
}

LRESULT CALLBACK RacingListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != LVM_INSERTITEMW || !g_race.armed || g_race.done || !InSendMessage() ||
        ++g_race.inserts != g_race.trigger)
        return CallWindowProcW(g_race.original, list, msg, wParam, lParam);
    g_race.done = true;
    if (g_race.unpairFirst)
        UnpairFirstItem(list);
    LRESULT result = CallWindowProcW(g_race.original, list, msg, wParam, lParam);
    if (!g_race.unpairFirst)
        UnpairFirstItem(list);
    return result;
}

// A refresh on the dialog's thread (Unpair) while the inquiry thread still
// fills the list after discovery: the newer refresh wins, and every device
// is listed once.
TEST_F(BtaudioTest, UnpairWhileTheInquiryFillsTheListListsEachDeviceOnce)
{
    struct Case {
        const char *what;
        int trigger;
        bool unpairFirst;
    };
    const Case cases[] = {
        {"after the first insert landed", 1, false},
        {"before the second insert landed", 2, true},
    };
    std::vector<bt::Device> devices;
    std::vector<std::u16string> named;
    for (unsigned sap = 1; sap <= 6; ++sap) {
        std::u16string name = u"Device " + std::u16string(1, char16_t(u'0' + sap));
        bt::Device device = InRange(Address(1, sap), name);
        device.discoveryMs = 0;
        devices.push_back(device);
        named.push_back(name + u" (00010000000" + std::u16string(1, char16_t(u'0' + sap)) + u")");
    }
    std::reverse(named.begin(), named.end()); // newest first
    bt::SetDevices(devices);
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hosted::peers::ClearTrace();
        g_race = RefreshRace{};
        g_race.dialog = dialog;
        g_race.trigger = c.trigger;
        g_race.unpairFirst = c.unpairFirst;
        g_race.original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(List(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RacingListProc)));
        g_race.armed = true;
        Press(IDC_INQUIRY);
        RunToNamePass();
        Idle();
        EXPECT_TRUE(g_race.done);
        EXPECT_EQ(CountCalls("BthRevokePIN"), 1u);
        auto items = Devices();
        EXPECT_EQ(items.size(), 6u);
        std::sort(items.begin(), items.end());
        EXPECT_TRUE(std::adjacent_find(items.begin(), items.end()) == items.end()) << "a device listed twice";

        FinishInquiry(0);
        SetWindowLongPtrW(List(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_race.original));
        EXPECT_EQ(Devices(), named);
        EXPECT_TRUE(gwes::MessageBoxes().empty());
    }
    Exit();
}

// Exit while an inquiry waits for a name: the program stops it, waits for
// its thread, and only then gives up its operating point.
TEST_F(BtaudioTest, ExitDuringAnInquiryLeavesNoThread)
{
    bt::SetDevices({InRange(Address(1, 1), u"Phone")});
    std::atomic<int> running{0};
    int hook = hosted::AddThreadHook([&](bool attach) { running += attach ? 1 : -1; });
    Start();
    Press(IDC_INQUIRY);
    RunToNamePass();
    // The thread waits for its name: the program does not end meanwhile.
    ExitWhileInquiring();
    EXPECT_EQ(ipm::GatewayCalls().size(), 2u) << "the operating point is still held";
    EXPECT_EQ(bt::OpenLookups(), 1u);

    hosted::clock::AdvanceMs(kAirMs);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 0);
    EXPECT_EQ(bt::OpenLookups(), 0u);
    EXPECT_EQ(ipm::GatewayCalls().size(), 4u);
    EXPECT_TRUE(ipm::Clients().empty());
    ASSERT_TRUE(gwes::WaitUntil([&] { return running.load() <= 0; }));
    hosted::RemoveThreadHook(hook);
    EXPECT_EQ(running.load(), 0);
}

// The system ends the program while its inquiry thread waits for a name:
// the program's end closes its lookup and answers the waiting request, so
// the thread ends and no lookup is left open in the stack.
TEST_F(BtaudioTest, EndedDuringAnInquiryLeavesNoLookup)
{
    bt::SetDevices({InRange(Address(1, 1), u"Phone")});
    Start();
    Press(IDC_INQUIRY);
    RunToNamePass();
    EXPECT_EQ(bt::OpenLookups(), 1u);

    hosted::Process *process = hosted::FindProcess(program->ProcessId());
    ASSERT_NE(process, nullptr);
    hosted::EndProcess(*process);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(bt::OpenLookups(), 0u);
    EXPECT_EQ(bt::PendingRequests(), 0u);
    EXPECT_TRUE(ipm::Clients().empty());
}

// Exit while the stack is still beginning a lookup that then fails: the
// dialog is gone, so no error box is left behind to hold the program.
TEST_F(BtaudioTest, ExitWhileBeginningShowsNoErrorAfterwards)
{
    bt::DelayBegin(kAirMs);
    bt::FailBegin(10050);
    Start();
    Press(IDC_INQUIRY);
    WaitPending();
    ExitWhileInquiring();

    hosted::clock::AdvanceMs(kAirMs);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 0);
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    EXPECT_EQ(CountCalls("BthNsLookupServiceBegin"), 1u);
    EXPECT_EQ(ipm::GatewayCalls().size(), 4u);
}

// ---------------------------------------------------------------------------
// Pair and Unpair
// ---------------------------------------------------------------------------

// The typed PIN goes to the stack as the low bytes of its first 16
// characters; a connection and an authentication decide; a success records
// the device for A2DP, little-endian, and leaves a link key.
TEST_F(BtaudioTest, PairSendsThePinAndReportsTheOutcome)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"pin000100000001"=hex:31
"pin000100000002"=hex:31
"pin000100000003"=hex:31
"pin000100000004"=hex:31
"pin000100000005"=hex:31
)");
    bt::Device sixteen = InRange(Address(1, 1));
    sixteen.pin = Bytes("1234567890123456");
    bt::Device empty = InRange(Address(1, 2));
    bt::Device other = InRange(Address(1, 3));
    other.pin = Bytes("0000");
    bt::Device refusing = InRange(Address(1, 4));
    refusing.connectError = 1167;
    bt::SetDevices({sixteen, empty, other, refusing});
    Start();

    struct Case {
        const char16_t *device;
        const char16_t *pin;
        std::vector<std::string> calls;
        bool paired;
    };
    const Case cases[] = {
        {u"000100000001",
         u"12345678901234567890",
         {"BthSetPIN(000100000001, 16, 31323334353637383930313233343536) -> 0",
          "BthCreateACLConnection(000100000001) -> 0, handle 1", "BthAuthenticate(000100000001) -> 0",
          "BthCloseConnection(1) -> 0"},
         true},
        {u"000100000002",
         u"",
         {"BthSetPIN(000100000002, 0, ) -> 0", "BthCreateACLConnection(000100000002) -> 0, handle 2",
          "BthAuthenticate(000100000002) -> 0", "BthCloseConnection(2) -> 0"},
         true},
        {u"000100000003",
         u"1111",
         {"BthSetPIN(000100000003, 4, 31313131) -> 0", "BthCreateACLConnection(000100000003) -> 0, handle 3",
          "BthAuthenticate(000100000003) -> 1244", "BthCloseConnection(3) -> 0"},
         false},
        {u"000100000004",
         u"1234",
         {"BthSetPIN(000100000004, 4, 31323334) -> 0", "BthCreateACLConnection(000100000004) -> 1167"},
         false},
        {u"000100000005",
         u"1234",
         {"BthSetPIN(000100000005, 4, 31323334) -> 0", "BthCreateACLConnection(000100000005) -> 1460"},
         false},
    };
    std::vector<uint8_t> recorded;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device, c.device + 12));
        hosted::peers::ClearTrace();
        gwes::ClearMessageBoxes();
        Pair(c.device, std::u16string(c.pin));
        EXPECT_EQ(BluetoothTrace(), c.calls);
        if (c.paired) {
            ExpectBox(u"Pairing succeeded!", u"Success");
            BT_ADDR address = 0;
            for (int i = 0; i < 12; ++i)
                address = address << 4 | (c.device[i] - u'0');
            recorded.assign(8, 0);
            for (int i = 0; i < 8; ++i)
                recorded[i] = uint8_t(address >> (8 * i));
        } else {
            ExpectBox(u"Pairing failed!", u"Error");
        }
        EXPECT_EQ(A2dpAddressValue(), recorded);
        EXPECT_EQ(gwes::ItemImage(List(), IndexOf(c.device)), c.paired ? 0 : 1);
    }
    EXPECT_EQ(recorded, (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(bt::OpenConnections(), 0u);
    SavePicture("paired.png");
    Exit();
}

TEST_F(BtaudioTest, PairCancelledDoesNothing)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"pin000100000001"=hex:31
)");
    Start();
    hosted::peers::ClearTrace();
    Pair(u"000100000001", std::nullopt);
    EXPECT_TRUE(BluetoothTrace().empty());
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    Exit();
}

// Pair and Unpair need a selected device.
TEST_F(BtaudioTest, PairAndUnpairWithNothingSelected)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"pin000100000001"=hex:31
)");
    Start();
    for (int button : {IDOK, IDC_UNPAIR}) {
        gwes::ClearMessageBoxes();
        hosted::peers::ClearTrace();
        Press(button);
        ExpectBox(u"Nothing selected", u"Error");
        EXPECT_TRUE(BluetoothTrace().empty());
    }
    Exit();
}

// Pair on an item whose record a new inquiry has just freed, before the
// list was cleared: the record is looked up, not trusted.
TEST_F(BtaudioTest, PairOnAnObsoleteRecordAsksForANewInquiry)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"pin000100000001"=hex:31
)");
    Start();
    Choose(u"000100000001");
    hosted::peers::ClearTrace();
    // While the dialog's thread shows a box, an inquiry starts and frees the
    // records; its first text for the dialog waits.  Pair comes first.
    DWORD dialogThread = program->MainThreadId();
    bool inside = false;
    gwes::SetMessageBoxHook([&](const gwes::MessageBoxRecord &box) -> std::optional<int> {
        if (inside || box.text != u"No A2DP driver installed")
            return IDOK;
        inside = true;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INQUIRY, BN_CLICKED), 0);
        EXPECT_TRUE(gwes::WaitUntil([&] { return gwes::PendingSends(dialogThread) > 0; }));
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return IDOK;
    });
    Press(IDC_SWITCH);
    ASSERT_TRUE(inside);
    auto boxes = gwes::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, u"Please requery. This record is obsolete.");
    EXPECT_EQ(boxes[1].caption, u"Error");
    EXPECT_EQ(boxes[1].owner, dialog);
    EXPECT_EQ(CountCalls("BthSetPIN"), 0u);
    gwes::SetMessageBoxHook(nullptr);
    FinishInquiry(0);
    Exit();
}

// Pair while names are resolved: "Stopping...", then after the PIN the pair
// waits for the inquiry to end, serving its messages meanwhile, and pairs
// only after the lookup has ended.
TEST_F(BtaudioTest, PairDuringAnInquiryWaitsForItToStop)
{
    bt::Device phone = InRange(Address(1, 1), u"Phone");
    phone.pin = Bytes("1234");
    bt::SetDevices({phone, InRange(Address(1, 2), u"Headset")});
    Start();
    size_t ends = CountCalls("BthNsLookupServiceEnd");
    Press(IDC_INQUIRY);
    RunToNamePass();
    Choose(u"000100000001");
    Press(IDOK);
    EXPECT_EQ(Caption(), u"Stopping...");
    HWND pinDialog = gwes::FindTopLevel(u"#32770", u"Enter numeric PIN code", program->ProcessId());
    ASSERT_NE(pinDialog, nullptr);
    SavePicture("stopping.png");
    ASSERT_TRUE(gwes::SavePicture(pinDialog, std::string(BTAUDIO_PICTURE_DIR) + "/pin.png"));
    ASSERT_TRUE(gwes::Type(gwes::FindControl(pinDialog, IDC_PIN), u"1234"));
    Idle();
    ASSERT_TRUE(gwes::Click(gwes::FindControl(pinDialog, IDOK)));
    // The name being resolved when the stop came still reaches the list:
    // its update is served while Pair waits.
    FinishInquiry(ends);
    ASSERT_TRUE(gwes::WaitUntil([] { return gwes::MessageBoxes().size() == 1; }));
    Idle();
    ExpectBox(u"Pairing succeeded!", u"Success");
    auto calls = BluetoothTrace();
    auto at = [&](const std::string &prefix) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }) -
               calls.begin();
    };
    EXPECT_LT(at("BthSetPIN"), at("BthNsLookupServiceEnd"));
    EXPECT_LT(at("BthNsLookupServiceEnd"), at("BthCreateACLConnection"));
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"000100000002", u"Phone (000100000001)"}));
    Exit();
}

// Unpair revokes the PIN and the link key and shows the device unpaired.
TEST_F(BtaudioTest, UnpairRevokesPinAndKey)
{
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\comm\security\bluetooth]
"key000100000002"=hex:01
"pin000100000002"=hex:31
"pin000100000003"=hex:31
)");
    Start();
    EXPECT_EQ(Images(), (std::vector<int>{1, 0}));
    hosted::peers::ClearTrace();
    Choose(u"000100000002");
    Press(IDC_UNPAIR);
    EXPECT_EQ(BluetoothTrace(), (std::vector<std::string>{"BthRevokePIN(000100000002) -> 0",
                                                          "BthRevokeLinkKey(000100000002) -> 0"}));
    EXPECT_EQ(Devices(), (std::vector<std::u16string>{u"000100000003", u"000100000002"}));
    EXPECT_EQ(Images(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(gwes::MessageBoxes().empty());
    Exit();
}

// ---------------------------------------------------------------------------
// Playback drivers and the A2DP switch
// ---------------------------------------------------------------------------

// The list shows every wave-out driver (a failing one as "?????", a full
// 32-character name whole); the Switch button follows the A2DP driver's
// index, and a switch reports the driver's answer.
TEST_F(BtaudioTest, SwitchFollowsTheA2dpDriver)
{
    struct Case {
        const char *name;
        std::vector<wave::Device> devices;
        UINT result;
        const char16_t *before;
        std::u16string box, caption;
        const char16_t *after;
        std::vector<std::u16string> listAfter;
    };
    const std::u16string full32 = u"Bluetooth Advanced Audio Output!";
    const Case cases[] = {
        {"none", {}, 0, u"----", u"No A2DP driver installed", u"Error", u"----", {}},
        {"disable",
         {{kA2dpName, false, true}, {u"Audio Out"}},
         0,
         u"Disble A2DP",
         u"A2DP disabled successfully!",
         u"Success",
         u"Enable A2DP",
         {u"[0] Audio Out", u"[1] Bluetooth Advanced Audio Output"}},
        {"enable",
         {{u"Audio Out"}, {u"Speaker"}, {kA2dpName, false, true}},
         0,
         u"Enable A2DP",
         u"A2DP enabled successfully!",
         u"Success",
         u"Disable A2DP",
         {u"[0] Bluetooth Advanced Audio Output", u"[1] Audio Out", u"[2] Speaker"}},
        {"disable refused",
         {{kA2dpName, false, true}, {u"Audio Out"}},
         1,
         u"Disble A2DP",
         u"Failed to disable A2DP! Please make sure a proper BT device is paired",
         u"Error",
         u"Disable A2DP",
         {u"[0] Bluetooth Advanced Audio Output", u"[1] Audio Out"}},
        {"enable refused",
         {{u"Audio Out"}, {u"Broken", true}, {full32}, {kA2dpName, false, true}},
         1,
         u"Enable A2DP",
         u"Failed to enable A2DP! Please make sure a proper BT device is paired",
         u"Error",
         u"Enable A2DP",
         {u"[0] Audio Out", u"[1] ?????", u"[2] " + full32, u"[3] Bluetooth Advanced Audio Output"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wave::SetDevices(c.devices);
        wave::SetA2dpResult(c.result);
        Start();
        EXPECT_EQ(Text(IDC_SWITCH), c.before);
        EXPECT_TRUE(gwes::Describe(Item(IDC_SWITCH))->enabled) << "WM_ENABLE sent changes nothing";
        gwes::ClearMessageBoxes();
        Press(IDC_SWITCH);
        ExpectBox(c.box, c.caption);
        EXPECT_EQ(Text(IDC_SWITCH), c.after);
        EXPECT_EQ(gwes::Items(Item(IDC_PLAYBACK_LIST)), c.listAfter);
        if (std::string(c.name) == "enable")
            SavePicture("switch.png");
        Exit();
    }
}
