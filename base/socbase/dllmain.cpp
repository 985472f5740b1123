// socbase's entry point: the register-map lock lives from process attach to detach.
#include <windows.h>

#include "socbase_state.h"

namespace {
hosted::ProcessLocal<SocbaseState> g_socbase;
}

SocbaseState &Socbase()
{
    return g_socbase.Get();
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    SocbaseState &state = Socbase();
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // The ready flag lets process detach delete the section only when attach initialized it;
        // every reason returns TRUE, so loading never fails here.
        InitializeCriticalSection(&state.regMapLock);
        state.regMapLockReady = true;
        // Only the process reasons are handled, so thread attach and detach calls are switched
        // off.
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        if (state.regMapLockReady) {
            DeleteCriticalSection(&state.regMapLock);
            state.regMapLockReady = false;
        }
        break;
    }
    return TRUE;
}
