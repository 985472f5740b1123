// Colour engine API: open and its escape trace, rollback, close, view-mode slots, setters and getters, range limits and the status mapping.
#include "icr_adjust_reference.h"
#include "icr_test_support.h"

#include <functional>

namespace display = hosted::display;
using namespace icrtest;

namespace {

// ---------------------------------------------------------------------------
// Status mapping
// ---------------------------------------------------------------------------

TEST(StatusMapping, LowSixBits)
{
    const struct {
        DWORD status;
        IcrResult result;
    } cases[] = {
        {0, ICR_OK},  {1, ICR_ERR_BAD_PARAM}, {2, ICR_ERR_MODEL},  {3, ICR_ERR_MODEL},  {8, ICR_ERR_MODEL},
        {9, ICR_ERR_DRIVER}, {10, ICR_ERR_MODEL}, {63, ICR_ERR_MODEL}, {0xFFFF, ICR_ERR_MODEL},
        {0x40, ICR_OK}, {0x41, ICR_ERR_BAD_PARAM}, {0x49, ICR_ERR_DRIVER},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IcrMapStatus(c.status), c.result) << std::hex << c.status;
    }
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

TEST(EngineOpen, SendsTheOpenThenTheFourBlocks)
{
    IcrContext *context = nullptr;
    // Opening with instance 0 and an argument of 0xBEEF should produce exactly five escapes: the
    // open, then one register write for each of the four blocks.
    ASSERT_EQ(IcrOpen(0, 0xBEEF, &context), ICR_OK);
    ASSERT_NE(context, nullptr);
    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[0].code, kEscOpen);
    // The open escape carries the 32-bit argument in little-endian order, so 0xBEEF arrives as the
    // bytes EF BE 00 00.
    EXPECT_EQ(trace[0].input, (std::vector<uint8_t>{0xEF, 0xBE, 0, 0}));
    // This is the order in which open sends the blocks: hue segments at 0x800, CSC at 0x400,
    // colour adjust at 0x8A0 and the control byte at 0x8E0.
    const int blocks[] = {0x800, 0x400, 0x8A0, 0x8E0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(trace[1 + i].code, kEscWriteRegs);
        EXPECT_EQ(trace[1 + i].regOffset, blocks[i]);
        IcrRegTransfer transfer;
        // The payload is copied out with memcpy rather than cast in place, because the byte vector
        // gives no alignment guarantee for IcrRegTransfer.
        std::memcpy(&transfer, trace[1 + i].input.data(), sizeof transfer);
        EXPECT_EQ(transfer.handle, context->driverHandle);
    }
    EXPECT_NE(context->driverHandle, 0u);
    // The model keeps its own copy of the handle, and it must match the context's copy.
    EXPECT_EQ(context->model.driverHandle, context->driverHandle);
    INT32 mode = -1;
    ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
    // After open, slot 1 is the current view mode, not the custom slot 0.
    EXPECT_EQ(mode, 1);

    // What the unit now holds: CSC type 5, the hue block of the standard
    // record with flesh-tone protection, the mode-1 conversion, both control
    // bits for gamut compression.
    std::vector<uint8_t> csc = display::IcrRegisters(0x400, 32);
    // Register words are read little-endian, as low byte | high byte << 8.
    EXPECT_EQ(csc[0] | csc[1] << 8, 262);
    EXPECT_EQ(csc[2] | csc[3] << 8, 0x2000 | 174);
    std::vector<uint8_t> hue = display::IcrRegisters(0x800, 80);
    EXPECT_EQ(hue[0], 0x03);
    // Word 13 of the hue block sits at 0x02 + 2 * 13 = 0x1C.
    EXPECT_EQ(hue[0x02 + 2 * 13] | hue[0x03 + 2 * 13] << 8, 360);
    EXPECT_EQ(hue[0x1E + 3], 18);
    EXPECT_EQ(display::IcrRegisters(0x8E0, 1), std::vector<uint8_t>{0x03});
    // The whole 32-byte colour-adjust range on the unit must equal the shadow from 0x8A0 up to,
    // but not including, 0x8C0.
    EXPECT_EQ(display::IcrRegisters(0x8A0, 32),
              std::vector<uint8_t>(context->model.shadow + 0x8A0, context->model.shadow + 0x8C0));

