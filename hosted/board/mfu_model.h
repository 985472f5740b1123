// Device models of the fast-Ethernet unit (MFU): the MAC with its SMI, port status, interrupt and DMA engines, the PHY on its SMI, and the wire it sends to and receives from.
#pragma once

#include <hosted/board.h>
#include <hosted/records.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hosted::board {

// Register map of the MAC (32-bit registers).
namespace mfu {
constexpr uint32_t kUnit = 43;

constexpr uint32_t kPhyAddress = 0x000;     // three 5-bit PHY addresses, index i at bits 5i..5i+4
constexpr uint32_t kSmi = 0x010;            // serial management interface
constexpr uint32_t kPortConfig = 0x400;
constexpr uint32_t kPortConfigExt = 0x408;
constexpr uint32_t kPortStatus = 0x418;     // read-only, follows the PHY
constexpr uint32_t kSdmaConfig = 0x440;
constexpr uint32_t kSdmaCommand = 0x448;    // command strobes
constexpr uint32_t kCause = 0x450;          // interrupt cause; a write ANDs (0 clears a bit)
constexpr uint32_t kCauseExt = 0x454;
constexpr uint32_t kMask = 0x458;
constexpr uint32_t kFirstRx = 0x480;
constexpr uint32_t kCurrentRx = 0x4A0;
constexpr uint32_t kCurrentTx = 0x4E4;

// Reset values.
constexpr uint32_t kPhyAddressReset = 0x00000000;
constexpr uint32_t kPortConfigReset = 0x00000000;
constexpr uint32_t kPortConfigExtReset = 0x00000000;
constexpr uint32_t kSdmaConfigReset = 0x00000000;

// SMI bits.
constexpr uint32_t kSmiData = 0xFFFF;
constexpr uint32_t kSmiPhyShift = 16;
constexpr uint32_t kSmiRegShift = 21;
constexpr uint32_t kSmiRead = 1u << 26;
constexpr uint32_t kSmiValid = 1u << 27;
constexpr uint32_t kSmiBusy = 1u << 28;

// Port configuration: bit 0 enables the port.
constexpr uint32_t kPortEnable = 1u << 0;

// Port status.
constexpr uint32_t kStatus100 = 1u << 0;
constexpr uint32_t kStatusFullDuplex = 1u << 1;
constexpr uint32_t kStatusLinkUp = 1u << 3;

// SDMA command strobes: a write starts what its set bits ask; only the two
// abort bits read back, while the abort is in progress.
constexpr uint32_t kEnableRx = 1u << 7;
constexpr uint32_t kAbortRx = 1u << 15;
constexpr uint32_t kStartTx = 1u << 23;
constexpr uint32_t kAbortTx = 1u << 31;

// Cause bits.
constexpr uint32_t kCauseRx = 1u << 0;
constexpr uint32_t kCauseTx = 1u << 8;
constexpr uint32_t kCauseRxResource = 1u << 9; // a frame arrived with no free descriptor
constexpr uint32_t kCausePortStatus = 1u << 28;

// Descriptors: 16 bytes, little-endian, in RAM.
constexpr uint32_t kDescCmdStatus = 0;
constexpr uint32_t kDescRxByteCount = 4; // u16, written by the DMA
constexpr uint32_t kDescBufferSize = 6;  // u16: rx buffer size / tx byte count
constexpr uint32_t kDescBuffer = 8;
constexpr uint32_t kDescNext = 12;
constexpr uint32_t kOwnedByDma = 1u << 31;
constexpr uint32_t kDescInterrupt = 1u << 23; // raise the cause bit when done
constexpr uint32_t kDescFirst = 1u << 17;
constexpr uint32_t kDescLast = 1u << 16;
constexpr uint32_t kDescError = 1u << 15;     // error summary
// Receive: the frame starts this far into the buffer, and the byte count
// includes those bytes and the frame check sequence.
constexpr uint32_t kRxPad = 2;
constexpr uint32_t kFcs = 4;
// The DMA gives up on a ring after this many descriptors in one walk.
constexpr unsigned kMaxWalk = 256;
} // namespace mfu

// ---------------------------------------------------------------------------
// The PHY
// ---------------------------------------------------------------------------

