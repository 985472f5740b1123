// Tests of the MFPR block model through bus accesses: 16-bit pads in word slots, reset and the access log.
#include <hosted/board.h>

#include <gtest/gtest.h>

#include "../mfpr_model.h"

using namespace hosted::board;

namespace {

constexpr uint32_t kMfpr = 0xD401E000;

TEST(MfprBlock, PadsKeepTheirLow16BitsAndResetToZero)
{
    Build();
    auto mfpr = FindAs<MfprModel>("MFPR");
    ASSERT_NE(mfpr, nullptr);
    struct Case {
        uint32_t offset, written, read;
    } cases[] = {
        {0x000, 0x0000C8C3, 0x0000C8C3},
        {0x040, 0xFFFFFFFF, 0x0000FFFF}, // the upper half is reserved
        {0x1A8, 0x12340CB1, 0x00000CB1},
        {0x7FC, 0x00000080, 0x00000080}, // the last slot of the window
    };
    for (const Case &c : cases) {
        BusWrite(kMfpr + c.offset, c.written, 4);
        EXPECT_EQ(BusRead(kMfpr + c.offset, 4), c.read) << std::hex << c.offset;
        EXPECT_EQ(mfpr->Pad(c.offset), c.read) << std::hex << c.offset;
    }
    // Narrow writes land in the pad; a byte of the reserved half is dropped.
    BusWrite(kMfpr + 0x1A8, 0x55, 1);
    BusWrite(kMfpr + 0x1AA, 0xFFFF, 2);
    EXPECT_EQ(BusRead(kMfpr + 0x1A8, 4), 0x0C55u);
    EXPECT_EQ(BusRead(kMfpr + 0x1A9, 1), 0x0Cu);
    mfpr->Reset();
    for (const Case &c : cases)
        EXPECT_EQ(BusRead(kMfpr + c.offset, 4), 0u) << std::hex << c.offset;
}

TEST(MfprBlock, AccessesAreLogged)
{
    Build();
    EnableAccessLog();
    ClearAccessLog();
    BusWrite(kMfpr + 0x198, 0xC881, 4);
    BusRead(kMfpr + 0x198, 4);
    std::vector<AccessRecord> expected = {
        {0xD401E198, 4, 0xC881, Access::Write, "MFPR"},
        {0xD401E198, 4, 0xC881, Access::Read, "MFPR"},
    };
    EXPECT_EQ(AccessLog("MFPR"), expected);
    EnableAccessLog(false);
}

} // namespace
