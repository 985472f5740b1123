// Colour-adjust matrix chain: golden register blocks derived in double precision, the encoders' edges, the tone matrix, presets and the base offset.
#include "icr_test_support.h"

#include <cmath>

using namespace icrtest;

namespace {

// The mode tables and the centre as the unit's documentation gives them.
const double kMode1[3][3] = {{1.733594, 1, -0.0016082966},
                             {-0.336531, 1, -0.6984018},
                             {-0.0002876299, 1, 1.3717232}};
const double kMode1Offset[3] = {-886.7767, 529.8856, -702.175};
const double kMode5[3][3] = {{0.511, -0.339, -0.172}, {0.114, 0.587, 0.299}, {-0.083, -0.428, 0.511}};
const double kMode5Offset[3] = {512, 0, 512};
const double kCentre[3] = {512, 64, 512};
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void Multiply(const double a[3][3], const double b[3][3], double out[3][3])
{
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
        out[r] = a[r][0] * v[0] + a[r][1] * v[1] + a[r][2] * v[2];
    }
}

// J for contrast c (user scale / 10), hue h degrees and chroma scale k.
void Adjust(double c, double h, double k, double j[3][3])
{
    double a = h * M_PI / 180;
    const double value[3][3] = {{k * std::cos(a), 0, -k * std::sin(a)}, {0, c, 0}, {k * std::sin(a), 0, k * std::cos(a)}};
    std::memcpy(j, value, sizeof value);
}

// The standard composition without tone or preset:
// out = M x (J x (in - C) + C + b) + ModeOffset.
void Standard(const double mode[3][3], const double modeOffset[3], const double j[3][3], double brightness,
              double f[3][3], double g[3])
{
    Multiply(mode, j, f);
    double jc[3], d[3], v[3], mc[3];
    Apply(j, kCentre, jc);
    for (int i = 0; i < 3; ++i) {
        d[i] = (i == 1 ? brightness : 0) - jc[i];
    }
    Apply(mode, d, v);
    Apply(mode, kCentre, mc);
    for (int i = 0; i < 3; ++i) {
        g[i] = v[i] + mc[i] + modeOffset[i];
    }
}

using Matrix = ModelTest;

TEST_F(Matrix, ModeOneHoldsTheConversionMatrix)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    double f[3][3], g[3];
    Standard(kMode1, kMode1Offset, kIdentity, 0, f, g);
    ExpectTransform(m, 0x8A0, f, g);
    // A few codes written out: 1.733594 x 512 = 887.6, -0.6984 x 512 = -357.6.
    EXPECT_EQ(Get16(m, 0x8A0), 888u);
    EXPECT_EQ(Get16(m, 0x8AA), 0x2000u | 358);
    EXPECT_EQ(Get16(m, 0x8A2), 512u);
}

TEST_F(Matrix, ContrastScalesLumaAndChromaBelowOne)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    const struct {
        float contrast;
        double c, k;
    } cases[] = {{5.0f, 0.5, 0.5}, {20.0f, 2.0, 1.0}, {13.0f, 1.3, 1.0}, {0.0f, 0.0, 0.0}};
    for (const auto &cs : cases) {
        ASSERT_EQ(IcrAdjustContrast(model.get(), 0, cs.contrast), ICR_STATUS_OK);
        EXPECT_FLOAT_EQ(m.chromaScale, cs.k) << cs.contrast;
        EXPECT_FLOAT_EQ(m.adjustMatrix[1][1], cs.c);
        EXPECT_FLOAT_EQ(m.adjustMatrix[0][0], cs.k);
        EXPECT_FLOAT_EQ(m.adjust.contrast, cs.contrast);
        double j[3][3], f[3][3], g[3];
        Adjust(cs.c, 0, cs.k, j);
        Standard(kMode1, kMode1Offset, j, 0, f, g);
        ExpectTransform(m, 0x8A0, f, g);
    }
}

