// The ICR register model: initialisation, the colour-space conversion block, the auxiliary block and its curve step, and path selection.
#include "icr_model_internal.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Shared by the blocks
// ---------------------------------------------------------------------------

void IcrShadowPutTransform(IcrModel *model, DWORD base, const DWORD coef[9], const DWORD offset[3])
{
    // Row r's three coefficients go at base+6r+2c as 14-bit fields and its offset at base+0x14+4r
    // as an 18-bit field; for example C[2][1] lands at base+14 and O[2] at base+0x1C, so the block
    // ends at base+0x1F, inside the 32 bytes of ICR_CSC_LENGTH.
    for (DWORD r = 0; r < 3; ++r) {
        for (DWORD c = 0; c < 3; ++c) {
            IcrShadowPut16(model, base + 6 * r + 2 * c, coef[3 * r + c], ICR_COEF_MASK);
        }
        IcrShadowPut32(model, base + 0x14 + 4 * r, offset[r], ICR_OFFSET_MASK);
    }
}

IcrStatus IcrShadowCommit(IcrModel *model, DWORD offset, DWORD length)
{
    // Offset and length are narrowed to WORD, and the data pointer aims into the shadow itself, so
    // the bytes written are the shadow's current contents.
    IcrBlockRef block = {static_cast<WORD>(offset), &model->shadow[offset], static_cast<WORD>(length)};
    // Only ICR_XFER_DONE counts as success; every other transfer result becomes ICR_STATUS_DRIVER.
    return IcrBlockWrite(model->driverHandle, &block) == ICR_XFER_DONE ? ICR_STATUS_OK : ICR_STATUS_DRIVER;
}

// ---------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------

IcrStatus IcrModelInit(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Zeroing first means that bits outside each block's masks start at 0, because the masked puts
    // below keep those bits.
    std::memset(model->shadow, 0, sizeof model->shadow);
    // pathState must be cleared before IcrAuxReset, because IcrAuxEnable skips its write while
    // pathState is 2.
    model->pathState = 0;
    IcrAuxReset(model, instance);
    IcrCscReset(model, instance);
    IcrMatrixReset(model, instance);
    IcrHueReset(model, instance);
    return ICR_STATUS_OK;
}

// Only the instance is checked; nothing in the model is released or cleared.
IcrStatus IcrModelClose(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    return ICR_STATUS_OK;
}

IcrStatus IcrModelVersionGet(IcrModel *model, DWORD instance, IcrModelVersion *record)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Only the version word is written; record->reserved keeps whatever the caller left there.
    record->version = ICR_MODEL_VERSION;
    return ICR_STATUS_OK;
}

IcrStatus IcrPathSelect(IcrModel *model, DWORD instance, DWORD selector)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Selector 2 names no conversion set: the set in place stays.
    IcrHueConvSelect(model, instance, selector);
    // Selectors above 2 leave pathState unchanged but still reach the hue commit.
    if (selector == 0 || selector == 1) {
        model->pathState = 1;
    } else if (selector == 2) {
        // The enable byte is cleared before pathState becomes 2, because after that IcrAuxEnable
        // no longer writes it.
        IcrAuxEnable(model, instance, 0);
        IcrControlBit0Set(model, instance, 0);
        IcrControlBit1Set(model, instance, 0);
        IcrAuxCommit(model, instance);
        model->pathState = 2;
    }
    // Only the hue commit's status is returned; the results of the earlier calls are dropped.
    return IcrHueCommit(model, instance);
}

// ---------------------------------------------------------------------------
// Colour-space conversion
// ---------------------------------------------------------------------------

IcrStatus IcrCscSelect(IcrModel *model, DWORD instance, DWORD type)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (type >= ICR_CSC_TYPES) {
        return ICR_STATUS_BAD_INDEX;
    }
    const IcrCscEntry &entry = kIcrCscTable[type];
    DWORD coef[9], offset[3];
    // Sign-magnitude encoding, for example coefficient -512 becomes 0x2000|512 = 0x2200.
    for (DWORD i = 0; i < 9; ++i) {
        coef[i] = IcrSignMagnitude(entry.coef[i], ICR_COEF_SIGN);
    }
    for (DWORD r = 0; r < 3; ++r) {
        offset[r] = IcrSignMagnitude(entry.offset[r], ICR_OFFSET_SIGN);
    }
    // Only the shadow changes; IcrCscCommit must follow for the unit to see the new type.
    IcrShadowPutTransform(model, ICR_CSC_BASE, coef, offset);
    return ICR_STATUS_OK;
}

