// Colour-adjust matrix chain: register blocks compared code by code with the chain worked out in single precision, the encoders' edges, the tone matrix, presets and the base offset.
#include "icr_adjust_reference.h"
#include "icr_test_support.h"

#include <algorithm>
#include <cmath>

using namespace icrtest;

namespace {

namespace adj = icrtest::adjust;

// Compares the block with the codes of the settings, and counts the codes
// that would change if the coefficients were rounded the other way or the
// offsets rounded instead of truncated: the cases of a test that compares
// code by code should hold some of both.
struct EdgeCheck {
    // Number of coefficients, summed over every Expect call, whose CoefCode differs between its
    // two flag values, that is, coefficients that sit on a rounding edge.
    int coefs = 0;
    // Number of offsets, summed over every Expect call, where |g| x 16 has a fraction of at least
    // one half, so rounding and truncation give different codes. For example, |g| = 3.04 gives
    // 48.64 and counts, while 3.02 gives 48.32 and does not.
    int offsets = 0;

    // Composes the transform from the settings, checks the model's block at shadow offset 0x8A0
    // against it, then adds this case's edge counts to the running totals. Totals carry over
    // between calls on the same object.
    void Expect(const IcrModel &model, const adj::Settings &settings)
    {
        const adj::Transform t = adj::Compose(settings);
        adj::ExpectBlock(model.shadow + 0x8A0, t);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Each of the nine coefficients is encoded under both flag values, and each
                // mismatch adds one to the total.
                coefs += adj::CoefCode(t.f[r][c], true) != adj::CoefCode(t.f[r][c], false);
            }
            // Offsets are encoded in sixteenths, as in EncoderEdges where an offset of 100 gives
            // the code 1600. The absolute value is taken so that negative offsets are judged by
            // their magnitude.
            const double scaled = std::fabs(static_cast<double>(t.g[r])) * 16;
            offsets += scaled - std::floor(scaled) >= 0.5;
        }
    }

    // Call this after all cases: a zero in either total means no case tested that edge.
    void ExpectSomeOfBoth() const
    {
        EXPECT_GT(coefs, 0);
        EXPECT_GT(offsets, 0);
    }
};

using Matrix = ModelTest;

TEST_F(Matrix, ModeOneHoldsTheConversionMatrix)
{
    // Mode 1 puts the conversion matrix into F with default settings. Default Settings describe
    // the same state, so the block must match code by code.
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    adj::ExpectBlock(m, adj::Settings{});
    // A few codes written out: 1.733594 x 512 = 887.6, -0.6984 x 512 = -357.6.
    EXPECT_EQ(Get16(m, 0x8A0), 888u);
    // 0x2000 is the sign bit, and 358 is the magnitude of -357.6 rounded.
    EXPECT_EQ(Get16(m, 0x8AA), 0x2000u | 358);
    // 512 is the code for exactly 1.0 in units of 1/512.
    EXPECT_EQ(Get16(m, 0x8A2), 512u);
}

TEST_F(Matrix, ContrastScalesLumaAndChromaBelowOne)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    // c is contrast / 10 and is written to the luma entry [1][1]. k is c capped at 1 and becomes
    // the chroma scale on [0][0]. So 20 gives c 2.0 and k 1.0, 7.3 gives 0.73 for both, and 0
    // zeroes both.
    const struct {
        float contrast;
        float c, k;
    } cases[] = {{5.0f, 0.5f, 0.5f}, {20.0f, 2.0f, 1.0f}, {13.0f, 1.3f, 1.0f}, {0.0f, 0.0f, 0.0f}, {7.3f, 0.73f, 0.73f}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.contrast);
        ASSERT_EQ(IcrAdjustContrast(model.get(), 0, cs.contrast), ICR_STATUS_OK);
        EXPECT_FLOAT_EQ(m.chromaScale, cs.k);
        EXPECT_FLOAT_EQ(m.adjustMatrix[1][1], cs.c);
        EXPECT_FLOAT_EQ(m.adjustMatrix[0][0], cs.k);
        EXPECT_FLOAT_EQ(m.adjust.contrast, cs.contrast);
        adj::Settings settings;
        settings.contrast = cs.contrast;
        // The expected block needs the same chroma scale that the model derives from contrast.
        settings.chroma = adj::ChromaOfContrast(cs.contrast);
        adj::ExpectBlock(m, settings);
    }
}

