// Device model of the TWSI (I2C) controllers: registers, master byte transfers on the model bus, the second master and the bus trace.
#include "twsi_model.h"

#include <hosted/clock.h>

#include "board_internal.h"
#include "clocks_model.h"
#include "timer_model.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace hosted::board {

namespace {

using namespace twsi;

// Counter 0 of the timer: 3.25 MHz, so 4000 ns per 13 counts.
constexpr uint64_t kNsPerCountNum = 4000;
constexpr uint64_t kNsPerCountDen = 13;
constexpr uint64_t kNsPerSecond = 1000000000ull;
// The trace keeps at most this many events; the oldest half goes first.
constexpr size_t kTraceLimit = 1u << 16;

// Shifts the addressed byte to bit 0 and masks to the access width; offset 1 at width 1 of
// 0x11223344 gives 0x33. A 4-byte access at an unaligned offset keeps the shifted value unmasked.
uint32_t Lanes(uint32_t value, uint32_t offset, unsigned width)
{
    value >>= 8 * (offset & 3);
    return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
}

// Multiplies before dividing, so whole nanoseconds survive; the tests see 90,000 ns per byte in
// standard mode and 22,500 ns in fast mode.
uint64_t ByteNsAtHz(uint64_t hz)
{
    return kClocksPerByte * kNsPerSecond / hz;
}

// The standard module's two TWSI units with the devices on their buses: an
// EEPROM-like device (erased: 0xFF) and the video decoder (its picture
// levels 9, 10 and 12 at their middle, 0x80) on the first, a PMIC-like
// register file on the power bus.
const StandardModel kStandardTwsi{"TWSI", [] {
    // The unit number is what Accessible passes to ClockStateOf, so it picks the clock register
    // that gates this controller.
    auto model = std::make_shared<TwsiModel>(30);
    model->AttachSlave(0x50, std::make_shared<I2cRegisterDevice>(256, 0xFF));
    auto decoder = std::make_shared<I2cRegisterDevice>(256, 0x00);
    for (unsigned level : {9u, 10u, 12u})
        decoder->Poke(level, 0x80);
    model->AttachSlave(0x5C, decoder);
    return model;
}};
const StandardModel kStandardTwsi5{"TWSI5", [] {
    auto model = std::make_shared<TwsiModel>(31);
    model->AttachSlave(0x34, std::make_shared<I2cRegisterDevice>(256, 0x00));
    return model;
}};

} // namespace

// Each event becomes one token: the 7-bit address in hex with r or w and + or - for the
// acknowledge, data in hex with + or -, and S, Sr, P, AL or X for the bus events; an example is "S
// 48w+ 03+ A5+ P".
std::string FormatI2cTrace(const std::vector<I2cBusEvent> &trace)
{
    std::string text;
    char token[16];
    for (const I2cBusEvent &e : trace) {
        switch (e.kind) {
        case I2cBusEvent::Start:
            std::snprintf(token, sizeof token, "S");
            break;
        case I2cBusEvent::RepeatedStart:
            std::snprintf(token, sizeof token, "Sr");
            break;
        case I2cBusEvent::Address:
            std::snprintf(token, sizeof token, "%02X%c%c", e.value >> 1, (e.value & 1) ? 'r' : 'w',
                          e.ack ? '+' : '-');
            break;
        case I2cBusEvent::Data:
            std::snprintf(token, sizeof token, "%02X%c", e.value, e.ack ? '+' : '-');
            break;
        case I2cBusEvent::Stop:
            std::snprintf(token, sizeof token, "P");
            break;
        case I2cBusEvent::ArbitrationLost:
            std::snprintf(token, sizeof token, "AL");
            break;
        case I2cBusEvent::Released:
            std::snprintf(token, sizeof token, "X");
            break;
        }
        // A space goes only between tokens, so an empty trace gives an empty string.
        if (!text.empty())
            text += ' ';
        text += token;
    }
    return text;
}

TwsiModel::TwsiModel(uint32_t unit) : unit_(unit)
{
}

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

