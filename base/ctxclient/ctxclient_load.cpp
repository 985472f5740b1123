// socbase client stub: finds the library's name in the registry, loads it once, binds exports by name.
#include "ctxclient.h"
#include "ctxclient_state.h"
#include "socbase.h"

namespace {

// Names of the exports, in the order of ctxclient::Export.
constexpr const WCHAR *kExportNames[ctxclient::kExportCount] = {
    TEXT("PXA_CTX_GetRegAddr2"),
    TEXT("PXA_CTX_CreateLock3"),
    TEXT("PXA_CTX_DoLock"),
    TEXT("PXA_CTX_DoUnlock"),
};

// Where the library's file name is kept, and the name used without it.
constexpr const WCHAR *kDefaultDll = SOCBASE_DEFAULT_DLL;
constexpr const WCHAR *kRegKey = SOCBASE_REG_KEY;
constexpr const WCHAR *kRegValue = SOCBASE_REG_DLLNAME;

constexpr DWORD kNameBufferUnits = 256;
// Bytes the registry read may fill: 253 UTF-16 units with the terminator.
constexpr DWORD kNameReadBytes = 506;
constexpr DWORD kNameMaxChars = 253;

hosted::ProcessLocal<ctxclient::StubState> g_state;

// Kernel-mode copies of the stub load the kernel-mode copy of the library.
bool StubRunsInKernel()
{
    return hosted::InKernelMode();
}

} // namespace

namespace ctxclient {

StubState &State()
{
    return g_state.Get();
}

FARPROC Bind(Export which)
{
    StubState &state = State();
    FARPROC entry = state.entries[which].load();
    if (entry)
        return entry;
    CtxClient_Load();
    HMODULE library = state.library.load();
    if (!library)
        return nullptr;
    // Stored even when NULL: the lookup is repeated on the next call.
    entry = GetProcAddressW(library, kExportNames[which]);
    state.entries[which].store(entry);
    return entry;
}

} // namespace ctxclient

void CtxClient_Load()
{
    ctxclient::StubState &state = ctxclient::State();
    if (state.library.load())
        return;

    WCHAR buffer[kNameBufferUnits];
    WCHAR *name = buffer;
    if (StubRunsInKernel()) {
        buffer[0] = TEXT('k');
        buffer[1] = TEXT('.');
        name = buffer + 2;
    }
    name[0] = 0;

    bool found = false;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegKey, 0, 0, &key) == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD bytes = kNameReadBytes;
        LONG result = RegQueryValueExW(key, kRegValue, nullptr, &type,
                                       reinterpret_cast<BYTE *>(name), &bytes);
        // Only a plain string names the library; an empty one counts as absent.
        if (result == ERROR_SUCCESS && type == REG_SZ && bytes >= sizeof(WCHAR)) {
            DWORD units = bytes / sizeof(WCHAR);
            name[units < kNameMaxChars ? units : kNameMaxChars] = 0;
            found = name[0] != 0;
        }
        RegCloseKey(key);
    }
    if (!found)
        wcsncpy(name, kDefaultDll, kNameMaxChars);
    name[kNameMaxChars] = 0;

    state.library.store(LoadLibraryW(buffer));
}

PVOID CtxClient_GetRegAddr2(PeripheralId id, DWORD size)
{
    auto entry = reinterpret_cast<PVOID (*)(PeripheralId, DWORD)>(
        ctxclient::Bind(ctxclient::kGetRegAddr2));
    return entry ? entry(id, size) : nullptr;
}
