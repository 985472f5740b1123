// Frame processing and driver control of the colour engine: one frame from memory to memory through the unit, and a value for the driver's ICR control.
#include "icr_engine_internal.h"
#include "icr_os.h"

namespace {

// What each source format selects: the conversion to load and the format
// class the driver is told.
struct SourceFormat {
    DWORD cscType;
    DWORD formatClass;
};
constexpr SourceFormat kSourceFormats[] = {
    {5, 0}, // RGB
    {5, 1},
    {7, 0}, // red and blue swapped
    {7, 1},
    {9, 0}, // channels rotated
};
constexpr INT32 kSourceFormatCount = sizeof kSourceFormats / sizeof kSourceFormats[0];

// The driver's records carry sizes and positions in 16 bits.
constexpr INT32 kMaxField = 0xFFFF;

bool SizeFits(const IcrFrameDesc &frame)
{
    return frame.width > 0 && frame.width <= kMaxField && frame.height > 0 && frame.height <= kMaxField;
}

bool PositionFits(INT32 value)
{
    return value >= 0 && value <= kMaxField;
}

} // namespace

IcrResult IcrFrameProcess(IcrContext *context, DWORD srcAddress, const IcrFrameDesc *src, DWORD dstAddress,
                          const IcrFrameDesc *dst, INT32 x, INT32 y, DWORD *out)
{
    if (!context || srcAddress == 0 || !src || dstAddress == 0 || !dst || !out || src->format < 0 ||
        src->format >= kSourceFormatCount || !SizeFits(*src) || (dst->format != 0 && dst->format != 1) ||
        !SizeFits(*dst) || !PositionFits(x) || !PositionFits(y)) {
        return ICR_ERR_BAD_PARAM;
    }
    const SourceFormat &format = kSourceFormats[src->format];
    IcrSurfaceDesc source = {srcAddress, static_cast<WORD>(src->width), static_cast<WORD>(src->height),
                             format.formatClass};
    ICR_STEP(IcrCscSelect(&context->model, context->instance, format.cscType));
    ICR_STEP(IcrCscCommit(&context->model, context->instance));
    IcrDestDesc destination = {
        {dstAddress, static_cast<WORD>(dst->width), static_cast<WORD>(dst->height), dst->format != 0 ? 1u : 0u},
        static_cast<WORD>(x),
        static_cast<WORD>(y)};
    if (IcrDrvProcess(context->driverHandle, &source, &destination, out) != ICR_DRV_DONE) {
        return ICR_ERR_DRIVER;
    }
    return ICR_OK;
}

IcrResult IcrControlSet(IcrContext *context, DWORD value)
{
    if (!context) {
        return ICR_ERR_BAD_PARAM;
    }
    if (IcrDrvControl(context->driverHandle, value, 0, &context->driverHandle) != ICR_DRV_DONE) {
        return ICR_ERR_DRIVER;
    }
    return ICR_OK;
}
