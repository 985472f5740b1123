// Conformance tests of the power manager's activity timers: timers from the registry, their named events, time-outs on the hosted clock, activity and stopping.
#include "../../kernel/tests/kernel_test_support.h"

#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/powermgr.h>
#include <hosted/registry.h>
#include <hosted/text.h>
#include <hosted/waitable.h>
#include <windows.h>
#include <pkfuncs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pm = hosted::pm;
namespace clk = hosted::clock;
using kernel_test::Eventually;

namespace {

constexpr DWORD kMarker = 0xdeadbeef;
constexpr uint64_t kMinuteMs = 60000;

// I2C and UserActivity time out after one and two minutes; Forever never
// does; NoTimeout lacks its "Timeout" and is skipped.
constexpr char kTimers[] = R"(
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power\ActivityTimers\I2C]
"Timeout"=dword:1
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power\ActivityTimers\UserActivity]
"Timeout"=dword:2
"WakeSources"=multi_sz:"0x60","17","bogus"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power\ActivityTimers\NoTimeout]
"WakeSources"=multi_sz:"5"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Power\ActivityTimers\Forever]
"Timeout"=dword:0
)";

bool Signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class PowerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clk::SetRate(0);
        std::string error;
        ASSERT_TRUE(hosted::registry::LoadText(kTimers, "timers.reg", &error)) << error;
    }

    void TearDown() override
    {
        pm::Stop();
        for (HANDLE handle : handles_)
            CloseHandle(handle);
    }

    // The test's own handle on a timer's event, closed at the end.
    HANDLE Open(const std::u16string &name)
    {
        SetLastError(kMarker);
        HANDLE handle = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
        EXPECT_NE(handle, nullptr) << hosted::ToUtf8(name) << " error " << GetLastError();
        if (handle)
            handles_.push_back(handle);
        return handle;
    }

    // Settles the watcher and waits until it sleeps again, with its next
    // time-out counted from the frozen time, so that a jump wakes it.
    static void SettleAsleep()
    {
        pm::Settle();
        // The test itself waits on nothing, so the one blocked wait is the
        // watcher's.
        ASSERT_TRUE(kernel_test::BlockedWaits(1))
            << "the watcher never went back to sleep: " << hosted::BlockedWaitCount() << " waits";
    }

    // Active/Inactive as the timer and both of its events show it.
    void ExpectState(const char16_t *timer, bool active)
    {
        HANDLE activeEvent = Open(pm::ActiveEventName(timer));
        HANDLE inactiveEvent = Open(pm::InactiveEventName(timer));
        EXPECT_EQ(pm::IsActive(timer), active) << hosted::ToUtf8(timer);
        EXPECT_EQ(Signalled(activeEvent), active) << hosted::ToUtf8(timer);
        EXPECT_EQ(Signalled(inactiveEvent), !active) << hosted::ToUtf8(timer);
    }

    std::vector<HANDLE> handles_;
};

TEST_F(PowerManagerTest, EventNamesFollowTheTimerName)
{
    EXPECT_EQ(hosted::ToUtf8(pm::ActivityEventName(u"I2C")), "PowerManager/ActivityTimer/I2C");
    EXPECT_EQ(hosted::ToUtf8(pm::ActiveEventName(u"I2C")), "PowerManager/I2C_Active");
    EXPECT_EQ(hosted::ToUtf8(pm::InactiveEventName(u"I2C")), "PowerManager/I2C_Inactive");
}

TEST_F(PowerManagerTest, StartReadsTimersAndCreatesEvents)
{
    EXPECT_FALSE(pm::Running());
    EXPECT_TRUE(pm::Timers().empty());
    ASSERT_TRUE(pm::Start());
    EXPECT_TRUE(pm::Running());
    // A second start while running is refused and changes nothing.
    EXPECT_FALSE(pm::Start());

    const struct {
        const char16_t *name;
        uint64_t timeoutMs;
        std::vector<DWORD> wakeSources;
    } expected[] = {
        {u"I2C", kMinuteMs, {}},
        // "bogus" is not a number and is left out.
        {u"UserActivity", 2 * kMinuteMs, {0x60, 17}},
        {u"Forever", 0, {}},
    };
    std::vector<pm::TimerInfo> timers = pm::Timers();
    ASSERT_EQ(timers.size(), std::size(expected));
    for (size_t i = 0; i < timers.size(); ++i) {
        SCOPED_TRACE(hosted::ToUtf8(expected[i].name));
        EXPECT_EQ(hosted::ToUtf8(timers[i].name), hosted::ToUtf8(expected[i].name));
        EXPECT_EQ(timers[i].timeoutMs, expected[i].timeoutMs);
        EXPECT_EQ(timers[i].wakeSources, expected[i].wakeSources);
        EXPECT_TRUE(timers[i].active);
        // Active and Inactive are manual-reset: polling leaves them as they are.
        ExpectState(expected[i].name, true);
        ExpectState(expected[i].name, true);
        HANDLE activity = Open(pm::ActivityEventName(expected[i].name));
        // Nothing reported yet, so the activity event is not set.
        EXPECT_FALSE(Signalled(activity));
    }
    EXPECT_TRUE(hosted::debug::Contains(u"NoTimeout"));
    EXPECT_TRUE(hosted::debug::Contains(u"bogus"));

    // A skipped timer gets no events.
    SetLastError(kMarker);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, pm::ActivityEventName(u"NoTimeout").c_str()),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << GetLastError();
}

