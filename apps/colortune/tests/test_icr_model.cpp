// ICR register model: initial shadow, instance checks, the colour-space conversion block, the auxiliary block and its curve step, path selection and commits.
#include "icr_test_support.h"

#include <functional>

namespace display = hosted::display;
using namespace icrtest;

namespace {

using ModelInit = ModelTest;

TEST_F(ModelInit, ShadowAfterInit)
{
    // CSC: the identity.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // CSC zeros are plain 0, unlike the colour-adjust block below, which writes zeros with
            // the sign bit set.
            EXPECT_EQ(Get16(m, 0x400 + 6 * r + 2 * c), r == c ? 0x200u : 0u) << r << "," << c;
        }
        EXPECT_EQ(Get32(m, 0x414 + 4 * r), 0u);
    }
    EXPECT_EQ(m.shadow[0x4A0], 0);
    EXPECT_EQ(m.pathState, 0);
    // Every byte outside the CSC, hue-segment and colour-adjust blocks is 0.
    for (uint32_t k = 0; k < ICR_SHADOW_SIZE; ++k) {
        // The blocks are CSC 0x400-0x41F, hue segments 0x800-0x84F, colour adjust 0x8A0-0x8BF, and
        // the control byte 0x8E0.
        bool inBlock = (k >= 0x400 && k < 0x420) || (k >= 0x800 && k < 0x850) || (k >= 0x8A0 && k < 0x8C0) ||
                       k == 0x8E0;
        if (!inBlock) {
            EXPECT_EQ(m.shadow[k], 0) << std::hex << k;
        }
    }
    // Colour adjust: F = identity, G = 0, both control bits off.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(Get16(m, 0x8A0 + 6 * r + 2 * c), r == c ? 0x200u : 0x2000u) << r << "," << c;
        }
        EXPECT_EQ(Get32(m, 0x8B4 + 4 * r), 0x20000u);
    }
    EXPECT_EQ(m.shadow[0x8E0], 0);
    EXPECT_EQ(m.mode, 0);
    // The handle set by the fixture must survive init.
    EXPECT_EQ(m.driverHandle, handle); // left alone
    // Init only fills the shadow and sends no escape.
    EXPECT_TRUE(display::Escapes().empty());
}

