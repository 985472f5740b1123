// Conformance tests of the Bluetooth stack stand-in: inquiry results and names, scripted failures and delays, pairing records, connections and authentication.
#include <bt_api.h>
#include <hosted/bluetooth.h>
#include <hosted/clock.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using hosted::bluetooth::Device;
using Lines = std::vector<std::string>;

// Addresses built from a NAP and a SAP. The traces print them as twelve hex digits, kPhone as
// 000100000002 and kHeadset as 00a0c0ffee11.
constexpr BT_ADDR kPhone = SET_NAP_SAP(0x0001, 0x00000002);
constexpr BT_ADDR kHeadset = SET_NAP_SAP(0x00A0, 0xC0FFEE11);

// One result: what a program reads from it.
struct Result {
    // status is what BthNsLookupServiceNext returned; the other fields are filled only when it is
    // zero.
    int status;
    bool hasAddress = false;
    BT_ADDR address = 0;
    bool hasName = false;
    std::u16string name{};
};

class Bluetooth : public ::testing::Test {
protected:
    // Begins an NS_BTH container lookup and checks the status against expected. After a failure
    // the handle returned is nullptr unless the call wrote one.
    HANDLE Begin(int expected = 0)
    {
        WSAQUERYSET query{};
        query.dwSize = sizeof query;
        query.dwNameSpace = NS_BTH;
        HANDLE lookup = nullptr;
        EXPECT_EQ(BthNsLookupServiceBegin(&query, LUP_CONTAINERS, &lookup), expected);
        return lookup;
    }

    static Result Next(HANDLE lookup)
    {
        // A large aligned buffer for the results. The pointers inside the returned query set point
        // into it, so Next reads them before returning.
        alignas(8) uint8_t buffer[5000] = {};
        auto *results = reinterpret_cast<WSAQUERYSET *>(buffer);
        results->dwSize = sizeof(WSAQUERYSET);
        results->dwNameSpace = NS_BTH;
        DWORD size = sizeof buffer;
        // Asks for both name and address. The address is read from the remote sockaddr of the
        // first CSADDR entry.
        Result r{BthNsLookupServiceNext(lookup, LUP_RETURN_NAME | LUP_RETURN_ADDR, &size, results)};
        if (r.status == 0 && results->dwNumberOfCsAddrs && results->lpcsaBuffer) {
            r.hasAddress = true;
            r.address = reinterpret_cast<SOCKADDR_BTH *>(
                            results->lpcsaBuffer[0].RemoteAddr.lpSockaddr)->btAddr;
        }
        // hasName depends only on a non-null name pointer, so an empty name still counts as
        // present.
        if (r.status == 0 && results->lpszServiceInstanceName) {
            r.hasName = true;
            r.name = results->lpszServiceInstanceName;
        }
        return r;
    }

    // The reset flag restarts the enumeration and passes no size or buffer.
    static int Reset(HANDLE lookup)
    {
        return BthNsLookupServiceNext(lookup, BTHNS_LUP_RESET_ITERATOR, nullptr, nullptr);
    }

    // Pairing records are REG_BINARY values under HKLM comm\security\bluetooth, named by kind and
    // address, for example pin000100000002. A value of any other type does not count.
    static bool HasRecord(const std::u16string &name)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"comm\\security\\bluetooth", 0, 0, &key))
            return false;
        DWORD type = 0;
        bool found = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr) == 0 &&
                     type == REG_BINARY;
        RegCloseKey(key);
        return found;
    }
};