uint32_t TwsiModel::Read(uint32_t offset, unsigned width)
{
    // BusLock is held for the whole access; NowNs below takes it again while it is already held.
    std::lock_guard lock(BusLock());
    uint32_t reg = offset & ~3u;
    // While the unit is in reset this also resets every register; reads while the clock is off
    // return 0 and log nothing.
    if (!Accessible(false, reg))
        return 0;
    uint64_t now = NowNs();
    // Settling first lets a byte whose time has passed finish, so the read shows its status, for
    // example ITE after Elapse(100).
    Settle(now);
    uint32_t value = 0;
    switch (reg) {
    case kIbmr:
        // A slave that stretches past the byte's own time holds SCL low.
        value = pending_.phase != Phase::None && now >= pending_.nominalEnd ? kIbmrIdle & ~2u
                                                                            : kIbmrIdle;
        break;
    case kIdbr:
        value = idbr_;
        break;
    case kIcr:
        value = icr_;
        break;
    case kIsr:
        value = Isr(now);
        break;
    case kIsar:
        value = isar_;
        break;
    case kLoadCount:
        value = loadCount_;
        break;
    default:
        GuestError("read of the unknown register +0x%02X", offset);
        return 0;
    }
    return Lanes(value, offset, width);
}

void TwsiModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    std::lock_guard lock(BusLock());
    uint32_t reg = offset & ~3u;
    if (!Accessible(true, reg))
        return;
    // Only aligned 4-byte writes reach the registers; this check comes after the clock check, so a
    // gated unit reports the clock instead.
    if (width != 4 || offset != reg) {
        Unimplemented("%u-byte write at +0x%02X", width, offset);
        return;
    }
    uint64_t now = NowNs();
    // Finishing any byte due by now before acting on the write means an ICR write sees the byte as
    // done, not in flight.
    Settle(now);
    switch (reg) {
    case kIdbr:
        idbr_ = value & kIdbrMask;
        break;
    case kIcr:
        WriteIcr(value & kIcrMask, now);
        break;
    case kIsr:
        // Write one to clear; the other bits follow the unit and the bus.
        sticky_ &= ~(value & kSticky);
        break;
    case kIsar:
        isar_ = value & kIsarMask;
        break;
    case kLoadCount:
        loadCount_ = value;
        break;
    case kIbmr:
        GuestError("write of 0x%X to the read-only bus monitor", value);
        break;
    default:
        GuestError("write of 0x%X to the unknown register +0x%02X", value, offset);
        break;
    }
    // Runs after every write, so clearing ITE through ISR drops the line at once.
    UpdateIrq();
}

void TwsiModel::Reset()
{
    std::lock_guard lock(BusLock());
    Model::Reset();
    FullReset();
}

bool TwsiModel::Accessible(bool write, uint32_t offset)
{
    UnitClockState state = ClockStateOf(unit_);
    // The APBC's reset holds every register at its reset value.
    if (state.inReset) {
        // The reset is applied on every access while the APBC holds it, so registers read as reset
        // values once it lets go.
        FullReset();
        return false;
    }
    if (!state.clocked) {
        if (write)
            GuestError("write to +0x%02X while the unit's clock is off", offset);
        return false;
    }
    return true;
}

void TwsiModel::WriteIcr(uint32_t value, uint64_t now)
{
    // The earlier value gives the edges for UR and IUE below.
    uint32_t previous = icr_;
    icr_ = value;
    if (value & kUr) {
        // The unit is held in reset while UR is set; it acts on nothing.
        if (!(previous & kUr)) {
            // Only the rising edge of UR counts and resets; rewriting UR while it is set changes
            // nothing.
            ++unitResets_;
            UnitReset();
        }
        return;
    }
    // Disabling the unit lets go of the bus at once.
    if ((previous & kIue) && !(value & kIue))
        Release();
    // Both IUE and SCLE are needed, so 0x20 or 0x40 alone starts nothing and drops TB.
    if (!Enabled()) {
        icr_ &= ~(kTb | kMa);
        return;
    }
    // The kMa bit never stays set. If the unit owns the bus with no byte in flight, it sends a
    // stop at once.
    if (value & kMa) {
        icr_ &= ~kMa;
        if (master_ && pending_.phase == Phase::None)
            SendStop();
    }
    // Counts every START plus TB write, including ones that must wait for the other master.
    if ((value & kStart) && (value & kTb))
        ++startRequests_;
    // A byte is under way (or a start waits for the bus): TB stays set and
    // the write changes only the other bits.
    if (pending_.phase != Phase::None || waitingForBus_) {
        icr_ |= kTb;
        return;
    }
    if (!(value & kTb))
        return;
    if (value & kStart) {
        // A unit that already owns the bus sends a repeated start at once; otherwise an early or
        // busy second master makes the start wait.
        if (!master_ && (OtherMasterEarly(now) || OtherMasterBusy(now)))
            waitingForBus_ = true;
        else
            BeginAddress(now);
    } else if (master_) {
        BeginData(now);
    } else {
        GuestError("TB without START while the unit does not own the bus");
        icr_ &= ~kTb;
    }
}

