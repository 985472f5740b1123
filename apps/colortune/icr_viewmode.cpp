// View-mode records of the colour engine: the standard record, the six presets, and the value mapping from user scale to register-model units.
#include "icr_engine.h"

namespace {

constexpr IcrViewModeRecord Standard()
{
    return IcrViewModeRecord{
        .contrast = 0,
        .brightness = 0,
        .saturation = 0,
        .hue = 0,
        .tone = 6500,
        .fleshTone = 1,
        .gamutCompress = 1,
        .hueBound = {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 0, 0, 0, 0},
        .hueShift = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0, 0, 0, 0},
        .hueGain = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0, 0, 0, 0},
        .matrix = {{256, 0, 0, 0}, {0, 256, 0, 0}, {0, 0, 256, 0}},
    };
}

constexpr IcrViewModeRecord WithGains(INT32 gain)
{
    IcrViewModeRecord record = Standard();
    for (int i = 0; i < ICR_RECORD_SEGMENTS; ++i) {
        record.hueGain[i] = gain;
    }
    return record;
}

// "Landscape" and "Portrait": greens and blues lifted and turned.
constexpr IcrViewModeRecord Scenic(INT32 fleshTone)
{
    IcrViewModeRecord record = Standard();
    record.fleshTone = fleshTone;
    const INT32 bound[] = {0, 160, 170, 250, 280, 300, 310, 330, 340, 360};
    const INT32 shift[] = {15, 15, 15, 0, 15, 15, 25, 5, 15, 15};
    const INT32 gain[] = {64, 64, 100, 100, 64, 64, 80, 80, 64, 64};
    for (int i = 0; i < ICR_RECORD_SEGMENTS; ++i) {
        record.hueBound[i] = bound[i];
        record.hueShift[i] = shift[i];
        record.hueGain[i] = gain[i];
    }
    return record;
}

// A monochrome matrix: every row takes the same mix of R, G and B.
constexpr IcrViewModeRecord Toned(const INT32 (&rows)[3][3])
{
    IcrViewModeRecord record = Standard();
    record.fleshTone = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            record.matrix[r][c] = rows[r][c];
        }
        record.matrix[r][3] = 0;
    }
    return record;
}

constexpr IcrViewModeRecord Sepia()
{
    IcrViewModeRecord record = Toned({{76, 153, 76}, {65, 131, 65}, {47, 95, 47}});
    record.contrast = 50;
    record.brightness = 20;
    return record;
}

} // namespace

const IcrViewModeRecord kIcrStandardViewMode = Standard();

const IcrViewModeRecord kIcrPresetViewModes[ICR_PRESETS] = {
    WithGains(120), // "Vivid"
    WithGains(30),  // "Soft"
    Scenic(0),      // "Landscape"
    Scenic(1),      // "Portrait"
    Sepia(),        // "Sepia"
    Toned({{62, 124, 62}, {62, 124, 62}, {69, 138, 69}}), // "Platinum"
};

// Every step in single precision, in this order: subtract, divide, multiply,
// add; the integer differences are formed first.
FLOAT IcrMapRange(INT32 inLow, INT32 inHigh, INT32 inMid, FLOAT value, INT32 outLow, INT32 outHigh, INT32 outMid)
{
    if (value == static_cast<FLOAT>(inMid)) {
        return static_cast<FLOAT>(outMid);
    }
    if (value < static_cast<FLOAT>(inMid)) {
        FLOAT part = (value - static_cast<FLOAT>(inLow)) / static_cast<FLOAT>(inMid - inLow);
        return part * static_cast<FLOAT>(outMid - outLow) + static_cast<FLOAT>(outLow);
    }
    FLOAT part = (value - static_cast<FLOAT>(inMid)) / static_cast<FLOAT>(inHigh - inMid);
    return part * static_cast<FLOAT>(outHigh - outMid) + static_cast<FLOAT>(outMid);
}
