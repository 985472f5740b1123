// NDIS wrapper: driver loading and miniport registration, adapter attributes, memory and failure injection.
#include "ndis_internal.h"

#include <hosted/debug.h>
#include <hosted/process.h>
#include <hosted/text.h>

#include <array>
#include <cstdlib>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace hosted::ndis {

namespace {

// Ties a wrapper handle to the driver name taken from its registry path; NdisMRegisterMiniport
// keys its registration by that name and NdisTerminateWrapper removes it.
struct Wrapper {
    std::u16string driver;
};

// Fault plan for one kind of failure: let skip calls pass, then fail the next count calls.
struct FailRule {
    unsigned skip = 0;
    unsigned count = 0;
};

struct State {
    std::mutex lock;
    // Wrappers live until their driver terminates them.
    std::list<std::unique_ptr<Wrapper>> wrappers;
    std::map<std::u16string, Miniport, std::less<>> miniports;
    // Each NdisAllocateMemory block and its length, checked by NdisFreeMemory and counted by
    // OutstandingAllocations.
    std::map<void *, UINT> memory;
    std::array<FailRule, 3> failures{};
};

State &S()
{
    // Allocated once and never deleted, so the state stays usable from code that runs during
    // static destruction.
    static State *state = new State;
    return *state;
}

// The last component of a registry path: "Comm\FASTNIC" gives "FASTNIC".
std::u16string DriverOf(const UNICODE_STRING *path)
{
    if (!path || !path->Buffer)
        return {};
    // Length is in bytes, so a 24-byte "Comm\FASTNIC" yields 12 characters; no terminator is
    // needed.
    std::u16string text(path->Buffer, path->Length / sizeof(WCHAR));
    size_t slash = text.find_last_of(u'\\');
    return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

std::u16string ImagePath(std::u16string_view driver)
{
    std::u16string key = u"Comm\\" + std::u16string(driver);
    HKEY h = nullptr;
    // The default when the key or a non-empty REG_SZ ImagePath value is missing: "FASTNIC" loads
    // "FASTNIC.dll".
    std::u16string image = std::u16string(driver) + u".dll";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &h) == ERROR_SUCCESS) {
        WCHAR buffer[MAX_PATH] = {};
        // One character is held back so the zeroed last slot still terminates a value that fills
        // the buffer.
        DWORD size = sizeof(buffer) - sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(h, u"ImagePath", nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && buffer[0])
            image = buffer;
        RegCloseKey(h);
    }
    return image;
}

} // namespace

bool FindMiniport(std::u16string_view driver, Miniport *out)
{
    std::lock_guard lock(S().lock);
    auto it = S().miniports.find(driver);
    if (it == S().miniports.end())
        return false;
    *out = it->second;
    return true;
}

// Loads the driver image and runs its DriverEntry with a registry path whose last component is the
// driver name. It succeeds only if that call registered a miniport under the name, and then the
// module is stored with the registration.
NDIS_STATUS LoadMiniport(std::u16string_view driver)
{
    using Entry = NDIS_STATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);
    CallScope asKernel;
    std::u16string image = ImagePath(driver);
    HMODULE module = LoadLibraryW(image.c_str());
    if (!module) {
        RETAILMSG(1, (u"NDIS: cannot load %s for %s\r\n", image.c_str(), std::u16string(driver).c_str()));
        return NDIS_STATUS_FAILURE;
    }
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddressW(module, u"DriverEntry")));
    if (!entry) {
        FreeLibrary(module);
        return NDIS_STATUS_FAILURE;
    }
    std::u16string path = u"Comm\\" + std::u16string(driver);
    // For "FASTNIC" the path is "Comm\FASTNIC": Length is 24 bytes without the terminator,
    // MaximumLength 26 with it.
    UNICODE_STRING registryPath{USHORT(path.size() * sizeof(WCHAR)), USHORT((path.size() + 1) * sizeof(WCHAR)),
                                path.data()};
    // Called without the table lock, because DriverEntry reaches NdisInitializeWrapper and
    // NdisMRegisterMiniport, which take the same non-recursive mutex.
    NDIS_STATUS status = entry(nullptr, &registryPath);
    std::lock_guard lock(S().lock);
    auto it = S().miniports.find(driver);
    // A failing DriverEntry loses any registration it made, and a successful one that registered
    // nothing is reported as NDIS_STATUS_FAILURE; either way the module is unloaded.
    if (status != NDIS_STATUS_SUCCESS || it == S().miniports.end()) {
        if (it != S().miniports.end())
            S().miniports.erase(it);
        FreeLibrary(module);
        return status == NDIS_STATUS_SUCCESS ? NDIS_STATUS_FAILURE : status;
    }
    it->second.module = module;
    return status;
}