IcrStatus IcrCscReset(IcrModel *model, DWORD instance)
{
    return IcrCscSelect(model, instance, 0);
}

IcrStatus IcrCscCommit(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // The 32 bytes from ICR_CSC_BASE hold the nine coefficients and three offsets written by
    // IcrShadowPutTransform.
    return IcrShadowCommit(model, ICR_CSC_BASE, ICR_CSC_LENGTH);
}

// ---------------------------------------------------------------------------
// Auxiliary block
// ---------------------------------------------------------------------------

namespace {

constexpr DWORD kAuxThresholdMask = 0x1FF;
constexpr DWORD kAuxLimitMask = 0xFFF;
constexpr DWORD kAuxLevelMask = 0x1F;
constexpr INT32 kAuxWeightMax = 127;
constexpr BYTE kAuxWeightSign = 0x80;

FLOAT OneThirdOfTheWay(FLOAT x)
{
    // Moves from 1 toward x, so x = 4 gives 2 here and 3 from TwoThirdsOfTheWay.
    return static_cast<FLOAT>((static_cast<double>(x) - 1) * 0.3333333333333333 + 1);
}

FLOAT TwoThirdsOfTheWay(FLOAT x)
{
    return static_cast<FLOAT>((static_cast<double>(x) - 1) * 0.6666666666666666 + 1);
}

// A weight in the block's byte form: 64 = 1.0, sign in bit 7.
BYTE WeightCode(FLOAT w)
{
    // Scales so 64 = 1.0 and adds 0.5 before truncating, so w = 0.7 gives 44.8 + 0.5 = 45.3, which
    // becomes 45.
    INT32 q = static_cast<INT32>(static_cast<double>(w * 64.0f) + 0.5);
    q = q > kAuxWeightMax ? kAuxWeightMax : q < -kAuxWeightMax ? -kAuxWeightMax : q;
    // A negative code becomes 0x80 plus its magnitude, so q = -45 gives 0xAD.
    return static_cast<BYTE>(q >= 0 ? q : kAuxWeightSign - q);
}

// Fills the weights column by column from strengths A and B; a column whose
// pair is not positive ends the step, leaving it and the later columns.
void CurveStep(IcrModel *model, FLOAT strengthA, FLOAT strengthB)
{
    // Columns 0..2 step A from 1 toward strengthA with B held at 1; columns 3..5 repeat A's steps
    // while also stepping B.
    const FLOAT a[6] = {OneThirdOfTheWay(strengthA), TwoThirdsOfTheWay(strengthA), strengthA,
                        OneThirdOfTheWay(strengthA), TwoThirdsOfTheWay(strengthA), strengthA};
    const FLOAT b[6] = {1.0f, 1.0f, 1.0f, OneThirdOfTheWay(strengthB), TwoThirdsOfTheWay(strengthB), strengthB};
    for (DWORD j = 0; j < 6; ++j) {
        if (a[j] <= 0 || b[j] <= 0) {
            return;
        }
        FLOAT ia = 1.0f / a[j];
        FLOAT ib = 1.0f / b[j];
        FLOAT w[4];
        // With a = b = 1, w[0] and w[2] are 1.0 (code 64) and w[1] and w[3] are 0.
        w[0] = static_cast<FLOAT>(0.7034 * ia + 0.2966 * ib);
        w[1] = 0.4568f * (ia - ib);
        w[2] = static_cast<FLOAT>(0.7034 * ib + 0.2966 * ia);
        w[3] = w[1];
        for (DWORD k = 0; k < 4; ++k) {
            // Four rows of six columns fill 24 bytes, 0x4B2..0x4C9, ending just below
            // ICR_AUX_LEVEL.
            model->shadow[ICR_AUX_WEIGHT + 6 * k + j] = WeightCode(w[k]);
        }
    }
}

} // namespace

IcrStatus IcrAuxEnable(IcrModel *model, DWORD instance, DWORD flag)
{
    ICR_REQUIRE_INSTANCE(instance);
    // While pathState is 2 the enable byte is frozen and the call still returns ICR_STATUS_OK.
    if (model->pathState != 2) {
        IcrShadowPut8(model, ICR_AUX_ENABLE, flag, 1);
    }
    return ICR_STATUS_OK;
}