TEST_F(ModelInit, EveryOperationRefusesInstanceOne)
{
    // Every config field is nonzero, so a write through a refused call would show.
    IcrAuxConfig config = {1, 2, 3, 4, {5, 6, 7, 8}, 9, 10, 11, 12};
    IcrModelVersion version = {};
    INT32 words[12] = {};
    IcrAdjustValues values = {};
    IcrHueTable table = {};
    IcrHueControl control = {};
    DWORD mode = 0;
    // One call per operation, each aimed at instance 1.
    const std::pair<const char *, std::function<IcrStatus(IcrModel *)>> operations[] = {
        {"ModelInit", [](IcrModel *p) { return IcrModelInit(p, 1); }},
        {"ModelClose", [](IcrModel *p) { return IcrModelClose(p, 1); }},
        {"CscSelect", [](IcrModel *p) { return IcrCscSelect(p, 1, 5); }},
        {"CscReset", [](IcrModel *p) { return IcrCscReset(p, 1); }},
        {"CscCommit", [](IcrModel *p) { return IcrCscCommit(p, 1); }},
        {"AuxEnable", [](IcrModel *p) { return IcrAuxEnable(p, 1, 1); }},
        {"AuxReset", [](IcrModel *p) { return IcrAuxReset(p, 1); }},
        {"AuxConfigSet", [&](IcrModel *p) { return IcrAuxConfigSet(p, 1, &config); }},
        {"AuxConfigGet", [&](IcrModel *p) { return IcrAuxConfigGet(p, 1, &config); }},
        {"AuxBankSelect", [](IcrModel *p) { return IcrAuxBankSelect(p, 1, 2); }},
        {"AuxCommit", [](IcrModel *p) { return IcrAuxCommit(p, 1); }},
        {"ModelVersionGet", [&](IcrModel *p) { return IcrModelVersionGet(p, 1, &version); }},
        {"PathSelect", [](IcrModel *p) { return IcrPathSelect(p, 1, 2); }},
        {"AdjustModeSet", [](IcrModel *p) { return IcrAdjustModeSet(p, 1, 1); }},
        {"AdjustContrast", [](IcrModel *p) { return IcrAdjustContrast(p, 1, 5.0f); }},
        {"AdjustHue", [](IcrModel *p) { return IcrAdjustHue(p, 1, 90); }},
        {"AdjustSaturation", [](IcrModel *p) { return IcrAdjustSaturation(p, 1, 20); }},
        {"AdjustBrightness", [](IcrModel *p) { return IcrAdjustBrightness(p, 1, 20); }},
        {"AdjustTone", [](IcrModel *p) { return IcrAdjustTone(p, 1, 5000.0f); }},
        {"AdjustTonePreset", [](IcrModel *p) { return IcrAdjustTonePreset(p, 1, 0); }},
        {"PresetMatrixSet", [&](IcrModel *p) { return IcrPresetMatrixSet(p, 1, words); }},
        {"PresetMatrixGet", [&](IcrModel *p) { return IcrPresetMatrixGet(p, 1, words); }},
        {"BaseOffsetSet", [](IcrModel *p) { return IcrBaseOffsetSet(p, 1, 1, 2, 3); }},
        {"BaseOffsetGet", [&](IcrModel *p) { return IcrBaseOffsetGet(p, 1, words); }},
        {"AdjustGet", [&](IcrModel *p) { return IcrAdjustGet(p, 1, &values); }},
        {"AdjustSet", [&](IcrModel *p) { return IcrAdjustSet(p, 1, &values); }},
        {"MatrixReset", [](IcrModel *p) { return IcrMatrixReset(p, 1); }},
        {"MatrixCommit", [](IcrModel *p) { return IcrMatrixCommit(p, 1); }},
        {"HueBit0Set", [](IcrModel *p) { return IcrHueBit0Set(p, 1, 1); }},
        {"HueBit1Set", [](IcrModel *p) { return IcrHueBit1Set(p, 1, 0); }},
        {"HueBit2Set", [](IcrModel *p) { return IcrHueBit2Set(p, 1, 1); }},
        {"HueBoundSet", [](IcrModel *p) { return IcrHueBoundSet(p, 1, 3, 100); }},
        {"HueGainSet", [](IcrModel *p) { return IcrHueGainSet(p, 1, 3, 100); }},
        {"HueShiftSet", [](IcrModel *p) { return IcrHueShiftSet(p, 1, 3, 3); }},
        {"HueParamSet", [](IcrModel *p) { return IcrHueParamSet(p, 1, 3); }},
        {"HueConvSelect", [](IcrModel *p) { return IcrHueConvSelect(p, 1, 1); }},
        {"HueTableLoad", [&](IcrModel *p) { return IcrHueTableLoad(p, 1, 10, &table); }},
        {"HueTableGet", [&](IcrModel *p) { return IcrHueTableGet(p, 1, &mode, &table); }},
        {"HueControlGet", [&](IcrModel *p) { return IcrHueControlGet(p, 1, &control); }},
        {"HueControlSet", [&](IcrModel *p) { return IcrHueControlSet(p, 1, &control); }},
        {"HueReset", [](IcrModel *p) { return IcrHueReset(p, 1); }},
        {"HueCommit", [](IcrModel *p) { return IcrHueCommit(p, 1); }},
    };
    std::vector<uint8_t> before = Shadow();
    for (const auto &[name, operation] : operations) {
        // Each operation must refuse instance 1 and leave every shadow byte as it was.
        EXPECT_EQ(operation(model.get()), ICR_STATUS_BAD_INSTANCE) << name;
        EXPECT_EQ(Shadow(), before) << name;
    }
    // The refused version query must not write its output.
    EXPECT_EQ(version.version, 0);
    EXPECT_TRUE(display::Escapes().empty());
}

// ---------------------------------------------------------------------------
// Colour-space conversion
// ---------------------------------------------------------------------------

