// The program's client of the power gateway "IAI1:" called directly: argument checks, a closed or missing device, the registration count and the handle's life, and what reaches the gateway and the service.
#include "iai_ioctl.h"
#include "iaiclient.h"
#include "ipm_test_support.h"

#include <hosted/process.h>

using namespace ipmtest;

namespace {

constexpr DWORD kFirstId = IPM_CLIENT_ID_FIRST;

class IaiClientTest : public IpmTest {
protected:
    void SetUp() override
    {
        IpmTest::SetUp();
        if (HasFatalFailure())
            return;
        app_ = &hosted::CreateProcess(u"btaudio.exe");
    }

    void LoadGateway()
    {
        ASSERT_NE(ActivateGateway(), nullptr) << hosted::debug::Text();
        ipm::ClearCommands();
    }

    hosted::Process *app_ = nullptr;
};

} // namespace

// Every call that reaches the gateway passes a returned-bytes variable, so
// all four take effect; the device is open exactly while a registration
// made here remains.
TEST_F(IaiClientTest, RegisterHoldReleaseUnregister)
{
    LoadGateway();
    hosted::ProcessScope asApp(*app_);
    IpmClientId id = 0;
    ASSERT_EQ(IaiClient_Register(u"btaudio", &id), IPM_OK);
    EXPECT_EQ(id, kFirstId);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);
    EXPECT_EQ(IaiClient_RequestMinOp(id, IPM_OP_624MHZ), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), DWORD(IPM_OP_624MHZ));
    EXPECT_EQ(IaiClient_ReleaseMinOp(id), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    EXPECT_EQ(IaiClient_Unregister(&id), IPM_OK);
    EXPECT_TRUE(ipm::Clients().empty());
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);

    const std::vector<ipm::GatewayCall> expected = {
        {IOCTL_IAI_REGISTER, 4, 4, true, TRUE},
        {IOCTL_IAI_REQUEST_MIN_OP, 4, 4, true, TRUE},
        {IOCTL_IAI_RELEASE_MIN_OP, 4, 0, true, TRUE},
        {IOCTL_IAI_UNREGISTER, 4, 0, true, TRUE},
    };
    EXPECT_EQ(ipm::GatewayCalls(), expected);
    std::vector<DWORD> commands;
    for (const auto &record : ipm::Commands())
        commands.push_back(record.command);
    // The gateway looks at the client's slot before each use.
    EXPECT_EQ(commands, (std::vector<DWORD>{IPM_CMD_REGISTER, IPM_CMD_GET_STATUS,
                                            IPM_CMD_REQUEST_MIN_OP, IPM_CMD_GET_STATUS,
                                            IPM_CMD_RELEASE_MIN_OP, IPM_CMD_GET_STATUS,
                                            IPM_CMD_UNREGISTER}));
    ExpectLockOrderKept();
}

// Two registrations share the handle; a second unregister of the last one
// finds the device closed and fails without a call, and the count stays at
// zero, so the next registration opens the device again.
TEST_F(IaiClientTest, CountNeverDropsBelowZero)
{
    LoadGateway();
    hosted::ProcessScope asApp(*app_);
    IpmClientId first = 0, second = 0;
    ASSERT_EQ(IaiClient_Register(u"one", &first), IPM_OK);
    ASSERT_EQ(IaiClient_Register(u"two", &second), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);
    EXPECT_EQ(IaiClient_Unregister(&first), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);
    EXPECT_EQ(IaiClient_Unregister(&second), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);
    ipm::ClearGatewayCalls();
    EXPECT_EQ(IaiClient_Unregister(&second), IPM_ERR_FAILED);
    EXPECT_TRUE(ipm::GatewayCalls().empty());

    IpmClientId again = 0;
    ASSERT_EQ(IaiClient_Register(u"again", &again), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 1);
    EXPECT_EQ(IaiClient_Unregister(&again), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0) << "one registration, one close";
}

// A refused registration leaves the device closed when nothing else is
// registered.
TEST_F(IaiClientTest, RefusedRegistrationClosesTheDevice)
{
    LoadGateway();
    ipm::FailCommand(IPM_CMD_REGISTER, true);
    hosted::ProcessScope asApp(*app_);
    IpmClientId id = 0;
    EXPECT_EQ(IaiClient_Register(u"btaudio", &id), IPM_ERR_FAILED);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);
    ASSERT_EQ(ipm::GatewayCalls().size(), 1u);
    EXPECT_EQ(ipm::GatewayCalls()[0].result, FALSE);
}