TEST_F(Matrix, HueRotatesTheChromaAxes)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustSaturation(model.get(), 0, 40), ICR_STATUS_OK); // s = 0.8
    ASSERT_EQ(IcrAdjustHue(model.get(), 0, 90), ICR_STATUS_OK);
    // At 90 degrees cos is 0 and sin is 1, so the chroma rows become [[0, -s], [s, 0]] with s =
    // 0.8. The luma axis [1][1] is untouched.
    EXPECT_NEAR(m.adjustMatrix[0][2], -0.8, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[2][0], 0.8, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[0][0], 0, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[2][2], 0, 1e-5);
    // The angle is kept in whole degrees alongside the matrix.
    EXPECT_EQ(m.hueAngle, 90);
    adj::Settings settings;
    settings.hue = 90;
    settings.chroma = 40 / 50.0f;
    adj::ExpectBlock(m, settings);

    // Other angles, then brightness on top: b = (0, 50, 0).
    for (SHORT degrees : {1, 37, 113, 180, 250, 359, 360}) {
        // Each angle is set on top of the same saturation, which covers 180, a near-full turn at
        // 359, and 360. The loop leaves hue at 360 for the brightness step.
        ASSERT_EQ(IcrAdjustHue(model.get(), 0, degrees), ICR_STATUS_OK);
        settings.hue = degrees;
        adj::ExpectBlock(m, settings);
    }
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 50), ICR_STATUS_OK);
    settings.brightness = 50;
    adj::ExpectBlock(m, settings);

    // Contrast replaces the chroma scale that saturation set.
    ASSERT_EQ(IcrAdjustContrast(model.get(), 0, 10.0f), ICR_STATUS_OK);
    // Contrast 10 gives 10 / 10 = 1.0, which overrides the 0.8 that saturation 40 had set.
    EXPECT_FLOAT_EQ(m.chromaScale, 1.0f);
    settings.chroma = 1.0f;
    adj::ExpectBlock(m, settings);
}

TEST_F(Matrix, ModeSetReappliesTheSettings)
{
    // Hue and brightness are set under mode 1. Every later mode change must rebuild its block from
    // these stored values.
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustHue(model.get(), 0, 30), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, -20), ICR_STATUS_OK);
    adj::Settings settings;
    settings.hue = 30;
    settings.brightness = -20;
    // The order ends at mode 0, which the rejection checks below expect to find preserved.
    for (int mode : {5, 2, 3, 4, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, mode), ICR_STATUS_OK);
        settings.mode = mode;
        adj::ExpectBlock(m, settings);
    }

    std::vector<uint8_t> before = Shadow();
    // Six, nine, eleven and negative values are refused. Ten is accepted as the custom mode in
    // CustomModeChain.
    for (INT32 bad : {6, 9, 11, -1}) {
        EXPECT_EQ(IcrAdjustModeSet(model.get(), 0, bad), ICR_STATUS_BAD_INDEX) << bad;
    }
    // A refused mode leaves both the stored mode and every shadow byte as they were.
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(Shadow(), before);
}

// Custom mode: F = (U x J) x V, G = U x b + (U x J) x ModeOffset5 + ModeOffset1,
// with U, V the mode-1 and mode-5 matrices; coefficients are truncated, not
// rounded.
TEST_F(Matrix, CustomModeChain)
{
    // Contrast and brightness are set before mode 10 is chosen, so entering the mode must pick
    // them up.
    ASSERT_EQ(IcrAdjustContrast(model.get(), 0, 8.0f), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 10), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 10), ICR_STATUS_OK);
    adj::Settings settings;
    settings.mode = 10;
    settings.contrast = 8.0f; // the chroma scale is 1 in this mode
    settings.brightness = 10;
    // One EdgeCheck spans the first case and the table below, so its totals cover all five cases.
    EdgeCheck edges;
    edges.Expect(m, settings);

    // Other contrasts and brightnesses, toned as well.
    const struct {
        float contrast;
        SHORT brightness;
        float kelvin;
    } cases[] = {{13.0f, -7, 6500.0f}, {8.0f, 10, 5000.0f}, {3.3f, 101, 9000.0f}, {16.0f, -400, 4000.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contrast);
        ASSERT_EQ(IcrAdjustContrast(model.get(), 0, c.contrast), ICR_STATUS_OK);
        ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, c.brightness), ICR_STATUS_OK);
        ASSERT_EQ(IcrAdjustTone(model.get(), 0, c.kelvin), ICR_STATUS_OK);
        settings.contrast = c.contrast;
        settings.brightness = c.brightness;
        settings.kelvin = c.kelvin;
        edges.Expect(m, settings);
    }
    // Across these cases, at least one coefficient and one offset must fall on a rounding edge.
    edges.ExpectSomeOfBoth();

    // Hue and saturation are ignored, record included.
    std::vector<uint8_t> before = Shadow();
    // Both calls succeed but have no effect in mode 10.
    EXPECT_EQ(IcrAdjustHue(model.get(), 0, 45), ICR_STATUS_OK);
    EXPECT_EQ(IcrAdjustSaturation(model.get(), 0, 10), ICR_STATUS_OK);
    EXPECT_EQ(Shadow(), before);
    EXPECT_EQ(m.adjust.hue, 0);
    // The record keeps its earlier hue of 0 and saturation of 50, the saturation that maps to a
    // chroma scale of 1 (40 gave 0.8).
    EXPECT_EQ(m.adjust.saturation, 50);
    // So is a preset matrix.
    const INT32 sepia[12] = {76, 153, 76, 0, 65, 131, 65, 0, 47, 95, 47, 0};
    EXPECT_EQ(IcrPresetMatrixSet(model.get(), 0, sepia), ICR_STATUS_OK);
    EXPECT_EQ(Shadow(), before);
}

