// The power-management gateway "IAI1:" used by a program: register, operating points, approvals and status end to end, the buffer-length rules of every code, faults on the caller's buffers, loading, whose clients a handle may act on, and the gateway over a service that answers only its table.
#include "ipm_test_support.h"
#include "kernel_test_support.h"

#include "i2c_ioctl.h"
#include "iai_ioctl.h"

#include <pkfuncs.h>

#include <hosted/oal.h>
#include <hosted/powermgr.h>
#include <hosted/process.h>
#include <hosted/threads.h>
#include <pmicctl.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace ipmtest;

namespace {

class PwrstubTest : public IpmTest {
protected:
    void SetUp() override
    {
        IpmTest::SetUp();
        if (HasFatalFailure())
            return;
        gateway_ = ActivateGateway();
        ASSERT_NE(gateway_, nullptr) << hosted::debug::Text();
    }

    void TearDown() override
    {
        if (iai_ != INVALID_HANDLE_VALUE) {
            hosted::ProcessScope asApp(*app_);
            CloseHandle(iai_);
        }
        IpmTest::TearDown();
    }

    // "IAI1:" opened by a program.
    void OpenAsProgram()
    {
        app_ = &hosted::CreateProcess(u"btaudio.exe");
        hosted::ProcessScope asApp(*app_);
        iai_ = CreateFileW(u"IAI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(iai_, INVALID_HANDLE_VALUE);
    }

    // One call from the program; actual NULL when withActual is false.
    BOOL Io(DWORD code, void *in, DWORD inSize, void *out, DWORD outSize, bool withActual = true)
    {
        return IoAs(*app_, iai_, code, in, inSize, out, outSize, withActual);
    }

    static BOOL IoAs(hosted::Process &process, HANDLE device, DWORD code, void *in, DWORD inSize,
                     void *out, DWORD outSize, bool withActual = true)
    {
        hosted::ProcessScope asApp(process);
        DWORD actual = kMarker;
        BOOL ok = DeviceIoControl(device, code, in, inSize, out, outSize,
                                  withActual ? &actual : nullptr, nullptr);
        EXPECT_EQ(actual, kMarker) << "the gateway never writes the returned length";
        return ok;
    }

    // A further program with its own handle on "IAI1:".
    struct Program {
        hosted::Process *process;
        HANDLE device;

        DWORD Register(const WCHAR *name)
        {
            std::u16string copy(name);
            DWORD id = 0;
            return IoAs(*process, device, IOCTL_IAI_REGISTER, copy.data(), 4, &id, 4) ? id : 0;
        }
        BOOL Call(DWORD code, DWORD in, DWORD out = 0)
        {
            return IoAs(*process, device, code, &in, 4, &out, 4);
        }
    };

    static Program StartProgram(const char16_t *name)
    {
        Program program{&hosted::CreateProcess(name), INVALID_HANDLE_VALUE};
        hosted::ProcessScope asApp(*program.process);
        program.device = CreateFileW(u"IAI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(program.device, INVALID_HANDLE_VALUE);
        return program;
    }

    BOOL IoDword(DWORD code, DWORD in, DWORD out = 0)
    {
        return Io(code, &in, 4, &out, 4);
    }

    // The program's handle with the clients "HEADSET1", holding "400MHz",
    // and "SPEAKER1".
    static constexpr DWORD kHeadset = 0x1700;
    static constexpr DWORD kSpeaker = 0x1701;
    void OpenWithHeadsetAndSpeaker()
    {
        OpenAsProgram();
        ASSERT_EQ(Register(u"HEADSET1"), kHeadset);
        ASSERT_EQ(Register(u"SPEAKER1"), kSpeaker);
        ASSERT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, kHeadset, IPM_OP_400MHZ));
    }

    // Every code naming the client refuses it from the program's handle as
    // another's (ERROR_ACCESS_DENIED).
    void ExpectRefusedAsAnothers(DWORD id)
    {
        struct Case {
            DWORD code;
            DWORD in;
            DWORD out;
        };
        const Case refused[] = {
            {IOCTL_IAI_REQUEST_MIN_OP, id, IPM_OP_1GHZ},
            {IOCTL_IAI_RELEASE_MIN_OP, id, 0},
            {IOCTL_IAI_COMMAND6, id, 0},
            {IOCTL_IAI_COMMAND7, id, 0},
            {IOCTL_IAI_SET_LPM_APPROVAL, id - IPM_CLIENT_ID_FIRST, LPM_MASK_NONE},
            {IOCTL_IAI_UNREGISTER, id, 0},
        };
        for (const Case &c : refused) {
            SCOPED_TRACE(testing::Message() << "code " << c.code);
            SetLastError(kMarker);
            EXPECT_FALSE(IoDword(c.code, c.in, c.out));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
    }

    // A client registered through the program's handle; 0 when refused.
    DWORD Register(const WCHAR *name)
    {
        std::u16string copy(name);
        DWORD id = 0;
        return Io(IOCTL_IAI_REGISTER, copy.data(), 4, &id, 4) ? id : 0;
    }

    HANDLE gateway_ = nullptr;
    hosted::Process *app_ = nullptr;
    HANDLE iai_ = INVALID_HANDLE_VALUE;
};

// An anonymous page pair whose second page cannot be touched.
struct FaultingPages {
    FaultingPages()
    {
        base = static_cast<BYTE *>(
            mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + 0x1000, 0x1000, PROT_NONE);
    }
    ~FaultingPages() { munmap(base, 0x2000); }
    BYTE *bad() const { return base + 0x1000; }
    BYTE *base;
};

} // namespace

// What btaudio does, and the rest of the codes: every operating-point
// change reaches the service with the PMIC lock before the bus lock.
TEST_F(PwrstubTest, ProgramUsesTheServiceEndToEnd)
{
    OpenAsProgram();
    WCHAR name[] = u"btaudio";
    DWORD id = kMarker;
    ASSERT_TRUE(Io(IOCTL_IAI_REGISTER, name, 4, &id, 4));
    EXPECT_EQ(id, 0x1700u);
    ASSERT_EQ(ipm::Clients().size(), 1u);
    EXPECT_EQ(ipm::Clients()[0].name, u"btaudio");

    DWORD op = IPM_OP_800MHZ;
    EXPECT_TRUE(Io(IOCTL_IAI_REQUEST_MIN_OP, &id, 4, &op, 4));
    EXPECT_EQ(op, DWORD(IPM_OP_800MHZ)) << "read, not written";
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 3u);
    IpmStatus status;
    std::memset(&status, 0, sizeof(status));
    ASSERT_TRUE(Io(IOCTL_IAI_GET_STATUS, nullptr, 0, &status, sizeof(status)));
    EXPECT_EQ(status.currentOp, 3u);
    EXPECT_EQ(status.opMasks[3], 1u);
    EXPECT_EQ(std::u16string(status.names[0]), u"btaudio");
    EXPECT_TRUE(IoDword(IOCTL_IAI_RELEASE_MIN_OP, id));
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    EXPECT_TRUE(IoDword(IOCTL_IAI_COMMAND6, id));
    EXPECT_TRUE(IoDword(IOCTL_IAI_COMMAND7, id));
    EXPECT_EQ(CommandsOf(IPM_CMD_6)[0].words, (std::vector<DWORD>{0, id}));

