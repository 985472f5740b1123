// i2cbus transfers through the device manager against the bus model: scenarios with status and bus trace, zero lengths, repeated starts, retries and resets, and the register traffic.
#include "i2c_test_support.h"

using namespace i2ctest;
using hosted::board::I2cSlave;

namespace {

// ---------------------------------------------------------------------------
// Bus scenarios
// ---------------------------------------------------------------------------

struct Scenario {
    const char *name;
    std::function<void(hosted::board::TwsiModel &, hosted::board::I2cRegisterDevice &,
                       hosted::board::TimerModel &)>
        arrange;
    bool read;
    BYTE address;
    std::vector<BYTE> data; // written, or expected from a read
    BOOL result;            // what DeviceIoControl returns
    DWORD error;            // kMarker: none set
    DWORD actual;
    const char *trace;
};

void Nothing(hosted::board::TwsiModel &, hosted::board::I2cRegisterDevice &, hosted::board::TimerModel &)
{
}

const Scenario kScenarios[] = {
    {"WriteAcknowledged", Nothing, false, kDevice, {0x10, 0x55}, 2, kMarker, 2, "S 48w+ 10+ 55+ P"},
    {"ReadAcknowledged",
     [](auto &, auto &device, auto &) { device.Poke(0, {0xAA, 0xBB}); },
     true, kDevice, {0xAA, 0xBB}, 2, kMarker, 2, "S 48r+ AA+ BB- P"},
    // A NAK leaves the unit on the bus; the driver's bus reset lets go.
    {"AddressNak",
     [](auto &, auto &device, auto &) { device.NackAt(0); },
     false, kDevice, {0x10}, FALSE, ERROR_WRITE_FAULT, I2C_WRITE_FAILED, "S 48w- X"},
    {"NobodyAtTheAddress", Nothing, false, kNobody, {0x10}, FALSE, ERROR_WRITE_FAULT, I2C_WRITE_FAILED,
     "S 49w- X"},
    {"ReadAddressNak",
     [](auto &, auto &device, auto &) { device.NackAt(0); },
     true, kDevice, {0, 0}, FALSE, ERROR_READ_FAULT, I2C_READ_FAILED, "S 48r- X"},
    {"NakAtByte2",
     [](auto &, auto &device, auto &) { device.NackAt(2); },
     false, kDevice, {0x10, 0x55, 0x66}, FALSE, ERROR_WRITE_FAULT, I2C_WRITE_FAILED, "S 48w+ 10+ 55- X"},
    // Arbitration loss and a busy bus are another master's: no bus reset.
    {"ArbitrationLostAtTheAddress",
     [](auto &bus, auto &, auto &) { bus.SecondMasterWins(0, 0); },
     false, kDevice, {0x10}, FALSE, ERROR_BUSY, I2C_WRITE_FAILED, "S AL"},
    {"ArbitrationLostAtByte1",
     [](auto &bus, auto &, auto &) { bus.SecondMasterWins(1, 0); },
     false, kDevice, {0x10, 0x55}, FALSE, ERROR_BUSY, I2C_WRITE_FAILED, "S 48w+ AL"},
    {"BusBusy",
     [](auto &bus, auto &, auto &timer) {
         bus.SecondMasterHolds(10000000);
         timer.Preset(0, timer.Value(0) + 1000); // past the other master's address: IBB
     },
     false, kDevice, {0x10}, FALSE, ERROR_BUSY, I2C_WRITE_FAILED, ""},
    {"EarlyBusBusy",
     [](auto &bus, auto &, auto &) { bus.SecondMasterHolds(10000000); }, // EBB only
     false, kDevice, {0x10}, FALSE, ERROR_BUSY, I2C_WRITE_FAILED, ""},
    // Budgets: 0.5 s for the address byte, 5 ms for a data byte.
    {"StretchWithinTheDataBudget",
     [](auto &, auto &device, auto &) { device.StretchAt(1, 2000000); },
     false, kDevice, {0x10, 0x55}, 2, kMarker, 2, "S 48w+ 10+ 55+ P"},
    {"StretchWithinTheAddressBudget",
     [](auto &, auto &device, auto &) { device.StretchAt(0, 20000000); },
     true, kDevice, {0x00}, 1, kMarker, 1, "S 48r+ 00- P"},
    {"StretchBeyondTheDataBudget",
     [](auto &, auto &device, auto &) { device.StretchAt(1, 10000000); },
     false, kDevice, {0x10, 0x55}, FALSE, ERROR_TIMEOUT, I2C_WRITE_FAILED, "S 48w+ X"},
    {"BusNeverCompletes",
     [](auto &, auto &device, auto &) { device.StretchAt(0, I2cSlave::kForever); },
     false, kDevice, {0x10}, FALSE, ERROR_TIMEOUT, I2C_WRITE_FAILED, "S X"},
};

// Test names and failure output show the case's name.
void PrintTo(const Scenario &c, std::ostream *os)
{
    *os << c.name;
}

class BusScenarioTest : public I2cBusTest, public ::testing::WithParamInterface<Scenario> {};

} // namespace