// Argument checks come first; a closed device fails the three calls after
// Register without a device call.
TEST_F(IaiClientTest, ArgumentsAndClosedDevice)
{
    LoadGateway();
    hosted::ProcessScope asApp(*app_);
    IpmClientId id = kFirstId;
    struct Case {
        const char *call;
        IpmResult result;
        IpmResult expected;
    };
    const Case cases[] = {
        {"Register(NULL name)", IaiClient_Register(nullptr, &id), IPM_ERR_NULL_ARGUMENT},
        {"Register(NULL id)", IaiClient_Register(u"btaudio", nullptr), IPM_ERR_NULL_ARGUMENT},
        {"Unregister(NULL)", IaiClient_Unregister(nullptr), IPM_ERR_NULL_ARGUMENT},
        {"RequestMinOp(0x1720)", IaiClient_RequestMinOp(0x1720, IPM_OP_156MHZ), IPM_ERR_CLIENT_ID},
        {"RequestMinOp(0x16FF)", IaiClient_RequestMinOp(0x16FF, IPM_OP_156MHZ), IPM_ERR_CLIENT_ID},
        {"ReleaseMinOp(0)", IaiClient_ReleaseMinOp(0), IPM_ERR_CLIENT_ID},
        {"RequestMinOp(closed)", IaiClient_RequestMinOp(kFirstId, IPM_OP_156MHZ), IPM_ERR_FAILED},
        {"ReleaseMinOp(closed)", IaiClient_ReleaseMinOp(kFirstId), IPM_ERR_FAILED},
        {"Unregister(closed)", IaiClient_Unregister(&id), IPM_ERR_FAILED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.call;
    IpmClientId outside = 0;
    EXPECT_EQ(IaiClient_Unregister(&outside), IPM_ERR_CLIENT_ID);
    EXPECT_TRUE(ipm::GatewayCalls().empty());
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);
}

// Without "IAI1:" registration fails and nothing stays open.
TEST_F(IaiClientTest, NoGateway)
{
    hosted::ProcessScope asApp(*app_);
    IpmClientId id = 0;
    EXPECT_EQ(IaiClient_Register(u"btaudio", &id), IPM_ERR_FAILED);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(IaiClient_RequestMinOp(id, IPM_OP_156MHZ), IPM_ERR_CLIENT_ID);
    EXPECT_EQ(IaiClient_ReleaseMinOp(id), IPM_ERR_CLIENT_ID);
    EXPECT_EQ(IaiClient_Unregister(&id), IPM_ERR_CLIENT_ID);
    EXPECT_TRUE(ipm::GatewayCalls().empty());
}

// A program that ends while registered (a crash, an early return) leaves
// neither its client nor its operating point behind: ending it closes its
// handle, and the gateway gives back what was registered through it.
TEST_F(IaiClientTest, ProgramEndGivesBackItsClient)
{
    LoadGateway();
    {
        hosted::ProcessScope asApp(*app_);
        IpmClientId id = 0;
        ASSERT_EQ(IaiClient_Register(u"btaudio", &id), IPM_OK);
        ASSERT_EQ(IaiClient_RequestMinOp(id, IPM_OP_624MHZ), IPM_OK);
    }
    hosted::EndProcess(*app_);
    EXPECT_TRUE(ipm::Clients().empty());
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);

    // The client's state outlives the program in this test binary: its
    // next unregister finds the handle gone and forgets it, and a new
    // program registers in the freed slot.
    hosted::ProcessScope asNext(hosted::CreateProcess(u"btaudio.exe"));
    IpmClientId stale = kFirstId;
    EXPECT_EQ(IaiClient_Unregister(&stale), IPM_ERR_FAILED);
    IpmClientId id = 0;
    ASSERT_EQ(IaiClient_Register(u"btaudio", &id), IPM_OK);
    EXPECT_EQ(id, kFirstId);
    EXPECT_EQ(IaiClient_Unregister(&id), IPM_OK);
    EXPECT_EQ(OpenHandles(u"IAI1:"), 0);
}
