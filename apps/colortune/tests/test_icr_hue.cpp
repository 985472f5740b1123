// Hue-segment block: the state after reset, setters and their masks, built-in and caller tables, control record and conversion sets.
#include "icr_test_support.h"

using namespace icrtest;

namespace {

using HueBlock = ModelTest;

// Bounds reads the 14 boundaries, stored as little-endian 16-bit words at 0x802-0x81D. It returns
// whole words, including any bits above the boundary field.
std::vector<uint32_t> Bounds(const IcrModel &m)
{
    std::vector<uint32_t> bounds;
    for (int i = 0; i < 14; ++i) {
        bounds.push_back(Get16(m, 0x802 + 2 * i));
    }
    return bounds;
}

TEST_F(HueBlock, AfterReset)
{
    EXPECT_EQ(m.shadow[0x800], 0x02); // bit 0 off, bit 1 on, bit 2 off
    // After reset, boundaries 0-12 are 0 and boundary 13 is 360 degrees, so one segment covers the
    // whole circle.
    std::vector<uint32_t> bounds(13, 0);
    bounds.push_back(360);
    EXPECT_EQ(Bounds(m), bounds);
    // For every entry, the shift bytes at 0x81E-0x82B reset to 15 and the gain bytes at
    // 0x82C-0x839 reset to 64.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(m.shadow[0x81E + i], 15) << i;
        EXPECT_EQ(m.shadow[0x82C + i], 64) << i;
    }
    EXPECT_EQ(m.shadow[0x83A], 64);
    EXPECT_EQ(Get16(m, 0x83C), 0x200u);
    const uint32_t k[6] = {0x2BE, 0x000, 0x965, 0x8AC, 0x000, 0x377};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(Get16(m, 0x83E + 2 * n), k[n]) << n;
    }
    EXPECT_EQ(Get16(m, 0x84A), 0xABE3u);
    EXPECT_EQ(Get16(m, 0x84C), 0x211Eu);
    EXPECT_EQ(Get16(m, 0x84E), 0xB76Cu);
    EXPECT_EQ(m.hueTableMode, 0);
    EXPECT_EQ(m.hueConvSet, 0);

    // Mode is preset to 99 so the check shows that IcrHueTableGet actually wrote it.
    DWORD mode = 99;
    IcrHueTable table;
    ASSERT_EQ(IcrHueTableGet(model.get(), 0, &mode, &table), ICR_STATUS_OK);
    EXPECT_EQ(mode, 0u);
    for (int i = 0; i < 14; ++i) {
        // In stored units, 360 degrees reads back as floor(360 x 2 / 5) = 144.
        EXPECT_EQ(table.bound[i], i == 13 ? 144 : 0) << i;
        EXPECT_EQ(table.gain[i], 64);
        EXPECT_EQ(table.shift[i], 15);
    }
}

TEST_F(HueBlock, SettersMaskTheirFieldsAndRefuseEntry14)
{
    // Setting 0xFE in the high byte of boundary 3 lets the test show that the setter keeps the
    // bits above its field.
    m.shadow[0x802 + 2 * 3 + 1] = 0xFE;
    ASSERT_EQ(IcrHueBoundSet(model.get(), 0, 3, 0x3FF), ICR_STATUS_OK);
    EXPECT_EQ(Get16(m, 0x808), 0xFFFFu); // 0x1FF stored, bits 15-9 kept
    ASSERT_EQ(IcrHueBoundSet(model.get(), 0, 3, 200), ICR_STATUS_OK);
    EXPECT_EQ(Get16(m, 0x808), 0xFE00u | 200);

    // Presetting bits 7-5 of shift 5 shows that they survive each write.
    m.shadow[0x81E + 5] = 0xE0;
    ASSERT_EQ(IcrHueShiftSet(model.get(), 0, 5, 0xFF), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x81E + 5], 0xFF); // 31, bits 7-5 kept
    // The result 0xE0 | 3 = 0xE3 proves the old low bits are cleared before the new value goes in.
    ASSERT_EQ(IcrHueShiftSet(model.get(), 0, 5, 3), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x81E + 5], 0xE3);

    ASSERT_EQ(IcrHueGainSet(model.get(), 0, 13, 0xAB), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x82C + 13], 0xAB);
    ASSERT_EQ(IcrHueParamSet(model.get(), 0, 0x99), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x83A], 0x99);

    std::vector<uint8_t> before = Shadow();
    // Indices 14, 255 and 0xFFFFFFFF are each refused by all three per-entry setters, and the
    // shadow stays unchanged.
    for (DWORD index : {14u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(IcrHueBoundSet(model.get(), 0, index, 1), ICR_STATUS_BAD_INDEX);
        EXPECT_EQ(IcrHueGainSet(model.get(), 0, index, 1), ICR_STATUS_BAD_INDEX);
        EXPECT_EQ(IcrHueShiftSet(model.get(), 0, index, 1), ICR_STATUS_BAD_INDEX);
    }
    EXPECT_EQ(Shadow(), before);
}