// Only the bits in sticky_ are stored; RWM, the acknowledge status, UB and the other master's IBB
// and EBB are derived from state each time. UB stays while a start waits, and the other master's
// bits show only while this unit is not master.
uint32_t TwsiModel::Isr(uint64_t now) const
{
    uint32_t value = sticky_;
    if (master_ && reading_)
        value |= kRwm;
    if (ackNakSeen_)
        value |= kAckNakSeen;
    if (master_ || waitingForBus_)
        value |= kUb;
    if (!master_ && OtherMasterBusy(now))
        value |= kIbb | kEbb;
    if (!master_ && OtherMasterEarly(now))
        value |= kEbb;
    return value;
}

bool TwsiModel::Enabled() const
{
    return (icr_ & (kIue | kScle)) == (kIue | kScle) && !(icr_ & kUr);
}

void TwsiModel::UpdateIrq()
{
    // Each sticky status bit counts only with its own enable; SetIrq is called just when the level
    // changes.
    bool level = ((sticky_ & kIte) && (icr_ & kIteIe)) || ((sticky_ & kIrf) && (icr_ & kDrfIe)) ||
                 ((sticky_ & kBed) && (icr_ & kBeIe)) || ((sticky_ & kSsd) && (icr_ & kSsdIe)) ||
                 ((sticky_ & kAld) && (icr_ & kAldIe)) || ((sticky_ & kSad) && (icr_ & kSadIe));
    if (level != irqLevel_) {
        irqLevel_ = level;
        SetIrq(level);
    }
}

// ---------------------------------------------------------------------------
// Bus
// ---------------------------------------------------------------------------

uint64_t TwsiModel::ByteNsAt(uint32_t icr) const
{
    return ByteNsAtHz((icr & kFm) ? kFastHz : kStandardHz);
}

std::shared_ptr<I2cSlave> TwsiModel::SlaveAt(uint8_t addressByte)
{
    // The map is keyed by the 7-bit address, so address byte 0x91 finds the slave at 0x48.
    auto it = slaves_.find(uint8_t(addressByte >> 1));
    return it == slaves_.end() ? nullptr : it->second;
}

void TwsiModel::Settle(uint64_t now)
{
    // A start that waited for the bus goes out when the other master leaves.
    if (waitingForBus_ && !OtherMasterEarly(now) && !OtherMasterBusy(now) && Enabled())
        BeginAddress(std::max(otherUntil_, otherEbbFrom_));
    // Completing at doneAt dates the trace and any stop at the byte's end; doneAt of kForever is
    // never reached, so a stretch for good never completes.
    if (pending_.phase != Phase::None && pending_.doneAt <= now)
        Complete(pending_.doneAt);
    UpdateIrq();
}

void TwsiModel::BeginAddress(uint64_t at)
{
    // Whether the unit already owns the bus decides between a plain start and a repeated start.
    Record(master_ ? I2cBusEvent::RepeatedStart : I2cBusEvent::Start);
    master_ = true;
    waitingForBus_ = false;
    target_ = nullptr;
    position_ = 0;
    reading_ = (idbr_ & 1) != 0;
    std::shared_ptr<I2cSlave> slave = SlaveAt(uint8_t(idbr_));
    uint64_t stretch = slave ? slave->StretchNs(0) : 0;
    pending_.phase = Phase::Address;
    pending_.value = uint8_t(idbr_);
    // nominalEnd is the unstretched end that IBMR compares against, and doneAt adds the slave's
    // stretch.
    pending_.nominalEnd = at + ByteNsAt(icr_);
    pending_.doneAt = stretch == I2cSlave::kForever ? I2cSlave::kForever : pending_.nominalEnd + stretch;
}

void TwsiModel::BeginData(uint64_t at)
{
    // Data bytes are numbered from 1 and the address is 0, matching StretchAt(1) for the first
    // data byte.
    uint64_t stretch = target_ ? target_->StretchNs(position_ + 1) : 0;
    pending_.phase = reading_ ? Phase::ReadData : Phase::WriteData;
    pending_.value = uint8_t(idbr_);
    pending_.nominalEnd = at + ByteNsAt(icr_);
    pending_.doneAt = stretch == I2cSlave::kForever ? I2cSlave::kForever : pending_.nominalEnd + stretch;
}

