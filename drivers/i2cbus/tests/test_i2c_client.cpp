// The I2C bus client against the driver: direct calls in the kernel, I/O control in a user process or when the driver refuses the table.
#include "i2c_test_support.h"

#include "i2cclient.h"

#include <hosted/process.h>

#include <atomic>
#include <cstring>

using namespace i2ctest;

namespace {

// Holds while the client has the bus lock: another client's transfer waits
// until Unlock.
void ExpectLockHolds(I2cClient *client, HANDLE other)
{
    EXPECT_TRUE(I2cClient_Lock(client));
    EXPECT_TRUE(I2cClient_Lock(client)) << "recursive";
    std::atomic<bool> done{false};
    std::thread t([&] {
        Write(other, {0x30});
        done = true;
    });
    GiveOthersAChance();
    EXPECT_FALSE(done);
    EXPECT_TRUE(I2cClient_Unlock(client));
    GiveOthersAChance();
    EXPECT_FALSE(done);
    EXPECT_TRUE(I2cClient_Unlock(client));
    t.join();
    EXPECT_TRUE(done);
}

} // namespace

// In the kernel the client gets the driver's table and calls it directly:
// the calls still reach the driver after the device manager has stopped
// taking I/O control for the device.
TEST_F(I2cBusTest, KernelClientCallsTheDriverDirectly)
{
    HANDLE device = Load();
    HANDLE other = Open();
    ASSERT_TRUE(I2cClient_IsKernelMode());
    I2cClient *client = I2cClient_Open(u"I2C2:");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->calls.available, I2C_DIRECT_CALLS_AVAILABLE);
    EXPECT_NE(client->calls.context, nullptr);
    EXPECT_NE(client->calls.Lock, nullptr);
    ExpectLockHolds(client, other);

    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_FALSE(Code(other, IOCTL_I2C_LOCK));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(I2cClient_Lock(client));
    EXPECT_TRUE(I2cClient_Unlock(client));
    I2cClient_Close(client);
}

// In a user process the table is never fetched; Lock and Unlock are the
// I/O-control codes, which stop working once the device is deactivated.
TEST_F(I2cBusTest, UserClientUsesIoControl)
{
    HANDLE device = Load();
    HANDLE other = Open();
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    hosted::ProcessScope asApp(app);
    ASSERT_FALSE(I2cClient_IsKernelMode());
    I2cClient *client = I2cClient_Open(u"I2C2:");
    ASSERT_NE(client, nullptr);
    I2cDirectCalls none{};
    EXPECT_EQ(std::memcmp(&client->calls, &none, sizeof(none)), 0);
    ExpectLockHolds(client, other);
    SetLastError(kMarker);
    EXPECT_FALSE(I2cClient_Unlock(client)) << "no lock held";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_FALSE(I2cClient_Lock(client));
    I2cClient_Close(client);
}

// A kernel-mode client in another process is refused the table and falls
// back to the I/O-control codes.
TEST_F(I2cBusTest, KernelClientElsewhereFallsBackToIoControl)
{
    Load();
    HANDLE other = Open();
    hosted::Process &driverHost = hosted::CreateProcess(u"udevice.exe", true);
    hosted::ProcessScope inHost(driverHost);
    ASSERT_TRUE(I2cClient_IsKernelMode());
    I2cClient *client = I2cClient_Open(u"I2C2:");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->calls.available, 0u);
    ExpectLockHolds(client, other);
    I2cClient_Close(client);
}

TEST_F(I2cBusTest, ClientOpenOfAMissingDeviceFails)
{
    Load();
    SetLastError(kMarker);
    EXPECT_EQ(I2cClient_Open(u"I2C7:"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    EXPECT_FALSE(I2cClient_Lock(nullptr));
    EXPECT_FALSE(I2cClient_Unlock(nullptr));
    I2cClient_Close(nullptr);
}
