// cpldkeys life cycle and key scan: start-up and its failures, unloading and starting again, the stream entries, the debounce and the order of key changes.
#include "kbd_test_support.h"

#include <hosted/mmio.h>
#include <hosted/oal.h>

using namespace kbdtest;

namespace {

// The calls of one code the driver made to the adaptation layer.
std::vector<hosted::oal::IoctlCall> CallsOf(DWORD code)
{
    std::vector<hosted::oal::IoctlCall> calls;
    for (const auto &call : hosted::oal::IoctlCalls()) {
        if (call.code == code)
            calls.push_back(call);
    }
    return calls;
}

DWORD Word(const std::vector<BYTE> &bytes)
{
    DWORD value = 0;
    if (bytes.size() >= sizeof(value))
        memcpy(&value, bytes.data(), sizeof(value));
    return value;
}

bool EventExists(const char16_t *name)
{
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    if (h)
        CloseHandle(h);
    return h != nullptr;
}

// Nothing the driver takes is left over.
void ExpectNothingHeld()
{
    EXPECT_TRUE(hosted::oal::SysIntrToIrqs(hosted::oal::IrqToSysIntr(kIrq)).empty());
    EXPECT_EQ(hosted::oal::IrqToSysIntr(kIrq), DWORD(SYSINTR_UNDEFINED));
    EXPECT_TRUE(hosted::oal::WakeSources().empty());
    EXPECT_FALSE(EventExists(u"TurnBackLightOn"));
    EXPECT_FALSE(EventExists(u"KeyBoardShiftEvent"));
    EXPECT_TRUE(hosted::clock::SleeperDeadlines().empty()) << "the thread has ended";
    for (const auto &map : hosted::mmio::IoMappings())
        EXPECT_FALSE(map.address && hosted::mmio::IsIoAddress(map.address)) << "window still mapped";
}

using Driver = KbdTest;

TEST_F(Driver, StartsWithItsSysIntrWakeSourceAndWindow)
{
    WriteKeys("");
    ASSERT_NE(Activate(), nullptr);
    auto requests = CallsOf(IOCTL_HAL_REQUEST_SYSINTR);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Word(requests[0].input), kIrq);
    DWORD sysIntr = hosted::oal::IrqToSysIntr(kIrq);
    ASSERT_NE(sysIntr, DWORD(SYSINTR_UNDEFINED));
    auto wakes = CallsOf(IOCTL_HAL_ENABLE_WAKE);
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(Word(wakes[0].input), sysIntr);
    EXPECT_EQ(wakes[0].input.size(), 4u);
    EXPECT_EQ(hosted::oal::WakeSources(), std::vector<DWORD>{sysIntr});
    EXPECT_TRUE(hosted::oal::LineState(kIrq).enabled);
    auto maps = hosted::mmio::IoMappings();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].phys, kIoBase);
    EXPECT_EQ(maps[0].size, 4096u);
    EXPECT_TRUE(EventExists(u"TurnBackLightOn"));
    EXPECT_TRUE(EventExists(u"KeyBoardShiftEvent"));

    // The keys are left alone for 3 s, then read under the CPLD lock.
    ASSERT_TRUE(Eventually(ThreadAsleep));
    hosted::clock::AdvanceMs(kStartDelayMs - 1);
    ASSERT_TRUE(Eventually(ThreadAsleep));
    EXPECT_EQ(cpld_->KeyReads(), 0u);
    hosted::clock::AdvanceMs(1);
    Settle();
    EXPECT_EQ(cpld_->KeyReads(), 12u) << "six readings of both registers";
    EXPECT_EQ(UnlockedKeyReads(), 0u);
    EXPECT_TRUE(hosted::gwes::KeyEvents().empty());
}