    EXPECT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 1, 1}));
    EXPECT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 0, 2));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 1, 0}));

    EXPECT_TRUE(IoDword(IOCTL_IAI_COMMAND10, 42));
    EXPECT_EQ(CommandsOf(IPM_CMD_10)[0].words, (std::vector<DWORD>{42, 0})) << "third word set";
    DWORD value = 0;
    EXPECT_TRUE(Io(IOCTL_IAI_COMMAND12, nullptr, 0, &value, 4));
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(Io(IOCTL_IAI_FORMAT_STATUS, nullptr, 0, nullptr, 0, false));

    EXPECT_TRUE(Io(IOCTL_IAI_UNREGISTER, &id, 4, nullptr, 0));
    EXPECT_TRUE(ipm::Clients().empty());
    EXPECT_FALSE(Io(IOCTL_IAI_UNREGISTER, &id, 4, nullptr, 0)) << "already given back";
    EXPECT_FALSE(IoDword(IOCTL_IAI_RELEASE_MIN_OP, id)) << "no longer the program's";
    EXPECT_FALSE(IoDword(11, 0));

    EXPECT_EQ(CommandsOf(IPM_CMD_REQUEST_MIN_OP).size(), 1u);
    EXPECT_EQ(CommandsOf(IPM_CMD_RELEASE_MIN_OP).size(), 1u);
    EXPECT_EQ(CommandsOf(IPM_CMD_UNREGISTER).size(), 1u);
    ExpectLockOrderKept();
}

// The buffer rules: lengths of exactly 4 (4188 for the status), present
// buffers, and pdwActualOut for every code but 7.  A refused call sends
// nothing to the service.
TEST_F(PwrstubTest, BufferLengthRules)
{
    OpenAsProgram();
    WCHAR name[] = u"abc";
    DWORD id = 0;
    ASSERT_TRUE(Io(IOCTL_IAI_REGISTER, name, 4, &id, 4));
    ipm::ClearCommands();
    DWORD in = id;
    DWORD out = 1;
    std::vector<BYTE> big(8192);
    struct Case {
        DWORD code;
        void *in;
        DWORD inSize;
        void *out;
        DWORD outSize;
    };
    const Case refused[] = {
        {IOCTL_IAI_REGISTER, name, 8, &out, 4},
        {IOCTL_IAI_REGISTER, name, 4, &out, 8},
        {IOCTL_IAI_REGISTER, nullptr, 4, &out, 4},
        {IOCTL_IAI_REGISTER, name, 4, nullptr, 4},
        {IOCTL_IAI_UNREGISTER, &in, 3, nullptr, 0},
        {IOCTL_IAI_UNREGISTER, nullptr, 4, nullptr, 0},
        {IOCTL_IAI_COMMAND6, &in, 8, nullptr, 0},
        {IOCTL_IAI_COMMAND7, nullptr, 4, nullptr, 0},
        {IOCTL_IAI_REQUEST_MIN_OP, &in, 4, &out, 0},
        {IOCTL_IAI_REQUEST_MIN_OP, &in, 4, nullptr, 4},
        {IOCTL_IAI_REQUEST_MIN_OP, &in, 0, &out, 4},
        {IOCTL_IAI_RELEASE_MIN_OP, &in, 5, nullptr, 0},
        {IOCTL_IAI_SET_LPM_APPROVAL, &in, 4, &out, 2},
        {IOCTL_IAI_SET_LPM_APPROVAL, nullptr, 4, &out, 4},
        {IOCTL_IAI_GET_STATUS, nullptr, 0, big.data(), 4096},
        {IOCTL_IAI_GET_STATUS, nullptr, 0, big.data(), 4189},
        {IOCTL_IAI_GET_STATUS, nullptr, 0, nullptr, 4188},
        {IOCTL_IAI_COMMAND12, nullptr, 0, &out, 8},
        {IOCTL_IAI_COMMAND10, &in, 0, nullptr, 0},
        {11, &in, 4, &out, 4},
        {0xFFFFFFFF, &in, 4, &out, 4},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " in " << c.inSize << " out "
                                        << c.outSize);
        EXPECT_FALSE(Io(c.code, c.in, c.inSize, c.out, c.outSize));
    }
    EXPECT_TRUE(ipm::Commands().empty());

    // pdwActualOut NULL: refused for every code but 7, with buffers that
    // would otherwise pass.  The gateway's log shows each call as made.
    ipm::ClearGatewayCalls();
    for (DWORD code = 0; code <= IOCTL_IAI_LAST; ++code) {
        SCOPED_TRACE(code);
        DWORD a = id, b = 0;
        void *out = code == IOCTL_IAI_GET_STATUS ? static_cast<void *>(big.data()) : &b;
        DWORD outSize = code == IOCTL_IAI_GET_STATUS ? 4188 : 4;
        if (code == IOCTL_IAI_SET_LPM_APPROVAL)
            a = 0;
        EXPECT_EQ(Io(code, &a, 4, out, outSize, false), code == IOCTL_IAI_FORMAT_STATUS);
    }
    EXPECT_EQ(ipm::Commands().size(), 1u) << "only code 7's status fetch";
    auto calls = ipm::GatewayCalls();
    ASSERT_EQ(calls.size(), size_t(IOCTL_IAI_LAST + 1));
    for (DWORD code = 0; code <= IOCTL_IAI_LAST; ++code) {
        DWORD outSize = code == IOCTL_IAI_GET_STATUS ? 4188 : 4;
        EXPECT_EQ(calls[code], (ipm::GatewayCall{code, 4, outSize, false, code == IOCTL_IAI_FORMAT_STATUS}));
    }
    EXPECT_TRUE(Io(IOCTL_IAI_GET_STATUS, nullptr, 0, big.data(), 4188));
}

