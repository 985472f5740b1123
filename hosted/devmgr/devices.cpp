// The device manager: stream drivers loaded from registry keys, their active keys and names, power broadcasts and unloading.
#include "devmgr_internal.h"
#include "regvalues.h"

#include <dbgapi.h>
#include <hosted/devmgr.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <winloader.h>
#include <winreg.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace hosted::devmgr {
namespace {

// Drivers with no LoadOrder value get the largest DWORD, so BootBuiltIn's ascending sort activates
// them after every driver that has one.
constexpr DWORD kNoOrder = 0xFFFFFFFF;
// Device handles are small numbers, so that they fit the REG_DWORD "Hnd" of
// the active key as they do on the device.
constexpr uintptr_t kFirstDeviceHandle = 0x10000;

// One mutex guards the device list and both counters, and the device states and reference counts
// are also changed only under it (EnterDevice, LeaveDevice, Activate, DeactivateDevice).
struct Manager {
    std::mutex mutex;
    // Initialising and active devices, in activation order.
    std::vector<std::shared_ptr<Device>> devices;
    // Advanced by 4 for each reservation and never reused, so handles run 0x10000, 0x10004,
    // 0x10008 and so on, and a number is used up even when the activation later fails.
    uintptr_t nextHandle = kFirstDeviceHandle;
    // Active key numbers start at 1, are never reused, and are printed with at least two digits
    // ("01" … "99", then "100").
    DWORD nextActiveKey = 1;
};

// Never destroyed: drivers may still be unloaded by other static destructors.
Manager &State()
{
    static Manager *manager = new Manager;
    return *manager;
}

// ---------------------------------------------------------------------------
// Registry helpers
// ---------------------------------------------------------------------------

LONG SetString(HKEY key, LPCWSTR name, const std::u16string &text)
{
    // The byte count includes the terminating null: a 4-character name such as "COM3:" minus one,
    // "COM:", gives (4 + 1) * 2 = 10 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                          sizeof(value));
}

// ---------------------------------------------------------------------------
// Activation steps
// ---------------------------------------------------------------------------

// The values of a driver's key.
struct DriverSettings {
    std::u16string dll;
    std::u16string prefix;
    // Absent means Reserve picks the smallest free index starting at 1.
    std::optional<DWORD> index;
    DWORD order = kNoOrder;
};

// Exactly three characters with no slash, backslash or colon, the same shape DeviceNameOf accepts
// when it parses "PFXn:" names.
bool IsUsablePrefix(const std::u16string &prefix)
{
    return prefix.size() == 3 && prefix.find_first_of(u"\\/:") == std::u16string::npos;
}

// Returns ERROR_SUCCESS (zero) or an error code, so callers test it as a condition; settings is
// only filled once both required strings pass.
DWORD ReadDriverKey(LPCWSTR path, DriverSettings &settings)
{
    Key key;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Out());
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    auto dll = QueryString(key.Get(), DEVLOAD_DLLNAME_VALNAME);
    auto prefix = QueryString(key.Get(), DEVLOAD_PREFIX_VALNAME);
    // A key that opens but has an empty Dll or an unusable Prefix fails with
    // ERROR_INVALID_PARAMETER rather than the registry's status.
    if (!dll || dll->empty() || !prefix || !IsUsablePrefix(*prefix))
        return ERROR_INVALID_PARAMETER;
    settings.dll = *dll;
    settings.prefix = *prefix;
    settings.index = QueryDword(key.Get(), DEVLOAD_INDEX_VALNAME);
    settings.order = QueryDword(key.Get(), DEVLOAD_LOADORDER_VALNAME).value_or(kNoOrder);
    return ERROR_SUCCESS;
}

// For example prefix "COM" and index 3 give "COM3:"; the trailing colon is what FindDevice strips
// before comparing.
std::u16string DeviceName(const std::u16string &prefix, DWORD index)
{
    return prefix + FromUtf8(std::to_string(index)) + u":";
}

