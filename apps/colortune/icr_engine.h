// The ICR colour engine's programming interface: an opaque context with sixteen view-mode slots, setters and getters in user scale, frame processing and driver control.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

typedef int IcrResult;
#define ICR_OK 0
#define ICR_ERR_NO_MEMORY 1
#define ICR_ERR_BAD_PARAM 2 // a null context or pointer, a value or slot out of range, an invalid record
#define ICR_ERR_DRIVER 3    // the display driver refused
#define ICR_ERR_MODEL 4     // the register model refused

// ---------------------------------------------------------------------------
// View modes
// ---------------------------------------------------------------------------

#define ICR_VIEW_MODES 16
#define ICR_VIEW_MODE_CUSTOM 0
#define ICR_VIEW_MODE_STANDARD 1
#define ICR_SEGMENTS 14      // entries of each hue-segment list
#define ICR_RECORD_SEGMENTS 10 // entries a record may use

// The complete colour settings of one view mode: 61 signed 32-bit words.
typedef struct IcrViewModeRecord {
    INT32 contrast;      // -127..128, 0 neutral
    INT32 brightness;    // -127..128, 0 neutral
    INT32 saturation;    // -127..128, 0 neutral
    INT32 hue;           // 0..360 degrees
    INT32 tone;          // 4000..10000 kelvin, 6500 neutral
    INT32 fleshTone;     // protection: 0 off, anything else on
    INT32 gamutCompress; // 0 off, anything else on
    INT32 hueBound[ICR_SEGMENTS]; // start angle of each segment
    INT32 hueShift[ICR_SEGMENTS]; // 15 is the centre (no shift)
    INT32 hueGain[ICR_SEGMENTS];  // 64 is unity
    INT32 matrix[3][4];           // rows R, G, B: coefficients R, G, B (256 = 1.0), offset
} IcrViewModeRecord;
static_assert(sizeof(IcrViewModeRecord) == 61 * 4);

// The standard record, which the engine installs in slots 0 and 1, and the
// six presets the settings program installs in slots 2..7: "Vivid", "Soft",
// "Landscape", "Portrait", "Sepia", "Platinum".
extern const IcrViewModeRecord kIcrStandardViewMode;
#define ICR_PRESETS 6
extern const IcrViewModeRecord kIcrPresetViewModes[ICR_PRESETS];

// Piecewise-linear map through (inLow -> outLow), (inMid -> outMid),
// (inHigh -> outHigh), in single precision.
FLOAT IcrMapRange(INT32 inLow, INT32 inHigh, INT32 inMid, FLOAT value, INT32 outLow, INT32 outHigh, INT32 outMid);

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

struct IcrContext;

// Opens instance 0 of the engine with the standard view mode applied
// (mode 1).  out is null after a failure.
IcrResult IcrOpen(DWORD instance, DWORD openValue, IcrContext **out);
IcrResult IcrClose(IcrContext *context);

// Copies a valid record into slot 1..15; applied when the slot is next made
// current.
IcrResult IcrViewModeDefine(IcrContext *context, INT32 index, const IcrViewModeRecord *record);
// Makes a defined slot current and applies it; the current slot again
// changes nothing, unless its last apply was refused.
IcrResult IcrViewModeSet(IcrContext *context, INT32 index);
IcrResult IcrViewModeGet(IcrContext *context, INT32 *index);

// Setters edit the custom view mode (slot 0), which becomes current; leaving
// a preset first copies it into the custom slot.
IcrResult IcrContrastSet(IcrContext *context, INT32 contrast);
IcrResult IcrBrightnessSet(IcrContext *context, INT32 brightness);
IcrResult IcrSaturationSet(IcrContext *context, INT32 saturation);
IcrResult IcrHueSet(IcrContext *context, INT32 degrees);
IcrResult IcrToneSet(IcrContext *context, INT32 kelvin);
IcrResult IcrFleshToneEnable(IcrContext *context, INT32 enable);
IcrResult IcrGamutCompressEnable(IcrContext *context, INT32 enable);

// Getters read the current view mode.
IcrResult IcrContrastGet(IcrContext *context, INT32 *contrast);
IcrResult IcrBrightnessGet(IcrContext *context, INT32 *brightness);
IcrResult IcrSaturationGet(IcrContext *context, INT32 *saturation);
IcrResult IcrHueGet(IcrContext *context, INT32 *degrees);
IcrResult IcrToneGet(IcrContext *context, INT32 *kelvin);
IcrResult IcrFleshToneGet(IcrContext *context, INT32 *enable);
IcrResult IcrGamutCompressGet(IcrContext *context, INT32 *enable);

// ---------------------------------------------------------------------------
// Frame processing and driver control
// ---------------------------------------------------------------------------

// A frame: for the source, format 0..4 (0, 1: RGB; 2, 3: red and blue
// swapped; 4: channels rotated; odd formats are of the second class); for
// the destination, a flag 0 or 1.  Sizes and positions must fit 16 bits.
typedef struct IcrFrameDesc {
    INT32 width;
    INT32 height;
    INT32 format;
} IcrFrameDesc;

// Runs one frame through the unit, memory to memory; out receives the
// driver's two result words.
IcrResult IcrFrameProcess(IcrContext *context, DWORD srcAddress, const IcrFrameDesc *src, DWORD dstAddress,
                          const IcrFrameDesc *dst, INT32 x, INT32 y, DWORD *out);
// Hands a non-zero value to the driver's ICR control.
IcrResult IcrControlSet(IcrContext *context, DWORD value);