bool TwsiModel::LosesArbitration(unsigned position, uint64_t at)
{
    // Each loss uses up one of the scripted times, so a later start at that position goes through.
    if (arbitration_.times == 0 || arbitration_.position != position)
        return false;
    --arbitration_.times;
    Record(I2cBusEvent::ArbitrationLost);
    sticky_ |= kAld;
    // The other master goes on with its own transaction; this unit is off
    // the bus and its slave now answers the other master.
    master_ = false;
    reading_ = false;
    target_ = nullptr;
    // IBB and EBB both start at the loss, so ISR shows IBB|EBB at once until holdNs has passed.
    otherEbbFrom_ = otherIbbFrom_ = at;
    otherUntil_ = at + arbitration_.holdNs;
    return true;
}

void TwsiModel::Complete(uint64_t at)
{
    // Clearing pending_ before acting leaves the unit idle, with TB down, even when arbitration is
    // lost and the function returns early.
    Pending done = pending_;
    pending_ = Pending{};
    icr_ &= ~kTb;
    switch (done.phase) {
    case Phase::None:
        return;
    case Phase::Address: {
        if (LosesArbitration(0, at))
            return;
        std::shared_ptr<I2cSlave> slave = SlaveAt(done.value);
        // A missing slave also counts as NAK: ISR then gets ITE, BED and the acknowledge status,
        // as in "S 51w-".
        bool ack = slave && slave->Address((done.value & 1) != 0);
        Record(I2cBusEvent::Address, done.value, ack);
        target_ = ack ? slave : nullptr;
        sticky_ |= ack ? kIte : kIte | kBed;
        ackNakSeen_ = !ack;
        break;
    }
    case Phase::WriteData: {
        if (LosesArbitration(position_ + 1, at))
            return;
        bool ack = target_ && target_->Write(done.value);
        ++position_;
        Record(I2cBusEvent::Data, done.value, ack);
        sticky_ |= ack ? kIte : kIte | kBed;
        ackNakSeen_ = !ack;
        break;
    }
    case Phase::ReadData: {
        // Nothing drives SDA without a slave: the byte reads all ones.
        bool ack = !(icr_ & kAckNak);
        uint8_t byte = target_ ? target_->Read(ack) : 0xFF;
        ++position_;
        idbr_ = byte;
        Record(I2cBusEvent::Data, byte, ack);
        sticky_ |= kIrf;
        ackNakSeen_ = !ack;
        break;
    }
    }
    // STOP is looked at when the byte ends, whatever its acknowledge.
    if (icr_ & kStop)
        SendStop();
}

void TwsiModel::SendStop()
{
    Record(I2cBusEvent::Stop);
    if (target_)
        target_->Stop();
    target_ = nullptr;
    master_ = false;
    reading_ = false;
    position_ = 0;
}

void TwsiModel::Release()
{
    // X is traced only if the unit had the bus or a byte in flight, so disabling an idle unit
    // leaves the trace alone.
    if (master_ || pending_.phase != Phase::None)
        Record(I2cBusEvent::Released);
    if (target_)
        target_->Stop();
    target_ = nullptr;
    master_ = false;
    reading_ = false;
    waitingForBus_ = false;
    position_ = 0;
    pending_ = Pending{};
}

void TwsiModel::UnitReset()
{
    // A unit reset ends the transfer and clears the data buffer and the
    // load counts (software keeps +0x28 across it); ISR's sticky bits stay
    // until software clears them, and ISAR keeps the unit's own address.
    Release();
    icr_ &= ~kTb;
    idbr_ = 0;
    loadCount_ = kLoadCountReset;
    ackNakSeen_ = false;
}

void TwsiModel::FullReset()
{
    Release();
    icr_ = 0;
    sticky_ = 0;
    idbr_ = 0;
    isar_ = 0;
    loadCount_ = kLoadCountReset;
    ackNakSeen_ = false;
    UpdateIrq();
}

bool TwsiModel::OtherMasterEarly(uint64_t now) const
{
    // EBB alone is shown from otherEbbFrom_ until the other master's address is out at
    // otherIbbFrom_. With all three times at 0, both windows are empty.
    return now >= otherEbbFrom_ && now < otherUntil_ && now < otherIbbFrom_;
}

bool TwsiModel::OtherMasterBusy(uint64_t now) const
{
    return now >= otherIbbFrom_ && now < otherUntil_;
}

