// fastnic set-up through the NDIS wrapper: the boot-argument gate, configuration and the MAC address sources, failure paths and halt, link indications, the information table and the PHY power modes.
#include "nic_test_support.h"

#include <pkfuncs.h>

#include <hosted/devmgr.h>
#include <hosted/ipm.h>

#include <devload.h>

using namespace nictest;

namespace {

// Turns int literals into a byte vector, keeping only the low 8 bits of each through the BYTE
// cast, so the tables below can write expected answers as plain numbers.
std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> v;
    for (int b : list)
        v.push_back(BYTE(b));
    return v;
}

// Encodes a DWORD low byte first, the layout of a four-byte query answer; for example Le32(1514) =
// Le32(0x05EA) gives {0xEA, 0x05, 0x00, 0x00}.
std::vector<BYTE> Le32(DWORD v)
{
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

} // namespace

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

TEST(NicBootArgs, GateDecidesRegistration)
{
    // Each case sets boot-argument words 56, 72 and 136 and says whether the load must succeed.
    // Only the flag together with that exact address refuses the load, while a zero word 136
    // refuses it on its own.
    struct Case {
        DWORD flags, address, word;
        bool loads;
    } cases[] = {
        {1, 0xBFA00000, 1, false}, // flag and that address: no adapter on this board
        {1, 0xBFA00001, 1, true},  // another address does not stop it
        {0, 0xBFA00000, 1, true},  // nor the address without the flag
        {0, 0, 0, false},          // word 136 zero
    };
    // The adapter keys are written once before the loop, because the cases change only the boot
    // arguments.
    AdapterKeys();
    for (const Case &c : cases) {
        // Clearing the boot arguments first means each case sees only its own three words and
        // nothing left from the case before.
        hosted::oal::SetBootArgs({});
        hosted::oal::SetBootArgWord(56, c.flags);
        hosted::oal::SetBootArgWord(72, c.address);
        hosted::oal::SetBootArgWord(136, c.word);
        NDIS_STATUS status = hosted::ndis::LoadMiniport(u"FASTNIC");
        EXPECT_EQ(status, c.loads ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE) << c.flags << " " << c.address;
        // Registration has to follow the status, so a refused load leaves no miniport registered.
        EXPECT_EQ(hosted::ndis::MiniportRegistered(u"FASTNIC"), c.loads);
    }
    // The record cannot be read: not loaded.
    hosted::oal::SetBootArgs(hosted::oal::DefaultBootArgs());
    // With the default boot arguments the load could go ahead, so removing this IOCTL is the only
    // reason the record cannot be read and the load fails.
    hosted::oal::UnregisterIoctl(0x01013E80);
    EXPECT_EQ(hosted::ndis::LoadMiniport(u"FASTNIC"), NDIS_STATUS_FAILURE);
}

// Shows the order in which the address sources win: a six-byte NetworkAddress beats the boot _MAC,
// the boot _MAC beats the built-in default, and a NetworkAddress of any other length is ignored.
// In the third case "001A2B3C4D5E" is read in pairs at positions 0, 3, 6, 9, 12 and 15. That gives
// "00", "A2", "3C" and "D5", and the last two pairs fall past the text, so they read as 0.
TEST_F(NicTest, MacAddressSources)
{
    struct Case {
        const char *networkAddress; // NDIS "NetworkAddress", or null
        const char *bootMac;        // "_MAC" under System\ZOV\Boot, or null
        std::vector<BYTE> mac;
    } cases[] = {
        {nullptr, nullptr, Bytes({0x00, 0x13, 0x20, 0xF4, 0x98, 0x03})},
        {nullptr, "00-1a-2B-3c-4D-5e", Bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})},
        // Pairs at fixed positions; characters past the text count as 0.
        {nullptr, "001A2B3C4D5E", Bytes({0x00, 0xA2, 0x3C, 0xD5, 0x00, 0x00})},
        {"02-11-22-33-44-55", "00-1a-2B-3c-4D-5e", Bytes({0x02, 0x11, 0x22, 0x33, 0x44, 0x55})},
        // Five bytes are ignored.
        {"0211223344", "00-1a-2B-3c-4D-5e", Bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})},
    };
    for (const Case &c : cases) {
        // Resetting the registry stops a _MAC from an earlier case from reaching a case that has
        // none.
        hosted::registry::Reset();
        std::string parms;
        if (c.networkAddress)
            parms += std::string("\"NetworkAddress\"=\"") + c.networkAddress + "\"\n";
        if (c.bootMac)
            LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\System\\ZOV\\Boot]\n\"_MAC\"=\"") + c.bootMac + "\"\n");
        ASSERT_NE(Open(parms), nullptr);
        // The permanent address and the current address both come from the same source.
        EXPECT_EQ(Query(OID_802_3_PERMANENT_ADDRESS), c.mac) << (c.bootMac ? c.bootMac : "-");
        EXPECT_EQ(Query(OID_802_3_CURRENT_ADDRESS), c.mac);
        // Releasing the adapter lets the next case's Open run initialisation again with the new
        // keys.
        bench_.reset();
    }
}

