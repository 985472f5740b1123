// The hosted registry's in-memory tree, shared by the Win32 registry functions and the .reg loader.
#pragma once

#include <winreg.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::registry::detail {

struct Value {
    std::u16string name; // case as created; "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key: its subkeys and values in creation order.  A deleted key stays
// alive while a handle names it, marked deleted and detached from its parent.
struct Key : std::enable_shared_from_this<Key> {
    std::u16string name;
    Key *parent = nullptr;
    bool deleted = false;
    std::vector<std::shared_ptr<Key>> children;
    std::vector<Value> values;
};

using Path = std::vector<std::u16string>;

// The one lock over the tree, the handle table and the counters.
std::mutex &Mutex();

// The root key of a predefined HKEY, or null.  Caller holds Mutex().
Key *Root(HKEY root);
// "HKEY_LOCAL_MACHINE" etc., or null for a value that is no root.
const char *RootName(HKEY root);

// Components of a backslash path, empty components dropped.
Path SplitPath(std::u16string_view path);

// Tree operations; the caller holds Mutex().
Key *FindChild(Key &parent, std::u16string_view name);
Key *FindPath(Key &from, const Path &path);
// Creates what is missing along path; *created tells whether the last key is new.
Key &CreatePath(Key &from, const Path &path, bool *created);
// Detaches the key from its parent and marks it and its subtree deleted.
void DeleteKey(Key &key);
Value *FindValue(Key &key, std::u16string_view name);
void SetValue(Key &key, std::u16string_view name, DWORD type, std::vector<BYTE> data);
bool DeleteValue(Key &key, std::u16string_view name);

} // namespace hosted::registry::detail