void TwsiModel::Record(I2cBusEvent::Kind kind, uint8_t value, bool ack)
{
    // Once 65,536 events are stored, the next push drops 32,768 of the oldest, so the trace may
    // then start mid-transaction.
    if (trace_.size() >= kTraceLimit)
        trace_.erase(trace_.begin(), trace_.begin() + kTraceLimit / 2);
    trace_.push_back({kind, value, ack});
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

uint64_t TwsiModel::NowNs()
{
    // The static UnitRef is shared by every TwsiModel; without the timer unit, hosted clock time
    // is used instead.
    static UnitRef<TimerModel> timerUnit{"TIMER_U1"};
    std::lock_guard lock(BusLock());
    TimerModel *timer = timerUnit.Get();
    if (!timer)
        return clock::NowNs();
    uint32_t count = timer->Value(0);
    // Unsigned subtraction makes a wrap count forward: 0xFFFFFFF0 to 0x10 adds 32. A step back
    // gives a delta of 2^31 or more, which adds nothing and just rebases lastCount_.
    uint32_t delta = count - lastCount_;
    // A counter set back by a test restarts the count from there.
    if (timeStarted_ && delta < 0x80000000u)
        counts_ += delta;
    timeStarted_ = true;
    lastCount_ = count;
    // Counts become nanoseconds at 4000/13 each, so 13 counts give 4,000 ns, as
    // TimeFollowsTheSocTimer checks.
    return counts_ * kNsPerCountNum / kNsPerCountDen;
}

uint64_t TwsiModel::ByteNs()
{
    std::lock_guard lock(BusLock());
    return ByteNsAt(icr_);
}

// ---------------------------------------------------------------------------
// Test controls
// ---------------------------------------------------------------------------

void TwsiModel::AttachSlave(uint8_t address, std::shared_ptr<I2cSlave> slave)
{
    std::lock_guard lock(BusLock());
    // Only the low 7 bits key the map, so 0xC8 and 0x48 name the same slave.
    slaves_[uint8_t(address & 0x7F)] = std::move(slave);
}

void TwsiModel::DetachSlave(uint8_t address)
{
    std::lock_guard lock(BusLock());
    slaves_.erase(uint8_t(address & 0x7F));
}

std::shared_ptr<I2cSlave> TwsiModel::Slave(uint8_t address)
{
    std::lock_guard lock(BusLock());
    auto it = slaves_.find(uint8_t(address & 0x7F));
    return it == slaves_.end() ? nullptr : it->second;
}

void TwsiModel::SecondMasterHolds(uint64_t ns)
{
    std::lock_guard lock(BusLock());
    // The other master's EBB starts now, and its IBB follows one standard-mode byte later, when
    // its address is out.
    uint64_t now = NowNs();
    otherEbbFrom_ = now;
    otherIbbFrom_ = now + ByteNsAtHz(kStandardHz);
    otherUntil_ = now + ns;
}

void TwsiModel::SecondMasterWins(unsigned position, uint64_t holdNs, unsigned times)
{
    std::lock_guard lock(BusLock());
    arbitration_ = {position, holdNs, times};
}

void TwsiModel::SecondMasterLeaves()
{
    std::lock_guard lock(BusLock());
    arbitration_ = Arbitration{};
    // Zero times leave both windows empty, so ISR shows neither IBB nor EBB.
    otherEbbFrom_ = otherIbbFrom_ = otherUntil_ = 0;
}

std::vector<I2cBusEvent> TwsiModel::Trace()
{
    std::lock_guard lock(BusLock());
    return trace_;
}

std::string TwsiModel::TraceText()
{
    // Formatting works on a copy taken under the lock, so the lock is not held while building the
    // text.
    return FormatI2cTrace(Trace());
}

void TwsiModel::ClearTrace()
{
    std::lock_guard lock(BusLock());
    trace_.clear();
}

unsigned TwsiModel::StartRequests()
{
    std::lock_guard lock(BusLock());
    return startRequests_;
}

unsigned TwsiModel::UnitResets()
{
    std::lock_guard lock(BusLock());
    return unitResets_;
}

// Reads state directly, without the clock check, Settle or unknown-register errors; asking for ISR
// still moves the model's time through NowNs.
uint32_t TwsiModel::Register(uint32_t offset)
{
    std::lock_guard lock(BusLock());
    switch (offset) {
    case kIdbr:
        return idbr_;
    case kIcr:
        return icr_;
    case kIsr:
        return Isr(NowNs());
    case kIsar:
        return isar_;
    case kLoadCount:
        return loadCount_;
    default:
        return 0;
    }
}

void TwsiModel::RaiseStatus(uint32_t bits)
{
    std::lock_guard lock(BusLock());
    // Only the bits in kSticky are kept, which the tests see as 0x7F0.
    sticky_ |= bits & kSticky;
    UpdateIrq();
}

} // namespace hosted::board
