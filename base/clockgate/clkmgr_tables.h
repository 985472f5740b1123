// Constant tables of the clock manager: clients to clocks, per-state settings, APBC and PMUA clock registers.
#pragma once

#include <windows.h>

#include <array>

#include "clkmgr.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Row of the clock table: 0..33 are APBC clocks, 34..50 PMUA clocks.
typedef LONG ClockIndex;

constexpr ClockIndex kNoClock = -1;
constexpr DWORD kClockCount = 51;
constexpr DWORD kApbcClockCount = 34;
constexpr ClockIndex kFirstPmuaClock = 34;
constexpr DWORD kPowerStateCount = 5; // D0..D4
constexpr DWORD kMaxClientClocks = 1;

// One power state's settings of a clock.  A negative select, enable or
// aux leaves that field of the register alone (the tables hold none).
struct ClockStateConfig {
    LONG select;       // APBC bits 4-6, or the PMUA select field
    LONG enable;       // APBC bits 0-1, or the PMUA enable field
    LONG aux;          // APBC bit 7 where the row allows it, or the PMUA aux field
    LONG resetWhenOff; // with enable 0: assert reset after configuring
};
using ClockStateConfigs = std::array<ClockStateConfig, kPowerStateCount>;

// PMUA enable flag: sets the enable bits outside 0x38 as well.
constexpr LONG kPmuaEnableAll = 0x10000;

// The clocks of one client; kNoClock entries are skipped.
struct ClockClientRow {
    std::array<ClockIndex, kMaxClientClocks> clocks;
    DWORD count;
};

struct ClockRow {
    ClockIndex index;
    DWORD shared; // reference-counted between D0 and D4 (USB only)
    ClockStateConfigs config;
};

// APBC clock/reset register: bits 0-1 clock enables, bit 2 reset, bits 4-6
// function clock select, bit 7 auxiliary.
struct ApbcClockRow {
    ClockIndex index;
    DWORD offset;
    const WCHAR *name;
    DWORD hasAuxBit;
    std::array<DWORD, 8> settleUs; // by the new select value
};

// PMUA clock-control register: reset bits are set to release the reset.
struct PmuaClockRow {
    ClockIndex index;
    DWORD offset;
    const WCHAR *name;
    DWORD resetMask;
    DWORD enableMask;
    DWORD selectMask;
    DWORD auxMask;
    DWORD auxValue;
};

// Register bits of the APBC clock/reset registers.
constexpr DWORD kApbcEnableMask = 0x3;
constexpr DWORD kApbcReset = 0x4;
constexpr DWORD kApbcSelectShift = 4;
constexpr DWORD kApbcSelectMask = 0x70;
constexpr DWORD kApbcAux = 0x80;
// Bit 3 and bits 8-31 are always written as 0.
constexpr DWORD kApbcWriteMask = 0xF7;
// A reset pulse holds the unit in reset this long.
constexpr DWORD kApbcResetPulseUs = 125;
// PMUA: select values start at bit 6, enable values at bit 3.
constexpr DWORD kPmuaSelectShift = 6;
constexpr DWORD kPmuaEnableShift = 3;
constexpr DWORD kPmuaBasicEnableMask = 0x38;

// ---------------------------------------------------------------------------
// Clients
// ---------------------------------------------------------------------------

constexpr ClockClientRow kNoClocks = {.clocks = {kNoClock}, .count = 0};

constexpr ClockClientRow OneClock(ClockIndex clock)
{
    return {.clocks = {clock}, .count = 1};
}

