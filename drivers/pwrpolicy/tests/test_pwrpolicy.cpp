// The power-policy driver "IPM1:": device power codes, the boot hold, the user-activity floor, the idle profiler's ticks, power and device notifications, and unloading while its activities run.
#include "ipm_test_support.h"

#include <hosted/oal.h>
#include <hosted/powermgr.h>
#include <hosted/process.h>
#include <hosted/threads.h>
#include <pkfuncs.h>
#include <pm.h>

#include "ipm.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace ipmtest;
namespace pm = hosted::pm;

namespace {

constexpr char kPolicyRegistry[] = R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\IPM1]
"Dll"="pwrpolicy.dll"
"Prefix"="IPM"
"Index"=dword:1
)";

// The power manager's generic device class.
constexpr GUID kGenericClass = {0xA32942B7, 0x920C, 0x486b, {0xB0, 0xE6, 0x92, 0xA7, 0x02, 0xA9, 0x9B, 0x35}};
constexpr GUID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Waits (real time, generous) until done() holds.
template <class Pred>
bool Eventually(Pred done)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool Signalled(const char16_t *name)
{
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    if (!event)
        return false;
    bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

std::vector<std::u16string> ClientNames()
{
    std::vector<std::u16string> names;
    for (const auto &client : ipm::Clients())
        names.push_back(client.name);
    return names;
}

bool HasClient(const std::u16string &name)
{
    auto names = ClientNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The ids a register command for name received, in order.
size_t Registrations(const std::u16string &name)
{
    size_t n = 0;
    for (const auto &record : CommandsOf(IPM_CMD_REGISTER))
        n += record.name == name && record.result;
    return n;
}

class PwrpolicyTest : public IpmTest {
protected:
    void SetUp() override
    {
        IpmTest::SetUp();
        if (HasFatalFailure())
            return;
        LoadRegistry(kPolicyRegistry);
    }

    void TearDown() override
    {
        if (policy_)
            DeactivateDevice(policy_);
        IpmTest::TearDown();
    }

    void Load()
    {
        policy_ = ActivateDeviceEx(u"Drivers\\BuiltIn\\IPM1", nullptr, 0, nullptr);
        ASSERT_NE(policy_, nullptr) << hosted::debug::Text();
        device_ = CreateFileW(u"IPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    }

    void Unload()
    {
        CloseHandle(device_);
        device_ = INVALID_HANDLE_VALUE;
        EXPECT_TRUE(DeactivateDevice(policy_));
        policy_ = nullptr;
    }

    // The user's state as the power manager reports it; returns once the
    // driver has taken the event.
    void UserActivity(bool active)
    {
        pm::SignalUserActivity(active);
        const char16_t *event = active ? pm::kUserActiveEvent : pm::kUserInactiveEvent;
        ASSERT_TRUE(Eventually([event] { return !Signalled(event); })) << "not taken";
    }

    // Waits until a driver thread sleeps until ms from now on the frozen
    // hosted clock.
    static bool SleepsFor(uint64_t ms)
    {
        uint64_t deadline = hosted::clock::NowNs() + ms * 1000000ull;
        return Eventually([deadline] { return hosted::clock::HasWaiterUntil(deadline); });
    }

    // Registers a client directly with the service.
    static DWORD RegisterClient(const char16_t *name)
    {
        IpmRegisterCommand in = {IPM_CMD_REGISTER, name};
        DWORD id = 0;
        EXPECT_TRUE(KernelIoControl(IOCTL_HAL_IPM_COMMAND, &in, sizeof(in), &id, 4, nullptr));
        return id;
    }

    BOOL Io(DWORD code, void *out, DWORD outSize, DWORD *actual)
    {
        SetLastError(kMarker);
        return DeviceIoControl(device_, code, nullptr, 0, out, outSize, actual, nullptr);
    }

    HANDLE policy_ = nullptr;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

} // namespace

// The device power codes: D0-only capabilities, D3 kept as D4, states
// above D4 refused (compared unsigned), exact lengths, the last error set
// on every call.
TEST_F(PwrpolicyTest, DevicePowerCodes)
{
    Load();
    BYTE caps[64];
    std::memset(caps, 0xCC, sizeof(caps));
    DWORD actual = 0;
    ASSERT_TRUE(Io(IOCTL_POWER_CAPABILITIES, caps, sizeof(caps), &actual));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(actual, 48u);
    EXPECT_EQ(caps[0], 0x01);
    for (int i = 1; i < 48; ++i)
        EXPECT_EQ(caps[i], 0) << i;
    EXPECT_EQ(caps[48], 0xCC);

    struct Case {
        DWORD code;
        DWORD in;       // the state given (SET)
        DWORD outSize;
        bool withActual;
        BOOL result;
        DWORD answer;   // the state in the buffer afterwards
        DWORD recorded; // what GET then returns
    };
    const Case cases[] = {
        {IOCTL_POWER_SET, D3, 4, true, TRUE, D4, D4},
        {IOCTL_POWER_SET, D2, 4, true, TRUE, D2, D2},
        {IOCTL_POWER_SET, 5, 4, true, FALSE, 5, D2},
        {IOCTL_POWER_SET, 0xFFFFFFFF, 4, true, FALSE, 0xFFFFFFFF, D2},
        {IOCTL_POWER_SET, D1, 8, true, FALSE, D1, D2},
        {IOCTL_POWER_SET, D1, 4, false, FALSE, D1, D2},
        {IOCTL_POWER_SET, D0, 4, true, TRUE, D0, D0},
        {IOCTL_POWER_GET, 7, 8, true, FALSE, 7, D0},
        {IOCTL_POWER_GET, 7, 4, true, TRUE, D0, D0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " state " << c.in << " size "
                                        << c.outSize);
        DWORD buffer[2] = {c.in, c.in};
        DWORD got = kMarker;
        EXPECT_EQ(Io(c.code, buffer, c.outSize, c.withActual ? &got : nullptr), c.result);
        EXPECT_EQ(GetLastError(), c.result ? 0u : DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(buffer[0], c.answer);
        if (c.result) {
            EXPECT_EQ(got, 4u);
        }
        DWORD state = kMarker;
        ASSERT_TRUE(Io(IOCTL_POWER_GET, &state, 4, &got));
        EXPECT_EQ(state, c.recorded);
    }
    EXPECT_TRUE(Io(IOCTL_POWER_QUERY, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(Io(0x321010, caps, 4, &actual));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Io(IOCTL_POWER_CAPABILITIES, caps, 47, &actual));
    EXPECT_FALSE(Io(IOCTL_POWER_CAPABILITIES, caps, 48, nullptr));
    // A buffer that faults fails the call with 87.
    auto *page = static_cast<BYTE *>(
        mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_FALSE(Io(IOCTL_POWER_CAPABILITIES, page, 48, &actual));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Io(IOCTL_POWER_SET, page, 4, &actual));
    munmap(page, 0x1000);
}

// Loading: the service must be on; "UAR:" and "IdleProfiler" register,
// "UAR:" approves every low-power mode.
TEST_F(PwrpolicyTest, LoadRegistersTheBuiltInClients)
{
    ipm::SetFlags(0);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\IPM1", nullptr, 0, nullptr), nullptr);
    ipm::SetFlags(ipm::kDefaultFlags);
    Load();
    EXPECT_EQ(ClientNames(), (std::vector<std::u16string>{u"IdleProfiler", u"UAR:"}));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{2, 2, 2}));
    EXPECT_EQ(OpenHandles(u"I2C2:"), 2) << "the library's client and the profiler's own";
}

// The boot hold ends 30 s after the shell is up: "BootInitialize"
// registers, approves all modes, releases its floor and unregisters.
TEST_F(PwrpolicyTest, BootHoldReleasedThirtySecondsAfterTheShell)
{
    Load();
    auto released = [] { return Registrations(u"BootInitialize") == 1 && !HasClient(u"BootInitialize"); };
    ASSERT_TRUE(SleepsFor(300000));
    hosted::clock::AdvanceMs(100000);
    pm::SignalShellReady();
    ASSERT_TRUE(SleepsFor(30000)) << "the hold starts on the shell's signal";
    hosted::clock::AdvanceMs(29999);
    ASSERT_TRUE(SleepsFor(1));
    EXPECT_EQ(Registrations(u"BootInitialize"), 0u);
    hosted::clock::AdvanceMs(1);
    ASSERT_TRUE(Eventually(released));
    auto releases = CommandsOf(IPM_CMD_RELEASE_MIN_OP);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{2, 2, 2})) << "its approvals went with it";
    ExpectLockOrderKept();
    EXPECT_TRUE(Signalled(pm::kShellReadyEvent)) << "left set for everyone else";
}

// Without the shell the hold ends 5 minutes and 30 s after loading; with
// the shell up before the driver loads it ends 30 s after loading.
TEST_F(PwrpolicyTest, BootHoldReleasedOnTimeOutOrWhenTheShellWasUpFirst)
{
    Load();
    ASSERT_TRUE(SleepsFor(300000));
    hosted::clock::AdvanceMs(300000);
    ASSERT_TRUE(SleepsFor(30000)) << "the time-out counts as the signal";
    hosted::clock::AdvanceMs(30000);
    EXPECT_TRUE(Eventually([] { return Registrations(u"BootInitialize") == 1; }));
    Unload();

    ipm::ClearCommands();
    pm::SignalShellReady();
    Load();
    ASSERT_TRUE(SleepsFor(30000));
    hosted::clock::AdvanceMs(30000);
    EXPECT_TRUE(Eventually([] { return Registrations(u"BootInitialize") == 1; }));
}

// Unloaded during the hold, the driver ends the boot thread at once and
// nothing registers later.
TEST_F(PwrpolicyTest, UnloadDuringTheHold)
{
    pm::SignalShellReady();
    Load();
    ASSERT_TRUE(SleepsFor(30000));
    Unload();
    hosted::clock::AdvanceMs(60000);
    EXPECT_EQ(Registrations(u"BootInitialize"), 0u);
    EXPECT_EQ(hosted::clock::WaiterCount(), 0u);
}

// active, active, inactive, inactive: two requests for "624MHz", one
// release; the floor rises and falls once, each time under both locks.
TEST_F(PwrpolicyTest, UserActivityRaisesAndReleasesTheFloor)
{
    Load();
    auto count = [](DWORD command) { return CommandsOf(command).size(); };
    struct Step {
        bool active;
        size_t requests;
        size_t releases;
        DWORD op;
    };
    for (const Step &step : {Step{true, 1, 0, 2}, Step{true, 2, 0, 2}, Step{false, 2, 1, 0},
                             Step{false, 2, 1, 0}, Step{true, 3, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << "active " << step.active << " requests " << step.requests);
        UserActivity(step.active);
        EXPECT_TRUE(Eventually([&] {
            return count(IPM_CMD_REQUEST_MIN_OP) == step.requests &&
                   count(IPM_CMD_RELEASE_MIN_OP) == step.releases;
        }));
        EXPECT_EQ(ipm::CurrentOperatingPoint(), step.op);
    }
    for (const auto &request : CommandsOf(IPM_CMD_REQUEST_MIN_OP))
        EXPECT_EQ(request.words, (std::vector<DWORD>{2, 0x1701}));
    ExpectLockOrderKept();
}

// N profiler interrupts give N ticks, each under both locks; the profiler
// runs on IRQ 15.
TEST_F(PwrpolicyTest, ProfilerInterruptsBecomeTicks)
{
    Load();
    DWORD sysIntr = ipm::ProfilerSysIntr();
    ASSERT_NE(sysIntr, SYSINTR_UNDEFINED);
    EXPECT_EQ(hosted::oal::SysIntrToIrqs(sysIntr), (std::vector<DWORD>{15}));
    EXPECT_EQ(ipm::ProfilerPeriod(), 32000u);
    for (DWORD n = 1; n <= 5; ++n) {
        ASSERT_TRUE(ipm::FireProfiler());
        ASSERT_TRUE(Eventually([n] { return ipm::ProfilerTicks() == n; })) << n;
    }
    EXPECT_EQ(CommandsOf(IPM_CMD_IDLE_PROFILER_TICK).size(), 5u);
    ExpectLockOrderKept();
    Unload();
    EXPECT_EQ(hosted::oal::IrqToSysIntr(15), SYSINTR_UNDEFINED) << "released";
    EXPECT_FALSE(HasClient(u"IdleProfiler"));
}

// Without flag bit 4 nothing of the profiler starts or is released.
TEST_F(PwrpolicyTest, NoProfilerWhenNotOffered)
{
    ipm::SetFlags(ipm::kFlagEnabled);
    hosted::oal::ClearIoctlCalls();
    Load();
    Unload();
    EXPECT_FALSE(HasClient(u"IdleProfiler"));
    EXPECT_EQ(Registrations(u"IdleProfiler"), 0u);
    for (const auto &call : hosted::oal::IoctlCalls()) {
        EXPECT_NE(call.code, DWORD(IOCTL_HAL_REQUEST_SYSINTR));
        EXPECT_NE(call.code, DWORD(IOCTL_HAL_RELEASE_SYSINTR));
    }
}

// A profiler interrupt that cannot be bound fails the load, and the start
// gives back what it took: the SYSINTR, "IdleProfiler" and its bus client.
TEST_F(PwrpolicyTest, ProfilerInterruptThatCannotBeBoundFailsTheLoad)
{
    // IRQ 15 already has a SYSINTR bound to another event: the driver's
    // request gets that SYSINTR, and binding its own event fails.
    DWORD irq = 15, taken = SYSINTR_UNDEFINED;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof(irq), &taken, sizeof(taken),
                                nullptr));
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(taken, other, nullptr, 0));
    hosted::oal::ClearIoctlCalls();

    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\IPM1", nullptr, 0, nullptr), nullptr);
    std::vector<DWORD> released;
    for (const auto &call : hosted::oal::IoctlCalls()) {
        if (call.code == DWORD(IOCTL_HAL_RELEASE_SYSINTR) && call.input.size() == sizeof(DWORD)) {
            DWORD sysIntr;
            std::memcpy(&sysIntr, call.input.data(), sizeof(sysIntr));
            released.push_back(sysIntr);
        }
    }
    EXPECT_EQ(released, (std::vector<DWORD>{taken}));
    EXPECT_EQ(hosted::oal::IrqToSysIntr(15), SYSINTR_UNDEFINED);
    EXPECT_TRUE(CommandsOf(IPM_CMD_START_IDLE_PROFILER).empty());
    EXPECT_EQ(Registrations(u"IdleProfiler"), 1u);
    EXPECT_TRUE(ipm::Clients().empty());
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
    CloseHandle(other);
}

