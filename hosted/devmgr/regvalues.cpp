// Registry helpers the device and power managers share.
#include "regvalues.h"

#include <algorithm>

namespace hosted::devmgr {

// A REG_SZ value up to its first terminator; nullopt when absent or of
// another type.
std::optional<std::u16string> QueryString(HKEY key, LPCWSTR name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    std::u16string text((size + 1) / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(std::min(text.find(u'\0'), text.size()));
    return text;
}

// A REG_DWORD value; nullopt when absent or of another type or size.
std::optional<DWORD> QueryDword(HKEY key, LPCWSTR name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

} // namespace hosted::devmgr