    // With default-constructed reference settings, the shadow's composed block must match the
    // reference composition.
    adjust::ExpectBlock(context->model, adjust::Settings{});
    // The auxiliary block: configured but never sent.
    EXPECT_EQ(context->model.shadow[0x4B2], 64);
    EXPECT_EQ(context->model.shadow[0x4AB], 255);

    // The trace is cleared first, so that only the escapes sent by close are checked.
    display::ClearEscapes();
    EXPECT_EQ(IcrClose(context), ICR_OK);
    EXPECT_EQ(display::EscapeCodes(), std::vector<int>{kEscClose});
    // Close must release every handle the fake display side counted as open.
    EXPECT_EQ(display::IcrOpenHandles(), 0u);
}

TEST(EngineOpen, ArgumentsAreCheckedFirst)
{
    // The pointer starts out holding its own address, a non-null marker, so any write by a refused
    // open can be detected.
    IcrContext *context = reinterpret_cast<IcrContext *>(&context);
    IcrContext *const marker = context;
    // Instance 1 is refused here. Together with the null output pointer below, this shows that
    // argument errors come back before any escape is sent.
    EXPECT_EQ(IcrOpen(1, 0, &context), ICR_ERR_BAD_PARAM);
    EXPECT_EQ(context, marker); // not written
    EXPECT_EQ(IcrOpen(0, 0, nullptr), ICR_ERR_BAD_PARAM);
    EXPECT_TRUE(display::Escapes().empty());
    // Close also checks its argument and refuses null.
    EXPECT_EQ(IcrClose(nullptr), ICR_ERR_BAD_PARAM);
}

TEST(EngineOpen, NoHandleFromTheDriver)
{
    IcrContext *context = reinterpret_cast<IcrContext *>(&context);
    // A successful open escape that answers with handle 0 counts as no handle. Unlike an argument
    // error, this path does write null to the output.
    display::AnswerNext(kEscOpen, 0u);
    EXPECT_EQ(IcrOpen(0, 1, &context), ICR_ERR_DRIVER);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(display::EscapeCodes(), std::vector<int>{kEscOpen}); // no register write, no close

    context = reinterpret_cast<IcrContext *>(&context);
    // An open escape that fails outright maps to the same driver error.
    display::FailNext(kEscOpen);
    EXPECT_EQ(IcrOpen(0, 1, &context), ICR_ERR_DRIVER);
    EXPECT_EQ(context, nullptr);
}

TEST(EngineOpen, ARefusedWriteClosesTheDriverSideAgain)
{
    // The variable failing selects which of the four block writes is refused. The writes before it
    // are answered with 0 so that they go through.
    for (int failing = 0; failing < 4; ++failing) {
        // A full reset between rounds stops queued answers from leaking into the next round.
        display::Reset();
        for (int i = 0; i < failing; ++i) {
            display::AnswerNext(kEscWriteRegs, 0u);
        }
        display::FailNext(kEscWriteRegs);
        IcrContext *context = reinterpret_cast<IcrContext *>(&context);
        // The apply's failure passes through the mapping once more.
        EXPECT_EQ(IcrOpen(0, 1, &context), ICR_ERR_MODEL) << failing;
        EXPECT_EQ(context, nullptr);
        // The first failure ends the sequence; the colour-adjust commit
        // sends both its blocks whatever the first gave.
        const size_t sent[] = {3, 4, 6, 6};
        std::vector<int> codes = display::EscapeCodes();
        EXPECT_EQ(codes.size(), sent[failing]) << failing;
        // Whichever write fails, the driver side is closed last and nothing stays open.
        EXPECT_EQ(codes.back(), kEscClose);
        EXPECT_EQ(display::IcrOpenHandles(), 0u);
    }
}