// Each case makes one setup call fail and then checks the status, that no memory is left allocated
// and that no interrupt is left registered. The status depends on the step: RESOURCES for the
// adapter record and the interrupt, FAILURE for the configuration and the receive buffer.
TEST_F(NicTest, InitialiseFailuresReleaseWhatTheyTook)
{
    using hosted::ndis::Failure;
    struct Case {
        const char *what;
        Failure failure;
        unsigned skip;
        NDIS_STATUS status;
    } cases[] = {
        {"adapter record", Failure::AllocateMemory, 0, NDIS_STATUS_RESOURCES},
        {"configuration", Failure::OpenConfiguration, 0, NDIS_STATUS_FAILURE},
        {"interrupt", Failure::RegisterInterrupt, 0, NDIS_STATUS_RESOURCES},
        {"receive buffer", Failure::AllocateMemory, 1, NDIS_STATUS_FAILURE},
    };
    AdapterKeys();
    // The miniport is loaded once; failed opens must not undo the registration, and the final open
    // relies on that.
    ASSERT_EQ(hosted::ndis::LoadMiniport(u"FASTNIC"), NDIS_STATUS_SUCCESS);
    for (const Case &c : cases) {
        // The skip count lets earlier calls of the same kind through, so AllocateMemory with skip
        // 1 hits the receive buffer instead of the adapter record.
        hosted::ndis::FailNext(c.failure, 1, c.skip);
        NDIS_STATUS status = 0;
        EXPECT_EQ(Bench::Open(u"FASTNIC", u"FASTNIC1", &status), nullptr) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(hosted::ndis::OutstandingAllocations(), 0u) << c.what;
        EXPECT_EQ(hosted::ndis::RegisteredInterrupts(), 0u) << c.what;
    }
    // A working open after all of them.
    NDIS_STATUS status = 0;
    // This open succeeds only if every injected failure was used up and the failed attempts left
    // nothing behind.
    bench_ = Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
}

