// Conformance tests of the hosted NDIS wrapper: registration checks, configuration keywords and the network address, memory, interrupts with the serialized handler order, packets, indications and the protocol bench.
#include <windows.h>
#include <ndis.h>
#include <pkfuncs.h>

#include <hosted/ndis.h>
#include <hosted/oal.h>
#include <hosted/registry.h>

#include <gtest/gtest.h>

#include "../ndis_internal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace hosted::ndis;

namespace {

// A small miniport living in the test: it records what the wrapper calls.
struct TestAdapter {
    // Set by TestInitialize and used as the adapter handle for every indication and completion.
    NDIS_HANDLE handle = nullptr;
    // Filled by NdisMRegisterInterrupt in TestInitialize and handed back to
    // NdisMDeregisterInterrupt in TestHalt.
    NDIS_MINIPORT_INTERRUPT interrupt{};
    // Handler names in call order; tests compare the whole sequence.
    std::vector<std::string> calls;
    std::vector<BYTE> lastSend;
    UINT sendBuffers = 0;
    // SetUp fills it with 0..63, so each byte equals its offset, which makes transfer results easy
    // to check.
    BYTE frame[64] = {};
    // When set, TestSend returns pending and a detached thread completes the packet with
    // NDIS_STATUS_RESOURCES.
    bool pend = false;
    bool hang = false;
    // Used as both vector and level, and as the line the interrupt handler lowers. The ISR test
    // moves it to 41.
    UINT irq = 40;
    bool requestIsr = false;
};

// TestInitialize and Call have no adapter context of their own, so they reach the adapter through
// this pointer, set in SetUp.
TestAdapter *g_adapter = nullptr;
// Any other value makes TestInitialize return it at once, before attributes or the interrupt are
// set.
NDIS_STATUS g_initStatus = NDIS_STATUS_SUCCESS;

void Call(const char *what)
{
    g_adapter->calls.emplace_back(what);
}

// Picks the first 802.3 entry; with none, selected is left untouched. The attributes call
// registers the adapter as context with a 3-second hang check and Internal interface type, which
// the attribute test checks. The interrupt status becomes the initialization status, so an
// injected registration failure makes Bench::Open fail.
NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                           NDIS_HANDLE config)
{
    if (g_initStatus != NDIS_STATUS_SUCCESS)
        return g_initStatus;
    for (UINT i = 0; i < count; ++i) {
        if (media[i] == NdisMedium802_3) {
            *selected = i;
            break;
        }
    }
    g_adapter->handle = handle;
    NdisMSetAttributesEx(handle, g_adapter, 3, 0, Internal);
    return NdisMRegisterInterrupt(&g_adapter->interrupt, handle, g_adapter->irq, g_adapter->irq,
                                  g_adapter->requestIsr, FALSE, NdisInterruptLatched);
}

// Deregistering here runs while Bench::Halt holds serial; the interrupt thread's stop flag lets
// the join inside deregistration finish.
void TestHalt(NDIS_HANDLE ctx)
{
    Call("halt");
    NdisMDeregisterInterrupt(&static_cast<TestAdapter *>(ctx)->interrupt);
}

// Only OID 1 is answered. It copies at most length bytes of 0x12345678 but always reports 4
// written.
NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed)
{
    if (oid != 1)
        return NDIS_STATUS_NOT_SUPPORTED;
    *written = 4;
    *needed = 0;
    DWORD v = 0x12345678;
    std::memcpy(buffer, &v, std::min<ULONG>(length, 4));
    return NDIS_STATUS_SUCCESS;
}

