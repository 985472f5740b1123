// The hue-segment block of the ICR register model: fourteen boundaries with hue shifts and gains, control bits, conversion sets and the built-in tables.
#include "icr_model_internal.h"

namespace {

// Each mask sets how wide a field is in the shadow. Boundaries keep nine bits, which is up to 511
// and so covers 360 degrees. Shifts keep five bits, and the conversion words keep eleven and
// twelve bits.
constexpr DWORD kBoundMask = 0x1FF;
constexpr DWORD kShiftMask = 0x1F;
constexpr DWORD kK0Mask = 0x7FF;
constexpr DWORD kKMask = 0xFFF;
// The centre of the five-bit shift field. Built-in modes load it into every entry.
constexpr BYTE kNoShift = 15;
// IcrHueReset writes this into the param byte.
constexpr BYTE kUnityParam = 64;

// Built-in boundaries are stored in units of 2/5 degree.
constexpr DWORD StoredToDegrees(DWORD stored)
{
    // Integer arithmetic, so odd degree values do not survive a round trip: 103 degrees stores as
    // 206 / 5 = 41 and reads back as 102. 144 maps exactly to 360.
    return stored * 5 / 2;
}

constexpr DWORD DegreesToStored(DWORD degrees)
{
    return degrees * 2 / 5;
}

// The flag is cut to its low bit and moved to the bit's place, and 1 << bit is passed as the mask.
// For example, bit 2 with flag 3 gives value 4 and mask 4.
IcrStatus PutControlBit(IcrModel *model, DWORD instance, DWORD bit, DWORD flag)
{
    ICR_REQUIRE_INSTANCE(instance);
    IcrShadowPut8(model, ICR_HUE_CONTROL, (flag & 1) << bit, 1u << bit);
    return ICR_STATUS_OK;
}

DWORD ControlBit(const IcrModel *model, DWORD bit)
{
    // The shift binds tighter than &, so this is (byte >> bit) & 1.
    return IcrShadowGet8(model, ICR_HUE_CONTROL) >> bit & 1;
}

bool IsBuiltInMode(DWORD mode)
{
    // Only modes below ICR_HUE_MODES may index kIcrHueModes.
    return mode < ICR_HUE_MODES;
}

} // namespace

IcrStatus IcrHueBit0Set(IcrModel *model, DWORD instance, DWORD flag)
{
    return PutControlBit(model, instance, 0, flag);
}

IcrStatus IcrHueBit1Set(IcrModel *model, DWORD instance, DWORD flag)
{
    return PutControlBit(model, instance, 1, flag);
}

IcrStatus IcrHueBit2Set(IcrModel *model, DWORD instance, DWORD flag)
{
    ICR_REQUIRE_INSTANCE(instance);
    // In path state 2, bit 2 is left as it is and success is still reported.
    if (model->pathState == 2) {
        return ICR_STATUS_OK;
    }
    return PutControlBit(model, instance, 2, flag);
}

IcrStatus IcrHueBoundSet(IcrModel *model, DWORD instance, DWORD index, WORD degrees)
{
    ICR_REQUIRE_INSTANCE(instance);
    // A bad index returns before the shadow is touched.
    if (index >= ICR_HUE_ENTRIES) {
        return ICR_STATUS_BAD_INDEX;
    }
    // Each boundary is a 16-bit word at twice its index, with only nine bits kept.
    IcrShadowPut16(model, ICR_HUE_BOUND + 2 * index, degrees, kBoundMask);
    return ICR_STATUS_OK;
}

IcrStatus IcrHueGainSet(IcrModel *model, DWORD instance, DWORD index, BYTE gain)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (index >= ICR_HUE_ENTRIES) {
        return ICR_STATUS_BAD_INDEX;
    }
    // Gains take the whole byte, with no mask.
    model->shadow[ICR_HUE_GAIN + index] = gain;
    return ICR_STATUS_OK;
}

IcrStatus IcrHueShiftSet(IcrModel *model, DWORD instance, DWORD index, BYTE shift)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (index >= ICR_HUE_ENTRIES) {
        return ICR_STATUS_BAD_INDEX;
    }
    IcrShadowPut8(model, ICR_HUE_SHIFT + index, shift, kShiftMask);
    return ICR_STATUS_OK;
}

IcrStatus IcrHueParamSet(IcrModel *model, DWORD instance, BYTE param)
{
    ICR_REQUIRE_INSTANCE(instance);
    model->shadow[ICR_HUE_PARAM] = param;
    return ICR_STATUS_OK;
}

IcrStatus IcrHueConvSelect(IcrModel *model, DWORD instance, DWORD set)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (set >= ICR_HUE_CONV_SETS) {
        return ICR_STATUS_BAD_INDEX;
    }
    // The chosen set is recorded, then k0 is written in eleven bits, the six k words in twelve
    // bits and the three w words in full.
    const IcrHueConvSet &conv = kIcrHueConvSets[set];
    model->hueConvSet = static_cast<BYTE>(set);
    IcrShadowPut16(model, ICR_HUE_K0, conv.k0, kK0Mask);
    for (DWORD n = 0; n < 6; ++n) {
        IcrShadowPut16(model, ICR_HUE_K1 + 2 * n, conv.k[n], kKMask);
    }
    for (DWORD n = 0; n < 3; ++n) {
        IcrShadowPut16(model, ICR_HUE_W0 + 2 * n, conv.w[n], 0xFFFF);
    }
    return ICR_STATUS_OK;
}

