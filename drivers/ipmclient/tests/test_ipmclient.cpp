// The IPM client library against the power-management service: registration and its life cycle, approvals and their compare-and-exchange, operating-point requests under the PMIC and bus locks, and the client list.
#include "ipm_test_support.h"

#include "ipmclient.h"

#include <hosted/threads.h>
#include <pmicctl.h>

#include <cstring>
#include <string>
#include <thread>

using namespace ipmtest;

namespace {

std::u16string NameOf(const IpmClientEntry &entry)
{
    return entry.name;
}

// The library's functions as exported by a fixture library.
struct User {
    decltype(&IpmClient_Register) Register;
    decltype(&IpmClient_Unregister) Unregister;
    decltype(&IpmClient_SetLpmApproval) SetLpmApproval;
};

User LoadUser(const WCHAR *dll)
{
    HMODULE module = LoadLibraryW(dll);
    EXPECT_NE(module, nullptr);
    return {reinterpret_cast<decltype(&IpmClient_Register)>(GetProcAddress(module, u"IpmUser_Register")),
            reinterpret_cast<decltype(&IpmClient_Unregister)>(GetProcAddress(module, u"IpmUser_Unregister")),
            reinterpret_cast<decltype(&IpmClient_SetLpmApproval)>(
                GetProcAddress(module, u"IpmUser_SetLpmApproval"))};
}

} // namespace

// Register, request, release and list end to end: ids from the lowest free
// slot, the floor follows the highest request, and every request and
// release reaches the service with the PMIC lock taken before the bus lock.
TEST_F(IpmTest, RegisterRequestReleaseAndList)
{
    IpmClientId uar = 0, mfu = 0, third = 0;
    ASSERT_EQ(IpmClient_Register(u"UAR:", &uar), IPM_OK);
    ASSERT_EQ(IpmClient_Register(u"MFU", &mfu), IPM_OK);
    EXPECT_EQ(uar, 0x1700u);
    EXPECT_EQ(mfu, 0x1701u);

    EXPECT_EQ(IpmClient_RequestMinOp(uar, IPM_OP_624MHZ), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 2u);
    EXPECT_EQ(IpmClient_RequestMinOp(mfu, IPM_OP_400MHZ), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 2u) << "the highest minimum holds";
    EXPECT_EQ(IpmClient_ReleaseMinOp(uar), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 1u);
    EXPECT_EQ(IpmClient_ReleaseMinOp(mfu), IPM_OK);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    EXPECT_EQ(CommandsOf(IPM_CMD_REQUEST_MIN_OP).size(), 2u);
    EXPECT_EQ(CommandsOf(IPM_CMD_RELEASE_MIN_OP).size(), 2u);
    EXPECT_EQ(CommandsOf(IPM_CMD_REQUEST_MIN_OP)[0].words, (std::vector<DWORD>{2, 0x1700}));
    ExpectLockOrderKept();
    EXPECT_TRUE(hosted::HeldCriticalSections().empty()) << "every lock released";

    IpmClientList list;
    std::memset(&list, 0xCC, sizeof(list));
    ASSERT_EQ(IpmClient_GetClientList(&list), IPM_OK);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(NameOf(list.entries[0]), u"UAR:");
    EXPECT_EQ(list.entries[0].slot, 0u);
    EXPECT_EQ(NameOf(list.entries[1]), u"MFU");
    EXPECT_EQ(list.entries[1].slot, 1u);

    // A freed slot is the next one handed out.
    EXPECT_EQ(IpmClient_Unregister(&uar), IPM_OK);
    ASSERT_EQ(IpmClient_GetClientList(&list), IPM_OK);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].slot, 1u);
    ASSERT_EQ(IpmClient_Register(u"third", &third), IPM_OK);
    EXPECT_EQ(third, 0x1700u);
    EXPECT_EQ(IpmClient_GetClientList(nullptr), IPM_ERR_NULL_ARGUMENT);
}

