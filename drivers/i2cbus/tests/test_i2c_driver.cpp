// i2cbus as a stream driver: loading from the registry, I/O-control buffers and codes, direct calls, the bus lock, power management and unloading.
#include "i2c_test_support.h"

#include <hosted/loader.h>
#include <hosted/powermgr.h>
#include <hosted/process.h>
#include <hosted/threads.h>

#include <atomic>
#include <cstddef>
#include <cstring>

using namespace i2ctest;

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// The default registry boots both buses, with the power manager running
// as in the virtual module: each unit clocked, enabled at standard speed.
TEST_F(I2cBusTest, DefaultRegistryBootsBothBuses)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadFile(PXA_DEFAULT_REGISTRY, &error)) << error;
    ASSERT_TRUE(hosted::pm::Start());
    // The default registry names other drivers too; the buses load first.
    EXPECT_GE(hosted::devmgr::BootBuiltIn(), 2) << hosted::debug::Text();
    std::vector<std::string> names;
    for (const auto &d : hosted::devmgr::Devices())
        names.push_back(std::string(d.name.begin(), d.name.end()));
    names.resize(2);
    EXPECT_EQ(names, (std::vector<std::string>{"I2C1:", "I2C2:"}));
    for (uint32_t unit : {30u, 31u}) {
        EXPECT_TRUE(hosted::board::UnitRunning(unit)) << unit;
        auto model = hosted::board::FindAs<hosted::board::TwsiModel>(unit == 30 ? "TWSI" : "TWSI5");
        EXPECT_EQ(model->Register(0x10), kIcrEnables) << unit;
    }
    hosted::devmgr::DeactivateAll();
    hosted::pm::Stop();
}

namespace {

struct LoadFailure {
    const char *name;
    const char *values;
    DWORD error;
};

const LoadFailure kLoadFailures[] = {
    {"IndexMissing", "\"Index\"=-\n", ERROR_INVALID_PARAMETER},
    {"Index3", "\"Index\"=dword:3\n", ERROR_INVALID_PARAMETER},
    {"ActivityEventMissing", "\"PowerManager\"=dword:1\n", ERROR_FILE_NOT_FOUND},
    {"ActivityEventAbsent", "\"PowerManager\"=dword:1\n\"ActivityEvent\"=\"NoSuchEvent\"\n",
     ERROR_INVALID_HANDLE},
};

// Test names and failure output show the case's name.
void PrintTo(const LoadFailure &c, std::ostream *os)
{
    *os << c.name;
}

class LoadFailureTest : public I2cBusTest, public ::testing::WithParamInterface<LoadFailure> {};

} // namespace