TEST_F(PowerManagerTest, NoTimersKeyStartsEmpty)
{
    hosted::registry::Reset();
    ASSERT_TRUE(pm::Start());
    EXPECT_TRUE(pm::Timers().empty());
    EXPECT_FALSE(pm::IsActive(u"I2C"));
}

TEST_F(PowerManagerTest, UnknownTimersAreRefused)
{
    // Before Start no timer exists.
    EXPECT_FALSE(pm::ReportActivity(u"I2C"));
    EXPECT_FALSE(pm::IsActive(u"I2C"));
    ASSERT_TRUE(pm::Start());
    EXPECT_FALSE(pm::ReportActivity(u"Nope"));
    EXPECT_FALSE(pm::IsActive(u"Nope"));
    EXPECT_FALSE(pm::SetTimeoutMs(u"Nope", 10));
    EXPECT_FALSE(pm::IsActive(u"NoTimeout"));
    EXPECT_EQ(pm::ReportWake(99), 0u);
    // Timer names compare without case, as registry names do.
    EXPECT_TRUE(pm::IsActive(u"i2c"));
    EXPECT_TRUE(pm::ReportActivity(u"userACTIVITY"));
}

TEST_F(PowerManagerTest, InactiveAfterTheTimeOutOnTheHostedClock)
{
    ASSERT_TRUE(pm::Start());
    HANDLE i2cInactive = Open(pm::InactiveEventName(u"I2C"));
    SettleAsleep();

    clk::AdvanceMs(kMinuteMs - 1);
    SettleAsleep();
    ExpectState(u"I2C", true);

    // The watcher wakes by itself when the jump reaches its time-out.
    clk::AdvanceMs(1);
    ASSERT_TRUE(Eventually([&] { return Signalled(i2cInactive); }));
    ExpectState(u"I2C", false);
    ExpectState(u"UserActivity", true);

    clk::AdvanceMs(kMinuteMs);
    pm::Settle();
    ExpectState(u"UserActivity", false);
    // A time-out of 0 never runs out.
    clk::AdvanceMs(1000 * kMinuteMs);
    pm::Settle();
    ExpectState(u"Forever", true);
    EXPECT_TRUE(hosted::debug::Contains(u"PM: I2C inactive"));
}

TEST_F(PowerManagerTest, ActivityEventRestartsTheTimeOut)
{
    ASSERT_TRUE(pm::Start());
    // What a component does: open the activity event and set it.
    HANDLE activity = Open(pm::ActivityEventName(u"I2C"));
    SettleAsleep();

    clk::AdvanceMs(kMinuteMs - 1000);
    ASSERT_TRUE(SetEvent(activity));
    pm::Settle();
    // The watcher consumed the auto-reset event.
    EXPECT_FALSE(Signalled(activity));

    // Past the first time-out, but not a minute since the activity.
    clk::AdvanceMs(1000);
    pm::Settle();
    ExpectState(u"I2C", true);
    clk::AdvanceMs(kMinuteMs - 1001);
    pm::Settle();
    ExpectState(u"I2C", true);
    clk::AdvanceMs(1);
    pm::Settle();
    ExpectState(u"I2C", false);
}

