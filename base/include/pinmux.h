// Exports of the pin service: module pin groups, GPIO hand-over of four pins and their interrupt numbers.
#pragma once

#include <windows.h>

#include "pxa_periph.h"

// A pin group: a unit number below 1000 (PXA_PERIPH_* of the unit that uses
// the pins, or PMX_MODULE_NAND) or one of the extra groups below.
typedef INT32 PmxModuleKey;
// A row of the pin table, 0..156: one pad in one function.
typedef DWORD PmxPinId;
// A row of the GPIO table, 0..3.
typedef DWORD PmxGpioIndex;

enum : PmxModuleKey {
    // The NAND data pins DF_IO7..DF_IO0 with chip select and ready; not the
    // NAND unit's own number (PXA_PERIPH_NAND, 48).
    PMX_MODULE_NAND = 7,
    PMX_MODULE_LCD_12BIT = 1000,
    PMX_MODULE_LCD_16BIT = 1001,
    PMX_MODULE_LCD_18BIT = 1002,
    PMX_MODULE_LCD_24BIT = 1003,
    PMX_MODULE_NAND_HIGH = 1004,
    PMX_MODULE_UART1_RTS = 1005,
    PMX_MODULE_UART1_CTS = 1006,
    PMX_MODULE_UART1_RI = 1007,
    PMX_MODULE_UART1_DTR = 1008,
    PMX_MODULE_UART1_DSR = 1009,
    PMX_MODULE_UART1_DCD = 1010,
    PMX_MODULE_UART2_CTS = 1011,
    PMX_MODULE_UART2_RTS = 1012,
    PMX_MODULE_UART3_CTS = 1013,
    PMX_MODULE_UART3_RTS = 1014,
};

// The pins drivers may switch between their function and a GPIO.  All four
// are active-low inputs.
enum : PmxGpioIndex {
    PXA_GPIO_IDX_AC97_IRQ = 0,    // GPIO 116
    PXA_GPIO_IDX_MMC_DETECT = 1,  // GPIO 53
    PXA_GPIO_IDX_USB_DETECT = 2,  // GPIO 47
    PXA_GPIO_IDX_IRQ = 3,         // GPIO 50
};

// In an edge or pull field of the tables: leave edge detection off, or
// pulls off.
#define PMX_UNSET ((INT32)0x80000000)

// Kernel I/O control that sets a GPIO's edge detection.  Input
// PMX_GPIO_EDGE_REQUEST, no output.
#define IOCTL_HAL_GPIO_SET_EDGE 0x01013EBCu
typedef struct _PMX_GPIO_EDGE_REQUEST {
    DWORD gpio;  // 0..127
    DWORD flags; // 0 turns detection off
} PMX_GPIO_EDGE_REQUEST;

#ifdef PINMUX_EXPORTS
#define PINMUX_API extern "C" __declspec(dllexport)
#else
#define PINMUX_API extern "C"
#endif

// Programs every pin of the group with its active (on) or inactive setting.
// FALSE for a key with no pins.
PINMUX_API BOOL PMX_ActivateModulePins(PmxModuleKey key, BOOL on);
// Saves the pad of a GPIO-table row and makes it a GPIO: function, edge
// field (with setEdge), pull, direction, then the level of an output or the
// edge detection of an input.  FALSE for an index above 3.
PINMUX_API BOOL PMX_SetPinToGpio(PmxGpioIndex index, BOOL setEdge);
// Hands the pin back to its function: input, latch low, edge detection off,
// and the pad saved by PMX_SetPinToGpio restored.
PINMUX_API BOOL PMX_SetPinToAFn(PmxGpioIndex index);
// Drives an output GPIO to its active or inactive level (inputs: nothing).
// FALSE for an index above 3 or a pin handed back to its function.
PINMUX_API BOOL PMX_ActivateGpio(PmxGpioIndex index, BOOL active);
// TRUE when the GPIO reads its active level.  FALSE too for an index above
// 3 or a pin handed back to its function.
PINMUX_API BOOL PMX_IsGpioActive(PmxGpioIndex index);
// The GPIO's interrupt number, gpio + 70; PMX_NO_IRQ for an index above 3.
PINMUX_API DWORD PMX_GetPinGpioIRQ(PmxGpioIndex index);
// Detaches the pin from every group that uses it, for the life of the
// process.
PINMUX_API void PMX_RemoveClientMapping(PmxPinId pin);

#define PMX_NO_IRQ 0xFFFFFFFFu
