// The fast-Ethernet hardware layer on its own against the MAC, PHY and CPLD models: SMI timing, PHY address field, probe and bring-up failure, and single frames on both rings.
#include "nic_test_support.h"

#include <hosted/physmem.h>

#include "mfu_hw.h"

using namespace nictest;

namespace {

class MfuHwTest : public NicTest {
protected:
    void SetUp() override
    {
        NicTest::SetUp();
        hw_ = MfuBringUp(FALSE);
        ASSERT_NE(hw_, nullptr) << hosted::debug::Text();
    }
    void TearDown() override { MfuRelease(); }

    MfuContext *hw_ = nullptr;
};

} // namespace

TEST_F(MfuHwTest, SmiBudgetCoversBothWaits)
{
    USHORT value = 0;
    // Each access reads the SMI register once after writing it; the
    // driver then looks, sleeps, looks again: the valid bit first seen on
    // the look after the tenth sleep still counts.
    mac_->SetSmiBusyReads(11);
    EXPECT_EQ(MfuSmiRead(31, 2, &value), MFU_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x0D50);
    mac_->SetSmiBusyReads(12);
    EXPECT_EQ(MfuSmiRead(31, 2, &value), MFU_STATUS_TIMEOUT);
    mac_->SetSmiBusyReads(0);
    (void)MfuPhyRead(0); // lets the access in progress finish

    // Busy for good: no command is written.
    unsigned commands = mac_->SmiCommands();
    mac_->HoldSmiBusy(true);
    EXPECT_EQ(MfuSmiRead(31, 2, &value), MFU_STATUS_TIMEOUT);
    EXPECT_EQ(MfuSmiWrite(31, 4, 0x1234), MFU_STATUS_TIMEOUT);
    EXPECT_EQ(MfuPhyRead(1), 0) << "a failed read gives 0";
    EXPECT_EQ(mac_->SmiCommands(), commands);
    mac_->HoldSmiBusy(false);
}

TEST_F(MfuHwTest, PhyAddressFieldOfIndexZero)
{
    hosted::board::BusWrite(0xC0800000, 0x7FE0, 4);
    EXPECT_EQ(MfuSetPhyAddress(31), MFU_STATUS_SUCCESS);
    EXPECT_EQ(hosted::board::BusRead(0xC0800000, 4), 0x7FFFu);
    EXPECT_EQ(MfuSetPhyAddress(0x25), MFU_STATUS_SUCCESS);
    EXPECT_EQ(hosted::board::BusRead(0xC0800000, 4), 0x7FE5u) << "address AND 0x1F";
}

TEST_F(MfuHwTest, TransmitOneFrameAndWrap)
{
    std::vector<BYTE> frame = Frame(2048);
    EXPECT_EQ(MfuTransmit(frame.data(), 2048), MFU_STATUS_TIMEOUT);
    EXPECT_EQ(hw_->txIndex, 0);
    EXPECT_EQ(hw_->txDesc[0]->cmdStatus, 0u);
    mac_->StallTransmit(true);
    EXPECT_EQ(MfuTransmit(frame.data(), 1514), MFU_STATUS_SUCCESS);
    EXPECT_EQ(hw_->txDesc[0]->cmdStatus, 0x80C70000u);
    EXPECT_EQ(hw_->txDesc[0]->size, 1514);
    EXPECT_EQ(hw_->txIndex, 1);
    EXPECT_EQ(std::memcmp(const_cast<BYTE *>(hw_->txBuffer[0]), frame.data(), 1514), 0);
    mac_->StallTransmit(false);
    mac_->Pump();
    for (int i = 1; i < 17; ++i)
        EXPECT_EQ(MfuTransmit(frame.data(), 60), MFU_STATUS_SUCCESS);
    EXPECT_EQ(hw_->txIndex, 1) << "seventeen frames wrap the index";
    EXPECT_EQ(mac_->Wire().Transmitted().size(), 17u);
}

TEST_F(MfuHwTest, ReceiveOneFrame)
{
    BYTE out[2048];
    DWORD length = 0xdeadbeef;
    EXPECT_EQ(MfuReceive(out, &length), MFU_STATUS_EMPTY);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(hw_->rxIndex, 0);
    // Byte count 70: 64 bytes from offset 2 of the buffer.
    std::vector<BYTE> raw = Frame(70, 5);
    ASSERT_TRUE(mac_->CompleteRaw({0x00830000, 70, raw}));
    EXPECT_EQ(MfuReceive(out, &length), MFU_STATUS_SUCCESS);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 64), std::vector<BYTE>(raw.begin() + 2, raw.begin() + 66));
    EXPECT_EQ(hw_->rxDesc[0]->cmdStatus, 0x80800000u);
    EXPECT_EQ(hw_->rxIndex, 1);
}

TEST_F(MfuHwTest, ReleaseStopsTheUnitAndClearsTheRings)
{
    MfuRelease();
    EXPECT_EQ(hw_->commonVirt, nullptr);
    for (DWORD i = 0; i < MFU_RING_SIZE; ++i) {
        EXPECT_EQ(hw_->txDesc[i], nullptr) << i;
        EXPECT_EQ(hw_->rxDesc[i], nullptr) << i;
        EXPECT_EQ(hw_->txBuffer[i], nullptr) << i;
        EXPECT_EQ(hw_->rxBuffer[i], nullptr) << i;
    }
    EXPECT_EQ(MfuTransmitOwned(), 0u);
    // The receive DMA is stopped: a frame stays on the wire.
    mac_->Wire().Inject(Frame(60));
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Waiting(), 1u);
}

TEST_F(NicTest, BringUpFailsWithoutPhyAfterThreeProbes)
{
    phy_->SetAbsent(true);
    unsigned before = mac_->SmiCommands();
    EXPECT_EQ(MfuBringUp(FALSE), nullptr);
    // Two sweeps of 16 registers and three probes that read register 1.
    EXPECT_EQ(mac_->SmiCommands() - before, 16u + 3u + 16u);
    MfuRelease();
}