// Register map of the PHY (16-bit registers on the SMI).
namespace phy {
constexpr uint32_t kControl = 0;
constexpr uint32_t kStatus = 1;
constexpr uint32_t kId1 = 2;
constexpr uint32_t kId2 = 3;
constexpr uint32_t kAdvertise = 4;
constexpr uint32_t kPartner = 5;
constexpr uint32_t kSpecificControl = 16;
constexpr uint32_t kPowerControl = 17;   // bit 13: energy-detect power-down
constexpr uint32_t kSpecificStatus = 18;

constexpr uint16_t kSoftReset = 1u << 15;
constexpr uint16_t kEnergyDetect = 1u << 13;
constexpr uint16_t kControlReset = 0x3100;   // autonegotiation, 100 Mb/s, full duplex
constexpr uint16_t kStatusReset = 0x7849;    // abilities, extended capabilities
constexpr uint16_t kStatusLink = 1u << 2;
constexpr uint16_t kStatusAnDone = 1u << 5;
constexpr uint16_t kIdentity1 = 0x0D50;
constexpr uint16_t kIdentity2 = 0x5C31;
constexpr uint16_t kAdvertiseReset = 0x01E1;
constexpr uint16_t kPartnerUp = 0x45E1;
// What every register reads while the reset line holds the PHY.
constexpr uint16_t kHeldReads = 0xFFFF;
} // namespace phy

// A 10/100 PHY: 32 registers, soft reset that clears itself after a number
// of reads of the control register, link state a test or the board drives,
// and a reset line (from the CPLD) that holds it: every register then
// reads 0xFFFF, writes are lost and the link is down.  Leaving reset puts
// every register back to its reset value.
class PhyModel {
public:
    PhyModel();

    uint16_t Read(unsigned reg);
    void Write(unsigned reg, uint16_t value);

    // The cable: link up at 100 or 10 Mb/s, full or half duplex.
    void SetLink(bool up, bool fast = true, bool fullDuplex = true);
    // The reset line.
    void HoldInReset(bool held);
    bool HeldInReset() const;
    // A soft reset reads back set on this many reads of the control
    // register (default 1); UINT32_MAX never finishes.
    void SetSoftResetReads(uint32_t reads);
    // Makes it answer nothing (registers read 0xFFFF, as with no PHY).
    void SetAbsent(bool absent);

    // What the MAC's port status shows.
    bool LinkUp() const;
    bool Fast() const;
    bool FullDuplex() const;

    // A register as held, without side effects.
    uint16_t Register(unsigned reg) const;
    unsigned SoftResets() const;

    // Called (with the bus lock held) whenever what LinkUp/Fast/FullDuplex
    // say may have changed.
    void OnChange(std::function<void()> notify);

private:
    void ResetRegisters();
    void Changed();

    std::array<uint16_t, 32> regs_{};
    bool cable_ = false;
    bool fast_ = true;
    bool full_ = true;
    bool held_ = false;
    bool absent_ = false;
    uint32_t resetReads_ = 1;
    uint32_t resetLeft_ = 0;
    unsigned softResets_ = 0;
    std::function<void()> notify_;
};

// ---------------------------------------------------------------------------
// The wire
// ---------------------------------------------------------------------------

// What the MAC sends and receives: a FIFO of frames waiting to be received
// (without the frame check sequence, which the MAC appends), a record of
// the latest frames sent, and an optional capture file (pcap, Ethernet link type)
// with every frame of both directions as it appears on the wire: a frame to
// receive when it is injected, a frame sent when the MAC sends it.  Safe
// from any thread (the bus lock).
class EthernetWire {
public:
    EthernetWire();
    ~EthernetWire();

    void Inject(std::vector<uint8_t> frame);
    size_t Waiting() const;
    // The latest frames sent (the record keeps the latest entries only),
    // and how many were sent since start or the last ClearTransmitted.
    std::vector<std::vector<uint8_t>> Transmitted() const;
    size_t TransmittedCount() const;
    void ClearTransmitted();

    // Starts writing every frame to a capture file at path (replaced);
    // false with *error set when it cannot be opened.
    bool StartCapture(const std::string &path, std::string *error = nullptr);
    void StopCapture();
    bool Capturing() const;

    // MAC side, with the bus lock held.
    bool Front(std::vector<uint8_t> *frame) const;
    void PopFront();
    void Sent(const std::vector<uint8_t> &frame);

private:
    void Capture(const std::vector<uint8_t> &frame);

    std::deque<std::vector<uint8_t>> rx_;
    RecentRecords<std::vector<uint8_t>> tx_;
    struct Recorder;
    std::unique_ptr<Recorder> recorder_;
};

// ---------------------------------------------------------------------------
// The MAC
// ---------------------------------------------------------------------------

