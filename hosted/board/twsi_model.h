// Device model of the SoC's TWSI (I2C) controllers: master transfers on a simulated bus with slave models, a second master, byte timing on the SoC timer and a bus trace.
#pragma once

#include <hosted/board.h>

#include "i2c_slaves.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hosted::board {

// Register map of a TWSI unit (32-bit registers).
namespace twsi {
constexpr uint32_t kIbmr = 0x00;      // bus monitor, read-only: bit 0 SDA, bit 1 SCL
constexpr uint32_t kIdbr = 0x08;      // data buffer (low 8 bits)
constexpr uint32_t kIcr = 0x10;       // control
constexpr uint32_t kIsr = 0x18;       // status
constexpr uint32_t kIsar = 0x20;      // the unit's own slave address (7 bits)
constexpr uint32_t kLoadCount = 0x28; // SCL load counts; a unit reset clears it
constexpr uint32_t kBlockBytes = 0x2C;

// Reset values and writable masks.
constexpr uint32_t kIbmrIdle = 0x3; // both lines high
constexpr uint32_t kIdbrMask = 0xFF;
constexpr uint32_t kIcrMask = 0xFFFF;
constexpr uint32_t kIsarMask = 0x7F;
constexpr uint32_t kLoadCountReset = 0;

// ICR bits.
constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kStop = 1u << 1;
constexpr uint32_t kAckNak = 1u << 2; // answer a received byte with NAK
constexpr uint32_t kTb = 1u << 3;     // transfer byte; cleared when the byte is done
constexpr uint32_t kMa = 1u << 4;     // master abort: a stop without a byte
constexpr uint32_t kScle = 1u << 5;
constexpr uint32_t kIue = 1u << 6;
constexpr uint32_t kGcd = 1u << 7;
constexpr uint32_t kIteIe = 1u << 8;
constexpr uint32_t kDrfIe = 1u << 9;
constexpr uint32_t kBeIe = 1u << 10;
constexpr uint32_t kSsdIe = 1u << 11;
constexpr uint32_t kAldIe = 1u << 12;
constexpr uint32_t kSadIe = 1u << 13;
constexpr uint32_t kUr = 1u << 14; // unit reset, held while set
constexpr uint32_t kFm = 1u << 15; // fast mode (400 kHz), else 100 kHz

// ISR bits.  Bits 4..10 are sticky and cleared by writing 1; the others
// follow the unit and the bus and ignore writes.
constexpr uint32_t kRwm = 1u << 0;       // master receive
constexpr uint32_t kAckNakSeen = 1u << 1; // the last byte was answered with NAK
constexpr uint32_t kUb = 1u << 2;        // unit busy: this unit owns the bus
constexpr uint32_t kIbb = 1u << 3;       // bus busy with another master
constexpr uint32_t kSsd = 1u << 4;
constexpr uint32_t kAld = 1u << 5;       // arbitration lost
constexpr uint32_t kIte = 1u << 6;       // transmit buffer empty: a byte went out
constexpr uint32_t kIrf = 1u << 7;       // receive buffer full: a byte came in
constexpr uint32_t kGcad = 1u << 8;
constexpr uint32_t kSad = 1u << 9;
constexpr uint32_t kBed = 1u << 10;      // bus error: a NAK in master transmit
constexpr uint32_t kEbb = 1u << 11;      // early bus busy: another master's start seen
constexpr uint32_t kSticky = 0x7F0;

// Bus timing: nine clocks per byte (eight bits and the acknowledge).
constexpr uint64_t kStandardHz = 100000;
constexpr uint64_t kFastHz = 400000;
constexpr uint64_t kClocksPerByte = 9;
} // namespace twsi

// One event on the bus, as this unit drove or saw it.
struct I2cBusEvent {
    enum Kind : uint8_t {
        Start,          // "S"
        RepeatedStart,  // "Sr"
        Address,        // "50w+": 7-bit address, direction, acknowledged
        Data,           // "A5+": the byte, acknowledged (for a read: by this unit)
        Stop,           // "P"
        ArbitrationLost, // "AL": this unit dropped out; the other master goes on
        Released,       // "X": the unit let go of the bus without a stop (reset, disable)
    };
    Kind kind;
    uint8_t value = 0; // Address: address << 1 | read; Data: the byte
    bool ack = false;

    bool operator==(const I2cBusEvent &) const = default;
};

// The trace as text, one token per event separated by spaces, e.g.
// "S 50w+ 10+ Sr 50r+ A5+ 3C- P".
std::string FormatI2cTrace(const std::vector<I2cBusEvent> &trace);