TEST_F(NicTest, RequiredKeywordsAndMedia)
{
    // The false argument leaves BusNumber out, which is a required keyword.
    AdapterKeys("", false);
    ASSERT_EQ(hosted::ndis::LoadMiniport(u"FASTNIC"), NDIS_STATUS_SUCCESS);
    NDIS_STATUS status = 0;
    EXPECT_EQ(Bench::Open(u"FASTNIC", u"FASTNIC1", &status), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE) << "no BusNumber";
    AdapterKeys();
    // Offering only NdisMedium802_5 gives the driver no medium it accepts, so initialisation fails
    // with UNSUPPORTED_MEDIA and must still free what it took.
    EXPECT_EQ(Bench::Open(u"FASTNIC", u"FASTNIC1", &status, {NdisMedium802_5}), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(hosted::ndis::OutstandingAllocations(), 0u);
}

// The two cases with one byte and with zero bytes fail on the required BusType and BusNumber. An
// empty or five-byte InterruptNumber falls back to vector 10. Exactly four bytes, 16 00 00 00,
// give 0x16 = 22.
TEST_F(NicTest, DwordKeywordsOfAnotherSizeAreNotRead)
{
    // A DWORD of the wrong size reads as missing: a required keyword fails
    // initialisation with the usual message, an optional one takes its default.
    struct Case {
        const char *line;
        NDIS_STATUS status;
        UINT vector;
    } cases[] = {
        {"\"BusType\"=hex(4):01\n", NDIS_STATUS_FAILURE, 0},
        {"\"BusNumber\"=hex(4):\n", NDIS_STATUS_FAILURE, 0},
        {"\"InterruptNumber\"=hex(4):\n", NDIS_STATUS_SUCCESS, 10},
        {"\"InterruptNumber\"=hex(4):16,00,00,00,00\n", NDIS_STATUS_SUCCESS, 10},
        {"\"InterruptNumber\"=hex(4):16,00,00,00\n", NDIS_STATUS_SUCCESS, 22},
    };
    AdapterKeys();
    ASSERT_EQ(hosted::ndis::LoadMiniport(u"FASTNIC"), NDIS_STATUS_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The adapter keys are written again with this case's line added.
        AdapterKeys(c.line);
        // Clearing the debug text makes sure the message check sees only this case's output.
        hosted::debug::Clear();
        NDIS_STATUS status = 0;
        auto bench = Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
        EXPECT_EQ(status, c.status);
        // A bench exists exactly when the status is success, and the "configuration incomplete"
        // message appears exactly on failure.
        EXPECT_EQ(bench != nullptr, c.status == NDIS_STATUS_SUCCESS);
        EXPECT_EQ(hosted::debug::Contains(u"FASTNIC: configuration incomplete"), c.status != NDIS_STATUS_SUCCESS)
            << hosted::debug::Text();
        if (bench) {
            EXPECT_EQ(bench->Attributes().vector, c.vector);
        }
        bench.reset();
        EXPECT_EQ(hosted::ndis::OutstandingAllocations(), 0u);
        // Emptying the registry lets the next case's AdapterKeys start from nothing.
        hosted::registry::Reset();
    }
}

TEST_F(NicTest, NoPhyFailsInitialisation)
{
    // With no PHY answering, Open has to fail with FAILURE and give back everything it took.
    phy_->SetAbsent(true);
    AdapterKeys();
    ASSERT_EQ(hosted::ndis::LoadMiniport(u"FASTNIC"), NDIS_STATUS_SUCCESS);
    NDIS_STATUS status = 0;
    EXPECT_EQ(Bench::Open(u"FASTNIC", u"FASTNIC1", &status), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(hosted::ndis::OutstandingAllocations(), 0u);
}

TEST_F(NicTest, HaltReleasesEverything)
{
    ASSERT_NE(Open(), nullptr);
    {
        auto a = bench_->Attributes();
        // The vector and level come from InterruptNumber, written as dword:16 in the adapter keys
        // and read as hex.
        EXPECT_EQ(a.vector, 22u); // the unit's line, 0x16
        EXPECT_EQ(a.level, 22u);
        // The driver asks for no ISR call, uses a latched interrupt and turns the hang check off
        // with 0 seconds.
        EXPECT_FALSE(a.requestIsr);
        EXPECT_EQ(a.mode, NdisInterruptLatched);
        EXPECT_EQ(a.checkForHangSeconds, 0u);
        EXPECT_EQ(a.interfaceType, Internal);
    }
    EXPECT_EQ(hosted::ndis::RegisteredInterrupts(), 1u);
    EXPECT_GT(hosted::ndis::OutstandingAllocations(), 0u);
    // Halt must deregister the single interrupt and free every outstanding allocation, as the two
    // checks below confirm.
    bench_->Halt();
    EXPECT_EQ(hosted::ndis::RegisteredInterrupts(), 0u);
    EXPECT_EQ(hosted::ndis::OutstandingAllocations(), 0u);
    // The DMA is stopped: a frame on the wire stays there.
    mac_->Wire().Inject(Frame(60));
    // Pump would move wire traffic into the DMA, so a count of 1 still waiting shows the receive
    // DMA was stopped.
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Waiting(), 1u);
    // A second adapter starts afresh.
    NDIS_STATUS status = 0;
    bench_ = Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    // The new adapter picks up the frame that stayed on the wire through the halt.
    ASSERT_TRUE(bench_->WaitForReceives(1));
}

// Only one adapter can hold the Ethernet unit at a time. A refused open must not reset the SDMA,
// send SMI commands, allocate memory or register an interrupt, and the holder must keep working.
TEST_F(NicTest, SecondAdapterIsRefusedWhileTheUnitIsHeld)
{
    ASSERT_NE(Open(), nullptr);
    // The keys for FASTNIC2 mirror those of FASTNIC1, and dword:16 is hex, so its interrupt would
    // also be 22.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\FASTNIC2\\Parms]\n\"BusType\"=dword:0\n\"BusNumber\"=dword:0\n"
                 "\"InterruptNumber\"=dword:16\n");
    // These counters are read before the refused opens, so the checks after the loop can prove the
    // hardware and memory were not touched.
    size_t allocations = hosted::ndis::OutstandingAllocations();
    unsigned resets = mac_->SdmaResets(), commands = mac_->SmiCommands();
    // A second instance of the one unit, and the same instance bound twice.
    for (const char16_t *instance : {u"FASTNIC2", u"FASTNIC1"}) {
        hosted::debug::Clear();
        NDIS_STATUS status = 0;
        // A different instance and a second bind of FASTNIC1 are both refused with the same
        // message.
        EXPECT_EQ(Bench::Open(u"FASTNIC", instance, &status), nullptr);
        EXPECT_EQ(status, NDIS_STATUS_FAILURE);
        EXPECT_TRUE(hosted::debug::Contains(u"FASTNIC: the Ethernet unit is in use")) << hosted::debug::Text();
    }
    // The hardware was not touched and nothing was kept.
    EXPECT_EQ(mac_->SdmaResets(), resets);
    EXPECT_EQ(mac_->SmiCommands(), commands);
    EXPECT_EQ(hosted::ndis::OutstandingAllocations(), allocations);
    // Exactly one interrupt is registered, the holder's.
    EXPECT_EQ(hosted::ndis::RegisteredInterrupts(), 1u);

    // The running adapter goes on both ways.
    mac_->Wire().Inject(Frame(60, 1));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(1));
    EXPECT_EQ(bench_->ReceivedFrames(), std::vector<std::vector<BYTE>>{Frame(60, 1)});
    EXPECT_EQ(bench_->Send(Frame(100, 2)), NDIS_STATUS_SUCCESS);
    Deliver();
    EXPECT_EQ(mac_->Wire().Transmitted(), std::vector<std::vector<BYTE>>{Frame(100, 2)});

    // Once the holder halts, another adapter takes the unit.
    bench_->Halt();
    NDIS_STATUS status = 0;
    auto second = Bench::Open(u"FASTNIC", u"FASTNIC2", &status);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    // The new holder's interrupt handling is given time to settle before a frame is put on the
    // wire.
    EXPECT_TRUE(second->WaitForInterruptIdle());
    mac_->Wire().Inject(Frame(60, 3));
    mac_->Pump();
    ASSERT_TRUE(second->WaitForReceives(1));
    EXPECT_EQ(second->ReceivedFrames().back(), Frame(60, 3));
}

