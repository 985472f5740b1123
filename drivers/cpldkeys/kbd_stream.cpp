// CPLD keypad driver stream entries: start-up with its clean-up path, the end of the thread at unload, and the power entries that flag a resume.
#include "cpldkeys_internal.h"

#include <ceddk.h>
#include <pkfuncs.h>

#define KBD_API extern "C" __declspec(dllexport)

KbdDriver g_kbd;

namespace {

// What KBD_Init returns as the device context.
constexpr DWORD_PTR kDeviceContext = 1;

DWORD_PTR FailInit(DWORD error, const WCHAR *what)
{
    RETAILMSG(ZONE_ERROR, (TEXT("KBD: start failed (%s), error %u\r\n"), what, error));
    KbdCleanup();
    Kbd_ResetState();
    SetLastError(error);
    return 0;
}

// The SYSINTR of the key interrupt; FALSE when the adaptation layer has none.
BOOL RequestSysIntr(void)
{
    DWORD irq = g_kbd.settings.irq;
    DWORD sysIntr = SYSINTR_UNDEFINED;
    if (!KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, sizeof(irq), &sysIntr, sizeof(sysIntr),
                         nullptr))
        return FALSE;
    g_kbd.sysIntr = sysIntr;
    return TRUE;
}

} // namespace

void Kbd_ResetState(void)
{
    g_kbd = KbdDriver{};
}

void KbdCleanup(void)
{
    if (g_kbd.keys) {
        MmUnmapIoSpace(const_cast<BYTE *>(g_kbd.keys), KBD_IO_WINDOW);
        g_kbd.keys = nullptr;
    }
    HANDLE *events[] = {&g_kbd.backlightEvent, &g_kbd.shiftEvent, &g_kbd.stopEvent};
    for (HANDLE *event : events) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    if (g_kbd.interruptEvent) {
        InterruptDisable(g_kbd.sysIntr);
        CloseHandle(g_kbd.interruptEvent);
        g_kbd.interruptEvent = nullptr;
    }
    if (g_kbd.wakeEnabled) {
        KernelIoControl(IOCTL_HAL_DISABLE_WAKE, &g_kbd.sysIntr, sizeof(g_kbd.sysIntr), nullptr, 0,
                        nullptr);
        g_kbd.wakeEnabled = FALSE;
    }
    if (g_kbd.sysIntr != SYSINTR_UNDEFINED) {
        KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &g_kbd.sysIntr, sizeof(g_kbd.sysIntr), nullptr,
                        0, nullptr);
        g_kbd.sysIntr = SYSINTR_UNDEFINED;
    }
}

KBD_API DWORD_PTR KBD_Init(LPCWSTR context, LPCVOID)
{
    if (g_kbd.initialised) {
        RETAILMSG(ZONE_WARNING, (TEXT("KBD: already running\r\n")));
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return 0;
    }
    Kbd_ResetState();
    KbdSettings &s = g_kbd.settings;
    s.maxKeysActive = 3;
    s.mute = 0;
    s.ignoreWakeKey = 0;
    KbdReadSettings();

    // Consumers outside the system; the keys work without them.
    g_kbd.backlightEvent = CreateEventW(nullptr, FALSE, FALSE, TEXT("TurnBackLightOn"));
    g_kbd.shiftEvent = CreateEventW(nullptr, FALSE, FALSE, TEXT("KeyBoardShiftEvent"));

    bool scanning = s.useXScaleKeypad == KBD_SCAN_CPLD_KEYS;
    if (scanning && !s.ioBase)
        return FailInit(ERROR_INVALID_PARAMETER, TEXT("no IoBase for the key registers"));
    if (s.ioBase) {
        PHYSICAL_ADDRESS base = {};
        base.LowPart = s.ioBase;
        g_kbd.keys = static_cast<volatile BYTE *>(MmMapIoSpace(base, KBD_IO_WINDOW, FALSE));
        if (!g_kbd.keys)
            return FailInit(ERROR_NOT_ENOUGH_MEMORY, TEXT("key registers not mapped"));
    }
    if (!RequestSysIntr())
        return FailInit(GetLastError(), TEXT("no SYSINTR for Irq"));
    g_kbd.interruptEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_kbd.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_kbd.interruptEvent || !g_kbd.stopEvent)
        return FailInit(GetLastError(), TEXT("no interrupt event"));
    if (!InterruptInitialize(g_kbd.sysIntr, g_kbd.interruptEvent, nullptr, 0))
        return FailInit(GetLastError(), TEXT("interrupt not initialised"));
    g_kbd.run = 1;
    g_kbd.thread = CreateThread(nullptr, 0, KbdThread, nullptr, 0, nullptr);
    if (!g_kbd.thread)
        return FailInit(GetLastError(), TEXT("no thread"));
    CeSetThreadPriority(g_kbd.thread, int(s.priority256));

    g_kbd.initialised = TRUE;
    // A key press may wake the device.
    g_kbd.wakeEnabled = KernelIoControl(IOCTL_HAL_ENABLE_WAKE, &g_kbd.sysIntr,
                                        sizeof(g_kbd.sysIntr), nullptr, 0, nullptr);
    RETAILMSG(ZONE_INIT, (TEXT("KBD: running on Irq %u (SYSINTR %u), keys at 0x%08X\r\n"), s.irq,
                          g_kbd.sysIntr, s.ioBase));
    return kDeviceContext;
}

KBD_API BOOL KBD_Deinit(DWORD_PTR)
{
    if (!g_kbd.thread)
        return TRUE;
    // The thread ends its pass and ends; what it used is released only once
    // it has, so the stop signals never reach a closed event or a SYSINTR
    // given back.  The driver may then be started again.
    InterlockedExchange(&g_kbd.run, 0);
    SetEvent(g_kbd.stopEvent);
    SetInterruptEvent(g_kbd.sysIntr);
    WaitForSingleObject(g_kbd.thread, INFINITE);
    CloseHandle(g_kbd.thread);
    KbdCleanup();
    Kbd_ResetState();
    RETAILMSG(ZONE_INIT, (TEXT("KBD: stopped\r\n")));
    return TRUE;
}

KBD_API void KBD_PowerDown(DWORD_PTR)
{
    InterlockedExchange(&g_kbd.resume, 1);
}

KBD_API void KBD_PowerUp(DWORD_PTR)
{
    InterlockedExchange(&g_kbd.resume, 1);
    SetInterruptEvent(g_kbd.sysIntr);
}

// The device has no handles, no data path and no I/O-control codes.
KBD_API DWORD_PTR KBD_Open(DWORD_PTR, DWORD, DWORD)
{
    return 0;
}

KBD_API BOOL KBD_Close(DWORD_PTR)
{
    return TRUE;
}

KBD_API DWORD KBD_Read(DWORD_PTR, LPVOID, DWORD)
{
    return 0;
}

KBD_API DWORD KBD_Write(DWORD_PTR, LPCVOID, DWORD)
{
    return 0;
}

KBD_API BOOL KBD_IOControl(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD)
{
    return TRUE;
}