// ---------------------------------------------------------------------------
// View modes
// ---------------------------------------------------------------------------

using Engine = EngineTest;

TEST_F(Engine, SettingTheCurrentModeWritesNothing)
{
    // The fixture leaves mode 1 current after a completed apply, so setting mode 1 again sends no
    // escape.
    EXPECT_EQ(IcrViewModeSet(context, 1), ICR_OK);
    EXPECT_TRUE(display::Escapes().empty());
    // Slot 2 is inside the range but was never defined, so it is refused just like the
    // out-of-range 16 and -1.
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_ERR_BAD_PARAM); // not defined
    EXPECT_EQ(IcrViewModeSet(context, 16), ICR_ERR_BAD_PARAM);
    EXPECT_EQ(IcrViewModeSet(context, -1), ICR_ERR_BAD_PARAM);
    EXPECT_TRUE(display::Escapes().empty());

    // Slot 0 is defined from the start and holds the standard record.
    EXPECT_EQ(IcrViewModeSet(context, 0), ICR_OK);
    // Switching to slot 0 is a real change, so all four blocks go out in the same order that open
    // uses.
    EXPECT_EQ(BlockWrites(), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
}

TEST_F(Engine, LeavingAPresetSeedsTheCustomSlot)
{
    // Defining a slot stores the record only. The following set is what applies it and makes its
    // values readable.
    ASSERT_EQ(IcrViewModeDefine(context, 5, &kIcrPresetViewModes[4]), ICR_OK); // "Sepia"
    ASSERT_EQ(IcrViewModeSet(context, 5), ICR_OK);
    INT32 value = 0;
    ASSERT_EQ(IcrContrastGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 50);
    display::ClearEscapes();

    // A setter used while a preset is current copies that preset into slot 0 and changes only the
    // one value there. A hue change sends just the colour-adjust and control blocks.
    ASSERT_EQ(IcrHueSet(context, 90), ICR_OK);
    EXPECT_EQ(BlockWrites(), (std::vector<int>{0x8A0, 0x8E0}));
    INT32 mode = -1;
    ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
    EXPECT_EQ(mode, 0);
    IcrViewModeRecord expected = kIcrPresetViewModes[4];
    expected.hue = 90;
    // The byte comparison covers every field of the record, so no other value may drift during the
    // copy.
    EXPECT_EQ(std::memcmp(&context->slots[0], &expected, sizeof expected), 0);
    const struct {
        IcrResult (*get)(IcrContext *, INT32 *);
        INT32 value;
    } getters[] = {{IcrContrastGet, 50}, {IcrBrightnessGet, 20}, {IcrSaturationGet, 0}, {IcrHueGet, 90},
                   {IcrToneGet, 6500},   {IcrFleshToneGet, 0},   {IcrGamutCompressGet, 1}};
    // Each getter reads slot 0, which is the preset's values with only the hue replaced.
    for (const auto &g : getters) {
        value = -999;
        EXPECT_EQ(g.get(context, &value), ICR_OK);
        EXPECT_EQ(value, g.value);
    }

    // The preset itself is untouched; going back applies it again.
    ASSERT_EQ(IcrViewModeSet(context, 5), ICR_OK);
    ASSERT_EQ(IcrHueGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 0);
    // And the custom slot keeps its values across the change.
    ASSERT_EQ(IcrViewModeSet(context, 0), ICR_OK);
    ASSERT_EQ(IcrHueGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 90);
}