// Loading the I2C2 bus driver first gives the power client its route to the service. The adapter
// then registers one client, "MFU", and clears every allowed low-power mode for as long as it is
// loaded.
TEST_F(NicTest, RegistersAsMfuAndWithdrawsLowPowerApproval)
{
    // The power-management client reaches the service over the power bus.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\I2C2]\n\"Dll\"=\"i2cbus.dll\"\n\"Prefix\"=\"I2C\"\n"
                 "\"Index\"=dword:2\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\I2C2", nullptr, 0, nullptr), nullptr);
    ASSERT_NE(Open(), nullptr);
    auto clients = hosted::ipm::Clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].name, u"MFU");
    EXPECT_EQ(hosted::ipm::AllowedModes(), 0u) << "no low-power mode while the adapter is loaded";
    bench_->Halt();
    EXPECT_TRUE(hosted::ipm::Clients().empty()) << "halt unregisters";
    // Unloading the devices started here keeps the bus driver out of later tests.
    hosted::devmgr::DeactivateAll();
}

TEST_F(NicTest, WithoutThePowerServiceInitialisationGoesOn)
{
    // With the power service off, initialisation still succeeds, no client is registered, and the
    // media status reads 0, which means connected.
    hosted::ipm::SetFlags(0); // the service is off
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(hosted::ipm::Clients().empty());
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 0u);
}

// ---------------------------------------------------------------------------
// Link
// ---------------------------------------------------------------------------

TEST_F(NicTest, LinkChangesAreIndicatedOnce)
{
    // The open indicates one MEDIA_CONNECT, because the link is up at start.
    ASSERT_NE(Open("", true), nullptr);
    EXPECT_EQ(bench_->Statuses(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    // Clearing the records lets the log below hold only the changes that follow.
    bench_->ClearRecords();

    // The link drops, and the query reads 1, disconnected, whether it runs before or after the
    // interrupt path has caught up.
    phy_->SetLink(false);
    // The media query races the interrupt path; the change shows once.
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 1u);
    ASSERT_TRUE(bench_->WaitForInterruptIdle());
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 1u);
    // The link comes back at the speed these arguments choose, which the final speed check reads
    // as 10 Mb/s.
    phy_->SetLink(true, false, false);
    ASSERT_TRUE(bench_->WaitForInterruptIdle());
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 0u);
    // Each change is logged once: NDIS_STATUS_MEDIA_DISCONNECT (0x4001000C) and then
    // NDIS_STATUS_MEDIA_CONNECT (0x4001000B), each followed by its status-complete.
    EXPECT_EQ(bench_->Log(), (std::vector<std::string>{"status 0x4001000c", "status-complete", "status 0x4001000b",
                                                       "status-complete"}));
    // Link speed is reported in units of 100 b/s, so 100000 × 100 = 10 Mb/s.
    EXPECT_EQ(QueryDword(OID_GEN_LINK_SPEED), 100000u) << "10 Mb/s";
}