// A failed load leaves the unit unclocked and nothing behind.
TEST_P(LoadFailureTest, LoadFailsAndLeavesTheUnitOff)
{
    BusKey(GetParam().values);
    SetLastError(kMarker);
    EXPECT_EQ(ActivateDeviceEx(kBusKey, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_FALSE(Clocked());
    EXPECT_TRUE(hosted::devmgr::Devices().empty());
}

INSTANTIATE_TEST_SUITE_P(I2c, LoadFailureTest, ::testing::ValuesIn(kLoadFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// "DeviceID" is the unit's own address.
TEST_F(I2cBusTest, LoadSetsTheOwnAddress)
{
    Load("\"DeviceID\"=dword:2a\n");
    EXPECT_EQ(hosted::board::BusRead(kIsar, 4), 0x2Au);
    EXPECT_EQ(hosted::board::BusRead(kIcr, 4), kIcrEnables) << "enabled, standard speed";
}

// ---------------------------------------------------------------------------
// I/O-control buffers
// ---------------------------------------------------------------------------

// The codes clients send, as numbers.
static_assert(IOCTL_I2C_GET_DIRECT_CALLS == 0x220400);
static_assert(IOCTL_I2C_READ == 0x220404);
static_assert(IOCTL_I2C_WRITE == 0x220408);
static_assert(IOCTL_I2C_GET_HANDLE_SPEED == 0x22040C);
static_assert(IOCTL_I2C_SET_HANDLE_SPEED == 0x220410);
static_assert(IOCTL_I2C_GET_BUS_SPEED == 0x220414);
static_assert(IOCTL_I2C_SET_BUS_SPEED == 0x220418);
static_assert(IOCTL_I2C_LOCK == 0x220420);
static_assert(IOCTL_I2C_UNLOCK == 0x220424);
static_assert(IOCTL_I2C_SET_SLAVE_ADDRESS == 0x220800);
// The records in the device's order, with pointer-width fields at this
// build's width (16 and 44 bytes on the device).
static_assert(offsetof(I2cTransfer, retries) == 0 && offsetof(I2cTransfer, stop) == 4 &&
              offsetof(I2cTransfer, buffer) == 8 && offsetof(I2cTransfer, length) == 8 + sizeof(void *));
static_assert(offsetof(I2cDirectCalls, SetSlaveAddress) == 1 * sizeof(void *) &&
              offsetof(I2cDirectCalls, Read) == 2 * sizeof(void *) &&
              offsetof(I2cDirectCalls, Write) == 3 * sizeof(void *) &&
              offsetof(I2cDirectCalls, Lock) == 4 * sizeof(void *) &&
              offsetof(I2cDirectCalls, Unlock) == 5 * sizeof(void *) &&
              offsetof(I2cDirectCalls, GetBusSpeed) == 6 * sizeof(void *) &&
              offsetof(I2cDirectCalls, SetBusSpeed) == 7 * sizeof(void *) &&
              offsetof(I2cDirectCalls, GetHandleSpeed) == 8 * sizeof(void *) &&
              offsetof(I2cDirectCalls, SetHandleSpeed) == 9 * sizeof(void *) &&
              offsetof(I2cDirectCalls, available) == 10 * sizeof(void *));
static_assert(I2C_SPEED_FAST == 1 && I2C_SPEED_STANDARD == 2 && I2C_DIRECT_CALLS_AVAILABLE == 1);

namespace {

struct BufferCase {
    const char *name;
    DWORD code;
    DWORD inSize;  // of a zeroed buffer, or with no buffer:
    bool noIn;
    DWORD outSize;
    bool noOut;
    DWORD actual; // what *pdwActualOut holds after the refusal
};

constexpr DWORD kTable = sizeof(I2cDirectCalls);
constexpr DWORD kRecord = sizeof(I2cTransfer);

// Every case fails with ERROR_INVALID_PARAMETER.  The table, speed and
// address codes write *pdwActualOut before they look at the buffers; the
// transfers do not.
const BufferCase kBufferCases[] = {
    {"DirectCallsNoOut", IOCTL_I2C_GET_DIRECT_CALLS, 0, true, 0, true, kTable},
    {"DirectCallsShort", IOCTL_I2C_GET_DIRECT_CALLS, 0, true, kTable - 1, false, kTable},
    {"ReadNoRecord", IOCTL_I2C_READ, kRecord, false, 0, true, kMarker},
    {"ReadShortRecord", IOCTL_I2C_READ, 0, true, kRecord - 1, false, kMarker},
    {"WriteNoRecord", IOCTL_I2C_WRITE, 0, true, kRecord, false, kMarker},
    {"WriteShortRecord", IOCTL_I2C_WRITE, kRecord - 1, false, 0, true, kMarker},
    {"GetHandleSpeedNoOut", IOCTL_I2C_GET_HANDLE_SPEED, 0, true, 0, true, 4},
    {"SetHandleSpeedShort", IOCTL_I2C_SET_HANDLE_SPEED, 3, false, 0, true, 4},
    {"GetBusSpeedShort", IOCTL_I2C_GET_BUS_SPEED, 0, true, 3, false, 4},
    {"SetBusSpeedNoIn", IOCTL_I2C_SET_BUS_SPEED, 0, true, 0, true, 4},
    {"SetSlaveAddressNoIn", IOCTL_I2C_SET_SLAVE_ADDRESS, 0, true, 4, false, 4},
};

void PrintTo(const BufferCase &c, std::ostream *os)
{
    *os << c.name;
}

class BufferTest : public I2cBusTest, public ::testing::WithParamInterface<BufferCase> {};

} // namespace

TEST_P(BufferTest, MissingOrShortBuffersAreRefused)
{
    const BufferCase &c = GetParam();
    Load();
    HANDLE h = Open();
    std::vector<BYTE> in(c.inSize + 1, 0), out(c.outSize + 1, 0);
    IoResult r = Io(h, c.code, c.noIn ? nullptr : in.data(), c.inSize, c.noOut ? nullptr : out.data(),
                    c.outSize);
    EXPECT_EQ(r.result, FALSE);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(r.actual, c.actual);
    EXPECT_EQ(bus_->TraceText(), "");
}

INSTANTIATE_TEST_SUITE_P(I2c, BufferTest, ::testing::ValuesIn(kBufferCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cBusTest, UnknownCodeFailsWithoutAnError)
{
    Load();
    HANDLE h = Open();
    DWORD value = 0;
    for (DWORD code : {0x22041Cu, 0x220428u, 0x220804u, 0u}) {
        IoResult r = Io(h, code, &value, 4, &value, 4);
        EXPECT_EQ(r.result, FALSE) << std::hex << code;
        EXPECT_EQ(r.error, kMarker) << std::hex << code;
        EXPECT_EQ(r.actual, kMarker) << std::hex << code;
    }
}

// No place for the byte count is no reason to fail.
TEST_F(I2cBusTest, TransfersWithoutAByteCount)
{
    Load();
    HANDLE h = Open();
    BYTE data[2] = {0x10, 0x55};
    I2cTransfer t{0, 1, data, 2};
    EXPECT_EQ(DeviceIoControl(h, IOCTL_I2C_WRITE, &t, sizeof(t), nullptr, 0, nullptr, nullptr), 2);
    t.length = 1;
    EXPECT_EQ(DeviceIoControl(h, IOCTL_I2C_READ, nullptr, 0, &t, sizeof(t), nullptr, nullptr), 1);
    bus_->SecondMasterWins(0, 0);
    SetLastError(kMarker);
    EXPECT_EQ(DeviceIoControl(h, IOCTL_I2C_WRITE, &t, sizeof(t), nullptr, 0, nullptr, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
}

// The data buffer named in the record is checked for the access the
// transfer makes: a read writes it, a write only reads it.
TEST_F(I2cBusTest, CallerDataBuffersAreChecked)
{
    Load();
    HANDLE h = Open();
    auto *readOnly = static_cast<BYTE *>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT, PAGE_READWRITE));
    auto *noAccess = static_cast<BYTE *>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(readOnly, nullptr);
    ASSERT_NE(noAccess, nullptr);
    readOnly[0] = 0x10;
    readOnly[1] = 0x66;
    DWORD old;
    ASSERT_TRUE(VirtualProtect(readOnly, 0x1000, PAGE_READONLY, &old));
    ASSERT_TRUE(VirtualProtect(noAccess, 0x1000, PAGE_NOACCESS, &old));

    I2cTransfer t{0, 1, readOnly, 2};
    IoResult r = Io(h, IOCTL_I2C_WRITE, &t, sizeof(t), nullptr, 0);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(device_->Peek(0x10), 0x66);

    for (auto [code, buffer] : {std::pair{IOCTL_I2C_READ, readOnly}, std::pair{IOCTL_I2C_READ, noAccess},
                                std::pair{IOCTL_I2C_WRITE, noAccess}}) {
        t.buffer = buffer;
        r = code == IOCTL_I2C_READ ? Io(h, code, nullptr, 0, &t, sizeof(t)) : Io(h, code, &t, sizeof(t), nullptr, 0);
        EXPECT_EQ(r.result, FALSE);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(r.actual, kMarker);
    }
    // A NULL buffer with bytes to move.
    t.buffer = nullptr;
    EXPECT_EQ(Io(h, IOCTL_I2C_WRITE, &t, sizeof(t), nullptr, 0).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 10+ 66+ P");
    VirtualFree(readOnly, 0, MEM_RELEASE);
    VirtualFree(noAccess, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------
// Speeds and addresses
// ---------------------------------------------------------------------------

TEST_F(I2cBusTest, SlaveAddressesAboveSevenBitsAreRefused)
{
    Load();
    HANDLE h = Open();
    for (DWORD address : {0x80u, 0xFFu, 0x1C8u}) {
        DWORD actual = kMarker;
        SetLastError(kMarker);
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_I2C_SET_SLAVE_ADDRESS, &address, 4, nullptr, 0, &actual, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << address;
        EXPECT_EQ(actual, 4u);
    }
    // The handle keeps the address it had.
    EXPECT_EQ(Write(h, {0x00}).result, 1);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 00+ P");
    // Only the low byte is the address: 0x149 addresses 0x49.
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_SLAVE_ADDRESS, 0x149));
    EXPECT_EQ(Write(h, {0x00}).result, FALSE);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 00+ P S 49w- X");
}

// A handle starts at fast speed; an unknown handle speed is stored, and the
// next transfer then leaves the bus speed alone.
TEST_F(I2cBusTest, HandleAndBusSpeeds)
{
    Load();
    HANDLE h = Open();
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_HANDLE_SPEED), I2C_SPEED_FAST);
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_BUS_SPEED), I2C_SPEED_STANDARD);
    EXPECT_EQ(Write(h, {0x00}).result, 1);
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_BUS_SPEED), I2C_SPEED_FAST);

    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_HANDLE_SPEED, 7));
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_HANDLE_SPEED), 7u);
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, I2C_SPEED_STANDARD));
    EXPECT_EQ(Write(h, {0x00}).result, 1);
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_BUS_SPEED), I2C_SPEED_STANDARD);

    // An unknown bus speed is accepted and changes nothing: not one ICR write.
    hosted::board::EnableAccessLog();
    hosted::board::ClearAccessLog();
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, 3));
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, I2C_SPEED_STANDARD));
    hosted::board::EnableAccessLog(false);
    for (const auto &a : hosted::board::AccessLog("TWSI5"))
        EXPECT_EQ(a.access, hosted::board::Access::Read) << std::hex << a.phys;
}

