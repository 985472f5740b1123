// Constant tables of the pin service: pad settings, module pin groups and the GPIO pins.
#include "pinmux_tables.h"

namespace {

// The common setting of a pad in alternate function a: drive 3 and edge 3
// when active; function 0, no drive, detection and pulls off when inactive.
constexpr PadSetting Active(INT32 af)
{
    // Traced through MfprBlock::Program on a cleared register, Active(1) gives 0x81 after the
    // function and 0xC81 after drive 3 << 10. It stays 0xC81 after the pull, because PMX_UNSET
    // writes 0 under 0xE000, and ends at 0xCB1 after the edge, where 3 << 4 fills the enables and
    // the 0x70 mask also clears bit 6. The four field masks add up to 0xEC77, the whole writable
    // set. So every writable bit comes from the setting, except bits 10-11 on the no-drive pads,
    // which keep what the read returned.
    return {.af = af, .drive = 3, .edge = 3, .pull = PMX_UNSET};
}
// Continuing that trace, kInactive turns 0xCB1 into 0xCB0 (function 0), then 0x0B0 (drive 0 clears
// bits 10-11), then 0x0B0 again (pulls off), then 0x0C0, because an unset edge clears only bits
// 4-5 and sets bit 6. Rows that must keep their function or pull while inactive spell out their
// own inactive setting instead. ND_RNB0 keeps function 1 and SMC_RDY keeps function 4, so
// deactivating them does not return their pads to function 0.
constexpr PadSetting kInactive = {.af = 0, .drive = 0, .edge = PMX_UNSET, .pull = PMX_UNSET};

// The fast-Ethernet pads: function 5, drive 2, no edge detection; the
// receive data pads also pull with selection 2.
constexpr PadSetting kEthActive = {.af = 5, .drive = 2, .edge = PMX_UNSET, .pull = PMX_UNSET};
// On a cleared register kEthRxDataActive ends at 0xC8C5. That is 0x85 for function 5, 0x885 for
// drive 2 << 10, 0xC885 for pull (2 | 4) << 13 = 0xC000, and 0xC8C5 once the unset edge sets bit
// 6. kEthActive stops at 0x8C5, because its unset pull writes 0 under 0xE000. Both serve only as
// active settings; the Ethernet rows fall back to kInactive.
constexpr PadSetting kEthRxDataActive = {.af = 5, .drive = 2, .edge = PMX_UNSET, .pull = 2};

} // namespace

