// Tests of the TWSI controller model through the bus: registers, clock gating, byte timing, slaves with NAKs and stretching, the second master and the trace.
#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/oal.h>

#include <gtest/gtest.h>

#include "../clocks_model.h"
#include "../i2c_slaves.h"
#include "../timer_model.h"
#include "../twsi_model.h"
#include "board_fixture.h"

using namespace hosted::board;

namespace {

// The power bus unit (TWSI5) and its clock register, as numbers of the
// SoC's memory map.
constexpr uint32_t kTwsi5 = 0xD4025000;
constexpr uint32_t kTwsi = 0xD4011000;
constexpr uint32_t kIbmr = kTwsi5 + 0x00;
constexpr uint32_t kIdbr = kTwsi5 + 0x08;
constexpr uint32_t kIcr = kTwsi5 + 0x10;
constexpr uint32_t kIsr = kTwsi5 + 0x18;
constexpr uint32_t kIsar = kTwsi5 + 0x20;
constexpr uint32_t kLoad = kTwsi5 + 0x28;
constexpr uint32_t kTwsi5Clock = 0xD4015000 + 0x6C;
constexpr int kTwsi5Irq = 58;

// ICR values.
constexpr uint32_t kEnable = 0x60;          // IUE | SCLE
constexpr uint32_t kStartTb = kEnable | 0x9; // START | TB
constexpr uint32_t kTb = kEnable | 0x8;
constexpr uint32_t kTbStop = kEnable | 0xA;
constexpr uint32_t kTbNakStop = kEnable | 0xE;
constexpr uint32_t kFast = 0x8000;

// ISR bits.
constexpr uint32_t kAckNak = 1u << 1;
constexpr uint32_t kUb = 1u << 2;
constexpr uint32_t kIbb = 1u << 3;
constexpr uint32_t kAld = 1u << 5;
constexpr uint32_t kIte = 1u << 6;
constexpr uint32_t kIrf = 1u << 7;
constexpr uint32_t kBed = 1u << 10;
constexpr uint32_t kEbb = 1u << 11;

constexpr uint8_t kDevice = 0x48;

class TwsiModelTest : public boardtest::BoardTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BoardTest::SetUp());
        model_ = FindAs<TwsiModel>("TWSI5");
        ASSERT_NE(model_, nullptr) << "the board wires the TWSI model at unit 31";
        device_ = std::make_shared<I2cRegisterDevice>(16, 0x00);
        model_->AttachSlave(kDevice, device_);
        // Clock on, out of reset; unit enabled in standard mode.
        BusWrite(kTwsi5Clock, 0x3, 4);
        BusWrite(kIcr, kEnable, 4);
    }

    // Moves the SoC timer (the model's time) on by at least us.
    void Elapse(uint64_t us)
    {
        timer_->Preset(0, timer_->Value(0) + uint32_t((us * 13 + 3) / 4));
    }

    uint32_t Isr() { return BusRead(kIsr, 4); }

    // Sends one byte and lets it finish; returns ISR.
    uint32_t Send(uint32_t data, uint32_t icr)
    {
        BusWrite(kIdbr, data, 4);
        BusWrite(kIcr, icr, 4);
        Elapse(100);
        uint32_t isr = Isr();
        BusWrite(kIsr, isr, 4); // clear what was set
        return isr;
    }

    std::shared_ptr<TwsiModel> model_;
    std::shared_ptr<I2cRegisterDevice> device_;
};

} // namespace