TEST_P(BusScenarioTest, StatusAndTrace)
{
    const Scenario &s = GetParam();
    Load();
    HANDLE h = Open(s.address);
    s.arrange(*bus_, *device_, *timer_);

    std::vector<BYTE> buffer(s.data.size(), 0xbd);
    IoResult r = s.read ? Read(h, buffer.data(), DWORD(buffer.size())) : Write(h, s.data);
    EXPECT_EQ(r.result, s.result);
    EXPECT_EQ(r.error, s.error);
    EXPECT_EQ(r.actual, s.actual);
    EXPECT_EQ(bus_->TraceText(), s.trace);
    if (s.read && s.result) {
        EXPECT_EQ(buffer, s.data);
    }
}

INSTANTIATE_TEST_SUITE_P(I2c, BusScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Zero lengths and repeated starts
// ---------------------------------------------------------------------------

// Length 0 sends the address only and leaves the bus without a STOP: the
// next transfer begins with a repeated start.  Success is TRUE, 0 bytes.
TEST_F(I2cBusTest, LengthZeroSendsTheAddressOnly)
{
    Load();
    HANDLE h = Open();
    IoResult r = Write(h, {});
    EXPECT_EQ(r.result, TRUE);
    EXPECT_EQ(r.actual, 0u);
    EXPECT_EQ(r.error, kMarker);
    EXPECT_EQ(bus_->TraceText(), "S 48w+");

    BYTE byte = 0xbd;
    r = Read(h, &byte, 0);
    EXPECT_EQ(r.result, TRUE);
    EXPECT_EQ(r.actual, 0u);
    EXPECT_EQ(byte, 0xbd);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ Sr 48r+");
    // The engine wants a buffer even when nothing is moved (its result 3):
    // refused before the bus is touched.
    I2cTransfer t{0, 1, nullptr, 0};
    for (DWORD code : {0x220408u, 0x220404u}) {
        r = code == 0x220408u ? Io(h, code, &t, sizeof(t), nullptr, 0) : Io(h, code, nullptr, 0, &t, sizeof(t));
        EXPECT_EQ(r.result, FALSE) << std::hex << code;
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << code;
        EXPECT_EQ(r.actual, kMarker) << std::hex << code;
    }
    EXPECT_EQ(bus_->TraceText(), "S 48w+ Sr 48r+");

    // An absent device fails its address like any transfer.
    HANDLE nobody = Open(kNobody);
    r = Write(nobody, {});
    EXPECT_EQ(r.result, FALSE);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WRITE_FAULT));
}

// A read without STOP answers its last byte with NAK and keeps the bus:
// write the register pointer, read from it, write again.
TEST_F(I2cBusTest, RepeatedStartAfterAReadWithoutStop)
{
    Load();
    HANDLE h = Open();
    device_->Poke(0x20, {0x31, 0x32, 0x33});
    EXPECT_EQ(Write(h, {0x20}, false).result, 1);
    BYTE in[2] = {0xbd, 0xbd};
    EXPECT_EQ(Read(h, in, 2, false).result, 2);
    EXPECT_EQ(in[0], 0x31);
    EXPECT_EQ(in[1], 0x32);
    EXPECT_EQ(Write(h, {0x21, 0x7E}).result, 2);
    EXPECT_EQ(bus_->TraceText(), "S 48w+ 20+ Sr 48r+ 31+ 32- Sr 48w+ 21+ 7E+ P");
    EXPECT_EQ(device_->Peek(0x21), 0x7E);
}

// ---------------------------------------------------------------------------
// Retries and bus resets
// ---------------------------------------------------------------------------

namespace {

enum class Failure { AddressNak, Timeout, ArbitrationLost, BusBusy };

struct RetryCase {
    const char *name;
    Failure failure;
    const char *registry; // extra values of the key
    INT32 retries;        // of the transfer
    unsigned attempts;
    unsigned resets;
};

const RetryCase kRetryCases[] = {
    {"NakRetries2", Failure::AddressNak, "", 2, 3, 3},
    {"TimeoutRetries2", Failure::Timeout, "", 2, 3, 3},
    {"ArbitrationRetries2", Failure::ArbitrationLost, "", 2, 3, 0},
    {"BusBusyRetries2", Failure::BusBusy, "", 2, 3, 0},
    {"NakRetries0", Failure::AddressNak, "", 0, 1, 1},
    // -1 takes "Retries": 3 when missing or out of range.
    {"RegistryMissing", Failure::AddressNak, "", -1, 4, 4},
    {"RegistryOne", Failure::AddressNak, "\"Retries\"=dword:1\n", -1, 2, 2},
    {"RegistryNegative", Failure::AddressNak, "\"Retries\"=dword:ffffffff\n", -1, 4, 4},
    {"RegistryHuge", Failure::AddressNak, "\"Retries\"=dword:3e8\n", -1, 4, 4},
};

void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class RetryTest : public I2cBusTest, public ::testing::WithParamInterface<RetryCase> {};

} // namespace