TEST_F(Engine, RangeLimits)
{
    // Slot 3 holds preset 0 and serves as the starting point for each setter in turn.
    ASSERT_EQ(IcrViewModeDefine(context, 3, &kIcrPresetViewModes[0]), ICR_OK);
    const struct {
        const char *what;
        IcrResult (*set)(IcrContext *, INT32);
        IcrResult (*get)(IcrContext *, INT32 *);
        INT32 low, high;
    } setters[] = {
        {"contrast", IcrContrastSet, IcrContrastGet, -127, 128},
        {"brightness", IcrBrightnessSet, IcrBrightnessGet, -127, 128},
        {"saturation", IcrSaturationSet, IcrSaturationGet, -127, 128},
        {"hue", IcrHueSet, IcrHueGet, 0, 360},
        {"tone", IcrToneSet, IcrToneGet, 4000, 10000},
    };
    for (const auto &s : setters) {
        // Each round begins by returning to slot 3, because a successful set leaves slot 0
        // current.
        ASSERT_EQ(IcrViewModeSet(context, 3), ICR_OK);
        display::ClearEscapes();
        // One step past each end is refused, with no escape sent and no change of mode.
        for (INT32 bad : {s.low - 1, s.high + 1}) {
            EXPECT_EQ(s.set(context, bad), ICR_ERR_BAD_PARAM) << s.what << " " << bad;
        }
        EXPECT_TRUE(display::Escapes().empty()) << s.what;
        INT32 mode = -1;
        ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
        EXPECT_EQ(mode, 3) << s.what; // a refused value never leaves the preset
        // Both ends are accepted exactly as given and read back unchanged.
        for (INT32 good : {s.high, s.low}) {
            EXPECT_EQ(s.set(context, good), ICR_OK) << s.what << " " << good;
            INT32 value = 0;
            ASSERT_EQ(s.get(context, &value), ICR_OK);
            EXPECT_EQ(value, good) << s.what;
        }
        ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
        EXPECT_EQ(mode, 0) << s.what;
    }
}

TEST_F(Engine, SettersPushTheMappedValues)
{
    // Contrast maps as v / 128 * 6 + 10, so 64 gives 64 / 128 * 6 + 10 = 13.0.
    ASSERT_EQ(IcrContrastSet(context, 64), ICR_OK); // 13.0
    EXPECT_FLOAT_EQ(Model().adjust.contrast, 13.0f);
    // Brightness maps as v / 128 * 400 with truncation: -1 gives -3.125, which truncates to -3.
    ASSERT_EQ(IcrBrightnessSet(context, -1), ICR_OK); // -3
    EXPECT_EQ(Model().adjust.brightness, -3);
    ASSERT_EQ(IcrToneSet(context, 8000), ICR_OK);
    EXPECT_FLOAT_EQ(Model().adjust.tone, 8000.0f);
    ASSERT_EQ(IcrHueSet(context, 360), ICR_OK);
    EXPECT_EQ(Model().adjust.hue, 360);
    // Saturation acts through the hue segments, never the matrix.
    ASSERT_EQ(IcrSaturationSet(context, -127), ICR_OK);
    EXPECT_EQ(Model().adjust.saturation, 50);
    EXPECT_EQ(Model().shadow[0x82C], 0);
    // Contrast, brightness, tone and hue each send the colour-adjust and control pair. Saturation
    // sends only the hue block.
    EXPECT_EQ(BlockWrites(), (std::vector<int>{0x8A0, 0x8E0, 0x8A0, 0x8E0, 0x8A0, 0x8E0, 0x8A0, 0x8E0, 0x800}));
    // The unit holds what the model composed.
    EXPECT_EQ(display::IcrRegisters(0x8A0, 32),
              std::vector<uint8_t>(Model().shadow + 0x8A0, Model().shadow + 0x8C0));
}