// The arguments the library refuses itself, before any kernel call or lock.
TEST_F(IpmTest, ArgumentsRefusedBeforeTheService)
{
    IpmClientId id = 0;
    EXPECT_EQ(IpmClient_Register(nullptr, &id), IPM_ERR_NULL_ARGUMENT);
    EXPECT_EQ(IpmClient_Register(u"x", nullptr), IPM_ERR_NULL_ARGUMENT);
    EXPECT_EQ(IpmClient_Unregister(nullptr), IPM_ERR_NULL_ARGUMENT);
    for (IpmClientId bad : {0x16FFu, 0x1720u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        ipm::ClearCommands();
        IpmClientId copy = bad;
        EXPECT_EQ(IpmClient_Unregister(&copy), IPM_ERR_CLIENT_ID);
        EXPECT_EQ(IpmClient_SetLpmApproval(bad, LPM_MASK_ALL), IPM_ERR_CLIENT_ID);
        EXPECT_EQ(IpmClient_RequestMinOp(bad, IPM_OP_156MHZ), IPM_ERR_CLIENT_ID);
        EXPECT_EQ(IpmClient_ReleaseMinOp(bad), IPM_ERR_CLIENT_ID);
        EXPECT_TRUE(ipm::Commands().empty());
    }
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0) << "no lock taken, nothing opened";
}

// With the service off Register answers 5 before looking at its arguments;
// a failed flag query is a failed kernel call.
TEST_F(IpmTest, RegisterNeedsTheServiceOn)
{
    IpmClientId id = kMarker;
    ipm::SetFlags(0);
    EXPECT_EQ(IpmClient_Register(nullptr, nullptr), IPM_ERR_SERVICE_OFF);
    EXPECT_EQ(IpmClient_Register(u"UAR:", &id), IPM_ERR_SERVICE_OFF);
    ipm::SetFlags(ipm::kDefaultFlags);
    ipm::FailCommand(IPM_CMD_QUERY_FLAGS, true);
    EXPECT_EQ(IpmClient_Register(u"UAR:", &id), IPM_ERR_FAILED);
    EXPECT_EQ(id, kMarker);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
}

// A registration that fails after the bus client was opened leaves nothing
// open or mapped when the library holds no other registration.
TEST_F(IpmTest, FailedRegistrationReleasesWhatItSetUp)
{
    IpmClientId id = 0;
    for (DWORD failing : {IPM_CMD_GET_LPM_MASK_ADDRESS, IPM_CMD_REGISTER}) {
        SCOPED_TRACE(failing);
        ipm::FailCommand(failing, true);
        EXPECT_EQ(IpmClient_Register(u"UAR:", &id), IPM_ERR_FAILED);
        EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
        EXPECT_FALSE(IpmClient_ApplyLpmMask(LPM_MASK_ALL, 0)) << "masks not mapped";
        ipm::FailCommand(failing, false);
    }
    ASSERT_EQ(IpmClient_Register(u"UAR:", &id), IPM_OK);
    ipm::FailCommand(IPM_CMD_REGISTER, true);
    IpmClientId other = 0;
    EXPECT_EQ(IpmClient_Register(u"MFU", &other), IPM_ERR_FAILED);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1) << "kept for the registration that stands";
    EXPECT_EQ(IpmClient_SetLpmApproval(id, LPM_MASK_ALL), IPM_OK);
}

