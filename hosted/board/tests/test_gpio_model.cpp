// Tests of the GPIO block model through bus accesses: banks, direction, latches, external levels and the edge-detection request.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/oal.h>

#include <gtest/gtest.h>

#include "../gpio_model.h"

using namespace hosted::board;

namespace {

constexpr uint32_t kGpio = 0xD4019000;

class GpioBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        Build();
        gpio = FindAs<GpioModel>("GPIO");
        ASSERT_NE(gpio, nullptr);
        hosted::debug::Clear();
    }

    static uint32_t Rd(uint32_t offset) { return BusRead(kGpio + offset, 4); }
    static void Wr(uint32_t offset, uint32_t value) { BusWrite(kGpio + offset, value, 4); }

    std::shared_ptr<GpioModel> gpio;
};

// Where each bank's level, direction and strobes sit: +4 per bank, bank 3
// at +0x100.
struct BankCase {
    unsigned bank;
    uint32_t level, direction, set, clear, setDir, clearDir;
} const kBanks[] = {
    {0, 0x000, 0x00C, 0x018, 0x024, 0x054, 0x060},
    {1, 0x004, 0x010, 0x01C, 0x028, 0x058, 0x064},
    {2, 0x008, 0x014, 0x020, 0x02C, 0x05C, 0x068},
    {3, 0x100, 0x10C, 0x118, 0x124, 0x154, 0x160},
};

TEST_F(GpioBlock, LevelReadsInputsForInputsAndTheLatchForOutputs)
{
    for (const BankCase &b : kBanks) {
        SCOPED_TRACE(b.bank);
        const unsigned pin = b.bank * 32 + 5;
        const uint32_t bit = 1u << 5;
        // Reset: all inputs; idle lines read high.
        EXPECT_EQ(Rd(b.direction), 0u);
        EXPECT_EQ(Rd(b.level), 0xFFFFFFFFu);
        gpio->SetInput(pin, false);
        EXPECT_EQ(Rd(b.level), ~bit);

        // Made an output, it reads its latch (low) whatever the outside drives.
        Wr(b.setDir, bit);
        EXPECT_EQ(Rd(b.direction), bit);
        EXPECT_TRUE(gpio->IsOutput(pin));
        gpio->SetInput(pin, true);
        EXPECT_EQ(Rd(b.level), ~bit);
        Wr(b.set, bit);
        EXPECT_TRUE(gpio->OutputLatch(pin));
        EXPECT_EQ(Rd(b.level), 0xFFFFFFFFu);
        gpio->SetInput(pin, false);
        EXPECT_TRUE(gpio->Level(pin));
        Wr(b.clear, bit);
        EXPECT_FALSE(gpio->Level(pin));

        // Back to input: the outside level shows again; the latch is kept.
        Wr(b.set, bit);
        Wr(b.clearDir, bit);
        EXPECT_EQ(Rd(b.direction), 0u);
        EXPECT_EQ(Rd(b.level), ~bit);
        EXPECT_TRUE(gpio->OutputLatch(pin));

        // The strobes are write-only.
        for (uint32_t strobe : {b.set, b.clear, b.setDir, b.clearDir})
            EXPECT_EQ(Rd(strobe), 0u) << std::hex << strobe;
        // Other banks are untouched.
        for (const BankCase &other : kBanks) {
            if (other.bank != b.bank) {
                EXPECT_EQ(Rd(other.direction), 0u) << other.bank;
            }
        }
        gpio->SetInput(pin, true);
        Wr(b.clear, bit);
    }
}

TEST_F(GpioBlock, DirectionRegisterIsReadWriteAndStrobesOnlyTouchTheirBits)
{
    Wr(0x010, 0x0000FF00);
    Wr(0x058, 0x00000001); // set direction of GPIO 32
    Wr(0x064, 0x00000100); // clear direction of GPIO 40
    EXPECT_EQ(Rd(0x010), 0x0000FE01u);
    Wr(0x01C, 0xFFFFFFFF);
    Wr(0x028, 0x0000F000);
    // Outputs read the latch (low at bits 12-15), inputs the idle-high lines.
    EXPECT_EQ(Rd(0x004), 0xFFFF0FFFu);
}

TEST_F(GpioBlock, ResetKeepsWhatTheOutsideDrives)
{
    gpio->SetInput(70, false);
    Wr(0x058, 1u << 4);          // GPIO 36 output
    Wr(0x01C, 1u << 4);          // high
    gpio->SetEdgeDetect(70, 3);
    gpio->Reset();
    EXPECT_FALSE(gpio->IsOutput(36));
    EXPECT_FALSE(gpio->OutputLatch(36));
    EXPECT_EQ(gpio->EdgeDetect(70), 0u);
    EXPECT_EQ(Rd(0x008), ~(1u << 6)) << "GPIO 70 is still driven low";
}

TEST_F(GpioBlock, UnmodelledRegistersAreStorageAndMisuseIsReported)
{
    // Rising-edge enables: no behaviour, kept as written, reported once.
    EXPECT_EQ(Rd(0x030), 0u);
    Wr(0x030, 1);
    EXPECT_EQ(Rd(0x030), 1u);
    Wr(0x130, 2); // the same register of bank 3 is another one
    EXPECT_EQ(Rd(0x130), 2u);
    EXPECT_EQ(hosted::debug::Count(u"GPIO: unimplemented:"), 2u) << hosted::debug::Text();
    Wr(0x000, 0xFFFFFFFF);    // the level register is read-only
    EXPECT_EQ(BusRead(kGpio + 0x002, 2), 0u);
    EXPECT_EQ(hosted::debug::Count(u"GPIO: guest error:"), 2u) << hosted::debug::Text();
    EXPECT_EQ(Rd(0x000), 0xFFFFFFFFu);
}

TEST_F(GpioBlock, EdgeRequestReachesTheModel)
{
    DWORD request[2] = {53, 3};
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(KernelIoControl(0x01013EBC, request, sizeof request, nullptr, 0, nullptr));
    EXPECT_EQ(gpio->EdgeDetect(53), 3u);
    request[1] = 0;
    DWORD returned = 0xbdbdbdbd;
    EXPECT_TRUE(KernelIoControl(0x01013EBC, request, sizeof request, nullptr, 0, &returned));
    EXPECT_EQ(gpio->EdgeDetect(53), 0u);
    EXPECT_EQ(returned, 0u);

    // Short input, no input or a GPIO beyond 127.
    DWORD beyond[2] = {128, 1};
    struct Case {
        const char *what;
        LPVOID in;
        DWORD size;
    } cases[] = {
        {"short", request, 4},
        {"NULL", nullptr, 8},
        {"GPIO 128", beyond, 8},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(KernelIoControl(0x01013EBC, c.in, c.size, nullptr, 0, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }

    // Each call is on the adaptation layer's record.
    auto calls = hosted::oal::IoctlCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, 0x01013EBCu);
    EXPECT_EQ(calls[0].input, (std::vector<BYTE>{53, 0, 0, 0, 3, 0, 0, 0}));
}

} // namespace