// ---------------------------------------------------------------------------
// Direct calls
// ---------------------------------------------------------------------------

TEST_F(I2cBusTest, DirectCallsInTheDriversProcess)
{
    Load();
    HANDLE h = Open();
    I2cDirectCalls calls;
    std::memset(&calls, 0xbd, sizeof(calls));
    IoResult r = Io(h, IOCTL_I2C_GET_DIRECT_CALLS, nullptr, 0, &calls, sizeof(calls));
    ASSERT_EQ(r.result, TRUE);
    EXPECT_EQ(r.actual, sizeof(I2cDirectCalls));
    EXPECT_EQ(calls.available, I2C_DIRECT_CALLS_AVAILABLE);
    I2cHandle *ctx = calls.context;

    EXPECT_TRUE(calls.SetSlaveAddress(ctx, kDevice));
    const BYTE data[] = {0x40, 0x01, 0x02};
    EXPECT_EQ(calls.Write(ctx, data, 3, TRUE, 0), 3u);
    BYTE pointer = 0x41;
    EXPECT_EQ(calls.Write(ctx, &pointer, 1, FALSE, 0), 1u);
    BYTE in = 0;
    EXPECT_EQ(calls.Read(ctx, &in, 1, TRUE, -1), 1u);
    EXPECT_EQ(in, 0x02);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 40+ 01+ 02+ P S 48w+ 41+ Sr 48r+ 02- P");

    // Failure values: 0 for a read, 0xFFFFFFFF for a write.
    SetLastError(kMarker);
    EXPECT_FALSE(calls.SetSlaveAddress(ctx, 0x80));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(calls.SetSlaveAddress(ctx, kNobody));
    EXPECT_EQ(calls.Write(ctx, data, 1, TRUE, 0), I2C_WRITE_FAILED);
    EXPECT_EQ(calls.Read(ctx, &in, 1, TRUE, 0), I2C_READ_FAILED);
    // Refused arguments also say why.
    SetLastError(kMarker);
    EXPECT_EQ(calls.Write(ctx, data, 1, TRUE, -2), I2C_WRITE_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(kMarker);
    EXPECT_EQ(calls.Read(ctx, nullptr, 0, TRUE, 0), I2C_READ_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(calls.SetBusSpeed(ctx, I2C_SPEED_FAST), 0u);
    EXPECT_EQ(calls.GetBusSpeed(ctx), I2C_SPEED_FAST);
    EXPECT_EQ(calls.SetBusSpeed(ctx, 5), 3u) << "the engine's parameter error";
    EXPECT_TRUE(calls.SetHandleSpeed(ctx, I2C_SPEED_STANDARD));
    EXPECT_EQ(calls.GetHandleSpeed(ctx), I2C_SPEED_STANDARD);
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_HANDLE_SPEED), I2C_SPEED_STANDARD);
    EXPECT_TRUE(calls.Lock(ctx));
    EXPECT_TRUE(calls.Unlock(ctx));
    SetLastError(kMarker);
    EXPECT_FALSE(calls.Unlock(ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// Every entry checks the context's magic.
TEST_F(I2cBusTest, DirectCallsRefuseAForeignContext)
{
    Load();
    HANDLE h = Open();
    I2cDirectCalls calls{};
    ASSERT_TRUE(Io(h, IOCTL_I2C_GET_DIRECT_CALLS, nullptr, 0, &calls, sizeof(calls)).result);
    alignas(8) BYTE zeros[128] = {};
    auto *bad = reinterpret_cast<I2cHandle *>(zeros);
    for (I2cHandle *ctx : {bad, static_cast<I2cHandle *>(nullptr)}) {
        BYTE byte = 0;
        EXPECT_FALSE(calls.SetSlaveAddress(ctx, kDevice));
        EXPECT_EQ(calls.Read(ctx, &byte, 1, TRUE, 0), I2C_READ_FAILED);
        EXPECT_EQ(calls.Write(ctx, &byte, 1, TRUE, 0), I2C_WRITE_FAILED);
        EXPECT_FALSE(calls.Lock(ctx));
        EXPECT_FALSE(calls.Unlock(ctx));
        EXPECT_EQ(calls.GetBusSpeed(ctx), 0u);
        EXPECT_EQ(calls.SetBusSpeed(ctx, I2C_SPEED_FAST), I2C_ERR_PARAM);
        EXPECT_EQ(calls.GetHandleSpeed(ctx), 0u);
        EXPECT_FALSE(calls.SetHandleSpeed(ctx, I2C_SPEED_FAST));
    }
    EXPECT_EQ(bus_->TraceText(), "");
}

// Addresses in the driver's process are no use to another one.
TEST_F(I2cBusTest, DirectCallsAreRefusedToAUserProcess)
{
    Load();
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    hosted::ProcessScope asApp(app);
    HANDLE h = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    I2cDirectCalls calls;
    std::memset(&calls, 0xbd, sizeof(calls));
    IoResult r = Io(h, IOCTL_I2C_GET_DIRECT_CALLS, nullptr, 0, &calls, sizeof(calls));
    EXPECT_EQ(r.result, FALSE);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(r.actual, kMarker);
    EXPECT_EQ(calls.available, 0xbdbdbdbdu);
    // The I/O-control path works the same from there.
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_SLAVE_ADDRESS, kDevice));
    EXPECT_EQ(Write(h, {0x01, 0x02}).result, 2);
    EXPECT_EQ(device_->Peek(0x01), 0x02);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------
// The bus lock
// ---------------------------------------------------------------------------

// Two locks through one handle need two unlocks before another client's
// transfer goes ahead; the holder's own transfers go on meanwhile.
TEST_F(I2cBusTest, RecursiveLockHoldsAgainstASecondThread)
{
    Load();
    HANDLE a = Open();
    HANDLE b = Open();
    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));
    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));

    std::atomic<bool> going{false}, done{false};
    IoResult other{};
    std::thread client([&] {
        going = true;
        other = Write(b, {0x20, 0x01});
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return going.load(); }));
    GiveOthersAChance();
    EXPECT_EQ(Write(a, {0x10, 0x55}).result, 2);
    EXPECT_FALSE(done);
    EXPECT_TRUE(Code(a, IOCTL_I2C_UNLOCK));
    GiveOthersAChance();
    EXPECT_FALSE(done);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 10+ 55+ P");
    EXPECT_TRUE(Code(a, IOCTL_I2C_UNLOCK));
    client.join();
    EXPECT_EQ(other.result, 2);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 10+ 55+ P S 48w+ 20+ 01+ P");
}

