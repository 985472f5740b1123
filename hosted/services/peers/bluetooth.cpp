// Bluetooth stack stand-in: device inquiry over scripted devices on the hosted clock, pairing records in the registry, connections and authentication.
#include <hosted/bluetooth.h>
#include <hosted/clock.h>

#include <bt_api.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <winbase.h>
#include <winreg.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace hosted::bluetooth {
namespace {

// Pairing records are binary values under this key in HKEY_LOCAL_MACHINE, one value per kind and
// address.
constexpr char16_t kPairingKey[] = u"comm\\security\\bluetooth";
// Longest PIN BthSetPIN accepts, in bytes.
constexpr size_t kMaxPin = 16;
// Length of the link key BthAuthenticate stores.
constexpr size_t kLinkKeyBytes = 16;

// Lookups and connections belong to the process that made them, as the
// device's handles do: the process's end closes them.
struct Lookup {
    // Matched by EndProcessRequests to drop the lookup when its process ends.
    DWORD processId = 0;
    // A copy, so SetDevices after Begin does not change an open lookup.
    std::vector<Device> devices; // as in range when the lookup began
    size_t position = 0;
    // Set by a reset of the iterator; from then on each device's nameFails and nameMs decide the
    // result instead of nameAtDiscovery and discoveryMs.
    bool resolving = false; // after a reset: names come over the air
    // Counts Next calls, resets excluded, starting at 1; FailNextAt(2, e) fails the second call.
    unsigned nextCalls = 0;
};

struct Connection {
    DWORD processId = 0;
    uint64_t address = 0;
};

// Every field is read and written only with mutex held.
struct Stack {
    std::mutex mutex;
    std::vector<Device> devices;
    int beginError = 0;
    DWORD beginMs = 0;
    // 0 means never, as nextCalls is at least 1 when compared.
    unsigned failNextAt = 0;
    int nextError = 0;
    int resetError = 0;
    std::map<uintptr_t, Lookup> lookups;
    // Ids start at 1 and only grow, so a valid lookup handle is never null.
    uintptr_t nextLookup = 1;
    std::map<unsigned short, Connection> connections;
    unsigned short nextConnection = 1;
    unsigned pending = 0; // Begin and Next calls in their delay
};

Stack &TheStack()
{
    // Allocated once and never deleted, so it stays usable while other statics are destroyed.
    static Stack *stack = new Stack;
    return *stack;
}

std::string AddressText(uint64_t address)
{
    // Twelve hex digits, the 4-digit NAP then the 8-digit SAP: NAP 0x0012 and SAP 0x34567890 give
    // "001234567890".
    char text[16];
    std::snprintf(text, sizeof text, "%04x%08x", unsigned(GET_NAP(address)),
                  unsigned(GET_SAP(address)));
    return text;
}

// Spends a request's air time on the hosted clock with the stack unlocked,
// so that other lookups go on.  The air time counts from the request,
// before it shows as pending, so a clock moved on seeing it pending moves
// this request's end.  The end of the calling process cuts it short: false
// then, and the caller answers that the request was given up.
bool SpendAirTime(Stack &stack, std::unique_lock<std::mutex> &lock, DWORD ms)
{
    uint64_t deadline = hosted::clock::DeadlineAfterMs(ms);
    hosted::Process &caller = hosted::CurrentProcess();
    ++stack.pending;
    lock.unlock();
    {
        // A private mutex and condition variable keep the stack's mutex free; WaitUntil returns at
        // the deadline or as soon as the caller's process has ended.
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock<std::mutex> sleep(mutex);
        hosted::clock::WaitUntil(sleep, cv, deadline,
                                 [&] { return hosted::IsProcessEnded(caller); });
    }
    // Anything in the stack may have changed while unlocked, so callers must look their lookup up
    // again rather than reuse references.
    lock.lock();
    --stack.pending;
    return !hosted::IsProcessEnded(caller);
}

// Traces "call -> result" plus detail, and returns the result.
int Traced(const std::string &call, int result, const std::string &detail = {})
{
    // A line such as "BthCloseConnection(3) -> 0".
    hosted::peers::Trace("bluetooth", call + " -> " + std::to_string(result) + detail);
    return result;
}

std::optional<Device> FindDevice(Stack &stack, uint64_t address)
{
    // Returns a copy, so the caller may keep using it after the lock is released; with duplicate
    // addresses the first device wins.
    for (const Device &device : stack.devices)
        if (device.address == address)
            return device;
    return std::nullopt;
}

// The process's end: its lookups and connections close.  A thread of the
// process may still be inside a call on one of them (in its air time, say):
// the calls find their lookup again after each air time, and make nothing
// for a process that has ended, so the order of the two does not matter.
void EndProcessRequests(hosted::Process &process)
{
    DWORD pid = hosted::ProcessId(process);
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    std::erase_if(stack.lookups, [pid](const auto &l) { return l.second.processId == pid; });
    std::erase_if(stack.connections,
                  [pid](const auto &c) { return c.second.processId == pid; });
}

// Registers the hook during static initialisation, before any call can make a lookup.
[[maybe_unused]] const int g_processHook = hosted::AddProcessEndHook(EndProcessRequests);

// ---------------------------------------------------------------------------
// Pairing records
// ---------------------------------------------------------------------------

std::u16string RecordName(const char *kind, uint64_t address)
{
    // For example "pin001234567890" or "key001234567890".
    return FromUtf8(kind + AddressText(address));
}

std::optional<std::vector<uint8_t>> ReadRecord(const char *kind, uint64_t address)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPairingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // A stored value larger than 64 bytes makes the query fail, which reads as no record.
    std::vector<uint8_t> data(64);
    DWORD type = 0, size = DWORD(data.size());
    LONG status = RegQueryValueExW(key, RecordName(kind, address).c_str(), nullptr, &type,
                                   data.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY)
        return std::nullopt;
    // size now holds the bytes actually stored, so the vector is cut to exactly the record.
    data.resize(size);
    return data;
}

