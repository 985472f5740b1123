// Register level of the pin service: MFPR field writes with read-back, GPIO bank strobes and the edge request.
#include <windows.h>
#include <ceddk.h>
#include <pkfuncs.h>

#include "pinmux_hw.h"

namespace pmx {

namespace {

bool TakesDrive(DWORD offset)
{
    // True outside 0xE0..0xF8 inclusive, so offset 0xF8 gets no drive field while 0xDC and 0xFC
    // do.
    return offset < kNoDriveFirst || offset > kNoDriveLast;
}

} // namespace

// ---------------------------------------------------------------------------
// MFPR
// ---------------------------------------------------------------------------

volatile ULONG *MfprBlock::Register(DWORD offset) const
{
    // Rounds down to a register boundary, so offset 0x1FE addresses the register at 0x1FC.
    return reinterpret_cast<volatile ULONG *>(base_ + (offset & ~3u));
}

void MfprBlock::Write(DWORD offset, DWORD mask, DWORD value) const
{
    if (offset >= kMfprSpan)
        return;
    volatile ULONG *reg = Register(offset);
    // Example: old value 0 and SetAf(5) give ((0 & ~0x7) | 5) & 0xEC77 | 0x80 = 0x85. The value is
    // not clipped to mask, so any bit set in value is ORed in even outside the mask.
    DWORD next = (((READ_REGISTER_ULONG(reg) & ~mask) | value) & kMfprWritable) | kMfprAlwaysOne;
    WRITE_REGISTER_ULONG(reg, next);
    READ_REGISTER_ULONG(reg);
}

DWORD MfprBlock::Read(DWORD offset) const
{
    return offset < kMfprSpan ? READ_REGISTER_ULONG(Register(offset)) : 0;
}

void MfprBlock::SetAf(DWORD offset, INT32 af) const
{
    Write(offset, kMfprAfMask, static_cast<DWORD>(af) & kMfprAfMask);
}

void MfprBlock::SetDrive(DWORD offset, INT32 drive) const
{
    if (TakesDrive(offset))
        Write(offset, kMfprDriveMask, (static_cast<DWORD>(drive) & 3) << kMfprDriveShift);
}

void MfprBlock::SetPull(DWORD offset, INT32 pull) const
{
    DWORD value = 0;
    // Example: pull 2 becomes (2 | 4) << 13 = 0xC000. Pull 0 still sets the enable, giving 0x8000.
    if (pull != PMX_UNSET)
        value = ((static_cast<DWORD>(pull) & 3) | kMfprPullEnable) << kMfprPullShift;
    Write(offset, kMfprPullMask, value);
}

void MfprBlock::SetEdge(DWORD offset, INT32 edge) const
{
    // Unset clears only the enables (mask 0x30) and sets bit 6. Otherwise edge 3 writes 0x30 under
    // mask 0x70, which also clears bit 6.
    if (edge == PMX_UNSET)
        Write(offset, kMfprEdgeEnables, kMfprEdgeClear);
    else
        Write(offset, kMfprEdgeMask, (static_cast<DWORD>(edge) & 3) << kMfprEdgeShift);
}

void MfprBlock::Program(const PinRow &pin, bool on) const
{
    // Each field goes through its own Write, so the register passes through each intermediate
    // combination in this order.
    const PadSetting &setting = on ? pin.active : pin.inactive;
    SetAf(pin.mfprOffset, setting.af);
    SetDrive(pin.mfprOffset, setting.drive);
    // An active pad is written once more unchanged between its function and
    // its pulls.
    if (on)
        Write(pin.mfprOffset, 0, kMfprAlwaysOne);
    SetPull(pin.mfprOffset, setting.pull);
    SetEdge(pin.mfprOffset, setting.edge);
}

// ---------------------------------------------------------------------------
// GPIO
// ---------------------------------------------------------------------------

volatile ULONG *GpioBlock::Register(DWORD reg, DWORD gpio) const
{
    // Example: GPIO 116 is bank 3, so its register lies at reg + 0x100 with bit 20. GPIO 53 is
    // bank 1, at reg + 4, with bit 21.
    DWORD bank = (gpio >> 5) & 3;
    DWORD offset = reg + (bank < 3 ? 4 * bank : kGpioBank3);
    return reinterpret_cast<volatile ULONG *>(base_ + offset);
}

void GpioBlock::Strobe(DWORD reg, DWORD gpio) const
{
    volatile ULONG *at = Register(reg, gpio);
    WRITE_REGISTER_ULONG(at, 1u << (gpio & 31));
    READ_REGISTER_ULONG(at);
}

void GpioBlock::SetDirection(DWORD gpio, bool output) const
{
    Strobe(output ? kGpioSetDir : kGpioClearDir, gpio);
}

void GpioBlock::Drive(DWORD gpio, bool high) const
{
    Strobe(high ? kGpioSet : kGpioClear, gpio);
}

DWORD GpioBlock::Level(DWORD gpio) const
{
    // Only this GPIO's bit survives; the other bank bits are shifted out or masked to leave 0 or
    // 1.
    return (READ_REGISTER_ULONG(Register(kGpioLevel, gpio)) >> (gpio & 31)) & 1;
}

void RequestEdge(DWORD gpio, DWORD flags)
{
    PMX_GPIO_EDGE_REQUEST request = {.gpio = gpio, .flags = flags};
    KernelIoControl(IOCTL_HAL_GPIO_SET_EDGE, &request, sizeof(request), nullptr, 0, nullptr);
}

} // namespace pmx
