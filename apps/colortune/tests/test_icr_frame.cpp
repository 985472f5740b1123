// Frame processing and driver control of the colour engine: argument checks, the conversion chosen per source format, the request the driver gets, and the control escape.
#include "icr_test_support.h"

namespace display = hosted::display;
using namespace icrtest;

namespace {

using Frame = EngineTest;

// Call holds one set of arguments that is accepted. The source is 320x240 with format 0, the
// destination is 640x480 with flag 1, and the offset is (16, 8). These same numbers reappear
// packed into the expected driver words further down.
struct Call {
    DWORD srcAddress = 0x80000000;
    IcrFrameDesc src = {320, 240, 0};
    DWORD dstAddress = 0x90000000;
    IcrFrameDesc dst = {640, 480, 1};
    INT32 x = 16;
    INT32 y = 8;
    // Clearing a with flag makes Process pass a null pointer in place of the source description,
    // the destination description or the output array.
    bool withSrc = true, withDst = true, withOut = true;
};

IcrResult Process(IcrContext *context, const Call &c, DWORD *out)
{
    return IcrFrameProcess(context, c.srcAddress, c.withSrc ? &c.src : nullptr, c.dstAddress,
                           c.withDst ? &c.dst : nullptr, c.x, c.y, c.withOut ? out : nullptr);
}

// Each check below calls the frame process with exactly one argument broken. It expects
// ICR_ERR_BAD_PARAM, and afterwards it checks that nothing reached the driver and that the
// conversion registers are unchanged.
TEST_F(Frame, RefusedArgumentsLoadNothing)
{
    // Each entry pairs a label, printed on failure, with a function that spoils one field of an
    // otherwise accepted Call. Source format 5 and -1 are refused, while formats 0 to 4 pass in
    // the next test.
    const std::pair<const char *, void (*)(Call &)> faults[] = {
        {"no source address", [](Call &c) { c.srcAddress = 0; }},
        {"no source", [](Call &c) { c.withSrc = false; }},
        {"no destination address", [](Call &c) { c.dstAddress = 0; }},
        {"no destination", [](Call &c) { c.withDst = false; }},
        {"no output", [](Call &c) { c.withOut = false; }},
        {"source format 5", [](Call &c) { c.src.format = 5; }},
        {"source format -1", [](Call &c) { c.src.format = -1; }},
        {"source width 0", [](Call &c) { c.src.width = 0; }},
        {"source height -1", [](Call &c) { c.src.height = -1; }},
        {"destination flag 2", [](Call &c) { c.dst.format = 2; }},
        {"destination width 0", [](Call &c) { c.dst.width = 0; }},
        {"destination height 0", [](Call &c) { c.dst.height = 0; }},
        {"x -1", [](Call &c) { c.x = -1; }},
        {"y -1", [](Call &c) { c.y = -1; }},
        // The driver's fields are 16 bits wide.
        {"source width 65536", [](Call &c) { c.src.width = 65536; }},
        {"destination height 65536", [](Call &c) { c.dst.height = 65536; }},
        {"x 65536", [](Call &c) { c.x = 65536; }},
        {"y 70000", [](Call &c) { c.y = 70000; }},
    };
    // The shadow bytes 0x400-0x41F hold the conversion the engine loads. Taking a copy first lets
    // the test prove that no refused call wrote to them.
    std::vector<uint8_t> csc(Model().shadow + 0x400, Model().shadow + 0x420);
    // A fresh Call for each case keeps every fault on its own, so a wrong result points at that
    // single argument.
    for (const auto &[what, spoil] : faults) {
        Call call;
        spoil(call);
        DWORD out[2] = {};
        EXPECT_EQ(Process(context, call, out), ICR_ERR_BAD_PARAM) << what;
    }
    // An empty escape trace shows the arguments are checked before any register write or frame
    // request is sent.
    EXPECT_TRUE(display::Escapes().empty());
    EXPECT_EQ(std::vector<uint8_t>(Model().shadow + 0x400, Model().shadow + 0x420), csc);

    // 65535 is the largest value that fits a 16-bit driver field, so a width and an x of 65535 are
    // still accepted. The value just above it is refused in the list.
    Call widest;
    widest.src.width = 65535;
    widest.x = 65535;
    DWORD out[2] = {};
    EXPECT_EQ(Process(context, widest, out), ICR_OK);
}

TEST_F(Frame, ConversionAndFormatClassPerSourceFormat)
{
    // The faked driver replies to the process request with these two words, and the loop checks
    // that they come back in out[0] and out[1].
    display::SetIcrProcessResults(0x1234, 0x5678);
    // firstCoef is the 16-bit value read at 0x400, and formatClass is word 3 of the driver
    // request. Formats 0 and 1 share one conversion and 2 and 3 another, while formats 1 and 3
    // give class 1 and the rest give 0.
    const struct {
        INT32 format;
        uint32_t firstCoef; // C[0][0] of the conversion loaded
        DWORD formatClass;
    } formats[] = {
        {0, 262, 0},          // type 5
        {1, 262, 1},          // type 5
        {2, 0x2000 | 88, 0},  // type 7
        {3, 0x2000 | 88, 1},  // type 7
        {4, 0, 0},            // type 9
    };
    for (const auto &f : formats) {
        // Clearing the trace for each format leaves only this call's escapes in it.
        display::ClearEscapes();
        Call call;
        call.src.format = f.format;
        call.dst.format = 1;
        DWORD out[2] = {};
        ASSERT_EQ(Process(context, call, out), ICR_OK) << f.format;
        EXPECT_EQ(out[0], 0x1234u);
        EXPECT_EQ(out[1], 0x5678u);

        std::vector<display::Escape> trace = display::Escapes();
        // Two escapes are expected, in this order: the conversion written at register offset
        // 0x400, then the frame request.
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[0].code, kEscWriteRegs);
        EXPECT_EQ(trace[0].regOffset, 0x400);
        std::vector<uint8_t> csc = display::IcrRegisters(0x400, 2);
        // The register bytes are little-endian, so csc[0] | csc[1] << 8 rebuilds the coefficient.
        // For format 2 that gives 0x2058.
        EXPECT_EQ(csc[0] | csc[1] << 8, static_cast<int>(f.firstCoef)) << f.format;

        EXPECT_EQ(trace[1].code, kEscProcess);
        DWORD words[12];
        ASSERT_EQ(trace[1].input.size(), sizeof words);
        std::memcpy(words, trace[1].input.data(), sizeof words);
        // The twelve words are: the handle, the source address, the source size as
        // height<<16|width (0x00F00140), the class, the destination address and size, the offset
        // as y<<16|x (0x00080010), the source size again, the flag 1, and three zeros.
        const DWORD expected[12] = {context->driverHandle, 0x80000000, 240u << 16 | 320, f.formatClass,
                                    0x90000000,            480u << 16 | 640, 8u << 16 | 16, 240u << 16 | 320,
                                    1,                     0,                0,             0};
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(words[i], expected[i]) << "format " << f.format << " word " << i;
        }
    }
}

