// The Win32 registry functions over the hosted in-memory tree, with their own key-handle table.
#include <winreg.h>

#include <hosted/registry.h>
#include <hosted/text.h>
#include <hosted/threads.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "registry_tree.h"

namespace hosted::registry::detail {

namespace {

// Pairs a predefined HKEY with its printable name; RootName returns that name.
struct RootEntry {
    HKEY hkey;
    const char *name;
};

// Position i in this table is position i in State::roots, so Root maps a predefined HKEY to its
// tree by index. Adding an entry here also adds a tree.
const RootEntry kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
};
constexpr size_t kRootCount = sizeof kRoots / sizeof kRoots[0];

// Key handles are multiples of 4 from here, never reused; they stay clear
// of the kernel handle values and of the predefined keys.
constexpr uintptr_t kFirstHandle = 0x40000000;

// All registry state, reached only under Mutex(). Each table entry owns its key through a
// shared_ptr, so a deleted key stays valid until its handle is closed. nextHandle only grows, so a
// closed handle's value is not given out again.
struct State {
    std::shared_ptr<Key> roots[kRootCount];
    std::map<uintptr_t, std::shared_ptr<Key>> handles;
    uintptr_t nextHandle = kFirstHandle;
    // Counts RegFlushKey calls that succeed; FlushCount reads it and Reset zeroes it.
    unsigned flushCount = 0;

    State() { MakeRoots(); }

    void MakeRoots()
    {
        for (auto &root : roots)
            root = std::make_shared<Key>();
    }
};

State &TheState()
{
    // Never destroyed: threads may still use the registry at exit.
    static State *state = new State;
    return *state;
}

// Marks a subtree deleted.  Parent links inside it are cut, since a key
// kept alive by a handle may outlive its parent.
void MarkDeleted(Key &key)
{
    key.deleted = true;
    // The children stay in the deleted key's vector, so they live as long as it does. Example:
    // deleting A with child B marks both deleted and clears B's parent, but A still owns B.
    for (auto &child : key.children) {
        MarkDeleted(*child);
        child->parent = nullptr;
    }
}

} // namespace

// Heap-allocated and never freed, like the state, so locking still works during exit.
std::mutex &Mutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

// Returns null for any handle value from the table. Resolve and RegCloseKey use this to tell
// predefined keys from opened ones.
Key *Root(HKEY root)
{
    for (size_t i = 0; i < kRootCount; ++i)
        if (kRoots[i].hkey == root)
            return TheState().roots[i].get();
    return nullptr;
}

const char *RootName(HKEY root)
{
    for (const auto &entry : kRoots)
        if (entry.hkey == root)
            return entry.name;
    return nullptr;
}

// Leading, trailing and doubled backslashes give no empty parts. Example: "a\\\\b\\" splits into
// "a" and "b". An empty path gives no parts, which every caller reads as the base key itself.
Path SplitPath(std::u16string_view path)
{
    Path parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Names are compared case-insensitively in a linear scan, so "Software" finds a child stored as
// "SOFTWARE".
Key *FindChild(Key &parent, std::u16string_view name)
{
    for (auto &child : parent.children)
        if (EqualNoCase(child->name, name))
            return child.get();
    return nullptr;
}

// An empty path returns from itself; any missing component gives null.
Key *FindPath(Key &from, const Path &path)
{
    Key *key = &from;
    for (const auto &part : path) {
        key = FindChild(*key, part);
        if (!key)
            return nullptr;
    }
    return key;
}

// made is overwritten at each step, so only the last component decides *created. Example: for
// "a\\b", with a present and b missing, it is true; with both present, false. For an empty path it
// returns from and reports false.
Key &CreatePath(Key &from, const Path &path, bool *created)
{
    Key *key = &from;
    bool made = false;
    for (const auto &part : path) {
        Key *child = FindChild(*key, part);
        made = !child;
        if (!child) {
            auto fresh = std::make_shared<Key>();
            fresh->name = part;
            fresh->parent = key;
            key->children.push_back(fresh);
            child = fresh.get();
        }
        key = child;
    }
    if (created)
        *created = made;
    return *key;
}

void DeleteKey(Key &key)
{
    // Erasing the key from its parent's children may drop its last owner. keep holds it alive
    // until the function returns, so the final parent reset still touches a live object. The key
    // must be owned by a shared_ptr, as every key made here is.
    std::shared_ptr<Key> keep = key.shared_from_this();
    MarkDeleted(key);
    // Only a root has no parent; RegDeleteKeyW refuses roots before calling.
    if (Key *parent = key.parent) {
        auto &siblings = parent->children;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                      [&](const auto &child) { return child.get() == &key; }),
                       siblings.end());
        key.parent = nullptr;
    }
}

Value *FindValue(Key &key, std::u16string_view name)
{
    for (auto &value : key.values)
        if (EqualNoCase(value.name, name))
            return &value;
    return nullptr;
}