TEST_F(ModelInit, CscTypesLoadSignMagnitudeAndKeepTheSpareBits)
{
    // Spare bits set beforehand: 15-14 of each coefficient, 31-18 of each offset.
    for (int i = 0; i < 9; ++i) {
        // High byte 0xC0 sets bits 15-14 of each coefficient word.
        m.shadow[0x400 + 2 * i + 1] = 0xC0;
    }
    for (int r = 0; r < 3; ++r) {
        // Bytes 2 and 3 of each offset word, 0xFC and 0xFF, set bits 31-18.
        m.shadow[0x414 + 4 * r + 2] = 0xFC;
        m.shadow[0x414 + 4 * r + 3] = 0xFF;
    }
    // 0x412 lies between the last coefficient word (0x410) and the first offset (0x414).
    m.shadow[0x412] = 0x5A; // not part of the block
    ASSERT_EQ(IcrCscSelect(model.get(), 0, 5), ICR_STATUS_OK);
    // Type 5 in sign-magnitude, with sign bit 0x2000 over the magnitude.
    const uint32_t coef[9] = {262, 0x2000 | 174, 0x2000 | 88, 58, 301, 153, 0x2000 | 42, 0x2000 | 219, 262};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(Get16(m, 0x400 + 2 * i), 0xC000 | coef[i]) << i;
    }
    // Rows 0 and 2 get offset 2048 and row 1 gets 0, with the spare bits untouched.
    EXPECT_EQ(Get32(m, 0x414), 0xFFFC0000u | 2048);
    EXPECT_EQ(Get32(m, 0x418), 0xFFFC0000u);
    EXPECT_EQ(Get32(m, 0x41C), 0xFFFC0000u | 2048);
    EXPECT_EQ(m.shadow[0x412], 0x5A);

    ASSERT_EQ(IcrCscSelect(model.get(), 0, 1), ICR_STATUS_OK);
    // Type 1 gives a negative first offset of magnitude 3547.
    EXPECT_EQ(Get32(m, 0x414) & 0x3FFFF, 0x20000u | 3547);
    ASSERT_EQ(IcrCscSelect(model.get(), 0, 9), ICR_STATUS_OK);
    // Type 9 puts 1.0 at entries (0, 1) and (2, 0).
    EXPECT_EQ(Get16(m, 0x402) & 0x3FFF, 512u);
    EXPECT_EQ(Get16(m, 0x40C) & 0x3FFF, 512u);
    ASSERT_EQ(IcrCscSelect(model.get(), 0, 14), ICR_STATUS_OK);
    EXPECT_EQ(Get16(m, 0x408) & 0x3FFF, 596u);

    std::vector<uint8_t> before = Shadow();
    // Types run up to 14, so 15 and the all-ones value are refused with no change.
    EXPECT_EQ(IcrCscSelect(model.get(), 0, 15), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(IcrCscSelect(model.get(), 0, 0xFFFFFFFF), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
}

// ---------------------------------------------------------------------------
// Commits
// ---------------------------------------------------------------------------

TEST_F(ModelInit, CommitsSendTheirBlocksAndReportARefusal)
{
    ASSERT_EQ(IcrCscSelect(model.get(), 0, 5), ICR_STATUS_OK);
    EXPECT_EQ(IcrCscCommit(model.get(), 0), ICR_STATUS_OK);
    EXPECT_EQ(IcrHueCommit(model.get(), 0), ICR_STATUS_OK);
    EXPECT_EQ(IcrMatrixCommit(model.get(), 0), ICR_STATUS_OK);
    std::vector<display::Escape> trace = display::Escapes();
    // The CSC and hue commits send one escape each. The matrix commit sends two: one for the
    // coefficient block and one for the control byte.
    ASSERT_EQ(trace.size(), 4u);
    const int offsets[] = {0x400, 0x800, 0x8A0, 0x8E0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(trace[i].code, kEscWriteRegs);
        EXPECT_EQ(trace[i].regOffset, offsets[i]);
    }
    // The display fake's register copy must match the shadow: 32 bytes of CSC, 80 of hue segments
    // and 32 of colour adjust.
    EXPECT_EQ(display::IcrRegisters(0x400, 32), std::vector<uint8_t>(m.shadow + 0x400, m.shadow + 0x420));
    EXPECT_EQ(display::IcrRegisters(0x800, 80), std::vector<uint8_t>(m.shadow + 0x800, m.shadow + 0x850));
    EXPECT_EQ(display::IcrRegisters(0x8A0, 32), std::vector<uint8_t>(m.shadow + 0x8A0, m.shadow + 0x8C0));

    // A driver that refuses: the commit says so.
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(IcrCscCommit(model.get(), 0), ICR_STATUS_DRIVER);
    // The escape succeeds but answers 1, and a nonzero answer counts as a refusal.
    display::AnswerNext(kEscWriteRegs, 1u);
    EXPECT_EQ(IcrHueCommit(model.get(), 0), ICR_STATUS_DRIVER);
    // The coefficient escape is answered 0 and accepted, and the following control-byte escape
    // fails.
    display::AnswerNext(kEscWriteRegs, 0u);
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(IcrMatrixCommit(model.get(), 0), ICR_STATUS_DRIVER); // the control byte failed
    // A zero driver handle also makes a commit report a driver failure.
    m.driverHandle = 0;
    EXPECT_EQ(IcrCscCommit(model.get(), 0), ICR_STATUS_DRIVER);
}

// ---------------------------------------------------------------------------
// Auxiliary block
// ---------------------------------------------------------------------------

const IcrAuxConfig kOpenConfig = {0, 0, 2048, 4095, {110, 140, 90, 160}, 0, 255, 10, 1};

// The weight byte the curve gives for a value computed in double precision.
BYTE WeightByte(double w)
{
    // Scales by 64 and rounds by adding 0.5 and truncating. For example, 1.0 becomes 64 and 2.4076
    // becomes 154.
    int q = static_cast<int>(w * 64 + 0.5);
    // Magnitudes above 127 clamp, so any weight of about 1.98 or more gives 127.
    q = std::max(-127, std::min(127, q));
    // Negatives are stored as 128 plus the magnitude (sign bit 0x80). For example, -0.196 gives
    // -12 and the byte 140.
    return static_cast<BYTE>(q >= 0 ? q : 128 - q);
}

TEST_F(ModelInit, AuxConfigAtOpen)
{
    ASSERT_EQ(IcrAuxConfigSet(model.get(), 0, &kOpenConfig), ICR_STATUS_OK);
    // Four rows of six weights sit at 0x4B2, 0x4B8, 0x4BE and 0x4C4. With these strengths, rows 0
    // and 2 are 1.0 (64) and rows 1 and 3 are 0.
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(m.shadow[0x4B2 + j], 64) << j;
        EXPECT_EQ(m.shadow[0x4B8 + j], 0) << j;
        EXPECT_EQ(m.shadow[0x4BE + j], 64) << j;
        EXPECT_EQ(m.shadow[0x4C4 + j], 0) << j;
    }
    EXPECT_EQ(m.shadow[0x4A0], 0);
    EXPECT_EQ(Get16(m, 0x4A2), 110u);
    EXPECT_EQ(Get16(m, 0x4A4), 140u);
    EXPECT_EQ(Get16(m, 0x4A6), 90u);
    EXPECT_EQ(Get16(m, 0x4A8), 160u);
    EXPECT_EQ(m.shadow[0x4AA], 0);
    EXPECT_EQ(m.shadow[0x4AB], 255);
    EXPECT_EQ(m.shadow[0x4AC], 0);
    EXPECT_EQ(Get16(m, 0x4AE), 2048u);
    EXPECT_EQ(Get16(m, 0x4B0), 4095u);
    // The strengths are kept in model fields, not in the shadow.
    EXPECT_EQ(m.auxStrengthB, 10);
    EXPECT_EQ(m.auxStrengthA, 1);

    IcrAuxConfig back = {};
    ASSERT_EQ(IcrAuxConfigGet(model.get(), 0, &back), ICR_STATUS_OK);
    // Get returns the whole config unchanged, field for field.
    EXPECT_EQ(std::memcmp(&back, &kOpenConfig, sizeof back), 0);
}

