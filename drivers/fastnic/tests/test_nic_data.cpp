// fastnic data path through the NDIS wrapper: frames both ways with exact bytes, sixteen receives per interrupt, malformed descriptors, data transfer, a stalled transmit DMA and the hang check, reset, and the wire's capture file.
#include "nic_test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace nictest;

TEST_F(NicTest, FramesBothWaysWithExactBytes)
{
    ASSERT_NE(Open(), nullptr);
    // Sends of one to three buffers, smallest to largest.
    auto mid = Frame(60, 2), big = Frame(1514, 3);
    EXPECT_EQ(bench_->Send(Frame(14, 1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(bench_->Send({std::vector<BYTE>(mid.begin(), mid.begin() + 20),
                            std::vector<BYTE>(mid.begin() + 20, mid.end())}),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(bench_->Send({std::vector<BYTE>(big.begin(), big.begin() + 14), {},
                            std::vector<BYTE>(big.begin() + 14, big.end())}),
              NDIS_STATUS_SUCCESS);
    // Too short or too long: refused, nothing sent.
    EXPECT_EQ(bench_->Send(Frame(13)), NDIS_STATUS_FAILURE);
    EXPECT_EQ(bench_->Send(Frame(1515)), NDIS_STATUS_FAILURE);
    // The sends' interrupt must be over before frames are injected: its
    // register accesses would let the receive DMA take the first of them
    // alone, and the three would take two interrupts.
    Deliver();
    EXPECT_EQ(mac_->Wire().Transmitted(), (std::vector<std::vector<BYTE>>{Frame(14, 1), mid, big}));

    std::vector<std::vector<BYTE>> in = {Frame(14, 4), Frame(60, 5), Frame(1514, 6)};
    for (const auto &f : in)
        mac_->Wire().Inject(f);
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(3));
    EXPECT_EQ(bench_->ReceivedFrames(), in);
    auto r = bench_->Receives();
    EXPECT_EQ(r[1].header.size(), 14u);
    EXPECT_EQ(r[1].lookahead.size(), 46u);
    EXPECT_EQ(r[1].packetSize, 46u);
    EXPECT_EQ(QueryDword(OID_GEN_RCV_OK), 3u);
    EXPECT_EQ(bench_->ReceiveCompletes(), 1u);
}

TEST_F(NicTest, TwentyFramesGiveSixteenThenFour)
{
    ASSERT_NE(Open(), nullptr);
    for (int i = 0; i < 20; ++i)
        mac_->Wire().Inject(Frame(64, BYTE(i)));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(16));
    EXPECT_EQ(bench_->Receives().size(), 16u);
    EXPECT_EQ(mac_->Wire().Waiting(), 4u) << "the rest wait for the next interrupt";
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(20));
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back("receive 64");
    expected.push_back("receive-complete");
    for (int i = 0; i < 4; ++i)
        expected.push_back("receive 64");
    expected.push_back("receive-complete");
    EXPECT_EQ(bench_->Log(), expected);
    auto frames = bench_->ReceivedFrames();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(frames[i], Frame(64, BYTE(i))) << i;
}

TEST_F(NicTest, MalformedReceiveDescriptorsAreDroppedAndCounted)
{
    ASSERT_NE(Open(), nullptr);
    // Completions the DMA should never make, each followed by a good frame.
    std::vector<BYTE> buffer(2048, 0xAB);
    struct Case {
        const char *what;
        uint32_t status;
        uint16_t byteCount;
    } cases[] = {
        {"error summary", 0x00838000, 70},
        {"byte count below the overhead", 0x00830000, 5},
        {"byte count 0", 0x00830000, 0},
        {"frame shorter than a header", 0x00830000, 6 + 13},
        {"byte count beyond the buffer", 0x00830000, 1537},
        {"byte count far beyond", 0x00830000, 0xFFFF},
    };
    unsigned n = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(mac_->CompleteRaw({c.status, c.byteCount, buffer})) << c.what;
        mac_->Wire().Inject(Frame(60, BYTE(n)));
        Deliver();
        ++n;
        ASSERT_TRUE(bench_->WaitForReceives(n)) << c.what;
        EXPECT_EQ(bench_->ReceivedFrames().back(), Frame(60, BYTE(n - 1))) << c.what;
        EXPECT_EQ(QueryDword(OID_GEN_RCV_ERROR), n) << c.what;
    }
    EXPECT_EQ(QueryDword(OID_GEN_RCV_OK), n);
    // The smallest good one: a bare header.
    std::vector<BYTE> header = Frame(14, 9);
    std::vector<BYTE> raw(2, 0);
    raw.insert(raw.end(), header.begin(), header.end());
    ASSERT_TRUE(mac_->CompleteRaw({0x00830000, 20, raw}));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(n + 1));
    EXPECT_EQ(bench_->ReceivedFrames().back(), header);
}