// Code 6 takes a slot: one outside 0..31 is refused with 87 instead of
// shifting a bit out of the word.
TEST_F(PwrstubTest, ApprovalSlotOutsideTheMaskIsRefused)
{
    OpenAsProgram();
    for (DWORD slot : {32u, 33u, 0x1700u}) {
        SCOPED_TRACE(slot);
        hosted::ProcessScope asApp(*app_);
        DWORD mask = LPM_MASK_ALL;
        DWORD actual = 0;
        SetLastError(kMarker);
        EXPECT_FALSE(DeviceIoControl(iai_, IOCTL_IAI_SET_LPM_APPROVAL, &slot, 4, &mask, 4, &actual,
                                     nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
    for (DWORD slot = 0; slot < 32; ++slot)
        ASSERT_EQ(Register(u"client"), 0x1700 + slot);
    EXPECT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 31, 1));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0x80000000u, 0, 0}));
}

// A fault on a caller's buffer fails the call and leaves neither the PMIC
// lock nor the bus lock held; nothing reaches the service half-read.
TEST_F(PwrstubTest, BufferFaultLeavesNoLockHeld)
{
    OpenAsProgram();
    FaultingPages pages;
    DWORD id = 0x1700, op = 1;
    BYTE *bad = pages.bad();
    struct Case {
        DWORD code;
        void *in;
        void *out;
        DWORD outSize;
    };
    const Case faults[] = {
        {IOCTL_IAI_REQUEST_MIN_OP, bad, &op, 4},
        {IOCTL_IAI_REQUEST_MIN_OP, &id, bad, 4},
        {IOCTL_IAI_RELEASE_MIN_OP, bad, nullptr, 0},
        {IOCTL_IAI_COMMAND6, bad, nullptr, 0},
        {IOCTL_IAI_COMMAND7, bad, nullptr, 0},
        {IOCTL_IAI_SET_LPM_APPROVAL, bad, &op, 4},
        {IOCTL_IAI_COMMAND10, bad, nullptr, 0},
        {IOCTL_IAI_REGISTER, bad, &op, 4},
        {IOCTL_IAI_REGISTER, pages.base, bad, 4},
        {IOCTL_IAI_UNREGISTER, bad, nullptr, 0},
        {IOCTL_IAI_GET_STATUS, nullptr, bad - 8, 4188},
        {IOCTL_IAI_COMMAND12, nullptr, bad, 4},
    };
    pages.base[0] = 'x';
    for (const Case &c : faults) {
        SCOPED_TRACE(c.code);
        EXPECT_FALSE(Io(c.code, c.in, 4, c.out, c.outSize));
        EXPECT_TRUE(hosted::HeldCriticalSections().empty());
    }
    EXPECT_TRUE(CommandsOf(IPM_CMD_REQUEST_MIN_OP).empty());
    EXPECT_TRUE(ipm::Clients().empty());
    // Another thread gets both locks at once.
    std::thread([] {
        PMIC_Lock();
        PMIC_UnLock();
    }).join();
    HANDLE bus = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::thread([bus] {
        EXPECT_TRUE(DeviceIoControl(bus, IOCTL_I2C_LOCK, nullptr, 0, nullptr, 0, nullptr, nullptr));
        EXPECT_TRUE(DeviceIoControl(bus, IOCTL_I2C_UNLOCK, nullptr, 0, nullptr, 0, nullptr, nullptr));
    }).join();
    CloseHandle(bus);
}

// A failed kernel call still releases both locks.
TEST_F(PwrstubTest, FailedCommandReleasesTheLocks)
{
    OpenAsProgram();
    DWORD id = Register(u"btaudio");
    ASSERT_EQ(id, 0x1700u);
    ipm::FailCommand(IPM_CMD_REQUEST_MIN_OP, true);
    DWORD op = 2;
    EXPECT_FALSE(Io(IOCTL_IAI_REQUEST_MIN_OP, &id, 4, &op, 4));
    ASSERT_EQ(CommandsOf(IPM_CMD_REQUEST_MIN_OP).size(), 1u);
    EXPECT_TRUE(CommandsOf(IPM_CMD_REQUEST_MIN_OP)[0].locks.pmicFirst);
    EXPECT_TRUE(hosted::HeldCriticalSections().empty());
}

// The gateway holds the bus client and the mapping from load to unload,
// and does not load while the service is off.
TEST_F(PwrstubTest, LoadAndUnload)
{
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1);
    EXPECT_TRUE(DeactivateDevice(gateway_));
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
    ipm::SetFlags(0);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\IAI1", nullptr, 0, nullptr), nullptr);
    ipm::SetFlags(ipm::kDefaultFlags);
    ipm::FailCommand(IPM_CMD_GET_LPM_MASK_ADDRESS, true);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\IAI1", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
}

// A program acts only on the clients registered through its own handle:
// every code naming a client refuses another's id, or one never
// registered, with ERROR_ACCESS_DENIED and sends nothing.
TEST_F(PwrstubTest, ProgramActsOnlyOnItsOwnClients)
{
    Program policy = StartProgram(u"policy.exe");
    DWORD uar = policy.Register(u"UAR:");
    ASSERT_EQ(uar, 0x1700u);
    ASSERT_TRUE(policy.Call(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
    OpenAsProgram();
    DWORD own = Register(u"intruder");
    ASSERT_EQ(own, 0x1701u);
    ipm::ClearCommands();

    struct Case {
        DWORD code;
        DWORD in;
    };
    const Case refused[] = {
        {IOCTL_IAI_UNREGISTER, uar},     {IOCTL_IAI_COMMAND6, uar},
        {IOCTL_IAI_COMMAND7, uar},       {IOCTL_IAI_REQUEST_MIN_OP, uar},
        {IOCTL_IAI_RELEASE_MIN_OP, uar}, {IOCTL_IAI_SET_LPM_APPROVAL, 0},
        {IOCTL_IAI_UNREGISTER, 0x1705},  {IOCTL_IAI_REQUEST_MIN_OP, 0x1705},
        {IOCTL_IAI_SET_LPM_APPROVAL, 5},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " in " << std::hex << c.in);
        hosted::ProcessScope asApp(*app_);
        DWORD in = c.in, out = c.code == IOCTL_IAI_SET_LPM_APPROVAL ? 0u : DWORD(IPM_OP_400MHZ);
        DWORD actual = 0;
        SetLastError(kMarker);
        EXPECT_FALSE(DeviceIoControl(iai_, c.code, &in, 4, &out, 4, &actual, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(ipm::Commands().empty());
    ASSERT_EQ(ipm::Clients().size(), 2u);
    EXPECT_EQ(ipm::Clients()[0].name, u"UAR:");
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 1, 1}));

    // Each keeps full use of its own client.
    EXPECT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, own, IPM_OP_400MHZ));
    EXPECT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 1, LPM_MASK_ALL));
    EXPECT_TRUE(policy.Call(IOCTL_IAI_REQUEST_MIN_OP, uar, IPM_OP_624MHZ));
    EXPECT_EQ(ipm::CurrentOperatingPoint(), DWORD(IPM_OP_624MHZ));
    // An id given back is no longer the program's.
    EXPECT_TRUE(IoDword(IOCTL_IAI_UNREGISTER, own));
    SetLastError(kMarker);
    EXPECT_FALSE(IoDword(IOCTL_IAI_RELEASE_MIN_OP, own));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(policy.Call(IOCTL_IAI_UNREGISTER, uar));
    ExpectLockOrderKept();
}