// Reports the whole buffer as read and accepts only OID 2.
NDIS_STATUS TestSet(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG)
{
    *read = length;
    return oid == 2 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

// Writes FALSE over the TRUE that Bench::Reset starts with, so the test sees the miniport's
// answer.
NDIS_STATUS TestReset(PBOOLEAN addressing, NDIS_HANDLE)
{
    Call("reset");
    *addressing = FALSE;
    return NDIS_STATUS_SUCCESS;
}

// Gathers the packet through the wrapper's own query functions and checks that the reported total
// matches the bytes gathered. On the pended path the completion comes from another thread after
// TestSend returns. The packet stays valid because Bench::Send waits for that completion.
NDIS_STATUS TestSend(NDIS_HANDLE ctx, PNDIS_PACKET packet, UINT)
{
    auto *a = static_cast<TestAdapter *>(ctx);
    PNDIS_BUFFER buffer = nullptr;
    UINT total = 0, count = 0;
    NdisQueryPacket(packet, nullptr, &count, &buffer, &total);
    a->lastSend.clear();
    a->sendBuffers = count;
    while (buffer) {
        PVOID va;
        UINT len;
        NdisQueryBuffer(buffer, &va, &len);
        a->lastSend.insert(a->lastSend.end(), static_cast<BYTE *>(va), static_cast<BYTE *>(va) + len);
        NdisGetNextBuffer(buffer, &buffer);
    }
    EXPECT_EQ(total, a->lastSend.size());
    if (a->pend) {
        NDIS_HANDLE h = a->handle;
        std::thread([h, packet] { NdisMSendComplete(h, packet, NDIS_STATUS_RESOURCES); }).detach();
        return NDIS_STATUS_PENDING;
    }
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN TestCheckForHang(NDIS_HANDLE ctx)
{
    return static_cast<TestAdapter *>(ctx)->hang;
}

// Every interrupt is recognized and queued, so with RequestIsr the handler runs right after the
// ISR, with no disable or enable.
void TestIsr(PBOOLEAN recognized, PBOOLEAN queue, NDIS_HANDLE)
{
    Call("isr");
    *recognized = TRUE;
    *queue = TRUE;
}

void TestDisable(NDIS_HANDLE)
{
    Call("disable");
}

void TestEnable(NDIS_HANDLE)
{
    Call("enable");
}

// The interrupt handler acknowledges the line and indicates the frame.
void TestHandleInterrupt(NDIS_HANDLE ctx)
{
    auto *a = static_cast<TestAdapter *>(ctx);
    Call("handle");
    // Lowers the line it was raised on; WaitForInterruptIdle waits until it is no longer asserted.
    hosted::oal::SetIrqLevel(a->irq, false);
    NdisMIndicateStatus(a->handle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(a->handle);
    // The frame pointer doubles as receive context. Bytes 0..13 are the header and 14..33 the
    // lookahead, and the packet size of 50 makes the log read "receive 64".
    NdisMEthIndicateReceive(a->handle, a->frame, a->frame, 14, a->frame + 14, 20, 50);
    NdisMEthIndicateReceiveComplete(a->handle);
}

// Copies from the frame at offset + 14, checking the receive context.
NDIS_STATUS TestTransfer(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE ctx, NDIS_HANDLE receive, UINT offset,
                         UINT bytes)
{
    auto *a = static_cast<TestAdapter *>(ctx);
    // The context must be the frame pointer TestHandleInterrupt indicated with; anything else
    // fails the transfer.
    if (receive != a->frame)
        return NDIS_STATUS_FAILURE;
    UINT done = 0;
    // Fills buffers in order until bytes are copied. With offset 10, 30 bytes and sizes {8, 100},
    // the first buffer gets frame[24..31] and the second 22 bytes from frame[32], so done is 30.
    for (PNDIS_BUFFER b = packet->Head; b && done < bytes; b = b->Next) {
        UINT n = std::min(b->Length, bytes - done);
        std::memcpy(b->VirtualAddress, a->frame + 14 + offset + done, n);
        done += n;
    }
    *transferred = done;
    return NDIS_STATUS_SUCCESS;
}

// A version 4.0 record with the handlers the tests drive. Tests change fields of a copy to provoke
// registration errors.
NDIS40_MINIPORT_CHARACTERISTICS Characteristics()
{
    NDIS40_MINIPORT_CHARACTERISTICS c{};
    c.MajorNdisVersion = 4;
    c.MinorNdisVersion = 0;
    c.CheckForHangHandler = TestCheckForHang;
    c.DisableInterruptHandler = TestDisable;
    c.EnableInterruptHandler = TestEnable;
    c.HaltHandler = TestHalt;
    c.HandleInterruptHandler = TestHandleInterrupt;
    c.InitializeHandler = TestInitialize;
    c.ISRHandler = TestIsr;
    c.QueryInformationHandler = TestQuery;
    c.ResetHandler = TestReset;
    c.SendHandler = TestSend;
    c.SetInformationHandler = TestSet;
    c.TransferDataHandler = TestTransfer;
    return c;
}

UNICODE_STRING g_path = NDIS_STRING_CONST("Comm\\TESTNIC");

// The wrapper is returned even when registration fails, so every caller can terminate it. length
// defaults to the full record; passing one byte less tests the length check.
NDIS_HANDLE Register(NDIS40_MINIPORT_CHARACTERISTICS c, NDIS_STATUS *status,
                     UINT length = sizeof(NDIS40_MINIPORT_CHARACTERISTICS))
{
    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, nullptr, &g_path, nullptr);
    *status = NdisMRegisterMiniport(wrapper, &c, length);
    return wrapper;
}

void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

class NdisBenchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_adapter = &adapter_;
        for (int i = 0; i < 64; ++i)
            adapter_.frame[i] = BYTE(i);
        // Gives instance TESTNIC1 a Parms key holding one DWORD.
        LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\TESTNIC1\\Parms]\n\"BusType\"=dword:0\n");
        NDIS_STATUS status;
        wrapper_ = Register(Characteristics(), &status);
        ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    }

    // Terminating the wrapper also unregisters the miniport, as the registration test checks, so
    // each test starts with a fresh registration.
    void TearDown() override { NdisTerminateWrapper(wrapper_, nullptr); }

    std::unique_ptr<Bench> Open()
    {
        // Preset to a marker so the check proves Open wrote the status.
        NDIS_STATUS status = 0xbdbdbdbd;
        // 802.3 is listed second, so TestInitialize selects index 1.
        auto bench = Bench::Open(u"TESTNIC", u"TESTNIC1", &status, {NdisMedium802_5, NdisMedium802_3});
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        return bench;
    }

    TestAdapter adapter_;
    NDIS_HANDLE wrapper_ = nullptr;
};

} // namespace