TEST_F(Matrix, HueRotatesTheChromaAxes)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustSaturation(model.get(), 0, 40), ICR_STATUS_OK); // s = 0.8
    ASSERT_EQ(IcrAdjustHue(model.get(), 0, 90), ICR_STATUS_OK);
    EXPECT_NEAR(m.adjustMatrix[0][2], -0.8, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[2][0], 0.8, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[0][0], 0, 1e-5);
    EXPECT_NEAR(m.adjustMatrix[2][2], 0, 1e-5);
    EXPECT_EQ(m.hueAngle, 90);
    double j[3][3], f[3][3], g[3];
    Adjust(1, 90, 0.8, j);
    Standard(kMode1, kMode1Offset, j, 0, f, g);
    ExpectTransform(m, 0x8A0, f, g);

    // Brightness on top: b = (0, 50, 0).
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 50), ICR_STATUS_OK);
    Standard(kMode1, kMode1Offset, j, 50, f, g);
    ExpectTransform(m, 0x8A0, f, g);

    // Contrast replaces the chroma scale that saturation set.
    ASSERT_EQ(IcrAdjustContrast(model.get(), 0, 10.0f), ICR_STATUS_OK);
    EXPECT_FLOAT_EQ(m.chromaScale, 1.0f);
    EXPECT_NEAR(m.adjustMatrix[2][0], 1.0, 1e-5);
}

TEST_F(Matrix, ModeSetReappliesTheSettings)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustHue(model.get(), 0, 30), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, -20), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 5), ICR_STATUS_OK);
    double j[3][3], f[3][3], g[3];
    Adjust(1, 30, 1, j);
    Standard(kMode5, kMode5Offset, j, -20, f, g);
    ExpectTransform(m, 0x8A0, f, g);

    std::vector<uint8_t> before = Shadow();
    for (INT32 bad : {6, 9, 11, -1}) {
        EXPECT_EQ(IcrAdjustModeSet(model.get(), 0, bad), ICR_STATUS_BAD_INDEX) << bad;
    }
    EXPECT_EQ(m.mode, 5);
    EXPECT_EQ(Shadow(), before);
}

// Custom mode: F = (U x J) x V, G = U x b + (U x J) x ModeOffset5 + ModeOffset1,
// with U, V the mode-1 and mode-5 matrices; coefficients are not rounded.
TEST_F(Matrix, CustomModeChain)
{
    ASSERT_EQ(IcrAdjustContrast(model.get(), 0, 8.0f), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 10), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 10), ICR_STATUS_OK);
    double j[3][3], uj[3][3], f[3][3], g[3], ub[3], ujo[3];
    Adjust(0.8, 0, 1, j); // the chroma scale is 1 in this mode
    Multiply(kMode1, j, uj);
    Multiply(uj, kMode5, f);
    const double b[3] = {0, 10, 0};
    Apply(kMode1, b, ub);
    Apply(uj, kMode5Offset, ujo);
    for (int i = 0; i < 3; ++i) {
        g[i] = ub[i] + ujo[i] + kMode1Offset[i];
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double e = f[r][c];
            uint32_t expected = e > 0 ? static_cast<uint32_t>(e * 512) : static_cast<uint32_t>(-e * 512) | 0x2000;
            EXPECT_NEAR(Steps(Get16(m, 0x8A0 + 6 * r + 2 * c), 0x2000), Steps(expected, 0x2000), 1) << r << c;
        }
        EXPECT_NEAR(Steps(Get32(m, 0x8B4 + 4 * r), 0x20000), Steps(OffsetCode(g[r]), 0x20000), 1) << r;
    }

    // Hue and saturation are ignored, record included.
    std::vector<uint8_t> before = Shadow();
    EXPECT_EQ(IcrAdjustHue(model.get(), 0, 45), ICR_STATUS_OK);
    EXPECT_EQ(IcrAdjustSaturation(model.get(), 0, 10), ICR_STATUS_OK);
    EXPECT_EQ(Shadow(), before);
    EXPECT_EQ(m.adjust.hue, 0);
    EXPECT_EQ(m.adjust.saturation, 50);
    // So is a preset matrix.
    const INT32 sepia[12] = {76, 153, 76, 0, 65, 131, 65, 0, 47, 95, 47, 0};
    EXPECT_EQ(IcrPresetMatrixSet(model.get(), 0, sepia), ICR_STATUS_OK);
    EXPECT_EQ(Shadow(), before);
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
        uint32_t coefCode;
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
        const INT32 words[12] = {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, c.coef, c.offset};
        ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
        EXPECT_EQ(Get16(m, 0x8A0), c.coefCode) << c.coef;
        EXPECT_EQ(Get32(m, 0x8B4), c.offsetCode) << c.offset;
        EXPECT_EQ(Get16(m, 0x8A2), 0x2000u); // zero entries are negative zeros
        EXPECT_EQ(Get16(m, 0x8B0), 512u);    // r0: R from R
    }
}