// Closing a handle, or ending the program that holds it, releases the
// floors of the clients still registered through it and unregisters them;
// clients given back before and other handles' clients stay as they are.
// Far more programs than the service has slots may end that way.
TEST_F(PwrstubTest, HandleCloseReleasesItsClients)
{
    Program keeper = StartProgram(u"keeper.exe");
    DWORD kept = keeper.Register(u"keeper");
    ASSERT_EQ(kept, 0x1700u);
    ASSERT_TRUE(keeper.Call(IOCTL_IAI_REQUEST_MIN_OP, kept, IPM_OP_400MHZ));
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Program program = StartProgram(u"crashes.exe");
        DWORD floor = program.Register(u"floor");
        DWORD plain = program.Register(u"plain");
        DWORD returned = program.Register(u"returned");
        ASSERT_EQ(floor, 0x1701u);
        ASSERT_EQ(plain, 0x1702u);
        ASSERT_EQ(returned, 0x1703u);
        ASSERT_TRUE(program.Call(IOCTL_IAI_UNREGISTER, returned));
        ASSERT_TRUE(program.Call(IOCTL_IAI_REQUEST_MIN_OP, floor, IPM_OP_1GHZ));
        ASSERT_TRUE(program.Call(IOCTL_IAI_SET_LPM_APPROVAL, 2, LPM_MASK_ALL));
        EXPECT_EQ(ipm::CurrentOperatingPoint(), DWORD(IPM_OP_1GHZ));
        ipm::ClearCommands();
        if (round % 2) {
            hosted::ProcessScope asApp(*program.process);
            EXPECT_TRUE(CloseHandle(program.device));
        } else {
            hosted::EndProcess(*program.process);
        }
        ASSERT_EQ(ipm::Clients().size(), 1u);
        EXPECT_EQ(ipm::Clients()[0].name, u"keeper");
        EXPECT_EQ(ipm::CurrentOperatingPoint(), DWORD(IPM_OP_400MHZ));
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
        auto releases = CommandsOf(IPM_CMD_RELEASE_MIN_OP);
        ASSERT_EQ(releases.size(), 2u);
        EXPECT_EQ(releases[0].words, (std::vector<DWORD>{floor}));
        EXPECT_EQ(releases[1].words, (std::vector<DWORD>{plain}));
        EXPECT_EQ(CommandsOf(IPM_CMD_UNREGISTER).size(), 2u);
        ExpectLockOrderKept();
        EXPECT_TRUE(hosted::HeldCriticalSections().empty());
    }
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);
    EXPECT_TRUE(keeper.Call(IOCTL_IAI_RELEASE_MIN_OP, kept));
}

// A client the power policy gives back (the device named after it departs)
// is no longer the handle's, even once another registration fills its slot
// under another name: another program's client there, or the policy's own
// "UAR:" registered again after a reload.  The stale id is refused as a
// foreign one, and the handle's close leaves the slot's new client, its
// floor and its approvals alone, sending nothing but status fetches.  A
// refusal that leaves the registration in place keeps it the handle's.
TEST_F(PwrstubTest, AClientGivenBackByThePolicyIsNoLongerTheHandles)
{
    constexpr GUID kGenericClass = {0xA32942B7, 0x920C, 0x486b,
                                    {0xB0, 0xE6, 0x92, 0xA7, 0x02, 0xA9, 0x9B, 0x35}};
    const auto departs = [&](const char16_t *name) {
        ASSERT_TRUE(hosted::pm::DetachDevice(kGenericClass, name));
        auto gone = [name] {
            for (const auto &client : ipm::Clients())
                if (client.name == name)
                    return false;
            return true;
        };
        for (int i = 0; i < 20000 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(gone()) << "the policy gives the client back";
    };
    LoadRegistry(R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\IPM1]
"Dll"="pwrpolicy.dll"
"Prefix"="IPM"
"Index"=dword:1
)");
    ipm::SetFlags(ipm::kFlagEnabled); // the policy's only client is "UAR:"
    hosted::pm::AttachDevice(kGenericClass, u"HEADSET1");
    hosted::pm::AttachDevice(kGenericClass, u"SPEAKER1");
    ASSERT_NO_FATAL_FAILURE(OpenWithHeadsetAndSpeaker());
    const DWORD headset = kHeadset, speaker = kSpeaker;
    HANDLE policy = ActivateDeviceEx(u"Drivers\\BuiltIn\\IPM1", nullptr, 0, nullptr);
    ASSERT_NE(policy, nullptr) << hosted::debug::Text();

    // Another program's client in the freed slot.
    departs(u"HEADSET1");
    Program other = StartProgram(u"other.exe");
    ASSERT_EQ(other.Register(u"second"), headset);
    ASSERT_TRUE(other.Call(IOCTL_IAI_REQUEST_MIN_OP, headset, IPM_OP_624MHZ));
    ASSERT_TRUE(other.Call(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
    ExpectRefusedAsAnothers(headset);
    ASSERT_EQ(ipm::Clients().size(), 3u);
    EXPECT_EQ(ipm::Clients()[0].name, u"second");
    EXPECT_EQ(ipm::Clients()[0].minOp, int(IPM_OP_624MHZ));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0b101, 0b101, 0b101})) << "B's and UAR:'s";

    // A refused unregister that leaves the client registered keeps it the
    // handle's.
    ipm::FailCommand(IPM_CMD_UNREGISTER, true);
    EXPECT_FALSE(IoDword(IOCTL_IAI_UNREGISTER, speaker));
    ipm::FailCommand(IPM_CMD_UNREGISTER, false);
    EXPECT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, speaker, IPM_OP_400MHZ));

    // The policy's "UAR:" registered again, after a reload, in the freed
    // slot; the program's handle closes without touching that id first.
    departs(u"SPEAKER1");
    EXPECT_TRUE(DeactivateDevice(policy));
    policy = ActivateDeviceEx(u"Drivers\\BuiltIn\\IPM1", nullptr, 0, nullptr);
    ASSERT_NE(policy, nullptr);
    ASSERT_EQ(ipm::Clients().size(), 2u);
    EXPECT_EQ(ipm::Clients()[1].id, speaker);
    EXPECT_EQ(ipm::Clients()[1].name, u"UAR:");
    ASSERT_TRUE(other.Call(IOCTL_IAI_REQUEST_MIN_OP, headset, IPM_OP_624MHZ));
    ipm::ClearCommands();
    {
        hosted::ProcessScope asApp(*app_);
        EXPECT_TRUE(CloseHandle(iai_));
        iai_ = INVALID_HANDLE_VALUE;
    }
    ASSERT_EQ(ipm::Clients().size(), 2u);
    EXPECT_EQ(ipm::Clients()[0].name, u"second");
    EXPECT_EQ(ipm::Clients()[1].name, u"UAR:");
    EXPECT_EQ(ipm::CurrentOperatingPoint(), DWORD(IPM_OP_624MHZ));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0b11, 0b11, 0b11}));
    ASSERT_FALSE(ipm::Commands().empty());
    for (const auto &command : ipm::Commands())
        EXPECT_EQ(command.command, DWORD(IPM_CMD_GET_STATUS));
    EXPECT_TRUE(DeactivateDevice(policy));
    ExpectLockOrderKept();
}

