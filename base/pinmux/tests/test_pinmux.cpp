// The pin service loaded by name against the board's MFPR and GPIO models: register traffic, GPIO hand-over, edges.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/debug.h>
#include <hosted/oal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpio_model.h"
#include "mfpr_model.h"
#include "pinmux.h"

using hosted::board::Access;
using hosted::board::AccessRecord;

namespace {

// Physical bases of the two blocks, from the SoC's memory map.
constexpr uint32_t kMfpr = 0xD401E000;
constexpr uint32_t kGpio = 0xD4019000;
constexpr DWORD kSetEdgeIoctl = 0x01013EBC;

using Records = std::vector<AccessRecord>;

AccessRecord Rd(const char *model, uint32_t phys, uint32_t value)
{
    return {phys, 4, value, Access::Read, model};
}
AccessRecord Wr(const char *model, uint32_t phys, uint32_t value)
{
    return {phys, 4, value, Access::Write, model};
}

// One MFPR field write: read, write, read back.
void Field(Records &out, uint32_t pad, uint32_t before, uint32_t after)
{
    out.push_back(Rd("MFPR", kMfpr + pad, before));
    out.push_back(Wr("MFPR", kMfpr + pad, after));
    out.push_back(Rd("MFPR", kMfpr + pad, after));
}

// One GPIO strobe: write the bit, read the register back (write-only: 0).
void Strobe(Records &out, uint32_t reg, uint32_t bit)
{
    out.push_back(Wr("GPIO", kGpio + reg, bit));
    out.push_back(Rd("GPIO", kGpio + reg, 0));
}

std::string Show(const Records &records)
{
    std::string out;
    char line[96];
    for (const AccessRecord &r : records) {
        snprintf(line, sizeof line, "  %s %c 0x%08X = 0x%08X\n", r.model.c_str(),
                 r.access == Access::Read ? 'R' : 'W', r.phys, r.value);
        out += line;
    }
    return out;
}

class Pinmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::board::Build();
        mfpr = hosted::board::FindAs<hosted::board::MfprModel>("MFPR");
        gpio = hosted::board::FindAs<hosted::board::GpioModel>("GPIO");
        ASSERT_NE(mfpr, nullptr);
        ASSERT_NE(gpio, nullptr);
        module = LoadLibraryW(TEXT("pinmux.dll"));
        ASSERT_NE(module, nullptr) << "pinmux.dll not found, error " << GetLastError();
        Bind(ActivateModulePins, "PMX_ActivateModulePins");
        Bind(SetPinToGpio, "PMX_SetPinToGpio");
        Bind(SetPinToAFn, "PMX_SetPinToAFn");
        Bind(ActivateGpio, "PMX_ActivateGpio");
        Bind(IsGpioActive, "PMX_IsGpioActive");
        Bind(GetPinGpioIRQ, "PMX_GetPinGpioIRQ");
        Bind(RemoveClientMapping, "PMX_RemoveClientMapping");
        // Map both blocks now, so the log below holds only the service's
        // register traffic; the pad touched on the way is reset.
        IsGpioActive(PXA_GPIO_IDX_IRQ);
        ASSERT_TRUE(ActivateModulePins(PXA_PERIPH_TWSI5, FALSE));
        mfpr->Reset();
        hosted::board::EnableAccessLog();
        Clear();
    }
    void TearDown() override
    {
        hosted::board::EnableAccessLog(false);
        if (module)
            FreeLibrary(module);
    }

    template <class Fn>
    void Bind(Fn &fn, const char *name)
    {
        std::u16string wide(name, name + strlen(name));
        fn = reinterpret_cast<Fn>(GetProcAddressW(module, wide.c_str()));
        ASSERT_NE(fn, nullptr) << name;
    }

    static void Clear()
    {
        hosted::board::ClearAccessLog();
        hosted::oal::ClearIoctlCalls();
    }
    static Records Log(const char *model) { return hosted::board::AccessLog(model); }

    // The GPIO edge requests sent since the last Clear(), as {gpio, flags}.
    static std::vector<std::pair<DWORD, DWORD>> EdgeRequests()
    {
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const hosted::oal::IoctlCall &call : hosted::oal::IoctlCalls()) {
            if (call.code != kSetEdgeIoctl)
                continue;
            EXPECT_EQ(call.inSize, 8u);
            EXPECT_EQ(call.out, nullptr);
            EXPECT_EQ(call.outSize, 0u);
            DWORD words[2] = {};
            memcpy(words, call.input.data(), std::min<size_t>(call.input.size(), sizeof words));
            out.emplace_back(words[0], words[1]);
        }
        return out;
    }

    HMODULE module = nullptr;
    std::shared_ptr<hosted::board::MfprModel> mfpr;
    std::shared_ptr<hosted::board::GpioModel> gpio;
    decltype(&PMX_ActivateModulePins) ActivateModulePins = nullptr;
    decltype(&PMX_SetPinToGpio) SetPinToGpio = nullptr;
    decltype(&PMX_SetPinToAFn) SetPinToAFn = nullptr;
    decltype(&PMX_ActivateGpio) ActivateGpio = nullptr;
    decltype(&PMX_IsGpioActive) IsGpioActive = nullptr;
    decltype(&PMX_GetPinGpioIRQ) GetPinGpioIRQ = nullptr;
    decltype(&PMX_RemoveClientMapping) RemoveClientMapping = nullptr;
};