// A case-insensitive match keeps its stored name case and takes the new type and data. A new name
// is appended, so enumeration follows creation order.
void SetValue(Key &key, std::u16string_view name, DWORD type, std::vector<BYTE> data)
{
    Value *value = FindValue(key, name);
    if (!value) {
        key.values.push_back(Value{std::u16string(name), type, {}});
        value = &key.values.back();
    }
    value->type = type;
    value->data = std::move(data);
}

// Removes the first case-insensitive match. Later values shift down one, which changes their
// RegEnumValueW indices.
bool DeleteValue(Key &key, std::u16string_view name)
{
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const Value &v) { return EqualNoCase(v.name, name); });
    if (it == key.values.end())
        return false;
    key.values.erase(it);
    return true;
}

} // namespace hosted::registry::detail

namespace hosted::registry {

using namespace detail;

// The old trees are marked deleted before they are replaced, so any Key still held elsewhere
// reports deleted. The handle table is emptied, so earlier handles give ERROR_INVALID_HANDLE.
// nextHandle is kept, so old handle values are not handed out again.
void Reset()
{
    std::lock_guard<std::mutex> lock(Mutex());
    State &state = TheState();
    for (auto &root : state.roots)
        MarkDeleted(*root);
    state.MakeRoots();
    state.handles.clear();
    state.flushCount = 0;
}

unsigned FlushCount()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return TheState().flushCount;
}

size_t OpenHandleCount()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return TheState().handles.size();
}

} // namespace hosted::registry

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

namespace {

using namespace hosted::registry::detail;

// The key an HKEY names, with the caller holding Mutex(); error is
// ERROR_INVALID_HANDLE or ERROR_KEY_DELETED when null is returned.
Key *Resolve(HKEY hkey, LONG *error)
{
    // Predefined keys are checked first; any other value must be in the table. The deleted check
    // covers both kinds.
    Key *key = Root(hkey);
    if (!key) {
        auto &handles = TheState().handles;
        auto it = handles.find(reinterpret_cast<uintptr_t>(hkey));
        if (it == handles.end()) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        key = it->second.get();
    }
    if (key->deleted) {
        *error = ERROR_KEY_DELETED;
        return nullptr;
    }
    return key;
}

// Runs body(key) under the registry lock on the key hKey names; a bad or
// deleted key gives its error instead.
template <class Body>
LONG WithKey(HKEY hKey, Body body)
{
    hosted::EndThreadOfEndedProcess();
    std::lock_guard<std::mutex> lock(Mutex());
    LONG error = ERROR_SUCCESS;
    Key *key = Resolve(hKey, &error);
    // body's return value becomes the API result, so each body returns its own ERROR_ code.
    return key ? body(*key) : error;
}

// A new handle to the key; the handle holds the key alive.
HKEY NewHandle(Key &key)
{
    // The caller holds Mutex(). Example: the first handle is 0x40000000 and the next is
    // 0x40000004. Each open makes a new entry even for the same key, and each entry needs its own
    // RegCloseKey.
    State &state = TheState();
    uintptr_t value = state.nextHandle;
    state.nextHandle += 4;
    state.handles.emplace(value, key.shared_from_this());
    return reinterpret_cast<HKEY>(value);
}

// Null becomes empty, so a null subkey names the base key and a null value name names the default
// value "".
std::u16string_view NameOf(LPCWSTR name)
{
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Each component is checked against the name limit. Only RegCreateKeyExW applies this; open and
// delete simply find no key with a longer name.
bool BadPath(const Path &path)
{
    for (const auto &part : path)
        if (part.size() > MAX_KEY_NAME_CCH)
            return true;
    return false;
}

// Copies a name into a caller buffer of *cch units (terminator included).
bool PutName(const std::u16string &name, LPWSTR buffer, LPDWORD cch)
{
    // On entry *cch includes the terminator; on success it holds the length without it. Example:
    // "Run" needs *cch of at least 4 and leaves 3. With *cch of 3 nothing is written and *cch is
    // unchanged.
    if (name.size() >= *cch)
        return false;
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *cch = static_cast<DWORD>(name.size());
    return true;
}

// The type, size and data outputs of a value query: a buffer too small
// gets nothing and ERROR_MORE_DATA, with the type and size still reported.
LONG PutData(const Value &value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    // Example: for a 12-byte value with lpData null, this is a size query that sets *lpcbData to
    // 12 and succeeds. With an 8-byte buffer it copies nothing, sets 12 and returns
    // ERROR_MORE_DATA.
    auto size = static_cast<DWORD>(value.data.size());
    LONG result = ERROR_SUCCESS;
    if (lpData) {
        if (*lpcbData < size)
            result = ERROR_MORE_DATA;
        else if (size)
            std::memcpy(lpData, value.data.data(), size);
    }
    if (lpType)
        *lpType = value.type;
    if (lpcbData)
        *lpcbData = size;
    return result;
}

// Keys carry no class, so the class is reported as empty, written only when the buffer has room
// for the terminator.
void PutEmptyClass(LPWSTR lpClass, LPDWORD lpcchClass)
{
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
}

void PutZeroTime(PFILETIME time)
{
    if (time)
        *time = FILETIME{0, 0};
}

void PutCount(LPDWORD out, size_t value)
{
    if (out)
        *out = static_cast<DWORD>(value);
}

} // namespace

extern "C" {

// Options and access rights are ignored. A missing key leaves *phkResult untouched. An empty
// subkey yields a new handle to the base key, including a predefined root.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &base) -> LONG {
        Key *key = FindPath(base, SplitPath(NameOf(lpSubKey)));
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        *phkResult = NewHandle(*key);
        return ERROR_SUCCESS;
    });
}