// Notifications: a resume forces the system on once; a detach removes the
// clients registered under the device's name, nothing else does.
TEST_F(PwrpolicyTest, NotificationMessages)
{
    // Present before the load: announced as attached, which removes nothing.
    pm::AttachDevice(kGenericClass, u"DSK1:");
    RegisterClient(u"DSK1:");
    Load();
    EXPECT_EQ(pm::PowerNotificationRequests(), 1u);
    EXPECT_EQ(pm::DeviceNotificationRequests(), 3u);

    pm::NotifySuspend();
    pm::NotifyResume();
    ASSERT_TRUE(Eventually([] { return pm::SystemPowerStateCalls().size() == 1; }));
    auto call = pm::SystemPowerStateCalls()[0];
    EXPECT_FALSE(call.named);
    EXPECT_EQ(call.stateFlags, DWORD(POWER_STATE_ON));
    EXPECT_EQ(call.options, DWORD(POWER_FORCE));

    std::u16string longName(127, u'L');
    std::u16string longest63(63, u'M');
    RegisterClient(longName.substr(0, 63).c_str());
    RegisterClient(longest63.c_str());
    RegisterClient(u"twice");
    RegisterClient(u"twice");
    struct Row {
        const char *what;
        GUID deviceClass;
        bool attached;
        std::u16string name;
        int cbName;
        std::vector<std::u16string> gone;
    };
    const Row rows[] = {
        {"attach", kGenericClass, true, u"twice", 12, {}},
        {"detach, no such client", kGenericClass, false, u"nobody", 14, {}},
        {"detach, case differs", kGenericClass, false, u"TWICE", 12, {}},
        {"detach of another class", kOtherClass, false, u"twice", 12, {}},
        {"detach, cbName 256", kGenericClass, false, longName, 256, {}},
        {"detach, cbName 256, short name", kGenericClass, false, u"twice", 256, {}},
        {"detach, 63 characters", kGenericClass, false, longest63, 128, {longest63}},
        {"detach, two clients", kGenericClass, false, u"twice", 12, {u"twice", u"twice"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto before = ipm::Clients();
        DWORD sentinel = RegisterClient(u"sentinel");
        pm::PostDeviceDetail(row.deviceClass, row.attached, row.name, row.cbName);
        // Messages are handled in order: once the sentinel is gone, the
        // row's message has been handled.
        pm::PostDeviceDetail(kGenericClass, false, u"sentinel", 18);
        ASSERT_TRUE(Eventually([sentinel] {
            auto clients = ipm::Clients();
            return std::none_of(clients.begin(), clients.end(),
                                [sentinel](const auto &c) { return c.id == sentinel; });
        }));
        // The names that went, one per client.
        std::vector<std::u16string> gone;
        auto after = ClientNames();
        for (const auto &client : before) {
            auto it = std::find(after.begin(), after.end(), client.name);
            if (it != after.end())
                after.erase(it);
            else
                gone.push_back(client.name);
        }
        EXPECT_EQ(gone, row.gone);
    }
    EXPECT_TRUE(HasClient(u"DSK1:"));
    EXPECT_TRUE(pm::DetachDevice(kGenericClass, u"DSK1:"));
    EXPECT_TRUE(Eventually([] { return !HasClient(u"DSK1:"); }));
    EXPECT_EQ(pm::SystemPowerStateCalls().size(), 1u);
    Unload();
    EXPECT_EQ(pm::PowerNotificationRequests(), 0u);
    EXPECT_EQ(pm::DeviceNotificationRequests(), 0u);
}

// Unloading while every activity is busy ends every thread (the busy loop
// too) and gives back every slot; a reload starts afresh.
TEST_F(PwrpolicyTest, UnloadDuringActivityEndsEveryThreadAndReloads)
{
    ipm::SetFlags(ipm::kDefaultFlags | ipm::kFlagBusyLoop);
    Load();
    UserActivity(true);
    ipm::FireProfiler();
    pm::NotifyResume();
    hosted::clock::AdvanceMs(10000);
    Unload();
    EXPECT_EQ(hosted::clock::WaiterCount(), 0u) << "no driver thread left waiting";
    EXPECT_TRUE(ipm::Clients().empty());
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);

    ipm::SetFlags(ipm::kDefaultFlags);
    ipm::ClearCommands();
    Load();
    EXPECT_EQ(ClientNames(), (std::vector<std::u16string>{u"IdleProfiler", u"UAR:"}));
    ASSERT_TRUE(ipm::FireProfiler());
    EXPECT_TRUE(Eventually([] { return ipm::ProfilerTicks() == 1; }));
    UserActivity(true);
    EXPECT_TRUE(Eventually([] { return ipm::CurrentOperatingPoint() == 2; }));
}
