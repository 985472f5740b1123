// I2C slave models: the bus side with scripted NAKs and clock stretching, and the register-pointer device.
#include "i2c_slaves.h"

#include "board_internal.h"

#include <algorithm>
#include <mutex>

namespace hosted::board {

// ---------------------------------------------------------------------------
// Slave: bus side
// ---------------------------------------------------------------------------

I2cSlave::I2cSlave() = default;
I2cSlave::~I2cSlave() = default;

bool I2cSlave::Nacks(unsigned position) const
{
    // Linear search. NackAt keeps the list free of duplicates, so the list is only as long as the
    // number of scripted positions.
    return std::find(nacks_.begin(), nacks_.end(), position) != nacks_.end();
}

bool I2cSlave::Address(bool read)
{
    std::lock_guard lock(BusLock());
    // Every start or repeated start restarts the byte count, so scripted positions apply afresh in
    // each transaction. A NAK scripted at 0 refuses the address before the device's OnAddress
    // runs, and only acknowledged addresses count as transactions.
    position_ = 0;
    if (Nacks(0) || !OnAddress(read))
        return false;
    ++transactions_;
    return true;
}

bool I2cSlave::Write(uint8_t byte)
{
    std::lock_guard lock(BusLock());
    // Counting before the check makes the first data byte position 1. Example: NackAt(2) lets the
    // first written byte through and refuses the second, and OnWrite never sees the refused byte.
    ++position_;
    // A device that refuses a byte has not taken it.
    return !Nacks(position_) && OnWrite(byte);
}

uint8_t I2cSlave::Read(bool ack)
{
    std::lock_guard lock(BusLock());
    // Reads step the position too, but scripted NAKs do not apply to them. ack is passed to the
    // device unchanged.
    ++position_;
    return OnRead(ack);
}

void I2cSlave::Stop()
{
    std::lock_guard lock(BusLock());
    // Stops are counted whether or not an address was acknowledged, and the position returns to 0
    // as it does after a start.
    ++stops_;
    position_ = 0;
    OnStop();
}

uint64_t I2cSlave::StretchNs(unsigned position) const
{
    std::lock_guard lock(BusLock());
    auto it = stretches_.find(position);
    // Positions without a scripted stretch return 0, which adds nothing to the byte's time.
    return it == stretches_.end() ? 0 : it->second;
}

unsigned I2cSlave::Position() const
{
    std::lock_guard lock(BusLock());
    return position_;
}

// ---------------------------------------------------------------------------
// Slave: test controls
// ---------------------------------------------------------------------------

void I2cSlave::NackAt(unsigned position)
{
    std::lock_guard lock(BusLock());
    if (!Nacks(position))
        nacks_.push_back(position);
}

void I2cSlave::StretchAt(unsigned position, uint64_t ns)
{
    std::lock_guard lock(BusLock());
    // A second call for the same position replaces the earlier stretch rather than adding to it.
    stretches_[position] = ns;
}

void I2cSlave::ClearFaults()
{
    std::lock_guard lock(BusLock());
    // Clears only the scripted faults. The transaction and stop counts and the device's own state
    // stay.
    nacks_.clear();
    stretches_.clear();
}

unsigned I2cSlave::Transactions() const
{
    std::lock_guard lock(BusLock());
    return transactions_;
}

unsigned I2cSlave::Stops() const
{
    std::lock_guard lock(BusLock());
    return stops_;
}

// A bare slave acknowledges everything and reads 0xFF (nothing drives SDA).
bool I2cSlave::OnAddress(bool)
{
    return true;
}

bool I2cSlave::OnWrite(uint8_t)
{
    return true;
}

uint8_t I2cSlave::OnRead(bool)
{
    return 0xFF;
}

void I2cSlave::OnStop()
{
}

// ---------------------------------------------------------------------------
// Register-pointer device
// ---------------------------------------------------------------------------

I2cRegisterDevice::I2cRegisterDevice(unsigned size, uint8_t fill)
    : regs_(std::clamp(size, 1u, 256u), fill)
{
}

uint8_t I2cRegisterDevice::Peek(unsigned reg) const
{
    std::lock_guard lock(BusLock());
    // Register numbers wrap modulo the file size: with 16 registers, Peek(18) reads register 2.
    return regs_[reg % regs_.size()];
}

void I2cRegisterDevice::Poke(unsigned reg, uint8_t value)
{
    std::lock_guard lock(BusLock());
    regs_[reg % regs_.size()] = value;
}

void I2cRegisterDevice::Poke(unsigned reg, std::vector<uint8_t> values)
{
    std::lock_guard lock(BusLock());
    // Values go to consecutive registers and wrap at the end of the file.
    for (uint8_t value : values)
        regs_[reg++ % regs_.size()] = value;
}

unsigned I2cRegisterDevice::Pointer() const
{
    std::lock_guard lock(BusLock());
    return pointer_;
}

bool I2cRegisterDevice::OnAddress(bool read)
{
    // Only a write transaction starts with the pointer byte.
    pointerNext_ = !read;
    // The address is acknowledged in both cases. A read leaves the pointer where the last write or
    // read put it.
    return true;
}

bool I2cRegisterDevice::OnWrite(uint8_t byte)
{
    if (pointerNext_) {
        // The pointer byte is reduced modulo the file size: with 16 registers, 0x13 points at
        // register 3.
        pointer_ = byte % regs_.size();
        pointerNext_ = false;
        return true;
    }
    // Data bytes are stored at the pointer, which then steps and wraps from the last register to
    // 0.
    regs_[pointer_] = byte;
    pointer_ = (pointer_ + 1) % regs_.size();
    return true;
}

uint8_t I2cRegisterDevice::OnRead(bool)
{
    // ack is ignored, so the pointer steps even after a byte the master answers with NAK.
    uint8_t value = regs_[pointer_];
    pointer_ = (pointer_ + 1) % regs_.size();
    return value;
}

} // namespace hosted::board