TEST_F(HueBlock, ControlBits)
{
    m.shadow[0x800] = 0xF8;
    // Each bit setter stores the lowest bit of its argument. So 3 sets bit 0, 2 clears bit 1 and 1
    // sets bit 2, turning 0xF8 into 0xFD.
    ASSERT_EQ(IcrHueBit0Set(model.get(), 0, 3), ICR_STATUS_OK); // bit 0 of the flag
    ASSERT_EQ(IcrHueBit1Set(model.get(), 0, 2), ICR_STATUS_OK);
    ASSERT_EQ(IcrHueBit2Set(model.get(), 0, 1), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x800], 0xFD);
    IcrHueControl control;
    ASSERT_EQ(IcrHueControlGet(model.get(), 0, &control), ICR_STATUS_OK);
    EXPECT_EQ(control.bit0, 1);
    EXPECT_EQ(control.bit1, 0);
    EXPECT_EQ(control.bit2, 1);
    // Param and mode still hold their reset values, because the bit setters change only the flag
    // byte.
    EXPECT_EQ(control.param, 64);
    EXPECT_EQ(control.mode, 0);
}

TEST_F(HueBlock, BuiltInModes)
{
    // These are the expected boundaries in degrees for built-in modes 0-5. Modes 3 and 4 share
    // their boundaries and differ in gains.
    const std::vector<uint32_t> expected[6] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 360},
        {0, 160, 175, 195, 210, 360, 360, 360, 360, 360, 360, 360, 360, 360},
        {0, 285, 300, 345, 355, 360, 360, 360, 360, 360, 360, 360, 360, 360},
        {0, 160, 175, 195, 210, 285, 300, 345, 355, 360, 360, 360, 360, 360},
        {0, 160, 175, 195, 210, 285, 300, 345, 355, 360, 360, 360, 360, 360},
        {0, 5, 37, 67, 95, 125, 155, 185, 217, 247, 275, 305, 335, 360},
    };
    const BYTE gain2[6] = {64, 96, 96, 96, 85, 64}; // gain of entry 2 per mode
    const BYTE gain6[6] = {64, 64, 64, 96, 85, 64};
    for (DWORD mode = 0; mode < 6; ++mode) {
        // Zeroing the shifts first shows that a built-in load writes shift 15, checked here on
        // entry 7.
        std::memset(m.shadow + 0x81E, 0, 14);
        ASSERT_EQ(IcrHueTableLoad(model.get(), 0, mode, nullptr), ICR_STATUS_OK);
        EXPECT_EQ(Bounds(m), expected[mode]) << mode;
        EXPECT_EQ(m.shadow[0x82C + 2], gain2[mode]) << mode;
        EXPECT_EQ(m.shadow[0x82C + 6], gain6[mode]) << mode;
        EXPECT_EQ(m.shadow[0x81E + 7], 15);
        EXPECT_EQ(m.hueTableMode, mode);
        // Read back in stored units: floor(degrees x 2 / 5).
        DWORD back = 99;
        IcrHueTable table;
        ASSERT_EQ(IcrHueTableGet(model.get(), 0, &back, &table), ICR_STATUS_OK);
        EXPECT_EQ(back, mode);
        // The last boundary of every mode is 360 degrees, which reads back as 144.
        EXPECT_EQ(table.bound[13], 144);
    }
    // Stored 99 in mode 5 loads 247 (247.5 floored) and reads back as 98.
    DWORD back = 0;
    IcrHueTable table;
    ASSERT_EQ(IcrHueTableGet(model.get(), 0, &back, &table), ICR_STATUS_OK);
    EXPECT_EQ(table.bound[9], 98);

    // Mode 6, and mode 10 without a table, are refused. The shadow and hueTableMode stay at mode
    // 5.
    std::vector<uint8_t> before = Shadow();
    EXPECT_EQ(IcrHueTableLoad(model.get(), 0, 6, nullptr), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(IcrHueTableLoad(model.get(), 0, 10, nullptr), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
    EXPECT_EQ(m.hueTableMode, 5);
}

TEST_F(HueBlock, CallerTableInAndOut)
{
    // The caller table sets boundaries 0, 18, ... 234 in stored units, gains 40-53, and shifts
    // with bits 7-5 set.
    IcrHueTable table;
    for (int i = 0; i < 14; ++i) {
        table.bound[i] = static_cast<BYTE>(i * 18);
        table.gain[i] = static_cast<BYTE>(40 + i);
        table.shift[i] = static_cast<BYTE>(0xE0 | i);
    }
    ASSERT_EQ(IcrHueTableLoad(model.get(), 0, 10, &table), ICR_STATUS_OK);
    EXPECT_EQ(m.hueTableMode, 10);
    // Mode 10 stores the boundaries exactly as given, with no conversion from degrees, so entry 13
    // is 13 x 18 = 234.
    EXPECT_EQ(Get16(m, 0x802 + 2 * 13), 234u);
    EXPECT_EQ(m.shadow[0x81E + 3], 3); // bits 4-0 of the shift
    DWORD mode = 0;
    IcrHueTable back;
    ASSERT_EQ(IcrHueTableGet(model.get(), 0, &mode, &back), ICR_STATUS_OK);
    EXPECT_EQ(mode, 10u);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(back.bound[i], table.bound[i]);
        EXPECT_EQ(back.gain[i], table.gain[i]);
        // Boundaries and gains come back exactly as passed in. Shifts lose bits 7-5, so entry i
        // reads back as i.
        EXPECT_EQ(back.shift[i], i);
    }
}

