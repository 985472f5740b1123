// The ICR register model: a byte-exact shadow of the colour unit's registers, filled block by block from the engine's settings and from built-in tables.
#pragma once

#include <windows.h>

// Every operation takes the model and an instance number first and returns
// a status.  Setters change the shadow only; a block reaches the unit only
// through its commit.
typedef WORD IcrStatus;
#define ICR_STATUS_OK 0u
#define ICR_STATUS_BAD_INDEX 1u    // an index outside its table; nothing changed
#define ICR_STATUS_BAD_INSTANCE 3u // only instance 0 exists; nothing changed
#define ICR_STATUS_DRIVER 9u       // a commit the display driver did not take

// ---------------------------------------------------------------------------
// Register shadow
// ---------------------------------------------------------------------------

// Byte k of the shadow is the register byte at offset k, 0x000..0x8E0.
#define ICR_SHADOW_SIZE 2273u

// Fixed-point formats of the unit, both sign-magnitude (a set sign bit with
// magnitude 0 is a valid zero).  Vectors and matrix rows and columns are
// ordered (Cb, Y, Cr), or (B, G, R) for RGB.
#define ICR_COEF_SIGN 0x2000u    // 14-bit coefficient, 512 = 1.0
#define ICR_COEF_MASK 0x3FFFu
#define ICR_COEF_ONE 512
#define ICR_OFFSET_SIGN 0x20000u // 18-bit offset, 16 = 1.0
#define ICR_OFFSET_MASK 0x3FFFFu
#define ICR_OFFSET_ONE 16

// Colour-space conversion block: C[r][c] at +6r+2c, O[r] at +0x14+4r.
#define ICR_CSC_BASE 0x400u
#define ICR_CSC_LENGTH 32u
#define ICR_CSC_TYPES 15u

// Auxiliary block (kept in the shadow, never sent to the unit).
#define ICR_AUX_ENABLE 0x4A0u
#define ICR_AUX_THRESHOLD 0x4A2u // T0..T3, 16-bit each, bits 8-0
#define ICR_AUX_L0 0x4AAu
#define ICR_AUX_L1 0x4ABu
#define ICR_AUX_E 0x4ACu
#define ICR_AUX_M0 0x4AEu        // 16-bit, bits 11-0
#define ICR_AUX_M1 0x4B0u
#define ICR_AUX_WEIGHT 0x4B2u    // W[k][j] at +6k+j, sign-magnitude bytes, 64 = 1.0
#define ICR_AUX_LEVEL 0x4CAu     // V[i][j] at +6i+j, bits 4-0
#define ICR_AUX_BANKS 4u

// Hue-segment block.
#define ICR_HUE_BASE 0x800u
#define ICR_HUE_LENGTH 80u
#define ICR_HUE_CONTROL 0x800u   // bits 0, 1, 2
#define ICR_HUE_BOUND 0x802u     // boundary i at +2i, bits 8-0, degrees
#define ICR_HUE_SHIFT 0x81Eu     // shift i at +i, bits 4-0; 15 = none
#define ICR_HUE_GAIN 0x82Cu      // gain i at +i; 64 = unity
#define ICR_HUE_PARAM 0x83Au
#define ICR_HUE_K0 0x83Cu        // bits 10-0
#define ICR_HUE_K1 0x83Eu        // K1..K6 at +2n, bits 11-0
#define ICR_HUE_W0 0x84Au        // W0..W2 at +2n, whole words
#define ICR_HUE_ENTRIES 14u
#define ICR_HUE_MODES 6u         // built-in tables 0..5
#define ICR_HUE_MODE_TABLE 10u   // loaded from a caller's table
#define ICR_HUE_CONV_SETS 2u

// Colour-adjust block: F[r][c] at +6r+2c, G[r] at +0x14+4r; control byte.
#define ICR_ADJUST_BASE 0x8A0u
#define ICR_ADJUST_LENGTH 32u
#define ICR_ADJUST_CONTROL 0x8E0u // bits 0, 1
#define ICR_ADJUST_MODES 6u       // modes 0..5 have table rows
#define ICR_ADJUST_MODE_CUSTOM 10

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Configuration of the auxiliary block (18 bytes).
typedef struct IcrAuxConfig {
    BYTE enable;    // bit 0
    BYTE e;
    WORD m0, m1;    // 12 bits
    WORD t[4];      // 9 bits
    BYTE l0, l1;
    BYTE strengthB; // tenths, 10 = 1.0
    BYTE strengthA;
} IcrAuxConfig;
static_assert(sizeof(IcrAuxConfig) == 18);

