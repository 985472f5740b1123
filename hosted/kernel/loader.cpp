// The hosted module loader: device DLL names to shared objects, per-process references and DllMain calls.
#include <winloader.h>
#include <winbase.h>

#include <hosted/debug.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/records.h>
#include <hosted/tempfolders.h>
#include <hosted/text.h>
#include <hosted/threads.h>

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

// A library known to the loader: a mapping of a shared object (never
// unmapped) or a built-in stand-in.  Records live for the whole run, so the
// record's address is the HMODULE in every process that loads it.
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
    // The mappings of each shared object: the file itself first, then the
    // instances mapped for further running copies of a program (see
    // LoadProgramImage).
    std::map<std::u16string, std::vector<std::unique_ptr<Library>>> sharedObjects;
    std::string copyFolder; // made for the first further instance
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

// Every instance of the library with that base name, the first one first
// (a built-in has one).
std::vector<Library *> Instances(State &state, std::u16string_view base)
{
    std::u16string key(base);
    if (auto it = state.builtins.find(key); it != state.builtins.end())
        return {it->second.get()};
    std::vector<Library *> instances;
    if (auto it = state.sharedObjects.find(key); it != state.sharedObjects.end())
        for (auto &library : it->second)
            instances.push_back(library.get());
    return instances;
}

Library *FindLibrary(State &state, std::u16string_view base)
{
    std::vector<Library *> instances = Instances(state, base);
    return instances.empty() ? nullptr : instances.front();
}

Library *FromHandle(State &state, HMODULE module)
{
    auto *library = reinterpret_cast<Library *>(module);
    for (auto &entry : state.builtins)
        if (entry.second.get() == library)
            return library;
    for (auto &entry : state.sharedObjects)
        for (auto &instance : entry.second)
            if (instance.get() == library)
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

// Maps the file as a further instance of the library with that base name.
Library *MapInstance(State &state, const std::string &path, const std::u16string &base)
{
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
    state.sharedObjects[base].push_back(std::move(library));
    return raw;
}

// The library's first instance, mapped from its file on first use.
Library *OpenSharedObject(State &state, std::u16string_view requested,
                          const std::u16string &base)
{
    if (Library *known = FindLibrary(state, base))
        return known;
    std::string path = hosted::loader::FindSharedObject(requested);
    return path.empty() ? nullptr : MapInstance(state, path, base);
}

// A further instance of a shared object: dlopen maps a file once, so the
// instance is a private copy of the file, which is mapped apart with static
// data of its own.  Its own dependencies are the ones already loaded.
Library *MapCopy(State &state, const Library &first)
{
    if (state.copyFolder.empty()) {
        state.copyFolder = hosted::MakeTemporaryFolder("modules");
        if (state.copyFolder.empty()) {
            hosted::debug::Write(u"LoadLibrary: no folder for a copy of a program\r\n");
            return nullptr;
        }
    }
    size_t instance = state.sharedObjects[first.base].size();
    std::string from = first.linkMap->l_name;
    std::filesystem::path copy = std::filesystem::path(state.copyFolder) /
                                 ("lib" + hosted::ToUtf8(first.base) + "." +
                                  std::to_string(instance) + ".so");
    std::error_code ec;
    if (!std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing,
                                    ec)) {
        hosted::debug::Write(hosted::Format(u"LoadLibrary: cannot copy %S: %S\r\n", from.c_str(),
                                            ec.message().c_str()));
        return nullptr;
    }
    return MapInstance(state, copy.string(), first.base);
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

// The instance of the library with that base name loaded in the process.
Library *LoadedInstance(State &state, std::u16string_view base, hosted::Process &process)
{
    auto &modules = Modules(state, process);
    for (Library *library : Instances(state, base))
        if (FindLoaded(modules, library))
            return library;
    return nullptr;
}

// Loaded in no process.  A process that ends keeps its libraries until its
// last thread has gone (the end hooks run then), so no thread still runs in
// an instance that is unused.
bool IsUnused(State &state, Library &library)
{
    for (auto &entry : state.processes)
        if (FindLoaded(entry.second, &library))
            return false;
    return true;
}

BOOL CallEntry(Library &library, DWORD reason, LPVOID reserved)
{
    if (!library.entry)
        return TRUE;
    return library.entry(reinterpret_cast<HINSTANCE>(&library), reason, reserved);
}

// At process end every library still loaded there is detached, newest
// first, with a non-NULL reserved argument as for a terminating process; a
// DllMain that ends its thread there ends only its own call.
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
        hosted::CallAtEnd(
            [&] { CallEntry(*loaded->library, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)); });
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