TEST_F(Bluetooth, InquiryFindsDevicesThenResolvesNames)
{
    // A 256-character name, expected back in full after the reset.
    std::u16string longName(256, u'n');
    // The six devices cover the cases: a name known at discovery, a name known only after
    // resolving, an empty name, a failing name request, the long name, and a name with no address.
    hosted::bluetooth::SetDevices({
        {.address = kPhone, .name = u"Phone", .nameAtDiscovery = true},
        {.address = kHeadset, .name = u"Headset"},
        {.address = 3, .name = u""},
        {.address = 4, .name = u"Lost", .nameFails = true},
        {.address = 5, .name = longName},
        {.address = 6, .name = u"Ghost", .nameAtDiscovery = true, .hasAddress = false},
    });
    HANDLE lookup = Begin();
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 1u);

    std::vector<Result> found;
    for (Result r = Next(lookup); r.status == 0; r = Next(lookup))
        found.push_back(r);
    // The first pass returns all six devices before a nonzero status ends it.
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0].address, kPhone);
    EXPECT_EQ(found[0].name, u"Phone");
    EXPECT_TRUE(found[1].hasAddress);
    EXPECT_FALSE(found[1].hasName); // known only after the reset
    EXPECT_FALSE(found[5].hasAddress);

    // After the reset, names are resolved: the headset's name appears, the empty name is present
    // but empty, and the failing name stays absent.
    EXPECT_EQ(Reset(lookup), 0);
    std::vector<Result> named;
    for (Result r = Next(lookup); r.status == 0; r = Next(lookup))
        named.push_back(r);
    ASSERT_EQ(named.size(), 6u);
    EXPECT_EQ(named[1].name, u"Headset");
    EXPECT_TRUE(named[2].hasName);
    EXPECT_EQ(named[2].name, u"");
    EXPECT_FALSE(named[3].hasName);
    EXPECT_EQ(named[4].name, longName);
    // The second pass also ends after six results. Ending the same lookup a second time fails
    // because the first end closed it.
    EXPECT_EQ(Next(lookup).status, WSA_E_NO_MORE);
    EXPECT_EQ(BthNsLookupServiceEnd(lookup), 0);
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 0u);
    EXPECT_EQ(BthNsLookupServiceEnd(lookup), WSA_INVALID_HANDLE);

    // The flags are traced in hex: LUP_CONTAINERS is 0x2, name plus address is 0x110, and the
    // reset is 0x10000. Lookup handles start at 1. Entries 3 to 5 are the other devices, and entry
    // 7 ends the first pass with 10110, WSA_E_NO_MORE.
    Lines trace = hosted::peers::TraceLines("bluetooth");
    EXPECT_EQ(trace.at(0), "BthNsLookupServiceBegin(0x2) -> 0, lookup 1");
    EXPECT_EQ(trace.at(1), "BthNsLookupServiceNext(1, 0x110) -> 0: 000100000002 \"Phone\"");
    EXPECT_EQ(trace.at(2), "BthNsLookupServiceNext(1, 0x110) -> 0: 00a0c0ffee11 no name");
    EXPECT_EQ(trace.at(6), "BthNsLookupServiceNext(1, 0x110) -> 0: no address \"Ghost\"");
    EXPECT_EQ(trace.at(7), "BthNsLookupServiceNext(1, 0x110) -> 10110");
    EXPECT_EQ(trace.at(8), "BthNsLookupServiceNext(1, 0x10000) -> 0");
}

TEST_F(Bluetooth, ScriptedFailuresAndBadArguments)
{
    hosted::bluetooth::SetDevices({{.address = kPhone}, {.address = kHeadset}});
    // A scripted begin failure returns its code and opens no lookup; zero turns it off.
    hosted::bluetooth::FailBegin(1234);
    Begin(1234);
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 0u);
    hosted::bluetooth::FailBegin(0);

    // The second Next call returns 10060, and the third call still returns a device.
    hosted::bluetooth::FailNextAt(2, 10060);
    HANDLE lookup = Begin();
    EXPECT_EQ(Next(lookup).status, 0);
    EXPECT_EQ(Next(lookup).status, 10060);
    EXPECT_EQ(Next(lookup).status, 0); // the failed call gave no device
    // A scripted reset failure returns its code in place of restarting.
    hosted::bluetooth::FailReset(1167);
    EXPECT_EQ(Reset(lookup), 1167);
    EXPECT_EQ(BthNsLookupServiceEnd(lookup), 0);

    WSAQUERYSET query{};
    query.dwSize = sizeof query;
    HANDLE h;
    // Argument checks: a namespace other than NS_BTH, or flags without LUP_CONTAINERS, give
    // WSAEINVAL. A null query gives WSAEFAULT, and an unknown handle gives WSA_INVALID_HANDLE.
    EXPECT_EQ(BthNsLookupServiceBegin(&query, LUP_CONTAINERS, &h), WSAEINVAL); // not NS_BTH
    query.dwNameSpace = NS_BTH;
    EXPECT_EQ(BthNsLookupServiceBegin(&query, 0, &h), WSAEINVAL);
    EXPECT_EQ(BthNsLookupServiceBegin(nullptr, LUP_CONTAINERS, &h), WSAEFAULT);
    EXPECT_EQ(Next(reinterpret_cast<HANDLE>(99)).status, WSA_INVALID_HANDLE);

    // A buffer too small is told the size and gets the same device again.
    hosted::bluetooth::FailNextAt(0, 0);
    lookup = Begin();
    WSAQUERYSET small{};
    DWORD size = sizeof small;
    // A bare WSAQUERYSET has no room for the address data, so the call raises size to the size it
    // needs.
    EXPECT_EQ(BthNsLookupServiceNext(lookup, LUP_RETURN_ADDR, &size, &small), WSAEFAULT);
    EXPECT_GT(size, DWORD(sizeof small));
    EXPECT_EQ(Next(lookup).address, kPhone);
    EXPECT_EQ(BthNsLookupServiceEnd(lookup), 0);
}