TEST_F(TwsiModelTest, WiredWithItsDefaultDevicesAndResetValues)
{
    uint32_t offset = 0xdeadbeef;
    EXPECT_EQ(ModelAt(kIsr, &offset), model_);
    EXPECT_EQ(offset, 0x18u);
    auto first = FindAs<TwsiModel>("TWSI");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ModelAt(kTwsi + 0x10), first);
    // An EEPROM-like device on the first bus, a PMIC-like one on the power bus.
    EXPECT_NE(first->SlaveAs<I2cRegisterDevice>(0x50), nullptr);
    EXPECT_NE(model_->SlaveAs<I2cRegisterDevice>(0x34), nullptr);

    EXPECT_EQ(BusRead(kIbmr, 4), 0x3u) << "both lines idle high";
    EXPECT_EQ(BusRead(kIcr, 4), kEnable);
    EXPECT_EQ(Isr(), 0u);
    EXPECT_EQ(BusRead(kIsar, 4), 0u);
    EXPECT_EQ(BusRead(kLoad, 4), 0u);
    BusWrite(kIsar, 0x1FF, 4);
    EXPECT_EQ(BusRead(kIsar, 4), 0x7Fu) << "seven address bits";

    hosted::debug::Clear();
    EXPECT_EQ(BusRead(kTwsi5 + 0x0C, 4), 0u);
    EXPECT_TRUE(hosted::debug::Contains(u"TWSI5: guest error: read of the unknown register +0x0C"))
        << hosted::debug::Text();
}

// The APBC register decides: no clock, no unit; reset puts every register
// back.
TEST_F(TwsiModelTest, ClockOffDropsAccessesAndResetClearsTheUnit)
{
    BusWrite(kIsar, 0x21, 4);
    BusWrite(kLoad, 0x1234, 4);
    BusWrite(kTwsi5Clock, 0x0, 4); // clock off, out of reset
    hosted::debug::Clear();
    EXPECT_EQ(BusRead(kIsar, 4), 0u);
    BusWrite(kIsar, 0x22, 4);
    EXPECT_TRUE(hosted::debug::Contains(u"TWSI5: guest error: write to +0x20 while the unit's clock is off"))
        << hosted::debug::Text();
    EXPECT_EQ(hosted::debug::Count(u"guest error"), 1u) << "reads say nothing";

    // A gated clock keeps the registers.
    BusWrite(kTwsi5Clock, 0x3, 4);
    EXPECT_EQ(BusRead(kIsar, 4), 0x21u);
    EXPECT_EQ(BusRead(kLoad, 4), 0x1234u);

    // Reset clears them all.
    BusWrite(kTwsi5Clock, 0x7, 4);
    EXPECT_EQ(BusRead(kIsar, 4), 0u);
    BusWrite(kTwsi5Clock, 0x3, 4);
    EXPECT_EQ(BusRead(kIsar, 4), 0u);
    EXPECT_EQ(BusRead(kLoad, 4), 0u);
    EXPECT_EQ(BusRead(kIcr, 4), 0u);
}

TEST_F(TwsiModelTest, DisabledUnitStartsNothing)
{
    for (uint32_t enables : {0x00u, 0x20u, 0x40u}) {
        BusWrite(kIcr, enables, 4);
        BusWrite(kIdbr, kDevice << 1, 4);
        BusWrite(kIcr, enables | 0x9, 4);
        Elapse(1000);
        EXPECT_EQ(Isr(), 0u) << "ICR enables 0x" << std::hex << enables;
        EXPECT_EQ(BusRead(kIcr, 4) & 0x8, 0u) << "TB is dropped";
    }
    EXPECT_EQ(model_->TraceText(), "");
}

// A write: the byte takes 90 us at 100 kHz, ITE then, STOP after the last.
TEST_F(TwsiModelTest, WriteTransactionTimingAndTrace)
{
    BusWrite(kIdbr, kDevice << 1, 4);
    BusWrite(kIcr, kStartTb, 4);
    EXPECT_EQ(model_->ByteNs(), 90000u);
    EXPECT_EQ(Isr(), kUb) << "on the wire, not done";
    Elapse(89);
    EXPECT_EQ(Isr() & kIte, 0u);
    BusWrite(kIcr, kEnable | 0x1, 4); // TB written 0 while the byte is out
    EXPECT_EQ(BusRead(kIcr, 4) & 0x8, 0x8u) << "TB stays until the byte is done";
    Elapse(2);
    EXPECT_EQ(Isr(), kUb | kIte);
    EXPECT_EQ(BusRead(kIcr, 4) & 0x8, 0u);
    BusWrite(kIsr, kIte, 4);
    EXPECT_EQ(Isr(), kUb) << "ITE is write-one-to-clear";

    EXPECT_EQ(Send(0x03, kTb), kUb | kIte);
    EXPECT_EQ(Send(0xA5, kTbStop), kIte) << "the stop frees the bus";
    EXPECT_EQ(model_->TraceText(), "S 48w+ 03+ A5+ P");
    EXPECT_EQ(device_->Peek(3), 0xA5);
    EXPECT_EQ(device_->Stops(), 1u);
}