// A major version of 5 and a 4.0 record one byte short both give BAD_VERSION. A missing
// HaltHandler gives BAD_CHARACTERISTICS and leaves the driver unregistered. A valid record stays
// registered only until its wrapper is terminated.
TEST(NdisRegistration, ChecksVersionLengthAndHandlers)
{
    NDIS_STATUS status;
    auto c = Characteristics();
    c.MajorNdisVersion = 5;
    NDIS_HANDLE w = Register(c, &status);
    EXPECT_EQ(status, NDIS_STATUS_BAD_VERSION);
    NdisTerminateWrapper(w, nullptr);

    w = Register(Characteristics(), &status, sizeof(NDIS40_MINIPORT_CHARACTERISTICS) - 1);
    EXPECT_EQ(status, NDIS_STATUS_BAD_VERSION) << "a 4.0 record of the wrong length";
    NdisTerminateWrapper(w, nullptr);

    c = Characteristics();
    c.HaltHandler = nullptr;
    w = Register(c, &status);
    EXPECT_EQ(status, NDIS_STATUS_BAD_CHARACTERISTICS);
    NdisTerminateWrapper(w, nullptr);
    EXPECT_FALSE(MiniportRegistered(u"TESTNIC"));

    w = Register(Characteristics(), &status);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(MiniportRegistered(u"TESTNIC"));
    NdisTerminateWrapper(w, nullptr);
    EXPECT_FALSE(MiniportRegistered(u"TESTNIC"));
}

TEST(NdisRegistration, LoadOfAMissingLibraryFails)
{
    // ImagePath names a library that cannot be loaded, so loading fails and nothing is registered.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\NONIC]\n\"ImagePath\"=\"nonic.dll\"\n");
    EXPECT_EQ(LoadMiniport(u"NONIC"), NDIS_STATUS_FAILURE);
    EXPECT_FALSE(MiniportRegistered(u"NONIC"));
}

