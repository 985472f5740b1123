// Conformance tests of the device manager: activation from registry keys, device names, stream calls, power broadcasts and unloading.
#include "fixtures/tstdrv.h"

#include <devload.h>
#include <hosted/debug.h>
#include <hosted/handles.h>
#include <hosted/devmgr.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/registry.h>
#include <hosted/text.h>
#include <hosted/waitable.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

// Sentinel put into outputs and into the last error before a call, so a value that comes back
// unchanged shows the call left it alone; the registry helpers below also return it when they find
// nothing.
constexpr DWORD kMarker = 0xdeadbeef;
// Process id the tests expect the device manager to report as the current process whenever it runs
// driver code as the kernel.
constexpr DWORD kKernelPid = 0x1001;

// Fixture for every test here: it holds its own reference to the test driver so the journal
// exports stay callable, and gives helpers that write registry text, read the driver's call
// journal and inspect keys under the active-devices key.
class DevMgrTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp ends the test before its body runs, so no test body ever sees a
    // null module or journal pointer.
    void SetUp() override
    {
        // The test's own reference keeps the journal reachable; the device
        // manager's references come on top of it.
        module_ = LoadLibraryW(u"tstdrv.dll");
        ASSERT_NE(module_, nullptr) << "tstdrv.dll not built? error " << GetLastError();
        // TST_Journal copies recorded driver calls into a caller buffer and returns a count;
        // Journal() below is its only user.
        journal_ = reinterpret_cast<PFN_TST_JOURNAL>(
            reinterpret_cast<void *>(GetProcAddressW(module_, u"TST_Journal")));
        ASSERT_NE(journal_, nullptr);
    }

    // Deactivating every device after each test keeps devices, open counts and index numbers from
    // one test out of the next.
    void TearDown() override { hosted::devmgr::DeactivateAll(); }

    // Loads .reg-format text into the hosted registry, showing the parse error when loading fails;
    // as this is a void helper, a failed ASSERT only returns from the helper, not from the calling
    // test.
    static void Registry(const char *text)
    {
        std::string error;
        ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
    }

    // A key Drivers\BuiltIn\<name> for the test driver.
    static void DriverKey(const std::string &name, const std::string &values)
    {
        // Every driver key names tstdrv.dll with prefix TST, and the caller's extra value lines
        // are appended after those two.
        std::string text = "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\" + name +
                           "]\n\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TST\"\n" + values;
        Registry(text.c_str());
    }

    // Empties the journal through the driver's own export, so a later Calls() shows only what
    // happened after this point.
    void ClearJournal()
    {
        auto clear = reinterpret_cast<PFN_TST_CLEARJOURNAL>(
            reinterpret_cast<void *>(GetProcAddressW(module_, u"TST_ClearJournal")));
        ASSERT_NE(clear, nullptr);
        clear();
    }

    // Reads at most 256 entries; the returned count is clamped to 256 so a count above the buffer
    // size cannot grow the vector past the entries that were filled in.
    std::vector<TstCall> Journal()
    {
        std::vector<TstCall> calls(256);
        calls.resize(std::min<DWORD>(journal_(calls.data(), 256), 256));
        return calls;
    }

    // The journal as "Entry tag" lines, optionally of one entry only.
    std::vector<std::string> Calls(const char *only = nullptr)
    {
        std::vector<std::string> lines;
        for (const TstCall &call : Journal()) {
            // With only null every entry is kept, otherwise the entry name must match exactly, so
            // Calls("Close") drops "PreClose"; each line is the name and the decimal tag, such as
            // "Init 7".
            if (!only || std::strcmp(call.entry, only) == 0)
                lines.push_back(std::string(call.entry) + " " + std::to_string(call.tag));
        }
        return lines;
    }

    TstCall Last(const char *entry)
    {
        // Starts zeroed, so when nothing matches the caller gets tag 0 and empty fields; each
        // later match overwrites an earlier one, leaving the most recent call.
        TstCall found{};
        for (const TstCall &call : Journal()) {
            if (std::strcmp(call.entry, entry) == 0)
                found = call;
        }
        return found;
    }

    static DWORD ActiveKeyCount()
    {
        HKEY key;
        // A missing active-devices key counts as zero devices; if the info query writes nothing,
        // the marker comes back and matches no expected count.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEVLOAD_ACTIVE_KEY, 0, KEY_READ, &key) != 0)
            return 0;
        DWORD subkeys = kMarker;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        return subkeys;
    }

    static std::u16string StringValue(LPCWSTR path, LPCWSTR name)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0)
            return u"<no key>";
        WCHAR text[128] = {};
        // One WCHAR of the zeroed buffer is held back, so even a value that fills the allowed size
        // still ends in a terminator before std::u16string reads it.
        DWORD size = sizeof(text) - sizeof(WCHAR);
        LONG status = RegQueryValueExW(key, name, nullptr, nullptr,
                                       reinterpret_cast<LPBYTE>(text), &size);
        RegCloseKey(key);
        // Distinct placeholders let a failed comparison show whether the key or the value was
        // missing.
        return status == 0 ? std::u16string(text) : u"<no value>";
    }

    static DWORD DwordValue(HKEY root, LPCWSTR path, LPCWSTR name)
    {
        HKEY key;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != 0)
            return kMarker;
        // Starting at the marker makes a value that is never written read as kMarker; the query's
        // status is not checked.
        DWORD value = kMarker;
        DWORD size = sizeof(value);
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        return value;
    }

    static HANDLE OpenTst(LPCWSTR name = u"TST1:")
    {
        // Read-write access, no sharing and OPEN_EXISTING are the plain way these tests open a
        // device; the default name is index 1 of the TST prefix.
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    HMODULE module_ = nullptr;
    // The driver's TST_Journal export, usable while module_ keeps the library loaded.
    PFN_TST_JOURNAL journal_ = nullptr;
};

