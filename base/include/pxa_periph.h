// SoC unit numbers: one value space for the register map, the clock manager and the pin service.
#pragma once

#include <wintypes.h>

// A unit's number is its row in socbase's register-block table (0..54),
// its client number in the clock manager (0..57) and, below 1000, the key of
// its pin group.  Units without a name are referred to by number.
typedef DWORD PeripheralId;

enum : PeripheralId {
    PXA_PERIPH_MFPR = 3,
    PXA_PERIPH_MPMU = 5,
    PXA_PERIPH_PMUA = 6,
    PXA_PERIPH_RTC = 8,
    PXA_PERIPH_ONEWIRE = 9,
    PXA_PERIPH_KPC = 10,
    PXA_PERIPH_TB_ROTARY = 11,
    PXA_PERIPH_SWJTAG = 12,
    PXA_PERIPH_TIMER_U1 = 13,
    PXA_PERIPH_APBC = 14,
    PXA_PERIPH_TIMER_U2 = 15,
    PXA_PERIPH_UART1 = 16,
    PXA_PERIPH_UART2 = 17,
    PXA_PERIPH_UART3 = 18,
    PXA_PERIPH_GPIO = 19,
    PXA_PERIPH_GPIO2 = 20,
    PXA_PERIPH_PWM0 = 21,
    PXA_PERIPH_PWM1 = 22,
    PXA_PERIPH_PWM2 = 23,
    PXA_PERIPH_PWM3 = 24,
    PXA_PERIPH_SSP1 = 25,
    PXA_PERIPH_SSP3 = 26,
    PXA_PERIPH_IPC = 27,
    PXA_PERIPH_SSP2 = 28,
    PXA_PERIPH_TWSI = 30,
    PXA_PERIPH_TWSI5 = 31,
    PXA_PERIPH_AC97 = 32,
    PXA_PERIPH_DMA = 33,
    PXA_PERIPH_BUS = 34,
    PXA_PERIPH_GEU = 35,
    PXA_PERIPH_USB = 38,
    PXA_PERIPH_CCIC = 39,
    PXA_PERIPH_LCD = 40,
    PXA_PERIPH_EPD = 41,
    PXA_PERIPH_CMU = 42,
    PXA_PERIPH_MFU = 43,
    PXA_PERIPH_SDH0 = 44,
    PXA_PERIPH_SDH1 = 45,
    PXA_PERIPH_SDH2 = 46,
    PXA_PERIPH_SDH3 = 47,
    PXA_PERIPH_NAND = 48,
    PXA_PERIPH_SMC = 49,
    PXA_PERIPH_DTC = 50,
    PXA_PERIPH_USBH = 53,
};

// Rows of the register-block table.
#define PXA_REGMAP_ROWS 55u