TEST_F(Engine, FleshToneAndGamutSwitches)
{
    // Switching flesh tone changes only the hue block. With it off, byte 0x808 becomes 120.
    ASSERT_EQ(IcrFleshToneEnable(context, 0), ICR_OK);
    EXPECT_EQ(BlockWrites(), std::vector<int>{0x800});
    EXPECT_EQ(display::IcrRegisters(0x802 + 2 * 3, 1), std::vector<uint8_t>{120});
    display::ClearEscapes();
    // The getter returns whatever nonzero value was stored, 7 here, and any nonzero value programs
    // the register as on.
    ASSERT_EQ(IcrFleshToneEnable(context, 7), ICR_OK);
    INT32 value = 0;
    ASSERT_EQ(IcrFleshToneGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(display::IcrRegisters(0x802 + 2 * 3, 1), std::vector<uint8_t>{105}); // counts as on

    display::ClearEscapes();
    // Gamut off clears bit 0 of the control byte and leaves bit 1 as it was.
    ASSERT_EQ(IcrGamutCompressEnable(context, 0), ICR_OK);
    EXPECT_EQ(BlockWrites(), (std::vector<int>{0x8A0, 0x8E0}));
    EXPECT_EQ(display::IcrRegisters(0x8E0, 1), std::vector<uint8_t>{0x02}); // bit 1 as the last apply left it
    ASSERT_EQ(IcrGamutCompressEnable(context, 5), ICR_OK);
    EXPECT_EQ(display::IcrRegisters(0x8E0, 1), std::vector<uint8_t>{0x03});

    // Applying a record without gamut compression clears both bits.
    IcrViewModeRecord record = kIcrStandardViewMode;
    record.gamutCompress = 0;
    ASSERT_EQ(IcrViewModeDefine(context, 9, &record), ICR_OK);
    ASSERT_EQ(IcrViewModeSet(context, 9), ICR_OK);
    EXPECT_EQ(display::IcrRegisters(0x8E0, 1), std::vector<uint8_t>{0x00});
}

TEST_F(Engine, DriverRefusalsAfterTheValueIsStored)
{
    // The test starts from a preset so that a setter has to move to slot 0 before it writes.
    ASSERT_EQ(IcrViewModeDefine(context, 2, &kIcrPresetViewModes[0]), ICR_OK);
    ASSERT_EQ(IcrViewModeSet(context, 2), ICR_OK);
    display::FailNext(kEscWriteRegs);
    // The value and the move to slot 0 are kept even though the register write fails afterwards.
    EXPECT_EQ(IcrContrastSet(context, 30), ICR_ERR_DRIVER);
    INT32 value = 0, mode = -1;
    ASSERT_EQ(IcrContrastGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 30); // stays stored
    ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
    EXPECT_EQ(mode, 0);

    // Through the hue segments the failure is reported as a model error.
    display::FailNext(kEscWriteRegs);
    // A refused hue-block write from the saturation setter comes back as a model error, yet the
    // value is still stored.
    EXPECT_EQ(IcrSaturationSet(context, 10), ICR_ERR_MODEL);
    ASSERT_EQ(IcrSaturationGet(context, &value), ICR_OK);
    EXPECT_EQ(value, 10);

    // A failed apply keeps the new mode.
    display::FailNext(kEscWriteRegs);
    // Moving from slot 0 to slot 2 makes slot 2 current even though its apply is refused.
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_ERR_DRIVER);
    ASSERT_EQ(IcrViewModeGet(context, &mode), ICR_OK);
    EXPECT_EQ(mode, 2);
}