// Fast mode: 22.5 us a byte.
TEST_F(TwsiModelTest, FastModeByteTime)
{
    BusWrite(kIcr, kEnable | kFast, 4);
    EXPECT_EQ(model_->ByteNs(), 22500u);
    BusWrite(kIdbr, kDevice << 1, 4);
    BusWrite(kIcr, kStartTb | kFast, 4);
    Elapse(22);
    EXPECT_EQ(Isr() & kIte, 0u);
    Elapse(1);
    EXPECT_EQ(Isr() & kIte, kIte);
}

// Pointer write, repeated start, read: the last byte answered with NAK.
TEST_F(TwsiModelTest, ReadAfterRepeatedStart)
{
    device_->Poke(5, {0x11, 0x22});
    Send(kDevice << 1, kStartTb);
    Send(0x05, kTb);
    EXPECT_EQ(Send(kDevice << 1 | 1, kStartTb), kUb | kIte | 1u) << "RWM: master receive";
    EXPECT_EQ(Send(0, kTb), kUb | kIrf | 1u);
    EXPECT_EQ(BusRead(kIdbr, 4), 0x11u);
    EXPECT_EQ(Send(0, kTbNakStop), kIrf | kAckNak);
    EXPECT_EQ(BusRead(kIdbr, 4), 0x22u);
    EXPECT_EQ(model_->TraceText(), "S 48w+ 05+ Sr 48r+ 11+ 22- P");
}

// A NAK sets ITE, BED and the NAK status; the unit keeps the bus until a
// stop or a unit reset, which also clears +0x28 but not the sticky bits.
TEST_F(TwsiModelTest, AddressNakAndUnitReset)
{
    BusWrite(kLoad, 0x5A5A, 4);
    BusWrite(kIdbr, 0x51 << 1, 4); // nobody there
    BusWrite(kIcr, kStartTb, 4);
    Elapse(100);
    EXPECT_EQ(Isr(), kUb | kIte | kBed | kAckNak);

    unsigned resets = model_->UnitResets();
    BusWrite(kIcr, kEnable | 0x4000, 4);
    EXPECT_EQ(model_->UnitResets(), resets + 1);
    EXPECT_EQ(Isr(), kIte | kBed) << "UB gone, sticky bits stay";
    EXPECT_EQ(BusRead(kLoad, 4), 0u);
    BusWrite(kIsr, Isr(), 4);
    BusWrite(kIcr, kEnable, 4);
    EXPECT_EQ(Isr(), 0u);
    EXPECT_EQ(model_->TraceText(), "S 51w- X");

    // A NAK of data byte 2.
    model_->ClearTrace();
    device_->NackAt(2);
    Send(kDevice << 1, kStartTb);
    EXPECT_EQ(Send(0x01, kTb), kUb | kIte);
    EXPECT_EQ(Send(0x02, kTbStop), kIte | kBed | kAckNak);
    EXPECT_EQ(model_->TraceText(), "S 48w+ 01+ 02- P");
}

