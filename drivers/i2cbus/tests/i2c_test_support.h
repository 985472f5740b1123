// Shared set-up of the i2cbus tests: the board with a stepping SoC timer, a device on the power bus, the driver loaded by the device manager, and transfers through DeviceIoControl.
#pragma once

#include <windows.h>
#include <devload.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/registry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clocks_model.h"
#include "i2c_ioctl.h"
#include "i2c_slaves.h"
#include "tests/board_fixture.h"
#include "twsi_model.h"

namespace i2ctest {

constexpr DWORD kMarker = 0xdeadbeef;
// The power bus: unit 31 at its physical base.
constexpr uint32_t kUnit = 31;
constexpr uint32_t kTwsi5 = 0xD4025000;
constexpr uint32_t kIcr = kTwsi5 + 0x10;
constexpr uint32_t kIsr = kTwsi5 + 0x18;
constexpr uint32_t kIsar = kTwsi5 + 0x20;
constexpr uint32_t kLoadCounts = kTwsi5 + 0x28;
constexpr uint32_t kTwsi5Clock = 0xD4015000 + 0x6C;
// ICR bits the tests look at.
constexpr uint32_t kIcrEnables = 0x60; // IUE | SCLE
constexpr uint32_t kIcrFast = 0x8000;
// The device the tests talk to, and an address nobody answers.
constexpr BYTE kDevice = 0x48;
constexpr BYTE kNobody = 0x49;
// Counts of the SoC timer per read: about 5 us, so every busy-wait ends
// after a few reads and the bus model's time moves with them.
constexpr uint32_t kTimerStep = 16;

const char16_t *const kBusKey = u"Drivers\\BuiltIn\\I2C2";
const char16_t *const kActivityEvent = u"PowerManager/ActivityTimer/I2C";
const char16_t *const kInactiveEvent = u"PowerManager/I2C_Inactive";

// What a DeviceIoControl call gave back.
struct IoResult {
    BOOL result;
    DWORD error;  // kMarker when the call set none
    DWORD actual; // kMarker when the call wrote none
};

inline IoResult Io(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize)
{
    IoResult r{FALSE, kMarker, kMarker};
    SetLastError(kMarker);
    r.result = DeviceIoControl(h, code, in, inSize, out, outSize, &r.actual, nullptr);
    r.error = GetLastError();
    return r;
}

inline IoResult Write(HANDLE h, std::vector<BYTE> data, bool stop = true, INT32 retries = 0)
{
    // An empty vector has no buffer; the driver wants one even for 0 bytes.
    data.reserve(1);
    I2cTransfer t{retries, stop ? 1u : 0u, data.data(), DWORD(data.size())};
    return Io(h, IOCTL_I2C_WRITE, &t, sizeof(t), nullptr, 0);
}

inline IoResult Read(HANDLE h, BYTE *buffer, DWORD length, bool stop = true, INT32 retries = 0)
{
    I2cTransfer t{retries, stop ? 1u : 0u, buffer, length};
    return Io(h, IOCTL_I2C_READ, nullptr, 0, &t, sizeof(t));
}

inline BOOL SetDword(HANDLE h, DWORD code, DWORD value)
{
    return DeviceIoControl(h, code, &value, sizeof(value), nullptr, 0, nullptr, nullptr);
}

inline DWORD GetDword(HANDLE h, DWORD code)
{
    DWORD value = kMarker;
    DeviceIoControl(h, code, nullptr, 0, &value, sizeof(value), nullptr, nullptr);
    return value;
}

inline BOOL Code(HANDLE h, DWORD code)
{
    return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

// Lets other threads run for a while (real time).  Only ever used to show
// that a thread does NOT get past a lock: a working lock passes whatever
// the machine's speed.
inline void GiveOthersAChance()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Waits, yielding, until done() holds; false after 20 s of real time.
inline bool WaitUntil(const std::function<bool()> &done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using RegWrites = std::vector<std::pair<uint32_t, uint32_t>>; // {offset, value}

// The writes the action makes to the power bus unit's registers.
inline RegWrites TwsiWrites(const std::function<void()> &action)
{
    hosted::board::EnableAccessLog();
    hosted::board::ClearAccessLog();
    action();
    hosted::board::EnableAccessLog(false);
    RegWrites writes;
    for (const auto &a : hosted::board::AccessLog("TWSI5")) {
        if (a.access == hosted::board::Access::Write)
            writes.push_back({a.phys - kTwsi5, a.value});
    }
    return writes;
}

inline void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

// The power bus's key with the given extra lines ("\"Retries\"=dword:1\n").
inline void BusKey(const std::string &values)
{
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\I2C2]\n"
                 "\"Dll\"=\"i2cbus.dll\"\n\"Prefix\"=\"I2C\"\n\"Index\"=dword:2\n" +
                 values);
}

class I2cBusTest : public boardtest::BoardTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BoardTest::SetUp());
        bus_ = hosted::board::FindAs<hosted::board::TwsiModel>("TWSI5");
        ASSERT_NE(bus_, nullptr);
        timer_->Preset(0, 0x1000);
        timer_->StepPerRead(0, kTimerStep);
        device_ = std::make_shared<hosted::board::I2cRegisterDevice>(256, 0x00);
        bus_->AttachSlave(kDevice, device_);
    }

    void TearDown() override
    {
        for (HANDLE h : handles_)
            CloseHandle(h);
        hosted::devmgr::DeactivateAll();
    }

    // Loads "I2C2:" with the extra registry values; the trace starts empty.
    HANDLE Load(const std::string &values = "")
    {
        BusKey(values);
        HANDLE device = ActivateDeviceEx(kBusKey, nullptr, 0, nullptr);
        EXPECT_NE(device, nullptr) << "error " << GetLastError() << "\n" << hosted::debug::Text();
        bus_->ClearTrace();
        return device;
    }

    // Opens "I2C2:" (closed at the end) addressed to the test's device.
    HANDLE Open(BYTE address = kDevice)
    {
        HANDLE h = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_SLAVE_ADDRESS, address));
        handles_.push_back(h);
        return h;
    }

    void Close(HANDLE h)
    {
        std::erase(handles_, h);
        EXPECT_TRUE(CloseHandle(h));
    }

    // Moves the SoC timer on by about us (the bus model's time with it).
    void Elapse(uint64_t us)
    {
        timer_->Preset(0, timer_->Value(0) + uint32_t(us * 13 / 4 + 1));
    }

    static bool Clocked() { return hosted::board::UnitRunning(kUnit); }

    std::shared_ptr<hosted::board::TwsiModel> bus_;
    std::shared_ptr<hosted::board::I2cRegisterDevice> device_;
    std::vector<HANDLE> handles_;
};

} // namespace i2ctest