// Polls pred (real time, a bound only).
bool Await(const std::function<bool()> &pred)
{
    // 60000 sleeps of about a millisecond bound the wait at roughly a minute of real time. pred is
    // called once more, so the result reflects the final state.
    for (int i = 0; i < 60000 && !pred(); ++i)
        usleep(1000);
    return pred();
}

// Waits until `count` requests spend their delay.
bool AwaitPending(unsigned count)
{
    // PendingRequests counts the requests currently waiting on the hosted clock.
    return Await([count] { return hosted::bluetooth::PendingRequests() == count; });
}

struct Pass {
    HANDLE lookup;
    // Written by the Discover thread and read by the test thread, hence atomic.
    std::atomic<int> results{0};
};

DWORD WINAPI Discover(LPVOID arg)
{
    auto *pass = static_cast<Pass *>(arg);
    alignas(8) uint8_t buffer[5000];
    for (;;) {
        DWORD size = sizeof buffer;
        // Any nonzero status ends the loop, so results counts only successful calls.
        if (BthNsLookupServiceNext(pass->lookup, LUP_RETURN_ADDR, &size,
                                   reinterpret_cast<WSAQUERYSET *>(buffer)))
            return 0;
        ++pass->results;
    }
}

// Inquiry and name requests take hosted time: a frozen clock holds them.
TEST_F(Bluetooth, DelaysRunOnTheHostedClock)
{
    // Rate 0 freezes the hosted clock, so the 3000 ms inquiry waits until AdvanceMs moves it.
    hosted::clock::SetRate(0);
    hosted::bluetooth::SetDevices({{.address = kPhone, .discoveryMs = 3000}});
    Pass pass{Begin()};
    HANDLE thread = CreateThread(nullptr, 0, Discover, &pass, 0, nullptr);
    // Once the request is pending, the thread has received no result yet.
    ASSERT_TRUE(AwaitPending(1));
    EXPECT_EQ(pass.results.load(), 0);
    // Other lookups are not held up meanwhile.
    HANDLE other = Begin();
    EXPECT_EQ(BthNsLookupServiceEnd(other), 0);
    // Advancing by exactly discoveryMs releases the inquiry. The thread gets the single device and
    // then stops at the next nonzero status.
    hosted::clock::AdvanceMs(3000);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(pass.results.load(), 1);
    CloseHandle(thread);
    EXPECT_EQ(BthNsLookupServiceEnd(pass.lookup), 0);
}

DWORD WINAPI BeginLookup(LPVOID arg)
{
    auto *status = static_cast<std::atomic<int> *>(arg);
    WSAQUERYSET query{};
    query.dwSize = sizeof query;
    query.dwNameSpace = NS_BTH;
    HANDLE lookup = nullptr;
    // The status is stored only after any opened lookup has been ended.
    int result = BthNsLookupServiceBegin(&query, LUP_CONTAINERS, &lookup);
    if (result == 0)
        BthNsLookupServiceEnd(lookup);
    *status = result;
    return 0;
}

