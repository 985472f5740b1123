// The display driver's video overlay: start, stop and update with the 64-byte overlay block.
#include "display_internal.h"

namespace hosted::display {
namespace {

// The driver's overlay escape numbers.
constexpr int kStart = 100401;
constexpr int kStop = 100402;
constexpr int kUpdate = 100403;

constexpr int kBlockWords = 16;
constexpr int kBlockBytes = kBlockWords * sizeof(uint32_t);

OverlayState &TheOverlay()
{
    static OverlayState overlay;
    return overlay;
}

void TakeBlock(const EscapeCall &call)
{
    OverlayState &overlay = TheOverlay();
    overlay.block.resize(kBlockWords);
    std::memcpy(overlay.block.data(), call.record.input.data(), kBlockBytes);
}

// A start shows the overlay anew, also over one already shown.
int OnStart(EscapeCall &call)
{
    if (!Fits(call, kBlockBytes, 0)) {
        return kBadCall;
    }
    TakeBlock(call);
    TheOverlay().shown = true;
    return 1;
}

int OnStop(EscapeCall &call)
{
    if (!Fits(call, kBlockBytes, 0)) {
        return kBadCall;
    }
    TheOverlay().shown = false;
    return 1;
}

// Only an overlay that is shown can be moved.
int OnUpdate(EscapeCall &call)
{
    if (!Fits(call, kBlockBytes, 0)) {
        return kBadCall;
    }
    if (!TheOverlay().shown) {
        return 0;
    }
    TakeBlock(call);
    return 1;
}

constexpr EscapeEntry kOverlayEscapes[] = {
    {kStart, OnStart},
    {kStop, OnStop},
    {kUpdate, OnUpdate},
};

} // namespace

std::span<const EscapeEntry> OverlayEscapes()
{
    return kOverlayEscapes;
}

void ResetOverlay()
{
    TheOverlay() = OverlayState{};
}

OverlayState Overlay()
{
    std::lock_guard guard(DriverLock());
    return TheOverlay();
}

} // namespace hosted::display