// Indexed by client.  Clients 19 and 20 share clock 2 without a count;
// 38, 56 and 57 share the counted USB clock 43.
inline constexpr std::array<ClockClientRow, CLKMGR_CLIENT_COUNT> kClockClients = {
    kNoClocks,      // 0
    kNoClocks,      // 1
    kNoClocks,      // 2
    kNoClocks,      // 3 MFPR
    kNoClocks,      // 4
    kNoClocks,      // 5 MPMU
    kNoClocks,      // 6 PMUA
    kNoClocks,      // 7
    OneClock(10),   // 8 RTC
    OneClock(18),   // 9 ONEWIRE
    OneClock(12),   // 10 KPC
    OneClock(14),   // 11 TB_ROTARY
    OneClock(16),   // 12 SWJTAG
    OneClock(13),   // 13 TIMER_U1
    kNoClocks,      // 14 APBC
    OneClock(17),   // 15 TIMER_U2
    OneClock(0),    // 16 UART1
    OneClock(1),    // 17 UART2
    OneClock(28),   // 18 UART3
    OneClock(2),    // 19 GPIO
    OneClock(2),    // 20 GPIO2
    OneClock(3),    // 21 PWM0
    OneClock(4),    // 22 PWM1
    OneClock(5),    // 23 PWM2
    OneClock(6),    // 24 PWM3
    OneClock(7),    // 25 SSP1
    OneClock(19),   // 26 SSP3
    OneClock(9),    // 27 IPC
    OneClock(8),    // 28 SSP2
    kNoClocks,      // 29
    OneClock(11),   // 30 TWSI
    OneClock(27),   // 31 TWSI5
    OneClock(33),   // 32 AC97
    OneClock(45),   // 33 DMA
    OneClock(47),   // 34 BUS
    OneClock(46),   // 35 GEU
    kNoClocks,      // 36
    kNoClocks,      // 37
    OneClock(43),   // 38 USB
    OneClock(38),   // 39 CCIC
    OneClock(36),   // 40 LCD
    OneClock(37),   // 41 EPD
    OneClock(34),   // 42 CMU
    OneClock(35),   // 43 MFU
    OneClock(39),   // 44 SDH0
    OneClock(40),   // 45 SDH1
    OneClock(41),   // 46 SDH2
    OneClock(42),   // 47 SDH3
    OneClock(44),   // 48 NAND
    OneClock(50),   // 49 SMC
    OneClock(48),   // 50 DTC
    kNoClocks,      // 51
    kNoClocks,      // 52
    kNoClocks,      // 53 USBH
    kNoClocks,      // 54
    kNoClocks,      // 55
    OneClock(43),   // 56 USB (second user)
    OneClock(43),   // 57 USB (third user)
};

// ---------------------------------------------------------------------------
// Per-state settings {select, enable, aux, resetWhenOff} for D0..D4
// ---------------------------------------------------------------------------

constexpr ClockStateConfig kOff = {0, 0, 0, 0};

constexpr ClockStateConfigs kUartStates = {{{1, 3, 1, 0}, {0, 3, 1, 0}, kOff, kOff, kOff}};
constexpr ClockStateConfigs kApbcStates = {{{0, 3, 1, 0}, kOff, kOff, kOff, kOff}};
constexpr ClockStateConfigs kPmuaStates = {{{0, 0x10007, 1, 0}, kOff, kOff, kOff, kOff}};
constexpr ClockStateConfigs kCcicStates = {
    {{3, 0x10007, 1, 0}, {1, 3, 0, 0}, kOff, kOff, {0, 0, 1, 0}}};