// Unlock through a handle that took no lock, or by a thread that does not
// hold it, is refused instead of releasing someone else's lock.
TEST_F(I2cBusTest, UnlockWithoutALockIsRefused)
{
    Load();
    HANDLE a = Open();
    HANDLE b = Open();
    SetLastError(kMarker);
    EXPECT_FALSE(Code(a, IOCTL_I2C_UNLOCK));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));
    SetLastError(kMarker);
    EXPECT_FALSE(Code(b, IOCTL_I2C_UNLOCK)) << "b took none";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    DWORD error = 0;
    BOOL result = TRUE;
    std::thread([&] {
        SetLastError(kMarker);
        result = Code(a, IOCTL_I2C_UNLOCK);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(result) << "another thread's lock";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(Code(a, IOCTL_I2C_UNLOCK));
}

// Closing a handle releases the locks its thread took through it.
TEST_F(I2cBusTest, CloseReleasesTheHandlesLocks)
{
    Load();
    HANDLE a = Open();
    HANDLE b = Open();
    HANDLE c = Open();
    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));
    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));
    EXPECT_TRUE(Code(c, IOCTL_I2C_LOCK));
    Close(a);
    // c's lock is still held: b waits.
    std::atomic<bool> done{false};
    std::thread client([&] {
        Write(b, {0x01});
        done = true;
    });
    GiveOthersAChance();
    EXPECT_FALSE(done);
    Close(c);
    client.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(hosted::debug::Contains(u"I2C2: handle closed holding 2 bus lock(s); released"))
        << hosted::debug::Text();
}