bool MiniportRegistered(std::u16string_view driver)
{
    Miniport m;
    return FindMiniport(driver, &m);
}

void FailNext(Failure what, unsigned count, unsigned skip)
{
    std::lock_guard lock(S().lock);
    S().failures[size_t(what)] = {skip, count};
}

// Example: FailNext(what, 2, 1) lets the next call through, fails the two after it, then passes
// again; while count is zero the skip is left untouched.
bool ShouldFail(Failure what)
{
    std::lock_guard lock(S().lock);
    FailRule &rule = S().failures[size_t(what)];
    if (rule.count == 0)
        return false;
    if (rule.skip > 0) {
        --rule.skip;
        return false;
    }
    --rule.count;
    return true;
}

size_t OutstandingAllocations()
{
    std::lock_guard lock(S().lock);
    return S().memory.size();
}

// The line is appended under recordLock before waiters on recordChanged are woken.
void Bench::Block::Record(std::string line)
{
    std::lock_guard lock(recordLock);
    log.push_back(std::move(line));
    recordChanged.notify_all();
}

} // namespace hosted::ndis

using namespace hosted;
using namespace hosted::ndis;

// ---------------------------------------------------------------------------
// Wrapper and registration
// ---------------------------------------------------------------------------

extern "C" void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID, PVOID SystemSpecific2, PVOID)
{
    // Without somewhere to return the handle, no wrapper is created.
    if (!NdisWrapperHandle)
        return;
    // SystemSpecific2 carries the registry path, so the wrapper's driver name is its last
    // component.
    auto wrapper =
        std::make_unique<Wrapper>(Wrapper{DriverOf(static_cast<const UNICODE_STRING *>(SystemSpecific2))});
    std::lock_guard lock(S().lock);
    *NdisWrapperHandle = wrapper.get();
    S().wrappers.push_back(std::move(wrapper));
}

extern "C" void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID)
{
    auto *wrapper = static_cast<Wrapper *>(NdisWrapperHandle);
    if (!wrapper)
        return;
    std::lock_guard lock(S().lock);
    // The driver's miniport registration goes with the wrapper, and the handle is invalid
    // afterwards.
    S().miniports.erase(wrapper->driver);
    S().wrappers.remove_if([&](const std::unique_ptr<Wrapper> &w) { return w.get() == wrapper; });
}

extern "C" NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                             PNDIS_MINIPORT_CHARACTERISTICS chars, UINT length)
{
    auto *wrapper = static_cast<Wrapper *>(NdisWrapperHandle);
    if (!wrapper || !chars)
        return NDIS_STATUS_FAILURE;
    // A 3.0 table ends where the 4.0 table adds ReturnPacketHandler, so only that prefix is
    // required and copied.
    constexpr UINT kNdis30Size = offsetof(NDIS40_MINIPORT_CHARACTERISTICS, ReturnPacketHandler);
    bool v40 = chars->MajorNdisVersion == 4 && chars->MinorNdisVersion == 0 &&
               length >= sizeof(NDIS40_MINIPORT_CHARACTERISTICS);
    bool v30 = chars->MajorNdisVersion == 3 && chars->MinorNdisVersion == 0 && length >= kNdis30Size;
    if (!v40 && !v30)
        return NDIS_STATUS_BAD_VERSION;
    // A 3.0 driver needs SendHandler; a 4.0 driver may supply SendPacketsHandler instead.
    if (!chars->InitializeHandler || !chars->HaltHandler || !chars->QueryInformationHandler ||
        !chars->SetInformationHandler || !chars->ResetHandler ||
        (!chars->SendHandler && !(v40 && chars->SendPacketsHandler)))
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    Miniport m;
    m.driver = wrapper->driver;
    std::memcpy(&m.chars, chars, v40 ? sizeof(NDIS40_MINIPORT_CHARACTERISTICS) : kNdis30Size);
    std::lock_guard lock(S().lock);
    // A second registration for the same driver replaces the first.
    S().miniports[m.driver] = m;
    return NDIS_STATUS_SUCCESS;
}