// What applying a view mode leaves in the unit's colour-adjust block: the
// mode-1 conversion with the record's contrast, brightness and matrix.
TEST_F(Engine, ViewModeMatricesReachTheUnitCodeForCode)
{
    // Each case gives a record, its 3 × 4 matrix rows and the contrast and brightness that the
    // record carries.
    const struct {
        const char *name;
        const IcrViewModeRecord *record;
        INT32 words[12]; // the record's matrix rows as the dialog's presets give them
        INT32 contrast, brightness;
    } cases[] = {
        {"Standard", &kIcrStandardViewMode, {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, 256, 0}, 0, 0},
        {"Sepia", &kIcrPresetViewModes[4], {76, 153, 76, 0, 65, 131, 65, 0, 47, 95, 47, 0}, 50, 20},
        {"Platinum", &kIcrPresetViewModes[5], {62, 124, 62, 0, 62, 124, 62, 0, 69, 138, 69, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 2 is redefined for every case. Switching to slot 0 first makes sure the set of slot
        // 2 really applies.
        ASSERT_EQ(IcrViewModeDefine(context, 2, c.record), ICR_OK);
        ASSERT_EQ(IcrViewModeSet(context, 0), ICR_OK);
        ASSERT_EQ(IcrViewModeSet(context, 2), ICR_OK);
        // Contrast -127..0..128 maps to 0..10..16, brightness to -400..0..400
        // (truncated), both above the middle here.
        adjust::Settings settings;
        // For Sepia, contrast 50 gives 50 / 128 * 6 + 10 = 12.34375, and brightness 20 gives 62.5,
        // which truncates to 62.
        settings.contrast = static_cast<float>(c.contrast) / 128.0f * 6.0f + 10.0f;
        settings.chroma = adjust::ChromaOfContrast(settings.contrast);
        settings.brightness = static_cast<SHORT>(static_cast<float>(c.brightness) / 128.0f * 400.0f);
        std::copy(c.words, c.words + 12, settings.preset);
        std::vector<uint8_t> block = display::IcrRegisters(0x8A0, 32);
        // The unit's bytes are compared with a reference composition built from the same settings
        // and matrix.
        adjust::ExpectBlock(block.data(), adjust::Compose(settings));
    }
}

TEST_F(Engine, ARefusedApplyIsAppliedAgainWhenItsModeIsSetAgain)
{
    ASSERT_EQ(IcrViewModeDefine(context, 2, &kIcrPresetViewModes[0]), ICR_OK); // "Vivid"
    // The first write of the apply, the hue-segment block, is answered with 1, and the apply stops
    // there.
    display::AnswerNext(kEscWriteRegs, 1u); // the hue-segment block refused
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_ERR_DRIVER);
    // Register 0x82C still holds the gain from the standard record because the hue block never
    // arrived.
    EXPECT_EQ(display::IcrRegisters(0x82C, 1), std::vector<uint8_t>{64}); // still the standard gain

    // The same mode again: the whole apply goes out this time...
    display::ClearEscapes();
    // Mode 2 is already current, but its apply did not complete, so setting it again resends all
    // four blocks rather than skipping them.
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_OK);
    EXPECT_EQ(BlockWrites(), (std::vector<int>{0x800, 0x400, 0x8A0, 0x8E0}));
    EXPECT_EQ(display::IcrRegisters(0x82C, 1), std::vector<uint8_t>{120});
    // ...and once it went through, the same mode again writes nothing.
    display::ClearEscapes();
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_OK);
    EXPECT_TRUE(display::Escapes().empty());
}

TEST_F(Engine, EveryWholeHueIsAppliedAsThatAngle)
{
    // Through a setter and through applying a view mode.
    std::vector<INT32> offBySetter, offByApply;
    // All 361 whole angles are tested. Mismatches are collected so that one failure lists every
    // bad angle instead of stopping at the first.
    for (INT32 degrees = 0; degrees <= 360; ++degrees) {
        ASSERT_EQ(IcrHueSet(context, degrees), ICR_OK);
        INT32 shown = -1;
        ASSERT_EQ(IcrHueGet(context, &shown), ICR_OK);
        EXPECT_EQ(shown, degrees);
        // Both the adjust value and the model's hueAngle must equal the requested angle.
        if (Model().adjust.hue != degrees || Model().hueAngle != degrees) {
            offBySetter.push_back(degrees);
        }
        IcrViewModeRecord record = kIcrStandardViewMode;
        record.hue = degrees;
        ASSERT_EQ(IcrViewModeDefine(context, 2, &record), ICR_OK);
        // The setter above left slot 0 current, so setting slot 2 is a real change and its apply
        // runs.
        ASSERT_EQ(IcrViewModeSet(context, 2), ICR_OK);
        if (Model().adjust.hue != degrees || Model().hueAngle != degrees) {
            offByApply.push_back(degrees);
        }
    }
    EXPECT_EQ(offBySetter, std::vector<INT32>{});
    EXPECT_EQ(offByApply, std::vector<INT32>{});
}