int WriteRecord(const char *kind, uint64_t address, const std::vector<uint8_t> &data)
{
    HKEY key;
    // Created if missing, so the first record ever written needs no setup.
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPairingKey, 0, nullptr, 0, 0, nullptr, &key,
                                  nullptr);
    if (status != ERROR_SUCCESS)
        return int(status);
    status = RegSetValueExW(key, RecordName(kind, address).c_str(), 0, REG_BINARY, data.data(),
                            DWORD(data.size()));
    // Flushed so the record is persisted before the result is returned.
    RegFlushKey(key);
    RegCloseKey(key);
    return int(status);
}

int DeleteRecord(const char *kind, uint64_t address)
{
    HKEY key;
    // A missing key makes the delete return the open's error, which the caller passes on as its
    // result.
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPairingKey, 0, 0, &key);
    if (status != ERROR_SUCCESS)
        return int(status);
    status = RegDeleteValueW(key, RecordName(kind, address).c_str());
    RegFlushKey(key);
    RegCloseKey(key);
    return int(status);
}

// ---------------------------------------------------------------------------
// Lookup results
// ---------------------------------------------------------------------------

// Writes one device as a result into the caller's buffer; WSAEFAULT with
// *length set to the size needed when it does not fit.
int FillResult(const Device &device, bool withName, DWORD flags, LPDWORD length,
               LPWSAQUERYSET results, std::string &detail)
{
    // An address is given only when asked for and the device has one; a name only when asked for
    // and this pass has one.
    bool giveAddress = (flags & LUP_RETURN_ADDR) && device.hasAddress;
    bool giveName = (flags & LUP_RETURN_NAME) && withName;
    size_t need = sizeof(WSAQUERYSET);
    if (giveAddress)
        need += sizeof(CSADDR_INFO) + 2 * sizeof(SOCKADDR_BTH);
    if (giveName)
        need += (device.name.size() + 1) * sizeof(WCHAR);
    // For "Phone" with both flags, need is the three structures plus 12 bytes of name with its
    // terminator.
    if (!results || *length < need) {
        *length = DWORD(need);
        return WSAEFAULT;
    }
    auto *base = reinterpret_cast<uint8_t *>(results);
    // Zeroing the used area leaves the local address all zero except its family.
    std::memset(base, 0, need);
    results->dwSize = sizeof(WSAQUERYSET);
    results->dwNameSpace = NS_BTH;
    uint8_t *next = base + sizeof(WSAQUERYSET);
    if (giveAddress) {
        auto *info = reinterpret_cast<CSADDR_INFO *>(next);
        auto *local = reinterpret_cast<SOCKADDR_BTH *>(next + sizeof(CSADDR_INFO));
        auto *remote = local + 1;
        local->addressFamily = AF_BTH;
        remote->addressFamily = AF_BTH;
        remote->btAddr = device.address;
        info->LocalAddr = {reinterpret_cast<LPSOCKADDR>(local), INT(sizeof(SOCKADDR_BTH))};
        info->RemoteAddr = {reinterpret_cast<LPSOCKADDR>(remote), INT(sizeof(SOCKADDR_BTH))};
        results->dwNumberOfCsAddrs = 1;
        results->lpcsaBuffer = info;
        next = reinterpret_cast<uint8_t *>(remote + 1);
        detail = ": " + AddressText(device.address);
    } else {
        detail = ": no address";
    }
    if (giveName) {
        auto *name = reinterpret_cast<WCHAR *>(next);
        // The terminator fits because need counted one more character than the name.
        device.name.copy(name, device.name.size());
        name[device.name.size()] = 0;
        results->lpszServiceInstanceName = name;
        detail += " \"" + ToUtf8(device.name) + "\"";
    } else {
        detail += " no name";
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Test controls
// ---------------------------------------------------------------------------

void SetDevices(std::vector<Device> devices)
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    stack.devices = std::move(devices);
}

void FailBegin(int error)
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    stack.beginError = error;
}