// Converts to UTF-8 so checks compare against narrow literals and failure messages print readably.
std::string Narrow(std::u16string_view text)
{
    return hosted::ToUtf8(text);
}

// ---------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------

TEST_F(DevMgrTest, ActivateFromKeyGivesInitTheActiveKey)
{
    // .reg dword values are hexadecimal, so Order 20 becomes 0x20 (32) and Tag 7 stays 7, as the
    // expectations below check.
    DriverKey("Tst", "\"Index\"=dword:1\n\"Order\"=dword:20\n\"Tag\"=dword:7\n");
    // Read before activation so the one reference the device manager takes on the driver can be
    // checked as exactly refsBefore + 1.
    unsigned refsBefore = hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess());

    // The last argument is the caller's parameter; it must reach Init's arg1 unchanged as 0x1234.
    HANDLE device = ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0,
                                     reinterpret_cast<LPVOID>(0x1234));
    ASSERT_NE(device, nullptr) << "error " << GetLastError();

    // Init ran once, as the kernel, with the active key path and the
    // caller's parameter; the tag proves OpenDeviceKey reached the driver key.
    auto inits = Calls("Init");
    ASSERT_EQ(inits, std::vector<std::string>{"Init 7"});
    TstCall init = Last("Init");
    EXPECT_EQ(Narrow(init.text), "Drivers\\Active\\01");
    EXPECT_EQ(init.arg1, 0x1234u);
    EXPECT_TRUE(init.kernelMode);
    EXPECT_EQ(init.currentProcess, kKernelPid);

    // The active key carries the driver key, the name and the handle.
    EXPECT_EQ(Narrow(StringValue(u"Drivers\\Active\\01", u"Key")), "Drivers\\BuiltIn\\Tst");
    EXPECT_EQ(Narrow(StringValue(u"Drivers\\Active\\01", u"Name")), "TST1:");
    // The Hnd value is a DWORD, so the handle is compared after truncation to 32 bits.
    EXPECT_EQ(DwordValue(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\01", u"Hnd"),
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(device)));
    EXPECT_EQ(hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess()), refsBefore + 1);

    auto devices = hosted::devmgr::Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].handle, device);
    EXPECT_EQ(Narrow(devices[0].name), "TST1:");
    EXPECT_EQ(Narrow(devices[0].key), "Drivers\\BuiltIn\\Tst");
    EXPECT_EQ(Narrow(devices[0].activeKey), "Drivers\\Active\\01");
    EXPECT_EQ(Narrow(devices[0].dll), "tstdrv.dll");
    EXPECT_EQ(devices[0].index, 1u);
    EXPECT_EQ(devices[0].order, 0x20u);
    // No CreateFileW has run yet, so the open count is still 0.
    EXPECT_EQ(devices[0].openHandles, 0);

    // OpenDeviceKey from the active key opens the driver's own key.
    HKEY key = OpenDeviceKey(u"Drivers\\Active\\01");
    ASSERT_NE(key, nullptr);
    DWORD tag = kMarker;
    DWORD size = sizeof(tag);
    EXPECT_EQ(RegQueryValueExW(key, u"Tag", nullptr, nullptr, reinterpret_cast<LPBYTE>(&tag),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(tag, 7u);
    RegCloseKey(key);
}

TEST_F(DevMgrTest, OpenDeviceKeyFailures)
{
    SetLastError(kMarker);
    // No active key of this name exists, which gives the same error as a "Key" naming nothing
    // below.
    EXPECT_EQ(OpenDeviceKey(u"Drivers\\Active\\99"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // An active key whose "Key" names nothing.
    Registry("[HKEY_LOCAL_MACHINE\\Drivers\\Active\\50]\n\"Key\"=\"Drivers\\\\BuiltIn\\\\Gone\"\n");
    SetLastError(kMarker);
    EXPECT_EQ(OpenDeviceKey(u"Drivers\\Active\\50"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    SetLastError(kMarker);
    // A null path is refused as a parameter error, not reported as a missing key.
    EXPECT_EQ(OpenDeviceKey(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DevMgrTest, IndexDefaultsToLowestFreeAndNamesAreUnique)
{
    // A and B have no Index and take the lowest free numbers, 1 and 2; C asks for the taken 2 and
    // D for 7.
    DriverKey("A", "\"Tag\"=dword:1\n");
    DriverKey("B", "\"Tag\"=dword:2\n");
    DriverKey("C", "\"Tag\"=dword:3\n\"Index\"=dword:2\n");
    DriverKey("D", "\"Tag\"=dword:4\n\"Index\"=dword:7\n");

    HANDLE a = ActivateDeviceEx(u"Drivers\\BuiltIn\\A", nullptr, 0, nullptr);
    HANDLE b = ActivateDeviceEx(u"Drivers\\BuiltIn\\B", nullptr, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    // "TST2:" is taken by B, so C's fixed index fails; no active key is left.
    SetLastError(kMarker);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\C", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_IN_USE));
    // Only A's and B's active keys exist, so the failed C activation removed the key it had
    // started.
    EXPECT_EQ(ActiveKeyCount(), 2u);

    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\D", nullptr, 0, nullptr), nullptr);
    std::vector<std::string> names;
    for (const auto &device : hosted::devmgr::Devices())
        names.push_back(Narrow(device.name));
    // Names come in activation order; TST7: shows a fixed index need not follow the others.
    EXPECT_EQ(names, (std::vector<std::string>{"TST1:", "TST2:", "TST7:"}));

    // A freed index is reused by the next activation without "Index".
    ASSERT_TRUE(DeactivateDevice(a));
    HANDLE again = ActivateDeviceEx(u"Drivers\\BuiltIn\\A", nullptr, 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, a); // device handles are not reused
    // The reactivated A is listed last, yet its name returns to TST1:, the lowest free index,
    // while B keeps TST2:.
    EXPECT_EQ(Narrow(hosted::devmgr::Devices().back().name), "TST1:");
}

TEST_F(DevMgrTest, ActivateDeviceStoresClientInfo)
{
    DriverKey("Tst", "\"Index\"=dword:1\n");
    // ActivateDevice takes a client-info DWORD instead of a values array and a parameter; it is
    // stored in the active key as ClientInfo.
    HANDLE device = ActivateDevice(u"Drivers\\BuiltIn\\Tst", 0x5a5a);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DwordValue(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\01", u"ClientInfo"), 0x5a5au);
    // ActivateDevice passes no parameter, so Init sees 0.
    EXPECT_EQ(Last("Init").arg1, 0u);

    // ActivateDeviceEx writes the caller's values before Init runs.
    DriverKey("Two", "\"Index\"=dword:2\n");
    DWORD extra = 77;
    // One REGINI entry gives name, data pointer, byte length and type; the count passed below must
    // match the array's length.
    REGINI values[] = {{u"Extra", reinterpret_cast<LPBYTE>(&extra), sizeof(extra), REG_DWORD}};
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Two", values, 1, nullptr), nullptr);
    // The second device has Index 2, so its active key is 02 and carries the caller's value.
    EXPECT_EQ(DwordValue(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\02", u"Extra"), 77u);
}

// One activation that must fail: a trace label, the driver key's .reg value lines, what to hide
// from the loader, and the last error expected.
struct ActivationFailure {
    const char *what;
    const char *values;  // the driver key's values
    // The text "lib" hides the whole library, and any other non-empty text names one export to
    // hide.
    const char *absent;  // library or export made absent ("" none)
    DWORD error;
};

TEST_F(DevMgrTest, ActivationFailuresLeaveNothingBehind)
{
    // FailInit 15 is hex 0x15, decimal 21, which comes back as ERROR_NOT_READY; FailInit 0 makes
    // Init fail with no error set, reported as ERROR_GEN_FAILURE. Prefix XYZ finds no XYZ_Init, as
    // the driver's exports carry the TST prefix.
    const ActivationFailure cases[] = {
        {"no Dll", "\"Prefix\"=\"TST\"\n", "", ERROR_INVALID_PARAMETER},
        {"no Prefix", "\"Dll\"=\"tstdrv.dll\"\n", "", ERROR_INVALID_PARAMETER},
        {"short Prefix", "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TS\"\n", "", ERROR_INVALID_PARAMETER},
        {"Dll not a string", "\"Dll\"=dword:1\n\"Prefix\"=\"TST\"\n", "", ERROR_INVALID_PARAMETER},
        {"library absent", "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TST\"\n", "lib",
         ERROR_MOD_NOT_FOUND},
        {"Init absent", "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TST\"\n", "TST_Init",
         ERROR_PROC_NOT_FOUND},
        {"wrong prefix", "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"XYZ\"\n", "", ERROR_PROC_NOT_FOUND},
        // Init's own error is reported; none set becomes ERROR_GEN_FAILURE.
        {"Init fails", "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TST\"\n\"FailInit\"=dword:15\n", "",
         ERROR_NOT_READY},
        {"Init fails silently",
         "\"Dll\"=\"tstdrv.dll\"\n\"Prefix\"=\"TST\"\n\"FailInit\"=dword:0\n", "",
         ERROR_GEN_FAILURE},
    };
    // Taken once before the loop; every failed case must leave the driver's kernel reference count
    // at exactly this value.
    unsigned refs = hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess());
    int n = 0;
    for (const ActivationFailure &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own key, Bad1, Bad2 and so on, so values written by an earlier case
        // cannot mix into a later one.
        std::string name = "Bad" + std::to_string(++n);
        Registry(("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\" + name + "]\n" + c.values).c_str());
        // The absence is set just before activation and undone after the checks, so only this case
        // sees the missing library or export.
        if (std::strcmp(c.absent, "lib") == 0)
            hosted::loader::SetLibraryAbsent(u"tstdrv.dll", true);
        else if (*c.absent)
            hosted::loader::SetExportAbsent(u"tstdrv", c.absent, true);

        std::u16string path = u"Drivers\\BuiltIn\\" + hosted::FromUtf8(name);
        SetLastError(kMarker);
        HANDLE device = ActivateDeviceEx(path.c_str(), nullptr, 0, nullptr);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // No active key, an empty device list and an unchanged reference count together show the
        // failed activation undid each step it had taken.
        EXPECT_EQ(ActiveKeyCount(), 0u);
        EXPECT_TRUE(hosted::devmgr::Devices().empty());
        EXPECT_EQ(hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess()), refs);

        // Cleared every time, even when never set, which leaves the library loadable for the next
        // case.
        hosted::loader::SetLibraryAbsent(u"tstdrv.dll", false);
        if (*c.absent)
            hosted::loader::SetExportAbsent(u"tstdrv", c.absent, false);
    }

    // After all that the name is free.
    DriverKey("Good", "");
    // Nine failures took no index, so the first success still gets TST1:.
    EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Good", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(Narrow(hosted::devmgr::Devices().at(0).name), "TST1:");

    SetLastError(kMarker);
    // A driver key that does not exist gives ERROR_FILE_NOT_FOUND, while a null path below gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\Missing", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(kMarker);
    EXPECT_EQ(ActivateDeviceEx(nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---------------------------------------------------------------------------
// Names and stream calls
// ---------------------------------------------------------------------------

TEST_F(DevMgrTest, DeviceNamesInEitherFormAndAnyCase)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:9\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);

    // Both the "TST1:" form and the "\$device\TST1" form must open, with prefix and "$device"
    // matched in any case.
    for (LPCWSTR name : {u"TST1:", u"tst1:", u"\\$device\\TST1", u"\\$DEVICE\\tSt1"}) {
        SCOPED_TRACE(Narrow(name));
        // Access 0, no sharing and creation disposition 0, as the bus
        // clients open devices: the disposition does not apply to devices.
        HANDLE h = CreateFileW(name, 0, 0, nullptr, 0, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        EXPECT_TRUE(CloseHandle(h));
    }
    // TST2 names no active device, TST01 must not match index 1, ABC has no device, and
    // "\$device\" names nothing; each fails with ERROR_DEV_NOT_EXIST.
    for (LPCWSTR name : {u"TST2:", u"TST01:", u"ABC1:", u"\\$device\\TST2", u"\\$device\\"}) {
        SCOPED_TRACE(Narrow(name));
        SetLastError(kMarker);
        EXPECT_EQ(CreateFileW(name, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    }
    // Only the four successful opens reached the driver and each was closed, so failed names never
    // called Open.
    EXPECT_EQ(Calls("Open").size(), 4u);
    EXPECT_EQ(Calls("Close").size(), 4u);
}

// Open, I/O control and Close run on the calling thread, as the kernel,
// with the user process as the caller.
TEST_F(DevMgrTest, CallsRunOnTheCallersThreadWithTheCallerProcess)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:5\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    // A second hosted process whose id must show up as the caller in the driver's journal.
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    DWORD appPid = hosted::ProcessId(app);

    // Filled by the thread, then checked on the test thread after it has been joined.
    struct Result {
        DWORD thread;
        HANDLE handle;
        bool inAppTable;
        bool inKernelTable;
    } result{};
    auto body = [](LPVOID param) -> DWORD {
        auto *r = static_cast<Result *>(param);
        r->thread = GetCurrentThreadId();
        r->handle = CreateFileW(u"TST1:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
        BYTE in[2] = {1, 2};
        BYTE out[2] = {};
        DWORD done = 0;
        DeviceIoControl(r->handle, TST_IOCTL_ECHO, in, 2, out, 2, &done, nullptr);
        // LookupHandle without a process searches the current process, here the app; the second
        // call searches the kernel's table.
        r->inAppTable = hosted::LookupHandle(r->handle) != nullptr;
        r->inKernelTable = hosted::LookupHandle(hosted::KernelProcess(), r->handle) != nullptr;
        CloseHandle(r->handle);
        return 0;
    };
    {
        // The thread starts in the app, and its handle is the app's.
        hosted::ProcessScope asApp(app);
        HANDLE thread = CreateThread(nullptr, 0, body, &result, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // Waiting for the thread before reading result makes its writes visible and the journal
        // complete.
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }

    ASSERT_NE(result.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(result.inAppTable);
    EXPECT_FALSE(result.inKernelTable); // the handle lives in the app's table
    for (const char *entry : {"Open", "IOControl", "PreClose", "Close"}) {
        SCOPED_TRACE(entry);
        TstCall call = Last(entry);
        // A tag of 5 proves the entry was found, since Last returns tag 0 when nothing matched.
        ASSERT_EQ(call.tag, 5u);
        EXPECT_EQ(call.threadId, result.thread);
        EXPECT_EQ(call.callerProcess, appPid);
        EXPECT_EQ(call.currentProcess, kKernelPid);
        EXPECT_TRUE(call.kernelMode);
    }
    // Open receives the access mask as arg1 and the share mode as arg2.
    EXPECT_EQ(Last("Open").arg1, static_cast<DWORD_PTR>(GENERIC_READ));
    EXPECT_EQ(Last("Open").arg2, static_cast<DWORD_PTR>(FILE_SHARE_READ));
    // The whole journal shows PreClose runs before Close and that nothing else reached the driver.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 5", "Open 5", "IOControl 5",
                                                 "PreClose 5", "Close 5"}));
}

TEST_F(DevMgrTest, DeviceIoControlPassesTheDriversResult)
{
    DriverKey("Tst", "\"Index\"=dword:1\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    BYTE in[4] = {1, 2, 3, 4};
    BYTE out[5];
    // The 0xbd fill shows exactly how many bytes the driver wrote.
    std::memset(out, 0xbd, sizeof(out));
    DWORD done = kMarker;
    SetLastError(kMarker);
    // Three input bytes are echoed into a four-byte output, so done is 3 and bytes 3 and 4 keep
    // the fill.
    EXPECT_EQ(DeviceIoControl(h, TST_IOCTL_ECHO, in, 3, out, 4, &done, nullptr), TRUE);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 5), (std::vector<BYTE>{1, 2, 3, 0xbd, 0xbd}));
    EXPECT_EQ(GetLastError(), kMarker); // success leaves the last error alone

    // A NULL byte count reaches the driver as NULL.
    EXPECT_EQ(DeviceIoControl(h, TST_IOCTL_ECHO, in, 1, out, 1, nullptr, nullptr), TRUE);
    // arg2 records the byte-count pointer the driver received, so 0 means it got NULL.
    EXPECT_EQ(Last("IOControl").arg2, 0u);

    // The driver's error and its raw value come through unchanged.
    done = kMarker;
    SetLastError(kMarker);
    EXPECT_EQ(DeviceIoControl(h, TST_IOCTL_FAIL, nullptr, 0, nullptr, 0, &done, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A failed call leaves the caller's byte count as it was.
    EXPECT_EQ(done, kMarker);
    // The driver returns 0xFFFFFFFF and the caller gets the same value, not a normalised TRUE.
    EXPECT_EQ(DeviceIoControl(h, TST_IOCTL_RAW, nullptr, 0, nullptr, 0, &done, nullptr),
              static_cast<BOOL>(0xFFFFFFFF));
    // A code the driver does not know: FALSE with no error set by anyone.
    SetLastError(kMarker);
    EXPECT_EQ(DeviceIoControl(h, 0x999, nullptr, 0, nullptr, 0, &done, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), kMarker);

    // Handles that are not devices.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Null, INVALID_HANDLE_VALUE and an event handle all fail with ERROR_INVALID_HANDLE.
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
        SetLastError(kMarker);
        EXPECT_EQ(DeviceIoControl(bad, TST_IOCTL_ECHO, in, 1, out, 1, &done, nullptr), FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(kMarker);
    // After CloseHandle the same value no longer names a device handle.
    EXPECT_EQ(DeviceIoControl(h, TST_IOCTL_ECHO, in, 1, out, 1, &done, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DevMgrTest, ReadWriteSeekGoToTheDriver)
{
    // Tag 41 is hex, so this device's journal lines read 65.
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:41\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    char buffer[6];
    std::memset(buffer, 0xbd, sizeof(buffer));
    DWORD done = kMarker;
    EXPECT_TRUE(ReadFile(h, buffer, 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    // The driver filled the four requested bytes and the last two keep the fill.
    EXPECT_EQ(std::string(buffer, 6), std::string("AAAA\xbd\xbd"));

    done = kMarker;
    EXPECT_TRUE(WriteFile(h, "abcd", 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    // (DWORD)-1 from the driver fails the call with the driver's error.
    done = kMarker;
    SetLastError(kMarker);
    EXPECT_FALSE(WriteFile(h, "abcdef", 6, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    // A failed WriteFile sets the count to 0, unlike the failed DeviceIoControl above, which left
    // it alone.
    EXPECT_EQ(done, 0u);

    // high starts non-zero so that its reset to 0 shows the high half of the result is written;
    // 2007 fits in 32 bits.
    LONG high = 0x55;
    EXPECT_EQ(SetFilePointer(h, 7, &high, FILE_END), 2007u);
    EXPECT_EQ(high, 0);
    // The driver receives the low offset 7 and the move method as the caller gave them.
    EXPECT_EQ(Last("Seek").arg1, 7u);
    EXPECT_EQ(Last("Seek").arg2, static_cast<DWORD_PTR>(FILE_END));

    // Size and flush are file-system calls.
    SetLastError(kMarker);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(kMarker);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(h);
}

// A byte count the caller's pointer cannot take fails the call before the
// driver runs, instead of faulting in the driver: one page read-only, the
// next not mapped for access at all, and a count that straddles into it.
TEST_F(DevMgrTest, ByteCountsThatCannotBeWrittenAreRefused)
{
    DriverKey("Tst", "\"Index\"=dword:1\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Three pages mapped read-write; the offsets below assume 0x1000-byte pages, the middle one
    // turned read-only and the last one inaccessible.
    auto *pages = static_cast<BYTE *>(mmap(nullptr, 0x3000, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    mprotect(pages + 0x1000, 0x1000, PROT_READ);
    mprotect(pages + 0x2000, 0x1000, PROT_NONE);
    // A DWORD at 0x0FFE covers bytes 0x0FFE to 0x1001, so its last two bytes fall in the read-only
    // page and the count as a whole cannot be written.
    const struct {
        const char *what;
        void *count;
    } places[] = {
        {"read-only", pages + 0x1000},
        {"no access", pages + 0x2000},
        {"straddling", pages + 0x0FFE},
    };
    BYTE data[4] = {1, 2, 3, 4};
    // Clearing drops Init and Open from the journal, so an empty journal after the loop shows no
    // refused call reached the driver.
    ClearJournal();
    for (const auto &place : places) {
        SCOPED_TRACE(place.what);
        auto *count = static_cast<LPDWORD>(place.count);
        SetLastError(kMarker);
        EXPECT_FALSE(DeviceIoControl(h, TST_IOCTL_ECHO, data, 4, data, 4, count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        SetLastError(kMarker);
        EXPECT_FALSE(ReadFile(h, data, 4, count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        SetLastError(kMarker);
        EXPECT_FALSE(WriteFile(h, data, 4, count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(Calls().empty()) << "the driver never ran";

    // A count just before the fault, unaligned, is taken as usual.
    auto *edge = reinterpret_cast<LPDWORD>(pages + 0x0FFC);
    // At 0x0FFC the four bytes end at 0x0FFF, still in the writable page, and the echo of three
    // bytes stores 3 there.
    EXPECT_TRUE(DeviceIoControl(h, TST_IOCTL_ECHO, data, 3, data, 4, edge, nullptr));
    EXPECT_EQ(*edge, 3u);
    auto *unaligned = reinterpret_cast<LPDWORD>(pages + 0x0101);
    EXPECT_TRUE(WriteFile(h, data, 4, unaligned, nullptr));
    // The four-byte write stores 4 as a little-endian DWORD at an odd address.
    EXPECT_EQ(std::memcmp(unaligned, "\x04\0\0\0", 4), 0);
    // Unmapped only after the last use of edge and unaligned, which point into the mapping.
    munmap(pages, 0x3000);
    CloseHandle(h);
}

TEST_F(DevMgrTest, MissingEntryPointsAreNotSupported)
{
    DriverKey("Tst", "\"Index\"=dword:1\n");
    // Hidden before activation, so the device runs its whole life without these four entries.
    for (const char *entry : {"TST_Read", "TST_Write", "TST_Seek", "TST_IOControl"})
        hosted::loader::SetExportAbsent(u"tstdrv", entry, true);
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    char buffer[4];
    DWORD done = kMarker;
    SetLastError(kMarker);
    EXPECT_FALSE(ReadFile(h, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // A failed read sets the count to 0.
    EXPECT_EQ(done, 0u);
    SetLastError(kMarker);
    EXPECT_FALSE(WriteFile(h, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(kMarker);
    // With no high pointer, failure shows as INVALID_SET_FILE_POINTER.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(kMarker);
    EXPECT_FALSE(DeviceIoControl(h, TST_IOCTL_ECHO, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(h);

    // Without Open the device cannot be opened at all.
    DriverKey("NoOpen", "\"Index\"=dword:2\n");
    // Activation still succeeds without Open; only opening the device fails.
    hosted::loader::SetExportAbsent(u"tstdrv", "TST_Open", true);
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\NoOpen", nullptr, 0, nullptr), nullptr);
    SetLastError(kMarker);
    EXPECT_EQ(OpenTst(u"TST2:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(DevMgrTest, FailedOpenReportsTheDriversError)
{
    // FailOpen 15 is 0x15, reported as ERROR_NOT_READY, and 0 means failure with no error,
    // reported as ERROR_GEN_FAILURE, the same rule as for Init.
    DriverKey("A", "\"Index\"=dword:1\n\"FailOpen\"=dword:15\n");
    DriverKey("B", "\"Index\"=dword:2\n\"FailOpen\"=dword:0\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\A", nullptr, 0, nullptr), nullptr);
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\B", nullptr, 0, nullptr), nullptr);
    SetLastError(kMarker);
    EXPECT_EQ(OpenTst(u"TST1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    SetLastError(kMarker);
    EXPECT_EQ(OpenTst(u"TST2:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // A failed Open adds nothing to device A's open count.
    EXPECT_EQ(hosted::devmgr::Devices().at(0).openHandles, 0);
}

// PreClose runs at once, so that a driver can wake a call blocked in it;
// Close waits until the call on the handle has returned, since the driver
// frees the open context there.  The call's last error survives the Close.
TEST_F(DevMgrTest, CloseWaitsForCallsInProgressOnTheHandle)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:6\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Blocked {
        HANDLE device;
        HANDLE release;
        DWORD thread;
        BOOL result;
        DWORD error;
    } call{h, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, FALSE, 0};
    // Taken before the thread starts, so any rise in the count comes from the new call blocking.
    size_t waitsBefore = hosted::BlockedWaitCount();
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *c = static_cast<Blocked *>(p);
            c->thread = GetCurrentThreadId();
            SetLastError(kMarker);
            c->result = DeviceIoControl(c->device, TST_IOCTL_WAIT, &c->release,
                                        sizeof(c->release), nullptr, 0, nullptr, nullptr);
            c->error = GetLastError();
            return 0;
        },
        &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The real-time bound only keeps a broken build from hanging.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the hosted wait count rises, showing the thread is blocked inside the driver
    // before the handle is closed.
    while (hosted::BlockedWaitCount() <= waitsBefore && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_GT(hosted::BlockedWaitCount(), waitsBefore) << "the I/O control never blocked";

    // CloseHandle returns while the call is still blocked: PreClose has run, Close has not, and
    // the handle still counts as open.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 6", "Open 6", "IOControl 6", "PreClose 6"}));
    EXPECT_EQ(hosted::devmgr::Devices().at(0).openHandles, 1);

    // Releasing the event lets the call finish, and its end is followed by the held-back Close.
    SetEvent(call.release);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(call.release);
    EXPECT_TRUE(call.result);
    // The call succeeded without touching the last error, and the Close run afterwards on that
    // thread did not overwrite it.
    EXPECT_EQ(call.error, kMarker);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 6", "Open 6", "IOControl 6", "PreClose 6",
                                                 "IOControlEnd 6", "Close 6"}));
    // The held-back Close runs on the thread that made the blocked call, with the kernel recorded
    // as caller.
    EXPECT_EQ(Last("Close").threadId, call.thread);
    EXPECT_EQ(Last("Close").callerProcess, kKernelPid);
    EXPECT_EQ(hosted::devmgr::Devices().at(0).openHandles, 0);
}

TEST_F(DevMgrTest, ProcessEndClosesItsDeviceHandles)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:3\n");
    ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr), nullptr);
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    {
        hosted::ProcessScope asApp(app);
        // Two handles, one by each name form, still open when the scope ends.
        ASSERT_NE(OpenTst(), INVALID_HANDLE_VALUE);
        ASSERT_NE(OpenTst(u"\\$device\\TST1"), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(hosted::devmgr::Devices().at(0).openHandles, 2);
    // Clearing leaves only the calls the process end makes.
    ClearJournal();

    // Ending the process closes each of its device handles, calling Close once per handle with the
    // app as caller.
    hosted::EndProcess(app);
    EXPECT_EQ(Calls("Close"), (std::vector<std::string>{"Close 3", "Close 3"}));
    EXPECT_EQ(Last("Close").callerProcess, hosted::ProcessId(app));
    EXPECT_EQ(Last("Close").currentProcess, kKernelPid);
    EXPECT_EQ(hosted::devmgr::Devices().at(0).openHandles, 0);
}

// ---------------------------------------------------------------------------
// Unloading
// ---------------------------------------------------------------------------

TEST_F(DevMgrTest, DeactivateRunsDeinitAndFreesTheLibrary)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:8\n");
    unsigned refs = hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess());
    HANDLE device = ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr);
    ASSERT_NE(device, nullptr);

    // With no handle open, PreDeinit and Deinit both run inside DeactivateDevice.
    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 8", "PreDeinit 8", "Deinit 8"}));
    EXPECT_EQ(Last("Deinit").currentProcess, kKernelPid);
    EXPECT_EQ(ActiveKeyCount(), 0u);
    EXPECT_TRUE(hosted::devmgr::Devices().empty());
    EXPECT_EQ(hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess()), refs);

    SetLastError(kMarker);
    EXPECT_EQ(OpenTst(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    // Both the already-deactivated handle and null fail with ERROR_INVALID_HANDLE.
    for (HANDLE bad : {device, static_cast<HANDLE>(nullptr)}) {
        SetLastError(kMarker);
        EXPECT_FALSE(DeactivateDevice(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

// With a handle open the name goes at once, calls on the handle fail, and
// Deinit waits for the handle's Close.
TEST_F(DevMgrTest, DeinitWaitsForOpenHandles)
{
    DriverKey("Tst", "\"Index\"=dword:1\n\"Tag\"=dword:4\n");
    unsigned refs = hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess());
    HANDLE device = ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr);
    ASSERT_NE(device, nullptr);
    HANDLE h = OpenTst();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // With a handle open, DeactivateDevice still returns TRUE at once; only PreDeinit has run, yet
    // the active key is already gone.
    EXPECT_TRUE(DeactivateDevice(device));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 4", "Open 4", "PreDeinit 4"}));
    EXPECT_EQ(ActiveKeyCount(), 0u);
    SetLastError(kMarker);
    EXPECT_EQ(OpenTst(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));

    DWORD done = kMarker;
    SetLastError(kMarker);
    EXPECT_FALSE(DeviceIoControl(h, TST_IOCTL_ECHO, nullptr, 0, nullptr, 0, &done, nullptr));
    // Calls on the remaining handle fail with ERROR_DEVICE_NOT_CONNECTED, and the journal below
    // shows they never reached the driver.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    char buffer[2];
    SetLastError(kMarker);
    EXPECT_FALSE(ReadFile(h, buffer, 2, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    // Closing the last handle runs PreClose and Close, then the held-back Deinit.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Init 4", "Open 4", "PreDeinit 4", "PreClose 4",
                                                 "Close 4", "Deinit 4"}));
    EXPECT_EQ(Last("Deinit").arg1, 0u); // no open left when Deinit ran
    // The library reference is dropped only after Deinit has run.
    EXPECT_EQ(hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess()), refs);
}

TEST_F(DevMgrTest, RefusedDeinitKeepsTheLibrary)
{
    DriverKey("Tst", "\"Index\"=dword:1\n");
    // Hidden before activation, so deactivation finds no Deinit to call.
    hosted::loader::SetExportAbsent(u"tstdrv", "TST_Deinit", true);
    unsigned refs = hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess());
    HANDLE device = ActivateDeviceEx(u"Drivers\\BuiltIn\\Tst", nullptr, 0, nullptr);
    ASSERT_NE(device, nullptr);
    // Cleared so the check below sees only this deactivation's message.
    hosted::debug::Clear();
    EXPECT_TRUE(DeactivateDevice(device));
    // DeactivateDevice still reports success, but the driver's reference stays, one above the
    // count before activation.
    EXPECT_EQ(hosted::loader::RefCount(u"tstdrv", hosted::KernelProcess()), refs + 1);
    EXPECT_TRUE(hosted::debug::Contains(u"TST1: was not deinitialised")) << hosted::debug::Text();
}

// ---------------------------------------------------------------------------
// Boot, power and shutdown
// ---------------------------------------------------------------------------

class BootTest : public DevMgrTest {
protected:
    void SetUp() override
    {
        // Base SetUp runs first, so the driver is loaded and the journal reachable before the keys
        // are written.
        DevMgrTest::SetUp();
        // Key order A..F; boot order by "Order": C(10), F(20, fails), A(30),
        // D(30, after A), B (no Order, last); E has no "Dll" and is skipped.
        DriverKey("A", "\"Tag\"=dword:1\n\"Order\"=dword:30\n");
        DriverKey("B", "\"Tag\"=dword:2\n");
        DriverKey("C", "\"Tag\"=dword:3\n\"Order\"=dword:10\n");
        DriverKey("D", "\"Tag\"=dword:4\n\"Order\"=dword:30\n");
        // Written without DriverKey so the key has no Dll value; its Order 0 would put it first,
        // yet boot skips it.
        Registry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\E]\n\"Prefix\"=\"TST\"\n"
                 "\"Tag\"=dword:5\n\"Order\"=dword:0\n");
        DriverKey("F", "\"Tag\"=dword:6\n\"Order\"=dword:20\n\"FailInit\"=dword:15\n");
        // Cleared so that only boot's own lines are counted.
        hosted::debug::Clear();
    }
};

TEST_F(BootTest, BootActivatesInOrderAndLogsEachDriver)
{
    // Six keys: E is skipped and F fails, so four devices activate.
    EXPECT_EQ(hosted::devmgr::BootBuiltIn(), 4);
    // Init order is boot order; F's Init (tag 6) ran and failed, so it falls between C and A.
    EXPECT_EQ(Calls("Init"),
              (std::vector<std::string>{"Init 3", "Init 6", "Init 1", "Init 4", "Init 2"}));
    std::vector<std::string> names;
    for (const auto &device : hosted::devmgr::Devices())
        names.push_back(Narrow(device.name) + " " + Narrow(device.key));
    // Indexes follow successful activations only: F's failure left TST2: free for A.
    EXPECT_EQ(names, (std::vector<std::string>{"TST1: Drivers\\BuiltIn\\C",
                                               "TST2: Drivers\\BuiltIn\\A",
                                               "TST3: Drivers\\BuiltIn\\D",
                                               "TST4: Drivers\\BuiltIn\\B"}));

    std::vector<std::u16string> lines = hosted::debug::Lines();
    // Four "loaded as" lines plus one failure line; the skipped E adds none.
    ASSERT_EQ(lines.size(), 5u) << hosted::debug::Text();
    EXPECT_EQ(Narrow(lines[0]), "DEVMGR: Drivers\\BuiltIn\\C: tstdrv.dll loaded as TST1:\r\n");
    // Error 21 is F's FailInit 0x15 printed in decimal.
    EXPECT_EQ(Narrow(lines[1]),
              "DEVMGR: Drivers\\BuiltIn\\F: tstdrv.dll failed to load, error 21\r\n");
    EXPECT_EQ(Narrow(lines[4]), "DEVMGR: Drivers\\BuiltIn\\B: tstdrv.dll loaded as TST4:\r\n");
}

TEST_F(BootTest, BootWithoutDriversSaysSo)
{
    // A "[-...]" header deletes the key in .reg text, so Drivers\BuiltIn no longer exists.
    Registry("[-HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn]\n");
    EXPECT_EQ(hosted::devmgr::BootBuiltIn(), 0);
    EXPECT_TRUE(hosted::debug::Contains(u"DEVMGR: no drivers named under Drivers\\BuiltIn"))
        << hosted::debug::Text();
    // Recreated empty: a key with no subkeys gets the same single message as a missing key.
    Registry("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn]\n");
    hosted::debug::Clear();
    EXPECT_EQ(hosted::devmgr::BootBuiltIn(), 0);
    EXPECT_EQ(hosted::debug::Count(u"no drivers named"), 1u);
}

TEST_F(BootTest, PowerBroadcastsAndShutdownOrder)
{
    ASSERT_EQ(hosted::devmgr::BootBuiltIn(), 4);
    ClearJournal();

    hosted::devmgr::PowerDownAll();
    hosted::devmgr::PowerUpAll();
    // Devices() order is C, A, D, B (tags 3, 1, 4, 2); power-down runs in reverse of that list, B
    // first, and power-up in list order, C first.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PowerDown 2", "PowerDown 4", "PowerDown 1",
                                                 "PowerDown 3", "PowerUp 3", "PowerUp 1",
                                                 "PowerUp 4", "PowerUp 2"}));
    EXPECT_EQ(Last("PowerUp").currentProcess, kKernelPid);

    // A deactivated device gets no broadcast.
    ASSERT_TRUE(DeactivateDevice(hosted::devmgr::Devices().at(1).handle));
    ClearJournal();
    hosted::devmgr::PowerDownAll();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PowerDown 2", "PowerDown 4", "PowerDown 3"}));

    ClearJournal();
    hosted::devmgr::DeactivateAll();
    // DeactivateAll deinitialises in the same reverse order as power-down, and leaves no device or
    // active key.
    EXPECT_EQ(Calls("Deinit"), (std::vector<std::string>{"Deinit 2", "Deinit 4", "Deinit 3"}));
    EXPECT_TRUE(hosted::devmgr::Devices().empty());
    EXPECT_EQ(ActiveKeyCount(), 0u);
}

} // namespace
