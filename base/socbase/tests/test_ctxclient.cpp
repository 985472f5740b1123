// The socbase client stub compiled into this test: library name, kernel prefix, binding and failure values.
#include <windows.h>

#include <hosted/loader.h>
#include <hosted/process.h>

#include <gtest/gtest.h>

#include <string>

#include "ctxclient.h"

namespace {

const WCHAR *const kKey = TEXT("Software\\SocVendor\\BSP\\SOCBASE");

// Writes "DLLBaseName" with any type and raw byte count, so a test can store unterminated,
// odd-length or non-string values; a failed ASSERT returns from this helper only.
void SetName(DWORD type, const void *data, DWORD bytes)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, TEXT("DLLBaseName"), 0, type, static_cast<const BYTE *>(data), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetName(DWORD type, const std::u16string &name)
{
    // The byte count includes the terminator: a 9-unit name is stored as 20 bytes.
    SetName(type, name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
}

// The names the stub asked the loader for, in order.
std::vector<std::u16string> Requests()
{
    return hosted::loader::Requests();
}

TEST(CtxClient, KernelModeLoadsThePrefixedDefaultName)
{
    // The hosted test runs in kernel mode, where the stub asks for the default name with "k." in
    // front.
    ASSERT_TRUE(hosted::InKernelMode());
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), u"k.socbase.dll");
}

TEST(CtxClient, UserModeLoadsThePlainName)
{
    // For the scope of this object the calls run in a user process, where no prefix is added.
    hosted::ProcessScope app(hosted::CreateProcess(u"app.exe"));
    ASSERT_FALSE(hosted::InKernelMode());
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), u"socbase.dll");
}

// What the registry holds, and the name the kernel-mode stub then asks for.
struct NameCase {
    const char *what;
    DWORD type;
    std::u16string value;
    std::u16string requested;
};

class CtxClientName : public ::testing::TestWithParam<NameCase> {};

// Each case writes the value, forces a load and compares only the last name asked of the loader.
TEST_P(CtxClientName, PicksTheLibraryName)
{
    const NameCase &c = GetParam();
    SetName(c.type, c.value);
    CtxClient_Load();
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), c.requested) << c.what;
}

// Only REG_SZ is taken, an empty string counts as absent, and 252 characters is the longest name
// kept; at 253 or more the default name is used.
INSTANTIATE_TEST_SUITE_P(
    Registry, CtxClientName,
    ::testing::Values(
        NameCase{"PlainString", REG_SZ, u"\\Windows\\SOCBASE.DLL", u"k.\\Windows\\SOCBASE.DLL"},
        NameCase{"ExpandableStringIgnored", REG_EXPAND_SZ, u"other.dll", u"k.socbase.dll"},
        NameCase{"EmptyCountsAsAbsent", REG_SZ, u"", u"k.socbase.dll"},
        NameCase{"Fits252Characters", REG_SZ, std::u16string(252, u'a'),
                 u"k." + std::u16string(252, u'a')},
        NameCase{"TooLong253Characters", REG_SZ, std::u16string(253, u'a'), u"k.socbase.dll"},
        NameCase{"TooLong300Characters", REG_SZ, std::u16string(300, u'a'), u"k.socbase.dll"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.what); });

// A string stored without its terminator (or with an odd byte count) still
// gives a terminated name of the units it holds.
TEST(CtxClient, UnterminatedValueEndsAtItsLength)
{
    const char16_t text[] = u"other.dllXYZ";
    // Nine units hold "other.dll" with no terminator; the stub stops at the stored length, so
    // "XYZ" never appears.
    SetName(REG_SZ, text, 9 * sizeof(WCHAR));
    CtxClient_Load();
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), u"k.other.dll");

    hosted::ProcessScope app(hosted::CreateProcess(u"app.exe"));
    // 19 bytes give the same nine whole units (the odd byte is dropped), and the user process
    // requests the name without the prefix.
    SetName(REG_SZ, text, 9 * sizeof(WCHAR) + 1);
    CtxClient_Load();
    EXPECT_EQ(Requests().back(), u"other.dll");
}

TEST(CtxClient, WrongTypeFallsBackToDefault)
{
    DWORD number = 7;
    // A DWORD value is ignored like an absent one.
    SetName(REG_DWORD, &number, sizeof(number));
    CtxClient_Load();
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), u"k.socbase.dll");
}

TEST(CtxClient, AbsentLibraryIsRetriedOnEveryCallAndGivesFailureValues)
{
    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", true);
    // A failed load is not remembered: after call n the loader has seen exactly n requests.
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
        EXPECT_EQ(Requests().size(), static_cast<size_t>(call)) << "each call loads again";
    }
    // Without the library, creation gives CTX_INVALID_LOCK and both lock wrappers give FALSE, each
    // after its own load attempt, so six requests in all.
    ILock *lock = CtxClient_CreateLock3(CTX_LOCK_CRITICAL_SECTION, 0, nullptr);
    EXPECT_EQ(lock, CTX_INVALID_LOCK);
    EXPECT_FALSE(CtxClient_DoLock(lock));
    EXPECT_FALSE(CtxClient_DoUnlock(lock));
    EXPECT_EQ(Requests().size(), 6u);

    // Once the library can be found, the next call binds and works.
    hosted::loader::SetLibraryAbsent(u"k.socbase.dll", false);
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
    size_t loaded = Requests().size();
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_APBC, 0), nullptr);
    EXPECT_EQ(Requests().size(), loaded) << "loaded once";
}

TEST(CtxClient, AbsentExportFailsOnlyThatWrapper)
{
    // A missing export fails only the wrapper that needs it, and is looked up again on each call
    // until it appears.
    hosted::loader::SetExportAbsent(u"socbase", "PXA_CTX_DoLock", true);
    ILock *lock = CtxClient_CreateLock3(CTX_LOCK_CRITICAL_SECTION, 0, nullptr);
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(lock, CTX_INVALID_LOCK);
    EXPECT_FALSE(CtxClient_DoLock(lock));
    EXPECT_FALSE(CtxClient_DoLock(lock)) << "looked up again, still absent";
    hosted::loader::SetExportAbsent(u"socbase", "PXA_CTX_DoLock", false);
    EXPECT_TRUE(CtxClient_DoLock(lock));
    EXPECT_TRUE(CtxClient_DoUnlock(lock));
    delete lock;
}

TEST(CtxClient, LockWrappersForwardToTheLibrary)
{
    ILock *lock = CtxClient_CreateLock3(CTX_LOCK_MUTEX, 0, TEXT("stub mutex"));
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(lock, CTX_INVALID_LOCK);
    EXPECT_TRUE(CtxClient_DoLock(lock));
    EXPECT_TRUE(CtxClient_DoUnlock(lock));
    // CMutex::Unlock closed the handle in the first call, so a second one finds none and returns
    // FALSE.
    EXPECT_FALSE(CtxClient_DoUnlock(lock));
    delete lock;
}

TEST(CtxClient, EachProcessLoadsForItself)
{
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
    // Loaded state is per process: the new process makes one more load request of its own.
    hosted::ProcessScope app(hosted::CreateProcess(u"app.exe"));
    size_t before = Requests().size();
    EXPECT_NE(CtxClient_GetRegAddr2(PXA_PERIPH_TIMER_U1, 0), nullptr);
    EXPECT_EQ(Requests().size(), before + 1);
}

} // namespace