TEST_F(NicTest, LinkDownAtStartIndicatesNothing)
{
    phy_->SetLink(false);
    ASSERT_NE(Open("\"SPEED\"=\"10\"\n\"DUPLEX\"=\"half\"\n", true), nullptr);
    // A link that is down at start produces no indication.
    EXPECT_TRUE(bench_->Statuses().empty());
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 1u);
    phy_->SetLink(true);
    ASSERT_TRUE(bench_->WaitForInterruptIdle());
    // Raising the link gives exactly one connect. The speed that follows reads 1000000, which in
    // 100 b/s units is 100 Mb/s.
    EXPECT_EQ(bench_->Statuses(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    // "SPEED" never reaches the answer: the port's 100 Mb/s does.
    EXPECT_EQ(QueryDword(OID_GEN_LINK_SPEED), 1000000u);
}

// ---------------------------------------------------------------------------
// Information
// ---------------------------------------------------------------------------

TEST_F(NicTest, QueryTableWithShortBuffers)
{
    ASSERT_NE(Open(), nullptr);
    std::vector<BYTE> list;
    // The supported list holds 39 OIDs in the driver's order. At 4 bytes each that makes 156
    // bytes, the size the short query below expects.
    for (DWORD oid : {0x00010101u, 0x00010103u, 0x00010104u, 0x00010105u, 0x00010106u, 0x00010107u, 0x00010108u,
                      0x00010109u, 0x0001010Au, 0x0001010Bu, 0x0001010Cu, 0x0001010Du, 0x0001010Fu, 0x00010110u,
                      0x00010111u, 0x00010113u, 0x00010102u, 0x0001010Eu, 0x01010101u, 0x01010102u, 0x01010103u,
                      0x01010104u, 0x01020101u, 0x01020102u, 0x01020103u, 0x00010115u, 0x00010116u, 0x00010114u,
                      0x00020101u, 0x00020102u, 0x00020103u, 0x00020104u, 0x00020105u, 0xFD010100u, 0xFD010102u,
                      0xFD010106u, 0xFD010103u, 0xFD010104u, 0xFD010101u}) {
        // Each OID is appended low byte first, in table order, because the answer is compared byte
        // for byte.
        auto b = Le32(oid);
        list.insert(list.end(), b.begin(), b.end());
    }
    std::string description = "Tessaro Ethernet Adapter";
    std::vector<BYTE> text(description.begin(), description.end());
    // The vendor description is expected with a terminating zero byte counted in its length.
    text.push_back(0);
    // This is the same default address the address-source test gets when neither key is present.
    const std::vector<BYTE> mac = Bytes({0x00, 0x13, 0x20, 0xF4, 0x98, 0x03});

    struct Case {
        NDIS_OID oid;
        std::vector<BYTE> answer;
    } cases[] = {
        {OID_GEN_SUPPORTED_LIST, list},
        {OID_GEN_MEDIA_SUPPORTED, Le32(0)},
        {OID_GEN_MEDIA_IN_USE, Le32(0)},
        {OID_GEN_MAXIMUM_LOOKAHEAD, Le32(1514)},
        {OID_GEN_MAXIMUM_FRAME_SIZE, Le32(1500)},
        {OID_GEN_LINK_SPEED, Le32(1000000)},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, Le32(1514)},
        {OID_GEN_RECEIVE_BUFFER_SPACE, Le32(8192)},
        {OID_GEN_TRANSMIT_BLOCK_SIZE, Le32(1514)},
        {OID_GEN_RECEIVE_BLOCK_SIZE, Le32(1514)},
        {OID_GEN_VENDOR_ID, Bytes({0x00, 0x13, 0x20, 0x00})},
        {OID_GEN_VENDOR_DESCRIPTION, text},
        {OID_GEN_CURRENT_LOOKAHEAD, Le32(1514)},
        {OID_GEN_DRIVER_VERSION, Bytes({0x00, 0x04})},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, Le32(1514)},
        {OID_GEN_MAC_OPTIONS, Le32(15)},
        {OID_GEN_HARDWARE_STATUS, Le32(0)},
        {OID_802_3_PERMANENT_ADDRESS, mac},
        {OID_802_3_CURRENT_ADDRESS, mac},
        {OID_802_3_MAXIMUM_LIST_SIZE, Le32(128)},
        {OID_802_3_RCV_ERROR_ALIGNMENT, Le32(0)},
        {OID_802_3_XMIT_ONE_COLLISION, Le32(0)},
        {OID_802_3_XMIT_MORE_COLLISIONS, Le32(0)},
        {OID_GEN_MAXIMUM_SEND_PACKETS, Le32(1)},
        {OID_GEN_VENDOR_DRIVER_VERSION, Le32(4)},
        {OID_GEN_MEDIA_CONNECT_STATUS, Le32(0)},
        {OID_GEN_XMIT_OK, Le32(0)},
        {OID_GEN_RCV_OK, Le32(0)},
        {OID_GEN_XMIT_ERROR, Le32(0)},
        {OID_GEN_RCV_ERROR, Le32(0)},
        {OID_GEN_RCV_NO_BUFFER, Le32(0)},
        {OID_PNP_CAPABILITIES, Bytes({1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        EXPECT_EQ(Query(c.oid), c.answer);
        // One byte short: the answer cut to the buffer, its size needed.
        ULONG shortLength = ULONG(c.answer.size() - 1);
        std::vector<BYTE> buffer(c.answer.size(), 0xBD);
        // The 0xdeadbeef sentinels show that both out-values were written.
        ULONG written = 0xdeadbeef, needed = 0xdeadbeef;
        EXPECT_EQ(bench_->Query(c.oid, buffer.data(), shortLength, &written, &needed), NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(needed, c.answer.size());
        EXPECT_EQ(written, shortLength);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + shortLength, c.answer.begin()));
        EXPECT_EQ(buffer[shortLength], 0xBD);
    }
    // The list with 100 bytes: its first 100, 156 needed.
    std::vector<BYTE> buffer(100);
    ULONG written = 0, needed = 0;
    EXPECT_EQ(bench_->Query(OID_GEN_SUPPORTED_LIST, buffer.data(), 100, &written, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    // 100 bytes hold the first 25 OIDs; the full list needs 39 × 4 = 156.
    EXPECT_EQ(needed, 156u);
    EXPECT_EQ(buffer, std::vector<BYTE>(list.begin(), list.begin() + 100));

    // Query-power: success, 4 bytes reported, the buffer untouched.
    std::vector<BYTE> power(4, 0xBD);
    // The power query succeeds and reports 4 bytes written, yet the buffer keeps its 0xBD bytes.
    EXPECT_EQ(bench_->Query(OID_PNP_QUERY_POWER, power.data(), 4, &written, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(power, std::vector<BYTE>(4, 0xBD));
    // Without a query answer: not supported, nothing written.
    for (NDIS_OID oid : std::initializer_list<NDIS_OID>{OID_GEN_CURRENT_PACKET_FILTER, OID_PNP_ENABLE_WAKE_UP, OID_PNP_ADD_WAKE_UP_PATTERN,
                         OID_PNP_REMOVE_WAKE_UP_PATTERN, OID_PNP_SET_POWER, 0x00010117u}) {
        written = 0xdeadbeef;
        // These OIDs are answered only as sets, or not at all in the case of 0x00010117, which is
        // not in the supported list. The query returns NOT_SUPPORTED and leaves the written count
        // untouched.
        EXPECT_EQ(bench_->Query(oid, power.data(), 4, &written, &needed), NDIS_STATUS_NOT_SUPPORTED) << oid;
        EXPECT_EQ(written, 0xdeadbeefu);
    }
}

TEST_F(NicTest, SetHandlers)
{
    ASSERT_NE(Open(), nullptr);
    ULONG read = 0xdeadbeef, needed = 0xdeadbeef;
    DWORD filter = 0x0B;
    // The packet filter is accepted, yet the bytes-read value keeps its sentinel.
    EXPECT_EQ(bench_->Set(OID_GEN_CURRENT_PACKET_FILTER, &filter, 4, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 0xdeadbeefu) << "nothing read";

    DWORD lookahead = 1515;
    // 1515 is one byte over the 1514 maximum, so the set fails and the current lookahead stays at
    // 1514.
    EXPECT_EQ(bench_->Set(OID_GEN_CURRENT_LOOKAHEAD, &lookahead, 4, &read, &needed), NDIS_STATUS_FAILURE);
    EXPECT_EQ(QueryDword(OID_GEN_CURRENT_LOOKAHEAD), 1514u);
    lookahead = 256;
    EXPECT_EQ(bench_->Set(OID_GEN_CURRENT_LOOKAHEAD, &lookahead, 4, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(QueryDword(OID_GEN_CURRENT_LOOKAHEAD), 256u);
    // Two bytes are too short for a DWORD, so the driver reports 4 bytes needed.
    EXPECT_EQ(bench_->Set(OID_GEN_CURRENT_LOOKAHEAD, &lookahead, 2, &read, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 4u);

    // The multicast list: whole addresses only, at most 128 of them.
    std::vector<BYTE> list(129 * 6);
    // 129 addresses of 6 bytes, 774 bytes in all, one address over the 128 limit. Each byte holds
    // its index modulo 256, so every address is different.
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = BYTE(i);
    EXPECT_EQ(Query(OID_802_3_MULTICAST_LIST).size(), 0u) << "empty";
    // 13 bytes are two whole addresses and one spare byte. The driver reads nothing and asks for
    // 18 bytes, the next multiple of 6.
    EXPECT_EQ(bench_->Set(OID_802_3_MULTICAST_LIST, list.data(), 13, &read, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 18u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(bench_->Set(OID_802_3_MULTICAST_LIST, list.data(), 12, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 12u);
    EXPECT_EQ(Query(OID_802_3_MULTICAST_LIST), std::vector<BYTE>(list.begin(), list.begin() + 12));
    // 129 addresses overflow the list, and the 12-byte list set before is kept. 128 × 6 = 768
    // bytes fit exactly.
    EXPECT_EQ(bench_->Set(OID_802_3_MULTICAST_LIST, list.data(), 129 * 6, &read, &needed),
              NDIS_STATUS_MULTICAST_FULL);
    EXPECT_EQ(Query(OID_802_3_MULTICAST_LIST).size(), 12u) << "the old list stays";
    EXPECT_EQ(bench_->Set(OID_802_3_MULTICAST_LIST, list.data(), 128 * 6, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query(OID_802_3_MULTICAST_LIST), std::vector<BYTE>(list.begin(), list.begin() + 128 * 6));

    DWORD state = NdisDeviceStateD0;
    // The power state needs 4 bytes, so 3 is too short; link speed is a value that can only be
    // queried.
    EXPECT_EQ(bench_->Set(OID_PNP_SET_POWER, &state, 3, &read, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(bench_->Set(OID_GEN_LINK_SPEED, &state, 4, &read, &needed), NDIS_STATUS_NOT_SUPPORTED);
}

// ---------------------------------------------------------------------------
// Power
// ---------------------------------------------------------------------------

TEST_F(NicTest, PowerMatrix)
{
    // EnergyPowerDown x D0..D3: energy-detect on PHY register 17 bit 13,
    // and the PHY held by the CPLD's reset line in D3.
    struct Case {
        // With the keyword missing, the result matches EnergyPowerDown 3.
        int energyPowerDown; // -1: the keyword is missing
        // EnergyPowerDown n clears energy-detect in the first n of D0..D2; for example 1 clears it
        // only in D0.
        bool energy[3];      // D0, D1, D2
    } cases[] = {
        {0, {true, true, true}},
        {1, {false, true, true}},
        {2, {false, false, true}},
        {3, {false, false, false}},
        {-1, {false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.energyPowerDown);
        hosted::registry::Reset();
        std::string parms = c.energyPowerDown < 0
                                ? ""
                                : "\"EnergyPowerDown\"=dword:" + std::to_string(c.energyPowerDown) + "\n";
        ASSERT_NE(Open(parms), nullptr);
        EXPECT_EQ((phy_->Register(kPhyPower) & kEnergyDetect) != 0, c.energy[0]) << "after initialisation";
        // SetPower takes the NDIS device-state numbers 1 to 4 for D0 to D3, so state - 1 indexes
        // energy; SetPower(3) is D2 and checks energy[2].
        for (DWORD state : {1u, 2u, 3u}) {
            EXPECT_EQ(SetPower(state), NDIS_STATUS_SUCCESS);
            EXPECT_EQ((phy_->Register(kPhyPower) & kEnergyDetect) != 0, c.energy[state - 1]) << "D" << state - 1;
            EXPECT_FALSE(phy_->HeldInReset());
        }
        // D3 is 4: the PHY is held in reset. Going back to D0 must release it and restore the
        // energy-detect bit that D0 had.
        EXPECT_EQ(SetPower(4), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(phy_->HeldInReset()) << "D3";
        EXPECT_EQ(SetPower(1), NDIS_STATUS_SUCCESS);
        EXPECT_FALSE(phy_->HeldInReset());
        EXPECT_EQ((phy_->Register(kPhyPower) & kEnergyDetect) != 0, c.energy[0]) << "back in D0";
        // Each setting starts on a freshly initialised adapter.
        bench_.reset();
    }
}

TEST_F(NicTest, LeavingD3RestoresPhyControlAndTraffic)
{
    ASSERT_NE(Open(), nullptr);
    // The PHY's control register as the driver last left it.
    uint16_t control = phy_->Register(0);
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(phy_->HeldInReset());
    // While the PHY is held, a send is reported as successful but nothing reaches the wire, and
    // the media status reads 1, disconnected.
    EXPECT_EQ(bench_->Send(Frame(60)), NDIS_STATUS_SUCCESS) << "dropped, reported as sent";
    mac_->Pump();
    EXPECT_TRUE(mac_->Wire().Transmitted().empty());
    EXPECT_EQ(QueryDword(OID_GEN_MEDIA_CONNECT_STATUS), 1u) << "no link while held";

    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(phy_->HeldInReset());
    // Leaving D3 writes back the control register saved before D3.
    EXPECT_EQ(phy_->Register(0), control);
    mac_->Wire().Inject(Frame(60, 1));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(1));
    EXPECT_EQ(bench_->ReceivedFrames().at(0), Frame(60, 1));
    EXPECT_EQ(bench_->Send(Frame(100, 2)), NDIS_STATUS_SUCCESS);
    mac_->Pump();
    EXPECT_EQ(mac_->Wire().Transmitted(), std::vector<std::vector<BYTE>>{Frame(100, 2)});
}

TEST_F(NicTest, FramesWaitingAcrossD3AreIndicatedOnceInOrder)
{
    // The adapter must indicate every frame exactly once and in wire order: 5 before D3, 30 queued
    // during it and 25 after it, 60 in total.
    ASSERT_NE(Open(), nullptr);
    // Frame n carries n in its first payload byte.
    std::vector<int> sent;
    // Frames are numbered 0, 1, 2 and so on at byte 14, the first byte after the 14-byte Ethernet
    // header.
    auto inject = [&](int count) {
        for (int i = 0; i < count; ++i) {
            sent.push_back(int(sent.size()));
            auto frame = Frame(64);
            frame[14] = BYTE(sent.back());
            mac_->Wire().Inject(frame);
        }
    };
    auto received = [&] {
        std::vector<int> numbers;
        for (const auto &frame : bench_->ReceivedFrames())
            numbers.push_back(frame.at(14));
        return numbers;
    };
    // Delivers until everything sent was indicated or nothing moves.
    auto deliverAll = [&] {
        // Starting from the largest size_t forces at least one Deliver. The loop stops once a pass
        // indicates nothing new.
        for (size_t before = ~size_t(0); bench_->Receives().size() != before;) {
            before = bench_->Receives().size();
            Deliver();
        }
    };
    inject(5);
    deliverAll();
    ASSERT_EQ(bench_->Receives().size(), 5u);

    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    inject(30);
    mac_->Pump();
    // With no link, all 30 frames stay on the wire instead of filling the ring.
    EXPECT_EQ(mac_->Wire().Waiting(), 30u) << "no link while the PHY is held";
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    deliverAll();
    // The frames sent one at a time after the backlog show that reception carries on normally past
    // D3.
    for (int i = 0; i < 25; ++i) {
        inject(1);
        deliverAll();
    }
    EXPECT_EQ(received(), sent);
    // 5 + 30 + 25 = 60 frames are counted as received, and none is counted as dropped for lack of
    // a buffer.
    EXPECT_EQ(QueryDword(OID_GEN_RCV_OK), 60u);
    EXPECT_EQ(QueryDword(OID_GEN_RCV_NO_BUFFER), 0u);
}

// A completion that arrives in D3 is not read. It is counted as one no-buffer drop once the ring
// is rebuilt on leaving D3, and only the frame sent afterwards is indicated.
TEST_F(NicTest, FrameCompletedWhileHeldIsCountedAsDropped)
{
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    // The DMA finished a frame just as the PHY was held: the ring is not
    // read in D3, and leaving D3 rebuilds the ring.
    std::vector<BYTE> raw(2, 0);
    // The raw buffer is two zero bytes followed by the frame.
    auto late = Frame(60, 1);
    raw.insert(raw.end(), late.begin(), late.end());
    ASSERT_TRUE(mac_->CompleteRaw({0x00830000, 66, raw}));
    EXPECT_TRUE(bench_->WaitForInterruptIdle());
    // Nothing is indicated while the PHY is held, even after the interrupt path has gone idle.
    EXPECT_TRUE(bench_->Receives().empty());
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    mac_->Wire().Inject(Frame(60, 2));
    Deliver();
    ASSERT_TRUE(bench_->WaitForReceives(1));
    EXPECT_EQ(bench_->ReceivedFrames(), std::vector<std::vector<BYTE>>{Frame(60, 2)});
    EXPECT_EQ(QueryDword(OID_GEN_RCV_NO_BUFFER), 1u);
    // Only the frame after D3 counts as received; the late frame is the single no-buffer drop.
    EXPECT_EQ(QueryDword(OID_GEN_RCV_OK), 1u);
}
