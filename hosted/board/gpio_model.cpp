// Model of the GPIO block: per-pin direction, output latch and external level behind the bank registers.
#include "gpio_model.h"

namespace hosted::board {

namespace {

// Wired at the GPIO row of the standard module.  The second GPIO block sits
// inside its window and keeps its own row.
const StandardModel g_standard{"GPIO", [] { return std::make_shared<GpioModel>(); }};

// Only the low five bits of the pin count, so a pin's bit has the same position in whichever bank
// holds it: pin 37 gives 1 << 5 = 0x20 in bank 1.
uint32_t Bit(unsigned pin)
{
    return 1u << (pin & 31);
}

} // namespace

GpioModel::GpioModel() = default;

// Rejects offsets that are not word-aligned. Otherwise it returns the bank and the register as it
// would sit in bank 0, so one switch serves all four banks. Example: 0x10 is word 4, and 4 % 3 =
// 1, so it is bank 1, register 0x10 - 4 = 0x0C, the direction register. 0x118 is bank 3, register
// 0x18.
bool GpioModel::Decode(uint32_t offset, unsigned *bank, uint32_t *reg)
{
    if (offset & 3)
        return false;
    if (offset >= gpio::kBank3) {
        *bank = 3;
        *reg = offset - gpio::kBank3;
    } else {
        // Banks 0 to 2 sit side by side: each register is 12 bytes apart.
        *bank = (offset / 4) % 3;
        *reg = offset - 4 * *bank;
    }
    return true;
}

uint32_t GpioModel::Read(uint32_t offset, unsigned width)
{
    unsigned b;
    uint32_t reg;
    // Sub-word and unaligned reads return 0 and touch no state, not even the plain storage.
    if (width != 4 || !Decode(offset, &b, &reg)) {
        GuestError("%u-byte read at 0x%03X; the bank registers are words", width, offset);
        return 0;
    }
    std::lock_guard hold(lock_);
    const Bank &bank = banks_[b];
    switch (reg) {
    // Example: direction 0x1, latch 0x1 and input 0x2 read 0x3. Pin 0 shows its latch and pin 1
    // the external level.
    case gpio::kLevel:
        // Outputs read their own latch, inputs what the outside drives.
        return (bank.direction & bank.latch) | (~bank.direction & bank.input);
    case gpio::kDirection:
        return bank.direction;
    case gpio::kSet:
    case gpio::kClear:
    case gpio::kSetDir:
    case gpio::kClearDir:
        // Write-only strobes read 0.
        return 0;
    // Any other offset, such as the edge-detect and mask registers, falls back to the base model's
    // storage after a one-time report.
    default:
        ReportUnmodelled(offset);
        return Model::Read(offset, width);
    }
}

void GpioModel::ReportUnmodelled(uint32_t offset)
{
    // insert reports true in second only the first time an offset is seen, so each unmodelled
    // register is reported once. reported_ is guarded by lock_, which both callers hold.
    if (reported_.insert(offset).second)
        Unimplemented("register 0x%03X (edge detection, masks) is plain storage", offset);
}

void GpioModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    unsigned b;
    uint32_t reg;
    if (width != 4 || !Decode(offset, &b, &reg)) {
        GuestError("%u-byte write of 0x%X at 0x%03X dropped; the bank registers are words", width,
                   value, offset);
        return;
    }
    std::lock_guard hold(lock_);
    Bank &bank = banks_[b];
    switch (reg) {
    case gpio::kLevel:
        // The write is dropped. Only the direction, the latch and the external level change what
        // this register reads.
        GuestError("write of 0x%08X to the read-only level register of bank %u", value, b);
        break;
    case gpio::kDirection:
        bank.direction = value;
        break;
    case gpio::kSet:
        // Set and clear act only on the 1 bits: a latch of 0x0F with 0x03 written to the clear
        // register becomes 0x0C. 0 bits leave their pins alone, so no read-modify-write is needed.
        bank.latch |= value;
        break;
    case gpio::kClear:
        bank.latch &= ~value;
        break;
    case gpio::kSetDir:
        bank.direction |= value;
        break;
    case gpio::kClearDir:
        bank.direction &= ~value;
        break;
    default:
        ReportUnmodelled(offset);
        Model::Write(offset, value, width);
        break;
    }
}

void GpioModel::Reset()
{
    // Resets the plain storage first, then, under lock_, each bank's direction and latch and all
    // edge flags. reported_ is kept, so an unmodelled register is still reported only once.
    Model::Reset();
    std::lock_guard hold(lock_);
    // What the outside drives survives a reset of the block.
    for (Bank &bank : banks_) {
        bank.direction = gpio::kDirectionReset;
        bank.latch = gpio::kLatchReset;
    }
    edges_.fill(0);
}

void GpioModel::SetInput(unsigned pin, bool high)
{
    // Pins from kPins up are ignored without a report. pin / 32 picks the bank and Bit the
    // position, so pin 37 sets or clears bit 5 of bank 1.
    if (pin >= gpio::kPins)
        return;
    std::lock_guard hold(lock_);
    Bank &bank = banks_[pin / 32];
    bank.input = high ? bank.input | Bit(pin) : bank.input & ~Bit(pin);
}

bool GpioModel::IsOutput(unsigned pin) const
{
    std::lock_guard hold(lock_);
    // The range test comes first, so an out-of-range pin reads false without indexing banks_.
    return pin < gpio::kPins && IsOutput(banks_[pin / 32], Bit(pin));
}

bool GpioModel::OutputLatch(unsigned pin) const
{
    std::lock_guard hold(lock_);
    return pin < gpio::kPins && (banks_[pin / 32].latch & Bit(pin));
}

bool GpioModel::Level(unsigned pin) const
{
    std::lock_guard hold(lock_);
    if (pin >= gpio::kPins)
        return false;
    const Bank &bank = banks_[pin / 32];
    // Applies the level-register formula to a single pin, so this returns the same bit the guest
    // reads.
    return IsOutput(bank, Bit(pin)) ? (bank.latch & Bit(pin)) : (bank.input & Bit(pin));
}

void GpioModel::SetEdgeDetect(unsigned pin, uint32_t flags)
{
    std::lock_guard hold(lock_);
    // The flags are only stored and returned here. Reset clears them all to 0, and out-of-range
    // pins are ignored.
    if (pin < gpio::kPins)
        edges_[pin] = flags;
}

uint32_t GpioModel::EdgeDetect(unsigned pin) const
{
    std::lock_guard hold(lock_);
    return pin < gpio::kPins ? edges_[pin] : 0;
}

} // namespace hosted::board
