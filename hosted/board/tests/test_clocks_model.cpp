// Tests of the clock unit models through the bus: APBC reserved bits and boot values, PMUA and MPMU storage, and the unit clock/reset query.
#include <hosted/board.h>
#include <hosted/clock.h>

#include <gtest/gtest.h>

#include "../clocks_model.h"
#include "board_fixture.h"

using namespace hosted::board;

namespace {

// Bases of the clock units in the SoC's memory map.
constexpr uint32_t kApbc = 0xD4015000;
constexpr uint32_t kPmua = 0xD4282800;
constexpr uint32_t kMpmu = 0xD4050000;
// Unit numbers of the standard module.
constexpr uint32_t kUart1Unit = 16;
constexpr uint32_t kBusUnit = 34;
constexpr uint32_t kMfuUnit = 43;

class ClocksModelTest : public boardtest::BoardTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BoardTest::SetUp());
        ASSERT_NE(FindAs<ApbcModel>("APBC"), nullptr);
        ASSERT_NE(FindAs<PmuaModel>("PMUA"), nullptr);
        ASSERT_NE(FindAs<MpmuModel>("MPMU"), nullptr);
    }
};

} // namespace

TEST_F(ClocksModelTest, ApbcDecodesEveryClockRegister)
{
    // The last clock register is AC97's at +0x84.
    EXPECT_EQ(FindAs<ApbcModel>("APBC")->Wired().size, 0x88u);
    EnableAccessLog();
    BusWrite(kApbc + 0x84, 0x3, 4);
    EXPECT_EQ(BusRead(kApbc + 0x84, 4), 0x3u);
    auto log = AccessLog("APBC");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (AccessRecord{kApbc + 0x84, 4, 0x3, Access::Write, "APBC"}));
}

TEST_F(ClocksModelTest, ApbcIsPlainStorageStartingAtZero)
{
    for (uint32_t offset = 0; offset < 0x88; offset += 4)
        EXPECT_EQ(BusRead(kApbc + offset, 4), 0u) << "offset 0x" << std::hex << offset;
    BusWrite(kApbc + 0x2C, 0xFFFFFFFF, 4);
    EXPECT_EQ(BusRead(kApbc + 0x2C, 4), 0xFFFFFFFFu);
    BusWrite(kApbc + 0x2D, 0x00, 1);
    EXPECT_EQ(BusRead(kApbc + 0x2C, 4), 0xFFFF00FFu);
}

TEST_F(ClocksModelTest, PmuaAndMpmuBootValuesAndStorage)
{
    EXPECT_EQ(BusRead(kPmua + 0xC4, 4), 0x4u) << "core on the 624 MHz source";
    EXPECT_EQ(BusRead(kPmua + 0x0C, 4), 0x0u);
    EXPECT_EQ(BusRead(kPmua + 0x6C, 4), 0x3u) << "bus fabric out of reset";
    EXPECT_EQ(BusRead(kPmua + 0xFC, 4), 0x0u);
    EXPECT_EQ(BusRead(kMpmu + 0x10, 4), 30u << 14) << "PLL2 at 780 MHz";

    BusWrite(kPmua + 0x104, 0xFFFFFFFF, 4);
    EXPECT_EQ(BusRead(kPmua + 0x104, 4), 0xFFFFFFFFu);
    BusWrite(kMpmu + 0x10, 0x12345678, 4);
    EXPECT_EQ(BusRead(kMpmu + 0x10, 4), 0x12345678u);
}

TEST_F(ClocksModelTest, PresetValuesSurviveAReset)
{
    auto pmua = FindAs<PmuaModel>("PMUA");
    pmua->SetResetValue(0xC4, 0x8);
    BusWrite(kPmua + 0xC4, 0x0, 4);
    ResetAll();
    EXPECT_EQ(BusRead(kPmua + 0xC4, 4), 0x8u);
}

// A unit, the register that gates it, a value written there, and what
// the query then says.
struct GateCase {
    const char *what;
    uint32_t unit;
    uint32_t reg;
    uint32_t value;
    bool clocked;
    bool inReset;
};

// Cases print as their description.
void PrintTo(const GateCase &c, std::ostream *os)
{
    *os << c.what;
}

class UnitGate : public ClocksModelTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UnitGate, FollowsTheClockRegister)
{
    const GateCase &c = GetParam();
    BusWrite(c.reg, c.value, 4);
    EXPECT_EQ(UnitClocked(c.unit), c.clocked) << c.what;
    EXPECT_EQ(UnitInReset(c.unit), c.inReset) << c.what;
    EXPECT_EQ(UnitRunning(c.unit), c.clocked && !c.inReset) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Registers, UnitGate,
    ::testing::Values(
        GateCase{"TWSI held in reset", 30, kApbc + 0x2C, 0x4, false, true},
        GateCase{"TWSI running", 30, kApbc + 0x2C, 0x3, true, false},
        GateCase{"TWSI bus clock only", 30, kApbc + 0x2C, 0x1, false, false},
        GateCase{"TWSI clocked in reset", 30, kApbc + 0x2C, 0x7, true, true},
        GateCase{"GPIO2 on the GPIO clock", 20, kApbc + 0x08, 0x3, true, false},
        GateCase{"AC97 at +0x84", 32, kApbc + 0x84, 0x3, true, false},
        GateCase{"MFU held", 43, kPmua + 0xFC, 0x8, true, true},
        GateCase{"MFU running", 43, kPmua + 0xFC, 0x9, true, false},
        GateCase{"USB out of reset, gated", 38, kPmua + 0x5C, 0x3, false, false},
        GateCase{"CCIC partly out of reset", 39, kPmua + 0x50, 0x1F, true, true},
        GateCase{"BUS is never gated", 34, kPmua + 0x6C, 0x3, true, false},
        GateCase{"MFPR has no clock register", 3, kApbc + 0x00, 0x0, true, false}));

TEST_F(ClocksModelTest, StartStateOfTheGates)
{
    // APBC units start with their clocks off and no reset held; PMUA units
    // start in reset, except the bus fabric.
    EXPECT_FALSE(UnitClocked(kUart1Unit));
    EXPECT_FALSE(UnitInReset(kUart1Unit));
    EXPECT_FALSE(UnitClocked(kMfuUnit));
    EXPECT_TRUE(UnitInReset(kMfuUnit));
    EXPECT_TRUE(UnitRunning(kBusUnit));
}