// ---------------------------------------------------------------------------
// Module pin groups
// ---------------------------------------------------------------------------

TEST_F(Pinmux, I2cPinsGetFunctionDriveRewritePullAndEdgeInOrder)
{
    ASSERT_TRUE(ActivateModulePins(PXA_PERIPH_TWSI, TRUE));
    Records expected;
    for (uint32_t pad : {0x1A8u, 0x198u}) { // I2C_CLK, then I2C_DATA
        Field(expected, pad, 0x000, 0x081);  // function 1
        Field(expected, pad, 0x081, 0xC81);  // drive 3
        Field(expected, pad, 0xC81, 0xC81);  // rewritten unchanged
        Field(expected, pad, 0xC81, 0xC81);  // pulls off
        Field(expected, pad, 0xC81, 0xCB1);  // both edges
    }
    EXPECT_EQ(Log("MFPR"), expected) << Show(Log("MFPR"));
    EXPECT_TRUE(Log("GPIO").empty());

    // Inactive: function 0, no drive, pulls and detection off; no rewrite.
    Clear();
    ASSERT_TRUE(ActivateModulePins(PXA_PERIPH_TWSI, FALSE));
    expected.clear();
    for (uint32_t pad : {0x1A8u, 0x198u}) {
        Field(expected, pad, 0xCB1, 0xCB0);
        Field(expected, pad, 0xCB0, 0x0B0);
        Field(expected, pad, 0x0B0, 0x0B0);
        Field(expected, pad, 0x0B0, 0x0C0); // enables off, edge clear set
    }
    EXPECT_EQ(Log("MFPR"), expected) << Show(Log("MFPR"));
}

TEST_F(Pinmux, FastEthernetGroupPullsOnlyItsReceiveDataPads)
{
    ASSERT_TRUE(ActivateModulePins(PXA_PERIPH_MFU, TRUE));
    Records log = Log("MFPR");
    EXPECT_EQ(log.size(), 17u * 5 * 3);
    // Seventeen pads 0x158..0x19C, skipping 0x198 (I2C_DATA).
    const uint32_t pads[] = {0x158, 0x15C, 0x160, 0x164, 0x168, 0x16C, 0x170, 0x174, 0x178,
                             0x17C, 0x180, 0x184, 0x188, 0x18C, 0x190, 0x194, 0x19C};
    for (uint32_t pad : pads) {
        bool pulled = pad >= 0x180 && pad <= 0x18C; // ETH_RX_D03..ETH_RX_D00
        EXPECT_EQ(mfpr->Pad(pad), pulled ? 0xC8C5u : 0x08C5u) << std::hex << pad;
    }
    EXPECT_EQ(mfpr->Pad(0x198), 0u);

    Records first(log.begin(), log.begin() + 15);
    Records expected;
    Field(expected, 0x158, 0x000, 0x085); // function 5
    Field(expected, 0x158, 0x085, 0x885); // drive 2
    Field(expected, 0x158, 0x885, 0x885);
    Field(expected, 0x158, 0x885, 0x885); // pulls off
    Field(expected, 0x158, 0x885, 0x8C5); // no detection: enables off, clear set
    EXPECT_EQ(first, expected) << Show(first);

    Records rx(log.begin() + 10 * 15, log.begin() + 11 * 15);
    expected.clear();
    Field(expected, 0x180, 0x000, 0x085);
    Field(expected, 0x180, 0x085, 0x885);
    Field(expected, 0x180, 0x885, 0x885);
    Field(expected, 0x180, 0x885, 0xC885); // pull enable, selection 2
    Field(expected, 0x180, 0xC885, 0xC8C5);
    EXPECT_EQ(rx, expected) << Show(rx);
}

TEST_F(Pinmux, LcdControlAndLowDataPadsTakeNoDrive)
{
    ASSERT_TRUE(ActivateModulePins(PMX_MODULE_LCD_12BIT, TRUE));
    // Control pads 0xE0..0xEC, then LCD_DD0..LCD_DD11 at 0xF0..0x11C.
    std::vector<uint32_t> order = {0xE0, 0xE4, 0xE8, 0xEC};
    for (uint32_t pad = 0xF0; pad <= 0x11C; pad += 4)
        order.push_back(pad);
    Records log = Log("MFPR");
    Records expected;
    for (uint32_t pad : order) {
        bool noDrive = pad <= 0xF8;
        Field(expected, pad, 0x000, 0x081);
        if (!noDrive)
            Field(expected, pad, 0x081, 0xC81);
        uint32_t now = noDrive ? 0x081 : 0xC81;
        Field(expected, pad, now, now);
        Field(expected, pad, now, now);
        Field(expected, pad, now, now | 0x30);
    }
    EXPECT_EQ(log, expected) << Show(log);
}

