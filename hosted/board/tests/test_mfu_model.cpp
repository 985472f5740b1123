// Tests of the fast-Ethernet models through the bus: SMI timing and the PHY, port status and the interrupt, SDMA strobes, both DMA engines on descriptors in RAM, and the wire's capture file.
#include <hosted/board.h>
#include <hosted/oal.h>
#include <hosted/physmem.h>

#include <gtest/gtest.h>

#include "../cpld_model.h"
#include "../mfu_model.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace hosted::board;

namespace {

// The unit as numbers of the SoC's memory map.
constexpr uint32_t kMfu = 0xC0800000;
// Port status reads bit 3 for link, bit 1 for full duplex and bit 0 for fast, per the cases in the
// port status test.
constexpr uint32_t kPhyAddr = kMfu + 0x000;
constexpr uint32_t kSmi = kMfu + 0x010;
constexpr uint32_t kPortConfig = kMfu + 0x400;
constexpr uint32_t kPortStatus = kMfu + 0x418;
constexpr uint32_t kCommand = kMfu + 0x448;
constexpr uint32_t kCause = kMfu + 0x450;
constexpr uint32_t kMask = kMfu + 0x458;
constexpr uint32_t kCurrentRx = kMfu + 0x4A0;
constexpr uint32_t kCurrentTx = kMfu + 0x4E4;
// The PMUA register that gates unit 43: 0x9 runs it, and NoLinkOrClockNoReceive writes 0x0 to stop
// it.
constexpr uint32_t kMfuClock = 0xD4282800 + 0xFC;
constexpr int kIrq = 22;

// SMI command: PHY 31, register reg, read.
constexpr uint32_t SmiRead(uint32_t reg, uint32_t phy = 31)
{
    // Bits 16 to 20 take the PHY, bits 21 and up the register, and bit 26 marks a read: SmiRead(2)
    // is 0x045F0000.
    return phy << 16 | reg << 21 | 1u << 26;
}
constexpr uint32_t SmiWrite(uint32_t reg, uint32_t value, uint32_t phy = 31)
{
    // Writes leave bit 26 clear and carry the value in the low 16 bits, so the value must fit in
    // 16 bits.
    return phy << 16 | reg << 21 | value;
}
// Status bits of the SMI register: busy while a command runs, valid once read data sits in the low
// 16 bits.
constexpr uint32_t kBusy = 1u << 28;
constexpr uint32_t kValid = 1u << 27;

// Descriptor rings in general RAM.
constexpr uint32_t kTxRing = 0x00200000;
constexpr uint32_t kRxRing = 0x00200100;
constexpr uint32_t kBuffers = 0x00210000;

uint32_t Ram(uint32_t phys, unsigned width = 4)
{
    uint32_t v = 0;
    hosted::phys::ReadRam(phys, &v, width);
    return v;
}
void SetRam(uint32_t phys, uint32_t value, unsigned width = 4)
{
    hosted::phys::WriteRam(phys, &value, width);
}

std::vector<uint8_t> Frame(size_t size, uint8_t seed)
{
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i)
        f[i] = uint8_t(seed + i);
    return f;
}

class MfuModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Build();
        mac_ = FindAs<MfuModel>("MFU");
        ASSERT_NE(mac_, nullptr);
        BusWrite(kMfuClock, 0x9, 4); // clock on, out of reset
        phy_ = std::make_shared<PhyModel>();
        // The PHY sits at address 31, and the address register is set to 31, the default address
        // of SmiRead and SmiWrite.
        mac_->AttachPhy(31, phy_);
        BusWrite(kPhyAddr, 31, 4);
    }

    // A ring of n descriptors at base, buffers of 2048 bytes from bufferBase.
    void Ring(uint32_t base, uint32_t bufferBase, unsigned n, uint32_t cmd, uint16_t size)
    {
        for (unsigned i = 0; i < n; ++i) {
            // Descriptor layout: command/status at +0, a 16-bit count at +4 and a 16-bit size at
            // +6, the buffer at +8 and the next descriptor at +12; the last one links back to
            // base.
            uint32_t d = base + 16 * i;
            SetRam(d, cmd);
            SetRam(d + 4, 0, 2);
            SetRam(d + 6, size, 2);
            SetRam(d + 8, bufferBase + 2048 * i);
            SetRam(d + 12, base + 16 * ((i + 1) % n));
        }
    }

    void StartReceive()
    {
        // Two descriptors of 1536 bytes each are handed to the DMA through bit 31; the ring, the
        // pointer and the cleared cause are all in place before the 0x80 start strobe, which
        // already takes waiting frames.
        Ring(kRxRing, kBuffers + 0x10000, 2, 0x80800000, 1536);
        BusWrite(kCurrentRx, kRxRing, 4);
        BusWrite(kCause, 0, 4);
        BusWrite(kPortConfig, 0x81, 4);
        BusWrite(kCommand, 0x80, 4);
    }

    std::shared_ptr<MfuModel> mac_;
    std::shared_ptr<PhyModel> phy_;
};

} // namespace

TEST_F(MfuModelTest, SmiReadIsBusyForTheSetReadsThenValid)
{
    // With two busy reads set, the first two polls show only busy, and the third shows valid with
    // the data of PHY register 2.
    mac_->SetSmiBusyReads(2);
    BusWrite(kSmi, SmiRead(2), 4);
    EXPECT_EQ(BusRead(kSmi, 4) & (kBusy | kValid), kBusy);
    EXPECT_EQ(BusRead(kSmi, 4) & (kBusy | kValid), kBusy);
    uint32_t done = BusRead(kSmi, 4);
    EXPECT_EQ(done & (kBusy | kValid), kValid) << std::hex << done;
    EXPECT_EQ(done & 0xFFFF, 0x0D50u);

    // No PHY at address 5: the bus reads all ones.
    mac_->SetSmiBusyReads(0);
    BusWrite(kSmi, SmiRead(1, 5), 4);
    EXPECT_EQ(BusRead(kSmi, 4) & 0xFFFF, 0xFFFFu);

    // Held busy: a command is lost.
    unsigned before = mac_->SmiCommands();
    mac_->HoldSmiBusy(true);
    EXPECT_NE(BusRead(kSmi, 4) & kBusy, 0u);
    BusWrite(kSmi, SmiWrite(4, 0x1234), 4);
    EXPECT_EQ(mac_->SmiCommands(), before);
    EXPECT_EQ(phy_->Register(4), 0x01E1);
}

