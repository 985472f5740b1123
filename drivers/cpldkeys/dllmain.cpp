// cpldkeys's entry point and debug zones: nothing to set up per process, so thread notifications are turned off.
#include <windows.h>

DBGPARAM dpCurSettings = {
    TEXT("KBD"),
    {TEXT("Init"), TEXT("Scan"), TEXT("Keys"), TEXT("Power"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"),
     TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Undefined"), TEXT("Warnings"),
     TEXT("Errors")},
    // Init, Power, Warnings and Errors.
    0xC009,
};

extern "C" __declspec(dllexport) BOOL WINAPI KBD_DllEntry(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

// The loader enters every library through DllMain.
extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return KBD_DllEntry(instance, reason, reserved);
}
