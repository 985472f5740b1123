// Exports of the pin service: module pin groups, GPIO hand-over of the GPIO-table pins, and the entry point.
#include <windows.h>

#include <hosted/process.h>

#include <optional>

#include "ctxclient.h"
#include "pinmux_hw.h"
#include "pinmux_tables.h"

namespace {

// The key a module-map row gets when its pin is removed from its group.
constexpr PmxModuleKey kRemovedKey = -1;

// A GPIO's interrupt number is its number plus this.
constexpr DWORD kGpioIrqBase = 70;

// Where a GPIO-table pin stands.
enum class GpioMode {
    Untouched, // as at start: usable as a GPIO, no pad value saved
    Gpio,      // set to GPIO mode; savedMfpr holds the pad's function setting
    Function,  // handed back to its function: not usable as a GPIO
};

struct GpioPinState {
    GpioMode mode = GpioMode::Untouched;
    DWORD savedMfpr = 0;
};

// A library's data lives once per process: the module map's keys (which
// PMX_RemoveClientMapping changes) and the GPIO pins' states.
struct PinmuxState {
    PmxModuleKey keys[kModulePinCount];
    GpioPinState gpio[kGpioCount];

    PinmuxState()
    {
        for (DWORD i = 0; i < kModulePinCount; ++i)
            keys[i] = g_modulePins[i].key;
    }
};

hosted::ProcessLocal<PinmuxState> g_state;

PinmuxState &State()
{
    return g_state.Get();
}

// The register blocks through the socbase stub; NULL (with the error set)
// when a block cannot be mapped.
PVOID Block(PeripheralId id)
{
    PVOID base = CtxClient_GetRegAddr2(id, 0);
    if (!base)
        SetLastError(ERROR_DEV_NOT_EXIST);
    return base;
}

// The two blocks a GPIO hand-over touches, or nothing when either cannot be
// mapped.
struct HandOverBlocks {
    pmx::MfprBlock mfpr;
    pmx::GpioBlock gpio;
};

std::optional<HandOverBlocks> MapHandOverBlocks()
{
    PVOID mfpr = Block(PXA_PERIPH_MFPR);
    PVOID gpio = mfpr ? Block(PXA_PERIPH_GPIO) : nullptr;
    if (!gpio)
        return std::nullopt;
    return HandOverBlocks{pmx::MfprBlock(mfpr), pmx::GpioBlock(gpio)};
}

bool ValidGpioIndex(PmxGpioIndex index)
{
    if (index < kGpioCount)
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// A GPIO pin is usable until it is handed back to its function.
bool UsableGpio(PmxGpioIndex index)
{
    if (!ValidGpioIndex(index))
        return false;
    if (State().gpio[index].mode != GpioMode::Function)
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

} // namespace

extern "C" __declspec(dllexport) BOOL PMX_ActivateModulePins(PmxModuleKey key, BOOL on)
{
    PinmuxState &state = State();
    DWORD first = 0;
    if (key != kRemovedKey) {
        while (first < kModulePinCount && state.keys[first] != key)
            ++first;
    }
    if (key == kRemovedKey || first == kModulePinCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PVOID base = Block(PXA_PERIPH_MFPR);
    if (!base)
        return FALSE;
    pmx::MfprBlock mfpr(base);
    // A group's rows are contiguous; a removed pin ends the run.
    for (DWORD row = first; row < kModulePinCount && state.keys[row] == key; ++row)
        mfpr.Program(g_pinTable[g_modulePins[row].pin], on != FALSE);
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL PMX_SetPinToGpio(PmxGpioIndex index, BOOL setEdge)
{
    if (!ValidGpioIndex(index))
        return FALSE;
    const GpioRow &row = g_gpioTable[index];
    const PinRow &pin = g_pinTable[row.pin];
    if (pin.gpioAf == PMX_UNSET) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::optional<HandOverBlocks> blocks = MapHandOverBlocks();
    if (!blocks)
        return FALSE;
    const pmx::MfprBlock &mfpr = blocks->mfpr;
    const pmx::GpioBlock &gpio = blocks->gpio;

    // The pad's function setting is saved once: a pin already in GPIO mode
    // keeps the value saved when it left its function.
    GpioPinState &pinState = State().gpio[index];
    if (pinState.mode != GpioMode::Gpio) {
        pinState.savedMfpr = mfpr.Read(pin.mfprOffset);
        pinState.mode = GpioMode::Gpio;
    }
    mfpr.SetAf(pin.mfprOffset, pin.gpioAf);
    if (setEdge)
        mfpr.SetEdge(pin.mfprOffset, row.edge);
    mfpr.SetPull(pin.mfprOffset, row.pull);

    const bool output = row.dirOut == 1;
    gpio.SetDirection(row.gpio, output);
    if (output)
        gpio.Drive(row.gpio, row.initLevel == 1);
    else if (row.edgeFlags & 3)
        pmx::RequestEdge(row.gpio, row.edgeFlags);
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL PMX_SetPinToAFn(PmxGpioIndex index)
{
    if (!ValidGpioIndex(index))
        return FALSE;
    const GpioRow &row = g_gpioTable[index];
    const PinRow &pin = g_pinTable[row.pin];
    std::optional<HandOverBlocks> blocks = MapHandOverBlocks();
    if (!blocks)
        return FALSE;
    const pmx::MfprBlock &mfpr = blocks->mfpr;
    const pmx::GpioBlock &gpio = blocks->gpio;

    gpio.SetDirection(row.gpio, false);
    gpio.Drive(row.gpio, false);
    pmx::RequestEdge(row.gpio, 0);
    // Only a value saved by PMX_SetPinToGpio is put back; a pin that never
    // left its function keeps its pad as it is.
    GpioPinState &pinState = State().gpio[index];
    if (pinState.mode == GpioMode::Gpio)
        mfpr.Write(pin.mfprOffset, pmx::kMfprWritable, pinState.savedMfpr);
    pinState.mode = GpioMode::Function;
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL PMX_ActivateGpio(PmxGpioIndex index, BOOL active)
{
    if (!UsableGpio(index))
        return FALSE;
    const GpioRow &row = g_gpioTable[index];
    if (row.dirOut != 1)
        return TRUE;
    PVOID base = Block(PXA_PERIPH_GPIO);
    if (!base)
        return FALSE;
    // Active drives the active level, inactive the other one.
    bool high = (row.activeLevel == 1 && active) || (row.activeLevel == 0 && !active);
    pmx::GpioBlock(base).Drive(row.gpio, high);
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL PMX_IsGpioActive(PmxGpioIndex index)
{
    if (!UsableGpio(index))
        return FALSE;
    PVOID base = Block(PXA_PERIPH_GPIO);
    if (!base)
        return FALSE;
    const GpioRow &row = g_gpioTable[index];
    return pmx::GpioBlock(base).Level(row.gpio) == row.activeLevel;
}

extern "C" __declspec(dllexport) DWORD PMX_GetPinGpioIRQ(PmxGpioIndex index)
{
    if (!ValidGpioIndex(index))
        return PMX_NO_IRQ;
    return g_gpioTable[index].gpio + kGpioIrqBase;
}

extern "C" __declspec(dllexport) void PMX_RemoveClientMapping(PmxPinId pin)
{
    PinmuxState &state = State();
    for (DWORD row = 0; row < kModulePinCount; ++row) {
        if (g_modulePins[row].pin == pin)
            state.keys[row] = kRemovedKey;
    }
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