// The model's version record: the version goes into the second word.
#define ICR_MODEL_VERSION 15807u
typedef struct IcrModelVersion {
    WORD reserved;
    WORD version;
} IcrModelVersion;

// The hue table exchanged with callers (42 bytes).
typedef struct IcrHueTable {
    BYTE bound[ICR_HUE_ENTRIES];
    BYTE gain[ICR_HUE_ENTRIES];
    BYTE shift[ICR_HUE_ENTRIES];
} IcrHueTable;

typedef struct IcrHueControl {
    BYTE bit0;
    BYTE bit1;
    BYTE bit2;
    BYTE param;
    BYTE mode;
} IcrHueControl;

// The colour-adjust settings last accepted by the setters.
typedef struct IcrAdjustRecord {
    SHORT brightness;
    FLOAT contrast;   // user scale, 10 = 1.0
    SHORT hue;        // degrees
    SHORT saturation; // 50 = 1.0
    FLOAT tone;       // kelvin
} IcrAdjustRecord;

// The settings exchanged by IcrAdjustGet and IcrAdjustSet (12 bytes).
typedef struct IcrAdjustValues {
    SHORT brightness;
    WORD reserved; // not written
    FLOAT contrast;
    SHORT hue;
    SHORT saturation;
} IcrAdjustValues;
static_assert(sizeof(IcrAdjustValues) == 12);

typedef FLOAT IcrMatrix3[3][3];
typedef FLOAT IcrVector3[3];

typedef struct IcrModel {
    DWORD driverHandle; // every commit passes it
    BYTE shadow[ICR_SHADOW_SIZE];
    INT32 pathState;    // 0 after init; 2 locks the aux enable and hue bit 2
    BYTE auxBank;
    BYTE auxStrengthB;
    BYTE auxStrengthA;
    // Hue segments.
    BYTE hueTableMode;  // built-in mode last loaded, or ICR_HUE_MODE_TABLE
    BYTE hueConvSet;
    // Colour adjust.
    IcrAdjustRecord adjust;
    INT32 mode;         // 0..5, or ICR_ADJUST_MODE_CUSTOM
    SHORT hueAngle;     // degrees of the rotation
    FLOAT chromaScale;
    IcrMatrix3 modeMatrix;   // M = T x ModeMatrix[mode]
    IcrVector3 modeOffset;   // A
    IcrMatrix3 adjustMatrix; // J: contrast, hue, chroma scale
    IcrVector3 brightness;   // b = (0, brightness, 0)
    IcrMatrix3 finalMatrix;  // F, last standard composition
    IcrVector3 finalOffset;  // G
    IcrVector3 baseOffset;   // added to every offset before encoding
    IcrMatrix3 toneMatrix;   // T
    IcrMatrix3 presetMatrix; // P
    IcrVector3 presetOffset; // Q
} IcrModel;

// ---------------------------------------------------------------------------
// Model, colour-space conversion and auxiliary block
// ---------------------------------------------------------------------------

// Clears the shadow, then resets the auxiliary, CSC, colour-adjust and
// hue-segment blocks.  Leaves the driver handle alone.
IcrStatus IcrModelInit(IcrModel *model, DWORD instance);
IcrStatus IcrModelClose(IcrModel *model, DWORD instance);

// Input types 0..14 (5: RGB to YCbCr, BT.601; 0: pass through).
IcrStatus IcrCscSelect(IcrModel *model, DWORD instance, DWORD type);
IcrStatus IcrCscReset(IcrModel *model, DWORD instance);
IcrStatus IcrCscCommit(IcrModel *model, DWORD instance);

IcrStatus IcrAuxEnable(IcrModel *model, DWORD instance, DWORD flag);
IcrStatus IcrAuxReset(IcrModel *model, DWORD instance);
IcrStatus IcrAuxConfigSet(IcrModel *model, DWORD instance, const IcrAuxConfig *config);
IcrStatus IcrAuxConfigGet(IcrModel *model, DWORD instance, IcrAuxConfig *config);
IcrStatus IcrAuxBankSelect(IcrModel *model, DWORD instance, DWORD bank);
// The block writes this asks for are not known to the OS layer: nothing
// reaches the unit.
IcrStatus IcrAuxCommit(IcrModel *model, DWORD instance);