TEST_F(PowerManagerTest, ActivityMakesAnInactiveTimerActiveAgain)
{
    ASSERT_TRUE(pm::Start());
    HANDLE activity = Open(pm::ActivityEventName(u"UserActivity"));
    HANDLE inactive = Open(pm::InactiveEventName(u"UserActivity"));
    const struct {
        const char *how;
        bool (*report)(HANDLE activity);
    } ways[] = {
        {"activity event", [](HANDLE event) { return SetEvent(event) != FALSE; }},
        {"ReportActivity", [](HANDLE) { return pm::ReportActivity(u"UserActivity"); }},
        // 0x60 is one of the timer's wake sources, 17 the other.
        {"ReportWake", [](HANDLE) { return pm::ReportWake(0x60) == 1; }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        clk::AdvanceMs(2 * kMinuteMs);
        pm::Settle();
        ExpectState(u"UserActivity", false);
        // A listener may reset Inactive itself (the I2C bus does); the
        // timer stays Inactive all the same.
        ASSERT_TRUE(ResetEvent(inactive));
        EXPECT_FALSE(pm::IsActive(u"UserActivity"));

        ASSERT_TRUE(way.report(activity));
        pm::Settle();
        ExpectState(u"UserActivity", true);
    }
    // A wake source no timer lists touches none.
    EXPECT_EQ(pm::ReportWake(5), 0u);
}

// A resume counts as activity only when its SYSINTR was enabled as a wake
// source.
TEST_F(PowerManagerTest, ResumeReportsAWakeFromAnEnabledSource)
{
    ASSERT_TRUE(pm::Start());
    DWORD irqs[] = {20, 21}, sysIntr = 0;
    for (DWORD &irq : irqs)
        ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysIntr, 4, nullptr));
    ASSERT_EQ(sysIntr, 17u) << "the timer's wake source";
    clk::AdvanceMs(2 * kMinuteMs);
    pm::Settle();
    ExpectState(u"UserActivity", false);
    pm::Suspend();
    pm::Resume(sysIntr);
    pm::Settle();
    ExpectState(u"UserActivity", false);
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_ENABLE_WAKE, &sysIntr, 4, nullptr, 0, nullptr));
    pm::Suspend();
    pm::Resume(sysIntr);
    pm::Settle();
    ExpectState(u"UserActivity", true);
}

TEST_F(PowerManagerTest, TimeOutHookCountsFromTheLastActivity)
{
    ASSERT_TRUE(pm::Start());
    SettleAsleep();
    clk::AdvanceMs(500);
    ASSERT_TRUE(pm::SetTimeoutMs(u"I2C", 800));
    // A time-out that has already passed turns the timer Inactive at once.
    ASSERT_TRUE(pm::SetTimeoutMs(u"UserActivity", 100));
    pm::Settle();
    ExpectState(u"UserActivity", false);
    EXPECT_EQ(pm::Timers()[0].timeoutMs, 800u);

    clk::AdvanceMs(299);
    pm::Settle();
    ExpectState(u"I2C", true);
    clk::AdvanceMs(1);
    pm::Settle();
    ExpectState(u"I2C", false);

    // 0 stops the time-out.
    ASSERT_TRUE(pm::SetTimeoutMs(u"I2C", 0));
    ASSERT_TRUE(pm::ReportActivity(u"I2C"));
    clk::AdvanceMs(1000 * kMinuteMs);
    pm::Settle();
    ExpectState(u"I2C", true);
}

TEST_F(PowerManagerTest, StopJoinsTheWatcherAndStartRunsAgain)
{
    ASSERT_TRUE(pm::Start());
    HANDLE activity = Open(pm::ActivityEventName(u"I2C"));
    // No time-out left to count: the watcher sleeps without a limit.
    for (const char16_t *timer : {u"I2C", u"UserActivity"})
        ASSERT_TRUE(pm::SetTimeoutMs(timer, 0));
    SettleAsleep();

    pm::Stop();
    EXPECT_EQ(hosted::BlockedWaitCount(), 0u) << "the watcher still waits";
    EXPECT_FALSE(pm::Running());
    EXPECT_TRUE(pm::Timers().empty());
    EXPECT_FALSE(pm::IsActive(u"I2C"));
    EXPECT_FALSE(pm::ReportActivity(u"I2C"));
    // Settle and Stop without a watcher return at once.
    pm::Settle();
    pm::Stop();

    // The event lives on while the test holds it; no one consumes it now.
    ASSERT_TRUE(SetEvent(activity));
    EXPECT_TRUE(Signalled(activity));
    EXPECT_FALSE(Signalled(activity));
    // An event nobody else held went with the manager's handle.
    SetLastError(kMarker);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, pm::ActiveEventName(u"I2C").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << GetLastError();

    // A new start reads the registry again and reuses the surviving event.
    ASSERT_TRUE(pm::Start());
    ASSERT_EQ(pm::Timers().size(), 3u);
    EXPECT_EQ(pm::Timers()[0].timeoutMs, kMinuteMs);
    ASSERT_TRUE(SetEvent(activity));
    pm::Settle();
    EXPECT_FALSE(Signalled(activity));
    ExpectState(u"I2C", true);
    SettleAsleep();
    clk::AdvanceMs(kMinuteMs);
    pm::Settle();
    ExpectState(u"I2C", false);
}

} // namespace
