// Inside the ICR register model: shadow field access, block commits and the built-in tables.
#pragma once

#include "icr_model.h"
#include "icr_os.h"

// ---------------------------------------------------------------------------
// Shadow fields (little-endian; bits outside the mask keep their value)
// ---------------------------------------------------------------------------

inline DWORD IcrShadowGet8(const IcrModel *model, DWORD offset)
{
    return model->shadow[offset];
}

inline DWORD IcrShadowGet16(const IcrModel *model, DWORD offset)
{
    return model->shadow[offset] | static_cast<DWORD>(model->shadow[offset + 1]) << 8;
}

inline DWORD IcrShadowGet32(const IcrModel *model, DWORD offset)
{
    return IcrShadowGet16(model, offset) | IcrShadowGet16(model, offset + 2) << 16;
}

inline void IcrShadowPut8(IcrModel *model, DWORD offset, DWORD value, DWORD mask)
{
    model->shadow[offset] = static_cast<BYTE>((model->shadow[offset] & ~mask) | (value & mask));
}

inline void IcrShadowPut16(IcrModel *model, DWORD offset, DWORD value, DWORD mask)
{
    IcrShadowPut8(model, offset, value, mask);
    IcrShadowPut8(model, offset + 1, value >> 8, mask >> 8);
}

inline void IcrShadowPut32(IcrModel *model, DWORD offset, DWORD value, DWORD mask)
{
    IcrShadowPut16(model, offset, value, mask);
    IcrShadowPut16(model, offset + 2, value >> 16, mask >> 16);
}

// A signed value in sign-magnitude form with the given sign bit.
inline DWORD IcrSignMagnitude(INT32 value, DWORD signBit)
{
    return value < 0 ? signBit | static_cast<DWORD>(-value) : static_cast<DWORD>(value);
}

// Writes a 3x3 coefficient block and its three offsets at base, as the CSC
// and colour-adjust blocks lay them out (codes already in register form).
void IcrShadowPutTransform(IcrModel *model, DWORD base, const DWORD coef[9], const DWORD offset[3]);

// Block write of length bytes of the shadow at offset with the model's
// driver handle: ICR_STATUS_OK, or ICR_STATUS_DRIVER when it was not taken.
IcrStatus IcrShadowCommit(IcrModel *model, DWORD offset, DWORD length);

// ---------------------------------------------------------------------------
// Built-in tables (icr_tables.cpp)
// ---------------------------------------------------------------------------

// One colour-space conversion: C row-major, then O, as signed values.
struct IcrCscEntry {
    INT16 coef[9];
    INT16 offset[3];
};
extern const IcrCscEntry kIcrCscTable[ICR_CSC_TYPES];

// Auxiliary block: weight rows W[0..3] (raw bytes, the same for every bank)
// and the level of each bank.
extern const BYTE kIcrAuxWeights[4][6];
extern const BYTE kIcrAuxLevels[ICR_AUX_BANKS];

// Colour-adjust modes 0..5, the centre vector and the tone constants.
extern const IcrMatrix3 kIcrModeMatrix[ICR_ADJUST_MODES];
extern const IcrVector3 kIcrModeOffset[ICR_ADJUST_MODES];
extern const IcrVector3 kIcrCentre;
extern const IcrVector3 kIcrReferenceWhite;
extern const IcrMatrix3 kIcrBradford;        // transposed
extern const IcrMatrix3 kIcrBradfordInverse; // transposed
extern const IcrMatrix3 kIcrRgbToXyz;
extern const IcrMatrix3 kIcrXyzToRgb;
extern const FLOAT kIcrTonePresets[3];

// Hue segments: built-in modes (boundaries in units of 2/5 degree) and the
// conversion sets (raw register values).
struct IcrHueMode {
    BYTE bound[ICR_HUE_ENTRIES];
    BYTE gain[ICR_HUE_ENTRIES];
};
extern const IcrHueMode kIcrHueModes[ICR_HUE_MODES];

struct IcrHueConvSet {
    WORD k0;
    WORD k[6];
    WORD w[3];
};
extern const IcrHueConvSet kIcrHueConvSets[ICR_HUE_CONV_SETS];

// Ends the operation with ICR_STATUS_BAD_INSTANCE for any instance but 0.
#define ICR_REQUIRE_INSTANCE(instance)              \
    do {                                            \
        if (!IcrInstanceValid(instance)) {          \
            return ICR_STATUS_BAD_INSTANCE;         \
        }                                           \
    } while (0)