// The adapter handle is the bench's Block. The miniport's context and attributes are stored there,
// and attributesSet records that the call was made.
extern "C" void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                                     UINT CheckForHangTimeInSeconds, ULONG AttributeFlags,
                                     NDIS_INTERFACE_TYPE AdapterType)
{
    auto *block = static_cast<Bench::Block *>(MiniportAdapterHandle);
    if (!block)
        return;
    block->context = MiniportAdapterContext;
    block->attributes.checkForHangSeconds = CheckForHangTimeInSeconds;
    block->attributes.flags = AttributeFlags;
    block->attributes.interfaceType = AdapterType;
    block->attributes.attributesSet = true;
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

extern "C" NDIS_STATUS NdisAllocateMemory(PVOID *VirtualAddress, UINT Length, UINT, NDIS_PHYSICAL_ADDRESS)
{
    if (!VirtualAddress)
        return NDIS_STATUS_FAILURE;
    *VirtualAddress = nullptr;
    // A zero length fails without consuming a step of the AllocateMemory fault plan, since
    // ShouldFail is then not called.
    if (Length == 0 || ShouldFail(Failure::AllocateMemory))
        return NDIS_STATUS_RESOURCES;
    void *p = std::malloc(Length);
    if (!p)
        return NDIS_STATUS_RESOURCES;
    std::lock_guard lock(S().lock);
    S().memory[p] = Length;
    *VirtualAddress = p;
    return NDIS_STATUS_SUCCESS;
}

extern "C" void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT)
{
    if (!VirtualAddress)
        return;
    {
        std::lock_guard lock(S().lock);
        auto it = S().memory.find(VirtualAddress);
        if (it == S().memory.end()) {
            // A pointer not in the table is only logged and never freed.
            RETAILMSG(1, (u"NDIS: NdisFreeMemory of a block it did not allocate\r\n"));
            return;
        }
        // A length mismatch is logged, but the block is still released.
        if (it->second != Length)
            RETAILMSG(1, (u"NDIS: NdisFreeMemory of %u bytes, allocated %u\r\n", Length, it->second));
        S().memory.erase(it);
    }
    // Freed after the lock is dropped; the table entry is already gone.
    std::free(VirtualAddress);
}

extern "C" void NdisMAllocateSharedMemory(NDIS_HANDLE, ULONG Length, BOOLEAN Cached, PVOID *VirtualAddress,
                                          PNDIS_PHYSICAL_ADDRESS PhysicalAddress)
{
    // A fresh adapter description is built per call. NdisMFreeSharedMemory builds the same one, so
    // allocation and release reach the HAL with matching parameters.
    DMA_ADAPTER_OBJECT adapter{sizeof(DMA_ADAPTER_OBJECT), Internal, 0};
    PHYSICAL_ADDRESS pa{};
    PVOID va = HalAllocateCommonBuffer(&adapter, Length, &pa, Cached);
    if (VirtualAddress)
        *VirtualAddress = va;
    if (PhysicalAddress)
        *PhysicalAddress = va ? pa : PHYSICAL_ADDRESS{};
}

extern "C" void NdisMFreeSharedMemory(NDIS_HANDLE, ULONG Length, BOOLEAN Cached, PVOID VirtualAddress,
                                      NDIS_PHYSICAL_ADDRESS PhysicalAddress)
{
    DMA_ADAPTER_OBJECT adapter{sizeof(DMA_ADAPTER_OBJECT), Internal, 0};
    HalFreeCommonBuffer(&adapter, Length, PhysicalAddress, VirtualAddress, Cached);
}
