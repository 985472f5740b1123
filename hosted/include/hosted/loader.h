// The hosted loader beyond the Win32 calls: program images with data per running copy, and test controls (absent libraries and exports, load records, built-in peer libraries).
#pragma once

#include <wintypes.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hosted {
class Process;
}

namespace hosted::loader {

// The base name a requested DLL name maps to: folder dropped, lowered,
// leading "k." and trailing ".dll" dropped ("\Windows\K.SocBase.DLL" ->
// "socbase").  The shared object is lib<base>.so.
std::u16string BaseName(std::u16string_view requestedName);

// The folders searched for shared objects, in order.
std::vector<std::string> LibraryFolders();

// The shared object a requested name resolves to (full path), or "" when no
// search folder holds it.
std::string FindSharedObject(std::u16string_view requestedName);

// Makes LoadLibrary of exactly this name (folder dropped, any case) fail
// with ERROR_MOD_NOT_FOUND: "k.socbase.dll" and "socbase.dll" are separate.
void SetLibraryAbsent(std::u16string_view requestedName, bool absent);

// Makes GetProcAddress of one export of a library fail with
// ERROR_PROC_NOT_FOUND.  library is any name mapping to the base name
// ("socbase", "socbase.dll"); exportName is exact.
void SetExportAbsent(std::u16string_view library, std::string_view exportName, bool absent);

// Every name LoadLibraryW/LoadLibraryExW was asked for, as given, in order
// (failed requests included); the latest entries only.
std::vector<std::u16string> Requests();
void ClearRequests();

// Successful LoadLibrary calls, in any process, that resolved to the
// library with this name's base name (any of its instances).
unsigned LoadCount(std::u16string_view library);

// References the process holds on the library (0: not loaded there).
unsigned RefCount(std::u16string_view library, Process &process);

// How many times the library's shared object is mapped: 1 once loaded,
// more while copies of a program run at once (see LoadProgramImage).
unsigned InstanceCount(std::u16string_view library);

// Loads a program's image into the current process, as LoadLibraryW does,
// with static data of the process's own, as a program has on the device:
// when another process holds the image or may still run threads in it, the
// process gets another instance of the shared object (a private copy of
// its file, mapped apart), the first one no process uses if there is one.
// An instance has its own HMODULE, DllMain calls and exports; in the
// process that holds it, GetModuleHandleW and LoadLibraryW of the name
// answer it.  The controls above apply to every instance.  Failures as
// for LoadLibraryW (ERROR_MOD_NOT_FOUND also when no copy can be made).
// A built-in has one instance.  Any other library is mapped once, its
// statics shared by the processes that load it: a library keeps
// per-process state in ProcessLocal.
HMODULE LoadProgramImage(std::u16string_view name);

// Did the library (any instance) call DisableThreadLibraryCalls?
bool ThreadCallsDisabled(std::u16string_view library);

// A library that exists without a shared object: a hosted peer stand-in
// ("pmicctl.dll").  name maps to a base name like any request; it is found
// before any shared object of that name.  dllMain (optional) gets the usual
// attach/detach calls.  Registering a name again replaces its exports and
// entry point for later binds.
using EntryPoint = std::function<BOOL(HINSTANCE, DWORD, LPVOID)>;
void RegisterBuiltin(std::u16string_view name, std::map<std::string, void *> exports,
                     EntryPoint dllMain = nullptr);

} // namespace hosted::loader