IcrStatus IcrModelVersionGet(IcrModel *model, DWORD instance, IcrModelVersion *record);
// Selectors 0 and 1 choose the hue conversion set; 2 switches the
// auxiliary path and both colour-adjust control bits off and locks them.
// Returns the hue commit's status.
IcrStatus IcrPathSelect(IcrModel *model, DWORD instance, DWORD selector);

// ---------------------------------------------------------------------------
// Colour-adjust matrix chain
// ---------------------------------------------------------------------------

// No instance test.
IcrStatus IcrControlBit0Set(IcrModel *model, DWORD instance, DWORD flag);
IcrStatus IcrControlBit1Set(IcrModel *model, DWORD instance, DWORD flag);

IcrStatus IcrAdjustModeSet(IcrModel *model, DWORD instance, INT32 mode);
IcrStatus IcrAdjustContrast(IcrModel *model, DWORD instance, FLOAT contrast);
IcrStatus IcrAdjustHue(IcrModel *model, DWORD instance, SHORT degrees);
IcrStatus IcrAdjustSaturation(IcrModel *model, DWORD instance, SHORT saturation);
IcrStatus IcrAdjustBrightness(IcrModel *model, DWORD instance, SHORT brightness);
IcrStatus IcrAdjustTone(IcrModel *model, DWORD instance, FLOAT kelvin);
// Index 0..2: 5000, 6500 or 8000 K.
IcrStatus IcrAdjustTonePreset(IcrModel *model, DWORD instance, DWORD index);
// A 3x4 matrix r0..r11: rows R, G, B; columns R, G, B, offset; 256 = 1.0.
IcrStatus IcrPresetMatrixSet(IcrModel *model, DWORD instance, const INT32 *r);
IcrStatus IcrPresetMatrixGet(IcrModel *model, DWORD instance, INT32 *r);
IcrStatus IcrBaseOffsetSet(IcrModel *model, DWORD instance, INT32 e0, INT32 e1, INT32 e2);
IcrStatus IcrBaseOffsetGet(IcrModel *model, DWORD instance, INT32 *e);
IcrStatus IcrAdjustGet(IcrModel *model, DWORD instance, IcrAdjustValues *values);
IcrStatus IcrAdjustSet(IcrModel *model, DWORD instance, const IcrAdjustValues *values);
IcrStatus IcrMatrixReset(IcrModel *model, DWORD instance);
IcrStatus IcrMatrixCommit(IcrModel *model, DWORD instance);

// The colour-temperature matrix T for a white point of kelvin.
void IcrToneMatrix(FLOAT kelvin, IcrMatrix3 tone);

// ---------------------------------------------------------------------------
// Hue-segment block
// ---------------------------------------------------------------------------

IcrStatus IcrHueBit0Set(IcrModel *model, DWORD instance, DWORD flag);
IcrStatus IcrHueBit1Set(IcrModel *model, DWORD instance, DWORD flag);
IcrStatus IcrHueBit2Set(IcrModel *model, DWORD instance, DWORD flag);
// Entry indexes 0..13.
IcrStatus IcrHueBoundSet(IcrModel *model, DWORD instance, DWORD index, WORD degrees);
IcrStatus IcrHueGainSet(IcrModel *model, DWORD instance, DWORD index, BYTE gain);
IcrStatus IcrHueShiftSet(IcrModel *model, DWORD instance, DWORD index, BYTE shift);
IcrStatus IcrHueParamSet(IcrModel *model, DWORD instance, BYTE param);
// Set 0 (BT.601) or 1 (BT.709).
IcrStatus IcrHueConvSelect(IcrModel *model, DWORD instance, DWORD set);
// Built-in mode 0..5 (table unused), or ICR_HUE_MODE_TABLE with a table.
IcrStatus IcrHueTableLoad(IcrModel *model, DWORD instance, DWORD mode, const IcrHueTable *table);
IcrStatus IcrHueTableGet(IcrModel *model, DWORD instance, DWORD *mode, IcrHueTable *table);
IcrStatus IcrHueControlGet(IcrModel *model, DWORD instance, IcrHueControl *control);
IcrStatus IcrHueControlSet(IcrModel *model, DWORD instance, const IcrHueControl *control);
IcrStatus IcrHueReset(IcrModel *model, DWORD instance);
IcrStatus IcrHueCommit(IcrModel *model, DWORD instance);