TEST_F(MfuModelTest, PhySoftResetClearsItselfAndResetLineHoldsIt)
{
    // Bit 15 of control register 0 starts a soft reset, counted once; with two set reads it reads
    // back 0xB100 twice before clearing to 0x3100.
    phy_->SetSoftResetReads(2);
    BusWrite(kSmi, SmiWrite(0, 0x3100 | 0x8000), 4);
    EXPECT_EQ(phy_->SoftResets(), 1u);
    uint32_t reads[3];
    for (uint32_t &r : reads) {
        BusWrite(kSmi, SmiRead(0), 4);
        r = BusRead(kSmi, 4) & 0xFFFF;
    }
    EXPECT_EQ(reads[0], 0xB100u);
    EXPECT_EQ(reads[1], 0xB100u);
    EXPECT_EQ(reads[2], 0x3100u);

    // Register 17 is nonzero before the hold and 0 after release; the link set during the hold
    // shows only after release.
    BusWrite(kSmi, SmiWrite(17, 1u << 13), 4);
    phy_->SetLink(true);
    phy_->HoldInReset(true);
    BusWrite(kSmi, SmiRead(1), 4);
    EXPECT_EQ(BusRead(kSmi, 4) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(BusRead(kPortStatus, 4), 0u) << "no link while held";
    phy_->HoldInReset(false);
    EXPECT_EQ(phy_->Register(17), 0u) << "leaving reset restores reset values";
    EXPECT_EQ(BusRead(kPortStatus, 4), 0xBu);
}

TEST_F(MfuModelTest, PortStatusFollowsPhyAndRaisesLevelInterrupt)
{
    BusWrite(kCause, 0, 4);
    // The mask enables cause bits 28, 8 and 0; bit 28 is the one a link change raises.
    BusWrite(kMask, 0x10000101, 4);
    EXPECT_FALSE(hosted::oal::LineState(kIrq).asserted);

    struct Case {
        bool up, fast, full;
        uint32_t status;
    } cases[] = {
        {true, true, true, 0xB},
        {true, false, true, 0xA},
        {true, false, false, 0x8},
        {false, true, true, 0x0},
    };
    for (const Case &c : cases) {
        phy_->SetLink(c.up, c.fast, c.full);
        EXPECT_EQ(BusRead(kPortStatus, 4), c.status);
        uint32_t cause = BusRead(kCause, 4);
        EXPECT_EQ(cause, 1u << 28);
        EXPECT_TRUE(hosted::oal::LineState(kIrq).asserted);
        // Writing ~cause clears just the cause bits that were set, and the line drops with them;
        // the line follows cause AND mask.
        BusWrite(kCause, ~cause, 4); // acknowledge
        EXPECT_EQ(BusRead(kCause, 4), 0u);
        EXPECT_FALSE(hosted::oal::LineState(kIrq).asserted);
    }
    // Masked: the cause is kept but the line stays low.
    BusWrite(kMask, 0, 4);
    phy_->SetLink(true);
    EXPECT_EQ(BusRead(kCause, 4), 1u << 28);
    EXPECT_FALSE(hosted::oal::LineState(kIrq).asserted);
}

TEST_F(MfuModelTest, SdmaAbortReadsBackThenClears)
{
    // The abort command reads back once, then reads 0, and counts one SDMA reset;
    // SetAbortReads(UINT32_MAX) keeps it for every read.
    BusWrite(kCommand, 0x80008000, 4);
    EXPECT_EQ(BusRead(kCommand, 4), 0x80008000u);
    EXPECT_EQ(BusRead(kCommand, 4), 0u);
    EXPECT_EQ(mac_->SdmaResets(), 1u);

    mac_->SetAbortReads(UINT32_MAX);
    BusWrite(kCommand, 0x80008000, 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BusRead(kCommand, 4), 0x80008000u);
    // Strobes do not read back.
    mac_->SetAbortReads(0);
    BusWrite(kCommand, 0x80008000, 4);
    BusWrite(kCommand, 0x00800080, 4);
    EXPECT_EQ(BusRead(kCommand, 4), 0u);
}

TEST_F(MfuModelTest, TransmitWalksOwnedDescriptorsOnStart)
{
    phy_->SetLink(true);
    BusWrite(kPortConfig, 0x81, 4);
    BusWrite(kMask, 0x100, 4);
    BusWrite(kCause, 0, 4);
    // Four descriptors, none owned; only the first two get bit 31, set after their buffers and
    // lengths, so the walk stops at the third; for transmit, +6 holds the frame length.
    Ring(kTxRing, kBuffers, 4, 0, 0);
    auto a = Frame(60, 1), b = Frame(1514, 7);
    hosted::phys::WriteRam(kBuffers, a.data(), 60);
    hosted::phys::WriteRam(kBuffers + 2048, b.data(), 1514);
    SetRam(kTxRing + 6, 60, 2);
    SetRam(kTxRing + 16 + 6, 1514, 2);
    SetRam(kTxRing, 0x80C70000);
    SetRam(kTxRing + 16, 0x80C70000);
    BusWrite(kCurrentTx, kTxRing, 4);

    EXPECT_TRUE(mac_->Wire().Transmitted().empty()) << "nothing moves before the start strobe";
    // A start while stalled changes nothing; the Pump after the stall ends does the walk.
    mac_->StallTransmit(true);
    BusWrite(kCommand, 0x00800000, 4);
    EXPECT_EQ(Ram(kTxRing), 0x80C70000u) << "a stalled DMA keeps its descriptors";
    mac_->StallTransmit(false);
    mac_->Pump();

    auto sent = mac_->Wire().Transmitted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], a);
    EXPECT_EQ(sent[1], b);
    // Done descriptors lose only bit 31; the pointer stops on the first unowned descriptor, and
    // cause bit 8 raises the line through mask 0x100.
    EXPECT_EQ(Ram(kTxRing), 0x00C70000u);
    EXPECT_EQ(Ram(kTxRing + 16), 0x00C70000u);
    EXPECT_EQ(BusRead(kCurrentTx, 4), kTxRing + 32);
    EXPECT_EQ(BusRead(kCause, 4), 0x100u);
    EXPECT_TRUE(hosted::oal::LineState(kIrq).asserted);
}