// The instance a program image runs on in the current process: the one it
// holds already, else one nobody uses, else a new one.
Library *ProgramInstance(State &state, Library &first)
{
    if (Library *own = LoadedInstance(state, first.base, hosted::CurrentProcess()))
        return own;
    if (first.builtin)
        return &first;
    for (Library *library : Instances(state, first.base))
        if (IsUnused(state, *library))
            return library;
    return MapCopy(state, first);
}

// LoadLibraryW, and with programImage LoadProgramImage.
HMODULE Load(LPCWSTR lpLibFileName, bool programImage)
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
    hosted::Process &process = hosted::CurrentProcess();
    if (library && programImage) {
        library = ProgramInstance(state, *library);
    } else if (library) {
        // A process running on a further instance of a program finds that one.
        if (Library *own = LoadedInstance(state, base, process))
            library = own;
    }
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    if (Loaded *loaded = FindLoaded(Modules(state, process), library)) {
        ++loaded->refs;
        ++library->loadCount;
        return ToHandle(library);
    }
    // The library is in the process's list while its DllMain runs, as on
    // the device, so the entry point can look itself up.
    Modules(state, process).push_back({library, 1});
    // A thread parked in the DllMain gives the loader's lock back; the
    // library stays in the process's list, and the process's end detaches
    // it, unless it was being detached already.
    bool detaching = false;
    hosted::UndoIfParked parked([&] {
        if (detaching)
            Forget(Modules(state, process), library);
        state.mutex.unlock();
    });
    if (!CallEntry(*library, DLL_PROCESS_ATTACH, nullptr)) {
        detaching = true;
        CallEntry(*library, DLL_PROCESS_DETACH, nullptr);
        Forget(Modules(state, process), library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    ++library->loadCount;
    return ToHandle(library);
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
    unsigned count = 0;
    for (Library *instance : Instances(state, BaseName(library)))
        count += instance->loadCount;
    return count;
}

unsigned RefCount(std::u16string_view library, Process &process)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *found = LoadedInstance(state, BaseName(library), process);
    Loaded *loaded = found ? FindLoaded(Modules(state, process), found) : nullptr;
    return loaded ? loaded->refs : 0;
}

unsigned InstanceCount(std::u16string_view library)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    return unsigned(Instances(state, BaseName(library)).size());
}

bool ThreadCallsDisabled(std::u16string_view library)
{
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    for (Library *instance : Instances(state, BaseName(library)))
        if (instance->threadCallsDisabled)
            return true;
    return false;
}

HMODULE LoadProgramImage(std::u16string_view name)
{
    std::u16string terminated(name);
    return Load(terminated.c_str(), true);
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
    return Load(lpLibFileName, false);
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
        // A thread parked in the DllMain gives the loader's lock back; the
        // library, detached already, leaves the process's list.
        hosted::Process &process = hosted::CurrentProcess();
        hosted::UndoIfParked parked([&] {
            Forget(Modules(state, process), library);
            state.mutex.unlock();
        });
        CallEntry(*library, DLL_PROCESS_DETACH, nullptr);
        Forget(Modules(state, process), library);
    }
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return reinterpret_cast<HMODULE>(&g_programImage);
    State &state = TheState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    Library *library =
        LoadedInstance(state, hosted::loader::BaseName(lpModuleName), hosted::CurrentProcess());
    if (!library) {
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
