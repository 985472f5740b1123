// GPIO edge detection (KernelIoControl 0x01013EBC): the adaptation layer hands the request to the board's GPIO model.
#include <windows.h>

#include <hosted/guard.h>
#include <hosted/oal.h>

#include "../board/gpio_model.h"

namespace hosted::oal {

namespace {

constexpr DWORD kIoctlGpioSetEdge = 0x01013EBC;

// Input: the GPIO number and the edges to detect (0 turns detection off).
struct EdgeRequest {
    DWORD gpio;
    DWORD flags;
};

BOOL GpioSetEdgeIoctl(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD returned)
{
    EdgeRequest request;
    if (!in || inSize < sizeof(request) || !SafeCopy(&request, in, sizeof(request)) ||
        request.gpio >= board::gpio::kPins) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto gpio = board::FindAs<board::GpioModel>("GPIO");
    if (!gpio) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return FALSE;
    }
    gpio->SetEdgeDetect(request.gpio, request.flags);
    if (returned)
        *returned = 0;
    return TRUE;
}

// Registered when the platform library is loaded, like the adaptation
// layer's other services.
const bool g_registered = [] {
    RegisterIoctl(kIoctlGpioSetEdge, GpioSetEdgeIoctl);
    return true;
}();

} // namespace

} // namespace hosted::oal