IcrStatus IcrAuxReset(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Only the bank number is reset; the weight and level bytes are not reloaded.
    model->auxBank = 0;
    return IcrAuxEnable(model, instance, 0);
}

IcrStatus IcrAuxConfigSet(IcrModel *model, DWORD instance, const IcrAuxConfig *config)
{
    ICR_REQUIRE_INSTANCE(instance);
    IcrShadowPut8(model, ICR_AUX_ENABLE, config->enable, 1);
    // strengthB is in tenths, hence the division. With strengthA = 0, column 2's a is 0, so only
    // columns 0 and 1 are rewritten.
    CurveStep(model, config->strengthA, config->strengthB / 10.0f);
    // The raw bytes are kept so IcrAuxConfigGet returns them as given rather than decoding the
    // weights.
    model->auxStrengthB = config->strengthB;
    model->auxStrengthA = config->strengthA;
    for (DWORD i = 0; i < 4; ++i) {
        IcrShadowPut16(model, ICR_AUX_THRESHOLD + 2 * i, config->t[i], kAuxThresholdMask);
    }
    IcrShadowPut8(model, ICR_AUX_L0, config->l0, 0xFF);
    IcrShadowPut8(model, ICR_AUX_L1, config->l1, 0xFF);
    IcrShadowPut8(model, ICR_AUX_E, config->e, 0xFF);
    IcrShadowPut16(model, ICR_AUX_M0, config->m0, kAuxLimitMask);
    IcrShadowPut16(model, ICR_AUX_M1, config->m1, kAuxLimitMask);
    return ICR_STATUS_OK;
}

IcrStatus IcrAuxConfigGet(IcrModel *model, DWORD instance, IcrAuxConfig *config)
{
    ICR_REQUIRE_INSTANCE(instance);
    config->enable = static_cast<BYTE>(IcrShadowGet8(model, ICR_AUX_ENABLE) & 1);
    config->e = static_cast<BYTE>(IcrShadowGet8(model, ICR_AUX_E));
    config->m0 = static_cast<WORD>(IcrShadowGet16(model, ICR_AUX_M0) & kAuxLimitMask);
    config->m1 = static_cast<WORD>(IcrShadowGet16(model, ICR_AUX_M1) & kAuxLimitMask);
    for (DWORD i = 0; i < 4; ++i) {
        config->t[i] = static_cast<WORD>(IcrShadowGet16(model, ICR_AUX_THRESHOLD + 2 * i) & kAuxThresholdMask);
    }
    config->l0 = static_cast<BYTE>(IcrShadowGet8(model, ICR_AUX_L0));
    config->l1 = static_cast<BYTE>(IcrShadowGet8(model, ICR_AUX_L1));
    config->strengthB = model->auxStrengthB;
    config->strengthA = model->auxStrengthA;
    return ICR_STATUS_OK;
}

IcrStatus IcrAuxBankSelect(IcrModel *model, DWORD instance, DWORD bank)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (bank >= ICR_AUX_BANKS) {
        return ICR_STATUS_BAD_INDEX;
    }
    for (DWORD k = 0; k < 4; ++k) {
        // The table rows are the same for every bank and overwrite any weights that CurveStep
        // wrote.
        std::memcpy(&model->shadow[ICR_AUX_WEIGHT + 6 * k], kIcrAuxWeights[k], 6);
    }
    // All twelve level bytes, V[0..1][0..5], get the bank's level masked to 5 bits.
    for (DWORD i = 0; i < 12; ++i) {
        IcrShadowPut8(model, ICR_AUX_LEVEL + i, kIcrAuxLevels[bank], kAuxLevelMask);
    }
    model->auxBank = static_cast<BYTE>(bank);
    return ICR_STATUS_OK;
}

IcrStatus IcrAuxCommit(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // The OS layer knows neither block, so nothing reaches the unit.
    IcrBlockRef enable = {ICR_AUX_ENABLE, &model->shadow[ICR_AUX_ENABLE], 1};
    IcrBlockWrite(model->driverHandle, &enable);
    IcrBlockRef rest = {ICR_AUX_THRESHOLD, &model->shadow[ICR_AUX_THRESHOLD], 52};
    IcrBlockWrite(model->driverHandle, &rest);
    return ICR_STATUS_OK;
}