// Gives the device its index, name and handle and lists it as initialising,
// so that no other activation takes the name meanwhile.
DWORD Reserve(const std::shared_ptr<Device> &device, std::optional<DWORD> index)
{
    Manager &manager = State();
    std::lock_guard<std::mutex> lock(manager.mutex);
    // Compares case-insensitively against every listed device, initialising ones included, so two
    // activations in flight cannot both get a name.
    auto taken = [&](DWORD candidate) {
        std::u16string name = DeviceName(device->prefix, candidate);
        return std::any_of(manager.devices.begin(), manager.devices.end(),
                           [&](const auto &other) { return EqualNoCase(other->name, name); });
    };
    // An explicit index fails if taken; otherwise the lowest free index from 1 is used, e.g. with
    // COM1: and COM3: listed a new COM driver becomes COM2:. Index 0 only ever comes from an
    // explicit value.
    if (index) {
        if (taken(*index))
            return ERROR_DEVICE_IN_USE;
        device->index = *index;
    } else {
        DWORD candidate = 1;
        while (taken(candidate))
            ++candidate;
        device->index = candidate;
    }
    device->name = DeviceName(device->prefix, device->index);
    device->handle = reinterpret_cast<HANDLE>(manager.nextHandle);
    manager.nextHandle += 4;
    // Listed now but not yet Active, so FindDevice, EnterDevice and Devices skip it until Activate
    // marks it Active.
    manager.devices.push_back(device);
    return ERROR_SUCCESS;
}

void Unlist(const std::shared_ptr<Device> &device)
{
    Manager &manager = State();
    std::lock_guard<std::mutex> lock(manager.mutex);
    // Removes by pointer identity, so only this device's entry goes even if another has the same
    // name.
    std::erase(manager.devices, device);
}

template <class F>
F Bind(HMODULE module, const std::u16string &prefix, std::u16string_view entry)
{
    // For prefix "COM" and entry "Init" the export looked up is "COM_Init"; a missing export
    // leaves that entry null, and only Init is required by Activate.
    std::u16string name = prefix + u"_" + std::u16string(entry);
    // Through void *: an export is bound by name, its type is the driver's promise.
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddressW(module, name.c_str())));
}

StreamEntries BindEntries(HMODULE module, const std::u16string &prefix)
{
    StreamEntries e;
    e.init = Bind<PFN_DEV_INIT>(module, prefix, u"Init");
    e.deinit = Bind<PFN_DEV_DEINIT>(module, prefix, u"Deinit");
    e.preDeinit = Bind<PFN_DEV_PREDEINIT>(module, prefix, u"PreDeinit");
    e.open = Bind<PFN_DEV_OPEN>(module, prefix, u"Open");
    e.close = Bind<PFN_DEV_CLOSE>(module, prefix, u"Close");
    e.preClose = Bind<PFN_DEV_PRECLOSE>(module, prefix, u"PreClose");
    e.read = Bind<PFN_DEV_READ>(module, prefix, u"Read");
    e.write = Bind<PFN_DEV_WRITE>(module, prefix, u"Write");
    e.seek = Bind<PFN_DEV_SEEK>(module, prefix, u"Seek");
    e.ioControl = Bind<PFN_DEV_IOCONTROL>(module, prefix, u"IOControl");
    e.powerUp = Bind<PFN_DEV_POWERUP>(module, prefix, u"PowerUp");
    e.powerDown = Bind<PFN_DEV_POWERDOWN>(module, prefix, u"PowerDown");
    return e;
}

// Creates the next free "Drivers\Active\NN" and writes the device's values
// and the caller's extra values into it.
DWORD CreateActiveKey(Device &device, const REGINI *extra, DWORD extraCount)
{
    Manager &manager = State();
    Key key;
    // The number is taken under the lock but the key is created outside it; a number whose key
    // already exists is skipped, so a key left over in the registry is never taken over.
    for (;;) {
        DWORD number;
        {
            std::lock_guard<std::mutex> lock(manager.mutex);
            number = manager.nextActiveKey++;
        }
        device.activeKey = Format(u"%s\\%02u", DEVLOAD_ACTIVE_KEY, number);
        DWORD disposition = 0;
        LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, device.activeKey.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, key.Out(), &disposition);
        if (status != ERROR_SUCCESS) {
            // Cleared so that FailActivation's DeleteActiveKey does not delete a key this call did
            // not create.
            device.activeKey.clear();
            return static_cast<DWORD>(status);
        }
        if (disposition == REG_CREATED_NEW_KEY)
            break;
    }
    // The standard values are written first and the first failure stops all later writes;
    // activeKey stays set, so FailActivation then deletes the partly written key.
    LONG status = SetString(key.Get(), DEVLOAD_DEVKEY_VALNAME, device.key);
    if (status == ERROR_SUCCESS)
        status = SetString(key.Get(), DEVLOAD_DEVNAME_VALNAME, device.name);
    if (status == ERROR_SUCCESS)
        status = SetDword(key.Get(), DEVLOAD_HANDLE_VALNAME,
                          static_cast<DWORD>(reinterpret_cast<uintptr_t>(device.handle)));
    for (DWORD i = 0; i < extraCount && status == ERROR_SUCCESS; ++i) {
        const REGINI &value = extra[i];
        // Null data with a nonzero length is rejected; null data with length zero writes an empty
        // value.
        if (!value.pData && value.dwLen)
            status = ERROR_INVALID_PARAMETER;
        else
            status = RegSetValueExW(key.Get(), value.lpszVal, 0, value.dwType, value.pData,
                                    value.dwLen);
    }
    return static_cast<DWORD>(status);
}