// Approvals: each mode's word gets or loses the client's bit; the service
// allows a mode only when every registered client approves it.
TEST_F(IpmTest, ApprovalsSetAndClearTheClientBit)
{
    IpmClientId ids[4];
    for (IpmClientId &id : ids)
        ASSERT_EQ(IpmClient_Register(u"client", &id), IPM_OK);
    ASSERT_EQ(ids[3], 0x1703u);
    struct Case {
        LpmMask mask;
        std::vector<DWORD> words;
    };
    for (const Case &c : {Case{7, {8, 8, 8}}, Case{5, {8, 0, 8}}, Case{0, {0, 0, 0}},
                          Case{2, {0, 8, 0}}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(IpmClient_SetLpmApproval(0x1703, c.mask), IPM_OK);
        EXPECT_EQ(ipm::ApprovalMasks(), c.words);
    }
    EXPECT_EQ(IpmClient_SetLpmApproval(0x1720, 7), IPM_ERR_CLIENT_ID);

    for (IpmClientId id : ids)
        EXPECT_EQ(IpmClient_SetLpmApproval(id, id == 0x1702 ? 1 : 3), IPM_OK);
    EXPECT_EQ(ipm::AllowedModes(), 1u) << "mode 1 lacks 0x1702's approval";
    // Freeing a slot clears its approvals; the rest then agree on mode 1.
    IpmClientId gone = ids[2];
    EXPECT_EQ(IpmClient_Unregister(&gone), IPM_OK);
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0xB, 0xB, 0}));
    EXPECT_EQ(ipm::AllowedModes(), 3u);
}

// One compare-and-exchange update gives up after 50 lost attempts: 49
// losses still end in success, 50 leave the word as it was.
TEST_F(IpmTest, CompareExchangeGivesUpAfterFiftyLosses)
{
    struct Case {
        unsigned losses;
        BOOL set;
        BOOL result;
        LONG after;
    };
    for (const Case &c : {Case{0, TRUE, TRUE, 0x11}, Case{49, TRUE, TRUE, 0x11},
                          Case{50, TRUE, FALSE, 0x01}, Case{49, FALSE, TRUE, 0x00},
                          Case{50, FALSE, FALSE, 0x01}}) {
        SCOPED_TRACE(testing::Message() << c.losses << " losses, set " << c.set);
        volatile LONG word = 0x01;
        DWORD bit = c.set ? 4 : 0;
        hosted::InterfereWithCompareExchange(&word, c.losses);
        EXPECT_EQ(c.set ? IpmClient_SetMaskBit(&word, bit) : IpmClient_ClearMaskBit(&word, bit),
                  c.result);
        EXPECT_EQ(word, c.after);
        hosted::InterfereWithCompareExchange(&word, 0);
    }
    volatile LONG word = 0;
    EXPECT_FALSE(IpmClient_SetMaskBit(&word, 32)) << "no bit 32";
    EXPECT_EQ(word, 0);
}

// A lost update through the approval call fails it with 1 and leaves the
// words as they were.
TEST_F(IpmTest, ApprovalFailsWhenAnUpdateLoses)
{
    IpmClientId id = 0;
    ASSERT_EQ(IpmClient_Register(u"MFU", &id), IPM_OK);
    hosted::InterfereWithCompareExchange(nullptr, IPM_MASK_ATTEMPTS);
    EXPECT_EQ(IpmClient_SetLpmApproval(id, LPM_MASK_ALL), IPM_ERR_FAILED);
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{0, 0, 0}));
    EXPECT_EQ(IpmClient_SetLpmApproval(id, LPM_MASK_ALL), IPM_OK);
    EXPECT_EQ(ipm::ApprovalMasks(), (std::vector<DWORD>{1, 1, 1}));
}

// The library holds the bus client and the mapping while it has a
// registration of its own: a failed unregister or one of another
// library's client keeps them; the last own unregister releases both.
TEST_F(IpmTest, RegistrationLifeCycle)
{
    IpmClientId a = 0, b = 0;
    ASSERT_EQ(IpmClient_Register(u"A", &a), IPM_OK);
    ASSERT_EQ(IpmClient_Register(u"B", &b), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1) << "one bus client for the library";

    ipm::FailCommand(IPM_CMD_UNREGISTER, true);
    IpmClientId copy = a;
    EXPECT_EQ(IpmClient_Unregister(&copy), IPM_ERR_FAILED);
    ipm::FailCommand(IPM_CMD_UNREGISTER, false);
    EXPECT_EQ(IpmClient_Unregister(&a), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1) << "B still registered";
    EXPECT_EQ(IpmClient_SetLpmApproval(b, LPM_MASK_ALL), IPM_OK);
    copy = a;
    EXPECT_EQ(IpmClient_Unregister(&copy), IPM_ERR_FAILED) << "already free";
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1);

    EXPECT_EQ(IpmClient_Unregister(&b), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 0);
    EXPECT_EQ(IpmClient_SetLpmApproval(b, LPM_MASK_ALL), IPM_ERR_FAILED) << "masks unmapped";
    ASSERT_EQ(IpmClient_Register(u"C", &a), IPM_OK) << "sets up again";
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1);
}