void DelayBegin(DWORD ms)
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    stack.beginMs = ms;
}

void FailNextAt(unsigned call, int error)
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    // Passing error 0 also clears the call number, so no later call fails.
    stack.failNextAt = error ? call : 0;
    stack.nextError = error;
}

void FailReset(int error)
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    stack.resetError = error;
}

unsigned OpenLookups()
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    return unsigned(stack.lookups.size());
}

unsigned OpenConnections()
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    return unsigned(stack.connections.size());
}

unsigned PendingRequests()
{
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    return stack.pending;
}

} // namespace hosted::bluetooth

// ---------------------------------------------------------------------------
// The stack's functions
// ---------------------------------------------------------------------------

using namespace hosted::bluetooth;

int BthNsLookupServiceBegin(LPWSAQUERYSET pQuerySet, DWORD dwFlags, LPHANDLE lphLookup)
{
    char call[64];
    std::snprintf(call, sizeof call, "BthNsLookupServiceBegin(0x%X)", dwFlags);
    if (!pQuerySet || !lphLookup)
        return Traced(call, WSAEFAULT);
    if (pQuerySet->dwSize != sizeof(WSAQUERYSET) || pQuerySet->dwNameSpace != NS_BTH ||
        !(dwFlags & LUP_CONTAINERS))
        return Traced(call, WSAEINVAL);
    Stack &stack = TheStack();
    std::unique_lock<std::mutex> lock(stack.mutex);
    // The delay comes before the error, so a failing Begin still takes its air time.
    if (stack.beginMs && !SpendAirTime(stack, lock, stack.beginMs))
        return Traced(call, kCancelled);
    if (stack.beginError)
        return Traced(call, stack.beginError);
    // Checked with the stack locked, as the process's end closes lookups.
    hosted::Process &caller = hosted::CurrentProcess();
    if (hosted::IsProcessEnded(caller))
        return Traced(call, kCancelled);
    uintptr_t id = stack.nextLookup++;
    // The snapshot is taken after the air time, so devices set during the delay are included.
    stack.lookups[id] = {.processId = hosted::ProcessId(caller), .devices = stack.devices};
    *lphLookup = reinterpret_cast<HANDLE>(id);
    return Traced(call, 0, ", lookup " + std::to_string(id));
}

int BthNsLookupServiceNext(HANDLE hLookup, DWORD dwFlags, LPDWORD lpdwBufferLength,
                           LPWSAQUERYSET pResults)
{
    auto id = reinterpret_cast<uintptr_t>(hLookup);
    char call[64];
    std::snprintf(call, sizeof call, "BthNsLookupServiceNext(%zu, 0x%X)", size_t(id), dwFlags);
    Stack &stack = TheStack();
    std::unique_lock<std::mutex> lock(stack.mutex);
    auto it = stack.lookups.find(id);
    if (it == stack.lookups.end())
        return Traced(call, WSA_INVALID_HANDLE);
    Lookup &lookup = it->second;
    // A reset neither needs a buffer nor counts as a Next call.
    if (dwFlags & BTHNS_LUP_RESET_ITERATOR) {
        if (stack.resetError)
            return Traced(call, stack.resetError);
        lookup.position = 0;
        lookup.resolving = true;
        return Traced(call, 0);
    }
    if (!lpdwBufferLength)
        return Traced(call, WSAEFAULT);
    // A scripted failure consumes no device: position is not advanced.
    if (++lookup.nextCalls == stack.failNextAt)
        return Traced(call, stack.nextError);
    if (lookup.position >= lookup.devices.size())
        return Traced(call, WSA_E_NO_MORE);
    Device device = lookup.devices[lookup.position++];
    bool resolving = lookup.resolving;
    // When resolving, a device whose name fails is still returned, only without a name and without
    // air time.
    bool withName = resolving ? !device.nameFails : device.nameAtDiscovery;
    DWORD delay = resolving ? (withName ? device.nameMs : 0) : device.discoveryMs;
    // Inquiry and name requests take air time; the lookup may be closed by
    // its process's end meanwhile.
    if (delay && !SpendAirTime(stack, lock, delay))
        return Traced(call, kCancelled);
    std::string detail;
    int result = FillResult(device, withName, dwFlags, lpdwBufferLength, pResults, detail);
    if (result != 0) {
        // Too small a buffer: the same device is given again to a larger one.
        auto again = stack.lookups.find(id);
        if (again != stack.lookups.end() && again->second.position > 0)
            --again->second.position;
        return Traced(call, result);
    }
    return Traced(call, 0, detail);
}