TEST_F(ModelInit, AuxFieldsAreMaskedAndTheSpareBitsKept)
{
    // 0x36 bytes from 0x4A0 are set to all ones, so every spare bit starts set.
    std::memset(m.shadow + 0x4A0, 0xFF, 0x36);
    IcrAuxConfig config = {0xFE, 7, 0xF123, 0xFFFF, {0x3FF, 0x200, 0, 1}, 1, 2, 10, 1};
    ASSERT_EQ(IcrAuxConfigSet(model.get(), 0, &config), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x4A0], 0xFE);      // bit 0 from bit 0 of the enable byte
    EXPECT_EQ(Get16(m, 0x4A2), 0xFFFFu);   // 9 bits of 0x3FF, bits 15-9 kept
    // 0x200 masked to 9 bits is 0, and bits 15-9 stay set.
    EXPECT_EQ(Get16(m, 0x4A4), 0xFE00u | 0x000);
    EXPECT_EQ(Get16(m, 0x4AE), 0xF123u);   // 12 bits, bits 15-12 kept
    IcrAuxConfig back = {};
    ASSERT_EQ(IcrAuxConfigGet(model.get(), 0, &back), ICR_STATUS_OK);
    // Only bit 0 of the enable is read back, so 0xFE gives 0.
    EXPECT_EQ(back.enable, 0);
    // The 9-bit mask turns 0x3FF into 0x1FF.
    EXPECT_EQ(back.t[0], 0x1FFu);
    EXPECT_EQ(back.t[1], 0x000u);
    EXPECT_EQ(back.m0, 0x123u);
    EXPECT_EQ(back.m1, 0xFFFu);
}