// ---------------------------------------------------------------------------
// The gateway over a service that answers its table and nothing more
// ---------------------------------------------------------------------------

namespace {

// The service's table: the input and output bytes of commands 0 to 12 (the
// register command's input is the host's {DWORD command, name pointer}).
struct TableSizes {
    DWORD in;
    DWORD out;
};
constexpr TableSizes kTable[] = {
    {4, 4},                          // 0 flags
    {4, 4},                          // 1 approval words' address
    {sizeof(IpmRegisterCommand), 4}, // 2 register: the id
    {4, 4},                          // 3 unregister: the id in the output
    {12, 0},                         // 4 {4, op, id}
    {8, 0},                          // 5 {5, id}
    {12, 0},                         // 6 {6, 0, id}
    {12, 0},                         // 7 {7, 0, id}
    {12, 0},                         // 8 {8, 32000, SYSINTR}
    {4, 0},                          // 9 profiler tick
    {12, 0},                         // 10 {10, value, 0}
    {4, sizeof(IpmStatus)},          // 11 status
    {4, 4},                          // 12 a DWORD
};

BOOL Refused(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A power-management service that answers the commands of its table as
// stated and nothing more, put in the stand-in's place for the same
// KernelIoControl code, as the kernel's own may be: another command or
// size is refused, the register command writes the id only, and the
// approval words are left to their clients (an unregister does not clear
// them).  A test may have it run an action once, on the caller's thread,
// right after it has answered a given command, and have it refuse the next
// call of a command.  ipm::Reset() puts the stand-in back.
class TableService {
public:
    TableService() : state_(std::make_shared<State>())
    {
        hosted::oal::RegisterIoctl(
            IOCTL_HAL_IPM_COMMAND,
            [state = state_](DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD) {
                DWORD command = kNoCommand;
                std::function<void()> action;
                BOOL ok;
                {
                    std::lock_guard lock(state->lock);
                    ok = Answer(*state, in, inSize, out, outSize, &command);
                    if (ok && command == state->after) {
                        action.swap(state->action);
                        state->after = kNoCommand;
                    }
                }
                if (action)
                    action();
                return ok;
            });
    }

    void After(DWORD command, std::function<void()> action)
    {
        std::lock_guard lock(state_->lock);
        state_->after = command;
        state_->action = std::move(action);
    }

    // The next call of the command is refused (ERROR_GEN_FAILURE) before it
    // changes anything.
    void FailNext(DWORD command)
    {
        std::lock_guard lock(state_->lock);
        state_->failing = command;
    }

private:
    static constexpr DWORD kNoCommand = 0xFFFFFFFF;

    struct State {
        std::mutex lock;
        std::u16string names[IPM_MAX_CLIENTS]; // empty: free
        int floors[IPM_MAX_CLIENTS];           // -1: none requested
        DWORD value10 = 0;
        DWORD after = kNoCommand;
        std::function<void()> action;
        DWORD failing = kNoCommand;

        State() { std::fill(std::begin(floors), std::end(floors), -1); }

        // The slot of a registered client, -1 for any other id.
        int SlotOf(DWORD id) const
        {
            if (id < IPM_CLIENT_ID_FIRST || id > IPM_CLIENT_ID_LAST)
                return -1;
            DWORD slot = id - IPM_CLIENT_ID_FIRST;
            return names[slot].empty() ? -1 : int(slot);
        }
    };

    static BOOL Answer(State &s, const void *in, DWORD inSize, void *out, DWORD outSize,
                       DWORD *command)
    {
        DWORD words[3] = {};
        if (!in || inSize < sizeof(DWORD))
            return Refused(ERROR_INVALID_PARAMETER);
        std::memcpy(words, in, std::min<size_t>(inSize, sizeof(words)));
        *command = words[0];
        if (words[0] >= std::size(kTable))
            return Refused(ERROR_NOT_SUPPORTED);
        if (inSize != kTable[words[0]].in || outSize != kTable[words[0]].out || (outSize && !out))
            return Refused(ERROR_INVALID_PARAMETER);
        if (words[0] == s.failing) {
            s.failing = kNoCommand;
            return Refused(ERROR_GEN_FAILURE);
        }
        const auto put = [out](DWORD value) {
            std::memcpy(out, &value, sizeof(value));
            return TRUE;
        };
        switch (words[0]) {
        case IPM_CMD_QUERY_FLAGS:
            return put(IPM_FLAG_ENABLED);
        case IPM_CMD_GET_LPM_MASK_ADDRESS:
            return put(ipm::kLpmMasksPhys);
        case IPM_CMD_REGISTER: {
            IpmRegisterCommand input;
            std::memcpy(&input, in, sizeof(input));
            std::u16string name = input.name ? input.name : u"";
            if (name.empty() || name.size() >= IPM_CLIENT_NAME_CHARS)
                return Refused(ERROR_INVALID_PARAMETER);
            for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
                if (s.names[slot].empty()) {
                    s.names[slot] = name;
                    s.floors[slot] = -1;
                    return put(IPM_CLIENT_ID_FIRST + slot);
                }
            }
            return Refused(ERROR_NO_MORE_ITEMS);
        }
        case IPM_CMD_UNREGISTER: {
            DWORD id;
            std::memcpy(&id, out, sizeof(id));
            int slot = s.SlotOf(id);
            if (slot < 0)
                return Refused(ERROR_INVALID_PARAMETER);
            s.names[slot].clear();
            s.floors[slot] = -1;
            return TRUE;
        }
        case IPM_CMD_REQUEST_MIN_OP: {
            int slot = s.SlotOf(words[2]);
            if (slot < 0 || words[1] >= IPM_OPERATING_POINTS)
                return Refused(ERROR_INVALID_PARAMETER);
            s.floors[slot] = int(words[1]);
            return TRUE;
        }
        case IPM_CMD_RELEASE_MIN_OP: {
            int slot = s.SlotOf(words[1]);
            if (slot < 0)
                return Refused(ERROR_INVALID_PARAMETER);
            s.floors[slot] = -1;
            return TRUE;
        }
        case IPM_CMD_6:
        case IPM_CMD_7:
            return s.SlotOf(words[2]) >= 0 ? TRUE : Refused(ERROR_INVALID_PARAMETER);
        case IPM_CMD_10:
            s.value10 = words[1];
            return TRUE;
        case IPM_CMD_12:
            return put(s.value10);
        case IPM_CMD_GET_STATUS: {
            IpmStatus status = {};
            for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
                std::memcpy(status.names[slot], s.names[slot].data(),
                            s.names[slot].size() * sizeof(WCHAR));
                if (s.floors[slot] >= 0) {
                    status.opMasks[s.floors[slot]] |= 1u << slot;
                    status.currentOp = std::max<DWORD>(status.currentOp, s.floors[slot]);
                }
            }
            std::vector<DWORD> approvals = ipm::ApprovalMasks();
            std::copy(approvals.begin(), approvals.end(), status.approvals);
            std::memcpy(out, &status, sizeof(status));
            return TRUE;
        }
        default: // the idle profiler's start and tick
            return TRUE;
        }
    }

