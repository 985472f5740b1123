// I2C slave models for the TWSI bus model: the slave side of the bus with scripted faults, and a register-pointer device.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace hosted::board {

// One device on an I2C bus, as the controller model sees it.  Positions
// count the bytes of one transaction: 0 is the address byte, n the n-th
// data byte after it; a start or a repeated start begins a new one.
//
// The controller model calls the bus side under the bus lock; the test
// controls take the bus lock too, so a test may script a slave while a
// driver runs.
class I2cSlave {
public:
    // A stretch that never ends: the slave holds SCL low for good.
    static constexpr uint64_t kForever = UINT64_MAX;

    I2cSlave();
    virtual ~I2cSlave();
    I2cSlave(const I2cSlave &) = delete;
    I2cSlave &operator=(const I2cSlave &) = delete;

    // -- Bus side -----------------------------------------------------------

    // The master sent this slave's address after a start or a repeated
    // start; true acknowledges it.
    bool Address(bool read);
    // The master wrote a byte; true acknowledges it.
    bool Write(uint8_t byte);
    // The slave puts its next byte on the bus; ack is the master's answer.
    uint8_t Read(bool ack);
    // The transaction ended: a stop, or the master let go of the bus.
    void Stop();
    // How long the slave holds SCL low before the byte at position ends,
    // on top of the byte's own time (kForever: the byte never ends).
    uint64_t StretchNs(unsigned position) const;
    // The position of the byte the slave is in now (0 before any data).
    unsigned Position() const;

    // -- Test controls (persistent: they apply to every transaction) ---------

    // The slave answers the byte at position with NAK (0: its address).
    void NackAt(unsigned position);
    // The slave holds SCL low for ns before the byte at position ends.
    void StretchAt(unsigned position, uint64_t ns);
    void ClearFaults();

    // Counts since the slave was made.
    unsigned Transactions() const; // addresses acknowledged
    unsigned Stops() const;

protected:
    // The device's own behaviour, called when no fault overrides it.
    virtual bool OnAddress(bool read);
    virtual bool OnWrite(uint8_t byte);
    virtual uint8_t OnRead(bool ack);
    virtual void OnStop();

private:
    bool Nacks(unsigned position) const;

    std::vector<unsigned> nacks_;
    std::map<unsigned, uint64_t> stretches_;
    unsigned position_ = 0;
    unsigned transactions_ = 0;
    unsigned stops_ = 0;
};

// A device with a file of byte registers behind a register pointer, like
// an EEPROM or a PMIC: the first byte written after its address sets the
// pointer, later bytes are stored at the pointer, and reads return the
// bytes from the pointer on; the pointer steps after each byte and wraps
// at the end of the file.  A repeated start or a stop keeps the pointer,
// so "write the pointer, repeated start, read" reads from it.
class I2cRegisterDevice : public I2cSlave {
public:
    // size registers (1..256), all reading fill until written.
    explicit I2cRegisterDevice(unsigned size = 256, uint8_t fill = 0xFF);

    // Test access to the registers, without bus traffic.
    uint8_t Peek(unsigned reg) const;
    void Poke(unsigned reg, uint8_t value);
    void Poke(unsigned reg, std::vector<uint8_t> values);
    unsigned Pointer() const;

protected:
    bool OnAddress(bool read) override;
    bool OnWrite(uint8_t byte) override;
    uint8_t OnRead(bool ack) override;

private:
    std::vector<uint8_t> regs_;
    unsigned pointer_ = 0;
    bool pointerNext_ = false; // the next written byte sets the pointer
};

} // namespace hosted::board