TEST_F(NicTest, TransferDataChecksOffsets)
{
    ASSERT_NE(Open(), nullptr);
    struct Case {
        UINT offset, bytes;
        std::vector<UINT> buffers;
        NDIS_STATUS status;
        UINT transferred;
    } cases[] = {
        {0, 100, {100}, NDIS_STATUS_SUCCESS, 46}, // cut to the frame: 60 - 14
        {10, 20, {8, 100}, NDIS_STATUS_SUCCESS, 20},
        {40, 10, {100}, NDIS_STATUS_SUCCESS, 6},
        {46, 10, {100}, NDIS_STATUS_SUCCESS, 0},
        {47, 1, {100}, NDIS_STATUS_FAILURE, 0},
        {0xFFFFFFF0u, 0x20, {100}, NDIS_STATUS_FAILURE, 0}, // would wrap
        {0, 30, {5, 5}, NDIS_STATUS_SUCCESS, 10},            // the chain ends first
    };
    auto frame = Frame(60, 7);
    unsigned n = 0;
    for (const Case &c : cases) {
        bench_->TransferOnReceive(c.offset, c.bytes, c.buffers);
        mac_->Wire().Inject(frame);
        Deliver();
        ASSERT_TRUE(bench_->WaitForReceives(++n));
        auto r = bench_->Receives().back();
        SCOPED_TRACE(c.offset);
        ASSERT_TRUE(r.transferred);
        EXPECT_EQ(r.transferStatus, c.status);
        EXPECT_EQ(r.bytesTransferred, c.transferred);
        std::vector<BYTE> got;
        for (const auto &b : r.transferBuffers)
            got.insert(got.end(), b.begin(), b.end());
        got.resize(c.transferred);
        if (c.transferred) {
            EXPECT_EQ(got, std::vector<BYTE>(frame.begin() + 14 + c.offset,
                                             frame.begin() + 14 + c.offset + c.transferred));
        }
    }
}

TEST_F(NicTest, StalledTransmitFailsSendsAndHangs)
{
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(bench_->CheckForHang()) << "an idle adapter is not hung";
    EXPECT_FALSE(bench_->CheckForHang());
    mac_->StallTransmit(true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bench_->Send(Frame(60, BYTE(i))), NDIS_STATUS_SUCCESS) << i;
    // Every descriptor is the DMA's: the packet fails, none is taken back.
    EXPECT_EQ(bench_->Send(Frame(60, 16)), NDIS_STATUS_FAILURE);
    EXPECT_EQ(QueryDword(OID_GEN_XMIT_ERROR), 1u);
    EXPECT_FALSE(bench_->CheckForHang()) << "first look at the stalled ring";
    EXPECT_TRUE(bench_->CheckForHang()) << "no progress for a whole period";
    EXPECT_EQ(QueryDword(OID_GEN_XMIT_ERROR), 0u) << "the reset cleared the counters";

    mac_->StallTransmit(false);
    mac_->Pump();
    EXPECT_FALSE(bench_->CheckForHang());
    auto sent = mac_->Wire().Transmitted();
    ASSERT_EQ(sent.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sent[i], Frame(60, BYTE(i)));
    // Seventeen sends in all wrap the ring.
    EXPECT_EQ(bench_->Send(Frame(60, 17)), NDIS_STATUS_SUCCESS);
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Transmitted().back(), Frame(60, 17));
}

