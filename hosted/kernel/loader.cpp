// The hosted module loader: device DLL names to shared objects, per-process references and DllMain calls.
#include <winloader.h>
#include <winbase.h>

#include <hosted/debug.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/records.h>
#include <hosted/text.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

namespace {

// ---------------------------------------------------------------------------
// Library records
// ---------------------------------------------------------------------------

// A library known to the loader: a shared object (mapped once, never
// unmapped) or a built-in stand-in.  Records live for the whole run, so the
// record's address is the HMODULE in every process.
struct Library {
    std::u16string base;
    bool builtin = false;
    void *dl = nullptr;                // shared object
    struct link_map *linkMap = nullptr;
    std::map<std::string, void *> exports; // built-in
    hosted::loader::EntryPoint entry;
    unsigned loadCount = 0;
    bool threadCallsDisabled = false;
};

// A library loaded into one process, with the process's reference count.
struct Loaded {
    Library *library;
    unsigned refs;
};

struct State {
    // The loader lock: held while a DllMain runs, recursive so that a
    // DllMain may load or bind other libraries, as on the device.
    std::recursive_mutex mutex;
    std::map<std::u16string, std::unique_ptr<Library>> builtins;
    std::map<std::u16string, std::unique_ptr<Library>> sharedObjects;
    std::map<DWORD, std::vector<Loaded>> processes; // in load order
    std::set<std::u16string> absentLibraries;       // folded file names
    std::set<std::pair<std::u16string, std::string>> absentExports;
    hosted::RecentRecords<std::u16string> requests;

    State();
};

State &TheState()
{
    // Never destroyed: DLL code may still run during exit.
    static State *state = new State;
    return *state;
}

// The program image of every process: GetModuleHandleW(NULL).
char g_programImage;

std::u16string_view FileName(std::u16string_view name)
{
    size_t slash = name.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? name : name.substr(slash + 1);
}

Library *FindLibrary(State &state, std::u16string_view base)
{
    std::u16string key(base);
    if (auto it = state.builtins.find(key); it != state.builtins.end())
        return it->second.get();
    if (auto it = state.sharedObjects.find(key); it != state.sharedObjects.end())
        return it->second.get();
    return nullptr;
}

Library *FromHandle(State &state, HMODULE module)
{
    auto *library = reinterpret_cast<Library *>(module);
    for (auto *map : {&state.builtins, &state.sharedObjects})
        for (auto &entry : *map)
            if (entry.second.get() == library)
                return library;
    return nullptr;
}

HMODULE ToHandle(Library *library)
{
    return reinterpret_cast<HMODULE>(library);
}

std::vector<std::string> SearchFolders()
{
    std::vector<std::string> folders;
    if (const char *env = std::getenv("PXA_LIBRARY_PATH")) {
        std::string_view list(env);
        while (!list.empty()) {
            size_t colon = list.find(':');
            if (colon != 0)
                folders.emplace_back(list.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
#ifdef PXA_LIBRARY_DIR
    folders.emplace_back(PXA_LIBRARY_DIR);
#endif
    return folders;
}

// The symbol, when the library itself defines it (dlsym on a handle also
// searches the library's dependencies, which a DLL does not export).
void *OwnSymbol(const Library &library, const char *name)
{
    void *symbol = dlsym(library.dl, name);
    if (!symbol)
        return nullptr;
    Dl_info info;
    struct link_map *owner = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) ||
        owner != library.linkMap)
        return nullptr;
    return symbol;
}

Library *OpenSharedObject(State &state, std::u16string_view requested,
                          const std::u16string &base)
{
    if (Library *known = FindLibrary(state, base))
        return known;
    std::string path = hosted::loader::FindSharedObject(requested);
    if (path.empty())
        return nullptr;
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char *why = dlerror();
        hosted::debug::Write(hosted::Format(u"LoadLibrary: cannot map %S: %S\r\n", path.c_str(),
                                            why ? why : "unknown error"));
        return nullptr;
    }
    auto library = std::make_unique<Library>();
    library->base = base;
    library->dl = dl;
    dlinfo(dl, RTLD_DI_LINKMAP, &library->linkMap);
    if (auto main = reinterpret_cast<PFN_DLLMAIN>(OwnSymbol(*library, "DllMain")))
        library->entry = main;
    Library *raw = library.get();
    state.sharedObjects.emplace(base, std::move(library));
    return raw;
}

std::vector<Loaded> &Modules(State &state, hosted::Process &process)
{
    return state.processes[hosted::ProcessId(process)];
}

Loaded *FindLoaded(std::vector<Loaded> &modules, Library *library)
{
    for (auto &loaded : modules)
        if (loaded.library == library)
            return &loaded;
    return nullptr;
}

void Forget(std::vector<Loaded> &modules, Library *library)
{
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [&](const Loaded &l) { return l.library == library; }),
                  modules.end());
}

BOOL CallEntry(Library &library, DWORD reason, LPVOID reserved)
{
    if (!library.entry)
        return TRUE;
    return library.entry(reinterpret_cast<HINSTANCE>(&library), reason, reserved);
}

// At process end every library still loaded there is detached, newest
// first, with a non-NULL reserved argument as for a terminating process.
void DetachAll(hosted::Process &process)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto it = state.processes.find(hosted::ProcessId(process));
    if (it == state.processes.end())
        return;
    std::vector<Loaded> modules = std::move(it->second);
    state.processes.erase(it);
    hosted::ProcessScope scope(process);
    for (auto loaded = modules.rbegin(); loaded != modules.rend(); ++loaded)
        CallEntry(*loaded->library, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
}

