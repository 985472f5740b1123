// The colour engine's API: open and close, view-mode slots, the setters and getters in user scale, and applying a view mode through the register model.
#include "icr_engine_internal.h"
#include "icr_os.h"

#include <cstring>

namespace {

// The auxiliary block's configuration at open: off, strength A 1, B 1.0.
constexpr IcrAuxConfig kOpenAuxConfig = {0, 0, 2048, 4095, {110, 140, 90, 160}, 0, 255, 10, 1};
constexpr DWORD kOpenCscType = 5;     // RGB to YCbCr
constexpr INT32 kOpenAdjustMode = 1;  // YCbCr to RGB

// ---------------------------------------------------------------------------
// User scale to register-model units
// ---------------------------------------------------------------------------

FLOAT MapContrast(INT32 contrast)
{
    // Unlike brightness, the mapped contrast stays a float, so fractional steps reach
    // IcrAdjustContrast.
    return IcrMapRange(-127, 128, 0, static_cast<FLOAT>(contrast), 0, 16, 10);
}

SHORT MapBrightness(INT32 brightness)
{
    // The float result is first cast to INT32, which truncates toward zero, and then narrowed to
    // SHORT. The -400 and 400 bounds given to the map fit a SHORT.
    return static_cast<SHORT>(static_cast<INT32>(IcrMapRange(-127, 128, 0, static_cast<FLOAT>(brightness), -400, 400, 0)));
}

// The hue scale is the same on both sides (0..360 degrees), so the angle is
// handed on as it stands: through the single-precision map some whole
// degrees come out a hair low and would truncate to the degree below.
SHORT MapHue(INT32 degrees)
{
    return static_cast<SHORT>(degrees);
}

FLOAT MapTone(INT32 kelvin)
{
    return IcrMapRange(4000, 10000, 6500, static_cast<FLOAT>(kelvin), 4000, 10000, 6500);
}

// ---------------------------------------------------------------------------
// Record checks
// ---------------------------------------------------------------------------

struct Range {
    INT32 low;
    INT32 high;