// The speed codes change ICR under the bus lock, so they wait for a holder.
TEST_F(I2cBusTest, BusSpeedWaitsForTheBusLock)
{
    Load();
    HANDLE a = Open();
    HANDLE b = Open();
    EXPECT_TRUE(Code(a, IOCTL_I2C_LOCK));
    std::atomic<bool> done{false};
    std::thread client([&] {
        SetDword(b, IOCTL_I2C_SET_BUS_SPEED, I2C_SPEED_FAST);
        done = true;
    });
    GiveOthersAChance();
    EXPECT_FALSE(done);
    EXPECT_EQ(bus_->Register(0x10) & kIcrFast, 0u);
    EXPECT_TRUE(Code(a, IOCTL_I2C_UNLOCK));
    client.join();
    EXPECT_EQ(bus_->Register(0x10) & kIcrFast, kIcrFast);
}

// ---------------------------------------------------------------------------
// Power management
// ---------------------------------------------------------------------------

class I2cPowerTest : public I2cBusTest {
protected:
    void SetUp() override
    {
        I2cBusTest::SetUp();
        // The power manager's events for the bus.
        activity_ = CreateEventW(nullptr, FALSE, FALSE, kActivityEvent);
        inactive_ = CreateEventW(nullptr, TRUE, FALSE, kInactiveEvent);
        ASSERT_NE(activity_, nullptr);
        ASSERT_NE(inactive_, nullptr);
    }