TEST_F(Driver, HasNoHandlesNoDataAndAcceptsEveryCode)
{
    Load();
    SetLastError(0);
    EXPECT_EQ(CreateFileW(u"KBD1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    HMODULE module = LoadLibraryW(u"cpldkeys.dll");
    ASSERT_NE(module, nullptr);
    auto ioControl = reinterpret_cast<PFN_DEV_IOCONTROL>(GetProcAddressW(module, u"KBD_IOControl"));
    auto read = reinterpret_cast<PFN_DEV_READ>(GetProcAddressW(module, u"KBD_Read"));
    auto write = reinterpret_cast<PFN_DEV_WRITE>(GetProcAddressW(module, u"KBD_Write"));
    auto close = reinterpret_cast<PFN_DEV_CLOSE>(GetProcAddressW(module, u"KBD_Close"));
    auto entry = reinterpret_cast<PFN_DLLMAIN>(GetProcAddressW(module, u"KBD_DllEntry"));
    ASSERT_TRUE(ioControl && read && write && close && entry);
    BYTE buffer[4] = {};
    for (DWORD code : {0u, 1u, 0x220420u, 0xFFFFFFFFu})
        EXPECT_TRUE(ioControl(1, code, buffer, 4, buffer, 4, nullptr)) << code;
    EXPECT_EQ(read(1, buffer, 4), 0u);
    EXPECT_EQ(write(1, buffer, 4), 0u);
    EXPECT_TRUE(close(1));
    EXPECT_TRUE(entry(module, DLL_THREAD_ATTACH, nullptr));
    FreeLibrary(module);
}

TEST_F(Driver, SecondStartWhileRunningIsRefused)
{
    Load();
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\KBD2]\n\"Dll\"=\"cpldkeys.dll\"\n"
                 "\"Prefix\"=\"KBD\"\n\"Index\"=dword:2\n");
    SetLastError(0);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\KBD2", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(CallsOf(IOCTL_HAL_REQUEST_SYSINTR).size(), 1u);
    Press(1);
    Release(1);
    EXPECT_EQ(hosted::gwes::KeyEvents(), (std::vector<KeyEvent>{Down(VK_PRIOR, 0), Up(VK_PRIOR, 0)}));
}

// Without "IoBase" there is nothing to scan: the start fails and takes
// nothing with it, and works once the value is there.
TEST_F(Driver, StartFailsCleanlyWithoutIoBase)
{
    WriteKeys("\"Irq\"=dword:60\n", false);
    DWORD error = 0;
    EXPECT_EQ(Activate(&error), nullptr);
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CallsOf(IOCTL_HAL_REQUEST_SYSINTR).empty());
    EXPECT_EQ(cpld_->KeyReads(), 0u);
    ExpectNothingHeld();

    Load();
    Press(2);
    EXPECT_EQ(hosted::gwes::KeyEvents(), std::vector<KeyEvent>{Down(VK_LEFT, 1)});
}

// A step that fails late releases the window and the events it took.
TEST_F(Driver, StartFailsCleanlyWithoutSysIntr)
{
    WriteKeys("\"IoBase\"=dword:90001000\n\"Irq\"=dword:1000\n", false);
    DWORD error = 0;
    EXPECT_EQ(Activate(&error), nullptr);
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(hosted::mmio::IoMappings().size(), 1u);
    ExpectNothingHeld();
    Load();
    EXPECT_NE(hosted::oal::IrqToSysIntr(kIrq), DWORD(SYSINTR_UNDEFINED));
}

TEST_F(Driver, ScanOffReadsNothingAndNeedsNoWindow)
{
    Load("\"UseXScaleKeypad\"=dword:1\n", false);
    Press(1);
    Release(1);
    EXPECT_EQ(cpld_->KeyReads(), 0u);
    EXPECT_TRUE(hosted::gwes::KeyEvents().empty());
    EXPECT_TRUE(hosted::mmio::IoMappings().empty());
}

// Without its settings key every value keeps its load-time value: both
// maps 0 and no scan, so no key sends anything.
TEST_F(Driver, WithoutSettingsKeyNoKeySendsAnything)
{
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\KBD]\n\"Dll\"=\"cpldkeys.dll\"\n"
                 "\"Prefix\"=\"KBD\"\n\"Index\"=dword:1\n");
    ASSERT_NE(Activate(), nullptr);
    ASSERT_TRUE(Eventually(ThreadAsleep));
    hosted::clock::AdvanceMs(kStartDelayMs);
    Settle();
    cpld_->Press(1);
    Settle();
    EXPECT_TRUE(hosted::gwes::KeyEvents().empty());
}

// Unloading ends the thread before it returns, releases the SYSINTR and
// the wake source; the driver then starts again.
TEST_F(Driver, UnloadEndsTheThreadAndReleasesEverything)
{
    Load();
    DWORD sysIntr = hosted::oal::IrqToSysIntr(kIrq);
    Press(1);
    Unload();
    ExpectNothingHeld();
    auto releases = CallsOf(IOCTL_HAL_RELEASE_SYSINTR);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(Word(releases[0].input), sysIntr);
    EXPECT_EQ(CallsOf(IOCTL_HAL_DISABLE_WAKE).size(), 1u);
    EXPECT_FALSE(hosted::oal::LineState(kIrq).enabled);

    // Started again, the driver reads the keys anew: the key still held is
    // a press.
    hosted::gwes::ClearKeyEvents();
    Load();
    Release(1);
    Press(3);
    EXPECT_EQ(hosted::gwes::KeyEvents(),
              (std::vector<KeyEvent>{Down(VK_PRIOR, 0), Up(VK_PRIOR, 0), Down(VK_RIGHT, 2)}));
}