    // Both ends are included: kHueRange holds 0 and 360, and kToneRange holds 4000 and 10000.
    bool Holds(INT32 value) const
    {
        return value >= low && value <= high;
    }
};

// The dialog in colortune.cpp clamps its edits to these same bounds before calling the setters, so
// a clamped value always passes the range check.
constexpr Range kLevelRange = {-127, 128}; // contrast, brightness, saturation
constexpr Range kHueRange = {0, 360};
constexpr Range kToneRange = {4000, 10000};
constexpr Range kShiftRange = {0, 30};
constexpr Range kGainRange = {0, 255};

bool SegmentsValid(const IcrViewModeRecord &record)
{
    // The first bound must be exactly 0. Bounds 0, 60, 120 pass, but 10, 60, 120 fail here even
    // though each value lies in 0..360.
    if (record.hueBound[0] != 0) {
        return false;
    }
    for (int i = 0; i < ICR_RECORD_SEGMENTS; ++i) {
        // Bounds must not decrease, but equal neighbours are allowed. For example, 0, 90, 90, 180
        // passes, while 0, 180, 90 fails at the third entry.
        if (!kHueRange.Holds(record.hueBound[i]) || (i > 0 && record.hueBound[i] < record.hueBound[i - 1]) ||
            !kShiftRange.Holds(record.hueShift[i]) || !kGainRange.Holds(record.hueGain[i])) {
            return false;
        }
    }
    // Every entry past the first ICR_RECORD_SEGMENTS must be zero in bound, shift and gain.
    for (int i = ICR_RECORD_SEGMENTS; i < ICR_SEGMENTS; ++i) {
        if (record.hueBound[i] != 0 || record.hueShift[i] != 0 || record.hueGain[i] != 0) {
            return false;
        }
    }
    return true;
}

bool RecordValid(const IcrViewModeRecord &record)
{
    return kLevelRange.Holds(record.contrast) && kLevelRange.Holds(record.brightness) &&
           kHueRange.Holds(record.hue) && kLevelRange.Holds(record.saturation) && kToneRange.Holds(record.tone) &&
           SegmentsValid(record);
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

void CopyViewMode(IcrViewModeRecord *to, const IcrViewModeRecord *from)
{
    // Copies the whole record, including the matrix and the segments. The two slots must differ;
    // Set ensures this by copying only when the current mode is not the custom one.
    std::memcpy(to, from, sizeof *to);
}

IcrResult CommitMatrix(IcrContext *context)
{
    // Every push except PushHueSegments ends with this commit, and so does IcrApplyViewMode.
    return IcrMapStatus(IcrMatrixCommit(&context->model, context->instance));
}

// Pushes the custom slot's new value to the unit.
using Push = IcrResult (*)(IcrContext *context, INT32 value);

// The field a setter edits, the values it accepts (none: any) and its push.
struct Setting {
    INT32 IcrViewModeRecord::*field;
    // This is null for the two flags, so any INT32 is stored as given. A flesh tone of 5 stays 5,
    // while the gamut push only tests the value against 0.
    const Range *range;
    Push push;
};

IcrResult Set(IcrContext *context, const Setting &setting, INT32 value)
{
    if (!context || (setting.range && !setting.range->Holds(value))) {
        return ICR_ERR_BAD_PARAM;
    }
    // The first setter after a preset starts the custom slot from that preset. With mode 3 active,
    // slot 3 is copied into the custom slot and the mode switches. The values not being set
    // therefore keep what was last applied.
    if (context->mode != ICR_VIEW_MODE_CUSTOM) {
        CopyViewMode(&context->slots[ICR_VIEW_MODE_CUSTOM], &context->slots[context->mode]);
        context->mode = ICR_VIEW_MODE_CUSTOM;
    }
    // The field is written before the push, so PushHueSegments, which ignores its value argument,
    // rebuilds with the new value in the slot. A failing push still leaves the new value stored
    // and the mode set to custom.
    context->slots[ICR_VIEW_MODE_CUSTOM].*setting.field = value;
    return setting.push(context, value);
}

// Get reads the current mode's slot, so after a preset is applied the getters report that preset's
// values rather than the custom slot's.
IcrResult Get(IcrContext *context, INT32 IcrViewModeRecord::*field, INT32 *out)
{
    if (!context || !out) {
        return ICR_ERR_BAD_PARAM;
    }
    *out = context->slots[context->mode].*field;
    return ICR_OK;
}

IcrResult PushContrast(IcrContext *context, INT32 value)
{
    ICR_STEP(IcrAdjustContrast(&context->model, context->instance, MapContrast(value)));
    return CommitMatrix(context);
}

IcrResult PushBrightness(IcrContext *context, INT32 value)
{
    ICR_STEP(IcrAdjustBrightness(&context->model, context->instance, MapBrightness(value)));
    return CommitMatrix(context);
}

IcrResult PushHue(IcrContext *context, INT32 value)
{
    ICR_STEP(IcrAdjustHue(&context->model, context->instance, MapHue(value)));
    return CommitMatrix(context);
}

IcrResult PushTone(IcrContext *context, INT32 value)
{
    ICR_STEP(IcrAdjustTone(&context->model, context->instance, MapTone(value)));
    return CommitMatrix(context);
}

// Saturation and flesh-tone protection act through the hue segments.
IcrResult PushHueSegments(IcrContext *context, INT32)
{
    // The value is ignored. The rebuild receives only the context, whose custom slot Set has just
    // updated, and no matrix commit follows.
    return IcrMapStatus(IcrBuildHueSegments(context));
}

// Gamut compression is bit 0 of the colour-adjust control byte.
IcrResult PushGamut(IcrContext *context, INT32 value)
{
    // Any nonzero value turns the bit on.
    ICR_STEP(IcrControlBit0Set(&context->model, context->instance, value != 0));
    return CommitMatrix(context);
}

constexpr Setting kContrast = {&IcrViewModeRecord::contrast, &kLevelRange, PushContrast};
constexpr Setting kBrightness = {&IcrViewModeRecord::brightness, &kLevelRange, PushBrightness};
constexpr Setting kSaturation = {&IcrViewModeRecord::saturation, &kLevelRange, PushHueSegments};
constexpr Setting kHue = {&IcrViewModeRecord::hue, &kHueRange, PushHue};
constexpr Setting kTone = {&IcrViewModeRecord::tone, &kToneRange, PushTone};
constexpr Setting kFleshTone = {&IcrViewModeRecord::fleshTone, nullptr, PushHueSegments};
constexpr Setting kGamut = {&IcrViewModeRecord::gamutCompress, nullptr, PushGamut};

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

// Prepares the register model for the standard view mode; sends nothing.
IcrResult SetUpModel(IcrContext *context)
{
    IcrModel *model = &context->model;
    DWORD instance = context->instance;
    ICR_STEP(IcrModelInit(model, instance));
    ICR_STEP(IcrCscSelect(model, instance, kOpenCscType));
    ICR_STEP(IcrAuxConfigSet(model, instance, &kOpenAuxConfig));
    ICR_STEP(IcrHueBit0Set(model, instance, 1));
    ICR_STEP(IcrHueBit1Set(model, instance, 1));
    return IcrMapStatus(IcrAdjustModeSet(model, instance, kOpenAdjustMode));
}

} // namespace

// ---------------------------------------------------------------------------
// Status mapping and applying a view mode
// ---------------------------------------------------------------------------

IcrResult IcrMapStatus(DWORD status)
{
    // Only the low six bits select the result. 0x41 gives 1, ICR_ERR_BAD_PARAM; 0x49 gives 9,
    // ICR_ERR_DRIVER; 0x40 gives 0, ICR_OK. Any other value, such as 2, gives ICR_ERR_MODEL.
    switch (status & 0x3F) {
    case 0:
        return ICR_OK;
    case 1:
        return ICR_ERR_BAD_PARAM;
    case 9:
        return ICR_ERR_DRIVER;
    default:
        return ICR_ERR_MODEL;
    }
}

IcrResult IcrApplyViewMode(IcrContext *context)
{
    // This applies whichever slot context->mode names, so callers must set the mode first.
    const IcrViewModeRecord &record = context->slots[context->mode];
    IcrModel *model = &context->model;
    DWORD instance = context->instance;
    ICR_STEP(IcrAdjustContrast(model, instance, MapContrast(record.contrast)));
    ICR_STEP(IcrAdjustBrightness(model, instance, MapBrightness(record.brightness)));
    ICR_STEP(IcrAdjustHue(model, instance, MapHue(record.hue)));
    ICR_STEP(IcrAdjustTone(model, instance, MapTone(record.tone)));
    ICR_STEP(IcrPresetMatrixSet(model, instance, &record.matrix[0][0]));
    DWORD gamut = record.gamutCompress != 0;
    ICR_STEP(IcrControlBit0Set(model, instance, gamut));
    ICR_STEP(IcrControlBit1Set(model, instance, gamut));
    // The hue segments are rebuilt after the adjustments and before both commits. The rebuild
    // receives only the context, so it works from the slot already selected by context->mode.
    if (IcrResult result = IcrBuildHueSegments(context)) {
        return result;
    }
    ICR_STEP(IcrCscCommit(model, instance));
    return CommitMatrix(context);
}

// ---------------------------------------------------------------------------
// API
// ---------------------------------------------------------------------------

IcrResult IcrOpen(DWORD instance, DWORD openValue, IcrContext **out)
{
    if (!out || !IcrInstanceValid(instance)) {
        return ICR_ERR_BAD_PARAM;
    }
    auto *context = static_cast<IcrContext *>(IcrAlloc(sizeof(IcrContext)));
    if (!context) {
        return ICR_ERR_NO_MEMORY;
    }
    // Zeroing leaves every slot empty and every defined flag at 0. Until IcrViewModeDefine adds
    // more, only the custom and standard slots set below can be selected with IcrViewModeSet.
    std::memset(context, 0, sizeof *context);
    context->instance = 0;
    context->driverHandle = IcrDrvOpen(openValue);
    if (context->driverHandle == 0) {
        IcrFree(context);
        *out = nullptr;
        return ICR_ERR_DRIVER;
    }
    IcrResult result = SetUpModel(context);
    if (result == ICR_OK) {
        context->model.driverHandle = context->driverHandle;
        CopyViewMode(&context->slots[ICR_VIEW_MODE_CUSTOM], &kIcrStandardViewMode);
        CopyViewMode(&context->slots[ICR_VIEW_MODE_STANDARD], &kIcrStandardViewMode);
        context->defined[ICR_VIEW_MODE_CUSTOM] = 1;
        context->defined[ICR_VIEW_MODE_STANDARD] = 1;
        context->mode = ICR_VIEW_MODE_STANDARD;
        context->applyFailed = 0;
        // The standard mode is sent to the unit before the context is handed out. If that fails,
        // the driver is closed and the caller receives no context.
        result = IcrMapStatus(IcrApplyViewMode(context));
    }
    if (result != ICR_OK) {
        IcrDrvClose(context->driverHandle);
        IcrFree(context);
        *out = nullptr;
        return result;
    }
    *out = context;
    return ICR_OK;
}

IcrResult IcrClose(IcrContext *context)
{
    if (!context) {
        return ICR_ERR_BAD_PARAM;
    }
    // Only the model's close status is returned. The driver is closed and the context freed
    // whatever that status is, so the pointer is dead after any call with a non-null context.
    IcrResult result = IcrMapStatus(IcrModelClose(&context->model, context->instance));
    IcrDrvClose(context->driverHandle);
    IcrFree(context);
    return result;
}

IcrResult IcrViewModeDefine(IcrContext *context, INT32 index, const IcrViewModeRecord *record)
{
    // Index 0 is refused, so this call never fills the custom slot. Indexes 1 to ICR_VIEW_MODES -
    // 1 can be redefined any number of times.
    if (!context || index < 1 || index >= ICR_VIEW_MODES || !record || !RecordValid(*record)) {
        return ICR_ERR_BAD_PARAM;
    }
    // Defining only stores the record; nothing reaches the unit until IcrViewModeSet applies it.
    // If the current mode is redefined, a call with that same index does not resend it.
    CopyViewMode(&context->slots[index], record);
    context->defined[index] = 1;
    return ICR_OK;
}

IcrResult IcrViewModeSet(IcrContext *context, INT32 index)
{
    if (!context || index < 0 || index >= ICR_VIEW_MODES || !context->defined[index]) {
        return ICR_ERR_BAD_PARAM;
    }
    // Asking for the mode already in use does nothing, unless the last apply failed; in that case
    // the same index retries the full apply.
    if (static_cast<DWORD>(index) == context->mode && !context->applyFailed) {
        return ICR_OK;
    }
    // The mode changes before the apply, so a failing apply still leaves the context in the new
    // mode with applyFailed set. Only a refused argument leaves the mode as it was.
    context->mode = static_cast<DWORD>(index);
    IcrResult result = IcrApplyViewMode(context);
    context->applyFailed = result != ICR_OK;
    return result;
}

IcrResult IcrViewModeGet(IcrContext *context, INT32 *index)
{
    if (!context || !index) {
        return ICR_ERR_BAD_PARAM;
    }
    *index = static_cast<INT32>(context->mode);
    return ICR_OK;
}

IcrResult IcrContrastSet(IcrContext *context, INT32 contrast)
{
    return Set(context, kContrast, contrast);
}

IcrResult IcrBrightnessSet(IcrContext *context, INT32 brightness)
{
    return Set(context, kBrightness, brightness);
}

IcrResult IcrSaturationSet(IcrContext *context, INT32 saturation)
{
    return Set(context, kSaturation, saturation);
}

IcrResult IcrHueSet(IcrContext *context, INT32 degrees)
{
    return Set(context, kHue, degrees);
}

IcrResult IcrToneSet(IcrContext *context, INT32 kelvin)
{
    return Set(context, kTone, kelvin);
}

IcrResult IcrFleshToneEnable(IcrContext *context, INT32 enable)
{
    return Set(context, kFleshTone, enable);
}

IcrResult IcrGamutCompressEnable(IcrContext *context, INT32 enable)
{
    return Set(context, kGamut, enable);
}

// A null context or a null out pointer gives ICR_ERR_BAD_PARAM and leaves the caller's variable
// untouched.
IcrResult IcrContrastGet(IcrContext *context, INT32 *contrast)
{
    return Get(context, &IcrViewModeRecord::contrast, contrast);
}

IcrResult IcrBrightnessGet(IcrContext *context, INT32 *brightness)
{
    return Get(context, &IcrViewModeRecord::brightness, brightness);
}

IcrResult IcrSaturationGet(IcrContext *context, INT32 *saturation)
{
    return Get(context, &IcrViewModeRecord::saturation, saturation);
}

IcrResult IcrHueGet(IcrContext *context, INT32 *degrees)
{
    return Get(context, &IcrViewModeRecord::hue, degrees);
}

IcrResult IcrToneGet(IcrContext *context, INT32 *kelvin)
{
    return Get(context, &IcrViewModeRecord::tone, kelvin);
}

// The flag is returned as stored, so a value set as 5 reads back as 5, not 1.
IcrResult IcrFleshToneGet(IcrContext *context, INT32 *enable)
{
    return Get(context, &IcrViewModeRecord::fleshTone, enable);
}

IcrResult IcrGamutCompressGet(IcrContext *context, INT32 *enable)
{
    return Get(context, &IcrViewModeRecord::gamutCompress, enable);
}