TEST_F(Matrix, SpareBitsOfTheBlockAreKept)
{
    for (int i = 0; i < 9; ++i) {
        m.shadow[0x8A1 + 2 * i] |= 0xC0;
    }
    m.shadow[0x8B2] = 0x5A;
    m.shadow[0x8B7] = 0xFC;
    m.shadow[0x8E0] = 0xF0;
    ASSERT_EQ(IcrAdjustBrightness(model.get(), 0, 5), ICR_STATUS_OK);
    EXPECT_EQ(Get16(m, 0x8A0), 0xC200u);
    EXPECT_EQ(m.shadow[0x8B2], 0x5A);
    EXPECT_EQ(Get32(m, 0x8B4), 0xFC020000u);
    EXPECT_EQ(Get32(m, 0x8B8), 80u); // the luma offset: 5 x 16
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
    ASSERT_EQ(IcrBaseOffsetSet(model.get(), 0, 100, 150, 200), ICR_STATUS_OK);
    INT32 back[3] = {};
    ASSERT_EQ(IcrBaseOffsetGet(model.get(), 0, back), ICR_STATUS_OK);
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[1], 150);
    EXPECT_EQ(back[2], 200);
    EXPECT_FLOAT_EQ(m.baseOffset[0], 200.0f); // stored (e2, e1, e0)

    ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
    EXPECT_EQ(Get32(m, 0x8B4), 8191u * 16);     // 8191 + 200 stays at the limit
    EXPECT_EQ(Get32(m, 0x8B8), 8150u * 16);     // 8000 + 150
    EXPECT_EQ(Get32(m, 0x8BC), 50u * 16);       // -50 + 100
}

TEST_F(Matrix, PresetMatrixReadsBackAsStored)
{
    const INT32 words[12] = {76, 153, 76, -3, 65, -131, 65, 0, -47, 95, 47, -12};
    ASSERT_EQ(IcrPresetMatrixSet(model.get(), 0, words), ICR_STATUS_OK);
    EXPECT_FLOAT_EQ(m.presetMatrix[0][0], 47 / 256.0f);  // B from B is r10
    EXPECT_FLOAT_EQ(m.presetMatrix[2][0], 76 / 256.0f); // R from B is r2
    EXPECT_FLOAT_EQ(m.presetOffset[0], -12.0f);
    INT32 back[12] = {};
    ASSERT_EQ(IcrPresetMatrixGet(model.get(), 0, back), ICR_STATUS_OK);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(back[i], words[i]) << i;
    }
}

TEST_F(Matrix, AdjustRecordInAndOut)
{
    const IcrAdjustValues in = {-30, 0, 15.0f, 45, 25};
    ASSERT_EQ(IcrAdjustSet(model.get(), 0, &in), ICR_STATUS_OK);
    IcrAdjustValues out;
    std::memset(&out, 0xBD, sizeof out);
    ASSERT_EQ(IcrAdjustGet(model.get(), 0, &out), ICR_STATUS_OK);
    EXPECT_EQ(out.brightness, -30);
    EXPECT_EQ(out.reserved, 0xBDBD); // not written
    EXPECT_FLOAT_EQ(out.contrast, 15.0f);
    EXPECT_EQ(out.hue, 45);
    EXPECT_EQ(out.saturation, 25);
    EXPECT_FLOAT_EQ(m.chromaScale, 0.5f); // saturation came last
}

TEST_F(Matrix, ResetGivesTheIdentity)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 2), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustTone(model.get(), 0, 5000.0f), ICR_STATUS_OK);
    ASSERT_EQ(IcrBaseOffsetSet(model.get(), 0, 1, 2, 3), ICR_STATUS_OK);
    ASSERT_EQ(IcrControlBit0Set(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrMatrixReset(model.get(), 0), ICR_STATUS_OK);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(Get16(m, 0x8A0 + 6 * r + 2 * c), r == c ? 0x200u : 0x2000u);
        }
        EXPECT_EQ(Get32(m, 0x8B4 + 4 * r), 0x20000u);
    }
    EXPECT_EQ(m.shadow[0x8E0], 0);
    EXPECT_EQ(m.mode, 0);
}

