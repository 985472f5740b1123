// Conformance tests of the registry functions: keys, typed values, enumeration and exact error codes.
#include <windows.h>

#include <hosted/registry.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sentinel values. The marker byte and DWORD are preset into outputs to show whether a call wrote
// them. kMarkerKey is preset into handle outputs. kBogusKey is passed where the functions must
// answer ERROR_INVALID_HANDLE.
constexpr BYTE kMarkerByte = 0xbd;
constexpr DWORD kMarker = 0xdeadbeef;
const HKEY kMarkerKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xbadbad00));
const HKEY kBogusKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345678));

// Copies size raw bytes, so a stored value can be compared byte for byte.
std::vector<BYTE> Bytes(const void *data, size_t size)
{
    auto *p = static_cast<const BYTE *>(data);
    return std::vector<BYTE>(p, p + size);
}

// Includes the terminator: (length + 1) × 2 bytes, so "0123456789" gives 22 bytes.
std::vector<BYTE> Sz(std::u16string_view text)
{
    std::u16string s(text);
    return Bytes(s.c_str(), (s.size() + 1) * sizeof(WCHAR));
}

// Converts to UTF-8 for gtest messages and for comparisons with narrow literals.
std::string Show(const WCHAR *text)
{
    return hosted::ToUtf8(text);
}