    void TearDown() override
    {
        I2cBusTest::TearDown();
        CloseHandle(activity_);
        CloseHandle(inactive_);
    }

    HANDLE LoadManaged()
    {
        HANDLE device = Load("\"PowerManager\"=dword:1\n\"DeviceID\"=dword:11\n"
                             "\"ActivityEvent\"=\"PowerManager/ActivityTimer/I2C\"\n");
        // The power thread announces itself once.
        EXPECT_EQ(WaitForSingleObject(activity_, INFINITE), WAIT_OBJECT_0);
        return device;
    }

    // Signals the bus idle and waits for the power thread to finish with it.
    void GoIdle(HANDLE h)
    {
        SetEvent(inactive_);
        EXPECT_TRUE(WaitUntil([] { return !Clocked(); }));
        // The thread leaves the bus lock after the clock is off.
        EXPECT_TRUE(Code(h, IOCTL_I2C_LOCK));
        EXPECT_TRUE(Code(h, IOCTL_I2C_UNLOCK));
    }

    HANDLE activity_ = nullptr;
    HANDLE inactive_ = nullptr;
};

TEST_F(I2cPowerTest, PowerDownWhenIdleAndUpOnTheNextTransfer)
{
    LoadManaged();
    HANDLE h = Open();
    GoIdle(h);
    EXPECT_EQ(bus_->Register(0x10) & kIcrEnables, 0u) << "SCLE and IUE off";
    EXPECT_EQ(WaitForSingleObject(inactive_, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset by the thread";

    // Lock codes do not power the unit up.
    EXPECT_TRUE(Code(h, IOCTL_I2C_LOCK));
    EXPECT_TRUE(Code(h, IOCTL_I2C_UNLOCK));
    EXPECT_FALSE(Clocked());

    // The next transfer does: clock, own address, speed, then the bytes.
    IoResult r = Write(h, {0x05, 0x06});
    EXPECT_EQ(r.result, 2);
    EXPECT_TRUE(Clocked());
    EXPECT_EQ(hosted::board::BusRead(kIsar, 4), 0x11u);
    EXPECT_EQ(hosted::board::BusRead(kIcr, 4) & (kIcrEnables | kIcrFast), kIcrEnables | kIcrFast);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 05+ 06+ P");
    EXPECT_EQ(WaitForSingleObject(activity_, 0), WAIT_OBJECT_0) << "the transfer restarts the idle timer";

    // And down again.
    GoIdle(h);
}

// Power-down: SCLE off, then IUE off, in two writes.  Power-up: the unit
// initialised as at loading (ISAR = "DeviceID"), back at the speed it had,
// then the transfer.
TEST_F(I2cPowerTest, PowerDownAndUpRegisterWrites)
{
    LoadManaged();
    HANDLE h = Open();
    EXPECT_EQ(Write(h, {0x00}).result, 1);
    RegWrites down = {{0x10, 0x9040}, {0x10, 0x9000}};
    EXPECT_EQ(TwsiWrites([&] { GoIdle(h); }), down);

    RegWrites writes = TwsiWrites([&] { EXPECT_EQ(Write(h, {0x00}).result, 1); });
    RegWrites up = {
        {0x10, 0x4000}, {0x18, 0x7F0}, {0x10, 0x0},    {0x20, 0x11}, {0x10, 0x20},
        {0x10, 0x60},   {0x28, 0x0},   {0x10, 0x8060}, {0x08, 0x90},
    };
    ASSERT_GE(writes.size(), up.size());
    writes.resize(up.size());
    EXPECT_EQ(writes, up);
}

// While the clock is off the speed codes only record the speed for the
// next power-up: no access reaches the unit.
TEST_F(I2cPowerTest, BusSpeedWhilePoweredDownIsRecorded)
{
    LoadManaged();
    HANDLE h = Open();
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, I2C_SPEED_FAST));
    GoIdle(h);
    hosted::debug::Clear();
    hosted::board::EnableAccessLog();
    hosted::board::ClearAccessLog();
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_BUS_SPEED), I2C_SPEED_FAST) << "the speed it had";
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, I2C_SPEED_STANDARD));
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_BUS_SPEED, 9));
    EXPECT_EQ(GetDword(h, IOCTL_I2C_GET_BUS_SPEED), I2C_SPEED_STANDARD);
    hosted::board::EnableAccessLog(false);
    EXPECT_TRUE(hosted::board::AccessLog("TWSI5").empty());
    EXPECT_FALSE(hosted::debug::Contains(u"guest error")) << hosted::debug::Text();
    EXPECT_FALSE(Clocked());

    // A handle speed the engine refuses leaves the recorded one in force.
    EXPECT_TRUE(SetDword(h, IOCTL_I2C_SET_HANDLE_SPEED, 7));
    EXPECT_EQ(Write(h, {0x00}).result, 1);
    EXPECT_EQ(hosted::board::BusRead(kIcr, 4) & kIcrFast, 0u);
}