// One received descriptor as a test wants the DMA to have completed it,
// whatever the wire held (for descriptors real hardware rarely produces).
struct RawCompletion {
    uint32_t status;              // written to the command/status word (bit 31 cleared)
    uint16_t byteCount;           // written to the byte count
    std::vector<uint8_t> buffer;  // copied to the start of the buffer (at most the buffer size)
};

// The fast-Ethernet MAC.  The SMI reaches the PHYs attached to it (an
// address without one reads 0xFFFF): an access is busy for a number of
// reads of the SMI register (default 0: done at the first look).  The SDMA
// abort bits read back for a number of reads (default 1).  The port status
// follows the PHY at the address of PHY index 0, and a change of it raises
// cause bit 28.  The interrupt line is a level: any cause bit whose mask
// bit is set.
//
// The DMA engines run when a register is accessed and when Pump() is
// called, never on their own, so tests decide when frames move.  Transmit
// walks the ring from the current transmit descriptor while the DMA owns
// it, after a start strobe; receive takes frames from the wire into owned
// descriptors from the current receive descriptor while receive is enabled,
// the port is enabled and the link is up: the frame 2 bytes into the
// buffer, its check sequence after it, byte count = frame + 6.  A frame
// larger than the buffer completes its descriptor with the error bit and is
// dropped.  While the unit's clock is off or held in reset the registers
// read 0 and writes are lost.
// The module's PHY sits at SMI address 31; its reset input is the CPLD's
// PHY reset line.
class MfuModel : public Model {
public:
    static constexpr uint8_t kBoardPhy = 31;

    // With its PHY at address 31.
    MfuModel();
    ~MfuModel() override;

    uint32_t Read(uint32_t offset, unsigned width) override;
    void Write(uint32_t offset, uint32_t value, unsigned width) override;
    void Reset() override;

    void AttachPhy(uint8_t address, std::shared_ptr<PhyModel> phy);
    std::shared_ptr<PhyModel> Phy(uint8_t address);
    EthernetWire &Wire() { return wire_; }

    // Runs both DMA engines now.
    void Pump();
    // Stops the transmit DMA (descriptors stay owned) until released.
    void StallTransmit(bool stalled);
    // Completes the current receive descriptor as given, if the DMA owns it
    // (false otherwise), and raises the receive cause.
    bool CompleteRaw(const RawCompletion &completion);

    void SetSmiBusyReads(uint32_t reads);
    // Keeps the SMI busy for good (no access ever starts) while set.
    void HoldSmiBusy(bool held);
    void SetAbortReads(uint32_t reads);

    // -- What happened ------------------------------------------------------------
    uint32_t Register(uint32_t offset) const;
    unsigned SmiCommands() const;
    unsigned SdmaResets() const;
    unsigned TxStarts() const;
    bool IrqAsserted() const;

protected:
    void OnAttach(bool attached) override;

private:
    void WireResetLine();
    bool Running() const;
    uint32_t PortStatus() const;
    uint32_t ReadSmi();
    void WriteSmi(uint32_t value);
    void WriteCommand(uint32_t value);
    void RunTransmit();
    void RunReceive();
    void Raise(uint32_t bits);
    void UpdatePortStatus();
    void UpdateIrq();
    std::shared_ptr<PhyModel> PhyAt(uint32_t address) const;

    uint32_t phyAddress_ = mfu::kPhyAddressReset;
    uint32_t portConfig_ = mfu::kPortConfigReset;
    uint32_t portConfigExt_ = mfu::kPortConfigExtReset;
    uint32_t sdmaConfig_ = mfu::kSdmaConfigReset;
    uint32_t cause_ = 0;
    uint32_t causeExt_ = 0;
    uint32_t mask_ = 0;
    uint32_t firstRx_ = 0;
    uint32_t currentRx_ = 0;
    uint32_t currentTx_ = 0;
    uint32_t portStatus_ = 0;

    // SMI access in progress.
    uint32_t smi_ = 0;
    uint32_t smiLeft_ = 0;
    bool smiPending_ = false;
    bool smiHeld_ = false;
    uint32_t smiBusyReads_ = 0;

    // SDMA.
    bool rxEnabled_ = false;
    bool txRequested_ = false;
    bool txStalled_ = false;
    uint32_t abort_ = 0;
    uint32_t abortLeft_ = 0;
    uint32_t abortReads_ = 1;

    bool irq_ = false;
    bool resetWired_ = false;
    unsigned smiCommands_ = 0;
    unsigned sdmaResets_ = 0;
    unsigned txStarts_ = 0;

    std::array<std::shared_ptr<PhyModel>, 32> phys_{};
    EthernetWire wire_;
};

} // namespace hosted::board