TEST_F(Frame, DriverFailuresGiveTheDriverError)
{
    Call call;
    // The output is pre-filled with 0xBD so the test can show that a failing call leaves it
    // unwritten.
    DWORD out[2] = {0xBD, 0xBD};
    // The process escape answers 4 instead of succeeding. The engine reports this as
    // ICR_ERR_DRIVER and leaves out untouched.
    display::AnswerNext(kEscProcess, 4u);
    EXPECT_EQ(Process(context, call, out), ICR_ERR_DRIVER);
    EXPECT_EQ(out[0], 0xBDu);
    // Here the escape fails outright, which is the second way to get ICR_ERR_DRIVER.
    display::FailNext(kEscProcess);
    EXPECT_EQ(Process(context, call, out), ICR_ERR_DRIVER);

    // A refused conversion ends the call before the frame is sent; the loaded
    // type stays in the model.
    display::ClearEscapes();
    // Format 4 loads a conversion whose word at 0x402 holds 512 in its low 14 bits. That value
    // stays in the model even though the register write is refused.
    call.src.format = 4;
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(Process(context, call, out), ICR_ERR_DRIVER);
    // Only the register write appears in the trace, because the frame request was never sent.
    EXPECT_EQ(display::EscapeCodes(), std::vector<int>{kEscWriteRegs});
    EXPECT_EQ(Get16(Model(), 0x402) & 0x3FFF, 512u);
}

TEST_F(Frame, ControlSendsTheValueAndTheHandleAddress)
{
    // A control value of 0 is refused as a driver error without sending any escape.
    EXPECT_EQ(IcrControlSet(context, 0), ICR_ERR_DRIVER);
    EXPECT_TRUE(display::Escapes().empty());

    EXPECT_EQ(IcrControlSet(context, 0x42), ICR_OK);
    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].code, kEscControl);
    // The control record carries the handle, the value, a zero second value and the address of the
    // context's own driverHandle field.
    IcrControlRecord record;
    ASSERT_EQ(trace[0].input.size(), sizeof record);
    std::memcpy(&record, trace[0].input.data(), sizeof record);
    EXPECT_EQ(record.handle, context->driverHandle);
    EXPECT_EQ(record.value1, 0x42u);
    EXPECT_EQ(record.value2, 0u);
    EXPECT_EQ(record.pointer, &context->driverHandle);

    // An answer of 1 to the control escape is also reported as ICR_ERR_DRIVER.
    display::AnswerNext(kEscControl, 1u);
    EXPECT_EQ(IcrControlSet(context, 0x42), ICR_ERR_DRIVER);
}

} // namespace