void DeleteActiveKey(const Device &device)
{
    if (!device.activeKey.empty())
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, device.activeKey.c_str());
}

// Undoes a failed activation and reports error.
std::shared_ptr<Device> FailActivation(const std::shared_ptr<Device> &device, DWORD error)
{
    // Undo runs in reverse: the active key goes, then the name is freed for other activations,
    // then the library is unloaded if it was loaded. Init never succeeded here, so no Deinit is
    // due.
    DeleteActiveKey(*device);
    Unlist(device);
    if (device->module) {
        CallScope asKernel;
        FreeLibrary(device->module);
    }
    return Fail(error, std::shared_ptr<Device>());
}

// Runs Deinit of a device whose last reference is gone, then frees its
// library.  A driver without Deinit, or whose Deinit refuses, keeps its
// library loaded: its threads and callbacks may still run its code.
void Finish(const std::shared_ptr<Device> &device)
{
    // Reached only from LeaveDevice, outside the manager's mutex, once the device is Gone, so it
    // runs at most once per device.
    CallScope asKernel;
    const StreamEntries &e = device->entries;
    if (!e.deinit || !e.deinit(device->context)) {
        NKDbgPrintfW(TEXT("DEVMGR: %s was not deinitialised; %s stays loaded\r\n"),
                     device->name.c_str(), device->dll.c_str());
        return;
    }
    FreeLibrary(device->module);
}

// The active devices, each with a call reference taken, in activation order.
std::vector<std::shared_ptr<Device>> EnterActive()
{
    // References are taken under the mutex, so a DeactivateDevice racing with a broadcast cannot
    // run Deinit until LeaveAll drops them.
    Manager &manager = State();
    std::lock_guard<std::mutex> lock(manager.mutex);
    std::vector<std::shared_ptr<Device>> active;
    for (const auto &device : manager.devices) {
        if (device->state == Device::State::Active) {
            ++device->refs;
            active.push_back(device);
        }
    }
    return active;
}

// PowerUp and PowerDown have one type; entry picks which is called.
void Broadcast(const std::vector<std::shared_ptr<Device>> &devices,
               PFN_DEV_POWERUP StreamEntries::*entry)
{
    for (const auto &device : devices) {
        // The member pointer selects PowerUp or PowerDown; a driver lacking that entry is skipped.
        if (auto call = device->entries.*entry) {
            CallScope asKernel;
            call(device->context);
        }
    }
}

void LeaveAll(const std::vector<std::shared_ptr<Device>> &devices)
{
    for (const auto &device : devices)
        LeaveDevice(device);
}

// The body of ActivateDeviceEx: the new active device, or null with the
// last error set.
std::shared_ptr<Device> Activate(LPCWSTR keyPath, const REGINI *extra, DWORD extraCount,
                                 LPVOID param)
{
    using Result = std::shared_ptr<Device>;
    // A nonzero count with a null array is rejected before the registry is touched.
    if (!keyPath || (extraCount && !extra))
        return Fail(ERROR_INVALID_PARAMETER, Result());
    DriverSettings settings;
    if (DWORD error = ReadDriverKey(keyPath, settings))
        return Fail(error, Result());

    auto device = std::make_shared<Device>();
    device->key = keyPath;
    device->dll = settings.dll;
    device->prefix = settings.prefix;
    device->order = settings.order;
    // From here on every failure must go through FailActivation so that the reserved name is
    // released.
    if (DWORD error = Reserve(device, settings.index))
        return Fail(error, Result());

    {
        CallScope asKernel;
        device->module = LoadLibraryW(device->dll.c_str());
    }
    if (!device->module)
        return FailActivation(device, GetLastError());
    device->entries = BindEntries(device->module, device->prefix);
    if (!device->entries.init)
        return FailActivation(device, ERROR_PROC_NOT_FOUND);
    if (DWORD error = CreateActiveKey(*device, extra, extraCount))
        return FailActivation(device, error);

    DWORD_PTR context;
    DWORD error;
    {
        CallScope asKernel;
        // Cleared first so that a driver whose Init returns 0 without setting an error is reported
        // as ERROR_GEN_FAILURE rather than some earlier code.
        SetLastError(ERROR_SUCCESS);
        context = device->entries.init(device->activeKey.c_str(), param);
        error = GetLastError();
    }
    if (!context)
        return FailActivation(device, error ? error : ERROR_GEN_FAILURE);

    // Publishing context, state and the first reference together under the mutex means no caller
    // can see an Active device without its context. That reference belongs to the activation and
    // is dropped by DeactivateDevice.
    std::lock_guard<std::mutex> lock(State().mutex);
    device->context = context;
    device->state = Device::State::Active;
    device->refs = 1;
    return device;
}

} // namespace