TEST_F(MfuModelTest, ReceiveFillsOwnedDescriptorsWithPadAndFcs)
{
    phy_->SetLink(true);
    auto a = Frame(60, 0x10), b = Frame(100, 0x20), c = Frame(64, 0x30);
    mac_->Wire().Inject(a);
    mac_->Wire().Inject(b);
    mac_->Wire().Inject(c);
    StartReceive();

    // Two descriptors, three frames: the third waits.
    EXPECT_EQ(mac_->Wire().Waiting(), 1u);
    // Count 66 is 2 leading bytes, the 60-byte frame and 4 FCS bytes; frame b gives 2 + 100 + 4 =
    // 106.
    EXPECT_EQ(Ram(kRxRing), 0x00830000u);
    EXPECT_EQ(Ram(kRxRing + 4, 2), 66u);
    std::vector<uint8_t> got(66);
    hosted::phys::ReadRam(kBuffers + 0x10000, got.data(), 66);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2, got.begin() + 62), a);
    // CRC-32 of the frame, least significant byte first.
    EXPECT_EQ(Ram(kRxRing + 16 + 4, 2), 106u);
    EXPECT_EQ(BusRead(kCause, 4), (1u << 0) | (1u << 9));

    // Handing descriptor 0 back lets the waiting frame in at the next pump.
    SetRam(kRxRing, 0x80800000);
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Waiting(), 0u);
    // Frame c arrives in descriptor 0 with count 2 + 64 + 4 = 70, and the current pointer moves on
    // to descriptor 1.
    EXPECT_EQ(Ram(kRxRing + 4, 2), 70u);
    EXPECT_EQ(BusRead(kCurrentRx, 4), kRxRing + 16);

    // A frame too long for the buffer completes with the error bit.
    SetRam(kRxRing + 16, 0x80800000);
    mac_->Wire().Inject(Frame(1531, 0));
    mac_->Pump();
    // 2 + 1531 + 4 = 1537 bytes exceed the 1536-byte buffer, so the status gets bit 15 and the
    // count stays 0.
    EXPECT_EQ(Ram(kRxRing + 16), 0x00838000u);
    EXPECT_EQ(Ram(kRxRing + 16 + 4, 2), 0u);
}

TEST_F(MfuModelTest, FcsIsCrc32OfTheFrame)
{
    phy_->SetLink(true);
    // "123456789" has the well-known CRC-32 0xCBF43926.
    std::vector<uint8_t> f{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    mac_->Wire().Inject(f);
    StartReceive();
    // The FCS follows the 2 leading bytes and the 9 data bytes.
    EXPECT_EQ(Ram(kBuffers + 0x10000 + 2 + 9), 0xCBF43926u);
}

TEST_F(MfuModelTest, NoLinkOrClockNoReceive)
{
    mac_->Wire().Inject(Frame(60, 0));
    StartReceive();
    // The descriptors stay owned after each failure, so restoring the clock and pumping takes the
    // waiting frame.
    EXPECT_EQ(mac_->Wire().Waiting(), 1u) << "link down";
    BusWrite(kMfuClock, 0x0, 4);
    phy_->SetLink(true);
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Waiting(), 1u) << "clock off";
    EXPECT_EQ(BusRead(kPortStatus, 4), 0u);
    BusWrite(kMfuClock, 0x9, 4);
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Waiting(), 0u);
}

