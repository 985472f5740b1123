// The colour-adjust chain worked out independently, step by step in single precision as the unit's documentation gives it, to the exact register codes of the colour-adjust block.
#pragma once

#include "icr_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace icrtest::adjust {

using Mat = std::array<std::array<float, 3>, 3>;
using Vec = std::array<float, 3>;

// The mode tables, (Cb, Y, Cr) rows, as stored single-precision values.
inline const Mat kModeMatrix[6] = {
    {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {{{1.733594f, 1, -0.0016082966f}, {-0.336531f, 1, -0.6984018f}, {-0.0002876299f, 1, 1.3717232f}}},
    {{{1.8159509f, 1, -0.001044511f}, {-0.18309458f, 1, -0.4587516f}, {0.0007706692f, 1, 1.5402938f}}},
    {{{1.0186397f, 0, 0.11461795f}, {-0.11554975f, 1, -0.20793764f}, {0.07504945f, 0, 1.0253271f}}},
    {{{0.9898538f, 0, -0.11065251f}, {0.09931166f, 1, 0.19169955f}, {-0.07245296f, 0, 0.98339784f}}},
    {{{0.511f, -0.339f, -0.172f}, {0.114f, 0.587f, 0.299f}, {-0.083f, -0.428f, 0.511f}}},
};
inline const Vec kModeOffset[6] = {
    {0, 0, 0},
    {-886.7767f, 529.8856f, -702.175f},
    {-929.23206f, 328.62524f, -789.025f},
    {-68.22793f, 165.62555f, -51.392776f},
    {61.848934f, -148.99774f, 45.596233f},
    {512, 0, 512},
};
inline const Vec kCentre = {512, 64, 512};

inline Mat Identity()
{
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Products summed from 0 in index order, every step in single precision.
inline Mat Mul(const Mat &a, const Mat &b)
{
    Mat out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) {
                sum += a[r][k] * b[k][c];
            }
            out[r][c] = sum;
        }
    }
    return out;
}

inline Vec Mul(const Mat &a, const Vec &v)
{
    Vec out{};
    for (int r = 0; r < 3; ++r) {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) {
            sum += a[r][k] * v[k];
        }
        out[r] = sum;
    }
    return out;
}