// The matrices of the "Sepia" and "Platinum" view modes, folded into the
// mode-1 conversion with the settings that go with them.
TEST_F(Matrix, SepiaAndPlatinumPresets)
{
    // Presets in mode 1 are folded into the conversion chain together with contrast, brightness
    // and tone.
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    const struct {
        const char *name;
        // Three groups of four words, each being three coefficients in 1/256 and one offset.
        // Groups fill matrix rows 2, 1, 0, and a group's first three words fill columns 2, 1, 0
        // (see PresetMatrixReadsBackAsStored).
        INT32 words[12];
        float contrast;
        SHORT brightness;
        float kelvin;
    } cases[] = {
        {"Sepia", {76, 153, 76, 0, 65, 131, 65, 0, 47, 95, 47, 0}, 12.34375f, 62, 6500.0f},
        {"Platinum", {62, 124, 62, 0, 62, 124, 62, 0, 69, 138, 69, 0}, 10.0f, 0, 6500.0f},
        {"Sepia warm", {76, 153, 76, 0, 65, 131, 65, 0, 47, 95, 47, 0}, 7.5f, -30, 5000.0f},
        {"Platinum cool", {62, 124, 62, 0, 62, 124, 62, 0, 69, 138, 69, 0}, 15.0f, 100, 9000.0f},
    };
    EdgeCheck edges;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(IcrAdjustContrast(model.get(), 0, c.contrast), ICR_STATUS_OK);
        ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, c.brightness), ICR_STATUS_OK);
        ASSERT_EQ(IcrAdjustTone(model.get(), 0, c.kelvin), ICR_STATUS_OK);
        // The preset is set last, after the settings it is composed with.
        ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, c.words), ICR_STATUS_OK);
        adj::Settings settings;
        settings.contrast = c.contrast;
        settings.chroma = adj::ChromaOfContrast(c.contrast);
        settings.brightness = c.brightness;
        settings.kelvin = c.kelvin;
        // The expected composition takes the raw preset words, so the word-to-matrix ordering is
        // checked as well.
        std::copy(c.words, c.words + 12, settings.preset);
        edges.Expect(m, settings);
    }
    edges.ExpectSomeOfBoth();
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

TEST_F(Matrix, EncoderEdges)
{
    // Mode 0 without adjustment: F = P, G = Q.
    const struct {
        INT32 coef;   // r10: P[0][0] x 256
        INT32 offset; // r11: Q[0]
        // The coefficient code is sign bit 0x2000 over a magnitude in 1/512 steps, capped at 15 x
        // 512 = 0x1E00.
        uint32_t coefCode;
        // The offset code is sign bit 0x20000 over a magnitude in sixteenths, capped at 8191 x 16
        // = 131056.
        uint32_t offsetCode;
    } cases[] = {
        {4019, 0, 0x1E00, 0x20000},       // 15.7 clamps to 15; exact 0 has the sign bit
        {-4019, 20000, 0x3E00, 131056},   // -15.7; 8191 x 16
        {0, -20000, 0x2000, 0x3FFF0},     // -8191
        {128, 100, 256, 1600},            // 0.5; 100
        {-128, -1, 0x2000 | 256, 0x20010},
        {1, 0, 2, 0x20000},               // 1/256 x 512 + 0.5 = 2.5
    };
    for (const auto &c : cases) {
        // Words 0 and 5 put 1.0 on two diagonal entries, and words 10 and 11 carry the case's
        // P[0][0] and Q[0].
        const INT32 words[12] = {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, c.coef, c.offset};
        ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
        EXPECT_EQ(Get16(m, 0x8A0), c.coefCode) << c.coef;
        // The first offset word, at 0x8B4, holds Q[0].
        EXPECT_EQ(Get32(m, 0x8B4), c.offsetCode) << c.offset;
        EXPECT_EQ(Get16(m, 0x8A2), 0x2000u); // zero entries are negative zeros
        EXPECT_EQ(Get16(m, 0x8B0), 512u);    // r0: R from R
    }
}

