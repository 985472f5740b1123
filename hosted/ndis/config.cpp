// NDIS wrapper: the adapter's configuration keywords under its "Parms" key, and the network-address override.
#include "ndis_internal.h"

#include <hosted/text.h>

#include <list>
#include <optional>

using namespace hosted::ndis;

namespace {

// What one NdisOpenConfiguration keeps until NdisCloseConfiguration.
struct Configuration {
    HKEY key = nullptr;
    // Lists never move their elements, so pointers handed to the miniport from these entries stay
    // valid as more are added, until NdisCloseConfiguration frees them all.
    std::list<NDIS_CONFIGURATION_PARAMETER> parameters;
    std::list<std::u16string> strings;
    std::list<std::vector<BYTE>> addresses;
};

// Accepts only digits of the base: no sign, prefix or spaces. Empty text, a foreign character or a
// value above 32 bits gives nullopt. "1f" in base 16 is 31, in base 10 it fails at 'f', and "12x"
// fails in either base.
std::optional<ULONG> ParseInteger(std::u16string_view text, unsigned base)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // The check runs after every digit. value is at most 0xFFFFFFFF before each step, so value
        // * 16 + 15 cannot overflow the 64-bit accumulator.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return ULONG(value);
}

// Reads a value: its type and exactly its stored bytes; false when absent.
bool ReadValue(HKEY key, const std::u16string &name, DWORD *type, std::vector<BYTE> *data)
{
    // The first query only learns the size; the second reads into a buffer of that size.
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data->assign(size, 0);
    if (RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size) != ERROR_SUCCESS)
        return false;
    data->resize(size);
    return true;
}

// An odd trailing byte is dropped, and the text stops at the first NUL, so the terminator stored
// with a REG_SZ is cut off. For example, 10 bytes holding "Full" and a NUL give u"Full".
std::u16string AsText(const std::vector<BYTE> &data)
{
    std::u16string text(data.size() / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    return text.substr(0, text.find(u'\0'));
}

} // namespace

extern "C" void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                                      NDIS_HANDLE WrapperConfigurationContext)
{
    auto *block = static_cast<Bench::Block *>(WrapperConfigurationContext);
    *ConfigurationHandle = nullptr;
    HKEY key = nullptr;
    // Checks run in order: a missing block, then an injected failure, then opening the key. Each
    // leaves the handle null and the status FAILURE.
    if (!block || ShouldFail(Failure::OpenConfiguration) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, block->parmsKey.c_str(), 0, 0, &key) != ERROR_SUCCESS) {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    auto *config = new Configuration;
    config->key = key;
    *ConfigurationHandle = config;
    *Status = NDIS_STATUS_SUCCESS;
}

extern "C" void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER *ParameterValue,
                                      NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                                      NDIS_PARAMETER_TYPE ParameterType)
{
    auto *config = static_cast<Configuration *>(ConfigurationHandle);
    *Status = NDIS_STATUS_FAILURE;
    if (ParameterValue)
        *ParameterValue = nullptr;
    if (!config || !Keyword || !Keyword->Buffer || !ParameterValue)
        return;
    // Keyword->Length counts bytes and the buffer need not end in a NUL, so the name is built from
    // the length.
    std::u16string name(Keyword->Buffer, Keyword->Length / sizeof(WCHAR));
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(config->key, name, &type, &data))
        return;
    // On success the filled record is copied into config->parameters, and the returned pointer
    // stays valid until NdisCloseConfiguration.
    NDIS_CONFIGURATION_PARAMETER p{};
    p.ParameterType = ParameterType;
    switch (ParameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger:
        // Integer reads accept a 4-byte REG_DWORD, or a REG_SZ parsed in base 16 for hex and base
        // 10 otherwise; any other value type fails. "1f" read as NdisParameterInteger fails on the
        // 'f'.
        if (type == REG_DWORD) {
            // A DWORD value of any other size (a typo in a .reg file) is unreadable.
            if (data.size() != sizeof(DWORD))
                return;
            std::memcpy(&p.ParameterData.IntegerData, data.data(), sizeof(DWORD));
        } else if (type == REG_SZ) {
            auto value = ParseInteger(AsText(data), ParameterType == NdisParameterHexInteger ? 16 : 10);
            if (!value)
                return;
            p.ParameterData.IntegerData = *value;
        } else {
            return;
        }
        break;
    case NdisParameterString: {
        if (type != REG_SZ)
            return;
        // The text is kept in config->strings so StringData.Buffer outlives this call. Length
        // excludes the terminator and MaximumLength includes it: "Full" gives 8 and 10.
        std::u16string &text = config->strings.emplace_back(AsText(data));
        p.ParameterData.StringData = {USHORT(text.size() * sizeof(WCHAR)),
                                      USHORT((text.size() + 1) * sizeof(WCHAR)), text.data()};
        break;
    }
    // Every other parameter type fails, even when the value exists.
    default:
        return;
    }
    *ParameterValue = &config->parameters.emplace_back(p);
    *Status = NDIS_STATUS_SUCCESS;
}

// Reads the REG_SZ "NetworkAddress" as pairs of hex digits. '-' and ':' are skipped wherever they
// stand, but a pair cannot straddle one. "00-13-20-f4-98-03" gives 6 bytes and "0102030405" gives
// 5.
extern "C" void NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID *NetworkAddress, PUINT NetworkAddressLength,
                                       NDIS_HANDLE ConfigurationHandle)
{
    auto *config = static_cast<Configuration *>(ConfigurationHandle);
    *Status = NDIS_STATUS_FAILURE;
    *NetworkAddress = nullptr;
    *NetworkAddressLength = 0;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!config || !ReadValue(config->key, u"NetworkAddress", &type, &data) || type != REG_SZ)
        return;
    std::u16string text = AsText(data);
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == u'-' || text[i] == u':') {
            ++i;
            continue;
        }
        int hi = hosted::HexDigit(text[i]);
        // A digit at the end of the text has no partner, so lo is -1 and the read fails: "010"
        // reads 0x01 and then fails on the final '0'.
        int lo = i + 1 < text.size() ? hosted::HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return;
        bytes.push_back(BYTE(hi * 16 + lo));
        i += 2;
    }
    // Text holding only separators yields no bytes and fails.
    if (bytes.empty())
        return;
    // Kept in config->addresses so the returned pointer stays valid until NdisCloseConfiguration.
    std::vector<BYTE> &kept = config->addresses.emplace_back(std::move(bytes));
    *NetworkAddress = kept.data();
    *NetworkAddressLength = UINT(kept.size());
    *Status = NDIS_STATUS_SUCCESS;
}

// Closes the key and frees every kept parameter, string and address, so pointers from earlier
// reads on this handle are invalid afterwards. A null handle is ignored.
extern "C" void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle)
{
    auto *config = static_cast<Configuration *>(ConfigurationHandle);
    if (!config)
        return;
    RegCloseKey(config->key);
    delete config;
}