int BthNsLookupServiceEnd(HANDLE hLookup)
{
    auto id = reinterpret_cast<uintptr_t>(hLookup);
    std::string call = "BthNsLookupServiceEnd(" + std::to_string(id) + ")";
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    // erase returns 1 for a known id and 0 otherwise.
    return Traced(call, stack.lookups.erase(id) ? 0 : WSA_INVALID_HANDLE);
}

int BthSetPIN(BT_ADDR *pba, int cPinLength, unsigned char *ppin)
{
    // Accepts 0 to 16 bytes; an empty PIN may come with a null pointer.
    if (!pba || cPinLength < 0 || size_t(cPinLength) > kMaxPin || (cPinLength && !ppin))
        return Traced("BthSetPIN(" + std::to_string(cPinLength) + ")", ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> pin(ppin, ppin + cPinLength);
    std::string hex;
    for (uint8_t byte : pin) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    std::string call = "BthSetPIN(" + AddressText(*pba) + ", " + std::to_string(cPinLength) +
                       ", " + hex + ")";
    // The result is the registry status, 0 on success.
    return Traced(call, WriteRecord("pin", *pba, pin));
}

int BthRevokePIN(BT_ADDR *pba)
{
    if (!pba)
        return Traced("BthRevokePIN()", ERROR_INVALID_PARAMETER);
    // Revoking a PIN never set returns the registry's error, not 0.
    return Traced("BthRevokePIN(" + AddressText(*pba) + ")", DeleteRecord("pin", *pba));
}

int BthRevokeLinkKey(BT_ADDR *pba)
{
    if (!pba)
        return Traced("BthRevokeLinkKey()", ERROR_INVALID_PARAMETER);
    return Traced("BthRevokeLinkKey(" + AddressText(*pba) + ")", DeleteRecord("key", *pba));
}

int BthCreateACLConnection(BT_ADDR *pbt, unsigned short *phandle)
{
    if (!pbt || !phandle)
        return Traced("BthCreateACLConnection()", ERROR_INVALID_PARAMETER);
    std::string call = "BthCreateACLConnection(" + AddressText(*pbt) + ")";
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    // Only an address among the scripted devices can be connected; any other times out as paging
    // would.
    auto device = FindDevice(stack, *pbt);
    if (!device)
        return Traced(call, kPageTimeout);
    if (device->connectError)
        return Traced(call, device->connectError);
    hosted::Process &caller = hosted::CurrentProcess();
    if (hosted::IsProcessEnded(caller))
        return Traced(call, kCancelled);
    unsigned short handle = stack.nextConnection++;
    // The connection keeps only its owner and address; the device list may change afterwards
    // without affecting it.
    stack.connections[handle] = {hosted::ProcessId(caller), *pbt};
    *phandle = handle;
    return Traced(call, 0, ", handle " + std::to_string(handle));
}

int BthCloseConnection(unsigned short handle)
{
    std::string call = "BthCloseConnection(" + std::to_string(handle) + ")";
    Stack &stack = TheStack();
    std::lock_guard<std::mutex> lock(stack.mutex);
    // An unknown or already closed handle gives ERROR_NOT_FOUND.
    return Traced(call, stack.connections.erase(handle) ? 0 : int(ERROR_NOT_FOUND));
}

int BthAuthenticate(BT_ADDR *pbt)
{
    if (!pbt)
        return Traced("BthAuthenticate()", ERROR_INVALID_PARAMETER);
    uint64_t address = *pbt;
    std::string call = "BthAuthenticate(" + AddressText(address) + ")";
    // A stored link key counts as paired with no PIN check.
    bool paired = ReadRecord("key", address).has_value();
    if (!paired) {
        std::optional<Device> device;
        {
            Stack &stack = TheStack();
            std::lock_guard<std::mutex> lock(stack.mutex);
            // The lock is released before the registry read, which needs no stack state.
            device = FindDevice(stack, address);
        }
        auto pin = ReadRecord("pin", address);
        // Paired only if the device exists, a PIN record exists, and the two match byte for byte.
        paired = device && pin && *pin == device->pin;
    }
    if (!paired)
        return Traced(call, kNotAuthenticated);
    // The link key this pairing leaves: derived from the address, so runs agree.
    std::vector<uint8_t> key(kLinkKeyBytes);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(address >> (8 * (i % 6))) ^ uint8_t(0xA5 + i);
    // Once written, later calls for this address are paired through the key and skip the PIN.
    return Traced(call, WriteRecord("key", address, key));
}
