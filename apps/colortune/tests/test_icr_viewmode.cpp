// View-mode records and the value mapping, and the hue-segment table builder with flesh-tone protection.
#include "icr_test_support.h"

using namespace icrtest;

namespace {

// IcrMapRange maps each half of the input range onto the matching half of the output range around
// the two midpoints. Contrast 64 lies halfway from 0 to 128, so it lands halfway from 10 to 16, at
// 13; contrast -127 reaches the low end, 0.
TEST(MapRange, WorkedPairs)
{
    const struct {
        const char *what;
        INT32 inLow, inHigh, inMid;
        float value;
        INT32 outLow, outHigh, outMid;
        float expected;
    } cases[] = {
        {"contrast 64", -127, 128, 0, 64, 0, 16, 10, 13.0f},
        {"contrast 0", -127, 128, 0, 0, 0, 16, 10, 10.0f},
        {"contrast -127", -127, 128, 0, -127, 0, 16, 10, 0.0f},
        {"contrast 128", -127, 128, 0, 128, 0, 16, 10, 16.0f},
        {"hue 0", 0, 360, 0, 0, 0, 360, 0, 0.0f},
        {"hue 360", 0, 360, 0, 360, 0, 360, 0, 360.0f},
        {"tone 6500", 4000, 10000, 6500, 6500, 4000, 10000, 6500, 6500.0f},
        {"tone 4000", 4000, 10000, 6500, 4000, 4000, 10000, 6500, 4000.0f},
        {"tone 10000", 4000, 10000, 6500, 10000, 4000, 10000, 6500, 10000.0f},
    };
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(IcrMapRange(c.inLow, c.inHigh, c.inMid, c.value, c.outLow, c.outHigh, c.outMid), c.expected)
            << c.what;
    }
    // Truncated where an integer is needed.
    const struct {
        const char *what;
        INT32 outLow, outHigh, outMid;
        float value;
        int expected;
    } truncated[] = {
        {"brightness -1", -400, 400, 0, -1, -3}, {"brightness 1", -400, 400, 0, 1, 3},
        {"brightness -127", -400, 400, 0, -127, -400}, {"brightness 128", -400, 400, 0, 128, 400},
        {"saturation -1", 0, 255, 64, -1, 63},  {"saturation 1", 0, 255, 64, 1, 65},
        {"saturation -127", 0, 255, 64, -127, 0}, {"saturation 128", 0, 255, 64, 128, 255},
    };
    // The cast truncates toward zero, and the two halves have different spans. Brightness 1 gives
    // 400 / 128 = 3.125, so 3; brightness -1 gives -400 / 127 = -3.15, so -3. Saturation 1 gives
    // 64 + 191 / 128 = 65.49, so 65.
    for (const auto &c : truncated) {
        EXPECT_EQ(static_cast<int>(IcrMapRange(-127, 128, 0, c.value, c.outLow, c.outHigh, c.outMid)), c.expected)
            << c.what;
    }
}

TEST(ViewModes, StandardAndPresets)
{
    const IcrViewModeRecord &standard = kIcrStandardViewMode;
    EXPECT_EQ(standard.tone, 6500);
    EXPECT_EQ(standard.fleshTone, 1);
    EXPECT_EQ(standard.gamutCompress, 1);
    EXPECT_EQ(standard.hueBound[9], 360);
    EXPECT_EQ(standard.hueShift[9], 15);
    EXPECT_EQ(standard.hueShift[10], 0);
    EXPECT_EQ(standard.matrix[1][1], 256);

    const IcrViewModeRecord *presets = kIcrPresetViewModes;
    EXPECT_EQ(presets[0].hueGain[9], 120); // "Vivid"
    EXPECT_EQ(presets[1].hueGain[0], 30);  // "Soft"
    EXPECT_EQ(presets[1].hueGain[10], 0);
    // "Landscape" and "Portrait" differ only in the flesh-tone flag.
    IcrViewModeRecord portrait = presets[3];
    EXPECT_EQ(portrait.fleshTone, 1);
    EXPECT_EQ(presets[2].fleshTone, 0);
    portrait.fleshTone = 0;
    // memcmp compares the whole record byte for byte, so once the flag is cleared any other
    // difference between the two presets fails the check.
    EXPECT_EQ(std::memcmp(&portrait, &presets[2], sizeof portrait), 0);
    EXPECT_EQ(presets[2].hueShift[6], 25);
    EXPECT_EQ(presets[4].contrast, 50); // "Sepia"
    EXPECT_EQ(presets[4].brightness, 20);
    EXPECT_EQ(presets[4].matrix[2][1], 95);
    EXPECT_EQ(presets[5].matrix[2][0], 69); // "Platinum"
    for (int i = 0; i < ICR_PRESETS; ++i) {
        EXPECT_EQ(presets[i].tone, 6500) << i;
        EXPECT_EQ(presets[i].gamutCompress, 1) << i;
    }
}