TEST_F(NicTest, BusyTransmitRingThatMovesIsNotHung)
{
    ASSERT_NE(Open(), nullptr);
    // At each check the ring is full of frames in flight, but every one
    // owned at the previous check has gone out and its descriptor was
    // given again: the DMA made progress.
    mac_->Wire().ClearTransmitted();
    for (int period = 0; period < 3; ++period) {
        SCOPED_TRACE(period);
        mac_->StallTransmit(true);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(bench_->Send(Frame(60, BYTE(16 * period + i))), NDIS_STATUS_SUCCESS) << i;
        EXPECT_FALSE(bench_->CheckForHang());
        mac_->StallTransmit(false);
        mac_->Pump();
    }
    EXPECT_EQ(mac_->Wire().Transmitted().size(), 48u);
    // A descriptor given again and then stuck for a whole period is a hang.
    mac_->StallTransmit(true);
    ASSERT_EQ(bench_->Send(Frame(60, 48)), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(bench_->CheckForHang());
    EXPECT_TRUE(bench_->CheckForHang());
    mac_->StallTransmit(false);
}

TEST_F(NicTest, ResetClearsCounters)
{
    ASSERT_NE(Open(), nullptr);
    mac_->Wire().Inject(Frame(60));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(1));
    EXPECT_EQ(QueryDword(OID_GEN_RCV_OK), 1u);
    bool addressing = true;
    EXPECT_EQ(bench_->Reset(&addressing), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(addressing);
    for (NDIS_OID oid : std::initializer_list<NDIS_OID>{OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR, OID_GEN_RCV_NO_BUFFER,
                         OID_802_3_RCV_ERROR_ALIGNMENT, OID_802_3_XMIT_ONE_COLLISION, OID_802_3_XMIT_MORE_COLLISIONS})
        EXPECT_EQ(QueryDword(oid), 0u) << oid;
    EXPECT_EQ(QueryDword(OID_GEN_HARDWARE_STATUS), 0u);
}

TEST_F(NicTest, CaptureFileReadsBackWithAnIndependentReader)
{
    char path[] = "/tmp/fastnic_capture_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(mac_->Wire().StartCapture(path, &error)) << error;
    ASSERT_NE(Open(), nullptr);
    auto out = Frame(98, 1), in = Frame(60, 2);
    EXPECT_EQ(bench_->Send(out), NDIS_STATUS_SUCCESS);
    Deliver();
    mac_->Wire().Inject(in);
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(1));
    mac_->Wire().StopCapture();

    // The classic capture format, read by hand: a 24-byte header (magic,
    // version 2.4, link type 1 = Ethernet), then per frame a 16-byte record
    // header (seconds, microseconds, captured and original length) and the bytes.
    std::ifstream file(path, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path);
    auto u32 = [&](size_t at) {
        return DWORD(bytes.at(at)) | DWORD(bytes.at(at + 1)) << 8 | DWORD(bytes.at(at + 2)) << 16 |
               DWORD(bytes.at(at + 3)) << 24;
    };
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(u32(0), 0xA1B2C3D4u);
    EXPECT_EQ(u32(4), 0x00040002u);
    EXPECT_EQ(u32(20), 1u);
    std::vector<std::vector<BYTE>> frames;
    for (size_t at = 24; at + 16 <= bytes.size();) {
        DWORD caplen = u32(at + 8);
        EXPECT_EQ(caplen, u32(at + 12));
        EXPECT_LT(u32(at + 4), 1000000u);
        frames.emplace_back(bytes.begin() + at + 16, bytes.begin() + at + 16 + caplen);
        at += 16 + caplen;
    }
    EXPECT_EQ(frames, (std::vector<std::vector<BYTE>>{out, in}));
}