TEST_F(Matrix, SpareBitsOfTheBlockAreKept)
{
    // Sets bits 15-14 of all nine coefficient words through their high bytes, which the encoder
    // must keep.
    for (int i = 0; i < 9; ++i) {
        m.shadow[0x8A1 + 2 * i] |= 0xC0;
    }
    // 0x8B2 lies between the last coefficient (0x8B0) and the first offset (0x8B4), so nothing may
    // write it.
    m.shadow[0x8B2] = 0x5A;
    // Bits 31-26 of the first offset word.
    m.shadow[0x8B7] = 0xFC;
    m.shadow[0x8E0] = 0xF0;
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 5), ICR_STATUS_OK);
    // 0xC000 from the spare bits, plus 512 for 1.0.
    EXPECT_EQ(Get16(m, 0x8A0), 0xC200u);
    EXPECT_EQ(m.shadow[0x8B2], 0x5A);
    // Spare bits 0xFC000000 survive around a zero offset, which is coded as sign bit 0x20000.
    EXPECT_EQ(Get32(m, 0x8B4), 0xFC020000u);
    EXPECT_EQ(Get32(m, 0x8B8), 80u); // the luma offset: 5 x 16
    // The control byte keeps its upper bits 0xF0, and bits 1 and 0 come from the two setters,
    // giving 0xF3.
    ASSERT_EQ(IcrControlBit1Set(model.get(), 0, 3), ICR_STATUS_OK);
    ASSERT_EQ(IcrControlBit0Set(model.get(), 0, 1), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x8E0], 0xF3);
    ASSERT_EQ(IcrControlBit0Set(model.get(), 0, 2), ICR_STATUS_OK); // bit 0 of the flag only
    EXPECT_EQ(m.shadow[0x8E0], 0xF2);
}

TEST_F(Matrix, BaseOffsetIsAddedBeforeTheClamp)
{
    // Mode 0 with Q = (8191, 8000, -50): G = Q.
    const INT32 words[12] = {256, 0, 0, -50, 0, 256, 0, 8000, 0, 0, 256, 8191};
    // The base offset is given in the order (e0, e1, e2). It is added to G when the preset below
    // rebuilds the block.
    ASSERT_EQ(IcrBaseOffsetSet(model.get(), 0, 100, 150, 200), ICR_STATUS_OK);
    INT32 back[3] = {};
    ASSERT_EQ(IcrBaseOffsetGet(model.get(), 0, back), ICR_STATUS_OK);
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[1], 150);
    EXPECT_EQ(back[2], 200);
    EXPECT_FLOAT_EQ(m.baseOffset[0], 200.0f); // stored (e2, e1, e0)

    ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
    // 8191 + 200 = 8391 is clamped to the 8191 maximum, which shows the sum is taken before the
    // clamp.
    EXPECT_EQ(Get32(m, 0x8B4), 8191u * 16);     // 8191 + 200 stays at the limit
    EXPECT_EQ(Get32(m, 0x8B8), 8150u * 16);     // 8000 + 150
    EXPECT_EQ(Get32(m, 0x8BC), 50u * 16);       // -50 + 100
}

TEST_F(Matrix, PresetMatrixReadsBackAsStored)
{
    // Negative coefficients and offsets check that the sign survives storage and read-back.
    const INT32 words[12] = {76, 153, 76, -3, 65, -131, 65, 0, -47, 95, 47, -12};
    ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
    EXPECT_FLOAT_EQ(m.presetMatrix[0][0], 47 / 256.0f);  // B from B is r10
    EXPECT_FLOAT_EQ(m.presetMatrix[2][0], 76 / 256.0f); // R from B is r2
    EXPECT_FLOAT_EQ(m.presetOffset[0], -12.0f);
    INT32 back[12] = {};
    ASSERT_EQ(IcrPresetMatrixGet(model.get(), 0, back), ICR_STATUS_OK);
    // Get undoes the row and column reversal, so the words come back in their original order.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(back[i], words[i]) << i;
    }
}

