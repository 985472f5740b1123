// The colour-adjust matrix chain of the ICR register model: settings folded into one affine transform in single precision, encoded into the colour-adjust block.
#include "icr_model_internal.h"

#include <cmath>
#include <cstring>

namespace {

// About π/180.
constexpr double kDegreesToRadians = 0.0174533;
// Coefficients are clamped to ±15 and offsets to ±8191 before encoding. A preset coefficient of
// 256 reads as 1.0.
constexpr FLOAT kCoefLimit = 15.0f;
constexpr FLOAT kOffsetLimit = 8191.0f;
constexpr FLOAT kPresetOne = 256.0f;

// ---------------------------------------------------------------------------
// Single-precision algebra: every element summed from 0 in index order
// ---------------------------------------------------------------------------

void Identity(IcrMatrix3 out)
{
    // Multiply and Apply build their result in a local first, so out may be the same array as an
    // input. IcrToneMatrix relies on this.
    for (DWORD r = 0; r < 3; ++r) {
        for (DWORD c = 0; c < 3; ++c) {
            out[r][c] = r == c ? 1.0f : 0.0f;
        }
    }
}

void Multiply(const IcrMatrix3 a, const IcrMatrix3 b, IcrMatrix3 out)
{
    IcrMatrix3 product;
    for (DWORD r = 0; r < 3; ++r) {
        for (DWORD c = 0; c < 3; ++c) {
            FLOAT sum = 0.0f;
            for (DWORD k = 0; k < 3; ++k) {
                sum += a[r][k] * b[k][c];
            }
            product[r][c] = sum;
        }
    }
    std::memcpy(out, product, sizeof product);
}

void Apply(const IcrMatrix3 a, const IcrVector3 v, IcrVector3 out)
{
    IcrVector3 product;
    for (DWORD r = 0; r < 3; ++r) {
        FLOAT sum = 0.0f;
        for (DWORD k = 0; k < 3; ++k) {
            sum += a[r][k] * v[k];
        }
        product[r] = sum;
    }
    std::memcpy(out, product, sizeof product);
}

void Add(const IcrVector3 a, const IcrVector3 b, IcrVector3 out)
{
    for (DWORD i = 0; i < 3; ++i) {
        // Each element is read before it is written, so out may alias a. ComposeStandard uses
        // this.
        out[i] = a[i] + b[i];
    }
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

FLOAT Clamp(FLOAT value, FLOAT limit)
{
    return value > limit ? limit : value < -limit ? -limit : value;
}

// Zero and negative values take the sign bit.
DWORD CoefCode(FLOAT e, double rounding)
{
    // The magnitude is scaled by ICR_COEF_ONE, and values of zero or below add ICR_COEF_SIGN. A
    // rounding of 0.5 rounds to nearest, and 0.0 truncates.
    e = Clamp(e, kCoefLimit);
    double code = e > 0 ? static_cast<double>(e) * ICR_COEF_ONE + rounding
                        : static_cast<double>(-e) * ICR_COEF_ONE + ICR_COEF_SIGN + rounding;
    return static_cast<DWORD>(code);
}

// The base offset is added before the clamp, so the sum never reaches the
// sign bit.
DWORD OffsetCode(FLOAT g, FLOAT base)
{
    // No rounding term is added, so offsets always truncate.
    FLOAT x = Clamp(g + base, kOffsetLimit);
    double code = x > 0 ? static_cast<double>(x) * ICR_OFFSET_ONE
                        : static_cast<double>(-x) * ICR_OFFSET_ONE + ICR_OFFSET_SIGN;
    return static_cast<DWORD>(code);
}

void PutAdjust(IcrModel *model, const IcrMatrix3 f, const IcrVector3 g, double rounding)
{
    DWORD coef[9], offset[3];
    for (DWORD r = 0; r < 3; ++r) {
        for (DWORD c = 0; c < 3; ++c) {
            // Coefficients are encoded row by row into nine words. Each row's offset has that
            // row's base offset added.
            coef[3 * r + c] = CoefCode(f[r][c], rounding);
        }
        offset[r] = OffsetCode(g[r], model->baseOffset[r]);
    }
    IcrShadowPutTransform(model, ICR_ADJUST_BASE, coef, offset);
}

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

bool IsCustom(const IcrModel *model)
{
    return model->mode == ICR_ADJUST_MODE_CUSTOM;
}

// The chroma entries of J: a rotation by h degrees scaled by k.
void Rotate(IcrModel *model, SHORT h, FLOAT k)
{
    // Only the four chroma corners are written. The middle element [1][1] belongs to contrast. At
    // h = 90 and k = 1, [0][2] becomes -1 and [2][0] becomes 1.
    double a = h * kDegreesToRadians;
    FLOAT c = static_cast<FLOAT>(k * std::cos(a));
    FLOAT s = static_cast<FLOAT>(k * std::sin(a));
    model->adjustMatrix[0][0] = c;
    model->adjustMatrix[2][2] = c;
    model->adjustMatrix[0][2] = -s;
    model->adjustMatrix[2][0] = s;
}

void AdjustClear(IcrModel *model)
{
    // The hue angle and the chroma scale are kept. Only J and the brightness vector are reset.
    Identity(model->adjustMatrix);
    std::memset(model->brightness, 0, sizeof model->brightness);
}

// M = T x ModeMatrix[mode]; A = M x C + T x ModeOffset[mode].
void ModeSetup(IcrModel *model, INT32 mode)
{
    // modeMatrix depends on toneMatrix, so this has to run again after every tone change.
    Multiply(model->toneMatrix, kIcrModeMatrix[mode], model->modeMatrix);
    IcrVector3 centre, offset;
    Apply(model->modeMatrix, kIcrCentre, centre);
    Apply(model->toneMatrix, kIcrModeOffset[mode], offset);
    Add(centre, offset, model->modeOffset);
}

// out = P x (M x (J x (in - C) + C + b) + T x ModeOffset[mode]) + Q
void ComposeStandard(IcrModel *model)
{
    // Expanding the formula gives MJ·in + M(b − JC) + modeOffset. The code computes b − JC,
    // applies M, and adds the mode offset. It then multiplies by P and adds Q, rounding to
    // nearest.
    IcrMatrix3 mj;
    Multiply(model->modeMatrix, model->adjustMatrix, mj);
    IcrVector3 jc, shifted, v;
    Apply(model->adjustMatrix, kIcrCentre, jc);
    for (DWORD i = 0; i < 3; ++i) {
        shifted[i] = model->brightness[i] - jc[i];
    }
    Apply(model->modeMatrix, shifted, v);
    Add(v, model->modeOffset, v);
    Multiply(model->presetMatrix, mj, model->finalMatrix);
    IcrVector3 pv;
    Apply(model->presetMatrix, v, pv);
    Add(model->presetOffset, pv, model->finalOffset);
    PutAdjust(model, model->finalMatrix, model->finalOffset, 0.5);
}

// Custom mode: the adjustment between a BT.601 RGB-to-YCbCr and a
// YCbCr-to-RGB conversion, both toned; the preset and the mode are not used.
void ComposeCustom(IcrModel *model)
{
    IcrMatrix3 u, v, uj, f;
    // f = U·J·V and g = U·b + U·J·ModeOffset[5] + ModeOffset[1], encoded with truncation.
    // modeMatrix and modeOffset are not touched.
    Multiply(model->toneMatrix, kIcrModeMatrix[1], u);
    Multiply(model->toneMatrix, kIcrModeMatrix[5], v);
    Multiply(u, model->adjustMatrix, uj);
    Multiply(uj, v, f);
    IcrVector3 ub, ujo, g;
    Apply(u, model->brightness, ub);
    Apply(uj, kIcrModeOffset[5], ujo);
    Add(ub, ujo, g);
    Add(g, kIcrModeOffset[1], g);
    PutAdjust(model, f, g, 0.0);
}

void Recompose(IcrModel *model)
{
    if (IsCustom(model)) {
        ComposeCustom(model);
    } else {
        // ModeSetup runs first, because a new tone matrix changes M and its offset.
        ModeSetup(model, model->mode);
        ComposeStandard(model);
    }
}

// Half away from zero, so a stored preset reads back as it was given.
INT32 RoundToInt(double value)
{
    // -2.5 gives -3 and 2.5 gives 3. A preset of 384 stored as 1.5 reads back as 384.
    return value < 0 ? -static_cast<INT32>(-value + 0.5) : static_cast<INT32>(value + 0.5);
}

// Where each preset word sits: P[r][c] and Q[r] by word index.
constexpr DWORD kPresetCoefWord[3][3] = {{10, 9, 8}, {6, 5, 4}, {2, 1, 0}};
// Each group of four words is one row, last row first: three coefficients from right to left, then
// the offset. Words 0 to 3 are P[2][2], P[2][1], P[2][0] and Q[2].
constexpr DWORD kPresetOffsetWord[3] = {11, 7, 3};

} // namespace

// ---------------------------------------------------------------------------
// Control byte
// ---------------------------------------------------------------------------

IcrStatus IcrControlBit0Set(IcrModel *model, DWORD instance, DWORD flag)
{
    // These two setters do not check the instance. The mask keeps each write to its own bit of the
    // control byte.
    IcrShadowPut8(model, ICR_ADJUST_CONTROL, flag, 0x1);
    return ICR_STATUS_OK;
}

IcrStatus IcrControlBit1Set(IcrModel *model, DWORD instance, DWORD flag)
{
    IcrShadowPut8(model, ICR_ADJUST_CONTROL, flag << 1, 0x2);
    return ICR_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

IcrStatus IcrAdjustModeSet(IcrModel *model, DWORD instance, INT32 mode)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Valid modes are 0 to ICR_ADJUST_MODES − 1, plus the custom mode.
    if ((mode < 0 || mode >= static_cast<INT32>(ICR_ADJUST_MODES)) && mode != ICR_ADJUST_MODE_CUSTOM) {
        return ICR_STATUS_BAD_INDEX;
    }
    model->mode = mode;
    AdjustClear(model);
    // The saved settings are replayed on a cleared J for the new mode. Custom mode replays only
    // contrast and brightness, because hue and saturation ignore it. Saturation goes last, so its
    // chroma scale replaces the one contrast set.
    IcrAdjustRecord settings = model->adjust;
    if (IsCustom(model)) {
        IcrAdjustContrast(model, instance, settings.contrast);
        IcrAdjustBrightness(model, instance, settings.brightness);
    } else {
        ModeSetup(model, mode);
        IcrAdjustContrast(model, instance, settings.contrast);
        IcrAdjustHue(model, instance, settings.hue);
        IcrAdjustBrightness(model, instance, settings.brightness);
        IcrAdjustSaturation(model, instance, settings.saturation);
    }
    return ICR_STATUS_OK;
}

// Contrast scales luma; below 1 it scales chroma too, replacing the chroma
// scale that saturation set.
IcrStatus IcrAdjustContrast(IcrModel *model, DWORD instance, FLOAT contrast)
{
    ICR_REQUIRE_INSTANCE(instance);
    // 10 means 1.0. Contrast 5 gives luma 0.5 and, in standard modes, chroma scale 0.5.
    FLOAT c = contrast / 10.0f;
    model->adjustMatrix[1][1] = c;
    if (IsCustom(model)) {
        // In custom mode, chroma is not scaled by contrast. The corners are reset to an unscaled
        // rotation by the stored angle.
        Rotate(model, model->hueAngle, 1.0f);
        model->chromaScale = 1.0f;
        ComposeCustom(model);
    } else {
        FLOAT k = c < 1.0f ? c : 1.0f;
        Rotate(model, model->hueAngle, k);
        model->chromaScale = k;
        ComposeStandard(model);
    }
    model->adjust.contrast = contrast;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustHue(IcrModel *model, DWORD instance, SHORT degrees)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (IsCustom(model)) {
        return ICR_STATUS_OK;
    }
    // The stored chroma scale is kept, so a hue change keeps the contrast or saturation scaling.
    Rotate(model, degrees, model->chromaScale);
    model->hueAngle = degrees;
    ComposeStandard(model);
    model->adjust.hue = degrees;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustSaturation(IcrModel *model, DWORD instance, SHORT saturation)
{
    ICR_REQUIRE_INSTANCE(instance);
    if (IsCustom(model)) {
        return ICR_STATUS_OK;
    }
    // 50 means 1.0. For example, 75 gives 1.5.
    FLOAT k = saturation / 50.0f;
    Rotate(model, model->hueAngle, k);
    model->chromaScale = k;
    ComposeStandard(model);
    model->adjust.saturation = saturation;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustBrightness(IcrModel *model, DWORD instance, SHORT brightness)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Only the middle component gets the brightness. The others stay as AdjustClear left them.
    model->brightness[1] = brightness;
    if (IsCustom(model)) {
        ComposeCustom(model);
    } else {
        ComposeStandard(model);
    }
    model->adjust.brightness = brightness;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustTone(IcrModel *model, DWORD instance, FLOAT kelvin)
{
    ICR_REQUIRE_INSTANCE(instance);
    IcrToneMatrix(kelvin, model->toneMatrix);
    Recompose(model);
    model->adjust.tone = kelvin;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustTonePreset(IcrModel *model, DWORD instance, DWORD index)
{
    ICR_REQUIRE_INSTANCE(instance);
    // An index past the preset table is refused before the tone changes.
    if (index >= sizeof kIcrTonePresets / sizeof kIcrTonePresets[0]) {
        return ICR_STATUS_BAD_INDEX;
    }
    return IcrAdjustTone(model, instance, kIcrTonePresets[index]);
}

IcrStatus IcrPresetMatrixSet(IcrModel *model, DWORD instance, const INT32 *r)
{
    ICR_REQUIRE_INSTANCE(instance);
    for (DWORD row = 0; row < 3; ++row) {
        for (DWORD col = 0; col < 3; ++col) {
            // Coefficients are divided by 256. Offsets are taken as they are.
            model->presetMatrix[row][col] = r[kPresetCoefWord[row][col]] / kPresetOne;
        }
        model->presetOffset[row] = static_cast<FLOAT>(r[kPresetOffsetWord[row]]);
    }
    Recompose(model);
    return ICR_STATUS_OK;
}

IcrStatus IcrPresetMatrixGet(IcrModel *model, DWORD instance, INT32 *r)
{
    ICR_REQUIRE_INSTANCE(instance);
    for (DWORD row = 0; row < 3; ++row) {
        for (DWORD col = 0; col < 3; ++col) {
            r[kPresetCoefWord[row][col]] = RoundToInt(model->presetMatrix[row][col] * kPresetOne);
        }
        r[kPresetOffsetWord[row]] = RoundToInt(model->presetOffset[row]);
    }
    return ICR_STATUS_OK;
}

IcrStatus IcrBaseOffsetSet(IcrModel *model, DWORD instance, INT32 e0, INT32 e1, INT32 e2)
{
    ICR_REQUIRE_INSTANCE(instance);
    // The components are stored in reverse order. Nothing is recomposed here: PutAdjust reads the
    // base offset on the next compose.
    model->baseOffset[0] = static_cast<FLOAT>(e2);
    model->baseOffset[1] = static_cast<FLOAT>(e1);
    model->baseOffset[2] = static_cast<FLOAT>(e0);
    return ICR_STATUS_OK;
}

// Hands the components back in the order IcrBaseOffsetSet took them.
IcrStatus IcrBaseOffsetGet(IcrModel *model, DWORD instance, INT32 *e)
{
    ICR_REQUIRE_INSTANCE(instance);
    e[0] = static_cast<INT32>(model->baseOffset[2]);
    e[1] = static_cast<INT32>(model->baseOffset[1]);
    e[2] = static_cast<INT32>(model->baseOffset[0]);
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustGet(IcrModel *model, DWORD instance, IcrAdjustValues *values)
{
    ICR_REQUIRE_INSTANCE(instance);
    values->brightness = model->adjust.brightness;
    values->contrast = model->adjust.contrast;
    values->hue = model->adjust.hue;
    values->saturation = model->adjust.saturation;
    return ICR_STATUS_OK;
}

IcrStatus IcrAdjustSet(IcrModel *model, DWORD instance, const IcrAdjustValues *values)
{
    ICR_REQUIRE_INSTANCE(instance);
    // In custom mode, the hue and saturation calls return at once, so those values are neither
    // applied nor stored.
    IcrAdjustContrast(model, instance, values->contrast);
    IcrAdjustHue(model, instance, values->hue);
    IcrAdjustBrightness(model, instance, values->brightness);
    IcrAdjustSaturation(model, instance, values->saturation);
    return ICR_STATUS_OK;
}

IcrStatus IcrMatrixReset(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // The chain goes back to identity tone and preset, with contrast 10 and saturation 50 (both
    // 1.0). Each setter call recomposes the matrix.
    model->hueAngle = 0;
    model->chromaScale = 1.0f;
    std::memset(model->baseOffset, 0, sizeof model->baseOffset);
    model->mode = 0;
    Identity(model->toneMatrix);
    Identity(model->presetMatrix);
    std::memset(model->presetOffset, 0, sizeof model->presetOffset);
    IcrControlBit0Set(model, instance, 0);
    IcrControlBit1Set(model, instance, 0);
    AdjustClear(model);
    ModeSetup(model, 0);
    IcrAdjustContrast(model, instance, 10.0f);
    IcrAdjustHue(model, instance, 0);
    IcrAdjustBrightness(model, instance, 0);
    IcrAdjustSaturation(model, instance, 50);
    return ICR_STATUS_OK;
}

IcrStatus IcrMatrixCommit(IcrModel *model, DWORD instance)
{
    ICR_REQUIRE_INSTANCE(instance);
    // Both ranges are always committed. The adjust block's failure takes precedence in the result.
    IcrStatus status = IcrShadowCommit(model, ICR_ADJUST_BASE, ICR_ADJUST_LENGTH);
    IcrStatus control = IcrShadowCommit(model, ICR_ADJUST_CONTROL, 1);
    return status != ICR_STATUS_OK ? status : control;
}

// ---------------------------------------------------------------------------
// Colour temperature
// ---------------------------------------------------------------------------

namespace {

// Bradford cone response of one XYZ colour (row k of the stored, transposed
// matrix holds the weights of component k).
void ConeResponse(FLOAT x, FLOAT y, FLOAT z, IcrVector3 out)
{
    for (DWORD i = 0; i < 3; ++i) {
        // The stored matrix is indexed column-first, so out[i] = Σ B[k][i]·(x, y, z)[k].
        out[i] = kIcrBradford[0][i] * x + kIcrBradford[1][i] * y + kIcrBradford[2][i] * z;
    }
}

} // namespace

void IcrToneMatrix(FLOAT kelvin, IcrMatrix3 tone)
{
    // Exactly 6500 K short-circuits to identity. Any other value goes through the full chain.
    if (kelvin == 6500.0f) {
        Identity(tone);
        return;
    }
    // t = 1000 / K. At 5000 K, t = 0.2 and x ≈ 0.3457. Below 4000 K or above 25000 K, x stays 0.
    FLOAT t = static_cast<FLOAT>(1000.0 / kelvin);
    FLOAT t2 = t * t;
    FLOAT t3 = t2 * t;
    double k = kelvin;
    FLOAT x = 0.0f;
    if (k >= 4000 && k <= 7000) {
        x = static_cast<FLOAT>(-4.607 * t3 + 2.9678 * t2 + 0.09911 * t + 0.244063);
    } else if (k > 7000 && k <= 25000) {
        x = static_cast<FLOAT>(-2.0064 * t3 + 1.9018 * t2 + 0.24748 * t + 0.23704);
    }
    // At x ≈ 0.3457 this gives y ≈ 0.3586, and z ≈ 0.2957.
    FLOAT y = static_cast<FLOAT>(-3.0 * x * x + 2.87 * x - 0.275);
    FLOAT z = static_cast<FLOAT>(1.0 - x - y);

    IcrVector3 target, white;
    ConeResponse(x, y, z, target);
    ConeResponse(kIcrReferenceWhite[0], kIcrReferenceWhite[1], kIcrReferenceWhite[2], white);
    IcrMatrix3 d = {};
    for (DWORD i = 0; i < 3; ++i) {
        // Each diagonal entry scales one cone response from the reference white to the target.
        d[i][i] = target[i] / white[i];
    }
    IcrMatrix3 r;
    // r = B·D·B⁻¹, then XyzToRgb·r·RgbToXyz. Output aliases an input here, which Multiply allows.
    Multiply(kIcrBradford, d, r);
    Multiply(r, kIcrBradfordInverse, r);
    Multiply(kIcrXyzToRgb, r, r);
    Multiply(r, kIcrRgbToXyz, r);
    for (DWORD row = 0; row < 3; ++row) {
        for (DWORD col = 0; col < 3; ++col) {
            // Both rows and columns are reversed, so the component order is reversed.
            tone[row][col] = r[2 - row][2 - col];
        }
    }
}