TEST_P(RetryTest, AttemptsAndResetsPerFailureKind)
{
    const RetryCase &c = GetParam();
    Load(c.registry);
    HANDLE h = Open();
    switch (c.failure) {
    case Failure::AddressNak:
        device_->NackAt(0);
        break;
    case Failure::Timeout:
        device_->StretchAt(1, 10000000);
        break;
    case Failure::ArbitrationLost:
        bus_->SecondMasterWins(0, 0, 100);
        break;
    case Failure::BusBusy:
        bus_->SecondMasterHolds(100000000);
        break;
    }
    unsigned starts = bus_->StartRequests();
    unsigned resets = bus_->UnitResets();
    EXPECT_EQ(Write(h, {0x10, 0x55}, true, c.retries).result, FALSE);
    EXPECT_EQ(bus_->StartRequests() - starts, c.attempts);
    EXPECT_EQ(bus_->UnitResets() - resets, c.resets);
}

INSTANTIATE_TEST_SUITE_P(I2c, RetryTest, ::testing::ValuesIn(kRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A later attempt may succeed: the slave NAKs only while told to.
TEST_F(I2cBusTest, RetryAfterARecoveredFailureSucceeds)
{
    Load();
    HANDLE h = Open();
    bus_->SecondMasterWins(0, 0, 1);
    IoResult r = Write(h, {0x10, 0x55}, true, 1);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.actual, 2u);
    EXPECT_EQ(bus_->TraceText(), "S AL S 48w+ 10+ 55+ P");
}

// Below -1 the count means nothing, and above I2C_RETRIES_MAX a transfer to
// an address nobody answers would keep the bus locked for hours: both are
// refused before the bus is touched, through I/O control and through the
// direct entries alike.
TEST_F(I2cBusTest, RetryCountsOutsideTheirRangeAreRefused)
{
    Load();
    HANDLE h = Open(kNobody);
    I2cDirectCalls calls;
    ASSERT_EQ(Io(h, IOCTL_I2C_GET_DIRECT_CALLS, nullptr, 0, &calls, sizeof(calls)).result, TRUE);
    unsigned starts = bus_->StartRequests();
    for (INT32 retries : {-2, INT32(0x80000000), I2C_RETRIES_MAX + 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(retries);
        IoResult r = Write(h, {0x10}, true, retries);
        EXPECT_EQ(r.result, FALSE);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(r.actual, kMarker);
        BYTE byte;
        r = Read(h, &byte, 1, true, retries);
        EXPECT_EQ(r.result, FALSE);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        SetLastError(kMarker);
        EXPECT_EQ(calls.Write(calls.context, &byte, 1, TRUE, retries), I2C_WRITE_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        SetLastError(kMarker);
        EXPECT_EQ(calls.Read(calls.context, &byte, 1, TRUE, retries), I2C_READ_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(bus_->StartRequests(), starts);

    // The bound itself is taken: one attempt and I2C_RETRIES_MAX more.
    EXPECT_EQ(Write(h, {0x10}, true, I2C_RETRIES_MAX).error, static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(bus_->StartRequests() - starts, unsigned(I2C_RETRIES_MAX) + 1);
}

// ---------------------------------------------------------------------------
// Register traffic
// ---------------------------------------------------------------------------

// The writes of a one-byte write at fast speed, as numbers: speed, address
// with START|TB, ITE cleared by writing ISR back, the byte with TB|ALDIE|STOP,
// STOP cleared at the end.
TEST_F(I2cBusTest, OneByteWriteRegisterWrites)
{
    Load();
    HANDLE h = Open();
    RegWrites expected = {
        {0x10, 0x8060}, {0x08, 0x90}, {0x10, 0x8069}, {0x18, 0x44},
        {0x08, 0x55},   {0x10, 0x906A}, {0x18, 0x40}, {0x10, 0x9060},
    };
    EXPECT_EQ(TwsiWrites([&] { EXPECT_EQ(Write(h, {0x55}).result, 1); }), expected);
}

// Loading: +0x28 kept around the clock's reset pulse, then the unit
// initialised: UR alone, sticky bits 4..10 cleared, ICR 0, own address,
// SCLE, SCLE|IUE, +0x28 back; standard speed needs no further write.
TEST_F(I2cBusTest, LoadRegisterWrites)
{
    hosted::board::BusWrite(kTwsi5Clock, 0x3, 4);
    hosted::board::BusWrite(kLoadCounts, 0x1234, 4);
    RegWrites expected = {
        {0x28, 0x1234}, {0x10, 0x4000}, {0x18, 0x7F0}, {0x10, 0x0}, {0x20, 0x2A},
        {0x10, 0x20},   {0x10, 0x60},   {0x28, 0x1234},
    };
    EXPECT_EQ(TwsiWrites([&] { Load("\"DeviceID\"=dword:2a\n"); }), expected);
}

// A two-byte read with STOP: the first byte acknowledged (ACKNAK clear),
// the last with ACKNAK|STOP; IRF cleared by writing ISR back; STOP and
// ACKNAK cleared at the end.
TEST_F(I2cBusTest, TwoByteReadRegisterWrites)
{
    Load();
    HANDLE h = Open();
    device_->Poke(0, {0xA1, 0xB2});
    BYTE in[2] = {0xbd, 0xbd};
    RegWrites expected = {
        {0x10, 0x8060}, {0x08, 0x91}, {0x10, 0x8069}, {0x18, 0x45}, {0x10, 0x9068},
        {0x18, 0x85},   {0x10, 0x906E}, {0x18, 0x82}, {0x10, 0x9060},
    };
    EXPECT_EQ(TwsiWrites([&] { EXPECT_EQ(Read(h, in, 2).result, 2); }), expected);
    EXPECT_EQ(in[0], 0xA1);
    EXPECT_EQ(in[1], 0xB2);
}

// A NAKed address (BED|ITE, cleared by writing ISR back with BED) and the
// bus reset: ICR |= UR, ICR &= ~0x3F1B, ISR written with what it reads,
// ICR &= ~UR, +0x28 written back.
TEST_F(I2cBusTest, FailedWriteAndBusResetRegisterWrites)
{
    Load();
    HANDLE h = Open(kNobody);
    RegWrites expected = {
        {0x10, 0x8060}, {0x08, 0x92}, {0x10, 0x8069}, {0x18, 0x446}, {0x10, 0xC061},
        {0x10, 0xC060}, {0x18, 0x0},  {0x10, 0x8060}, {0x28, 0x0},
    };
    EXPECT_EQ(TwsiWrites([&] { EXPECT_EQ(Write(h, {0x01}).result, FALSE); }), expected);
}

// Loading waits while the bus is busy, 100 ms at a time, and gives up after
// the 11th wait (about 1.1 s of SoC time) and goes on.
TEST_F(I2cBusTest, LoadWaitsForABusyBusAtMostElevenTimes)
{
    for (uint64_t holdMs : {250u, 5000u}) {
        bus_->SecondMasterHolds(holdMs * 1000000);
        Elapse(100); // past the other master's address: IBB
        uint64_t before = bus_->NowNs();
        HANDLE device = Load();
        uint64_t waitedMs = (bus_->NowNs() - before) / 1000000;
        if (holdMs == 250) {
            EXPECT_GE(waitedMs, 300u);
            EXPECT_LT(waitedMs, 400u);
        } else {
            EXPECT_GE(waitedMs, 1100u);
            EXPECT_LT(waitedMs, 1200u);
        }
        EXPECT_EQ(hosted::board::BusRead(kIcr, 4), kIcrEnables);
        EXPECT_TRUE(DeactivateDevice(device));
        bus_->SecondMasterLeaves();
    }
}

// The load counts at +0x28 survive the unit resets of loading and of a
// failed transfer (the model clears them on each reset).
TEST_F(I2cBusTest, LoadCountsSurviveUnitResets)
{
    hosted::board::BusWrite(kTwsi5Clock, 0x3, 4);
    hosted::board::BusWrite(kLoadCounts, 0x00C0FFEE, 4);
    Load();
    EXPECT_EQ(hosted::board::BusRead(kLoadCounts, 4), 0x00C0FFEEu);
    HANDLE h = Open(kNobody);
    unsigned resets = bus_->UnitResets();
    EXPECT_EQ(Write(h, {0x01}).result, FALSE);
    EXPECT_EQ(bus_->UnitResets(), resets + 1);
    EXPECT_EQ(hosted::board::BusRead(kLoadCounts, 4), 0x00C0FFEEu);
}

// ALD and ITE together: ITE wins, and writing ISR back clears both.
TEST_F(I2cBusTest, ByteSentWinsOverArbitrationLost)
{
    Load();
    HANDLE h = Open();
    bus_->RaiseStatus(1u << 5);
    EXPECT_EQ(Write(h, {0x10}).result, 1);
    EXPECT_EQ(bus_->Register(0x18) & 0x7F0, 0u);
}