TEST_F(Engine, DefineChecksTheRecord)
{
    IcrViewModeRecord good = kIcrStandardViewMode;
    // Slot 0 cannot be defined, and 16 lies outside the slots, just as with view-mode set.
    EXPECT_EQ(IcrViewModeDefine(context, 0, &good), ICR_ERR_BAD_PARAM);
    EXPECT_EQ(IcrViewModeDefine(context, 16, &good), ICR_ERR_BAD_PARAM);
    EXPECT_EQ(IcrViewModeDefine(context, 2, nullptr), ICR_ERR_BAD_PARAM);

    // Each entry breaks one field of an otherwise valid record. Entries 10 and 13 of the boundary
    // and gain arrays must stay zero.
    const std::pair<const char *, std::function<void(IcrViewModeRecord &)>> faults[] = {
        {"contrast 129", [](IcrViewModeRecord &r) { r.contrast = 129; }},
        {"brightness -128", [](IcrViewModeRecord &r) { r.brightness = -128; }},
        {"hue 361", [](IcrViewModeRecord &r) { r.hue = 361; }},
        {"saturation 129", [](IcrViewModeRecord &r) { r.saturation = 129; }},
        {"tone 3999", [](IcrViewModeRecord &r) { r.tone = 3999; }},
        {"tone 10001", [](IcrViewModeRecord &r) { r.tone = 10001; }},
        {"first boundary 5", [](IcrViewModeRecord &r) { r.hueBound[0] = 5; }},
        {"boundary 361", [](IcrViewModeRecord &r) { r.hueBound[9] = 361; }},
        {"boundaries falling", [](IcrViewModeRecord &r) { r.hueBound[4] = 100; }},
        {"shift 31", [](IcrViewModeRecord &r) { r.hueShift[2] = 31; }},
        {"shift -1", [](IcrViewModeRecord &r) { r.hueShift[2] = -1; }},
        {"gain 256", [](IcrViewModeRecord &r) { r.hueGain[9] = 256; }},
        {"entry 10 boundary", [](IcrViewModeRecord &r) { r.hueBound[10] = 1; }},
        {"entry 13 gain", [](IcrViewModeRecord &r) { r.hueGain[13] = 1; }},
    };
    for (const auto &[what, spoil] : faults) {
        IcrViewModeRecord record = good;
        spoil(record);
        EXPECT_EQ(IcrViewModeDefine(context, 2, &record), ICR_ERR_BAD_PARAM) << what;
    }
    // Every define above was refused, so slot 2 is still undefined.
    EXPECT_EQ(IcrViewModeSet(context, 2), ICR_ERR_BAD_PARAM); // nothing was defined

    // Equal neighbours pass; flags and the matrix are not checked.
    IcrViewModeRecord edge = good;
    // Boundaries may repeat as long as they do not fall, and the list starting at 0 and ending at
    // 360 is accepted.
    const INT32 bounds[10] = {0, 40, 40, 80, 80, 80, 80, 80, 80, 360};
    std::copy(bounds, bounds + 10, edge.hueBound);
    // Flesh tone and matrix are not checked, while shift 30 and gain 0 are the accepted edges next
    // to the refused values 31, -1 and 256.
    edge.fleshTone = -5;
    edge.matrix[0][3] = 1 << 30;
    edge.hueShift[0] = 30;
    edge.hueGain[0] = 0;
    EXPECT_EQ(IcrViewModeDefine(context, 2, &edge), ICR_OK);
    // A successful define sends no escape.
    EXPECT_TRUE(display::Escapes().empty());

    // Defining the current slot applies nothing.
    ASSERT_EQ(IcrViewModeDefine(context, 1, &kIcrPresetViewModes[4]), ICR_OK);
    EXPECT_TRUE(display::Escapes().empty());
    INT32 contrast = -1;
    ASSERT_EQ(IcrContrastGet(context, &contrast), ICR_OK);
    EXPECT_EQ(contrast, 50); // the getters read the slot
}