State::State()
{
    hosted::AddProcessEndHook(DetachAll);
}

FARPROC Bind(HMODULE hModule, const std::string &name)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *library = FromHandle(state, hModule);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *symbol = nullptr;
    if (!state.absentExports.count({library->base, name})) {
        if (library->builtin) {
            auto it = library->exports.find(name);
            symbol = it == library->exports.end() ? nullptr : it->second;
        } else {
            symbol = OwnSymbol(*library, name.c_str());
        }
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// An export requested by ordinal (a value below 0x10000 in place of a
// name): hosted libraries export by name only.
bool IsOrdinal(const void *name)
{
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

} // namespace

// ---------------------------------------------------------------------------
// Test controls
// ---------------------------------------------------------------------------

namespace hosted::loader {

std::u16string BaseName(std::u16string_view requestedName)
{
    std::u16string base = FoldCase(FileName(requestedName));
    if (base.starts_with(u"k."))
        base.erase(0, 2);
    if (base.ends_with(u".dll"))
        base.erase(base.size() - 4);
    return base;
}

std::vector<std::string> LibraryFolders()
{
    return SearchFolders();
}

std::string FindSharedObject(std::u16string_view requestedName)
{
    std::u16string base = BaseName(requestedName);
    if (base.empty())
        return {};
    std::string file = "lib" + ToUtf8(base) + ".so";
    std::error_code ec;
    for (const auto &folder : SearchFolders()) {
        std::filesystem::path path = std::filesystem::path(folder) / file;
        if (std::filesystem::is_regular_file(path, ec))
            return path.string();
    }
    return {};
}

void SetLibraryAbsent(std::u16string_view requestedName, bool absent)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    std::u16string key = FoldCase(FileName(requestedName));
    if (absent)
        state.absentLibraries.insert(key);
    else
        state.absentLibraries.erase(key);
}

void SetExportAbsent(std::u16string_view library, std::string_view exportName, bool absent)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    std::pair<std::u16string, std::string> key{BaseName(library), std::string(exportName)};
    if (absent)
        state.absentExports.insert(key);
    else
        state.absentExports.erase(key);
}

std::vector<std::u16string> Requests()
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    return state.requests;
}

void ClearRequests()
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.requests.clear();
}

unsigned LoadCount(std::u16string_view library)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *found = FindLibrary(state, BaseName(library));
    return found ? found->loadCount : 0;
}

unsigned RefCount(std::u16string_view library, Process &process)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *found = FindLibrary(state, BaseName(library));
    Loaded *loaded = found ? FindLoaded(Modules(state, process), found) : nullptr;
    return loaded ? loaded->refs : 0;
}

bool ThreadCallsDisabled(std::u16string_view library)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *found = FindLibrary(state, BaseName(library));
    return found && found->threadCallsDisabled;
}

void RegisterBuiltin(std::u16string_view name, std::map<std::string, void *> exports,
                     EntryPoint dllMain)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    std::u16string base = BaseName(name);
    auto &slot = state.builtins[base];
    if (!slot) {
        slot = std::make_unique<Library>();
        slot->base = base;
        slot->builtin = true;
    }
    slot->exports = std::move(exports);
    slot->entry = std::move(dllMain);
}

} // namespace hosted::loader

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

extern "C" {

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    std::u16string_view requested(lpLibFileName);
    state.requests.emplace_back(requested);
    std::u16string base = hosted::loader::BaseName(requested);
    Library *library = nullptr;
    if (!base.empty() && !state.absentLibraries.count(hosted::FoldCase(FileName(requested))))
        library = OpenSharedObject(state, requested, base);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    hosted::Process &process = hosted::CurrentProcess();
    if (Loaded *loaded = FindLoaded(Modules(state, process), library)) {
        ++loaded->refs;
        ++library->loadCount;
        return ToHandle(library);
    }
    // The library is in the process's list while its DllMain runs, as on
    // the device, so the entry point can look itself up.
    Modules(state, process).push_back({library, 1});
    if (!CallEntry(*library, DLL_PROCESS_ATTACH, nullptr)) {
        CallEntry(*library, DLL_PROCESS_DETACH, nullptr);
        Forget(Modules(state, process), library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    ++library->loadCount;
    return ToHandle(library);
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD)
{
    return LoadLibraryW(lpLibFileName);
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName)
{
    if (IsOrdinal(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return Bind(hModule, hosted::ToUtf8(lpProcName));
}

FARPROC GetProcAddressA(HMODULE hModule, LPCSTR lpProcName)
{
    if (IsOrdinal(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return Bind(hModule, lpProcName);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *library = FromHandle(state, hLibModule);
    auto &modules = Modules(state, hosted::CurrentProcess());
    Loaded *loaded = library ? FindLoaded(modules, library) : nullptr;
    if (!loaded) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--loaded->refs == 0) {
        CallEntry(*library, DLL_PROCESS_DETACH, nullptr);
        Forget(Modules(state, hosted::CurrentProcess()), library);
    }
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return reinterpret_cast<HMODULE>(&g_programImage);
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *library = FindLibrary(state, hosted::loader::BaseName(lpModuleName));
    if (!library || !FindLoaded(Modules(state, hosted::CurrentProcess()), library)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ToHandle(library);
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *library = FromHandle(state, hLibModule);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    library->threadCallsDisabled = true;
    return TRUE;
}

} // extern "C"