IcrStatus IcrHueTableLoad(IcrModel *model, DWORD instance, DWORD mode, const IcrHueTable *table)
{
    ICR_REQUIRE_INSTANCE(instance);
    bool fromTable = mode == ICR_HUE_MODE_TABLE;
    // In table mode, only a null table is refused. Any other mode must be built-in. Both refusals
    // leave the mode and the shadow unchanged.
    if (fromTable ? !table : !IsBuiltInMode(mode)) {
        return ICR_STATUS_BAD_INDEX;
    }
    // IcrHueTableGet reads this mode to decide how to read the boundaries back.
    model->hueTableMode = static_cast<BYTE>(mode);
    for (DWORD i = 0; i < ICR_HUE_ENTRIES; ++i) {
        if (fromTable) {
            IcrShadowPut16(model, ICR_HUE_BOUND + 2 * i, table->bound[i], kBoundMask);
            model->shadow[ICR_HUE_GAIN + i] = table->gain[i];
            IcrShadowPut8(model, ICR_HUE_SHIFT + i, table->shift[i], kShiftMask);
        } else {
            const IcrHueMode &builtIn = kIcrHueModes[mode];
            // Built-in boundaries are turned into degrees. The shift is forced to the centre, so
            // built-in modes never shift hue.
            IcrShadowPut16(model, ICR_HUE_BOUND + 2 * i, StoredToDegrees(builtIn.bound[i]), kBoundMask);
            IcrShadowPut8(model, ICR_HUE_SHIFT + i, kNoShift, kShiftMask);
            model->shadow[ICR_HUE_GAIN + i] = builtIn.gain[i];
        }
    }
    return ICR_STATUS_OK;
}

IcrStatus IcrHueTableGet(IcrModel *model, DWORD instance, DWORD *mode, IcrHueTable *table)
{
    ICR_REQUIRE_INSTANCE(instance);
    *mode = model->hueTableMode;
    for (DWORD i = 0; i < ICR_HUE_ENTRIES; ++i) {
        DWORD word = IcrShadowGet16(model, ICR_HUE_BOUND + 2 * i);
        // In table mode the stored word is handed back as it is. Otherwise, degrees go back to
        // stored units, so 360 returns as 144.
        table->bound[i] = static_cast<BYTE>(model->hueTableMode == ICR_HUE_MODE_TABLE
                                                ? word
                                                : DegreesToStored(word & kBoundMask));
        table->gain[i] = model->shadow[ICR_HUE_GAIN + i];
        table->shift[i] = static_cast<BYTE>(IcrShadowGet8(model, ICR_HUE_SHIFT + i) & kShiftMask);
    }
    return ICR_STATUS_OK;
}

IcrStatus IcrHueControlGet(IcrModel *model, DWORD instance, IcrHueControl *control)
{
    ICR_REQUIRE_INSTANCE(instance);
    control->bit0 = static_cast<BYTE>(ControlBit(model, 0));
    control->bit1 = static_cast<BYTE>(ControlBit(model, 1));
    control->bit2 = static_cast<BYTE>(ControlBit(model, 2));
    control->param = model->shadow[ICR_HUE_PARAM];
    control->mode = model->hueTableMode;
    return ICR_STATUS_OK;
}

// Loads a built-in mode; a mode that is not one is refused before anything
// changes.
IcrStatus IcrHueControlSet(IcrModel *model, DWORD instance, const IcrHueControl *control)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (!IsBuiltInMode(control->mode)) {
        return ICR_STATUS_BAD_INDEX;
    }
    // These results are ignored. Each call can fail only on the instance, which was checked above.
    // Bit 2 goes through PutControlBit directly, so the path-state check of IcrHueBit2Set does not
    // apply here.
    PutControlBit(model, instance, 0, control->bit0);
    IcrHueParamSet(model, instance, control->param);
    PutControlBit(model, instance, 1, control->bit1);
    PutControlBit(model, instance, 2, control->bit2);
    // A null table takes the built-in path, where the table is never read.
    return IcrHueTableLoad(model, instance, control->mode, nullptr);
}

IcrStatus IcrHueReset(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Bit 0 becomes 0 and bit 1 becomes 1. Bit 2 keeps its value. The calls below then load
    // conversion set 0, param 64 and built-in mode 0.
    model->hueTableMode = 0;
    model->hueConvSet = 0;
    IcrHueBit0Set(model, instance, 0);
    IcrHueBit1Set(model, instance, 1);
    IcrHueConvSelect(model, instance, 0);
    IcrHueParamSet(model, instance, kUnityParam);
    IcrHueTableLoad(model, instance, 0, nullptr);
    return ICR_STATUS_OK;
}

IcrStatus IcrHueCommit(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // The setters in this file only edit the model and its shadow. This call hands the whole hue
    // range to IcrShadowCommit.
    return IcrShadowCommit(model, ICR_HUE_BASE, ICR_HUE_LENGTH);
}