TEST_F(Pinmux, UnknownKeysAreRefusedWithoutRegisterTraffic)
{
    for (PmxModuleKey key : {1015, 0, -1, 48, 1000000}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ActivateModulePins(key, TRUE)) << key;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << key;
    }
    EXPECT_TRUE(hosted::board::AccessLog().empty()) << Show(hosted::board::AccessLog());
}

TEST_F(Pinmux, RemovedPinEndsItsGroupsRun)
{
    // I2C_DATA is the second row of key 30: the run stops before it.
    RemoveClientMapping(22);
    ASSERT_TRUE(ActivateModulePins(PXA_PERIPH_TWSI, TRUE));
    EXPECT_EQ(mfpr->Pad(0x1A8), 0xCB1u);
    EXPECT_EQ(mfpr->Pad(0x198), 0u);
    // With its only pin removed a group has no rows; removed rows are not a
    // group of their own.
    RemoveClientMapping(144);
    Clear();
    EXPECT_FALSE(ActivateModulePins(PXA_PERIPH_USBH, TRUE));
    EXPECT_FALSE(ActivateModulePins(-1, TRUE));
    EXPECT_TRUE(Log("MFPR").empty());
    // A pin out of the table changes nothing.
    RemoveClientMapping(157);
    EXPECT_TRUE(ActivateModulePins(PXA_PERIPH_TWSI5, TRUE));
}

// ---------------------------------------------------------------------------
// GPIO hand-over
// ---------------------------------------------------------------------------

TEST_F(Pinmux, MmcDetectGoesToGpioAndBackRestoringItsPad)
{
    mfpr->Poke(0x40, 0xD8C3);
    ASSERT_TRUE(SetPinToGpio(PXA_GPIO_IDX_MMC_DETECT, TRUE));
    Records expected;
    expected.push_back(Rd("MFPR", kMfpr + 0x40, 0xD8C3)); // saved
    Field(expected, 0x40, 0xD8C3, 0xC8C0);                // function 0
    Field(expected, 0x40, 0xC8C0, 0xC880);                // edge 0: enables and clear off
    Field(expected, 0x40, 0xC880, 0x0880);                // pulls off
    EXPECT_EQ(Log("MFPR"), expected) << Show(Log("MFPR"));
    expected.clear();
    Strobe(expected, 0x64, 1u << 21); // GPIO 53: bank 1, made an input
    EXPECT_EQ(Log("GPIO"), expected) << Show(Log("GPIO"));
    EXPECT_EQ(EdgeRequests(), (std::vector<std::pair<DWORD, DWORD>>{{53, 3}}));
    EXPECT_EQ(gpio->EdgeDetect(53), 3u);
    EXPECT_FALSE(gpio->IsOutput(53));

    // A second switch keeps the value saved first.
    ASSERT_TRUE(SetPinToGpio(PXA_GPIO_IDX_MMC_DETECT, FALSE));

    Clear();
    ASSERT_TRUE(SetPinToAFn(PXA_GPIO_IDX_MMC_DETECT));
    expected.clear();
    Strobe(expected, 0x64, 1u << 21); // input
    Strobe(expected, 0x28, 1u << 21); // latch low
    EXPECT_EQ(Log("GPIO"), expected) << Show(Log("GPIO"));
    EXPECT_EQ(EdgeRequests(), (std::vector<std::pair<DWORD, DWORD>>{{53, 0}}));
    EXPECT_EQ(gpio->EdgeDetect(53), 0u);
    expected.clear();
    Field(expected, 0x40, 0x0880, 0xC8C3); // the whole saved value, bit 7 set
    EXPECT_EQ(Log("MFPR"), expected) << Show(Log("MFPR"));

    // Handed back: nothing saved any more, nothing restored.
    Clear();
    EXPECT_TRUE(SetPinToAFn(PXA_GPIO_IDX_MMC_DETECT));
    EXPECT_TRUE(Log("MFPR").empty()) << Show(Log("MFPR"));
    EXPECT_EQ(mfpr->Pad(0x40), 0xC8C3u);
}

