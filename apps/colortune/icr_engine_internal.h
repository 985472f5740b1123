// Inside the colour engine: the context, the status mapping, applying a view mode and the hue-segment builder.
#pragma once

#include "icr_engine.h"
#include "icr_model.h"

struct IcrContext {
    DWORD instance;     // always 0
    DWORD driverHandle; // never 0 in an open context
    IcrModel model;
    IcrViewModeRecord slots[ICR_VIEW_MODES];
    DWORD defined[ICR_VIEW_MODES];
    DWORD mode; // a defined slot
    // The last apply of the current mode was refused part-way: the unit may
    // hold a mix of modes, so setting the current mode again applies it.
    DWORD applyFailed;
};

// A register-model status as the engine reports it: by its low six bits,
// 0 continues, 1 is an argument error, 9 a driver error, anything else a
// model error.
IcrResult IcrMapStatus(DWORD status);

// Pushes every setting of the current view mode to the unit.
IcrResult IcrApplyViewMode(IcrContext *context);

// The fourteen hue-segment entries a record gives the unit.
typedef struct IcrHueSegments {
    INT32 bound[ICR_SEGMENTS];
    INT32 shift[ICR_SEGMENTS];
    INT32 gain[ICR_SEGMENTS];
} IcrHueSegments;

// Scales the record's gains by its saturation, expands its ten segments to
// fourteen and, with flesh-tone protection, puts four fixed segments over the
// skin hues (105..155 degrees).
void IcrHueSegmentsFromRecord(const IcrViewModeRecord *record, IcrHueSegments *segments);
// Writes the current view mode's segments into the hue block and commits it.
IcrResult IcrBuildHueSegments(IcrContext *context);

// One register-model operation of a sequence: a failure ends the calling
// function with the mapped code, and the steps behind it are not run.
#define ICR_STEP(operation)                                    \
    do {                                                       \
        if (IcrResult stepResult = IcrMapStatus(operation)) {  \
            return stepResult;                                 \
        }                                                      \
    } while (0)
