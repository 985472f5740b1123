// The CE module loader interface: LoadLibrary, GetProcAddress, FreeLibrary and DLL entry-point reasons.
#pragma once

#include <wintypes.h>
#include <winerror.h>

// DllMain reasons.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// LoadLibraryExW flags (accepted; a hosted library is always loaded whole).
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

// A DLL's entry point, exported by name as "DllMain".
typedef BOOL (*PFN_DLLMAIN)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

extern "C" {

// Loads a library into the current simulated process.  A device name
// ("socbase.dll", "k.socbase.dll", "\Windows\socbase.dll", any case) maps to
// the shared object lib<base>.so: the folder is dropped, the name lowered, a
// leading "k." (the kernel-mode copy) and a trailing ".dll" dropped.  The
// folders of PXA_LIBRARY_PATH (colon-separated) are searched first, then the
// build's library folder; a library registered as built-in is found without
// a shared object.  The first load into a process calls DllMain with
// DLL_PROCESS_ATTACH; each load adds a reference.  The HMODULE names the
// library in every process (a program's image, loaded by the program runner,
// has an instance per running copy: see hosted::loader::LoadProgramImage).
// Failures: NULL with ERROR_MOD_NOT_FOUND (not found), ERROR_DLL_INIT_FAILED
// (DllMain returned FALSE; it is then called with DLL_PROCESS_DETACH and the
// library is not loaded) or ERROR_INVALID_PARAMETER (NULL name).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// Binds an export by its exact (case-sensitive) name.  Failures: NULL with
// ERROR_PROC_NOT_FOUND, or ERROR_INVALID_HANDLE for a value that names no
// library.  As on CE, GetProcAddress is the wide form.
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
FARPROC GetProcAddressA(HMODULE hModule, LPCSTR lpProcName);

// Drops one reference of the current process; the last one calls DllMain
// with DLL_PROCESS_DETACH.  The shared object stays mapped.  A module not
// loaded in the current process: FALSE with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE hLibModule);

// The module of that name loaded in the current process (no reference is
// added), else NULL with ERROR_MOD_NOT_FOUND.  NULL names the process's own
// program image, a value no library has.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// Recorded only: the hosted loader sends no thread notifications.  FALSE
// with ERROR_INVALID_HANDLE for a value that names no library.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

} // extern "C"

#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetProcAddress GetProcAddressW
#define GetModuleHandle GetModuleHandleW