constexpr ClockStateConfigs kSdh0States = {{{0, 0x10007, 1, 0}, kOff, kOff, kOff, {0, 1, 0, 0}}};
constexpr ClockStateConfigs kUsbStates = {{{0, 0x10007, 1, 0}, kOff, kOff, kOff, {0, 0, 1, 1}}};
constexpr ClockStateConfigs kGcStates = {
    {{1, 0x10007, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}};

// The one clock three clients share.
constexpr ClockIndex kUsbClock = 43;

inline constexpr std::array<ClockRow, kClockCount> kClocks = {{
    {0, 0, kUartStates},  // UART1
    {1, 0, kUartStates},  // UART2
    {2, 0, kApbcStates},  // GPIO
    {3, 0, kApbcStates},  // PWM0
    {4, 0, kApbcStates},  // PWM1
    {5, 0, kApbcStates},  // PWM2
    {6, 0, kApbcStates},  // PWM3
    {7, 0, kApbcStates},  // SSP1
    {8, 0, kApbcStates},  // SSP2
    {9, 0, kApbcStates},  // IPC
    {10, 0, kApbcStates}, // RTC
    {11, 0, kApbcStates}, // TWSI
    {12, 0, kApbcStates}, // KPC
    {13, 0, kApbcStates}, // TIMER_U1
    {14, 0, kApbcStates}, // TB_ROTARY
    {15, 0, kApbcStates}, // AIB
    {16, 0, kApbcStates}, // SWJTAG
    {17, 0, kApbcStates}, // TIMER_U2
    {18, 0, kApbcStates}, // ONEWARE
    {19, 0, kApbcStates}, // SSP3
    {20, 0, kApbcStates}, // ASFAR
    {21, 0, kApbcStates}, // ASSAR
    {22, 0, kApbcStates}, // SSP4
    {23, 0, kApbcStates}, // SSP5
    {24, 0, kApbcStates}, // TWSI2
    {25, 0, kApbcStates}, // TWSI3
    {26, 0, kApbcStates}, // TWSI4
    {27, 0, kApbcStates}, // TWSI5
    {28, 0, kUartStates}, // UART3
    {29, 0, kUartStates}, // UART4
    {30, 0, kApbcStates}, // CIR
    {31, 0, kApbcStates}, // TIMER2
    {32, 0, kApbcStates}, // USIM1
    {33, 0, kApbcStates}, // AC97
    {34, 0, kPmuaStates}, // CMU
    {35, 0, kPmuaStates}, // MFU
    {36, 0, kPmuaStates}, // LCD
    {37, 0, kPmuaStates}, // EPD
    {38, 0, kCcicStates}, // CCIC
    {39, 0, kSdh0States}, // SDH0
    {40, 0, kPmuaStates}, // SDH1
    {41, 0, kPmuaStates}, // SDH2
    {42, 0, kPmuaStates}, // SDH3
    {43, 1, kUsbStates},  // USB, shared
    {44, 0, kPmuaStates}, // NAND
    {45, 0, kPmuaStates}, // DMA
    {46, 0, kPmuaStates}, // GEU
    {47, 0, kPmuaStates}, // BUS
    {48, 0, kPmuaStates}, // DTC
    {49, 0, kGcStates},   // GC
    {50, 0, kPmuaStates}, // SMC
}};

// ---------------------------------------------------------------------------
// APBC clock registers (block PXA_PERIPH_APBC), row i at offset 4 * i
// ---------------------------------------------------------------------------

// Microseconds to settle after a change, by the new function clock select.
constexpr std::array<DWORD, 8> kSettleDefault = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<DWORD, 8> kSettlePwm = {1, 63, 1, 1, 1, 1, 1, 1};
constexpr std::array<DWORD, 8> kSettleSsp2 = {2, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<DWORD, 8> kSettleSlow = {63, 1, 1, 1, 1, 1, 1, 1}; // RTC, TB_ROTARY
constexpr std::array<DWORD, 8> kSettleKpc = {63, 126, 1, 1, 1, 1, 1, 1};
constexpr std::array<DWORD, 8> kSettleTimer = {1, 63, 1, 1, 2, 1, 1, 1};

inline constexpr std::array<ApbcClockRow, kApbcClockCount> kApbcClocks = {{
    {0, 0x00, TEXT("PXA_APBC_UART1_CLK_RST"), 0, kSettleDefault},
    {1, 0x04, TEXT("PXA_APBC_UART2_CLK_RST"), 0, kSettleDefault},
    {2, 0x08, TEXT("PXA_APBC_GPIO_CLK_RST"), 0, kSettleDefault},
    {3, 0x0C, TEXT("PXA_APBC_PWM0_CLK_RST"), 0, kSettlePwm},
    {4, 0x10, TEXT("PXA_APBC_PWM1_CLK_RST"), 0, kSettlePwm},
    {5, 0x14, TEXT("PXA_APBC_PWM2_CLK_RST"), 0, kSettlePwm},
    {6, 0x18, TEXT("PXA_APBC_PWM3_CLK_RST"), 0, kSettlePwm},
    {7, 0x1C, TEXT("PXA_APBC_SSP1_CLK_RST"), 0, kSettleDefault},
    {8, 0x20, TEXT("PXA_APBC_SSP2_CLK_RST"), 0, kSettleSsp2},
    {9, 0x24, TEXT("PXA_APBC_IPC_CLK_RST"), 0, kSettleDefault},
    {10, 0x28, TEXT("PXA_APBC_RTC_CLK_RST"), 1, kSettleSlow},
    {11, 0x2C, TEXT("PXA_APBC_TWSI_CLK_RST"), 0, kSettleDefault},
    {12, 0x30, TEXT("PXA_APBC_KPC_CLK_RST"), 0, kSettleKpc},
    {13, 0x34, TEXT("PXA_APBC_TIMER_U1_CLK_RST"), 0, kSettleTimer},
    {14, 0x38, TEXT("PXA_APBC_TB_ROTARY_CLK_RST"), 0, kSettleSlow},
    {15, 0x3C, TEXT("PXA_APBC_AIB_CLK_RST"), 0, kSettleDefault},
    {16, 0x40, TEXT("PXA_APBC_SWJTAG_CLK_RST"), 0, kSettleDefault},
    {17, 0x44, TEXT("PXA_APBC_TIMER_U2_CLK_RST"), 0, kSettleTimer},
    {18, 0x48, TEXT("PXA_APBC_ONEWARE_CLK_RST"), 0, kSettleDefault},
    {19, 0x4C, TEXT("PXA_APBC_SSP3_CLK_RST"), 0, kSettleDefault},
    {20, 0x50, TEXT("PXA_APBC_ASFAR"), 0, kSettleDefault},
    {21, 0x54, TEXT("PXA_APBC_ASSAR"), 0, kSettleDefault},
    {22, 0x58, TEXT("PXA_APBC_SSP4_CLK_RST"), 0, kSettleDefault},
    {23, 0x5C, TEXT("PXA_APBC_SSP5_CLK_RST"), 0, kSettleDefault},
    {24, 0x60, TEXT("PXA_APBC_TWSI2_CLK_RST"), 0, kSettleDefault},
    {25, 0x64, TEXT("PXA_APBC_TWSI3_CLK_RST"), 0, kSettleDefault},
    {26, 0x68, TEXT("PXA_APBC_TWSI4_CLK_RST"), 0, kSettleDefault},
    {27, 0x6C, TEXT("PXA_APBC_TWSI5_CLK_RST"), 0, kSettleDefault},
    {28, 0x70, TEXT("PXA_APBC_UART3_CLK_RST"), 0, kSettleDefault},
    {29, 0x74, TEXT("PXA_APBC_UART4_CLK_RST"), 0, kSettleDefault},
    {30, 0x78, TEXT("PXA_APBC_CIR_CLK_RST"), 0, kSettleDefault},
    {31, 0x7C, TEXT("PXA_APBC_TIMER2_CLK_RST"), 0, kSettleDefault},
    {32, 0x80, TEXT("PXA_APBC_USIM1_CLK_RST"), 0, kSettleDefault},
    {33, 0x84, TEXT("PXA_APBC_AC97_CLK_RST"), 0, kSettleDefault},
}};

// ---------------------------------------------------------------------------
// PMUA clock-control registers (block PXA_PERIPH_PMUA), rows 34..50
// ---------------------------------------------------------------------------

inline constexpr std::array<PmuaClockRow, kClockCount - kApbcClockCount> kPmuaClocks = {{
    {34, 0xF8, TEXT("PXA_PMUA_CMU_CRC"), 0x7, 0x38, 0, 0, 0},
    {35, 0xFC, TEXT("PXA_PMUA_MFU_CRC"), 0x1, 0x8, 0, 0, 0},
    {36, 0x4C, TEXT("PXA_PMUA_LCD_CRC"), 0x7, 0x38, 0, 0, 0},
    {37, 0x104, TEXT("PXA_PMUA_EPD_CRC"), 0x107, 0xB8, 0x40, 0, 0},
    {38, 0x50, TEXT("PXA_PMUA_CCIC_CRC"), 0x107, 0x238, 0xC0, 0x7C00, 0x800},
    {39, 0x54, TEXT("PXA_PMUA_SDH0_CRC"), 0x3, 0x18, 0x40, 0, 0},
    {40, 0x58, TEXT("PXA_PMUA_SDH1_CRC"), 0x3, 0x18, 0x40, 0, 0},
    {41, 0xE0, TEXT("PXA_PMUA_SDH2_CRC"), 0x3, 0x18, 0x40, 0, 0},
    {42, 0xE4, TEXT("PXA_PMUA_SDH3_CRC"), 0x3, 0x18, 0x40, 0, 0},
    {43, 0x5C, TEXT("PXA_PMUA_USB_CRC"), 0x3, 0x18, 0, 0, 0},
    {44, 0x60, TEXT("PXA_PMUA_NAND_CRC"), 0x103, 0x98, 0xC0, 0, 0},
    {45, 0x64, TEXT("PXA_PMUA_DMA_CRC"), 0x1, 0x8, 0, 0, 0},
    {46, 0x68, TEXT("PXA_PMUA_GEU_CRC"), 0x1, 0x8, 0, 0, 0},
    {47, 0x6C, TEXT("PXA_PMUA_BUS_CRC"), 0x3, 0, 0, 0, 0},
    {48, 0xAC, TEXT("PXA_PMUA_DTC_CRC"), 0x1, 0x8, 0, 0, 0},
    {49, 0xCC, TEXT("PXA_PMUA_GC_CRC"), 0x3, 0x18, 0xC0, 0, 0},
    {50, 0xD4, TEXT("PXA_PMUA_SMC_CRC"), 0x3, 0x18, 0x40, 0, 0},
}};

// ---------------------------------------------------------------------------
// Mapped extents
// ---------------------------------------------------------------------------

// Bytes of each block the manager maps: enough for its highest register.
// The register map's default size for the APBC block (0x74) stops short of
// the clock registers from UART4 (0x74) to AC97 (0x84), so the manager
// names the extent it needs when it asks for the block.
constexpr DWORD ExtentOf(const auto &rows)
{
    DWORD end = 0;
    for (const auto &row : rows)
        end = row.offset + sizeof(DWORD) > end ? row.offset + sizeof(DWORD) : end;
    return end;
}
constexpr DWORD kApbcMapBytes = ExtentOf(kApbcClocks);
constexpr DWORD kPmuaMapBytes = ExtentOf(kPmuaClocks);

static_assert(kApbcMapBytes == 0x88);
static_assert(kPmuaMapBytes == 0x108);
