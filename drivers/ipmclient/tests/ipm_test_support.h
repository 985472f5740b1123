// Shared set-up of the power-management tests: the board, the power bus "I2C2:" loaded by the device manager with its bus lock watched, a fresh power-management service, and readers of its record.
#pragma once

#include <windows.h>
#include <devload.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/ipm.h>
#include <hosted/pmic.h>
#include <hosted/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "timer_model.h"

namespace ipmtest {

namespace ipm = hosted::ipm;
namespace pmic = hosted::pmic;

constexpr DWORD kMarker = 0xdeadbeef;

// The power bus without a power manager: it stays clocked.
constexpr char kBusRegistry[] = R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\I2C2]
"Dll"="i2cbus.dll"
"Prefix"="I2C"
"Index"=dword:2
)";

inline void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

// The power-management gateway "IAI1:".
constexpr char kGatewayRegistry[] = R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\IAI1]
"Dll"="pwrstub.dll"
"Prefix"="IAI"
"Index"=dword:1
)";

// Loads the gateway through the device manager; NULL when it does not load.
inline HANDLE ActivateGateway()
{
    std::string error;
    if (!hosted::registry::LoadText(kGatewayRegistry, "gateway.reg", &error))
        return nullptr;
    return ActivateDeviceEx(u"Drivers\\BuiltIn\\IAI1", nullptr, 0, nullptr);
}

// Handles open on a device now (-1 when it is not active).
inline int OpenHandles(const std::u16string &name)
{
    for (const auto &device : hosted::devmgr::Devices()) {
        if (device.name == name)
            return device.openHandles;
    }
    return -1;
}

// The commands of one kind in the service's record.
inline std::vector<ipm::CommandRecord> CommandsOf(DWORD command)
{
    std::vector<ipm::CommandRecord> out;
    for (const auto &record : ipm::Commands()) {
        if (record.command == command)
            out.push_back(record);
    }
    return out;
}

// Every operating-point command in the record was sent with the PMIC lock
// taken before the bus lock, and the check flagged nothing.
inline void ExpectLockOrderKept()
{
    for (const auto &record : ipm::Commands()) {
        if ((record.command >= 4 && record.command <= 7) || record.command == 9) {
            EXPECT_TRUE(record.locks.pmicFirst) << "command " << record.command << " PMIC "
                                                << record.locks.pmicHeld << " bus "
                                                << record.locks.busHeld;
        }
    }
    EXPECT_TRUE(pmic::Violations().empty());
}

class IpmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::board::Build();
        // Busy-waits of the bus driver end after a few reads of the SoC
        // timer, whatever the frozen clock.
        auto timer = hosted::board::FindAs<hosted::board::TimerModel>("TIMER_U1");
        ASSERT_NE(timer, nullptr);
        timer->Preset(0, 0x1000);
        timer->StepPerRead(0, 16);
        ipm::Reset();
        LoadRegistry(kBusRegistry);
        bus_ = ActivateDeviceEx(u"Drivers\\BuiltIn\\I2C2", nullptr, 0, nullptr);
        ASSERT_NE(bus_, nullptr) << hosted::debug::Text();
        ASSERT_TRUE(pmic::WatchBusLock(u"I2C2:"));
        ipm::ClearCommands();
    }

    void TearDown() override { hosted::devmgr::DeactivateAll(); }

    HANDLE bus_ = nullptr;
};

} // namespace ipmtest