// Each test works below its own key, removed again at the end.
class Registry : public ::testing::Test {
protected:
    // Each test gets the key Software\PxaTest\<test name>. It must be newly created, so a key left
    // over from an earlier run stops the test here. The handle count is taken after key_ is open,
    // so key_ is part of the baseline.
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = u"Software\\PxaTest\\" + hosted::FromUtf8(info->name());
        DWORD disposition = kMarker;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, &disposition),
                  ERROR_SUCCESS);
        ASSERT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        handlesAtStart_ = hosted::registry::OpenHandleCount();
    }
    // Every handle a test opens must be closed before this point, or the count check fails.
    // Deleting the test key also removes any subkeys the test left behind, as
    // DeleteKeyRemovesTheSubtree shows.
    void TearDown() override
    {
        EXPECT_EQ(hosted::registry::OpenHandleCount(), handlesAtStart_) << "a key handle leaked";
        EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str()), ERROR_SUCCESS);
    }

    // A failing ASSERT ends only this helper, and the calling test goes on to its next line.
    void Set(const WCHAR *name, DWORD type, const std::vector<BYTE> &data)
    {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

    // Creates the subkey with its intermediate keys. The caller owns the returned handle and must
    // close it, or TearDown reports a leak. The marker comes back if creation failed.
    HKEY Create(const WCHAR *sub)
    {
        HKEY k = kMarkerKey;
        EXPECT_EQ(RegCreateKeyExW(key_, sub, 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_SUCCESS);
        return k;
    }

    // The test key's path relative to HKEY_LOCAL_MACHINE, also used to delete it in TearDown.
    std::u16string path_;
    HKEY key_ = nullptr;
    // Number of open handles right after SetUp, compared again in TearDown.
    size_t handlesAtStart_ = 0;
};

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

TEST_F(Registry, CreateMakesIntermediateKeysAndReportsDisposition)
{
    HKEY deep = kMarkerKey;
    DWORD disposition = kMarker;
    // All three levels, A, B and C, are created in one call.
    ASSERT_EQ(RegCreateKeyExW(key_, u"A\\B\\C", 0, nullptr, 0, 0, nullptr, &deep, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_NE(deep, kMarkerKey);
    EXPECT_NE(deep, nullptr);

    HKEY again = kMarkerKey;
    disposition = kMarker;
    // The lowercase path reaches the same three keys, so nothing new is made.
    ASSERT_EQ(RegCreateKeyExW(key_, u"a\\b\\c", 0, nullptr, 0, 0, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << "names ignore case";
    EXPECT_NE(again, deep) << "each open gives a new handle";

    HKEY middle = kMarkerKey;
    // B exists even though it was only created on the way to C.
    EXPECT_EQ(RegOpenKeyExW(key_, u"A\\B", 0, 0, &middle), ERROR_SUCCESS);

    // The disposition is optional.
    HKEY other = kMarkerKey;
    EXPECT_EQ(RegCreateKeyExW(key_, u"A\\Other", 0, nullptr, 0, 0, nullptr, &other, nullptr),
              ERROR_SUCCESS);

    // All four handles are closed here so that TearDown's count matches.
    for (HKEY k : {deep, again, middle, other})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, OpenReportsAbsentKeysWithoutTouchingTheOutput)
{
    HKEY k = kMarkerKey;
    // Neither a missing leaf nor a path whose middle parts are missing touches the output handle.
    EXPECT_EQ(RegOpenKeyExW(key_, u"Absent", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, kMarkerKey);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\PxaTest\\Nothing\\Here", 0, 0, &k),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, kMarkerKey);
    // A null output handle is refused outright.
    EXPECT_EQ(RegOpenKeyExW(key_, u"x", 0, 0, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, OpenWithoutSubkeyGivesANewHandleToTheSameKey)
{
    HKEY same = kMarkerKey;
    // A null subkey opens a second, distinct handle to key_ itself. A value written through it can
    // be read through key_.
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, 0, &same), ERROR_SUCCESS);
    EXPECT_NE(same, key_);
    DWORD v = 5;
    ASSERT_EQ(RegSetValueExW(same, u"V", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    DWORD read = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key_, u"V", nullptr, nullptr, reinterpret_cast<BYTE *>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);

    // An empty subkey string behaves like a null one.
    ASSERT_EQ(RegOpenKeyExW(key_, u"", 0, 0, &same), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
}

TEST_F(Registry, PathsSkipEmptyComponents)
{
    HKEY made = Create(u"P\\Q");
    HKEY k = kMarkerKey;
    // A leading, doubled or trailing backslash names the same key.
    for (const WCHAR *path : {u"\\P\\Q", u"P\\\\Q", u"P\\Q\\"}) {
        EXPECT_EQ(RegOpenKeyExW(key_, path, 0, 0, &k), ERROR_SUCCESS) << Show(path);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
}

TEST_F(Registry, KeyNamesKeepTheirCreatedCase)
{
    EXPECT_EQ(RegCloseKey(Create(u"MixedCase")), ERROR_SUCCESS);
    // The second create reopens MixedCase, so only one subkey exists, and it keeps the spelling it
    // was first given.
    EXPECT_EQ(RegCloseKey(Create(u"MIXEDCASE")), ERROR_SUCCESS);
    WCHAR name[32];
    DWORD cch = 32;
    ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"MixedCase");
    cch = 32;
    EXPECT_EQ(RegEnumKeyExW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, BadHandles)
{
    HKEY k = kMarkerKey;
    EXPECT_EQ(RegOpenKeyExW(kBogusKey, u"x", 0, 0, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(k, kMarkerKey);
    // A null handle is not a root key, so it is invalid too.
    EXPECT_EQ(RegCreateKeyExW(nullptr, u"x", 0, nullptr, 0, 0, nullptr, &k, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(kBogusKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(kBogusKey), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(kBogusKey, u"v", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);

    HKEY once = Create(u"Once");
    EXPECT_EQ(RegCloseKey(once), ERROR_SUCCESS);
    // After the first close, the same handle value is rejected by every function.
    EXPECT_EQ(RegCloseKey(once), ERROR_INVALID_HANDLE) << "a closed handle is gone";
    EXPECT_EQ(RegQueryInfoKeyW(once, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    // Root keys close successfully and stay usable.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // The root still works after being "closed".
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, 0, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteKeyRemovesTheSubtree)
{
    HKEY child = Create(u"Tree\\Child");
    HKEY leaf = Create(u"Tree\\Child\\Leaf");
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExW(leaf, u"V", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);

    // The lookup ignores case, and the whole subtree goes, values included.
    EXPECT_EQ(RegDeleteKeyW(key_, u"TREE"), ERROR_SUCCESS) << "CE deletes a key with subkeys";
    HKEY k = kMarkerKey;
    EXPECT_EQ(RegOpenKeyExW(key_, u"Tree\\Child", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key_, u"Tree"), ERROR_FILE_NOT_FOUND);

    // Handles still open on the deleted keys report it, and still close.
    DWORD size = 4;
    // Handles opened before the deletion stay valid as handles. Every operation on them reports
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegQueryValueExW(leaf, u"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(child, u"W", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(child, u"New", 0, nullptr, 0, 0, nullptr, &k, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(k, kMarkerKey);
    // Closing these handles still succeeds, and TearDown's handle count needs it.
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

    // Re-creating the name makes a fresh, empty key.
    DWORD disposition = 0;
    // Tree was deleted as well, so this creates both levels again, with no values.
    ASSERT_EQ(RegCreateKeyExW(key_, u"Tree\\Child", 0, nullptr, 0, 0, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteKeyWithoutSubkeyDeletesTheKeyItself)
{
    HKEY self = Create(u"Self");
    // A null subkey deletes the key the handle points to. The handle still has to be closed
    // afterwards.
    EXPECT_EQ(RegDeleteKeyW(self, nullptr), ERROR_SUCCESS);
    HKEY k = kMarkerKey;
    EXPECT_EQ(RegOpenKeyExW(key_, u"Self", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);
    // An empty subkey on a root names the root itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED) << "roots stay";
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TEST_F(Registry, TypedValuesComeBackExactly)
{
    // Every case is written first, then each is read back into a marker-filled buffer, so any byte
    // written past the data shows up.
    DWORD dword = 0x0a0b0c0d;
    const BYTE binary[] = {0x00, 0xff, 0x10};
    struct Case {
        const WCHAR *name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The Multi literal has an implicit third terminator: a, \0, b, c, \0, \0 is 6 units, 12
    // bytes. Unterminated stores just the 4 bytes of "ab".
    const Case cases[] = {
        {u"Sz", REG_SZ, Sz(u"socbase.dll")},
        {u"Expand", REG_EXPAND_SZ, Sz(u"%windir%\\x")},
        {u"Binary", REG_BINARY, Bytes(binary, sizeof binary)},
        {u"Dword", REG_DWORD, Bytes(&dword, 4)},
        {u"Multi", REG_MULTI_SZ, Bytes(u"a\0bc\0", 12)},
        {u"None", REG_NONE, {}},
        // Stored as given: no terminator is added to a string.
        {u"Unterminated", REG_SZ, Bytes(u"ab", 4)},
    };
    for (const auto &c : cases)
        Set(c.name, c.type, c.data);
    for (const auto &c : cases) {
        BYTE buffer[64];
        std::memset(buffer, kMarkerByte, sizeof buffer);
        DWORD type = kMarker;
        DWORD size = sizeof buffer;
        ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS)
            << Show(c.name);
        EXPECT_EQ(type, c.type) << Show(c.name);
        ASSERT_EQ(size, c.data.size()) << Show(c.name);
        EXPECT_EQ(Bytes(buffer, size), c.data) << Show(c.name);
        // size is at most 22 here, so buffer[size] is still inside the 64-byte buffer.
        EXPECT_EQ(buffer[size], kMarkerByte) << Show(c.name) << ": nothing past the data";
    }
}

TEST_F(Registry, QuerySizesAndShortBuffers)
{
    Set(u"Name", REG_SZ, Sz(u"0123456789"));
    // 10 digits plus the terminator is 11 units, 22 bytes.
    const DWORD needed = 22;

    // No buffer: the size only.
    DWORD type = kMarker;
    DWORD size = kMarker;
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Neither buffer nor size: just whether it exists.
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    // Too small: ERROR_MORE_DATA, the size needed, and nothing written.
    BYTE buffer[32];
    std::memset(buffer, kMarkerByte, sizeof buffer);
    type = kMarker;
    // One byte short is enough to be refused.
    size = needed - 1;
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "the type is still reported";
    for (BYTE b : buffer)
        ASSERT_EQ(b, kMarkerByte) << "ERROR_MORE_DATA writes no data";

    size = needed;
    // A null type pointer is allowed when reading data.
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(Show(reinterpret_cast<WCHAR *>(buffer)), "0123456789");

    // A buffer without a size, or a reserved argument, is refused.
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", nullptr, nullptr, buffer, nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // A reserved pointer is refused even when it points to 0.
    EXPECT_EQ(RegQueryValueExW(key_, u"Name", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, AbsentValueTouchesNoOutput)
{
    BYTE buffer[8];
    std::memset(buffer, kMarkerByte, sizeof buffer);
    DWORD type = kMarker;
    DWORD size = sizeof buffer;
    // A missing value leaves the type, the size and the buffer untouched.
    EXPECT_EQ(RegQueryValueExW(key_, u"Missing", nullptr, &type, buffer, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, kMarker);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(buffer[0], kMarkerByte);
    EXPECT_EQ(RegDeleteValueW(key_, u"Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DefaultValueHasTheEmptyName)
{
    DWORD size = kMarker;
    // The test key is new, so its default value does not exist yet.
    EXPECT_EQ(RegQueryValueExW(key_, nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND)
        << "a new key has no default value";
    Set(nullptr, REG_SZ, Sz(u"default"));
    WCHAR text[16];
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(key_, u"", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
              ERROR_SUCCESS)
        << "NULL and \"\" name the same value";
    EXPECT_EQ(Show(text), "default");
    // A null name also deletes the default value.
    EXPECT_EQ(RegDeleteValueW(key_, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, u"", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ValueNamesIgnoreCaseAndKeepTheFirstSpelling)
{
    DWORD one = 1, two = 2;
    Set(u"First", REG_DWORD, Bytes(&one, 4));
    Set(u"Order", REG_DWORD, Bytes(&one, 4));
    // Overwriting through another spelling keeps the name and its place.
    Set(u"ORDER", REG_BINARY, Bytes(&two, 2));
    Set(u"FIRST", REG_DWORD, Bytes(&two, 4));

    WCHAR name[16];
    DWORD cch = 16, type = kMarker, value = 0, size = 4;
    // Index 0 is still First, and it now holds the value 2.
    ASSERT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE *>(&value),
                            &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Show(name), "First");
    EXPECT_EQ(value, 2u);
    cch = 16;
    size = 4;
    // A null data pointer with a size pointer reports only the size.
    ASSERT_EQ(RegEnumValueW(key_, 1, name, &cch, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(Show(name), "Order");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 2u);

    // Deleting matches the name without regard to case.
    EXPECT_EQ(RegDeleteValueW(key_, u"oRdEr"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, u"Order", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SetValueChecksItsArguments)
{
    // A null buffer is refused only when a nonzero size is claimed.
    EXPECT_EQ(RegSetValueExW(key_, u"v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key_, u"v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS)
        << "empty data needs no buffer";
    EXPECT_EQ(RegSetValueExW(kBogusKey, u"v", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Enumeration and key information
// ---------------------------------------------------------------------------

TEST_F(Registry, EnumerationFollowsCreationOrder)
{
    // Subkeys and values are created in an order that is not alphabetical, and enumeration must
    // return it unchanged.
    for (const WCHAR *sub : {u"b", u"A", u"c"})
        EXPECT_EQ(RegCloseKey(Create(sub)), ERROR_SUCCESS);
    DWORD v = 0;
    for (const WCHAR *value : {u"z", u"Y", u"x"})
        Set(value, REG_DWORD, Bytes(&v, 4));

    std::vector<std::string> keys, values;
    WCHAR name[16];
    DWORD cch;
    LONG result;
    // The comma expression resets cch before each call, because a successful call replaces it with
    // the name length without the terminator.
    for (DWORD i = 0; (cch = 16, result = RegEnumKeyExW(key_, i, name, &cch, nullptr, nullptr,
                                                         nullptr, nullptr)) == ERROR_SUCCESS;
         ++i) {
        EXPECT_EQ(cch, wcslen(name));
        keys.push_back(Show(name));
    }
    EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    for (DWORD i = 0; (cch = 16, result = RegEnumValueW(key_, i, name, &cch, nullptr, nullptr,
                                                         nullptr, nullptr)) == ERROR_SUCCESS;
         ++i)
        values.push_back(Show(name));
    EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_EQ(values, (std::vector<std::string>{"z", "Y", "x"}));

    // Deleting shifts the later entries down.
    EXPECT_EQ(RegDeleteKeyW(key_, u"b"), ERROR_SUCCESS);
    cch = 16;
    ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Show(name), "A");
}

TEST_F(Registry, EnumKeyShortNameBuffer)
{
    EXPECT_EQ(RegCloseKey(Create(u"Name5")), ERROR_SUCCESS);
    WCHAR name[8];
    for (auto &u : name)
        u = 0xbdbd;
    // "Name5" needs 6 units with its terminator, so 5 is one short.
    DWORD cch = 5; // room for 4 characters and the terminator
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // After ERROR_MORE_DATA, the key enumeration leaves the count alone and does not report the
    // size it needs.
    EXPECT_EQ(cch, 5u) << "the count is left as it was";
    EXPECT_EQ(name[0], 0xbdbd) << "nothing written";

    cch = 6;
    // The remaining two units are zero-initialised, but only cls[0] is checked.
    WCHAR cls[4] = {0xbdbd, 0xbdbd};
    DWORD cchClass = 4;
    FILETIME time = {kMarker, kMarker};
    // With room for 6 units, the name and its terminator fill name[0..5], cch becomes 5, and the
    // class and time outputs are set to empty and zero.
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, cls, &cchClass, &time), ERROR_SUCCESS);
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(Show(name), "Name5");
    EXPECT_EQ(name[6], 0xbdbd);
    EXPECT_EQ(cls[0], 0) << "classes are empty";
    EXPECT_EQ(cchClass, 0u);
    EXPECT_EQ(time.dwLowDateTime, 0u);

    EXPECT_EQ(RegEnumKeyExW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // A null name buffer is refused.
    EXPECT_EQ(RegEnumKeyExW(key_, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EnumValueShortBuffers)
{
    Set(u"Value", REG_SZ, Sz(u"data"));
    WCHAR name[8];
    BYTE data[16];
    auto fill = [&] {
        for (auto &u : name)
            u = 0xbdbd;
        std::memset(data, kMarkerByte, sizeof data);
    };

    // Name too short: ERROR_MORE_DATA, and no output touched.
    fill();
    // Room for 5 units cannot hold "Value" and its terminator, so not even the type or size is
    // written.
    DWORD cch = 5, type = kMarker, size = sizeof data;
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(type, kMarker);
    EXPECT_EQ(size, sizeof data);
    EXPECT_EQ(name[0], 0xbdbd);
    EXPECT_EQ(data[0], kMarkerByte);

    // Data too short: ERROR_MORE_DATA with the name, type and size needed
    // written, and the data untouched.
    fill();
    cch = 8;
    // "data" with its terminator is 10 bytes, and 9 is one short. The name, the type and the
    // needed size are written, but the data is not.
    size = 9;
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(Show(name), "Value");
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(data[0], kMarkerByte);

    fill();
    cch = 8;
    size = 10;
    // With 10 bytes the data is copied, and data[10] shows nothing more was written.
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(Show(reinterpret_cast<WCHAR *>(data)), "data");
    EXPECT_EQ(data[10], kMarkerByte);

    cch = 8;
    EXPECT_EQ(RegEnumValueW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QueryInfoKeyCountsAndMaxima)
{
    EXPECT_EQ(RegCloseKey(Create(u"Short")), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(Create(u"MuchLonger")), ERROR_SUCCESS);
    DWORD v = 0;
    Set(u"V", REG_DWORD, Bytes(&v, 4));
    Set(u"LongerName", REG_SZ, Sz(u"0123456789"));

    DWORD subKeys = kMarker, maxSubKey = kMarker, maxClass = kMarker, values = kMarker,
          maxValueName = kMarker, maxValue = kMarker, security = kMarker;
    FILETIME time = {kMarker, kMarker};
    // MuchLonger and LongerName are each 10 characters, and the 10-digit string is 22 bytes with
    // its terminator. Class, security and time are reported as zero.
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, &maxClass,
                               &values, &maxValueName, &maxValue, &security, &time),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 10u) << "characters, no terminator";
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 10u);
    EXPECT_EQ(maxValue, 22u) << "bytes";
    EXPECT_EQ(security, 0u);
    EXPECT_EQ(time.dwHighDateTime, 0u);
    // Every output is optional.
    EXPECT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Flush, reset and concurrency
// ---------------------------------------------------------------------------

TEST_F(Registry, FlushIsCounted)
{
    // The counter is global, so the test checks how much it grows instead of its absolute value.
    unsigned before = hosted::registry::FlushCount();
    EXPECT_EQ(RegFlushKey(key_), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(hosted::registry::FlushCount(), before + 2);
    // A rejected handle leaves the counter as it was.
    EXPECT_EQ(RegFlushKey(kBogusKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(hosted::registry::FlushCount(), before + 2) << "a failed flush is not counted";
}

TEST_F(Registry, ConcurrentWritersAllLand)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                std::u16string sub = hosted::Format(u"T%d\\K%d", t, i);
                HKEY k = nullptr;
                ASSERT_EQ(RegCreateKeyExW(key_, sub.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr),
                          ERROR_SUCCESS);
                DWORD v = static_cast<DWORD>(i);
                EXPECT_EQ(RegSetValueExW(k, u"I", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
                          ERROR_SUCCESS);
                // Every handle is closed in its thread, so TearDown's count stays balanced.
                EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
            }
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        HKEY k = nullptr;
        std::u16string sub = hosted::Format(u"T%d", t);
        ASSERT_EQ(RegOpenKeyExW(key_, sub.c_str(), 0, 0, &k), ERROR_SUCCESS);
        DWORD subKeys = 0;
        EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        // Each T<t> must hold all 50 of its keys, so no write from another thread was lost.
        EXPECT_EQ(subKeys, static_cast<DWORD>(kEach));
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
}

// Not part of the fixture, because Reset wipes the whole tree, including any test key.
TEST(RegistryReset, EmptiesTheTreeAndInvalidatesHandles)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"ResetMe", 0, nullptr, 0, 0, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The flush makes the counter nonzero, so the check below shows that Reset sets it back to 0.
    RegFlushKey(k);
    hosted::registry::Reset();
    EXPECT_EQ(hosted::registry::OpenHandleCount(), 0u);
    EXPECT_EQ(hosted::registry::FlushCount(), 0u);
    DWORD size = 0;
    // A handle from before Reset is invalid afterwards, both for queries and for closing.
    EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ResetMe", 0, 0, &again), ERROR_FILE_NOT_FOUND);
    // All four roots still answer after Reset, and none has any subkeys.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS}) {
        DWORD subKeys = kMarker;
        EXPECT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(subKeys, 0u);
    }
}

} // namespace
