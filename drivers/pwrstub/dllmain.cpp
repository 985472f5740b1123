// pwrstub's entry point and debug zones: nothing to set up per process, so thread notifications are turned off.
#include <windows.h>

DBGPARAM dpCurSettings = {
    TEXT("IAI"),
    {TEXT("Init"), TEXT("IOCtl"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Warnings"),
     TEXT("Errors")},
    // Init, Warnings and Errors.
    0xC001,
};

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