// Beginning a lookup can take hosted time too; a scripted failure comes at
// its end.
TEST_F(Bluetooth, BeginCanTakeHostedTime)
{
    hosted::clock::SetRate(0);
    // The begin waits 2000 hosted ms and only then returns the scripted 10050, so status is still
    // -1 during the wait.
    hosted::bluetooth::DelayBegin(2000);
    hosted::bluetooth::FailBegin(10050);
    std::atomic<int> status{-1};
    HANDLE thread = CreateThread(nullptr, 0, BeginLookup, &status, 0, nullptr);
    ASSERT_TRUE(AwaitPending(1));
    EXPECT_EQ(status.load(), -1);
    hosted::clock::AdvanceMs(2000);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(status.load(), 10050);
    // No request remains pending, and the failed begin left no lookup open.
    EXPECT_EQ(hosted::bluetooth::PendingRequests(), 0u);
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 0u);
    CloseHandle(thread);
}

TEST_F(Bluetooth, PairingRecordsConnectionsAndAuthentication)
{
    // The phone pairs with PIN 1234; every connection attempt to the headset fails with 1460.
    hosted::bluetooth::SetDevices({{.address = kPhone, .pin = {'1', '2', '3', '4'}},
                                   {.address = kHeadset, .connectError = 1460}});
    BT_ADDR phone = kPhone, headset = kHeadset, absent = 7;
    unsigned char wrong[] = {'9'}, right[] = {'1', '2', '3', '4'};

    // Without a connection and the right PIN, authentication fails. A wrong PIN is still accepted
    // and written as a pin record.
    EXPECT_EQ(BthAuthenticate(&phone), hosted::bluetooth::kNotAuthenticated);
    EXPECT_EQ(BthSetPIN(&phone, 1, wrong), 0);
    EXPECT_TRUE(HasRecord(u"pin000100000002"));
    EXPECT_EQ(BthAuthenticate(&phone), hosted::bluetooth::kNotAuthenticated);
    EXPECT_EQ(BthSetPIN(&phone, 4, right), 0);
    unsigned short handle = 0;
    // Connection handles are numbered from 1, as the trace shows.
    EXPECT_EQ(BthCreateACLConnection(&phone, &handle), 0);
    EXPECT_EQ(hosted::bluetooth::OpenConnections(), 1u);
    // Authenticating over a connection with the right PIN stores a key record.
    EXPECT_EQ(BthAuthenticate(&phone), 0);
    EXPECT_TRUE(HasRecord(u"key000100000002"));
    EXPECT_EQ(BthCloseConnection(handle), 0);
    // The second close finds no connection with that handle.
    EXPECT_EQ(BthCloseConnection(handle), int(ERROR_NOT_FOUND));
    EXPECT_EQ(hosted::bluetooth::OpenConnections(), 0u);

    // With the link key kept, a changed PIN does not matter.
    EXPECT_EQ(BthSetPIN(&phone, 0, nullptr), 0);
    EXPECT_EQ(BthAuthenticate(&phone), 0);
    EXPECT_EQ(BthRevokePIN(&phone), 0);
    EXPECT_EQ(BthRevokeLinkKey(&phone), 0);
    EXPECT_FALSE(HasRecord(u"pin000100000002"));
    EXPECT_FALSE(HasRecord(u"key000100000002"));
    // Revoking a key that is not there reports ERROR_FILE_NOT_FOUND. With both records gone,
    // authentication fails again.
    EXPECT_EQ(BthRevokeLinkKey(&phone), int(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(BthAuthenticate(&phone), hosted::bluetooth::kNotAuthenticated);

    EXPECT_EQ(BthCreateACLConnection(&headset, &handle), 1460);
    // An address that was not scripted gets kPageTimeout.
    EXPECT_EQ(BthCreateACLConnection(&absent, &handle), hosted::bluetooth::kPageTimeout);
    unsigned char longPin[17] = {};
    // PIN lengths above 16 and negative lengths are both rejected.
    EXPECT_EQ(BthSetPIN(&phone, 17, longPin), int(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(BthSetPIN(&phone, -1, longPin), int(ERROR_INVALID_PARAMETER));

    Lines trace = hosted::peers::TraceLines("bluetooth");
    // The trace shows the PIN's length and its bytes in hex, so '9' appears as 39. Entry 4 is the
    // connection, after two authenticate calls and two PIN calls.
    EXPECT_EQ(trace.at(1), "BthSetPIN(000100000002, 1, 39) -> 0");
    EXPECT_EQ(trace.at(4), "BthCreateACLConnection(000100000002) -> 0, handle 1");
    EXPECT_EQ(trace.at(5), "BthAuthenticate(000100000002) -> 0");
    EXPECT_EQ(trace.at(6), "BthCloseConnection(1) -> 0");
}

// A program's lookups and connections close when the program ends, as the
// device closes an ended process's handles; its threads still inside a
// request spending air time are answered at once.  One thread of the program
// is in the middle of a lookup's inquiry, another is beginning a lookup.
TEST_F(Bluetooth, AProcessEndClosesItsLookupsAndConnections)
{
    hosted::clock::SetRate(0);
    hosted::bluetooth::SetDevices({{.address = kPhone, .discoveryMs = 3000}});
    hosted::Process &program = hosted::CreateProcess(u"program.exe");
    // This lookup is begun before the program scope, so it belongs to the kernel process and
    // outlives the program.
    HANDLE kept = Begin(); // the test's own, in the kernel process
    Pass pass{};
    std::atomic<int> beginStatus{-1};
    unsigned short connection = 0;
    BT_ADDR phone = kPhone;
    {
        hosted::ProcessScope asProgram(program);
        pass.lookup = Begin();
        // A lookup the program never ends; only the process end closes it.
        Begin(); // never ended by the program
        EXPECT_EQ(BthCreateACLConnection(&phone, &connection), 0);
        // The thread handle is not kept; it closes along with the program's other handles.
        CreateThread(nullptr, 0, Discover, &pass, 0, nullptr); // handles close with the program
        // Waits until the Discover thread is held in the 3000 ms inquiry.
        ASSERT_TRUE(AwaitPending(1));
        // Set before the second thread starts, so that thread's begin waits 2000 hosted ms and
        // becomes the second pending request.
        hosted::bluetooth::DelayBegin(2000);
        CreateThread(nullptr, 0, BeginLookup, &beginStatus, 0, nullptr);
        ASSERT_TRUE(AwaitPending(2));
    }
    // Three lookups are open: the kernel's and the program's two.
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 3u);
    EXPECT_EQ(hosted::bluetooth::OpenConnections(), 1u);

    hosted::EndProcess(program);
    // The bounded wait passes with the clock still frozen, which shows that ending the program
    // answered both waiting threads.
    EXPECT_TRUE(hosted::AwaitProcessGone(program, 10000)) << "its threads end on a held clock";
    // If a request were still waiting, this advance would release it; the second wait then lets
    // the process finish ending.
    hosted::clock::AdvanceMs(3000); // lets the requests go should they still wait
    hosted::AwaitProcessGone(program);
    EXPECT_EQ(hosted::bluetooth::OpenLookups(), 1u) << "the kernel's lookup stays";
    EXPECT_EQ(hosted::bluetooth::OpenConnections(), 0u);
    EXPECT_EQ(hosted::bluetooth::PendingRequests(), 0u);
    // The cancelled inquiry gave the Discover thread no device, and the waiting begin returned
    // kCancelled.
    EXPECT_EQ(pass.results.load(), 0);
    EXPECT_EQ(beginStatus.load(), hosted::bluetooth::kCancelled);
    // The program's connection handle and lookup no longer exist, while the kernel's lookup still
    // ends normally.
    EXPECT_EQ(BthCloseConnection(connection), int(ERROR_NOT_FOUND));
    EXPECT_EQ(BthNsLookupServiceEnd(pass.lookup), WSA_INVALID_HANDLE);
    EXPECT_EQ(BthNsLookupServiceEnd(kept), 0);
}

} // namespace