inline Vec Add(const Vec &a, const Vec &b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

inline Vec Sub(const Vec &a, const Vec &b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The tone matrix for a colour temperature: the white point on the daylight
// curve, adapted with the Bradford cone responses, in sRGB, reversed to the
// (B, G, R) order.
inline Mat Tone(float kelvin)
{
    if (kelvin == 6500.0f) {
        return Identity();
    }
    const float t = static_cast<float>(1000.0 / kelvin);
    const float t2 = t * t;
    const float t3 = t2 * t;
    float x = 0.0f;
    const double k = kelvin;
    if (k >= 4000 && k <= 7000) {
        x = static_cast<float>(-4.607 * t3 + 2.9678 * t2 + 0.09911 * t + 0.244063);
    } else if (k > 7000 && k <= 25000) {
        x = static_cast<float>(-2.0064 * t3 + 1.9018 * t2 + 0.24748 * t + 0.23704);
    }
    const float y = static_cast<float>(-3.0 * x * x + 2.87 * x - 0.275);
    const float z = static_cast<float>(1.0 - x - y);
    auto cones = [](float X, float Y, float Z) {
        return Vec{0.8951f * X + 0.2664f * Y - 0.1614f * Z, -0.7502f * X + 1.7135f * Y + 0.0367f * Z,
                   0.0389f * X - 0.0685f * Y + 1.0296f * Z};
    };
    const Vec target = cones(x, y, z);
    const Vec white = cones(0.312f, 0.329f, 0.358f);
    Mat d{};
    for (int i = 0; i < 3; ++i) {
        d[i][i] = target[i] / white[i];
    }
    const Mat bra = {{{0.8951f, -0.7502f, 0.0389f}, {0.2664f, 1.7135f, -0.0685f}, {-0.1614f, 0.0367f, 1.0296f}}};
    const Mat bri = {{{0.9869929f, 0.43230528f, -0.008528665f},
                      {-0.14705426f, 0.51836026f, 0.04004282f},
                      {0.15996265f, 0.049291227f, 0.96848667f}}};
    const Mat rx = {{{0.412424f, 0.357579f, 0.180464f},
                     {0.212656f, 0.715158f, 0.0721856f},
                     {0.0193324f, 0.119193f, 0.950444f}}};
    const Mat xr = {{{3.2407084f, -1.5372592f, -0.49857038f},
                     {-0.96925735f, 1.8759952f, 0.04155555f},
                     {0.055635072f, -0.2039958f, 1.0570695f}}};
    const Mat r = Mul(Mul(xr, Mul(Mul(bra, d), bri)), rx);
    Mat tone{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            tone[row][col] = r[2 - row][2 - col];
        }
    }
    return tone;
}

// What the colour-adjust chain holds: the mode, the adjust matrix's inputs,
// brightness, colour temperature and the preset (3x4 words, 256 = 1.0).
struct Settings {
    int mode = 1;            // 0..5, or 10 for custom
    float contrast = 10.0f;  // user scale, 10 = 1.0
    SHORT hue = 0;           // degrees
    float chroma = 1.0f;     // chroma scale, from contrast below 1 or saturation
    SHORT brightness = 0;
    float kelvin = 6500.0f;
    INT32 preset[12] = {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, 256, 0};
};

// The chroma scale a contrast (user scale) sets: its luma gain, at most 1.
inline float ChromaOfContrast(float contrast)
{
    const float c = contrast / 10.0f;
    return c < 1.0f ? c : 1.0f;
}

// J: contrast on luma, the chroma axes rotated by the hue and scaled.
inline Mat AdjustMatrix(const Settings &s, float chroma)
{
    const double a = s.hue * 0.0174533;
    const float c = static_cast<float>(chroma * std::cos(a));
    const float sn = static_cast<float>(chroma * std::sin(a));
    return {{{c, 0, -sn}, {0, s.contrast / 10.0f, 0}, {sn, 0, c}}};
}

struct Transform {
    Mat f;
    Vec g;
    bool rounded; // coefficients rounded (standard modes) or truncated (custom)
};

inline Transform Compose(const Settings &s)
{
    const Mat t = Tone(s.kelvin);
    const Vec b = {0, static_cast<float>(s.brightness), 0};
    if (s.mode == 10) {
        const Mat u = Mul(t, kModeMatrix[1]);
        const Mat v = Mul(t, kModeMatrix[5]);
        const Mat uj = Mul(u, AdjustMatrix(s, 1.0f));
        return {Mul(uj, v), Add(Add(Mul(u, b), Mul(uj, kModeOffset[5])), kModeOffset[1]), false};
    }
    const Mat m = Mul(t, kModeMatrix[s.mode]);
    const Vec a = Add(Mul(m, kCentre), Mul(t, kModeOffset[s.mode]));
    const Mat j = AdjustMatrix(s, s.chroma);
    const Mat mj = Mul(m, j);
    const Vec v = Add(Mul(m, Sub(b, Mul(j, kCentre))), a);
    const INT32 *w = s.preset;
    const Mat p = {{{w[10] / 256.0f, w[9] / 256.0f, w[8] / 256.0f},
                    {w[6] / 256.0f, w[5] / 256.0f, w[4] / 256.0f},
                    {w[2] / 256.0f, w[1] / 256.0f, w[0] / 256.0f}}};
    const Vec q = {static_cast<float>(w[11]), static_cast<float>(w[7]), static_cast<float>(w[3])};
    return {Mul(p, mj), Add(q, Mul(p, v)), true};
}

// Sign-magnitude codes; zero and negative values take the sign bit.
inline uint32_t CoefCode(float e, bool rounded)
{
    e = e > 15.0f ? 15.0f : e < -15.0f ? -15.0f : e;
    const double half = rounded ? 0.5 : 0.0;
    return static_cast<uint32_t>(e > 0 ? static_cast<double>(e) * 512 + half
                                       : static_cast<double>(-e) * 512 + 8192 + half);
}

// With the base offset 0, which is all the program uses.
inline uint32_t OffsetCode(float g)
{
    const float x = g > 8191.0f ? 8191.0f : g < -8191.0f ? -8191.0f : g;
    return static_cast<uint32_t>(x > 0 ? static_cast<double>(x) * 16 : static_cast<double>(-x) * 16 + 131072);
}

// Expects the 32 bytes of a colour-adjust block (from 0x8A0) to hold
// exactly the codes of the transform.
inline void ExpectBlock(const uint8_t *block, const Transform &expected)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t *word = block + 6 * r + 2 * c;
            EXPECT_EQ((word[0] | word[1] << 8) & 0x3FFF, CoefCode(expected.f[r][c], expected.rounded))
                << "coefficient " << r << "," << c << " of " << expected.f[r][c];
        }
        const uint8_t *word = block + 0x14 + 4 * r;
        EXPECT_EQ((word[0] | word[1] << 8 | word[2] << 16) & 0x3FFFF, OffsetCode(expected.g[r]))
            << "offset " << r << " of " << expected.g[r];
    }
}

inline void ExpectBlock(const IcrModel &model, const Settings &settings)
{
    ExpectBlock(model.shadow + 0x8A0, Compose(settings));
}

} // namespace icrtest::adjust