// ---------------------------------------------------------------------------
// Unloading
// ---------------------------------------------------------------------------

namespace {

using InitFn = DWORD_PTR (*)(LPCWSTR, LPCVOID);
using DeinitFn = BOOL (*)(DWORD_PTR);
using OpenFn = DWORD_PTR (*)(DWORD_PTR, DWORD, DWORD);
using CloseFn = BOOL (*)(DWORD_PTR);
using IoControlFn = BOOL (*)(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD);

template <class Fn>
Fn Bind(HMODULE module, const WCHAR *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
}

} // namespace

// The device manager waits for open handles itself, so the driver's own
// refusal is shown through its entries, called as the device manager would.
TEST_F(I2cPowerTest, DeinitRefusesWhileAHandleIsOpen)
{
    HMODULE module = LoadLibraryW(u"i2cbus.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto init = Bind<InitFn>(module, u"I2C_Init");
    auto deinit = Bind<DeinitFn>(module, u"I2C_Deinit");
    auto open = Bind<OpenFn>(module, u"I2C_Open");
    auto close = Bind<CloseFn>(module, u"I2C_Close");
    auto ioControl = Bind<IoControlFn>(module, u"I2C_IOControl");
    ASSERT_TRUE(init && deinit && open && close && ioControl);
    BusKey("\"PowerManager\"=dword:1\n\"ActivityEvent\"=\"PowerManager/ActivityTimer/I2C\"\n");
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\Active\\90]\n\"Key\"=\"Drivers\\\\BuiltIn\\\\I2C2\"\n");

    DWORD_PTR device = init(u"Drivers\\Active\\90", nullptr);
    ASSERT_NE(device, 0u) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(activity_, INFINITE), WAIT_OBJECT_0);
    DWORD_PTR handle = open(device, 0, 0);
    ASSERT_NE(handle, 0u);

    EXPECT_FALSE(deinit(device));
    EXPECT_TRUE(Clocked());
    DWORD address = kDevice;
    EXPECT_TRUE(ioControl(handle, IOCTL_I2C_SET_SLAVE_ADDRESS, reinterpret_cast<PBYTE>(&address), 4,
                          nullptr, 0, nullptr));
    BYTE data[1] = {0x09};
    I2cTransfer t{0, 1, data, 1};
    EXPECT_EQ(ioControl(handle, IOCTL_I2C_WRITE, reinterpret_cast<PBYTE>(&t), sizeof(t), nullptr, 0,
                        nullptr),
              1);

    // Contexts that are not the driver's.
    alignas(8) BYTE zeros[256] = {};
    auto foreign = reinterpret_cast<DWORD_PTR>(zeros);
    EXPECT_FALSE(deinit(0));
    EXPECT_FALSE(deinit(foreign));
    EXPECT_EQ(open(foreign, 0, 0), 0u);
    EXPECT_FALSE(close(foreign));
    EXPECT_FALSE(ioControl(foreign, IOCTL_I2C_LOCK, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(deinit(handle)) << "an open context is not a device";

    EXPECT_TRUE(close(handle));
    EXPECT_TRUE(deinit(device));
    EXPECT_FALSE(Clocked());
    FreeLibrary(module);
}

// Unloading right after loading, before the power thread has run at all:
// the thread is held at its start until the unload has asked it to stop
// (the inactive event is set), and must still end.
TEST_F(I2cPowerTest, UnloadBeforeThePowerThreadRanEndsIt)
{
    std::atomic<bool> armed{true};
    int hook = hosted::AddThreadHook([this, &armed](bool attach) {
        if (attach && armed.exchange(false))
            WaitForSingleObject(inactive_, INFINITE);
    });
    HANDLE device = Load("\"PowerManager\"=dword:1\n"
                         "\"ActivityEvent\"=\"PowerManager/ActivityTimer/I2C\"\n");
    std::atomic<bool> done{false};
    std::thread unload([&] {
        EXPECT_TRUE(DeactivateDevice(device));
        done = true;
    });
    bool ended = WaitUntil([&] { return done.load(); });
    if (!ended)
        SetEvent(inactive_); // lets a stuck thread go, so the test can end
    unload.join();
    hosted::RemoveThreadHook(hook);
    EXPECT_TRUE(ended) << "the unload waited for a power thread that had missed its stop";
    EXPECT_FALSE(Clocked());
}

// Through the device manager: unloading waits for the last handle, then
// the clock goes off.
TEST_F(I2cBusTest, DeactivateWaitsForTheLastHandle)
{
    HANDLE device = Load();
    HANDLE h = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_TRUE(Clocked());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(Clocked());
}