// Two deliverables with the library compiled in each keep their own
// registrations, bus client and mapping.
TEST_F(IpmTest, EachDeliverableKeepsItsOwnRegistrations)
{
    User one = LoadUser(u"ipmuser1.dll");
    User two = LoadUser(u"ipmuser2.dll");
    ASSERT_TRUE(one.Register && two.Register);
    IpmClientId a = 0, b = 0;
    ASSERT_EQ(one.Register(u"MFU", &a), IPM_OK);
    ASSERT_EQ(two.Register(u"btaudio", &b), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 2);

    // The second library removes the first one's client: its own
    // registration stands, and the first keeps its mapping.
    IpmClientId copy = a;
    EXPECT_EQ(two.Unregister(&copy), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 2);
    EXPECT_EQ(one.SetLpmApproval(a, LPM_MASK_ALL), IPM_OK);

    EXPECT_EQ(two.Unregister(&b), IPM_OK);
    EXPECT_EQ(OpenHandles(u"I2C2:"), 1);
    EXPECT_EQ(two.SetLpmApproval(b, LPM_MASK_ALL), IPM_ERR_FAILED);
    EXPECT_EQ(one.SetLpmApproval(b, LPM_MASK_ALL), IPM_OK) << "the first library still maps them";
}

// Requests from several threads serialise on the two locks, and the
// service sees the PMIC lock before the bus lock on each of them.
TEST_F(IpmTest, ConcurrentRequestsKeepTheLockOrder)
{
    IpmClientId ids[4];
    for (IpmClientId &id : ids)
        ASSERT_EQ(IpmClient_Register(u"worker", &id), IPM_OK);
    std::vector<std::thread> threads;
    for (IpmClientId id : ids) {
        threads.emplace_back([id] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(IpmClient_RequestMinOp(id, i % IPM_OPERATING_POINTS), IPM_OK);
                EXPECT_EQ(IpmClient_ReleaseMinOp(id), IPM_OK);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(CommandsOf(IPM_CMD_REQUEST_MIN_OP).size(), 200u);
    EXPECT_EQ(ipm::CurrentOperatingPoint(), 0u);
    ExpectLockOrderKept();
}

// The check flags a request sent without the PMIC lock first.
TEST_F(IpmTest, LockOrderCheckFlagsAWrongOrder)
{
    IpmClientId id = 0;
    ASSERT_EQ(IpmClient_Register(u"UAR:", &id), IPM_OK);
    HANDLE bus = CreateFileW(u"I2C2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    // The bus lock first, then the library's pair.
    ASSERT_TRUE(DeviceIoControl(bus, IOCTL_I2C_LOCK, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(IpmClient_RequestMinOp(id, IPM_OP_800MHZ), IPM_OK);
    EXPECT_TRUE(DeviceIoControl(bus, IOCTL_I2C_UNLOCK, nullptr, 0, nullptr, 0, nullptr, nullptr));
    CloseHandle(bus);
    auto violations = pmic::Violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].command, IPM_CMD_REQUEST_MIN_OP);
    EXPECT_TRUE(violations[0].locks.pmicHeld);
    EXPECT_TRUE(violations[0].locks.busHeld);
    EXPECT_FALSE(violations[0].locks.pmicFirst);
}