// Unloaded during its start-up wait, the thread ends without reading a key.
TEST_F(Driver, EarlyUnloadIsNotLost)
{
    WriteKeys("");
    HANDLE device = Activate();
    ASSERT_NE(device, nullptr);
    device_ = nullptr;
    EXPECT_TRUE(DeactivateDevice(device)) << "returns without the clock moving";
    ExpectNothingHeld();
    EXPECT_EQ(cpld_->KeyReads(), 0u);
}

// Six equal readings 5 ms apart end the debounce; a reading that differs
// starts the count again.
TEST_F(Driver, DebounceWantsSixEqualReadings)
{
    const struct {
        std::vector<bool> bounce; // levels the key shows before it settles
        unsigned readings;        // readings of the scan that reports it
    } cases[] = {
        {{}, 6},
        {{true, false}, 8},
        {{false, true, false}, 9},
        {{true, true, true, true, false}, 11},
    };
    Load();
    unsigned reads = 0;
    hosted::gwes::SetKeyListener([&](const KeyEvent &) { reads = cpld_->KeyReads(); });
    unsigned key = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(key);
        unsigned before = cpld_->KeyReads();
        Press(key, c.bounce);
        EXPECT_EQ((reads - before) / 2, c.readings);
        Release(key);
        ++key;
    }
    hosted::gwes::SetKeyListener({});
    EXPECT_EQ(hosted::gwes::KeyEventCount(), 8u);
    // A change shorter than a reading is never reported.
    cpld_->Press(5);
    cpld_->Release(5);
    Settle();
    EXPECT_EQ(hosted::gwes::KeyEventCount(), 8u);
    EXPECT_EQ(UnlockedKeyReads(), 0u);
}

// Keys changed together are reported one per scan, lowest first.
TEST_F(Driver, LowestKeyFirst)
{
    Load("\"KeyMap\"=hex:21,25,27,22,0D,1B,DF,00,26,00,00,00,00,00,00,28\n");
    cpld_->Press(16);
    cpld_->Press(9);
    cpld_->Press(1);
    Settle();
    cpld_->Release(9);
    cpld_->Release(1);
    Settle();
    EXPECT_EQ(hosted::gwes::KeyEvents(),
              (std::vector<KeyEvent>{Down(VK_PRIOR, 0), Down(VK_UP, 8), Down(VK_DOWN, 15),
                                     Up(VK_PRIOR, 0), Up(VK_UP, 8)}));
}

// The interrupt thread runs at "Priority256": as the virtual module's
// registry sets it, as the settings key sets it, and by default.
TEST_F(Driver, ThreadRunsAtPriority256)
{
    const struct {
        const char *name;
        const char *settings; // nullptr: the default registry
        int priority;
    } cases[] = {
        {"default registry", nullptr, 100},
        {"set", "\"Priority256\"=dword:6e\n", 110},
        {"missing", "", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadRegistry("[-HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\KEYBD2]\n");
        if (c.settings) {
            Load(c.settings);
        } else {
            std::string error;
            ASSERT_TRUE(hosted::registry::LoadFile(PXA_DEFAULT_REGISTRY, &error)) << error;
            Start();
        }
        ASSERT_FALSE(HasFatalFailure());
        int priority = -1;
        hosted::gwes::SetKeyListener(
            [&](const KeyEvent &) { priority = CeGetThreadPriority(GetCurrentThread()); });
        Press(1);
        hosted::gwes::SetKeyListener({});
        EXPECT_EQ(priority, c.priority);
        Release(1);
        Unload();
    }
}

// Every reading waits for "Flash Control": a holder elsewhere stops the scan.
TEST_F(Driver, ScanWaitsForFlashControl)
{
    Load();
    HANDLE flash = CreateMutexW(nullptr, FALSE, u"Flash Control");
    ASSERT_EQ(WaitForSingleObject(flash, 0), WAIT_OBJECT_0);
    unsigned reads = cpld_->KeyReads();
    cpld_->Press(1);
    ASSERT_TRUE(Eventually(ThreadIdle)) << "blocked on the mutex";
    EXPECT_EQ(cpld_->KeyReads(), reads);
    ReleaseMutex(flash);
    Settle();
    EXPECT_EQ(hosted::gwes::KeyEvents(), std::vector<KeyEvent>{Down(VK_PRIOR, 0)});
    EXPECT_EQ(UnlockedKeyReads(), 0u);
    CloseHandle(flash);
}

} // namespace