    std::shared_ptr<State> state_;
};

// The commands sent to the service since the last look, each checked
// against the table's sizes; the record of calls is cleared.
std::vector<DWORD> SentCommands()
{
    std::vector<DWORD> commands;
    for (const auto &call : hosted::oal::IoctlCalls()) {
        if (call.code != IOCTL_HAL_IPM_COMMAND)
            continue;
        DWORD command = 0xFFFFFFFF;
        if (call.input.size() >= sizeof(command))
            std::memcpy(&command, call.input.data(), sizeof(command));
        commands.push_back(command);
        SCOPED_TRACE(testing::Message() << "command " << command << " in " << call.inSize << " out "
                                        << call.outSize);
        if (command >= std::size(kTable)) {
            ADD_FAILURE() << "not a command of the service";
            continue;
        }
        EXPECT_EQ(call.inSize, kTable[command].in);
        EXPECT_EQ(call.outSize, kTable[command].out);
    }
    hosted::oal::ClearIoctlCalls();
    return commands;
}

// The service's status record, read as any client of it reads it.
IpmStatus ServiceStatus()
{
    IpmStatus status = {};
    DWORD command = IPM_CMD_GET_STATUS;
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_IPM_COMMAND, &command, sizeof(command), &status,
                                sizeof(status), nullptr));
    return status;
}

std::u16string NameIn(const IpmStatus &status, DWORD slot)
{
    const WCHAR *name = status.names[slot];
    return std::u16string(name, std::find(name, name + IPM_CLIENT_NAME_CHARS, 0));
}

// The operating point the slot's client holds as its floor; -1 for none.
int FloorOf(const IpmStatus &status, DWORD slot)
{
    for (DWORD op = 0; op < IPM_OPERATING_POINTS; ++op) {
        if (status.opMasks[op] & (1u << slot))
            return int(op);
    }
    return -1;
}

// Another client of the service (the power policy, when the device named
// after a client departs) gives the client back.
void GiveBackElsewhere(DWORD id)
{
    DWORD command = IPM_CMD_UNREGISTER;
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_IPM_COMMAND, &command, sizeof(command), &id, sizeof(id),
                                nullptr));
}

// Another client of the service registers; its id.
DWORD RegisterElsewhere(const WCHAR *name)
{
    IpmRegisterCommand input = {IPM_CMD_REGISTER, name};
    DWORD id = 0;
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_IPM_COMMAND, &input, sizeof(input), &id, sizeof(id),
                                nullptr));
    return id;
}

enum class Service { StandIn, Table };

// The gateway over the hosted stand-in and over a service of the table.
class GatewayOverServiceTest : public PwrstubTest, public testing::WithParamInterface<Service> {
protected:
    void SetUp() override
    {
        PwrstubTest::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam() == Service::Table)
            table_.emplace();
        hosted::oal::ClearIoctlCalls();
    }

    void CloseAsProgram()
    {
        hosted::ProcessScope asApp(*app_);
        EXPECT_TRUE(CloseHandle(iai_));
        iai_ = INVALID_HANDLE_VALUE;
    }

    std::optional<TableService> table_;
};

class GatewayOverTableTest : public GatewayOverServiceTest {};

INSTANTIATE_TEST_SUITE_P(Services, GatewayOverServiceTest,
                         testing::Values(Service::StandIn, Service::Table),
                         [](const testing::TestParamInfo<Service> &info) {
                             return info.param == Service::StandIn ? "StandIn" : "Table";
                         });
INSTANTIATE_TEST_SUITE_P(Services, GatewayOverTableTest, testing::Values(Service::Table),
                         [](const testing::TestParamInfo<Service> &) { return "Table"; });

using Commands = std::vector<DWORD>;

} // namespace