TEST(EngineNull, EveryEntryRefusesANullContext)
{
    // These are valid arguments for everything except the null context, so a refusal can only come
    // from the context check.
    IcrViewModeRecord record = kIcrStandardViewMode;
    IcrFrameDesc frame = {16, 16, 0};
    DWORD words[2] = {};
    INT32 value = 0;
    const std::pair<const char *, std::function<IcrResult()>> entries[] = {
        {"Close", [] { return IcrClose(nullptr); }},
        {"ViewModeDefine", [&] { return IcrViewModeDefine(nullptr, 2, &record); }},
        {"ViewModeSet", [] { return IcrViewModeSet(nullptr, 1); }},
        {"ViewModeGet", [&] { return IcrViewModeGet(nullptr, &value); }},
        {"ContrastSet", [] { return IcrContrastSet(nullptr, 0); }},
        {"BrightnessSet", [] { return IcrBrightnessSet(nullptr, 0); }},
        {"SaturationSet", [] { return IcrSaturationSet(nullptr, 0); }},
        {"HueSet", [] { return IcrHueSet(nullptr, 0); }},
        {"ToneSet", [] { return IcrToneSet(nullptr, 6500); }},
        {"FleshToneEnable", [] { return IcrFleshToneEnable(nullptr, 1); }},
        {"GamutCompressEnable", [] { return IcrGamutCompressEnable(nullptr, 1); }},
        {"ContrastGet", [&] { return IcrContrastGet(nullptr, &value); }},
        {"BrightnessGet", [&] { return IcrBrightnessGet(nullptr, &value); }},
        {"SaturationGet", [&] { return IcrSaturationGet(nullptr, &value); }},
        {"HueGet", [&] { return IcrHueGet(nullptr, &value); }},
        {"ToneGet", [&] { return IcrToneGet(nullptr, &value); }},
        {"FleshToneGet", [&] { return IcrFleshToneGet(nullptr, &value); }},
        {"GamutCompressGet", [&] { return IcrGamutCompressGet(nullptr, &value); }},
        {"FrameProcess", [&] { return IcrFrameProcess(nullptr, 1, &frame, 2, &frame, 0, 0, words); }},
        {"ControlSet", [] { return IcrControlSet(nullptr, 1); }},
    };
    // Every entry must refuse with a bad-parameter result and send no escape.
    for (const auto &[name, entry] : entries) {
        EXPECT_EQ(entry(), ICR_ERR_BAD_PARAM) << name;
    }
    EXPECT_TRUE(display::Escapes().empty());
}

TEST_F(Engine, GettersRefuseANullOutput)
{
    // Each getter refuses a null output pointer even with a valid context.
    for (auto get : {IcrContrastGet, IcrBrightnessGet, IcrSaturationGet, IcrHueGet, IcrToneGet, IcrFleshToneGet,
                     IcrGamutCompressGet, IcrViewModeGet}) {
        EXPECT_EQ(get(context, nullptr), ICR_ERR_BAD_PARAM);
    }
}

TEST(EngineContext, AllocationIsClearedBeforeUse)
{
    // The slots that open does not fill start undefined and zero.
    IcrContext *context = nullptr;
    ASSERT_EQ(IcrOpen(0, 1, &context), ICR_OK);
    // Tone 0 lies below the 4000 that define accepts, so a zero tone shows the slot was never
    // filled.
    for (int i = 2; i < ICR_VIEW_MODES; ++i) {
        EXPECT_EQ(context->defined[i], 0u) << i;
        EXPECT_EQ(context->slots[i].tone, 0) << i;
    }
    EXPECT_EQ(context->instance, 0u);
    EXPECT_EQ(IcrClose(context), ICR_OK);
}

} // namespace