TEST_F(MfuModelTest, CaptureFileHoldsBothDirections)
{
    char path[] = "/tmp/mfu_capture_XXXXXX";
    // mkstemp makes a unique file, which is closed so StartCapture can open it by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(mac_->Wire().StartCapture(path, &error)) << error;
    phy_->SetLink(true);
    auto in = Frame(60, 0x40), out = Frame(42, 0x50);
    mac_->Wire().Inject(in);
    // Inject records the incoming frame first and Sent the outgoing one second; the file is read
    // only after StopCapture.
    mac_->Wire().Sent(out);
    mac_->Wire().StopCapture();

    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path);
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    // Global header: magic, version 2.4, link type 1 (Ethernet); then one
    // record header of 16 bytes per frame.
    ASSERT_EQ(bytes.size(), 24u + 16 + 60 + 16 + 42);
    EXPECT_EQ(u32(0), 0xA1B2C3D4u);
    EXPECT_EQ(u32(4), 0x00040002u);
    EXPECT_EQ(u32(20), 1u);
    // Each record header has the captured length at +8 and the original length at +12; the frame
    // data follows at 40, and the second header starts at 100.
    EXPECT_EQ(u32(24 + 8), 60u);
    EXPECT_EQ(u32(24 + 12), 60u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 100), in);
    EXPECT_EQ(u32(100 + 8), 42u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 116, bytes.end()), out);

    EXPECT_FALSE(mac_->Wire().StartCapture("/nonexistent/dir/x.pcap", &error));
    EXPECT_FALSE(error.empty());
}

// A module that sends for days keeps only the latest frames in the record.
TEST_F(MfuModelTest, RecordOfSentFramesKeepsTheLatest)
{
    constexpr size_t kLimit = hosted::kRecordLimit;
    // Frame n carries n low byte first, so the last one, n = kLimit + 2, reads {2, 0, 1} with
    // kLimit at 65536.
    for (size_t n = 0; n < kLimit + 3; ++n)
        mac_->Wire().Sent({uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)});
    auto sent = mac_->Wire().Transmitted();
    ASSERT_EQ(sent.size(), kLimit);
    EXPECT_EQ(sent.front(), (std::vector<uint8_t>{3, 0, 0})) << "the three oldest are dropped";
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{2, 0, 1}));
    mac_->Wire().ClearTransmitted();
    EXPECT_TRUE(mac_->Wire().Transmitted().empty());
}

TEST_F(MfuModelTest, CpldResetLineHoldsTheBoardPhy)
{
    // Whatever PHY sits at address 31 follows the CPLD's line.
    ASSERT_NE(FindAs<CpldModel>("CPLD"), nullptr);
    auto board = phy_;
    board->SetLink(true);
    EXPECT_EQ(BusRead(kPortStatus, 4), 0xBu);
    // Setting bit 3 of group A holds the attached PHY in reset and drops port status to 0; its
    // clear register at +2 releases it, and the link set earlier shows again.
    BusWrite(0x90000000, 0x08, 1); // set register of line group A: PHY reset
    EXPECT_TRUE(board->HeldInReset());
    EXPECT_EQ(BusRead(kPortStatus, 4), 0u);
    BusWrite(0x90000002, 0x08, 1); // clear register
    EXPECT_FALSE(board->HeldInReset());
    EXPECT_EQ(BusRead(kPortStatus, 4), 0xBu);
}