TEST_F(ModelInit, CurveStepStopsAtTheFirstColumnThatIsNotPositive)
{
    // Bank 1 fills all six columns with weights, so the columns the curve step skips keep them.
    ASSERT_EQ(IcrAuxBankSelect(model.get(), 0, 1), ICR_STATUS_OK); // known weights in every column
    IcrAuxConfig config = kOpenConfig;
    // With strength A at 0, the step writes columns 0 and 1 and stops before column 2.
    config.strengthA = 0;
    ASSERT_EQ(IcrAuxConfigSet(model.get(), 0, &config), ICR_STATUS_OK);
    const double a[2] = {2.0 / 3, 1.0 / 3};
    for (int j = 0; j < 2; ++j) {
        double ia = 1 / a[j];
        const double w[4] = {0.7034 * ia + 0.2966, 0.4568 * (ia - 1), 0.7034 + 0.2966 * ia, 0.4568 * (ia - 1)};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(m.shadow[0x4B2 + 6 * k + j], WeightByte(w[k])) << k << "," << j;
        }
    }
    // Column 1 has 1/a = 3, so w0 = 0.7034 x 3 + 0.2966 = 2.4076, which becomes 154 before
    // clamping to 127.
    EXPECT_EQ(m.shadow[0x4B2 + 1], 127); // 2.4 is clamped
    // Bank 1's weights for columns 2-5. For example, 135 is -7 in sign-magnitude.
    const BYTE bankWeights[4][6] = {{53, 46, 41, 53, 46, 41},
                                    {135, 140, 143, 135, 140, 143},
                                    {59, 56, 54, 59, 56, 54},
                                    {135, 140, 143, 135, 140, 143}};
    for (int k = 0; k < 4; ++k) {
        for (int j = 2; j < 6; ++j) {
            EXPECT_EQ(m.shadow[0x4B2 + 6 * k + j], bankWeights[k][j]) << k << "," << j;
        }
    }
}

TEST_F(ModelInit, CurveValuesBeyondTwoAreClamped)
{
    IcrAuxConfig config = kOpenConfig;
    config.strengthB = 1; // B = 0.1: column 5 has 1/b = 10
    ASSERT_EQ(IcrAuxConfigSet(model.get(), 0, &config), ICR_STATUS_OK);
    // w0 = 0.7034 + 0.2966 x 10 = 3.67 clamps to 127, and w1 = 0.4568 x (1 - 10) = -4.11 clamps to
    // 255.
    EXPECT_EQ(m.shadow[0x4B2 + 5], 127); // w0 = 3.67
    EXPECT_EQ(m.shadow[0x4B8 + 5], 255); // w1 = -4.11
    EXPECT_EQ(m.shadow[0x4BE + 5], 127);
    EXPECT_EQ(m.shadow[0x4C4 + 5], 255);
    // Column 3: b = 0.7, a = 1.
    double ib = 1 / 0.7;
    // 0.4568 x (1 - 1.4286) = -0.196, then x 64 + 0.5 = -12.0, which truncates to -12 and gives
    // byte 140.
    EXPECT_EQ(m.shadow[0x4B8 + 3], WeightByte(0.4568 * (1 - ib)));
    EXPECT_GE(m.shadow[0x4B8 + 3], 128); // negative: sign bit with the magnitude
}

TEST_F(ModelInit, AuxBanks)
{
    for (DWORD bank = 0; bank < 4; ++bank) {
        // The 12 level bytes from 0x4CA start with spare bits 0xE0, which must survive.
        std::memset(m.shadow + 0x4CA, 0xE0, 12);
        ASSERT_EQ(IcrAuxBankSelect(model.get(), 0, bank), ICR_STATUS_OK);
        // Banks 0, 1, 2 and 3 write levels 0, 4, 31 and 31 in the low bits.
        const BYTE level = bank == 0 ? 0 : bank == 1 ? 4 : 31;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(m.shadow[0x4CA + i], 0xE0 | level) << bank << " " << i;
        }
        // The weights checked here are the same for every bank.
        EXPECT_EQ(m.shadow[0x4B2], 53);
        EXPECT_EQ(m.shadow[0x4B8 + 2], 143);
        EXPECT_EQ(m.auxBank, bank);
    }
    std::vector<uint8_t> before = Shadow();
    // Bank 4 is refused, leaving the shadow and the stored bank at 3.
    EXPECT_EQ(IcrAuxBankSelect(model.get(), 0, 4), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
    EXPECT_EQ(m.auxBank, 3);
    EXPECT_EQ(IcrAuxReset(model.get(), 0), ICR_STATUS_OK);
    EXPECT_EQ(m.auxBank, 0);
}