TEST_F(Matrix, AdjustRecordInAndOut)
{
    // The fields are in order brightness, reserved, contrast, hue, saturation.
    const IcrAdjustValues in = {-30, 0, 15.0f, 45, 25};
    ASSERT_EQ(IcrAdjustSet(model.get(), 0, &in), ICR_STATUS_OK);
    IcrAdjustValues out;
    // Filling with 0xBD makes any field that Get does not write stand out.
    std::memset(&out, 0xBD, sizeof out);
    ASSERT_EQ(IcrAdjustGet(model.get(), 0, &out), ICR_STATUS_OK);
    EXPECT_EQ(out.brightness, -30);
    EXPECT_EQ(out.reserved, 0xBDBD); // not written
    EXPECT_FLOAT_EQ(out.contrast, 15.0f);
    EXPECT_EQ(out.hue, 45);
    EXPECT_EQ(out.saturation, 25);
    // Saturation 25 gives 25 / 50 = 0.5, while contrast 15 alone would give 1. The scale from
    // saturation wins because it is applied after contrast.
    EXPECT_FLOAT_EQ(m.chromaScale, 0.5f); // saturation came last
}

TEST_F(Matrix, ResetGivesTheIdentity)
{
    // Mode, tone, base offset and a control bit are all set away from their defaults so the reset
    // has something to undo.
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 2), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustTone(model.get(), 0, 5000.0f), ICR_STATUS_OK);
    ASSERT_EQ(IcrBaseOffsetSet(model.get(), 0, 1, 2, 3), ICR_STATUS_OK);
    ASSERT_EQ(IcrControlBit0Set(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrMatrixReset(model.get(), 0), ICR_STATUS_OK);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Diagonal entries become 1.0 (0x200), and off-diagonal entries become negative zero
            // (sign bit only).
            EXPECT_EQ(Get16(m, 0x8A0 + 6 * r + 2 * c), r == c ? 0x200u : 0x2000u);
        }
        // Each offset becomes negative zero.
        EXPECT_EQ(Get32(m, 0x8B4 + 4 * r), 0x20000u);
    }
    EXPECT_EQ(m.shadow[0x8E0], 0);
    EXPECT_EQ(m.mode, 0);
}

// ---------------------------------------------------------------------------
// Colour temperature
// ---------------------------------------------------------------------------

void Multiply(const double a[3][3], const double b[3][3], double out[3][3])
{
    // The product goes to a temporary first, so out may be the same array as a or b, as in
    // Multiply(r, bri, r).
    double product[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            product[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
        }
    }
    std::memcpy(out, product, sizeof product);
}

void Apply(const double a[3][3], const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r) {
        // There is no temporary here, so out must be a different array from v.
        out[r] = a[r][0] * v[0] + a[r][1] * v[1] + a[r][2] * v[2];
    }
}

