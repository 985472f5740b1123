// Register level of the pin service: MFPR pad fields and GPIO bank registers.
#pragma once

#include <windows.h>

#include "pinmux_tables.h"

namespace pmx {

// ---------------------------------------------------------------------------
// MFPR block: one 32-bit register per pad, only the low 16 bits used
// ---------------------------------------------------------------------------

// Offsets at or above this lie outside the block and are never touched.
constexpr DWORD kMfprSpan = 0x800;

// Bits this service ever leaves set: function (0-2), edge enables (4-5),
// edge clear (6), drive (10-11) and pulls (13-15).  Bits 3, 8, 9 and 12 are
// always written as 0, and bit 7 always as 1.
constexpr DWORD kMfprWritable = 0xEC77;
constexpr DWORD kMfprAlwaysOne = 0x80;

constexpr DWORD kMfprAfMask = 0x7;
constexpr DWORD kMfprDriveMask = 0xC00;
constexpr DWORD kMfprDriveShift = 10;
constexpr DWORD kMfprPullMask = 0xE000;
constexpr DWORD kMfprPullShift = 13;
constexpr DWORD kMfprPullEnable = 0x4; // in the 3-bit pull field: bit 15
constexpr DWORD kMfprEdgeMask = 0x70;  // enables and clear
constexpr DWORD kMfprEdgeEnables = 0x30;
constexpr DWORD kMfprEdgeShift = 4;
constexpr DWORD kMfprEdgeClear = 0x40;

// The LCD control and low data pads take no drive field.
constexpr DWORD kNoDriveFirst = 0xE0;
constexpr DWORD kNoDriveLast = 0xF8;

class MfprBlock {
public:
    explicit MfprBlock(PVOID base) : base_(static_cast<volatile BYTE *>(base)) {}

    // Read-modify-write of the pad register at offset (rounded down to a
    // register), followed by a read of it: the register becomes
    // (((old & ~mask) | value) & kMfprWritable) | kMfprAlwaysOne.
    void Write(DWORD offset, DWORD mask, DWORD value) const;
    // The pad register, 0 for an offset outside the block.
    DWORD Read(DWORD offset) const;

    void SetAf(DWORD offset, INT32 af) const;
    // Skipped for the pads that take no drive field.
    void SetDrive(DWORD offset, INT32 drive) const;
    // PMX_UNSET turns pulls off; otherwise pulls on with selection pull & 3.
    void SetPull(DWORD offset, INT32 pull) const;
    // PMX_UNSET turns detection off and clears a detected edge; otherwise
    // the enables take edge & 3.
    void SetEdge(DWORD offset, INT32 edge) const;

    // Programs a pad with its active setting (on) or its inactive one.
    void Program(const PinRow &pin, bool on) const;

private:
    volatile ULONG *Register(DWORD offset) const;

    volatile BYTE *base_;
};

// ---------------------------------------------------------------------------
// GPIO block: four banks of 32 GPIOs
// ---------------------------------------------------------------------------

// Registers of bank 0; banks 1 and 2 follow at 4 and 8, bank 3 at +0x100.
constexpr DWORD kGpioLevel = 0x00;     // pin level (read)
constexpr DWORD kGpioSet = 0x18;       // drive output high
constexpr DWORD kGpioClear = 0x24;     // drive output low
constexpr DWORD kGpioSetDir = 0x54;    // make output
constexpr DWORD kGpioClearDir = 0x60;  // make input
constexpr DWORD kGpioBank3 = 0x100;

class GpioBlock {
public:
    explicit GpioBlock(PVOID base) : base_(static_cast<volatile BYTE *>(base)) {}

    void SetDirection(DWORD gpio, bool output) const;
    void Drive(DWORD gpio, bool high) const;
    // The pin's level bit, 0 or 1.
    DWORD Level(DWORD gpio) const;

private:
    volatile ULONG *Register(DWORD reg, DWORD gpio) const;
    // Writes the GPIO's bit to a set/clear register, then reads it back.
    void Strobe(DWORD reg, DWORD gpio) const;

    volatile BYTE *base_;
};

// Asks the adaptation layer for the GPIO's edge detection (flags 0: off).
// The result is not needed: a pin without detection still works as a GPIO.
void RequestEdge(DWORD gpio, DWORD flags);

} // namespace pmx
