// Registry helpers the device and power managers share: an owned key and typed value reads.
#pragma once

#include <winreg.h>

#include <optional>
#include <string>
#include <utility>

namespace hosted::devmgr {

// An open registry key, closed with the object.
class Key {
public:
    Key() = default;
    ~Key() { Reset(); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    // Opens path below parent for reading; false when it cannot.
    bool Open(HKEY parent, LPCWSTR path)
    {
        return RegOpenKeyExW(parent, path, 0, KEY_READ, Out()) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key_; }
    PHKEY Out()
    {
        Reset();
        return &key_;
    }
    HKEY Release() { return std::exchange(key_, nullptr); }
    void Reset()
    {
        if (key_)
            RegCloseKey(std::exchange(key_, nullptr));
    }

private:
    HKEY key_ = nullptr;
};

// A REG_SZ value up to its first terminator; nullopt when absent or of
// another type.
std::optional<std::u16string> QueryString(HKEY key, LPCWSTR name);

// A REG_DWORD value; nullopt when absent or of another type or size.
std::optional<DWORD> QueryDword(HKEY key, LPCWSTR name);

} // namespace hosted::devmgr