TEST_F(Pinmux, HandBackBeforeAnySwitchLeavesThePadAlone)
{
    mfpr->Poke(0x28, 0x1234);
    EXPECT_TRUE(SetPinToAFn(PXA_GPIO_IDX_USB_DETECT));
    EXPECT_TRUE(Log("MFPR").empty()) << Show(Log("MFPR"));
    EXPECT_EQ(mfpr->Pad(0x28), 0x1234u);
    // GPIO 47 was still made an input with its latch low and detection off.
    Records expected;
    Strobe(expected, 0x64, 1u << 15);
    Strobe(expected, 0x28, 1u << 15);
    EXPECT_EQ(Log("GPIO"), expected) << Show(Log("GPIO"));
    EXPECT_EQ(EdgeRequests(), (std::vector<std::pair<DWORD, DWORD>>{{47, 0}}));
}

TEST_F(Pinmux, Bank3GpioUsesTheRegistersAt0x100)
{
    // AC97_IRQ is GPIO 116: bank 3, bit 20; its GPIO-mode pull is 0 (on).
    ASSERT_TRUE(SetPinToGpio(PXA_GPIO_IDX_AC97_IRQ, FALSE));
    Records expected;
    expected.push_back(Rd("MFPR", kMfpr + 0x1D0, 0));
    Field(expected, 0x1D0, 0x0000, 0x0080);
    Field(expected, 0x1D0, 0x0080, 0x8080); // pull enable, selection 0
    EXPECT_EQ(Log("MFPR"), expected) << Show(Log("MFPR"));
    expected.clear();
    Strobe(expected, 0x160, 1u << 20);
    EXPECT_EQ(Log("GPIO"), expected) << Show(Log("GPIO"));
    EXPECT_EQ(EdgeRequests(), (std::vector<std::pair<DWORD, DWORD>>{{116, 1}}));

    // Active low: the level register of bank 3 is read.
    Clear();
    gpio->SetInput(116, false);
    EXPECT_TRUE(IsGpioActive(PXA_GPIO_IDX_AC97_IRQ));
    gpio->SetInput(116, true);
    EXPECT_FALSE(IsGpioActive(PXA_GPIO_IDX_AC97_IRQ));
    expected = {Rd("GPIO", kGpio + 0x100, 0xFFEFFFFF), Rd("GPIO", kGpio + 0x100, 0xFFFFFFFF)};
    EXPECT_EQ(Log("GPIO"), expected) << Show(Log("GPIO"));
}

TEST_F(Pinmux, GpioRowsAreUsableUntilHandedBack)
{
    gpio->SetInput(47, false);
    // Usable before any switch: the pin reads active low.
    EXPECT_TRUE(IsGpioActive(PXA_GPIO_IDX_USB_DETECT));
    EXPECT_EQ(Log("GPIO"), (Records{Rd("GPIO", kGpio + 0x04, 0xFFFF7FFF)}));
    // An input is not driven: nothing is written.
    Clear();
    EXPECT_TRUE(ActivateGpio(PXA_GPIO_IDX_USB_DETECT, TRUE));
    EXPECT_TRUE(ActivateGpio(PXA_GPIO_IDX_USB_DETECT, FALSE));
    EXPECT_TRUE(hosted::board::AccessLog().empty());

    ASSERT_TRUE(SetPinToAFn(PXA_GPIO_IDX_USB_DETECT));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(IsGpioActive(PXA_GPIO_IDX_USB_DETECT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ActivateGpio(PXA_GPIO_IDX_USB_DETECT, TRUE));

    ASSERT_TRUE(SetPinToGpio(PXA_GPIO_IDX_USB_DETECT, TRUE));
    EXPECT_TRUE(IsGpioActive(PXA_GPIO_IDX_USB_DETECT));
    EXPECT_TRUE(ActivateGpio(PXA_GPIO_IDX_USB_DETECT, TRUE));
}

TEST_F(Pinmux, IndexOutOfTheGpioTableIsRefused)
{
    for (PmxGpioIndex index : {4u, 0xFFFFFFFFu}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetPinToGpio(index, TRUE));
        EXPECT_FALSE(SetPinToAFn(index));
        EXPECT_FALSE(ActivateGpio(index, TRUE));
        EXPECT_FALSE(IsGpioActive(index));
        EXPECT_EQ(GetPinGpioIRQ(index), PMX_NO_IRQ);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(hosted::board::AccessLog().empty());
    EXPECT_TRUE(EdgeRequests().empty());
}

TEST_F(Pinmux, GpioInterruptIsGpioPlus70)
{
    EXPECT_EQ(GetPinGpioIRQ(PXA_GPIO_IDX_AC97_IRQ), 186u);
    EXPECT_EQ(GetPinGpioIRQ(PXA_GPIO_IDX_MMC_DETECT), 123u);
    EXPECT_EQ(GetPinGpioIRQ(PXA_GPIO_IDX_USB_DETECT), 117u);
    EXPECT_EQ(GetPinGpioIRQ(PXA_GPIO_IDX_IRQ), 120u);
}

} // namespace