// The tone matrix in double precision, from the same white-point curve and
// Bradford adaptation: how far single precision strays.
void ToneReference(double kelvin, double tone[3][3])
{
    // The white point's x coordinate comes from one of two cubics in t = 1000 / kelvin. Outside
    // 4000-25000 K, x stays 0.
    double t = 1000 / kelvin;
    double x = 0;
    if (kelvin >= 4000 && kelvin <= 7000) {
        x = -4.607 * t * t * t + 2.9678 * t * t + 0.09911 * t + 0.244063;
    } else if (kelvin > 7000 && kelvin <= 25000) {
        x = -2.0064 * t * t * t + 1.9018 * t * t + 0.24748 * t + 0.23704;
    }
    // y follows from x by a quadratic, and z is the remainder 1 - x - y.
    double y = -3.0 * x * x + 2.87 * x - 0.275;
    double z = 1 - x - y;
    // Bradford cone-response matrix, applied to the target white and to the reference white.
    const double bradford[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    const double white[3] = {0.312, 0.329, 0.358};
    const double target[3] = {x, y, z};
    double lmsTarget[3], lmsWhite[3];
    Apply(bradford, target, lmsTarget);
    Apply(bradford, white, lmsWhite);
    // bra is the transpose of bradford, and bri is used as written.
    const double bra[3][3] = {{0.8951, -0.7502, 0.0389}, {0.2664, 1.7135, -0.0685}, {-0.1614, 0.0367, 1.0296}};
    const double bri[3][3] = {{0.9869929, 0.43230528, -0.008528665},
                              {-0.14705426, 0.51836026, 0.04004282},
                              {0.15996265, 0.049291227, 0.96848667}};
    // rx maps linear RGB to XYZ, and xr maps XYZ back, as the usual sRGB pair.
    const double rx[3][3] = {{0.412424, 0.357579, 0.180464},
                             {0.212656, 0.715158, 0.0721856},
                             {0.0193324, 0.119193, 0.950444}};
    const double xr[3][3] = {{3.2407084, -1.5372592, -0.49857038},
                             {-0.96925735, 1.8759952, 0.04155555},
                             {0.055635072, -0.2039958, 1.0570695}};
    double d[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        // The diagonal scales each cone channel by the ratio of target white to reference white.
        d[i][i] = lmsTarget[i] / lmsWhite[i];
    }
    double r[3][3];
    // Builds r = xr x (bra x d x bri) x rx, in place, relying on Multiply's temporary.
    Multiply(bra, d, r);
    Multiply(r, bri, r);
    Multiply(xr, r, r);
    Multiply(r, rx, r);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Reversing both indices turns RGB order into the (B, G, R) order of the model's
            // matrices.
            tone[row][col] = r[2 - row][2 - col];
        }
    }
}

TEST(ToneMatrix, ExactlyNeutralIsTheIdentity)
{
    IcrMatrix3 tone;
    // At exactly 6500 K the model's matrix must equal the identity exactly, not just
    // approximately.
    IcrToneMatrix(6500.0f, tone);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(tone[r][c], r == c ? 1.0f : 0.0f);
        }
    }
    // One kelvin away, the matrix must still be within 0.02 of the identity, but not exactly equal
    // to it.
    IcrToneMatrix(6501.0f, tone);
    bool differs = false;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(tone[r][c], r == c ? 1.0 : 0.0, 0.02) << r << c;
            differs |= tone[r][c] != (r == c ? 1.0f : 0.0f);
        }
    }
    EXPECT_TRUE(differs);
}

TEST(ToneMatrix, FollowsTheWhitePointCurve)
{
    // The list covers the branch edges 4000, 7000, 7001 and 25000, plus 3999 and 25001 outside
    // both cubics.
    for (float kelvin : {4000.0f, 5000.0f, 6400.0f, 6501.0f, 7000.0f, 7001.0f, 8000.0f, 10000.0f, 25000.0f,
                         3999.0f, 25001.0f}) {
        IcrMatrix3 tone;
        IcrToneMatrix(kelvin, tone);
        double expected[3][3];
        ToneReference(kelvin, expected);
        const adj::Mat exact = adj::Tone(kelvin);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The model must match adj::Tone bit for bit, and stay within 2e-4 of the
                // double-precision reference.
                EXPECT_EQ(tone[r][c], exact[r][c]) << kelvin << " K " << r << c;
                EXPECT_NEAR(tone[r][c], expected[r][c], 2e-4) << kelvin << " K " << r << c;
            }
        }
    }
    // Warmer white (5000 K) weighs red up and blue down; the rows are (B, G, R).
    IcrMatrix3 warm;
    IcrToneMatrix(5000.0f, warm);
    // Entry [2][2] is red from red and [0][0] is blue from blue.
    EXPECT_GT(warm[2][2], 1.0f);
    EXPECT_LT(warm[0][0], 1.0f);
}

TEST_F(Matrix, ToneFoldsIntoTheModeMatrix)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    // A = M x C + T x ModeOffset, so the offset term is toned as well.
    const float presets[] = {5000.0f, 6500.0f, 8000.0f};
    adj::Settings settings;
    for (DWORD preset = 0; preset < 3; ++preset) {
        ASSERT_EQ(IcrAdjustTonePreset(model.get(), 0, preset), ICR_STATUS_OK);
        settings.kelvin = presets[preset];
        adj::ExpectBlock(m, settings);
    }
    EXPECT_FLOAT_EQ(m.adjust.tone, 8000.0f);

    std::vector<uint8_t> before = Shadow();
    // Index 3 is refused, and the shadow and stored tone keep the 8000 K state.
    EXPECT_EQ(IcrAdjustTonePreset(model.get(), 0, 3), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
    EXPECT_FLOAT_EQ(m.adjust.tone, 8000.0f);
}

} // namespace