// Rows are found by position and each names its pad by mfprOffset, but one pad can have several
// rows. 0x1FC serves PRI_TCK (function 0), UART2_RXD (2) and SDIOWL_D1 (7), and 0x148 serves
// MMC4_CMD (5) and LCD_DD22 (1). Programming any of them rewrites the same register, so the last
// Program call on a pad decides its function. Every offset is at most 0x208, below kMfprSpan, so
// Write drops no row. Rows 118 to 124, at 0xE0 to 0xF8, are the pads SetDrive skips.
constexpr PinRow g_pinTable[kPinCount] = {
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1FC, .gpioAf = 0, .index = 0,
     .name = TEXT("ZOV_PIN__PRI_TCK")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1F8, .gpioAf = 0, .index = 1,
     .name = TEXT("ZOV_PIN__PRI_TMS")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x200, .gpioAf = 0, .index = 2,
     .name = TEXT("ZOV_PIN__PRI_TDO")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1F4, .gpioAf = 0, .index = 3,
     .name = TEXT("ZOV_PIN__PRI_TDI")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x204, .gpioAf = 0, .index = 4,
     .name = TEXT("ZOV_PIN__PRI_TRST")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1FC, .gpioAf = 0, .index = 5,
     .name = TEXT("ZOV_PIN__UART2_RXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1F8, .gpioAf = 0, .index = 6,
     .name = TEXT("ZOV_PIN__UART2_RTS")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x200, .gpioAf = 0, .index = 7,
     .name = TEXT("ZOV_PIN__UART2_TXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1F4, .gpioAf = 0, .index = 8,
     .name = TEXT("ZOV_PIN__UART2_CTS")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x1FC, .gpioAf = 0, .index = 9,
     .name = TEXT("ZOV_PIN__SDIOWL_D1")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x1F8, .gpioAf = 0, .index = 10,
     .name = TEXT("ZOV_PIN__SDIOWL_D2")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x200, .gpioAf = 0, .index = 11,
     .name = TEXT("ZOV_PIN__SDIOWL_D0")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x1F4, .gpioAf = 0, .index = 12,
     .name = TEXT("ZOV_PIN__SDIOWL_D3")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x204, .gpioAf = 0, .index = 13,
     .name = TEXT("ZOV_PIN__SDIOWL_CMD")},
    {.active = Active(7), .inactive = kInactive, .mfprOffset = 0x208, .gpioAf = 6, .index = 14,
     .name = TEXT("ZOV_PIN__MMC4_CLK")},
    {.active = Active(5), .inactive = kInactive, .mfprOffset = 0x148, .gpioAf = 0, .index = 15,
     .name = TEXT("ZOV_PIN__MMC4_CMD")},
    {.active = Active(5), .inactive = kInactive, .mfprOffset = 0x144, .gpioAf = 0, .index = 16,
     .name = TEXT("ZOV_PIN__MMC4_DAT0")},
    {.active = Active(5), .inactive = kInactive, .mfprOffset = 0x140, .gpioAf = 0, .index = 17,
     .name = TEXT("ZOV_PIN__MMC4_DAT1")},
    {.active = Active(5), .inactive = kInactive, .mfprOffset = 0x13C, .gpioAf = 0, .index = 18,
     .name = TEXT("ZOV_PIN__MMC4_DAT2")},
    {.active = Active(5), .inactive = kInactive, .mfprOffset = 0x138, .gpioAf = 0, .index = 19,
     .name = TEXT("ZOV_PIN__MMC4_DAT3")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1F0, .gpioAf = 6, .index = 20,
     .name = TEXT("ZOV_PIN__PWR_SDA")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1EC, .gpioAf = 6, .index = 21,
     .name = TEXT("ZOV_PIN__PWR_SCL")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x198, .gpioAf = 0, .index = 22,
     .name = TEXT("ZOV_PIN__I2C_DATA")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x1A8, .gpioAf = 0, .index = 23,
     .name = TEXT("ZOV_PIN__I2C_CLK")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x8C, .gpioAf = 0, .index = 24,
     .name = TEXT("ZOV_PIN__ND_CS0")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x90, .gpioAf = 5, .index = 25,
     .name = TEXT("ZOV_PIN__NDWE_LUA_IOWR")},
    {.active = Active(3), .inactive = kInactive, .mfprOffset = 0x94, .gpioAf = 0, .index = 26,
     .name = TEXT("ZOV_PIN__SMC_CS0")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0xA0, .gpioAf = 5, .index = 27,
     .name = TEXT("ZOV_PIN__NDALE_WE")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0xA4, .gpioAf = 5, .index = 28,
     .name = TEXT("ZOV_PIN__NDCLE_OE")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0xA8, .gpioAf = 5, .index = 29,
     .name = TEXT("ZOV_PIN__SMC_LUA")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0xAC, .gpioAf = 5, .index = 30,
     .name = TEXT("ZOV_PIN__NDRE_LLA_IORD")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0xB0, .gpioAf = 5, .index = 31,
     .name = TEXT("ZOV_PIN__SMC_LLA")},
    {.active = {.af = 1, .drive = 3, .edge = 3, .pull = 2},
     .inactive = {.af = 1, .drive = 0, .edge = PMX_UNSET, .pull = PMX_UNSET},
     .mfprOffset = 0xB4, .gpioAf = 0, .index = 32,
     .name = TEXT("ZOV_PIN__ND_RNB0")},
    {.active = {.af = 4, .drive = 3, .edge = 3, .pull = PMX_UNSET},
     .inactive = {.af = 4, .drive = 0, .edge = PMX_UNSET, .pull = PMX_UNSET},
     .mfprOffset = 0xB8, .gpioAf = 5, .index = 33,
     .name = TEXT("ZOV_PIN__SMC_RDY")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x4C, .gpioAf = 5, .index = 34,
     .name = TEXT("ZOV_PIN__DF_IO15")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x50, .gpioAf = 5, .index = 35,
     .name = TEXT("ZOV_PIN__DF_IO14")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x54, .gpioAf = 5, .index = 36,
     .name = TEXT("ZOV_PIN__DF_IO13")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x58, .gpioAf = 5, .index = 37,
     .name = TEXT("ZOV_PIN__DF_IO12")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x5C, .gpioAf = 5, .index = 38,
     .name = TEXT("ZOV_PIN__DF_IO11")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x60, .gpioAf = 5, .index = 39,
     .name = TEXT("ZOV_PIN__DF_IO10")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x64, .gpioAf = 5, .index = 40,
     .name = TEXT("ZOV_PIN__DF_IO9")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x68, .gpioAf = 5, .index = 41,
     .name = TEXT("ZOV_PIN__DF_IO8")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x6C, .gpioAf = 5, .index = 42,
     .name = TEXT("ZOV_PIN__DF_IO7")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x70, .gpioAf = 5, .index = 43,
     .name = TEXT("ZOV_PIN__DF_IO6")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x74, .gpioAf = 5, .index = 44,
     .name = TEXT("ZOV_PIN__DF_IO5")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x78, .gpioAf = 5, .index = 45,
     .name = TEXT("ZOV_PIN__DF_IO4")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x7C, .gpioAf = 5, .index = 46,
     .name = TEXT("ZOV_PIN__DF_IO3")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x80, .gpioAf = 5, .index = 47,
     .name = TEXT("ZOV_PIN__DF_IO2")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x84, .gpioAf = 5, .index = 48,
     .name = TEXT("ZOV_PIN__DF_IO1")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x88, .gpioAf = 5, .index = 49,
     .name = TEXT("ZOV_PIN__DF_IO0")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xD8, .gpioAf = 0, .index = 50,
     .name = TEXT("ZOV_PIN__SMC_BE1")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xDC, .gpioAf = 0, .index = 51,
     .name = TEXT("ZOV_PIN__SMC_BE2")},
    {.active = Active(3), .inactive = kInactive, .mfprOffset = 0x98, .gpioAf = 5, .index = 52,
     .name = TEXT("ZOV_PIN__CF_CE1")},
    {.active = Active(3), .inactive = kInactive, .mfprOffset = 0x9C, .gpioAf = 0, .index = 53,
     .name = TEXT("ZOV_PIN__CF_CE2")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0xD4, .gpioAf = 0, .index = 54,
     .name = TEXT("ZOV_PIN__CF_WAIT")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x1C4, .gpioAf = 0, .index = 55,
     .name = TEXT("ZOV_PIN__CF_RDY")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0xBC, .gpioAf = 5, .index = 56,
     .name = TEXT("ZOV_PIN__MMC2_CMD")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0xC0, .gpioAf = 5, .index = 57,
     .name = TEXT("ZOV_PIN__MMC2_CLK")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x1DC, .gpioAf = 0, .index = 58,
     .name = TEXT("ZOV_PIN__MMC2_DAT0")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x1E0, .gpioAf = 0, .index = 59,
     .name = TEXT("ZOV_PIN__MMC2_DAT1")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x1E4, .gpioAf = 0, .index = 60,
     .name = TEXT("ZOV_PIN__MMC2_DAT2")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x1E8, .gpioAf = 0, .index = 61,
     .name = TEXT("ZOV_PIN__MMC2_DAT3")},
    {.active = {.af = 0, .drive = 3, .edge = 3, .pull = 0},
     .inactive = {.af = 0, .drive = 0, .edge = PMX_UNSET, .pull = 0},
     .mfprOffset = 0x40, .gpioAf = 0, .index = 62,
     .name = TEXT("ZOV_PIN__MMC_DETECT")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xC4, .gpioAf = 5, .index = 63,
     .name = TEXT("ZOV_PIN__UART3_I_TXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xC8, .gpioAf = 5, .index = 64,
     .name = TEXT("ZOV_PIN__UART3_I_RXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xCC, .gpioAf = 5, .index = 65,
     .name = TEXT("ZOV_PIN__UART3_I_CTS")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0xD0, .gpioAf = 5, .index = 66,
     .name = TEXT("ZOV_PIN__UART3_I_RTS")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1AC, .gpioAf = 0, .index = 67,
     .name = TEXT("ZOV_PIN__UART1_RXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1B0, .gpioAf = 0, .index = 68,
     .name = TEXT("ZOV_PIN__UART1_TXD")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1B4, .gpioAf = 0, .index = 69,
     .name = TEXT("ZOV_PIN__UART1_RTS")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1B8, .gpioAf = 0, .index = 70,
     .name = TEXT("ZOV_PIN__UART1_CTS")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x1BC, .gpioAf = 0, .index = 71,
     .name = TEXT("ZOV_PIN__UART1_RI")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x1C0, .gpioAf = 0, .index = 72,
     .name = TEXT("ZOV_PIN__UART1_DTR")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1A0, .gpioAf = 0, .index = 73,
     .name = TEXT("ZOV_PIN__UART1_DSR")},
    {.active = Active(2), .inactive = kInactive, .mfprOffset = 0x1A4, .gpioAf = 0, .index = 74,
     .name = TEXT("ZOV_PIN__UART1_DCD")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x1C8, .gpioAf = 0, .index = 75,
     .name = TEXT("ZOV_PIN__AC97_SDATA_IN_0")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x1CC, .gpioAf = 0, .index = 76,
     .name = TEXT("ZOV_PIN__AC97_BITCLK")},
    {.active = {.af = 0, .drive = 3, .edge = 3, .pull = 0},
     .inactive = {.af = 0, .drive = 0, .edge = PMX_UNSET, .pull = 0},
     .mfprOffset = 0x1D0, .gpioAf = 0, .index = 77,
     .name = TEXT("ZOV_PIN__AC97_IRQ")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x1D4, .gpioAf = 0, .index = 78,
     .name = TEXT("ZOV_PIN__AC97_SDATA_OUT")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x1D8, .gpioAf = 0, .index = 79,
     .name = TEXT("ZOV_PIN__AC97_SYNC")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x158, .gpioAf = 0, .index = 80,
     .name = TEXT("ZOV_PIN__ETH_TX_CLK")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x15C, .gpioAf = 0, .index = 81,
     .name = TEXT("ZOV_PIN__ETH_TX_EN")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x160, .gpioAf = 0, .index = 82,
     .name = TEXT("ZOV_PIN__ETH_TX_D03")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x164, .gpioAf = 0, .index = 83,
     .name = TEXT("ZOV_PIN__ETH_TX_D02")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x168, .gpioAf = 0, .index = 84,
     .name = TEXT("ZOV_PIN__ETH_TX_D01")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x16C, .gpioAf = 0, .index = 85,
     .name = TEXT("ZOV_PIN__ETH_TX_D00")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x170, .gpioAf = 0, .index = 86,
     .name = TEXT("ZOV_PIN__ETH_CRS")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x174, .gpioAf = 0, .index = 87,
     .name = TEXT("ZOV_PIN__ETH_COL")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x178, .gpioAf = 0, .index = 88,
     .name = TEXT("ZOV_PIN__ETH_RX_CLK")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x17C, .gpioAf = 0, .index = 89,
     .name = TEXT("ZOV_PIN__ETH_RX_ER")},
    {.active = kEthRxDataActive,
     .inactive = kInactive,
     .mfprOffset = 0x180, .gpioAf = 0, .index = 90,
     .name = TEXT("ZOV_PIN__ETH_RX_D03")},
    {.active = kEthRxDataActive,
     .inactive = kInactive,
     .mfprOffset = 0x184, .gpioAf = 0, .index = 91,
     .name = TEXT("ZOV_PIN__ETH_RX_D02")},
    {.active = kEthRxDataActive,
     .inactive = kInactive,
     .mfprOffset = 0x188, .gpioAf = 0, .index = 92,
     .name = TEXT("ZOV_PIN__ETH_RX_D01")},
    {.active = kEthRxDataActive,
     .inactive = kInactive,
     .mfprOffset = 0x18C, .gpioAf = 0, .index = 93,
     .name = TEXT("ZOV_PIN__ETH_RX_D00")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x190, .gpioAf = 0, .index = 94,
     .name = TEXT("ZOV_PIN__ETH_MDC")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x194, .gpioAf = 0, .index = 95,
     .name = TEXT("ZOV_PIN__ETH_MDIO")},
    {.active = kEthActive, .inactive = kInactive, .mfprOffset = 0x19C, .gpioAf = 0, .index = 96,
     .name = TEXT("ZOV_PIN__ETH_RX_DV")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x14C, .gpioAf = 0, .index = 97,
     .name = TEXT("ZOV_PIN__LCD_DD23")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x148, .gpioAf = 0, .index = 98,
     .name = TEXT("ZOV_PIN__LCD_DD22")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x144, .gpioAf = 0, .index = 99,
     .name = TEXT("ZOV_PIN__LCD_DD21")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x140, .gpioAf = 0, .index = 100,
     .name = TEXT("ZOV_PIN__LCD_DD20")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x13C, .gpioAf = 0, .index = 101,
     .name = TEXT("ZOV_PIN__LCD_DD19")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x138, .gpioAf = 0, .index = 102,
     .name = TEXT("ZOV_PIN__LCD_DD18")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x134, .gpioAf = 0, .index = 103,
     .name = TEXT("ZOV_PIN__LCD_DD17")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x130, .gpioAf = 0, .index = 104,
     .name = TEXT("ZOV_PIN__LCD_DD16")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x12C, .gpioAf = 0, .index = 105,
     .name = TEXT("ZOV_PIN__LCD_DD15")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x128, .gpioAf = 0, .index = 106,
     .name = TEXT("ZOV_PIN__LCD_DD14")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x124, .gpioAf = 0, .index = 107,
     .name = TEXT("ZOV_PIN__LCD_DD13")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x120, .gpioAf = 0, .index = 108,
     .name = TEXT("ZOV_PIN__LCD_DD12")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x11C, .gpioAf = 0, .index = 109,
     .name = TEXT("ZOV_PIN__LCD_DD11")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x118, .gpioAf = 0, .index = 110,
     .name = TEXT("ZOV_PIN__LCD_DD10")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x114, .gpioAf = 0, .index = 111,
     .name = TEXT("ZOV_PIN__LCD_DD9")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x110, .gpioAf = 0, .index = 112,
     .name = TEXT("ZOV_PIN__LCD_DD8")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x10C, .gpioAf = 0, .index = 113,
     .name = TEXT("ZOV_PIN__LCD_DD7")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x108, .gpioAf = 0, .index = 114,
     .name = TEXT("ZOV_PIN__LCD_DD6")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x104, .gpioAf = 0, .index = 115,
     .name = TEXT("ZOV_PIN__LCD_DD5")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x100, .gpioAf = 0, .index = 116,
     .name = TEXT("ZOV_PIN__LCD_DD4")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xFC, .gpioAf = 0, .index = 117,
     .name = TEXT("ZOV_PIN__LCD_DD3")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xF8, .gpioAf = 0, .index = 118,
     .name = TEXT("ZOV_PIN__LCD_DD2")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xF4, .gpioAf = 0, .index = 119,
     .name = TEXT("ZOV_PIN__LCD_DD1")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xF0, .gpioAf = 0, .index = 120,
     .name = TEXT("ZOV_PIN__LCD_DD0")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xE0, .gpioAf = 0, .index = 121,
     .name = TEXT("ZOV_PIN__LCD_FCLK_RD")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xE4, .gpioAf = 0, .index = 122,
     .name = TEXT("ZOV_PIN__LCD_LCLK_A0")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xE8, .gpioAf = 0, .index = 123,
     .name = TEXT("ZOV_PIN__LCD_PCLK_WR")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xEC, .gpioAf = 0, .index = 124,
     .name = TEXT("ZOV_PIN__LCD_DENA_BIAS")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x48, .gpioAf = 0, .index = 125,
     .name = TEXT("ZOV_PIN__IPOD_PCLK")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x44, .gpioAf = 0, .index = 126,
     .name = TEXT("ZOV_PIN__IPOD_MCLK")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x2C, .gpioAf = 0, .index = 127,
     .name = TEXT("ZOV_PIN__IPOD_HSYNC")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x24, .gpioAf = 0, .index = 128,
     .name = TEXT("ZOV_PIN__IPOD_VSYNC")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x20, .gpioAf = 0, .index = 129,
     .name = TEXT("ZOV_PIN__IPOD_DAT0")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x1C, .gpioAf = 0, .index = 130,
     .name = TEXT("ZOV_PIN__IPOD_DAT1")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x14, .gpioAf = 0, .index = 131,
     .name = TEXT("ZOV_PIN__IPOD_DAT2")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x10, .gpioAf = 0, .index = 132,
     .name = TEXT("ZOV_PIN__IPOD_DAT3")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0xC, .gpioAf = 0, .index = 133,
     .name = TEXT("ZOV_PIN__IPOD_DAT4")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x8, .gpioAf = 0, .index = 134,
     .name = TEXT("ZOV_PIN__IPOD_DAT5")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x4, .gpioAf = 0, .index = 135,
     .name = TEXT("ZOV_PIN__IPOD_DAT6")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x0, .gpioAf = 0, .index = 136,
     .name = TEXT("ZOV_PIN__IPOD_DAT7")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x3C, .gpioAf = 0, .index = 137,
     .name = TEXT("ZOV_PIN__MFP52")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x38, .gpioAf = 0, .index = 138,
     .name = TEXT("ZOV_PIN__MFP51")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x34, .gpioAf = 0, .index = 139,
     .name = TEXT("ZOV_PIN__IRQ")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x30, .gpioAf = 0, .index = 140,
     .name = TEXT("ZOV_PIN__MFP49")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x28, .gpioAf = 0, .index = 141,
     .name = TEXT("ZOV_PIN__USB_DETECT")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x18, .gpioAf = 0, .index = 142,
     .name = TEXT("ZOV_PIN__MFP43")},
    {.active = Active(3), .inactive = kInactive, .mfprOffset = 0x150, .gpioAf = 0, .index = 143,
     .name = TEXT("ZOV_PIN__ONE_WIRE")},
    {.active = Active(0), .inactive = kInactive, .mfprOffset = 0x154, .gpioAf = 0, .index = 144,
     .name = TEXT("ZOV_PIN__USBHPEN")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x1C, .gpioAf = 0, .index = 145,
     .name = TEXT("ZOV_PIN__IPOD_DAT1__MMC1_CLK")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x30, .gpioAf = 0, .index = 146,
     .name = TEXT("ZOV_PIN__MFP49__MMC1_CMD")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x10, .gpioAf = 0, .index = 147,
     .name = TEXT("ZOV_PIN__IPOD_DAT3__MMC1_D0")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0xC, .gpioAf = 0, .index = 148,
     .name = TEXT("ZOV_PIN__IPOD_DAT4__MMC1_D1")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x3C, .gpioAf = 0, .index = 149,
     .name = TEXT("ZOV_PIN__MFP52__MMC1_D2")},
    {.active = Active(1), .inactive = kInactive, .mfprOffset = 0x38, .gpioAf = 0, .index = 150,
     .name = TEXT("ZOV_PIN__MFP51__MMC1_D3")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x50, .gpioAf = 6, .index = 151,
     .name = TEXT("ZOV_PIN__DFIO14__MMC3_CLK")},
    {.active = Active(4), .inactive = kInactive, .mfprOffset = 0x4C, .gpioAf = 0, .index = 152,
     .name = TEXT("ZOV_PIN__DFIO15__MMC3_CMD")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x68, .gpioAf = 0, .index = 153,
     .name = TEXT("ZOV_PIN__DFIO8__MMC3_D0")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x64, .gpioAf = 0, .index = 154,
     .name = TEXT("ZOV_PIN__DFIO9__MMC3_D1")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x60, .gpioAf = 0, .index = 155,
     .name = TEXT("ZOV_PIN__DFIO10__MMC3_D2")},
    {.active = Active(6), .inactive = kInactive, .mfprOffset = 0x5C, .gpioAf = 0, .index = 156,
     .name = TEXT("ZOV_PIN__DFIO11__MMC3_D3")},
};

// Rows of one key sit together but are not sorted by pin, and a pin may belong to several keys.
// The four LCD keys repeat control pins 121-124 and then DD0 upward, giving 16, 20, 22 and 28
// rows. Keys can also meet on a pad through different pins. The MMC4_CMD to MMC4_DAT3 pins of
// PXA_PERIPH_SDH3 (offsets 0x148 down to 0x138) are the pads of LCD_DD22 to LCD_DD18 in
// PMX_MODULE_LCD_24BIT. The six PXA_PERIPH_SDH2 pins reuse the pads of DF_IO8 to DF_IO11, DF_IO14
// and DF_IO15 from PMX_MODULE_NAND_HIGH.
constexpr ModulePinRow g_modulePins[kModulePinCount] = {
    // PMX_MODULE_LCD_12BIT
    {.key = PMX_MODULE_LCD_12BIT, .pin = 121}, // LCD_FCLK_RD
    {.key = PMX_MODULE_LCD_12BIT, .pin = 122}, // LCD_LCLK_A0
    {.key = PMX_MODULE_LCD_12BIT, .pin = 123}, // LCD_PCLK_WR
    {.key = PMX_MODULE_LCD_12BIT, .pin = 124}, // LCD_DENA_BIAS
    {.key = PMX_MODULE_LCD_12BIT, .pin = 120}, // LCD_DD0
    {.key = PMX_MODULE_LCD_12BIT, .pin = 119}, // LCD_DD1
    {.key = PMX_MODULE_LCD_12BIT, .pin = 118}, // LCD_DD2
    {.key = PMX_MODULE_LCD_12BIT, .pin = 117}, // LCD_DD3
    {.key = PMX_MODULE_LCD_12BIT, .pin = 116}, // LCD_DD4
    {.key = PMX_MODULE_LCD_12BIT, .pin = 115}, // LCD_DD5
    {.key = PMX_MODULE_LCD_12BIT, .pin = 114}, // LCD_DD6
    {.key = PMX_MODULE_LCD_12BIT, .pin = 113}, // LCD_DD7
    {.key = PMX_MODULE_LCD_12BIT, .pin = 112}, // LCD_DD8
    {.key = PMX_MODULE_LCD_12BIT, .pin = 111}, // LCD_DD9
    {.key = PMX_MODULE_LCD_12BIT, .pin = 110}, // LCD_DD10
    {.key = PMX_MODULE_LCD_12BIT, .pin = 109}, // LCD_DD11
    // PMX_MODULE_LCD_16BIT
    {.key = PMX_MODULE_LCD_16BIT, .pin = 121}, // LCD_FCLK_RD
    {.key = PMX_MODULE_LCD_16BIT, .pin = 122}, // LCD_LCLK_A0
    {.key = PMX_MODULE_LCD_16BIT, .pin = 123}, // LCD_PCLK_WR
    {.key = PMX_MODULE_LCD_16BIT, .pin = 124}, // LCD_DENA_BIAS
    {.key = PMX_MODULE_LCD_16BIT, .pin = 120}, // LCD_DD0
    {.key = PMX_MODULE_LCD_16BIT, .pin = 119}, // LCD_DD1
    {.key = PMX_MODULE_LCD_16BIT, .pin = 118}, // LCD_DD2
    {.key = PMX_MODULE_LCD_16BIT, .pin = 117}, // LCD_DD3
    {.key = PMX_MODULE_LCD_16BIT, .pin = 116}, // LCD_DD4
    {.key = PMX_MODULE_LCD_16BIT, .pin = 115}, // LCD_DD5
    {.key = PMX_MODULE_LCD_16BIT, .pin = 114}, // LCD_DD6
    {.key = PMX_MODULE_LCD_16BIT, .pin = 113}, // LCD_DD7
    {.key = PMX_MODULE_LCD_16BIT, .pin = 112}, // LCD_DD8
    {.key = PMX_MODULE_LCD_16BIT, .pin = 111}, // LCD_DD9
    {.key = PMX_MODULE_LCD_16BIT, .pin = 110}, // LCD_DD10
    {.key = PMX_MODULE_LCD_16BIT, .pin = 109}, // LCD_DD11
    {.key = PMX_MODULE_LCD_16BIT, .pin = 108}, // LCD_DD12
    {.key = PMX_MODULE_LCD_16BIT, .pin = 107}, // LCD_DD13
    {.key = PMX_MODULE_LCD_16BIT, .pin = 106}, // LCD_DD14
    {.key = PMX_MODULE_LCD_16BIT, .pin = 105}, // LCD_DD15
    // PMX_MODULE_LCD_18BIT
    {.key = PMX_MODULE_LCD_18BIT, .pin = 121}, // LCD_FCLK_RD
    {.key = PMX_MODULE_LCD_18BIT, .pin = 122}, // LCD_LCLK_A0
    {.key = PMX_MODULE_LCD_18BIT, .pin = 123}, // LCD_PCLK_WR
    {.key = PMX_MODULE_LCD_18BIT, .pin = 124}, // LCD_DENA_BIAS
    {.key = PMX_MODULE_LCD_18BIT, .pin = 120}, // LCD_DD0
    {.key = PMX_MODULE_LCD_18BIT, .pin = 119}, // LCD_DD1
    {.key = PMX_MODULE_LCD_18BIT, .pin = 118}, // LCD_DD2
    {.key = PMX_MODULE_LCD_18BIT, .pin = 117}, // LCD_DD3
    {.key = PMX_MODULE_LCD_18BIT, .pin = 116}, // LCD_DD4
    {.key = PMX_MODULE_LCD_18BIT, .pin = 115}, // LCD_DD5
    {.key = PMX_MODULE_LCD_18BIT, .pin = 114}, // LCD_DD6
    {.key = PMX_MODULE_LCD_18BIT, .pin = 113}, // LCD_DD7
    {.key = PMX_MODULE_LCD_18BIT, .pin = 112}, // LCD_DD8
    {.key = PMX_MODULE_LCD_18BIT, .pin = 111}, // LCD_DD9
    {.key = PMX_MODULE_LCD_18BIT, .pin = 110}, // LCD_DD10
    {.key = PMX_MODULE_LCD_18BIT, .pin = 109}, // LCD_DD11
    {.key = PMX_MODULE_LCD_18BIT, .pin = 108}, // LCD_DD12
    {.key = PMX_MODULE_LCD_18BIT, .pin = 107}, // LCD_DD13
    {.key = PMX_MODULE_LCD_18BIT, .pin = 106}, // LCD_DD14
    {.key = PMX_MODULE_LCD_18BIT, .pin = 105}, // LCD_DD15
    {.key = PMX_MODULE_LCD_18BIT, .pin = 104}, // LCD_DD16
    {.key = PMX_MODULE_LCD_18BIT, .pin = 103}, // LCD_DD17
    // PMX_MODULE_LCD_24BIT
    {.key = PMX_MODULE_LCD_24BIT, .pin = 121}, // LCD_FCLK_RD
    {.key = PMX_MODULE_LCD_24BIT, .pin = 122}, // LCD_LCLK_A0
    {.key = PMX_MODULE_LCD_24BIT, .pin = 123}, // LCD_PCLK_WR
    {.key = PMX_MODULE_LCD_24BIT, .pin = 124}, // LCD_DENA_BIAS
    {.key = PMX_MODULE_LCD_24BIT, .pin = 120}, // LCD_DD0
    {.key = PMX_MODULE_LCD_24BIT, .pin = 119}, // LCD_DD1
    {.key = PMX_MODULE_LCD_24BIT, .pin = 118}, // LCD_DD2
    {.key = PMX_MODULE_LCD_24BIT, .pin = 117}, // LCD_DD3
    {.key = PMX_MODULE_LCD_24BIT, .pin = 116}, // LCD_DD4
    {.key = PMX_MODULE_LCD_24BIT, .pin = 115}, // LCD_DD5
    {.key = PMX_MODULE_LCD_24BIT, .pin = 114}, // LCD_DD6
    {.key = PMX_MODULE_LCD_24BIT, .pin = 113}, // LCD_DD7
    {.key = PMX_MODULE_LCD_24BIT, .pin = 112}, // LCD_DD8
    {.key = PMX_MODULE_LCD_24BIT, .pin = 111}, // LCD_DD9
    {.key = PMX_MODULE_LCD_24BIT, .pin = 110}, // LCD_DD10
    {.key = PMX_MODULE_LCD_24BIT, .pin = 109}, // LCD_DD11
    {.key = PMX_MODULE_LCD_24BIT, .pin = 108}, // LCD_DD12
    {.key = PMX_MODULE_LCD_24BIT, .pin = 107}, // LCD_DD13
    {.key = PMX_MODULE_LCD_24BIT, .pin = 106}, // LCD_DD14
    {.key = PMX_MODULE_LCD_24BIT, .pin = 105}, // LCD_DD15
    {.key = PMX_MODULE_LCD_24BIT, .pin = 104}, // LCD_DD16
    {.key = PMX_MODULE_LCD_24BIT, .pin = 103}, // LCD_DD17
    {.key = PMX_MODULE_LCD_24BIT, .pin = 102}, // LCD_DD18
    {.key = PMX_MODULE_LCD_24BIT, .pin = 101}, // LCD_DD19
    {.key = PMX_MODULE_LCD_24BIT, .pin = 100}, // LCD_DD20
    {.key = PMX_MODULE_LCD_24BIT, .pin = 99}, // LCD_DD21
    {.key = PMX_MODULE_LCD_24BIT, .pin = 98}, // LCD_DD22
    {.key = PMX_MODULE_LCD_24BIT, .pin = 97}, // LCD_DD23
    // PMX_MODULE_NAND_HIGH
    {.key = PMX_MODULE_NAND_HIGH, .pin = 34}, // DF_IO15
    {.key = PMX_MODULE_NAND_HIGH, .pin = 35}, // DF_IO14
    {.key = PMX_MODULE_NAND_HIGH, .pin = 36}, // DF_IO13
    {.key = PMX_MODULE_NAND_HIGH, .pin = 37}, // DF_IO12
    {.key = PMX_MODULE_NAND_HIGH, .pin = 38}, // DF_IO11
    {.key = PMX_MODULE_NAND_HIGH, .pin = 39}, // DF_IO10
    {.key = PMX_MODULE_NAND_HIGH, .pin = 40}, // DF_IO9
    {.key = PMX_MODULE_NAND_HIGH, .pin = 41}, // DF_IO8
    // PMX_MODULE_NAND
    {.key = PMX_MODULE_NAND, .pin = 42}, // DF_IO7
    {.key = PMX_MODULE_NAND, .pin = 43}, // DF_IO6
    {.key = PMX_MODULE_NAND, .pin = 44}, // DF_IO5
    {.key = PMX_MODULE_NAND, .pin = 45}, // DF_IO4
    {.key = PMX_MODULE_NAND, .pin = 46}, // DF_IO3
    {.key = PMX_MODULE_NAND, .pin = 47}, // DF_IO2
    {.key = PMX_MODULE_NAND, .pin = 48}, // DF_IO1
    {.key = PMX_MODULE_NAND, .pin = 49}, // DF_IO0
    {.key = PMX_MODULE_NAND, .pin = 24}, // ND_CS0
    {.key = PMX_MODULE_NAND, .pin = 32}, // ND_RNB0
    // PXA_PERIPH_SMC
    {.key = PXA_PERIPH_SMC, .pin = 26}, // SMC_CS0
    {.key = PXA_PERIPH_SMC, .pin = 50}, // SMC_BE1
    {.key = PXA_PERIPH_SMC, .pin = 51}, // SMC_BE2
    {.key = PXA_PERIPH_SMC, .pin = 33}, // SMC_RDY
    {.key = PXA_PERIPH_SMC, .pin = 28}, // NDCLE_OE
    {.key = PXA_PERIPH_SMC, .pin = 27}, // NDALE_WE
    // PXA_PERIPH_SDH3
    {.key = PXA_PERIPH_SDH3, .pin = 14}, // MMC4_CLK
    {.key = PXA_PERIPH_SDH3, .pin = 15}, // MMC4_CMD
    {.key = PXA_PERIPH_SDH3, .pin = 16}, // MMC4_DAT0
    {.key = PXA_PERIPH_SDH3, .pin = 17}, // MMC4_DAT1
    {.key = PXA_PERIPH_SDH3, .pin = 18}, // MMC4_DAT2
    {.key = PXA_PERIPH_SDH3, .pin = 19}, // MMC4_DAT3
    // PXA_PERIPH_AC97
    {.key = PXA_PERIPH_AC97, .pin = 75}, // AC97_SDATA_IN_0
    {.key = PXA_PERIPH_AC97, .pin = 76}, // AC97_BITCLK
    {.key = PXA_PERIPH_AC97, .pin = 77}, // AC97_IRQ
    {.key = PXA_PERIPH_AC97, .pin = 78}, // AC97_SDATA_OUT
    {.key = PXA_PERIPH_AC97, .pin = 79}, // AC97_SYNC
    // PXA_PERIPH_SDH1
    {.key = PXA_PERIPH_SDH1, .pin = 61}, // MMC2_DAT3
    {.key = PXA_PERIPH_SDH1, .pin = 60}, // MMC2_DAT2
    {.key = PXA_PERIPH_SDH1, .pin = 59}, // MMC2_DAT1
    {.key = PXA_PERIPH_SDH1, .pin = 58}, // MMC2_DAT0
    {.key = PXA_PERIPH_SDH1, .pin = 56}, // MMC2_CMD
    {.key = PXA_PERIPH_SDH1, .pin = 57}, // MMC2_CLK
    {.key = PXA_PERIPH_SDH1, .pin = 62}, // MMC_DETECT
    // PXA_PERIPH_SDH0
    {.key = PXA_PERIPH_SDH0, .pin = 145}, // IPOD_DAT1__MMC1_CLK
    {.key = PXA_PERIPH_SDH0, .pin = 146}, // MFP49__MMC1_CMD
    {.key = PXA_PERIPH_SDH0, .pin = 147}, // IPOD_DAT3__MMC1_D0
    {.key = PXA_PERIPH_SDH0, .pin = 148}, // IPOD_DAT4__MMC1_D1
    {.key = PXA_PERIPH_SDH0, .pin = 149}, // MFP52__MMC1_D2
    {.key = PXA_PERIPH_SDH0, .pin = 150}, // MFP51__MMC1_D3
    // PXA_PERIPH_SDH2
    {.key = PXA_PERIPH_SDH2, .pin = 151}, // DFIO14__MMC3_CLK
    {.key = PXA_PERIPH_SDH2, .pin = 152}, // DFIO15__MMC3_CMD
    {.key = PXA_PERIPH_SDH2, .pin = 153}, // DFIO8__MMC3_D0
    {.key = PXA_PERIPH_SDH2, .pin = 154}, // DFIO9__MMC3_D1
    {.key = PXA_PERIPH_SDH2, .pin = 155}, // DFIO10__MMC3_D2
    {.key = PXA_PERIPH_SDH2, .pin = 156}, // DFIO11__MMC3_D3
    // PXA_PERIPH_UART1
    {.key = PXA_PERIPH_UART1, .pin = 68}, // UART1_TXD
    {.key = PXA_PERIPH_UART1, .pin = 67}, // UART1_RXD
    // PMX_MODULE_UART1_RTS
    {.key = PMX_MODULE_UART1_RTS, .pin = 69}, // UART1_RTS
    // PMX_MODULE_UART1_CTS
    {.key = PMX_MODULE_UART1_CTS, .pin = 70}, // UART1_CTS
    // PMX_MODULE_UART1_RI
    {.key = PMX_MODULE_UART1_RI, .pin = 71}, // UART1_RI
    // PMX_MODULE_UART1_DTR
    {.key = PMX_MODULE_UART1_DTR, .pin = 72}, // UART1_DTR
    // PMX_MODULE_UART1_DSR
    {.key = PMX_MODULE_UART1_DSR, .pin = 73}, // UART1_DSR
    // PMX_MODULE_UART1_DCD
    {.key = PMX_MODULE_UART1_DCD, .pin = 74}, // UART1_DCD
    // PMX_MODULE_UART2_CTS
    {.key = PMX_MODULE_UART2_CTS, .pin = 8}, // UART2_CTS
    // PMX_MODULE_UART2_RTS
    {.key = PMX_MODULE_UART2_RTS, .pin = 6}, // UART2_RTS
    // PXA_PERIPH_UART2
    {.key = PXA_PERIPH_UART2, .pin = 5}, // UART2_RXD
    {.key = PXA_PERIPH_UART2, .pin = 7}, // UART2_TXD
    // PXA_PERIPH_UART3
    {.key = PXA_PERIPH_UART3, .pin = 64}, // UART3_I_RXD
    {.key = PXA_PERIPH_UART3, .pin = 63}, // UART3_I_TXD
    // PMX_MODULE_UART3_CTS
    {.key = PMX_MODULE_UART3_CTS, .pin = 65}, // UART3_I_CTS
    // PMX_MODULE_UART3_RTS
    {.key = PMX_MODULE_UART3_RTS, .pin = 66}, // UART3_I_RTS
    // PXA_PERIPH_CCIC
    {.key = PXA_PERIPH_CCIC, .pin = 136}, // IPOD_DAT7
    {.key = PXA_PERIPH_CCIC, .pin = 135}, // IPOD_DAT6
    {.key = PXA_PERIPH_CCIC, .pin = 134}, // IPOD_DAT5
    {.key = PXA_PERIPH_CCIC, .pin = 133}, // IPOD_DAT4
    {.key = PXA_PERIPH_CCIC, .pin = 132}, // IPOD_DAT3
    {.key = PXA_PERIPH_CCIC, .pin = 131}, // IPOD_DAT2
    {.key = PXA_PERIPH_CCIC, .pin = 130}, // IPOD_DAT1
    {.key = PXA_PERIPH_CCIC, .pin = 129}, // IPOD_DAT0
    {.key = PXA_PERIPH_CCIC, .pin = 127}, // IPOD_HSYNC
    {.key = PXA_PERIPH_CCIC, .pin = 128}, // IPOD_VSYNC
    {.key = PXA_PERIPH_CCIC, .pin = 126}, // IPOD_MCLK
    {.key = PXA_PERIPH_CCIC, .pin = 125}, // IPOD_PCLK
    // PXA_PERIPH_MFU
    {.key = PXA_PERIPH_MFU, .pin = 80}, // ETH_TX_CLK
    {.key = PXA_PERIPH_MFU, .pin = 81}, // ETH_TX_EN
    {.key = PXA_PERIPH_MFU, .pin = 82}, // ETH_TX_D03
    {.key = PXA_PERIPH_MFU, .pin = 83}, // ETH_TX_D02
    {.key = PXA_PERIPH_MFU, .pin = 84}, // ETH_TX_D01
    {.key = PXA_PERIPH_MFU, .pin = 85}, // ETH_TX_D00
    {.key = PXA_PERIPH_MFU, .pin = 86}, // ETH_CRS
    {.key = PXA_PERIPH_MFU, .pin = 87}, // ETH_COL
    {.key = PXA_PERIPH_MFU, .pin = 88}, // ETH_RX_CLK
    {.key = PXA_PERIPH_MFU, .pin = 89}, // ETH_RX_ER
    {.key = PXA_PERIPH_MFU, .pin = 90}, // ETH_RX_D03
    {.key = PXA_PERIPH_MFU, .pin = 91}, // ETH_RX_D02
    {.key = PXA_PERIPH_MFU, .pin = 92}, // ETH_RX_D01
    {.key = PXA_PERIPH_MFU, .pin = 93}, // ETH_RX_D00
    {.key = PXA_PERIPH_MFU, .pin = 94}, // ETH_MDC
    {.key = PXA_PERIPH_MFU, .pin = 95}, // ETH_MDIO
    {.key = PXA_PERIPH_MFU, .pin = 96}, // ETH_RX_DV
    // PXA_PERIPH_TWSI
    {.key = PXA_PERIPH_TWSI, .pin = 23}, // I2C_CLK
    {.key = PXA_PERIPH_TWSI, .pin = 22}, // I2C_DATA
    // PXA_PERIPH_TWSI5
    {.key = PXA_PERIPH_TWSI5, .pin = 21}, // PWR_SCL
    {.key = PXA_PERIPH_TWSI5, .pin = 20}, // PWR_SDA
    // PXA_PERIPH_USBH
    {.key = PXA_PERIPH_USBH, .pin = 144}, // USBHPEN
};

// Each row ties a GPIO number to a pin row. Traced through GpioBlock::Register, GPIO 116 falls in
// bank 3 at +0x100 with bit 20, and GPIOs 47, 50 and 53 fall in bank 1 at +4 with bits 15, 18 and
// 21. The pin fields name rows 77, 62, 141 and 139. Read as MfprBlock::SetPull takes it, pull 0 in
// the first row enables pulls with selection 0 (0x8000), while PMX_UNSET turns them off. Pin rows
// 62 and 77 likewise hold pull 0 in both states, so their pulls stay on when inactive.
constexpr GpioRow g_gpioTable[kGpioCount] = {
    {.index = PXA_GPIO_IDX_AC97_IRQ,
     .gpio = 116,
     .name = TEXT("PXA_GPIO_IDX_AC97_IRQ"),
     .dirOut = 0,
     .initLevel = 0,
     .activeLevel = 0,
     .edgeFlags = 1,
     .pin = 77, // AC97_IRQ
     .edge = 0,
     .pull = 0},
    {.index = PXA_GPIO_IDX_MMC_DETECT,
     .gpio = 53,
     .name = TEXT("PXA_GPIO_IDX_MMC_DETECT"),
     .dirOut = 0,
     .initLevel = 0,
     .activeLevel = 0,
     .edgeFlags = 3,
     .pin = 62, // MMC_DETECT
     .edge = 0,
     .pull = PMX_UNSET},
    {.index = PXA_GPIO_IDX_USB_DETECT,
     .gpio = 47,
     .name = TEXT("PXA_GPIO_IDX_USB_DETECT"),
     .dirOut = 0,
     .initLevel = 0,
     .activeLevel = 0,
     .edgeFlags = 3,
     .pin = 141, // USB_DETECT
     .edge = 0,
     .pull = PMX_UNSET},
    {.index = PXA_GPIO_IDX_IRQ,
     .gpio = 50,
     .name = TEXT("PXA_GPIO_IDX_IRQ"),
     .dirOut = 0,
     .initLevel = 0,
     .activeLevel = 0,
     .edgeFlags = 3,
     .pin = 139, // IRQ
     .edge = 0,
     .pull = PMX_UNSET},
};

// Each row carries its own number.
static_assert([] {
    // The lambda is constexpr and invoked on the spot, so this loop runs while compiling and a
    // mismatch stops the build rather than showing up on the device.
    for (DWORD i = 0; i < kPinCount; ++i) {
        // Position must equal index. A row inserted without renumbering the rows after it, or
        // placed out of order, fails here. The check keeps both numberings the same, so a pin
        // number in g_modulePins or g_gpioTable picks the same row either way.
        if (g_pinTable[i].index != i)
            return false;
    }
    // Checked the same way. The index values here are the PXA_GPIO_IDX constants, so for the build
    // to pass they must be 0, 1, 2 and 3 in row order: AC97_IRQ, MMC_DETECT, USB_DETECT, IRQ.
    for (DWORD i = 0; i < kGpioCount; ++i) {
        if (g_gpioTable[i].index != i)
            return false;
    }
    // Reached only when both loops pass; each returns false at the first mismatch.
    return true;
}());

// Every module row names a pin of the table.
static_assert([] {
    // Each pin value is a position in g_pinTable. The only valid range is 0 to kPinCount - 1,
    // because the first assertion makes position and index agree. A pin that passes here may still
    // share its pad with another key's pin: pins 145, 147 and 148 of PXA_PERIPH_SDH0 sit on pads
    // 0x1C, 0x10 and 0xC, the same pads as CCIC pins 130, 132 and 133.
    for (const ModulePinRow &row : g_modulePins) {
        // A pin equal to kPinCount already fails, since the last valid row is kPinCount - 1.
        if (row.pin >= kPinCount)
            return false;
    }
    return true;
}());