// A TWSI unit as bus master, polled or by interrupt.  Time is the SoC
// timer's counter 0 (3.25 MHz), so a byte takes its time on the hosted
// clock when the timer follows it, and advances exactly with each read of
// the counter when a test steps the timer; without a timer model the
// hosted clock is read directly.  A byte written with TB ends one byte
// time (90 us standard, 22.5 us fast) plus any clock stretching later;
// the model settles what is due whenever a register is accessed.
//
// While the unit's clock is off (APBC) reads give 0 and writes are
// dropped (a guest error); while the APBC holds the unit in reset every
// register is at its reset value.  With IUE or SCLE clear the unit
// starts nothing.  The unit's own slave mode (ISAR matches, general call)
// is not modelled.
class TwsiModel : public Model {
public:
    // unit: the SoC unit number, for the clock and reset queries.
    explicit TwsiModel(uint32_t unit);

    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, uint32_t value, unsigned width) override;
    void Reset() override;

    // -- The bus ----------------------------------------------------------------

    void AttachSlave(uint8_t address, std::shared_ptr<I2cSlave> slave);
    void DetachSlave(uint8_t address);
    std::shared_ptr<I2cSlave> Slave(uint8_t address);
    template <class T>
    std::shared_ptr<T> SlaveAs(uint8_t address)
    {
        return std::dynamic_pointer_cast<T>(Slave(address));
    }

    // Another master starts a transaction now and holds the bus for ns:
    // EBB from its start, IBB too once its address byte is out (one byte
    // time at standard speed later).  A start this unit asks for meanwhile
    // waits for the bus to come free and then goes out.
    void SecondMasterHolds(uint64_t ns);
    // The next `times` transactions of this unit lose arbitration at the
    // byte at position (0: the address byte): ALD instead of ITE, the unit
    // drops off the bus, and the other master holds it for holdNs.
    void SecondMasterWins(unsigned position, uint64_t holdNs, unsigned times = 1);
    void SecondMasterLeaves();

    // -- What happened ------------------------------------------------------------

    std::vector<I2cBusEvent> Trace();
    std::string TraceText();
    void ClearTrace();
    // ICR writes with START and TB set (one per transfer attempt).
    unsigned StartRequests();
    // Unit resets: UR going from 0 to 1.
    unsigned UnitResets();

    // -- Test access ------------------------------------------------------------------

    // A register as the unit holds it, whatever its clock (no side effects).
    uint32_t Register(uint32_t offset);
    // Sets sticky ISR bits now, for races the bus rarely produces (ALD
    // together with ITE).
    void RaiseStatus(uint32_t bits);
    // Model time, in ns of the SoC timer.
    uint64_t NowNs();
    // The byte time at the current speed.
    uint64_t ByteNs();

private:
    enum class Phase : uint8_t { None, Address, WriteData, ReadData };

    // A byte on the wire.
    struct Pending {
        Phase phase = Phase::None;
        uint8_t value = 0;   // the address byte or the data written
        uint64_t doneAt = 0; // kForever while a slave holds SCL for good
        uint64_t nominalEnd = 0;
    };

    struct Arbitration {
        unsigned position = 0;
        uint64_t holdNs = 0;
        unsigned times = 0;
    };

    // With the bus lock held.
    bool Accessible(bool write, uint32_t offset);
    void Settle(uint64_t now);
    void BeginAddress(uint64_t at);
    void BeginData(uint64_t at);
    void Complete(uint64_t at);
    bool LosesArbitration(unsigned position, uint64_t at);
    void SendStop();
    void Release();
    void UnitReset();
    void FullReset();
    void WriteIcr(uint32_t value, uint64_t now);
    uint32_t Isr(uint64_t now) const;
    uint64_t ByteNsAt(uint32_t icr) const;
    bool Enabled() const;
    bool OtherMasterEarly(uint64_t now) const;
    bool OtherMasterBusy(uint64_t now) const;
    void UpdateIrq();
    void Record(I2cBusEvent::Kind kind, uint8_t value = 0, bool ack = false);
    std::shared_ptr<I2cSlave> SlaveAt(uint8_t addressByte);

    const uint32_t unit_;

    // Registers.
    uint32_t icr_ = 0;
    uint32_t sticky_ = 0; // ISR bits 4..10
    uint32_t idbr_ = 0;
    uint32_t isar_ = 0;
    uint32_t loadCount_ = twsi::kLoadCountReset;
    bool ackNakSeen_ = false;
    bool irqLevel_ = false;

    // The transaction this unit drives.
    bool master_ = false;   // a start went out and no stop yet
    bool reading_ = false;  // the address byte asked to read
    bool waitingForBus_ = false;
    std::shared_ptr<I2cSlave> target_; // the slave that acknowledged its address
    unsigned position_ = 0; // data bytes so far
    Pending pending_;

    // The other master's transaction: EBB from its start, IBB once its
    // address is out, both until it stops.
    uint64_t otherEbbFrom_ = 0;
    uint64_t otherIbbFrom_ = 0;
    uint64_t otherUntil_ = 0;
    Arbitration arbitration_;

    std::map<uint8_t, std::shared_ptr<I2cSlave>> slaves_;
    std::vector<I2cBusEvent> trace_;
    unsigned startRequests_ = 0;
    unsigned unitResets_ = 0;

    // Time base: counter 0 of the timer, widened to 64 bits.
    bool timeStarted_ = false;
    uint32_t lastCount_ = 0;
    uint64_t counts_ = 0;
};

} // namespace hosted::board