TEST_F(HueBlock, ControlRecordLoadsABuiltInMode)
{
    // The fields are bit0, bit1, bit2, param and mode. Bits 1, 0, 1 give the flag byte 0x05, with
    // param 77 and built-in mode 3.
    const IcrHueControl control = {1, 0, 1, 77, 3};
    ASSERT_EQ(IcrHueControlSet(model.get(), 0, &control), ICR_STATUS_OK);
    EXPECT_EQ(m.shadow[0x800], 0x05);
    EXPECT_EQ(m.shadow[0x83A], 77);
    EXPECT_EQ(m.hueTableMode, 3);
    // Boundary 5 of mode 3 is 285 degrees, which proves the mode's table was loaded.
    EXPECT_EQ(Get16(m, 0x802 + 2 * 5), 285u);

    std::vector<uint8_t> before = Shadow();
    const IcrHueControl table = {0, 1, 0, 10, 10};
    EXPECT_EQ(IcrHueControlSet(model.get(), 0, &table), ICR_STATUS_BAD_INDEX); // mode 10 needs a table
    const IcrHueControl six = {0, 1, 0, 10, 6};
    EXPECT_EQ(IcrHueControlSet(model.get(), 0, &six), ICR_STATUS_BAD_INDEX);
    // Neither refused record changed a byte of the shadow.
    EXPECT_EQ(Shadow(), before);
}

TEST_F(HueBlock, ConversionSets)
{
    // Presetting the high bytes of the words at 0x83C and 0x83E lets the test see which bits each
    // write keeps.
    m.shadow[0x83D] = 0xF8;
    m.shadow[0x83F] = 0xF0;
    ASSERT_EQ(IcrHueConvSelect(model.get(), 0, 1), ICR_STATUS_OK);
    EXPECT_EQ(m.hueConvSet, 1);
    // The 11-bit value 0x200 combined with the kept 0xF800 gives 0xFA00.
    EXPECT_EQ(Get16(m, 0x83C), 0xFA00u); // 11 bits, bits 15-11 kept
    EXPECT_EQ(Get16(m, 0x83E), 0xF314u); // 12 bits, bits 15-12 kept
    EXPECT_EQ(Get16(m, 0x842), 0x8EBu);
    EXPECT_EQ(Get16(m, 0x84A), 0xB150u);
    EXPECT_EQ(Get16(m, 0x84E), 0xBA14u);
    std::vector<uint8_t> before = Shadow();
    // Set 2 is refused, and both the shadow and hueConvSet keep the set 1 values.
    EXPECT_EQ(IcrHueConvSelect(model.get(), 0, 2), ICR_STATUS_BAD_INDEX);
    EXPECT_EQ(Shadow(), before);
    EXPECT_EQ(m.hueConvSet, 1);
}

} // namespace