// Stretching adds to the byte; a stretch for good holds SCL low until a
// unit reset lets go of the bus.
TEST_F(TwsiModelTest, ClockStretching)
{
    device_->StretchAt(1, 500000); // 500 us on the first data byte
    Send(kDevice << 1, kStartTb);
    BusWrite(kIdbr, 0x07, 4);
    BusWrite(kIcr, kTb, 4);
    Elapse(400);
    EXPECT_EQ(Isr() & kIte, 0u);
    EXPECT_EQ(BusRead(kIbmr, 4), 0x1u) << "SCL held low";
    Elapse(200);
    EXPECT_EQ(Isr() & kIte, kIte);
    EXPECT_EQ(BusRead(kIbmr, 4), 0x3u);
    BusWrite(kIsr, kIte, 4);

    device_->StretchAt(2, I2cSlave::kForever);
    BusWrite(kIdbr, 0x08, 4);
    BusWrite(kIcr, kTbStop, 4);
    Elapse(10000000);
    EXPECT_EQ(Isr(), kUb);
    BusWrite(kIcr, kEnable | 0x4000, 4);
    BusWrite(kIcr, kEnable, 4);
    EXPECT_EQ(Isr(), 0u);
    EXPECT_EQ(model_->TraceText(), "S 48w+ 07+ X");
}

// Another master: EBB at its start, IBB once its address is out; a start
// asked for meanwhile waits and goes out when the bus is free.
TEST_F(TwsiModelTest, SecondMasterHoldsTheBus)
{
    model_->SecondMasterHolds(1000000); // 1 ms
    EXPECT_EQ(Isr(), kEbb);
    Elapse(100);
    EXPECT_EQ(Isr(), kIbb | kEbb);
    BusWrite(kIdbr, kDevice << 1, 4);
    BusWrite(kIcr, kStartTb, 4);
    EXPECT_EQ(Isr(), kUb | kIbb | kEbb) << "waiting for the bus";
    EXPECT_EQ(model_->StartRequests(), 1u);
    Elapse(1000);
    EXPECT_EQ(Isr(), kUb | kIte);
    EXPECT_EQ(model_->TraceText(), "S 48w+");
}

// Arbitration lost at data byte 1: ALD instead of ITE, the unit is off the
// bus and the winner holds it.
TEST_F(TwsiModelTest, ArbitrationLoss)
{
    model_->SecondMasterWins(1, 200000);
    Send(kDevice << 1, kStartTb);
    EXPECT_EQ(Send(0x09, kTb), kIbb | kEbb | kAld);
    Elapse(200);
    EXPECT_EQ(Isr(), 0u);
    EXPECT_EQ(model_->TraceText(), "S 48w+ AL");
    // Only the scripted number of times.
    EXPECT_EQ(Send(kDevice << 1, kStartTb), kUb | kIte);
}

// ISR: only bits 4..10 clear on write; the others ignore writes.
TEST_F(TwsiModelTest, StatusWriteOneToClear)
{
    model_->RaiseStatus(0xFFFFFFFF);
    EXPECT_EQ(Isr(), 0x7F0u);
    BusWrite(kIsr, kAld | kUb | kIbb, 4);
    EXPECT_EQ(Isr(), 0x7F0u & ~kAld);
    BusWrite(kIsr, 0xFFFFFFFF, 4);
    EXPECT_EQ(Isr(), 0u);
}

// The interrupt line follows the enabled status bits.
TEST_F(TwsiModelTest, InterruptLine)
{
    BusWrite(kIcr, kEnable | 0x100, 4); // ITEIE
    EXPECT_FALSE(hosted::oal::LineState(kTwsi5Irq).asserted);
    BusWrite(kIdbr, kDevice << 1, 4);
    BusWrite(kIcr, kEnable | 0x100 | 0x9, 4);
    Elapse(100);
    Isr();
    EXPECT_TRUE(hosted::oal::LineState(kTwsi5Irq).asserted);
    BusWrite(kIsr, kIte, 4);
    EXPECT_FALSE(hosted::oal::LineState(kTwsi5Irq).asserted);
}

// Time comes from the timer: a stepping counter moves it exactly.
TEST_F(TwsiModelTest, TimeFollowsTheSocTimer)
{
    uint64_t before = model_->NowNs();
    timer_->StepPerRead(0, 13);
    BusRead(0xD4014000 + 0x28, 4); // one sample: 13 counts = 4 us
    EXPECT_EQ(model_->NowNs() - before, 4000u);
}