// ---------------------------------------------------------------------------
// Device references
// ---------------------------------------------------------------------------

bool EnterDevice(Device &device)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    // Only Active devices take new references; once DeactivateDevice marks a device Dying no new
    // call or open can start on it.
    if (device.state != Device::State::Active)
        return false;
    ++device.refs;
    return true;
}

void LeaveDevice(const std::shared_ptr<Device> &device)
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // Deinit is due only when the count reaches zero on a Dying device; marking it Gone inside
        // the lock keeps a second caller from running Finish. E.g. deactivation with one open
        // handle takes refs 2 to 1, and that handle's Close takes it to 0 and runs Finish on the
        // closing thread.
        last = --device->refs == 0 && device->state == Device::State::Dying;
        if (last)
            device->state = Device::State::Gone;
    }
    if (last)
        Finish(device);
}

std::shared_ptr<Device> FindDevice(std::u16string_view name)
{
    Manager &manager = State();
    std::lock_guard<std::mutex> lock(manager.mutex);
    for (const auto &device : manager.devices) {
        // Names always end in the colon DeviceName adds, so dropping the last character lets
        // "com3" match "COM3:".
        std::u16string_view bare(device->name.data(), device->name.size() - 1);
        if (device->state == Device::State::Active && EqualNoCase(bare, name))
            return device;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Control of the device manager
// ---------------------------------------------------------------------------

int BootBuiltIn(const std::function<void(const std::u16string &name)> &loaded)
{
    struct Candidate {
        std::u16string key;
        std::u16string dll;
        DWORD order;
    };
    std::vector<Candidate> candidates;
    Key builtIn;
    // If the BuiltIn key cannot be opened the candidate list stays empty and the function logs and
    // returns 0.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEVLOAD_BUILT_IN_KEY, 0, KEY_READ, builtIn.Out()) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            // The buffer holds the longest key name plus its null; enumeration ends at the first
            // status other than success, normally when no more subkeys remain.
            WCHAR name[MAX_KEY_NAME_CCH + 1];
            DWORD length = MAX_KEY_NAME_CCH + 1;
            if (RegEnumKeyExW(builtIn.Get(), i, name, &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            Key driver;
            if (RegOpenKeyExW(builtIn.Get(), name, 0, KEY_READ, driver.Out()) != ERROR_SUCCESS)
                continue;
            // Subkeys with no Dll string are skipped silently here; an empty Dll or a bad Prefix
            // is caught later in Activate and logged as a failed load.
            if (auto dll = QueryString(driver.Get(), DEVLOAD_DLLNAME_VALNAME))
                candidates.push_back(
                    {std::u16string(DEVLOAD_BUILT_IN_KEY) + u"\\" + name, *dll,
                     QueryDword(driver.Get(), DEVLOAD_LOADORDER_VALNAME).value_or(kNoOrder)});
        }
    }
    if (candidates.empty()) {
        NKDbgPrintfW(TEXT("DEVMGR: no drivers named under %s\r\n"), DEVLOAD_BUILT_IN_KEY);
        return 0;
    }
    // The stable sort keeps registry enumeration order among drivers with equal LoadOrder,
    // including all those without one.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.order < b.order; });

    int activated = 0;
    for (const Candidate &candidate : candidates) {
        // Built-in drivers get no extra active-key values and a null Init parameter; one failure
        // is logged and does not stop the rest.
        auto device = Activate(candidate.key.c_str(), nullptr, 0, nullptr);
        if (!device) {
            NKDbgPrintfW(TEXT("DEVMGR: %s: %s failed to load, error %u\r\n"),
                         candidate.key.c_str(), candidate.dll.c_str(), GetLastError());
            continue;
        }
        ++activated;
        NKDbgPrintfW(TEXT("DEVMGR: %s: %s loaded as %s\r\n"), candidate.key.c_str(),
                     candidate.dll.c_str(), device->name.c_str());
        if (loaded)
            loaded(device->name);
    }
    return activated;
}

void PowerDownAll()
{
    auto devices = EnterActive();
    // Power-down goes to devices in reverse activation order and power-up in activation order; the
    // references are dropped from the original list either way.
    Broadcast(std::vector(devices.rbegin(), devices.rend()), &StreamEntries::powerDown);
    LeaveAll(devices);
}

void PowerUpAll()
{
    auto devices = EnterActive();
    Broadcast(devices, &StreamEntries::powerUp);
    LeaveAll(devices);
}

void DeactivateAll()
{
    std::vector<HANDLE> handles;
    // Inserting at the front reverses the list, so devices are deactivated in reverse activation
    // order; only devices Active at this moment are included.
    for (const DeviceInfo &info : Devices())
        handles.insert(handles.begin(), info.handle);
    // A device deactivated by someone else in between fails with ERROR_INVALID_HANDLE, and that
    // result is ignored.
    for (HANDLE handle : handles)
        DeactivateDevice(handle);
}

std::vector<DeviceInfo> Devices()
{
    Manager &manager = State();
    std::lock_guard<std::mutex> lock(manager.mutex);
    std::vector<DeviceInfo> list;
    for (const auto &d : manager.devices) {
        if (d->state == Device::State::Active)
            list.push_back({d->handle, d->name, d->key, d->activeKey, d->dll, d->index, d->order,
                            d->openHandles.load(), d->context});
    }
    return list;
}

} // namespace hosted::devmgr

// ---------------------------------------------------------------------------
// Device manager interface
// ---------------------------------------------------------------------------

using namespace hosted::devmgr;

HANDLE ActivateDeviceEx(LPCWSTR lpszDevKey, LPCVOID lpReg, DWORD cRegEnts, LPVOID lpvParam)
{
    auto device = Activate(lpszDevKey, static_cast<const REGINI *>(lpReg), cRegEnts, lpvParam);
    // A null handle on failure, with the last error Activate set.
    return device ? device->handle : nullptr;
}

HANDLE ActivateDevice(LPCWSTR lpszDevKey, DWORD dwClientInfo)
{
    // The caller's value is stored as the REG_DWORD ClientInfo of the active key; pointing at the
    // parameter is enough because ActivateDeviceEx writes it before returning.
    REGINI clientInfo = {DEVLOAD_CLIENTINFO_VALNAME, reinterpret_cast<LPBYTE>(&dwClientInfo),
                         sizeof(dwClientInfo), REG_DWORD};
    return ActivateDeviceEx(lpszDevKey, &clientInfo, 1, nullptr);
}

BOOL DeactivateDevice(HANDLE hDevice)
{
    std::shared_ptr<Device> device;
    {
        Manager &manager = State();
        std::lock_guard<std::mutex> lock(manager.mutex);
        auto it = std::find_if(manager.devices.begin(), manager.devices.end(), [&](const auto &d) {
            // Only Active devices match, so a second DeactivateDevice on the same handle fails
            // with ERROR_INVALID_HANDLE.
            return d->handle == hDevice && d->state == Device::State::Active;
        });
        if (it == manager.devices.end())
            return Fail(ERROR_INVALID_HANDLE, FALSE);
        device = *it;
        // Marking it Dying and unlisting it in one locked step frees its name at once and makes
        // EnterDevice refuse new calls, while calls and handles already holding references keep
        // the device alive.
        device->state = Device::State::Dying;
        manager.devices.erase(it);
    }
    // The active key is removed before PreDeinit runs, so lookups through the registry no longer
    // find the device.
    DeleteActiveKey(*device);
    NKDbgPrintfW(TEXT("DEVMGR: %s deactivated\r\n"), device->name.c_str());
    if (device->entries.preDeinit) {
        hosted::CallScope asKernel;
        device->entries.preDeinit(device->context);
    }
    // Drops the activation's reference: Deinit runs now, or when the last
    // handle still open is closed.
    LeaveDevice(device);
    return TRUE;
}

HKEY OpenDeviceKey(LPCWSTR ActiveKey)
{
    if (!ActiveKey)
        return Fail(ERROR_INVALID_PARAMETER, static_cast<HKEY>(nullptr));
    Key active;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ActiveKey, 0, KEY_READ, active.Out());
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status), static_cast<HKEY>(nullptr));
    // The active key's Key value names the driver's own key, which is what this function opens and
    // returns.
    auto path = QueryString(active.Get(), DEVLOAD_DEVKEY_VALNAME);
    if (!path)
        return Fail(ERROR_FILE_NOT_FOUND, static_cast<HKEY>(nullptr));
    Key device;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, device.Out());
    if (status != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(status), static_cast<HKEY>(nullptr));
    // Release hands the open key to the caller, who must close it.
    return device.Release();
}