// The path is checked before the lock, so an overlong component creates nothing. Missing
// intermediate keys are created along the way.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    Path path = SplitPath(NameOf(lpSubKey));
    if (BadPath(path))
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &base) -> LONG {
        bool created = false;
        Key &key = CreatePath(base, path, &created);
        *phkResult = NewHandle(key);
        if (lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

// Argument errors are caught before the lock is taken, so they return even for a bad handle.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &key) -> LONG {
        const Value *value = FindValue(key, NameOf(lpValueName));
        return value ? PutData(*value, lpType, lpData, lpcbData) : ERROR_FILE_NOT_FOUND;
    });
}

// The data is copied before the lock is taken. A null lpData with cbData 0 stores an empty value.
// dwType is stored unchecked.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                    DWORD cbData)
{
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    std::u16string_view name = NameOf(lpValueName);
    if (name.size() > MAX_VALUE_NAME_CCH)
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    return WithKey(hKey, [&](Key &key) -> LONG {
        SetValue(key, name, dwType, std::move(data));
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return WithKey(hKey, [&](Key &key) -> LONG {
        return DeleteValue(key, NameOf(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

// The whole subtree goes, children included. An empty subkey deletes the handle's own key; that
// handle stays in the table, and every later call through it gives ERROR_KEY_DELETED until it is
// closed.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return WithKey(hKey, [&](Key &base) -> LONG {
        Key *key = FindPath(base, SplitPath(NameOf(lpSubKey)));
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        if (!key->parent)
            return ERROR_ACCESS_DENIED;
        DeleteKey(*key);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                   LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                   PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &key) -> LONG {
        // An index equal to the count returns ERROR_NO_MORE_ITEMS, which ends a caller's loop from
        // 0. Deleting a key during the loop shifts the later indices.
        if (dwIndex >= key.children.size())
            return ERROR_NO_MORE_ITEMS;
        if (!PutName(key.children[dwIndex]->name, lpName, lpcchName))
            return ERROR_MORE_DATA;
        PutEmptyClass(lpClass, lpcchClass);
        PutZeroTime(lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &key) -> LONG {
        if (dwIndex >= key.values.size())
            return ERROR_NO_MORE_ITEMS;
        // Values are indexed in creation order. A name too long for the buffer returns
        // ERROR_MORE_DATA before any data is written.
        const Value &value = key.values[dwIndex];
        if (!PutName(value.name, lpValueName, lpcchValueName))
            return ERROR_MORE_DATA;
        return PutData(value, lpType, lpData, lpcbData);
    });
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcchMaxSubKeyLen, LPDWORD lpcchMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcchMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, [&](Key &key) -> LONG {
        // Name lengths are in characters without the terminator; maxData is in bytes. An empty key
        // reports 0 for each.
        size_t maxSubKey = 0;
        for (const auto &child : key.children)
            maxSubKey = std::max(maxSubKey, child->name.size());
        size_t maxName = 0;
        size_t maxData = 0;
        for (const auto &value : key.values) {
            maxName = std::max(maxName, value.name.size());
            maxData = std::max(maxData, value.data.size());
        }
        PutEmptyClass(lpClass, lpcchClass);
        PutCount(lpcSubKeys, key.children.size());
        PutCount(lpcchMaxSubKeyLen, maxSubKey);
        PutCount(lpcchMaxClassLen, 0);
        PutCount(lpcValues, key.values.size());
        PutCount(lpcchMaxValueNameLen, maxName);
        PutCount(lpcbMaxValueLen, maxData);
        PutCount(lpcbSecurityDescriptor, 0);
        PutZeroTime(lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

// This skips WithKey, so a handle to a deleted key still closes and releases that key. Predefined
// keys succeed with no effect; a value not in the table gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey)
{
    std::lock_guard<std::mutex> lock(Mutex());
    if (Root(hKey))
        return ERROR_SUCCESS;
    return TheState().handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS
                                                                         : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY hKey)
{
    // Nothing is written anywhere; only the counter moves. A bad or deleted key returns its error
    // and is not counted.
    return WithKey(hKey, [](Key &) -> LONG {
        ++TheState().flushCount;
        return ERROR_SUCCESS;
    });
}

} // extern "C"
