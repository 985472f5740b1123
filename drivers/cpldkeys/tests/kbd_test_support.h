// Shared set-up of the cpldkeys tests: the driver loaded by the device manager over the CPLD model, the hosted clock moved only while the driver's thread sleeps, and the events it signals.
#pragma once

#include <windows.h>
#include <devload.h>
#include <keybd.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/keybd.h>
#include <hosted/registry.h>
#include <hosted/sysflags.h>
#include <hosted/waitable.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cpld_model.h"
#include "kernel_test_support.h"

namespace kbdtest {

using hosted::gwes::KeyEvent;

const char16_t *const kDriverKey = u"Drivers\\BuiltIn\\KBD";
// The key registers in the CPLD's second page, and the key interrupt line.
constexpr uint32_t kIoBase = 0x90001000;
constexpr DWORD kIrq = 96;
constexpr DWORD kStartDelayMs = 3000;

// Key events as the tests write them.
inline KeyEvent Down(BYTE vk, BYTE scan, DWORD flags = 0)
{
    return {vk, scan, flags, 0};
}

inline KeyEvent Up(BYTE vk, BYTE scan, DWORD flags = KEYEVENTF_KEYUP)
{
    return {vk, scan, flags, 0};
}

using kernel_test::Eventually;

// The driver's thread is the only thread of these tests that waits on the
// hosted clock.  It sleeps until a later time, or it waits for its
// interrupt without a time-out and no signal has reached it.
inline bool ThreadAsleep()
{
    auto deadlines = hosted::clock::SleeperDeadlines();
    if (deadlines.size() != 1)
        return false;
    if (deadlines[0] == UINT64_MAX)
        return hosted::BlockedWaitCount() == 1;
    return deadlines[0] > hosted::clock::NowNs();
}

// Asleep in its main wait: nothing more happens until a key changes.
inline bool ThreadIdle()
{
    auto deadlines = hosted::clock::SleeperDeadlines();
    return deadlines.size() == 1 && deadlines[0] == UINT64_MAX && hosted::BlockedWaitCount() == 1;
}

// Moves the clock on by 1 ms once the thread sleeps.
inline void Step()
{
    ASSERT_TRUE(Eventually(ThreadAsleep)) << "the driver's thread never slept";
    hosted::clock::AdvanceMs(1);
}

inline void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

class KbdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::board::Build();
        cpld_ = hosted::board::FindAs<hosted::board::CpldModel>("CPLD");
        ASSERT_NE(cpld_, nullptr);
        hosted::gwes::ClearKeyEvents();
    }

    void TearDown() override
    {
        Unload();
        for (HANDLE h : events_)
            CloseHandle(h);
    }

    // The driver's key and the settings key with these value lines; the
    // key registers and the interrupt unless the lines name them.
    static void WriteKeys(const std::string &settings, bool withHardware = true)
    {
        std::string hardware = withHardware ? "\"IoBase\"=dword:90001000\n\"Irq\"=dword:60\n" : "";
        LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\KBD]\n\"Dll\"=\"cpldkeys.dll\"\n"
                     "\"Prefix\"=\"KBD\"\n\"Index\"=dword:1\n"
                     "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\KEYBD2]\n" +
                     hardware + settings);
    }

    // Activates the driver; NULL (with the error in *error) when its Init
    // failed.
    HANDLE Activate(DWORD *error = nullptr)
    {
        SetLastError(0);
        device_ = ActivateDeviceEx(kDriverKey, nullptr, 0, nullptr);
        if (error)
            *error = GetLastError();
        return device_;
    }

    // Loads the driver with these settings and runs it past its start-up
    // wait to its first idle wait.
    void Load(const std::string &settings = "", bool withHardware = true)
    {
        WriteKeys(settings, withHardware);
        Start();
    }

    // Activates the driver with the registry as it stands and runs it past
    // its start-up wait to its first idle wait.
    void Start()
    {
        ASSERT_NE(Activate(), nullptr) << hosted::debug::Text();
        ASSERT_TRUE(Eventually(ThreadAsleep));
        hosted::clock::AdvanceMs(kStartDelayMs);
        Settle();
    }

    // Runs the driver until its thread is idle again.
    void Settle()
    {
        for (int ms = 0; ms < 10000; ++ms) {
            ASSERT_TRUE(Eventually(ThreadAsleep)) << "the driver's thread never slept";
            if (ThreadIdle())
                return;
            hosted::clock::AdvanceMs(1);
        }
        FAIL() << "the driver never went idle";
    }

    // Runs the driver until count key events are recorded.
    void RunUntilEvents(size_t count)
    {
        for (int ms = 0; ms < 10000 && hosted::gwes::KeyEventCount() < count; ++ms)
            Step();
        ASSERT_GE(hosted::gwes::KeyEventCount(), count) << "too few key events";
    }

    void Press(unsigned key, std::vector<bool> bounce = {})
    {
        cpld_->Press(key, std::move(bounce));
        Settle();
    }

    void Release(unsigned key, std::vector<bool> bounce = {})
    {
        cpld_->Release(key, std::move(bounce));
        Settle();
    }

    // Unloads the driver, moving the clock while its thread sleeps on it.
    void Unload()
    {
        if (!device_)
            return;
        HANDLE device = std::exchange(device_, nullptr);
        auto done = std::async(std::launch::async, [device] { return DeactivateDevice(device); });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            bool timed = false;
            for (uint64_t deadline : hosted::clock::SleeperDeadlines())
                timed |= deadline != UINT64_MAX && deadline > hosted::clock::NowNs();
            if (timed)
                hosted::clock::AdvanceMs(1);
            else
                std::this_thread::yield();
        }
        EXPECT_TRUE(done.get());
    }

    // An event the driver made, opened by name for the test's reading.
    std::shared_ptr<hosted::Event> OpenNamed(const char16_t *name)
    {
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
        if (!h)
            return nullptr;
        events_.push_back(h);
        return hosted::LookupEvent(h);
    }

    // Key reads made without "Flash Control".
    size_t UnlockedKeyReads() const
    {
        size_t count = 0;
        for (const auto &a : cpld_->Accesses())
            count += a.offset >= 0x1000 && !a.locked;
        return count;
    }

    std::shared_ptr<hosted::board::CpldModel> cpld_;
    HANDLE device_ = nullptr;
    std::vector<HANDLE> events_;
};

} // namespace kbdtest