using EngineViewModes = EngineTest;

// Defining stores each record under a slot number without applying it, so no register escape is
// sent.
TEST_F(EngineViewModes, EveryBuiltInRecordPassesValidation)
{
    EXPECT_EQ(IcrViewModeDefine(context, 15, &kIcrStandardViewMode), ICR_OK);
    for (int i = 0; i < ICR_PRESETS; ++i) {
        EXPECT_EQ(IcrViewModeDefine(context, 2 + i, &kIcrPresetViewModes[i]), ICR_OK) << i;
    }
    EXPECT_TRUE(hosted::display::Escapes().empty()); // defining applies nothing
}

// ---------------------------------------------------------------------------
// Hue-segment builder
// ---------------------------------------------------------------------------

struct Expected {
    // The expected first 14 entries of the builder's bound, shift and gain arrays.
    std::vector<INT32> bound, shift, gain;
};

// Builds the segments from the record, then compares the first 14 entries of each array.
void ExpectSegments(const IcrViewModeRecord &record, const Expected &expected, const char *what)
{
    IcrHueSegments segments;
    IcrHueSegmentsFromRecord(&record, &segments);
    EXPECT_EQ(std::vector<INT32>(segments.bound, segments.bound + 14), expected.bound) << what;
    EXPECT_EQ(std::vector<INT32>(segments.shift, segments.shift + 14), expected.shift) << what;
    EXPECT_EQ(std::vector<INT32>(segments.gain, segments.gain + 14), expected.gain) << what;
}

// With the flesh tone on, the record's bounds 120 and 140 fall within 105 to 155 and give way to
// the inserted bounds 105, 120, 140 and 155, with shifts 18, 22, 8 and 12. Three kept bounds, four
// inserted and six from 160 to 360 make 13 entries; the 14th repeats 360.
TEST(HueSegments, StandardRecordWithAndWithoutFleshTone)
{
    IcrViewModeRecord record = kIcrStandardViewMode;
    ExpectSegments(record,
                   {{0, 40, 80, 105, 120, 140, 155, 160, 200, 240, 280, 320, 360, 360},
                    {15, 15, 15, 18, 22, 8, 12, 15, 15, 15, 15, 15, 15, 15},
                    std::vector<INT32>(14, 64)},
                   "flesh on");
    // Without the flesh tone the ten record entries are copied. The four left over repeat the last
    // bound, 360, and the last shift, 15, not the record's 0 at index 10.
    record.fleshTone = 0;
    ExpectSegments(record,
                   {{0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 360, 360, 360, 360},
                    std::vector<INT32>(14, 15), std::vector<INT32>(14, 64)},
                   "flesh off");
}

// Portrait's insert follows bound 0 and fills all 14 entries. Landscape, with the flag off, keeps
// its ten entries and pads the rest.
TEST(HueSegments, PortraitAndLandscape)
{
    ExpectSegments(kIcrPresetViewModes[3],
                   {{0, 105, 120, 140, 155, 160, 170, 250, 280, 300, 310, 330, 340, 360},
                    {15, 18, 22, 8, 12, 15, 15, 0, 15, 15, 25, 5, 15, 15},
                    {64, 64, 64, 64, 64, 64, 100, 100, 64, 64, 80, 80, 64, 64}},
                   "Portrait");
    ExpectSegments(kIcrPresetViewModes[2],
                   {{0, 160, 170, 250, 280, 300, 310, 330, 340, 360, 360, 360, 360, 360},
                    {15, 15, 15, 0, 15, 15, 25, 5, 15, 15, 15, 15, 15, 15},
                    {64, 64, 100, 100, 64, 64, 80, 80, 64, 64, 64, 64, 64, 64}},
                   "Landscape");
}