// btaudio's use of the gateway (register, its floor, an approval, release,
// unregister) succeeds and sends the service only commands of its table
// with their sizes: each use of the client is preceded by a status fetch,
// and an approval is followed by one.
TEST_P(GatewayOverServiceTest, BtaudioSequenceKeepsToTheTable)
{
    OpenAsProgram();
    DWORD id = Register(u"btaudio");
    ASSERT_EQ(id, 0x1700u);
    EXPECT_EQ(SentCommands(), Commands{IPM_CMD_REGISTER});
    ASSERT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, id, IPM_OP_156MHZ));
    EXPECT_EQ(SentCommands(), (Commands{IPM_CMD_GET_STATUS, IPM_CMD_REQUEST_MIN_OP}));
    EXPECT_EQ(FloorOf(ServiceStatus(), 0), int(IPM_OP_156MHZ));
    SentCommands();
    ASSERT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
    EXPECT_EQ(SentCommands(), (Commands{IPM_CMD_GET_STATUS, IPM_CMD_GET_STATUS}));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 1, 1}));
    ASSERT_TRUE(IoDword(IOCTL_IAI_RELEASE_MIN_OP, id));
    EXPECT_EQ(SentCommands(), (Commands{IPM_CMD_GET_STATUS, IPM_CMD_RELEASE_MIN_OP}));
    EXPECT_EQ(FloorOf(ServiceStatus(), 0), -1);
    SentCommands();
    ASSERT_TRUE(IoDword(IOCTL_IAI_UNREGISTER, id));
    EXPECT_EQ(SentCommands(), (Commands{IPM_CMD_GET_STATUS, IPM_CMD_UNREGISTER}));
    EXPECT_EQ(NameIn(ServiceStatus(), 0), u"");
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
    SentCommands();
    CloseAsProgram();
    EXPECT_TRUE(SentCommands().empty()) << "nothing left to give back";
}

// The slot-reuse sequence: the program registers "HEADSET1" and
// "SPEAKER1" with floors; another client of the service (the policy, as
// the devices depart) gives both back, and other registrations fill the
// slots under other names, one of them another program's with a floor and
// approvals.  The stale ids are refused like another's on every code after
// one status fetch; the close sends nothing but a status fetch for the
// slot it still remembers; the new clients, their floor and approvals
// stay.
TEST_P(GatewayOverServiceTest, StaleIdsOfAReusedSlotAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithHeadsetAndSpeaker());
    const DWORD headset = kHeadset, speaker = kSpeaker;
    ASSERT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, speaker, IPM_OP_400MHZ));
    GiveBackElsewhere(headset);
    GiveBackElsewhere(speaker);
    Program second = StartProgram(u"second.exe");
    ASSERT_EQ(second.Register(u"second"), headset);
    ASSERT_TRUE(second.Call(IOCTL_IAI_REQUEST_MIN_OP, headset, IPM_OP_624MHZ));
    ASSERT_TRUE(second.Call(IOCTL_IAI_SET_LPM_APPROVAL, 0, 0b101));
    ASSERT_EQ(RegisterElsewhere(u"third"), speaker);
    SentCommands();

    ExpectRefusedAsAnothers(headset);
    EXPECT_EQ(SentCommands(), Commands{IPM_CMD_GET_STATUS}) << "one look, then the id is forgotten";
    CloseAsProgram();
    EXPECT_EQ(SentCommands(), Commands{IPM_CMD_GET_STATUS}) << "one look at the speaker's slot";

    IpmStatus status = ServiceStatus();
    EXPECT_EQ(NameIn(status, 0), u"second");
    EXPECT_EQ(FloorOf(status, 0), int(IPM_OP_624MHZ));
    EXPECT_EQ(NameIn(status, 1), u"third");
    EXPECT_EQ(FloorOf(status, 1), -1);
    EXPECT_EQ(status.currentOp, DWORD(IPM_OP_624MHZ));
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 0, 1}));
    EXPECT_TRUE(second.Call(IOCTL_IAI_RELEASE_MIN_OP, headset)) << "still the other program's";
}

// An approval racing its client's departure: the policy gives the client
// back between the gateway's look at the slot and its write of the shared
// approval words, and the slot stays free or another registration takes it
// at once.  The gateway looks again after the write and clears the slot's
// bits, so none stays with the slot or its next client; the call is
// refused.
TEST_P(GatewayOverTableTest, ApprovalRacingTheClientsDepartureLeavesNoBit)
{
    OpenAsProgram();
    struct Case {
        const char *what;
        const WCHAR *next; // registered into the slot in between; none when NULL
    };
    const Case cases[] = {{"the slot left free", nullptr}, {"the slot taken again", u"second"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD id = Register(u"HEADSET1");
        ASSERT_EQ(id, 0x1700u);
        table_->After(IPM_CMD_GET_STATUS, [&] {
            GiveBackElsewhere(id);
            if (c.next) {
                EXPECT_EQ(RegisterElsewhere(c.next), id);
            }
        });
        SetLastError(kMarker);
        EXPECT_FALSE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
        EXPECT_EQ(NameIn(ServiceStatus(), 0), c.next ? c.next : u"");
        if (c.next)
            GiveBackElsewhere(id);
    }
    SentCommands();
}

// A client given back through the gateway, by its unregister or by the
// handle's close, leaves no approval bit to whoever registers into the
// slot next, also over a service that leaves the approval words alone.
TEST_P(GatewayOverTableTest, GivingBackClearsTheClientsApprovals)
{
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "unregister");
        OpenAsProgram();
        DWORD id = Register(u"HEADSET1");
        ASSERT_EQ(id, 0x1700u);
        ASSERT_TRUE(IoDword(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 1, 1}));
        if (!byClose) {
            EXPECT_TRUE(IoDword(IOCTL_IAI_UNREGISTER, id));
        }
        CloseAsProgram();
        EXPECT_EQ(NameIn(ServiceStatus(), 0), u"");
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
    }
    SentCommands();
}

// The service reads a client's name from the gateway's own copy, so the
// name the handle keeps is the one the service holds even when the program
// changes its buffer while the call is on: the client stays usable and is
// given back at close.  A name the status record could not show (empty, or
// not ending within 64 characters) is refused before anything is sent.
TEST_P(GatewayOverTableTest, TheNameKeptIsTheNameTheServiceHolds)
{
    OpenAsProgram();
    WCHAR name[] = u"HEADSET1";
    table_->After(IPM_CMD_REGISTER, [&name] { std::memcpy(name, u"SPEAKER1", sizeof(name)); });
    DWORD id = 0;
    ASSERT_TRUE(Io(IOCTL_IAI_REGISTER, name, 4, &id, 4));
    ASSERT_EQ(id, 0x1700u);
    EXPECT_EQ(NameIn(ServiceStatus(), 0), u"HEADSET1");
    EXPECT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, id, IPM_OP_400MHZ));
    CloseAsProgram();
    EXPECT_EQ(NameIn(ServiceStatus(), 0), u"");

    OpenAsProgram();
    SentCommands();
    struct Case {
        std::u16string name;
        bool registered;
    };
    const Case cases[] = {
        {u"", false},
        {std::u16string(64, u'n'), false},
        {std::u16string(63, u'n'), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.size());
        std::u16string copy = c.name;
        DWORD given = kMarker;
        SetLastError(kMarker);
        EXPECT_EQ(Io(IOCTL_IAI_REGISTER, copy.data(), 4, &given, 4), BOOL(c.registered));
        EXPECT_EQ(SentCommands().size(), c.registered ? 1u : 0u);
        if (!c.registered) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(given, kMarker);
        }
    }
    EXPECT_EQ(NameIn(ServiceStatus(), 0), std::u16string(63, u'n'));
}