TEST_F(ModelInit, AuxCommitSendsNothing)
{
    // Enable value 3 stores only bit 0, giving 1.
    ASSERT_EQ(IcrAuxEnable(model.get(), 0, 3), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x4A0], 1);
    EXPECT_EQ(IcrAuxCommit(model.get(), 0), ICR_STATUS_OK);
    EXPECT_TRUE(display::Escapes().empty());
}

TEST_F(ModelInit, VersionGoesIntoTheSecondWord)
{
    // The first word is preset, so the query must write only the second.
    IcrModelVersion version = {0xBDBD, 0};
    ASSERT_EQ(IcrModelVersionGet(model.get(), 0, &version), ICR_STATUS_OK);
    EXPECT_EQ(version.reserved, 0xBDBD);
    EXPECT_EQ(version.version, 15807);
}

// ---------------------------------------------------------------------------
// Path selection
// ---------------------------------------------------------------------------

TEST_F(ModelInit, PathTwoSwitchesOffAndLocks)
{
    // The enable, both control bits and hue conversion set 1 are all switched on before path 2.
    ASSERT_EQ(IcrAuxEnable(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrControlBit0Set(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrControlBit1Set(model.get(), 0, 1), ICR_STATUS_OK);
    ASSERT_EQ(IcrHueConvSelect(model.get(), 0, 1), ICR_STATUS_OK);

    EXPECT_EQ(IcrPathSelect(model.get(), 0, 2), ICR_STATUS_OK);
    EXPECT_EQ(m.pathState, 2);
    // Path 2 clears the enable byte and the control byte.
    EXPECT_EQ(m.shadow[0x4A0], 0);
    EXPECT_EQ(m.shadow[0x8E0], 0);
    // Path 2 does not change the conversion-set selection.
    EXPECT_EQ(m.hueConvSet, 1); // selector 2 names no conversion set
    // Selecting the path commits only the hue block, at 0x800.
    EXPECT_EQ(display::EscapeCodes(), std::vector<int>{kEscWriteRegs}); // only the hue block
    EXPECT_EQ(display::Escapes()[0].regOffset, 0x800);

    // Locked: the enable and hue bit 2 stay; the configuration still writes bit 0.
    EXPECT_EQ(IcrAuxEnable(model.get(), 0, 1), ICR_STATUS_OK);
    // While locked, the enable call succeeds but changes nothing.
    EXPECT_EQ(m.shadow[0x4A0], 0);
    EXPECT_EQ(IcrHueBit2Set(model.get(), 0, 1), ICR_STATUS_OK);
    // Hue bit 2 (value 4 in 0x800) is ignored in the same way.
    EXPECT_EQ(m.shadow[0x800] & 4, 0);
    IcrAuxConfig config = kOpenConfig;
    config.enable = 1;
    EXPECT_EQ(IcrAuxConfigSet(model.get(), 0, &config), ICR_STATUS_OK);
    // The config path still writes bit 0 of the enable, even while locked.
    EXPECT_EQ(m.shadow[0x4A0], 1);

    // Selector 0 unlocks and records the path state as 1. It also selects conversion set 0.
    EXPECT_EQ(IcrPathSelect(model.get(), 0, 0), ICR_STATUS_OK);
    EXPECT_EQ(m.pathState, 1);
    EXPECT_EQ(m.hueConvSet, 0);
    EXPECT_EQ(IcrHueBit2Set(model.get(), 0, 1), ICR_STATUS_OK);
    // Once unlocked, hue bit 2 can be set again.
    EXPECT_EQ(m.shadow[0x800] & 4, 4);

    EXPECT_EQ(IcrPathSelect(model.get(), 0, 7), ICR_STATUS_OK); // changes nothing but commits
    EXPECT_EQ(m.pathState, 1);
    // The commit inside path selection passes a driver failure on to the caller.
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(IcrPathSelect(model.get(), 0, 1), ICR_STATUS_DRIVER);
}

} // namespace