TEST(HueSegments, BoundariesAroundTheFleshTones)
{
    // 104 stays before the insert, 105 and 155 are cut away, 156 stays after it.
    IcrViewModeRecord record = kIcrStandardViewMode;
    const INT32 bounds[10] = {0, 50, 104, 105, 130, 155, 156, 200, 300, 360};
    for (int i = 0; i < 10; ++i) {
        record.hueBound[i] = bounds[i];
        record.hueShift[i] = i;
    }
    // Bounds 105, 130 and 155 lie within the insert's span and are dropped along with their shifts
    // 3, 4 and 5, while 156 keeps its own shift, 6.
    ExpectSegments(record,
                   {{0, 50, 104, 105, 120, 140, 155, 156, 200, 300, 360, 360, 360, 360},
                    {0, 1, 2, 18, 22, 8, 12, 6, 7, 8, 9, 9, 9, 9},
                    std::vector<INT32>(14, 64)},
                   "104/105 and 155/156");

    // All ten below 105: the flesh-tone segments take entries 10..13.
    const INT32 low[10] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 104};
    // With every record bound below 105, the insert is appended at entries 10 to 13 and no 360
    // closes the table.
    for (int i = 0; i < 10; ++i) {
        record.hueBound[i] = low[i];
    }
    ExpectSegments(record,
                   {{0, 10, 20, 30, 40, 50, 60, 70, 80, 104, 105, 120, 140, 155},
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 22, 8, 12},
                    std::vector<INT32>(14, 64)},
                   "all below 105");
}

// Saturation maps onto 0..255 with 64 at its middle, giving s. Each ordinary gain becomes (gain ×
// s + 32) >> 6, limited to 255, so at s = 255 a gain of 64 gives 255. The four flesh-tone entries
// take 106, 65, 65 and 106 instead.
TEST(HueSegments, SaturationScalesTheGains)
{
    IcrViewModeRecord vivid = kIcrPresetViewModes[0];
    vivid.saturation = 128; // s = 255: every scaled gain is limited
    IcrHueSegments segments;
    IcrHueSegmentsFromRecord(&vivid, &segments);
    const INT32 gains[14] = {255, 255, 255, 106, 65, 65, 106, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<INT32>(segments.gain, segments.gain + 14), std::vector<INT32>(gains, gains + 14));

    // At s = 0 every ordinary gain drops to 0, but the flesh-tone entries keep 50, 64, 64 and 50.
    IcrViewModeRecord grey = kIcrStandardViewMode;
    grey.saturation = -127; // s = 0
    IcrHueSegmentsFromRecord(&grey, &segments);
    const INT32 greyGains[14] = {0, 0, 0, 50, 64, 64, 50, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<INT32>(segments.gain, segments.gain + 14), std::vector<INT32>(greyGains, greyGains + 14));

    IcrViewModeRecord soft = kIcrPresetViewModes[1];
    soft.saturation = 20; // s = 64 + 20/128 x 191 = 93
    soft.fleshTone = 0;
    IcrHueSegmentsFromRecord(&soft, &segments);
    // Gain 30 at s = 93 gives (2790 + 32) >> 6 = 44.
    EXPECT_EQ(segments.gain[0], (30 * 93 + 32) >> 6);
}

// Setting the saturation rewrites only the 80-byte block at 0x800. In it, 14 two-byte bounds start
// at 0x02, 14 one-byte shifts at 0x1E and 14 gains at 0x2C. Bound entry 3 is the flesh-tone 105
// and shift entry 4 is 22.
TEST_F(EngineViewModes, SaturationWritesTheHueBlock)
{
    ASSERT_EQ(IcrSaturationSet(context, 128), ICR_OK);
    EXPECT_EQ(BlockWrites(), std::vector<int>{0x800});
    std::vector<uint8_t> block = hosted::display::IcrRegisters(0x800, 80);
    const uint8_t gains[14] = {255, 255, 255, 106, 65, 65, 106, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x2C, block.begin() + 0x3A), std::vector<uint8_t>(gains, gains + 14));
    EXPECT_EQ(block[0x02 + 2 * 3], 105);
    EXPECT_EQ(block[0x1E + 4], 22);
}

} // namespace