// Two registrations through one handle at once: thread A's register has
// been answered when the policy gives that client back, and thread B of the
// same program registers "second" through the same handle, which the
// service puts in the same slot, before A's call has returned.  The handle
// keeps the newest registration's name for the slot: B's client is the
// program's to use, and the close gives it back with its floor.
TEST_P(GatewayOverTableTest, TheNewestRegistrationOfASlotIsTheOneKept)
{
    OpenAsProgram();
    std::atomic<DWORD> second{0};
    std::atomic<bool> secondReturned{false};
    std::thread b;
    table_->After(IPM_CMD_REGISTER, [&] {
        GiveBackElsewhere(kHeadset);
        b = std::thread([&] {
            second = Register(u"second");
            secondReturned = true;
        });
        // B registers, or waits for the handle until A's call is done.
        EXPECT_TRUE(kernel_test::Eventually(
            [&] { return secondReturned || hosted::BlockedEnterCount() >= 1; }));
    });
    EXPECT_EQ(Register(u"first"), kHeadset);
    b.join();
    ASSERT_EQ(second, kHeadset);
    EXPECT_EQ(NameIn(ServiceStatus(), 0), u"second");

    EXPECT_TRUE(IoDword(IOCTL_IAI_REQUEST_MIN_OP, kHeadset, IPM_OP_624MHZ));
    EXPECT_EQ(FloorOf(ServiceStatus(), 0), int(IPM_OP_624MHZ));
    CloseAsProgram();
    IpmStatus status = ServiceStatus();
    EXPECT_EQ(NameIn(status, 0), u"");
    EXPECT_EQ(FloorOf(status, 0), -1);
}

// A register whose output buffer cannot take the id fails with
// ERROR_INVALID_PARAMETER, leaves the buffer as it was and takes away no
// client it did not register.  A buffer the program cannot write is
// refused before anything is sent.  One that becomes unwritable only once
// the service has answered (its page made read-only right after the
// register, by when the policy may have given the client back and another
// program registered into the slot through its own handle) has the gateway
// give the client back only while the slot shows the name it registered:
// another program's client keeps its floor, its approvals and its use.
// When the status cannot be fetched the client stays the handle's, and the
// close gives it back.
TEST_P(GatewayOverTableTest, ARegisterWhoseBufferCannotTakeTheIdTakesNoOtherClient)
{
    Program second = StartProgram(u"second.exe");
    FaultingPages pages;
    auto *out = reinterpret_cast<DWORD *>(pages.base);
    const auto protect = [&](int rights) { ASSERT_EQ(mprotect(pages.base, 0x1000, rights), 0); };
    struct Case {
        const char *what;
        bool unwritableBefore; // else made read-only right after the register
        bool departs;          // the policy gives the client back after the register
        const WCHAR *next;     // then the other program registers there; none when NULL
        bool statusFails;      // the gateway's status fetch is refused
        Commands sent;         // by the program's register
        const WCHAR *left;     // in the slot after the call
        Commands atClose;
    };
    const Case cases[] = {
        {"unwritable before the call", true, false, nullptr, false, {}, u"", {}},
        {"the slot still the program's", false, false, nullptr, false,
         {IPM_CMD_REGISTER, IPM_CMD_GET_STATUS, IPM_CMD_UNREGISTER}, u"", {}},
        {"the slot given back", false, true, nullptr, false,
         {IPM_CMD_REGISTER, IPM_CMD_GET_STATUS}, u"", {}},
        {"the slot another program's", false, true, u"second", false,
         {IPM_CMD_REGISTER, IPM_CMD_GET_STATUS}, u"second", {}},
        {"the status not fetched", false, false, nullptr, true,
         {IPM_CMD_REGISTER, IPM_CMD_GET_STATUS}, u"HEADSET1",
         {IPM_CMD_GET_STATUS, IPM_CMD_RELEASE_MIN_OP, IPM_CMD_GET_STATUS, IPM_CMD_UNREGISTER}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenAsProgram();
        protect(PROT_READ | PROT_WRITE);
        *out = kMarker;
        if (c.unwritableBefore) {
            protect(PROT_READ);
        } else {
            table_->After(IPM_CMD_REGISTER, [&] {
                if (c.departs)
                    GiveBackElsewhere(kHeadset);
                if (c.next) {
                    EXPECT_EQ(second.Register(c.next), kHeadset);
                    EXPECT_TRUE(second.Call(IOCTL_IAI_REQUEST_MIN_OP, kHeadset, IPM_OP_624MHZ));
                    EXPECT_TRUE(second.Call(IOCTL_IAI_SET_LPM_APPROVAL, 0, LPM_MASK_ALL));
                }
                if (c.statusFails)
                    table_->FailNext(IPM_CMD_GET_STATUS);
                protect(PROT_READ);
                SentCommands(); // the policy's and the other program's
            });
        }
        SentCommands();
        WCHAR name[] = u"HEADSET1";
        SetLastError(kMarker);
        EXPECT_FALSE(Io(IOCTL_IAI_REGISTER, name, 4, out, 4));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(*out, kMarker);
        EXPECT_EQ(SentCommands(), c.sent);
        IpmStatus status = ServiceStatus();
        EXPECT_EQ(NameIn(status, 0), c.left);
        EXPECT_EQ(FloorOf(status, 0), c.next ? int(IPM_OP_624MHZ) : -1);
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>(3, c.next ? 1u : 0u)));
        SentCommands();
        CloseAsProgram();
        EXPECT_EQ(SentCommands(), c.atClose);
        if (c.next) {
            EXPECT_EQ(NameIn(ServiceStatus(), 0), c.next) << "the close leaves it alone";
            EXPECT_TRUE(second.Call(IOCTL_IAI_RELEASE_MIN_OP, kHeadset)) << "still the other's";
            EXPECT_TRUE(second.Call(IOCTL_IAI_UNREGISTER, kHeadset));
        }
        EXPECT_EQ(NameIn(ServiceStatus(), 0), u"");
        EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
        SentCommands();
    }
}