// ---------------------------------------------------------------------------
// Colour temperature
// ---------------------------------------------------------------------------

// The tone matrix in double precision, from the same white-point curve and
// Bradford adaptation.
void ToneReference(double kelvin, double tone[3][3])
{
    double t = 1000 / kelvin;
    double x = 0;
    if (kelvin >= 4000 && kelvin <= 7000) {
        x = -4.607 * t * t * t + 2.9678 * t * t + 0.09911 * t + 0.244063;
    } else if (kelvin > 7000 && kelvin <= 25000) {
        x = -2.0064 * t * t * t + 1.9018 * t * t + 0.24748 * t + 0.23704;
    }
    double y = -3.0 * x * x + 2.87 * x - 0.275;
    double z = 1 - x - y;
    const double bradford[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    const double white[3] = {0.312, 0.329, 0.358};
    const double target[3] = {x, y, z};
    double lmsTarget[3], lmsWhite[3];
    Apply(bradford, target, lmsTarget);
    Apply(bradford, white, lmsWhite);
    const double bra[3][3] = {{0.8951, -0.7502, 0.0389}, {0.2664, 1.7135, -0.0685}, {-0.1614, 0.0367, 1.0296}};
    const double bri[3][3] = {{0.9869929, 0.43230528, -0.008528665},
                              {-0.14705426, 0.51836026, 0.04004282},
                              {0.15996265, 0.049291227, 0.96848667}};
    const double rx[3][3] = {{0.412424, 0.357579, 0.180464},
                             {0.212656, 0.715158, 0.0721856},
                             {0.0193324, 0.119193, 0.950444}};
    const double xr[3][3] = {{3.2407084, -1.5372592, -0.49857038},
                             {-0.96925735, 1.8759952, 0.04155555},
                             {0.055635072, -0.2039958, 1.0570695}};
    double d[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        d[i][i] = lmsTarget[i] / lmsWhite[i];
    }
    double r[3][3];
    Multiply(bra, d, r);
    Multiply(r, bri, r);
    Multiply(xr, r, r);
    Multiply(r, rx, r);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            tone[row][col] = r[2 - row][2 - col];
        }
    }
}

TEST(ToneMatrix, ExactlyNeutralIsTheIdentity)
{
    IcrMatrix3 tone;
    IcrToneMatrix(6500.0f, tone);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(tone[r][c], r == c ? 1.0f : 0.0f);
        }
    }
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
    for (float kelvin : {4000.0f, 5000.0f, 6400.0f, 6501.0f, 7000.0f, 7001.0f, 8000.0f, 10000.0f, 25000.0f,
                         3999.0f, 25001.0f}) {
        IcrMatrix3 tone;
        IcrToneMatrix(kelvin, tone);
        double expected[3][3];
        ToneReference(kelvin, expected);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(tone[r][c], expected[r][c], 2e-4) << kelvin << " K " << r << c;
            }
        }
    }
    // Warmer white (5000 K) weighs red up and blue down; the rows are (B, G, R).
    IcrMatrix3 warm;
    IcrToneMatrix(5000.0f, warm);
    EXPECT_GT(warm[2][2], 1.0f);
    EXPECT_LT(warm[0][0], 1.0f);
}

TEST_F(Matrix, ToneFoldsIntoTheModeMatrix)
{
    ASSERT_EQ(IcrAdjustModeSet(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrAdjustTonePreset(model.get(), 0, 2), ICR_STATUS_OK); // 8000 K
    EXPECT_FLOAT_EQ(m.adjust.tone, 8000.0f);
    double tone[3][3], toned[3][3], tonedOffset[3], f[3][3], g[3];
    ToneReference(8000, tone);
    Multiply(tone, kMode1, toned);
    // A = M x C + T x ModeOffset, so the offset term is toned as well.
    Apply(tone, kMode1Offset, tonedOffset);
    Standard(toned, tonedOffset, kIdentity, 0, f, g);
    ExpectTransform(m, 0x8A0, f, g);

    std::vector<uint8_t> before = Shadow();
    EXPECT_EQ(IcrAdjustTonePreset(model.get(), 0, 3), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
    EXPECT_FLOAT_EQ(m.adjust.tone, 8000.0f);
}

} // namespace
