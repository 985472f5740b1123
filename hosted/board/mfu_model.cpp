// Device models of the fast-Ethernet unit: the MAC's registers, SMI and DMA engines, the PHY and the wire with its capture file.
#include "mfu_model.h"

#include <hosted/clock.h>
#include <hosted/physmem.h>

#include "board_internal.h"
#include "clocks_model.h"
#include "cpld_model.h"

#include <pcap/pcap.h>
#include <zlib.h>

#include <atomic>
#include <cstring>

namespace hosted::board {

namespace {

// The frame check sequence the MAC appends: CRC-32 (IEEE 802.3), least
// significant byte first.
uint32_t Crc32(const std::vector<uint8_t> &data)
{
    // Seeds zlib's CRC with its own initial value and runs it over the whole frame. RunReceive
    // appends the result low byte first.
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
}

// ok is sticky: once a read has failed, later calls skip the RAM access and return 0. A run of
// descriptor reads therefore needs only one check at the end.
uint32_t RamWord(uint32_t phys, unsigned width, bool *ok)
{
    uint32_t value = 0;
    *ok = *ok && phys::ReadRam(phys, &value, width);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------
// PHY
// ---------------------------------------------------------------------------

PhyModel::PhyModel()
{
    ResetRegisters();
}

void PhyModel::ResetRegisters()
{
    // Zeroes every register, then loads the reset values. Setting resetLeft_ to 0 ends any soft
    // reset that is still counting down.
    regs_.fill(0);
    regs_[phy::kControl] = phy::kControlReset;
    regs_[phy::kStatus] = phy::kStatusReset;
    regs_[phy::kId1] = phy::kIdentity1;
    regs_[phy::kId2] = phy::kIdentity2;
    regs_[phy::kAdvertise] = phy::kAdvertiseReset;
    resetLeft_ = 0;
}

uint16_t PhyModel::Register(unsigned reg) const
{
    std::lock_guard lock(BusLock());
    if (reg >= regs_.size())
        return 0;
    uint16_t value = regs_[reg];
    // The link and auto-negotiation-done bits are not stored. They are computed from LinkUp at
    // each read, so the cable, the reset hold and absence all show at once.
    if (reg == phy::kStatus) {
        value &= ~(phy::kStatusLink | phy::kStatusAnDone);
        if (LinkUp())
            value |= phy::kStatusLink | phy::kStatusAnDone;
    } else if (reg == phy::kPartner) {
        // The partner register likewise reads kPartnerUp only while the link is up, whatever was
        // stored.
        value = LinkUp() ? phy::kPartnerUp : 0;
    }
    return value;
}

uint16_t PhyModel::Read(unsigned reg)
{
    std::lock_guard lock(BusLock());
    // A PHY held in reset, an absent PHY and registers beyond the file all read kHeldReads, and
    // the countdown does not step.
    if (held_ || absent_ || reg >= regs_.size())
        return phy::kHeldReads;
    uint16_t value = Register(reg);
    // The soft-reset bit reads set until the reset is done, then clears.
    if (reg == phy::kControl && resetLeft_ > 0) {
        // The value is taken before the countdown steps. With resetReads_ 2, the first two reads
        // after the reset show the bit set and the third shows it clear. UINT32_MAX never counts
        // down, so the PHY stays in soft reset.
        if (resetLeft_ != UINT32_MAX)
            --resetLeft_;
        if (resetLeft_ == 0)
            regs_[phy::kControl] &= ~phy::kSoftReset;
    }
    return value;
}

void PhyModel::Write(unsigned reg, uint16_t value)
{
    std::lock_guard lock(BusLock());
    // Writes are dropped in the same cases in which reads return kHeldReads.
    if (held_ || absent_ || reg >= regs_.size())
        return;
    switch (reg) {
    case phy::kStatus:
    case phy::kId1:
    case phy::kId2:
    case phy::kPartner:
        return; // read-only
    case phy::kControl:
        regs_[reg] = value;
        // The other control bits are stored as written. A soft reset is counted and starts the
        // countdown, and with resetReads_ 0 it clears the bit at once. It does not reload the
        // other registers.
        if (value & phy::kSoftReset) {
            ++softResets_;
            resetLeft_ = resetReads_;
            if (resetLeft_ == 0)
                regs_[reg] &= ~phy::kSoftReset;
        }
        return;
    default:
        regs_[reg] = value;
    }
}

void PhyModel::SetLink(bool up, bool fast, bool fullDuplex)
{
    std::lock_guard lock(BusLock());
    // Speed and duplex are stored even with the cable out. They only show while LinkUp holds.
    cable_ = up;
    fast_ = fast;
    full_ = fullDuplex;
    // The callback runs with the bus lock held.
    Changed();
}

void PhyModel::HoldInReset(bool held)
{
    std::lock_guard lock(BusLock());
    // An unchanged hold returns without calling the callback, so only real transitions reach the
    // MAC.
    if (held_ == held)
        return;
    held_ = held;
    // Leaving reset starts the PHY from its reset values.
    if (!held)
        ResetRegisters();
    Changed();
}

bool PhyModel::HeldInReset() const
{
    std::lock_guard lock(BusLock());
    return held_;
}

void PhyModel::SetSoftResetReads(uint32_t reads)
{
    std::lock_guard lock(BusLock());
    resetReads_ = reads;
}

void PhyModel::SetAbsent(bool absent)
{
    std::lock_guard lock(BusLock());
    absent_ = absent;
    Changed();
}

bool PhyModel::LinkUp() const
{
    // Takes no lock itself. In this file it is always called with the bus lock held.
    return cable_ && !held_ && !absent_;
}

bool PhyModel::Fast() const
{
    return fast_;
}

bool PhyModel::FullDuplex() const
{
    return full_;
}

unsigned PhyModel::SoftResets() const
{
    std::lock_guard lock(BusLock());
    return softResets_;
}

void PhyModel::OnChange(std::function<void()> notify)
{
    std::lock_guard lock(BusLock());
    // Passing nullptr removes the callback. The MAC does this before it detaches a PHY and when it
    // is destroyed.
    notify_ = std::move(notify);
}

void PhyModel::Changed()
{
    if (notify_)
        notify_();
}

// ---------------------------------------------------------------------------
// Wire
// ---------------------------------------------------------------------------

struct EthernetWire::Recorder {
    // Owns the libpcap handles. The dumper is closed before the handle it was opened from.
    pcap_t *pcap = nullptr;
    pcap_dumper_t *dumper = nullptr;

    ~Recorder()
    {
        if (dumper)
            pcap_dump_close(dumper);
        if (pcap)
            pcap_close(pcap);
    }
};

EthernetWire::EthernetWire() = default;
EthernetWire::~EthernetWire() = default;

void EthernetWire::Inject(std::vector<uint8_t> frame)
{
    std::lock_guard lock(BusLock());
    // Injected frames are captured when they reach the wire, not when the MAC takes them.
    Capture(frame);
    rx_.push_back(std::move(frame));
}

size_t EthernetWire::Waiting() const
{
    std::lock_guard lock(BusLock());
    return rx_.size();
}

std::vector<std::vector<uint8_t>> EthernetWire::Transmitted() const
{
    std::lock_guard lock(BusLock());
    return tx_.ToVector();
}

size_t EthernetWire::TransmittedCount() const
{
    std::lock_guard lock(BusLock());
    return tx_.count();
}

void EthernetWire::ClearTransmitted()
{
    std::lock_guard lock(BusLock());
    tx_.clear();
}

bool EthernetWire::StartCapture(const std::string &path, std::string *error)
{
    auto recorder = std::make_unique<Recorder>();
    // A dead handle with Ethernet link type and a 65535-byte snap length only serves to write a
    // file. The file is opened before the bus lock is taken.
    recorder->pcap = pcap_open_dead(DLT_EN10MB, 65535);
    if (recorder->pcap)
        recorder->dumper = pcap_dump_open(recorder->pcap, path.c_str());
    if (!recorder->dumper) {
        if (error)
            *error = recorder->pcap ? pcap_geterr(recorder->pcap) : "cannot open a capture";
        return false;
    }
    std::lock_guard lock(BusLock());
    // Replacing a running capture destroys the old recorder here, which closes its file.
    recorder_ = std::move(recorder);
    return true;
}

void EthernetWire::StopCapture()
{
    // old is declared before the guard, so it is destroyed after the lock is released, and the
    // file closes outside the bus lock.
    std::unique_ptr<Recorder> old;
    std::lock_guard lock(BusLock());
    old = std::move(recorder_);
}

bool EthernetWire::Capturing() const
{
    std::lock_guard lock(BusLock());
    return recorder_ != nullptr;
}

// Copies the head frame and leaves it queued. PopFront removes it only once RunReceive has dealt
// with it, so a frame with no free descriptor keeps waiting.
bool EthernetWire::Front(std::vector<uint8_t> *frame) const
{
    std::lock_guard lock(BusLock());
    if (rx_.empty())
        return false;
    *frame = rx_.front();
    return true;
}

void EthernetWire::PopFront()
{
    std::lock_guard lock(BusLock());
    if (!rx_.empty())
        rx_.pop_front();
}

void EthernetWire::Sent(const std::vector<uint8_t> &frame)
{
    std::lock_guard lock(BusLock());
    Capture(frame);
    tx_.push_back(frame);
}

void EthernetWire::Capture(const std::vector<uint8_t> &frame)
{
    if (!recorder_)
        return;
    uint64_t ns = clock::NowNs();
    pcap_pkthdr header{};
    // Converts the clock's nanoseconds to seconds and microseconds: 1,500,002,000 ns gives 1 s and
    // 500,002 µs.
    header.ts.tv_sec = time_t(ns / 1000000000u);
    header.ts.tv_usec = suseconds_t(ns % 1000000000u / 1000u);
    // The whole frame is recorded, so the captured length equals the frame length.
    header.caplen = header.len = bpf_u_int32(frame.size());
    pcap_dump(reinterpret_cast<u_char *>(recorder_->dumper), &header, frame.data());
    // Flushing after each frame keeps the file complete up to the last frame while the capture
    // runs.
    pcap_dump_flush(recorder_->dumper);
}

// ---------------------------------------------------------------------------
// MAC
// ---------------------------------------------------------------------------

static const StandardModel g_mfu{"MFU", [] { return std::make_shared<MfuModel>(); }};

// The module carries one PHY, at SMI address 31, with no cable plugged in.
MfuModel::MfuModel()
{
    AttachPhy(kBoardPhy, std::make_shared<PhyModel>());
}

void MfuModel::OnAttach(bool attached)
{
    Model::OnAttach(attached);
    // Attaching tries to find the reset line at once. Read, Write and Pump try again for as long
    // as the CPLD is not there.
    if (attached)
        WireResetLine();
}

// The PHY's reset input is a line of the CPLD.  The CPLD is wired after
// this unit, so the line is found on first use.
void MfuModel::WireResetLine()
{
    // resetWired_ is set only once the CPLD is found. After that each call returns at once, so the
    // observer is installed only once.
    if (resetWired_)
        return;
    auto cpld = FindAs<CpldModel>("CPLD");
    if (!cpld)
        return;
    resetWired_ = true;
    // The observer captures this. The destructor removes it, so the CPLD cannot call into a
    // destroyed MAC.
    cpld->SetPhyResetObserver([this](bool held) {
        if (auto phy = PhyAt(kBoardPhy))
            phy->HoldInReset(held);
    });
}

MfuModel::~MfuModel()
{
    std::lock_guard lock(BusLock());
    // Removes both kinds of callback that capture this: the CPLD reset observer and each PHY's
    // change callback.
    if (resetWired_) {
        if (auto cpld = FindAs<CpldModel>("CPLD"))
            cpld->SetPhyResetObserver(nullptr);
    }
    for (auto &phy : phys_) {
        if (phy)
            phy->OnChange(nullptr);
    }
}

bool MfuModel::Running() const
{
    return UnitRunning(mfu::kUnit);
}

std::shared_ptr<PhyModel> MfuModel::PhyAt(uint32_t address) const
{
    // Only the low five bits address a PHY, which gives 32 slots: 0x3F selects 31.
    return phys_[address & 0x1F];
}

void MfuModel::AttachPhy(uint8_t address, std::shared_ptr<PhyModel> phy)
{
    std::lock_guard lock(BusLock());
    // The replaced PHY loses its callback, so its changes no longer reach this MAC.
    if (auto old = phys_[address & 0x1F])
        old->OnChange(nullptr);
    phys_[address & 0x1F] = phy;
    if (phy) {
        // The callback does nothing while the unit is stopped. Otherwise a link change updates the
        // port status, lets waiting frames in and recomputes the interrupt.
        phy->OnChange([this] {
            if (!Running())
                return;
            UpdatePortStatus();
            RunReceive();
            UpdateIrq();
        });
    }
    // Adding or removing a PHY can change the link at once, so the status and the interrupt are
    // recomputed here too.
    UpdatePortStatus();
    UpdateIrq();
}

std::shared_ptr<PhyModel> MfuModel::Phy(uint8_t address)
{
    std::lock_guard lock(BusLock());
    return PhyAt(address);
}

uint32_t MfuModel::PortStatus() const
{
    // Only the PHY selected by the low five bits of the PHY address register counts, and no PHY or
    // no link gives 0. Example: a fast, half-duplex link gives kStatusLinkUp | kStatus100.
    auto phy = PhyAt(phyAddress_ & 0x1F);
    if (!phy || !phy->LinkUp())
        return 0;
    return mfu::kStatusLinkUp | (phy->Fast() ? mfu::kStatus100 : 0) |
           (phy->FullDuplex() ? mfu::kStatusFullDuplex : 0);
}

void MfuModel::UpdatePortStatus()
{
    uint32_t status = PortStatus();
    // Only a change raises the port-status cause. The last value seen is kept in portStatus_.
    if (status != portStatus_) {
        portStatus_ = status;
        cause_ |= mfu::kCausePortStatus;
    }
}

void MfuModel::UpdateIrq()
{
    // SetIrq is called only when the level changes. The line is high while any cause bit is
    // unmasked.
    bool level = (cause_ & mask_) != 0;
    if (level != irq_) {
        irq_ = level;
        SetIrq(level);
    }
}

uint32_t MfuModel::Read(uint32_t offset, unsigned width)
{
    std::lock_guard lock(BusLock());
    WireResetLine();
    // While the unit's clock is off or the unit is in reset, reads return 0 and advance nothing.
    if (!Running()) {
        GuestError("read of 0x%03x while the unit's clock is off or in reset", offset);
        return 0;
    }
    // Sub-word accesses go to plain storage without running the engines or updating the interrupt.
    if (width != 4)
        return Model::Read(offset, width);
    // The status and both DMA engines advance before the register is read, so a polling driver
    // sees progress without any other trigger.
    UpdatePortStatus();
    RunTransmit();
    RunReceive();
    uint32_t value;
    switch (offset) {
    case mfu::kSmi:
        value = ReadSmi();
        break;
    // Reading the command register is what counts an abort down. With abortReads_ 1, the first
    // read after the abort shows the bits and the second reads 0. UINT32_MAX keeps them set.
    case mfu::kSdmaCommand:
        value = abort_;
        // The abort bits clear themselves once the abort is done.
        if (abortLeft_ != UINT32_MAX && abortLeft_ > 0 && --abortLeft_ == 0)
            abort_ = 0;
        break;
    default:
        // All other registers come from Register, which has no side effects.
        value = Register(offset);
    }
    UpdateIrq();
    return value;
}

// Has no side effects: kSmi shows the stored value without the busy countdown, and kSdmaCommand
// shows the abort bits without counting them down.
uint32_t MfuModel::Register(uint32_t offset) const
{
    std::lock_guard lock(BusLock());
    switch (offset) {
    case mfu::kPhyAddress: return phyAddress_;
    case mfu::kSmi: return smi_;
    case mfu::kPortConfig: return portConfig_;
    case mfu::kPortConfigExt: return portConfigExt_;
    case mfu::kPortStatus: return PortStatus();
    case mfu::kSdmaConfig: return sdmaConfig_;
    case mfu::kSdmaCommand: return abort_;
    case mfu::kCause: return cause_;
    case mfu::kCauseExt: return causeExt_;
    case mfu::kMask: return mask_;
    case mfu::kFirstRx: return firstRx_;
    case mfu::kCurrentRx: return currentRx_;
    case mfu::kCurrentTx: return currentTx_;
    default: return Model::Peek(offset, 4);
    }
}

void MfuModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    std::lock_guard lock(BusLock());
    WireResetLine();
    if (!Running()) {
        GuestError("write of 0x%08x to 0x%03x while the unit's clock is off or in reset", value, offset);
        return;
    }
    if (width != 4) {
        Model::Write(offset, value, width);
        return;
    }
    switch (offset) {
    // Only the low 15 bits of the PHY address register are kept.
    case mfu::kPhyAddress: phyAddress_ = value & 0x7FFF; break;
    case mfu::kSmi: WriteSmi(value); break;
    case mfu::kPortConfig: portConfig_ = value; break;
    case mfu::kPortConfigExt: portConfigExt_ = value; break;
    case mfu::kPortStatus: GuestError("write to the read-only port status"); break;
    case mfu::kSdmaConfig: sdmaConfig_ = value; break;
    case mfu::kSdmaCommand: WriteCommand(value); break;
    // Example: with cause_ at 0x5, writing 0xFFFFFFFE leaves 0x4.
    case mfu::kCause: cause_ &= value; break; // 0 clears a bit, 1 leaves it
    case mfu::kCauseExt: causeExt_ &= value; break;
    case mfu::kMask: mask_ = value; break;
    case mfu::kFirstRx: firstRx_ = value; break;
    case mfu::kCurrentRx: currentRx_ = value; break;
    case mfu::kCurrentTx: currentTx_ = value; break;
    default: Model::Write(offset, value, width);
    }
    // Any accepted word write may start a transfer or change the port and mask state, so the
    // engines run and the interrupt is recomputed after it.
    UpdatePortStatus();
    RunTransmit();
    RunReceive();
    UpdateIrq();
}

void MfuModel::Reset()
{
    std::lock_guard lock(BusLock());
    // Model::Reset runs with the bus lock held. Test settings survive the reset: the busy and
    // abort read counts, the SMI hold and the transmit stall. So do the counters, the PHYs and the
    // wire.
    Model::Reset();
    phyAddress_ = mfu::kPhyAddressReset;
    portConfig_ = mfu::kPortConfigReset;
    portConfigExt_ = mfu::kPortConfigExtReset;
    sdmaConfig_ = mfu::kSdmaConfigReset;
    cause_ = causeExt_ = mask_ = 0;
    firstRx_ = currentRx_ = currentTx_ = 0;
    smi_ = 0;
    smiPending_ = false;
    smiLeft_ = 0;
    rxEnabled_ = txRequested_ = false;
    abort_ = 0;
    abortLeft_ = 0;
    // portStatus_ takes the current status without raising the port-status cause, so a reset does
    // not itself signal a change.
    portStatus_ = PortStatus();
    // With cause_ cleared, this drops the interrupt if it was up.
    UpdateIrq();
}

// -- SMI ------------------------------------------------------------------------

uint32_t MfuModel::ReadSmi()
{
    // A held SMI reads busy with valid clear for as long as the hold lasts, and the countdown does
    // not step.
    if (smiHeld_)
        return (smi_ | mfu::kSmiBusy) & ~mfu::kSmiValid;
    if (smiPending_) {
        // Example: with smiBusyReads_ 2, the first two reads show busy and the third returns the
        // result and ends the access. UINT32_MAX never counts down.
        if (smiLeft_ > 0) {
            if (smiLeft_ != UINT32_MAX)
                --smiLeft_;
            return (smi_ | mfu::kSmiBusy) & ~mfu::kSmiValid;
        }
        smiPending_ = false;
    }
    return smi_;
}

void MfuModel::WriteSmi(uint32_t value)
{
    // A command written while an access is in progress is dropped and not counted.
    if (smiHeld_ || (smiPending_ && smiLeft_ > 0)) {
        GuestError("SMI command 0x%08x while an access is in progress", value);
        return;
    }
    ++smiCommands_;
    // The PHY address and register fields are five bits each.
    uint32_t address = (value >> mfu::kSmiPhyShift) & 0x1F;
    uint32_t reg = (value >> mfu::kSmiRegShift) & 0x1F;
    auto phy = PhyAt(address);
    // The PHY sees the access at once; the busy and valid bits tell the
    // driver when it is done.
    if (value & mfu::kSmiRead) {
        uint16_t data = phy ? phy->Read(reg) : phy::kHeldReads;
        // The read result replaces the data field. Busy is cleared here, and ReadSmi adds it back
        // while the countdown lasts. A missing PHY reads kHeldReads.
        smi_ = (value & ~(mfu::kSmiData | mfu::kSmiBusy)) | data | mfu::kSmiValid;
    } else {
        if (phy)
            phy->Write(reg, uint16_t(value & mfu::kSmiData));
        smi_ = value & ~(mfu::kSmiBusy | mfu::kSmiValid);
    }
    // With smiBusyReads_ 0, the next ReadSmi ends the access at once and shows the result.
    smiPending_ = true;
    smiLeft_ = smiBusyReads_;
}

void MfuModel::SetSmiBusyReads(uint32_t reads)
{
    std::lock_guard lock(BusLock());
    smiBusyReads_ = reads;
}

void MfuModel::HoldSmiBusy(bool held)
{
    std::lock_guard lock(BusLock());
    smiHeld_ = held;
}

unsigned MfuModel::SmiCommands() const
{
    std::lock_guard lock(BusLock());
    return smiCommands_;
}

// -- SDMA -------------------------------------------------------------------------

void MfuModel::WriteCommand(uint32_t value)
{
    // An abort wins over enable and start bits in the same write. It stops the engines it names
    // but leaves currentTx_ and currentRx_ where they are.
    if (value & (mfu::kAbortRx | mfu::kAbortTx)) {
        ++sdmaResets_;
        abort_ = value & (mfu::kAbortRx | mfu::kAbortTx);
        abortLeft_ = abortReads_;
        // With abortReads_ 0 the abort is done at once, and the bits never read set.
        if (abortLeft_ == 0)
            abort_ = 0;
        if (value & mfu::kAbortRx)
            rxEnabled_ = false;
        if (value & mfu::kAbortTx)
            txRequested_ = false;
        return;
    }
    // Enable and start are sticky flags. Each stays set until an abort, a reset or a descriptor
    // outside RAM, and transmit also ends at a descriptor the DMA does not own.
    if (value & mfu::kEnableRx)
        rxEnabled_ = true;
    if (value & mfu::kStartTx) {
        ++txStarts_;
        txRequested_ = true;
    }
}

void MfuModel::SetAbortReads(uint32_t reads)
{
    std::lock_guard lock(BusLock());
    abortReads_ = reads;
}

unsigned MfuModel::SdmaResets() const
{
    std::lock_guard lock(BusLock());
    return sdmaResets_;
}

unsigned MfuModel::TxStarts() const
{
    std::lock_guard lock(BusLock());
    return txStarts_;
}

void MfuModel::Raise(uint32_t bits)
{
    // Only sets the bits. Callers update the interrupt afterwards.
    cause_ |= bits;
}

void MfuModel::RunTransmit()
{
    // kMaxWalk bounds one run, so a ring in which the DMA owns every descriptor cannot loop
    // forever; the rest waits for the next run. A stall keeps txRequested_ set, so the ring
    // resumes after StallTransmit(false).
    for (unsigned walked = 0; txRequested_ && !txStalled_ && walked < mfu::kMaxWalk; ++walked) {
        bool ok = true;
        uint32_t desc = currentTx_;
        uint32_t cmd = RamWord(desc + mfu::kDescCmdStatus, 4, &ok);
        // A descriptor outside RAM stops transmit without touching the descriptor.
        if (!ok) {
            GuestError("transmit descriptor at 0x%08x is not in RAM", desc);
            txRequested_ = false;
            return;
        }
        if (!(cmd & mfu::kOwnedByDma)) {
            txRequested_ = false; // the ring is done
            return;
        }
        // The buffer size is a 16-bit field. The three reads share ok, so any one failing puts the
        // descriptor in error.
        uint32_t count = RamWord(desc + mfu::kDescBufferSize, 2, &ok);
        uint32_t buffer = RamWord(desc + mfu::kDescBuffer, 4, &ok);
        uint32_t next = RamWord(desc + mfu::kDescNext, 4, &ok);
        std::vector<uint8_t> frame(count);
        // A zero count or a buffer outside RAM gets the error bit, but the descriptor is still
        // handed back and the ring moves on.
        if (!ok || count == 0 || !phys::ReadRam(buffer, frame.data(), count)) {
            GuestError("transmit descriptor at 0x%08x: buffer 0x%08x, %u bytes, not in RAM", desc, buffer,
                       count);
            cmd |= mfu::kDescError;
        } else if ((portConfig_ & mfu::kPortEnable) && (PortStatus() & mfu::kStatusLinkUp)) {
            wire_.Sent(frame);
        }
        // The frame is gone (or lost with the link down); the descriptor is
        // the driver's again.
        std::atomic_thread_fence(std::memory_order_release);
        uint32_t done = cmd & ~mfu::kOwnedByDma;
        // Writing the status word without kOwnedByDma returns the descriptor to the driver, along
        // with kDescError if it was set.
        phys::WriteRam(desc + mfu::kDescCmdStatus, &done, 4);
        // kCauseTx is raised only for descriptors that ask for an interrupt.
        if (cmd & mfu::kDescInterrupt)
            Raise(mfu::kCauseTx);
        // The next link is followed as read, so the ring has whatever shape the driver linked.
        currentTx_ = next;
    }
}

void MfuModel::RunReceive()
{
    std::vector<uint8_t> frame;
    for (unsigned walked = 0; walked < mfu::kMaxWalk; ++walked) {
        // These conditions are checked again before each frame. A link drop or port disable part
        // way through stops the run and leaves the remaining frames on the wire.
        if (!rxEnabled_ || !(portConfig_ & mfu::kPortEnable) || !(PortStatus() & mfu::kStatusLinkUp) ||
            !wire_.Front(&frame))
            return;
        bool ok = true;
        uint32_t desc = currentRx_;
        uint32_t cmd = RamWord(desc + mfu::kDescCmdStatus, 4, &ok);
        if (!ok) {
            GuestError("receive descriptor at 0x%08x is not in RAM", desc);
            // A receive descriptor outside RAM disables receive until the driver enables it again.
            rxEnabled_ = false;
            return;
        }
        if (!(cmd & mfu::kOwnedByDma)) {
            // No free descriptor: the frame waits on the wire.
            Raise(mfu::kCauseRxResource);
            // kCauseRxResource is raised again on every run while the frame waits.
            return;
        }
        uint32_t size = RamWord(desc + mfu::kDescBufferSize, 2, &ok);
        uint32_t buffer = RamWord(desc + mfu::kDescBuffer, 4, &ok);
        uint32_t next = RamWord(desc + mfu::kDescNext, 4, &ok);
        // The status is rebuilt: the interrupt request is kept, ownership is cleared, and first
        // and last are set because each frame fills one descriptor.
        uint32_t status = (cmd & mfu::kDescInterrupt) | mfu::kDescFirst | mfu::kDescLast;
        uint16_t count = 0;
        // A frame of n bytes needs n + kRxPad + kFcs bytes of buffer. The buffer gets kRxPad zero
        // bytes, then the frame, then the CRC low byte first.
        uint32_t total = uint32_t(frame.size()) + mfu::kRxPad + mfu::kFcs;
        std::vector<uint8_t> bytes(mfu::kRxPad, 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        uint32_t fcs = Crc32(frame);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(fcs >> (8 * i)));
        // A frame too long for the buffer, or a buffer outside RAM, still uses up the descriptor.
        // The descriptor comes back with the error bit and a count of 0, and the frame leaves the
        // wire.
        if (!ok || total > size || !phys::WriteRam(buffer, bytes.data(), total)) {
            status |= mfu::kDescError; // too long for the buffer: dropped
        } else {
            count = uint16_t(total);
        }
        // The count is written before the status, and the release fence keeps that order. A driver
        // that sees the descriptor as its own therefore finds the count and the data in place.
        phys::WriteRam(desc + mfu::kDescRxByteCount, &count, 2);
        std::atomic_thread_fence(std::memory_order_release);
        phys::WriteRam(desc + mfu::kDescCmdStatus, &status, 4);
        wire_.PopFront();
        if (cmd & mfu::kDescInterrupt)
            Raise(mfu::kCauseRx);
        currentRx_ = next;
    }
}

// Runs the same steps a register access would, so the unit makes progress while the guest is not
// accessing it.
void MfuModel::Pump()
{
    std::lock_guard lock(BusLock());
    WireResetLine();
    if (!Running())
        return;
    UpdatePortStatus();
    RunTransmit();
    RunReceive();
    UpdateIrq();
}

void MfuModel::StallTransmit(bool stalled)
{
    std::lock_guard lock(BusLock());
    txStalled_ = stalled;
}

// Delivers a caller-built completion to the current receive descriptor, without the wire, the link
// or the unit's running state. Returns false with nothing changed when the descriptor is outside
// RAM or not owned by the DMA.
bool MfuModel::CompleteRaw(const RawCompletion &completion)
{
    std::lock_guard lock(BusLock());
    bool ok = true;
    uint32_t desc = currentRx_;
    uint32_t cmd = RamWord(desc + mfu::kDescCmdStatus, 4, &ok);
    if (!ok || !(cmd & mfu::kOwnedByDma))
        return false;
    uint32_t size = RamWord(desc + mfu::kDescBufferSize, 2, &ok);
    uint32_t buffer = RamWord(desc + mfu::kDescBuffer, 4, &ok);
    uint32_t next = RamWord(desc + mfu::kDescNext, 4, &ok);
    // The data is cut to the descriptor's buffer size, but byteCount is written as given.
    uint32_t n = uint32_t(std::min<size_t>(completion.buffer.size(), size));
    if (!ok || (n && !phys::WriteRam(buffer, completion.buffer.data(), n)))
        return false;
    phys::WriteRam(desc + mfu::kDescRxByteCount, &completion.byteCount, 2);
    std::atomic_thread_fence(std::memory_order_release);
    // Ownership is cleared whatever the completion's status says. kCauseRx is raised even when the
    // descriptor's interrupt bit is not set.
    uint32_t status = completion.status & ~mfu::kOwnedByDma;
    phys::WriteRam(desc + mfu::kDescCmdStatus, &status, 4);
    Raise(mfu::kCauseRx);
    currentRx_ = next;
    UpdateIrq();
    return true;
}

bool MfuModel::IrqAsserted() const
{
    std::lock_guard lock(BusLock());
    // The level last passed to SetIrq.
    return irq_;
}

} // namespace hosted::board