TEST(NdisConfiguration, KeywordsAndNetworkAddress)
{
    // dword:2a reads as 42, "123" as decimal 123 and "1f" as hex 31. "1f" read as decimal, "12x",
    // a missing keyword and a DWORD read as a string all fail.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\CFG1\\Parms]\n"
                 "\"Dword\"=dword:2a\n\"Decimal\"=\"123\"\n\"Hex\"=\"1f\"\n\"Text\"=\"Full\"\n"
                 "\"Bad\"=\"12x\"\n\"NetworkAddress\"=\"00-13-20-f4-98-03\"\n");
    Bench::Block block;
    block.parmsKey = u"Comm\\CFG1\\Parms";
    NDIS_STATUS status = 0xbdbdbdbd;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, &block);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);

    struct Case {
        NDIS_STRING keyword;
        NDIS_PARAMETER_TYPE type;
        NDIS_STATUS status;
        ULONG value;
    } cases[] = {
        {NDIS_STRING_CONST("Dword"), NdisParameterInteger, NDIS_STATUS_SUCCESS, 42},
        {NDIS_STRING_CONST("Decimal"), NdisParameterInteger, NDIS_STATUS_SUCCESS, 123},
        {NDIS_STRING_CONST("Hex"), NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 31},
        {NDIS_STRING_CONST("Hex"), NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {NDIS_STRING_CONST("Bad"), NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {NDIS_STRING_CONST("Missing"), NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
        {NDIS_STRING_CONST("Dword"), NdisParameterString, NDIS_STATUS_FAILURE, 0},
    };
    for (Case &c : cases) {
        PNDIS_CONFIGURATION_PARAMETER p = nullptr;
        NdisReadConfiguration(&status, &p, config, &c.keyword, c.type);
        // The keyword's byte length is streamed to tell the failing case.
        EXPECT_EQ(status, c.status) << c.keyword.Length;
        if (status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(p->ParameterData.IntegerData, c.value);
        }
    }
    NDIS_STRING text = NDIS_STRING_CONST("Text");
    PNDIS_CONFIGURATION_PARAMETER p = nullptr;
    NdisReadConfiguration(&status, &p, config, &text, NdisParameterString);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2), u"Full");

    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, config);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(length, 6u);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE *>(address), static_cast<BYTE *>(address) + 6),
              (std::vector<BYTE>{0x00, 0x13, 0x20, 0xF4, 0x98, 0x03}));
    NdisCloseConfiguration(config);

    // Five bytes are read as five; an odd digit is malformed.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\CFG1\\Parms]\n\"NetworkAddress\"=\"0102030405\"\n");
    NdisOpenConfiguration(&status, &config, &block);
    NdisReadNetworkAddress(&status, &address, &length, config);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(length, 5u);
    NdisCloseConfiguration(config);
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\CFG1\\Parms]\n\"NetworkAddress\"=\"010\"\n");
    NdisOpenConfiguration(&status, &config, &block);
    NdisReadNetworkAddress(&status, &address, &length, config);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    NdisCloseConfiguration(config);

    // No Parms key, or a failure asked for.
    block.parmsKey = u"Comm\\NOPE\\Parms";
    NdisOpenConfiguration(&status, &config, &block);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    block.parmsKey = u"Comm\\CFG1\\Parms";
    // Only the next open is made to fail; the open after it succeeds again.
    FailNext(Failure::OpenConfiguration);
    NdisOpenConfiguration(&status, &config, &block);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    NdisOpenConfiguration(&status, &config, &block);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    NdisCloseConfiguration(config);
}

TEST(NdisConfiguration, DwordOfAnotherSizeIsUnreadable)
{
    // Typos a platform .reg file may hold: a DWORD value of 0, 1, 3 or 5 bytes.
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\CFG2\\Parms]\n"
                 "\"Empty\"=hex(4):\n\"One\"=hex(4):01\n\"Three\"=hex(4):01,02,03\n"
                 "\"Five\"=hex(4):01,02,03,04,05\n\"Four\"=hex(4):01,02,03,04\n");
    Bench::Block block;
    block.parmsKey = u"Comm\\CFG2\\Parms";
    NDIS_STATUS status = 0;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, &block);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    struct Case {
        const char *what;
        NDIS_STRING keyword;
        NDIS_STATUS status;
    } cases[] = {
        {"0 bytes", NDIS_STRING_CONST("Empty"), NDIS_STATUS_FAILURE},
        {"1 byte", NDIS_STRING_CONST("One"), NDIS_STATUS_FAILURE},
        {"3 bytes", NDIS_STRING_CONST("Three"), NDIS_STATUS_FAILURE},
        {"5 bytes", NDIS_STRING_CONST("Five"), NDIS_STATUS_FAILURE},
        {"4 bytes", NDIS_STRING_CONST("Four"), NDIS_STATUS_SUCCESS},
    };
    for (Case &c : cases) {
        for (NDIS_PARAMETER_TYPE type : {NdisParameterInteger, NdisParameterHexInteger}) {
            PNDIS_CONFIGURATION_PARAMETER p = nullptr;
            NdisReadConfiguration(&status, &p, config, &c.keyword, type);
            EXPECT_EQ(status, c.status) << c.what << ", type " << type;
            // NdisReadConfiguration clears the result before any check, so p stays null exactly
            // when the read fails.
            EXPECT_EQ(p != nullptr, c.status == NDIS_STATUS_SUCCESS);
            if (p) {
                EXPECT_EQ(p->ParameterData.IntegerData, 0x04030201u);
            }
        }
    }
    NdisCloseConfiguration(config);
}

TEST(NdisMemory, TrackedAndFailable)
{
    PVOID a = nullptr, b = nullptr;
    NDIS_PHYSICAL_ADDRESS highest = NDIS_PHYSICAL_ADDRESS_CONST(-1, -1);
    EXPECT_EQ(NdisAllocateMemory(&a, 100, 0, highest), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(OutstandingAllocations(), 1u);
    // With these arguments the first later allocation still succeeds and the second fails, as the
    // next two checks show.
    FailNext(Failure::AllocateMemory, 1, 1);
    EXPECT_EQ(NdisAllocateMemory(&b, 10, 0, highest), NDIS_STATUS_SUCCESS) << "skipped";
    // Preset to a non-null value to show a failed allocation clears it.
    PVOID c = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(NdisAllocateMemory(&c, 10, 0, highest), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(c, nullptr);
    NdisFreeMemory(a, 100, 0);
    NdisFreeMemory(b, 10, 0);
    EXPECT_EQ(OutstandingAllocations(), 0u);

    PVOID va = nullptr;
    NDIS_PHYSICAL_ADDRESS pa{};
    // Shared memory is asked for with a null adapter handle; the test needs only a mapping and a
    // nonzero physical address.
    NdisMAllocateSharedMemory(nullptr, 8192, FALSE, &va, &pa);
    ASSERT_NE(va, nullptr);
    EXPECT_NE(pa.LowPart, 0u);
    NdisMFreeSharedMemory(nullptr, 8192, FALSE, va, pa);
}

TEST_F(NdisBenchTest, InitializeSelectsMediumAndRecordsAttributes)
{
    auto bench = Open();
    ASSERT_NE(bench, nullptr);
    EXPECT_EQ(bench->SelectedMedium(), 1u);
    AdapterAttributes a = bench->Attributes();
    EXPECT_TRUE(a.attributesSet);
    EXPECT_EQ(a.checkForHangSeconds, 3u);
    EXPECT_EQ(a.interfaceType, Internal);
    EXPECT_EQ(a.vector, 40u);
    EXPECT_EQ(a.mode, NdisInterruptLatched);
    EXPECT_EQ(RegisteredInterrupts(), 1u);
    // TestHalt deregisters the interrupt, so the count drops back to 0. The Bench destructor's
    // later Halt does nothing.
    bench->Halt();
    EXPECT_TRUE(bench->Halted());
    EXPECT_EQ(RegisteredInterrupts(), 0u);
    EXPECT_EQ(adapter_.calls, std::vector<std::string>{"halt"});

    // The miniport's failure status comes back through Open unchanged and no bench is made.
    g_initStatus = NDIS_STATUS_UNSUPPORTED_MEDIA;
    NDIS_STATUS status = 0;
    EXPECT_EQ(Bench::Open(u"TESTNIC", u"TESTNIC1", &status), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_UNSUPPORTED_MEDIA);
    g_initStatus = NDIS_STATUS_SUCCESS;
    // A driver that never registered fails before any miniport call.
    EXPECT_EQ(Bench::Open(u"NOTREGISTERED", u"X1", &status), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
}

TEST_F(NdisBenchTest, RequestsAndSendsReachTheMiniport)
{
    auto bench = Open();
    DWORD value = 0;
    ULONG written = 0, needed = 0;
    EXPECT_EQ(bench->Query(1, &value, 4, &written, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(bench->Query(9, &value, 4, &written, &needed), NDIS_STATUS_NOT_SUPPORTED);
    ULONG read = 0;
    EXPECT_EQ(bench->Set(2, &value, 4, &read, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);

    // A packet of three buffers reaches the miniport as one chain.
    EXPECT_EQ(bench->Send({{1, 2}, {}, {3, 4, 5}}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter_.sendBuffers, 3u);
    EXPECT_EQ(adapter_.lastSend, (std::vector<BYTE>{1, 2, 3, 4, 5}));
    // A pended send waits for its completion and answers its status.
    adapter_.pend = true;
    // The completion thread answers NDIS_STATUS_RESOURCES. Send returns that, and the log holds
    // its hex form from NdisMSendComplete.
    EXPECT_EQ(bench->Send(std::vector<BYTE>{9}), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(bench->Log(), std::vector<std::string>{"send-complete 0xc000009a"});

    // The hang check resets only when the miniport says it hangs.
    EXPECT_FALSE(bench->CheckForHang());
    adapter_.hang = true;
    EXPECT_TRUE(bench->CheckForHang());
    EXPECT_EQ(adapter_.calls, std::vector<std::string>{"reset"});
    bool addressing = true;
    EXPECT_EQ(bench->Reset(&addressing), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(addressing);
}

TEST_F(NdisBenchTest, InterruptRunsHandlersInOrderAndIndicationsAreRecorded)
{
    auto bench = Open();
    // Each receive will ask for 30 bytes from offset 10 into two buffers of 8 and 100 bytes.
    bench->TransferOnReceive(10, 30, {8, 100});
    hosted::oal::SetIrqLevel(40, true);
    ASSERT_TRUE(bench->WaitForReceives(1));
    ASSERT_TRUE(bench->WaitForInterruptIdle());
    EXPECT_EQ(adapter_.calls, (std::vector<std::string>{"disable", "handle", "enable"}));
    EXPECT_EQ(bench->Log(), (std::vector<std::string>{"status 0x4001000b", "status-complete", "receive 64",
                                                      "receive-complete"}));
    EXPECT_EQ(bench->Statuses(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    EXPECT_EQ(bench->ReceiveCompletes(), 1u);
    auto r = bench->Receives().at(0);
    EXPECT_EQ(r.header.size(), 14u);
    EXPECT_EQ(r.lookahead.size(), 20u);
    EXPECT_EQ(r.packetSize, 50u);
    // Header plus lookahead is the first 34 bytes of the frame.
    EXPECT_EQ(bench->ReceivedFrames().at(0), std::vector<BYTE>(adapter_.frame, adapter_.frame + 34));
    // The transfer filled 8 bytes, then 22 of the second buffer.
    EXPECT_TRUE(r.transferred);
    EXPECT_EQ(r.transferStatus, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesTransferred, 30u);
    // Offset 10 past the 14-byte header starts the copy at frame[24].
    EXPECT_EQ(r.transferBuffers.at(0), std::vector<BYTE>(adapter_.frame + 24, adapter_.frame + 32));
    // Index 21 of the second buffer is the 30th byte copied, frame[24 + 29]. Index 22 was never
    // written and keeps the 0xBD fill.
    EXPECT_EQ(r.transferBuffers.at(1)[21], adapter_.frame[24 + 29]);
    EXPECT_EQ(r.transferBuffers.at(1)[22], 0xBD);
    bench->ClearRecords();
    EXPECT_TRUE(bench->Log().empty());
}

TEST_F(NdisBenchTest, IsrDecidesWhenAsked)
{
    // RequestIsr on and a line distinct from the other tests.
    adapter_.requestIsr = true;
    adapter_.irq = 41;
    auto bench = Open();
    hosted::oal::SetIrqLevel(41, true);
    ASSERT_TRUE(bench->WaitForReceives(1));
    ASSERT_TRUE(bench->WaitForInterruptIdle());
    // Because the ISR recognizes and queues, the handler runs without the disable and enable
    // calls.
    EXPECT_EQ(adapter_.calls, (std::vector<std::string>{"isr", "handle"}));
}

TEST_F(NdisBenchTest, RegisterInterruptFailureIsReturned)
{
    // The injected failure makes NdisMRegisterInterrupt answer NDIS_STATUS_RESOURCES, which
    // TestInitialize returns, so no interrupt stays registered.
    FailNext(Failure::RegisterInterrupt);
    NDIS_STATUS status = 0;
    EXPECT_EQ(Bench::Open(u"TESTNIC", u"TESTNIC1", &status), nullptr);
    EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(RegisteredInterrupts(), 0u);
}
