// Colour engine OS layer: the register-id table, block and register transfers and the escape wrappers, seen from the display driver's stand-in.
#include "icr_test_support.h"

#include <algorithm>
#include <cstring>

namespace display = hosted::display;
using namespace icrtest;

namespace {

// Each spot pairs a table position with the id expected there. Positions 18, 257 and 479 hold 27,
// the value that fills the table's holes, and the ids carry on past each hole: id 17 sits at
// position 17, then id 18 at position 20.
TEST(IcrRegIds, SpotValuesAndHoles)
{
    const struct {
        size_t position;
        WORD id;
    } spots[] = {{0, 0},     {17, 17},   {18, 27},   {20, 18},   {160, 54},  {256, 107}, {257, 27},
                 {258, 108}, {296, 146}, {312, 162}, {416, 263}, {479, 27},  {480, 317}, {481, 318}};
    for (const auto &spot : spots) {
        EXPECT_EQ(IcrRegIdTable[spot.position], spot.id) << "position " << spot.position;
    }
    // The 164 holes plus the 318 other ids counted below make 482 positions, 0 to 481. That is why
    // offset 0xB88, position 482, is refused in the single-register test.
    EXPECT_EQ(std::count(IcrRegIdTable.begin(), IcrRegIdTable.end(), WORD{27}), 164);
    // Every id but the hole's appears once, rising with the position.
    WORD last = 0;
    size_t ids = 0;
    for (size_t p = 0; p < IcrRegIdTable.size(); ++p) {
        WORD id = IcrRegIdTable[p];
        if (id == 27) {
            continue;
        }
        // The post-increment counts this id and skips the comparison for the first one, whose id 0
        // could never exceed the starting value of last.
        if (ids++ > 0) {
            EXPECT_GT(id, last) << "position " << p;
        }
        last = id;
    }
    EXPECT_EQ(ids, 318u);
}

// Each test gets a fresh handle from a successful open. The escape trace is cleared afterwards, so
// the open's own escape never appears in a test's expectations.
class IcrOs : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = IcrDrvOpen(0x1234);
        ASSERT_NE(handle, 0u);
        display::ClearEscapes();
    }
    DWORD handle = 0;
};

// Without a successful open there is no context, so every wrapper reports ICR_DRV_NO_CONTEXT and
// close does nothing. The zero device-context count assumes no open ran earlier in the process,
// because a device context, once obtained, is kept.
TEST(IcrOsNoContext, NothingWorksBeforeTheFirstOpen)
{
    BYTE values[4] = {};
    WORD ids[1] = {0};
    IcrRegList list = {ids, values, 4};
    IcrSurfaceDesc src = {0x1000, 16, 16, 0};
    IcrDestDesc dst = {{0x2000, 16, 16, 0}, 0, 0};
    EXPECT_EQ(IcrDrvWriteRegs(1, &list), ICR_DRV_NO_CONTEXT);
    EXPECT_EQ(IcrDrvReadRegs(1, &list), ICR_DRV_NO_CONTEXT);
    EXPECT_EQ(IcrDrvProcess(1, &src, &dst, nullptr), ICR_DRV_NO_CONTEXT);
    EXPECT_EQ(IcrDrvControl(1, 1, 0, nullptr), ICR_DRV_NO_CONTEXT);
    IcrDrvClose(1);
    EXPECT_EQ(display::ScreenDcRequests(), 0u); // none of them made a device context
    EXPECT_TRUE(display::Escapes().empty());
}

// The steps run in a fixed order. A missing device context fails before any escape is sent, then
// an escape fails, then a reply has a negative result, and only the fourth open succeeds. The
// trace therefore holds three escapes, the last being the successful one.
TEST(IcrOsNoContext, OpenFailsWithoutADeviceContextOrAHandle)
{
    display::FailScreenDc(true);
    EXPECT_EQ(IcrDrvOpen(1), 0u);
    EXPECT_TRUE(display::Escapes().empty());
    display::FailScreenDc(false);

    display::FailNext(kEscOpen);
    EXPECT_EQ(IcrDrvOpen(1), 0u); // the escape failed
    display::AnswerNext(kEscOpen, 5u, -1);
    EXPECT_EQ(IcrDrvOpen(1), 0u); // a negative result does not count, whatever the word
    DWORD handle = IcrDrvOpen(0xCAFE);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(display::ScreenDcRequests(), 1u); // obtained once and kept

    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[2].code, kEscOpen);
    // The open's argument travels as four bytes, low byte first, so 0xCAFE becomes FE CA 00 00.
    // Four bytes are reserved for the reply.
    EXPECT_EQ(trace[2].input, (std::vector<uint8_t>{0xFE, 0xCA, 0, 0}));
    EXPECT_EQ(trace[2].outSize, 4);

    // Closing sends the close escape and leaves the driver with no open handle.
    IcrDrvClose(handle);
    EXPECT_EQ(display::EscapeCodes().back(), kEscClose);
    EXPECT_EQ(display::IcrOpenHandles(), 0u);
}

// Every known block goes out with the ids from its own table position.
TEST_F(IcrOs, BlockWritesSendTheBlockWithItsIds)
{
    // Each block offset starts at its own table position: 0x400 at 0, 0x800 at 256, 0x8A0 at 416
    // and the one-byte 0x8E0 at 480. These block positions differ from the offset's register
    // position, as 0x8A0 shows in the single-register test.
    const struct {
        WORD offset;
        WORD length;
        size_t position;
    } blocks[] = {{0x400, 32, 0}, {0x800, 80, 256}, {0x8A0, 32, 416}, {0x8E0, 1, 480}};
    std::vector<BYTE> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<BYTE>(0xA0 + i);
    }
    for (const auto &block : blocks) {
        display::ClearEscapes();
        IcrBlockRef ref = {block.offset, bytes.data(), block.length};
        EXPECT_EQ(IcrBlockWrite(handle, &ref), ICR_XFER_DONE) << std::hex << block.offset;
        std::vector<display::Escape> trace = display::Escapes();
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].code, kEscWriteRegs);
        EXPECT_EQ(trace[0].regOffset, block.offset);
        // One id goes out per started four-byte word. 32 bytes take 8 ids, 80 bytes take 20
        // (positions 256 to 275, including the hole at 257), and a single byte still takes one.
        std::vector<uint16_t> ids(IcrRegIdTable.begin() + block.position,
                                  IcrRegIdTable.begin() + block.position + (block.length + 3) / 4);
        EXPECT_EQ(trace[0].regIds, ids);
        EXPECT_EQ(trace[0].regValues, std::vector<uint8_t>(bytes.begin(), bytes.begin() + block.length));
        // The record: handle, two pointers, the count in bytes.
        ASSERT_EQ(trace[0].input.size(), sizeof(IcrRegTransfer));
        // The record points at the table entry itself and at the caller's bytes rather than at
        // copies. Its count is the byte length, not the number of ids.
        IcrRegTransfer sent;
        std::memcpy(&sent, trace[0].input.data(), sizeof sent);
        EXPECT_EQ(sent.handle, handle);
        EXPECT_EQ(sent.ids, &IcrRegIdTable[block.position]);
        EXPECT_EQ(sent.values, bytes.data());
        EXPECT_EQ(sent.count, block.length);
    }
}

// Offsets that are not a block start fail before any escape: 0x4A0 and 0x000 start no block, 0x4A2
// is not word-aligned, and 0x404 lies inside the block starting at 0x400.
TEST_F(IcrOs, UnknownBlocksAndFailedWritesFail)
{
    BYTE bytes[52] = {};
    for (WORD offset : {0x4A0, 0x4A2, 0x404, 0x000}) {
        IcrBlockRef ref = {offset, bytes, 4};
        EXPECT_EQ(IcrBlockWrite(handle, &ref), ICR_XFER_FAILED) << std::hex << offset;
    }
    EXPECT_TRUE(display::Escapes().empty());

    // The failure switches act on the next matching escape only, which is why the final write with
    // the same arguments succeeds.
    IcrBlockRef csc = {0x400, bytes, 32};
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(IcrBlockWrite(handle, &csc), ICR_XFER_FAILED);
    // A reply with a nonzero status word fails the block write just as a failed escape does.
    display::AnswerNext(kEscWriteRegs, 4u);
    EXPECT_EQ(IcrBlockWrite(handle, &csc), ICR_XFER_FAILED);
    EXPECT_EQ(IcrBlockWrite(handle + 1, &csc), ICR_XFER_FAILED); // the driver does not know it
    EXPECT_EQ(IcrBlockWrite(handle, &csc), ICR_XFER_DONE);
}

// Register id 0 addresses offset 0x400 in the driver's register space, so the four values written
// there read back unchanged.
TEST_F(IcrOs, RegisterWrapperStatuses)
{
    WORD ids[1] = {0};
    BYTE values[4] = {1, 2, 3, 4};
    IcrRegList list = {ids, values, 4};
    EXPECT_EQ(IcrDrvWriteRegs(handle, &list), ICR_DRV_DONE);
    EXPECT_EQ(display::IcrRegisters(0x400, 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    BYTE back[4] = {};
    IcrRegList readList = {ids, back, 4};
    EXPECT_EQ(IcrDrvReadRegs(handle, &readList), ICR_DRV_DONE);
    EXPECT_EQ(std::memcmp(back, values, 4), 0);
    EXPECT_EQ(display::EscapeCodes().back(), kEscReadRegs);

    display::ClearEscapes();
    // A null ids pointer, a null values pointer and a zero count each return ICR_DRV_NO_CONTEXT,
    // the same status as a missing context, and none sends an escape.
    const IcrRegList missing[] = {{nullptr, values, 4}, {ids, nullptr, 4}, {ids, values, 0}};
    for (const IcrRegList &bad : missing) {
        EXPECT_EQ(IcrDrvWriteRegs(handle, &bad), ICR_DRV_NO_CONTEXT);
    }
    EXPECT_EQ(IcrDrvWriteRegs(handle, nullptr), ICR_DRV_NO_CONTEXT);
    EXPECT_EQ(IcrDrvReadRegs(0, &list), ICR_DRV_NO_CONTEXT);
    EXPECT_TRUE(display::Escapes().empty());

    // A failed escape gives ICR_DRV_ESCAPE_FAILED. A delivered escape with a nonzero status word
    // passes that word straight to the caller, here 7.
    display::FailNext(kEscWriteRegs);
    EXPECT_EQ(IcrDrvWriteRegs(handle, &list), ICR_DRV_ESCAPE_FAILED);
    display::AnswerNext(kEscReadRegs, 7u);
    EXPECT_EQ(IcrDrvReadRegs(handle, &list), 7u); // the driver's own status
}

// A single register's position is (offset - 0x400) / 4, and the id at that position is sent
// whether or not the driver serves it. 0x8A0 gives position 296 and id 146, which the driver
// refuses because it knows only the block start at 416. 0x3FF lies below 0x400, and 0xB88 gives
// 482, past the table, so neither sends an escape.
TEST_F(IcrOs, SingleRegistersAreNamedByTheirOwnPosition)
{
    DWORD value = 0x11;
    const struct {
        WORD offset;
        bool sent;  // false: refused without an escape
        WORD id;    // the id sent
        bool taken; // the driver serves it (it knows the id as a block start)
    } cases[] = {
        {0x400, true, 0, true},    // position 0
        {0x8A0, true, 146, false}, // position 296, not where the block write starts (416)
        {0xB84, true, 318, false}, // position 481, the last
        {0xB88, false, 0, false},  // position 482: past the table
        {0x3FF, false, 0, false},  // below the first register
    };
    for (const auto &c : cases) {
        display::ClearEscapes();
        // The value goes as its four bytes, yet the transfer's count is 1 register, unlike the
        // byte count of block transfers.
        IcrBlockRef reg = {c.offset, reinterpret_cast<BYTE *>(&value), 4};
        EXPECT_EQ(IcrRegWrite(handle, &reg), c.taken ? ICR_XFER_DONE : ICR_XFER_FAILED) << std::hex << c.offset;
        std::vector<display::Escape> trace = display::Escapes();
        ASSERT_EQ(trace.size(), c.sent ? 1u : 0u) << std::hex << c.offset;
        if (c.sent) {
            IcrRegTransfer transfer;
            std::memcpy(&transfer, trace[0].input.data(), sizeof transfer);
            EXPECT_EQ(*transfer.ids, c.id);
            EXPECT_EQ(transfer.count, 1u);
        }
    }
}

// Eight bytes at 0xB84 need positions 481 and 482, and 482 lies past the table, so the read fails
// without an escape.
TEST_F(IcrOs, BlockReadsStayInsideTheTable)
{
    BYTE bytes[8] = {};
    IcrBlockRef past = {0xB84, bytes, 8}; // position 481 and one beyond
    EXPECT_EQ(IcrBlockRead(handle, &past), ICR_XFER_FAILED);
    EXPECT_TRUE(display::Escapes().empty());

    // The driver's registers are seeded first, so the read must return exactly these bytes. Eight
    // bytes from 0x400 use the ids of positions 0 and 1.
    std::vector<uint8_t> csc = {9, 8, 7, 6, 5, 4, 3, 2};
    display::SetIcrRegisters(0x400, csc);
    IcrBlockRef first = {0x400, bytes, 8};
    EXPECT_EQ(IcrBlockRead(handle, &first), ICR_XFER_DONE);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), csc);
    ASSERT_EQ(display::Escapes().size(), 1u);
    EXPECT_EQ(display::Escapes()[0].code, kEscReadRegs);
    EXPECT_EQ(display::Escapes()[0].regIds, (std::vector<uint16_t>{0, 1}));
}

// The request is twelve 32-bit words: the handle, the source address, the source height in the
// high half with its width in the low half, the source's last field, the destination address and
// size, the destination's two extra fields with the second above the first, the source size again,
// a 1 and three zeros. For example, 320 by 240 packs as 240 << 16 | 320, which is 0x00F00140.
TEST_F(IcrOs, ProcessRequestLayoutAndResults)
{
    display::SetIcrProcessResults(0x1111, 0x2222);
    IcrSurfaceDesc src = {0x80000000, 320, 240, 1};
    IcrDestDesc dst = {{0x90000000, 640, 480, 1}, 12, 34};
    DWORD results[2] = {0, 0};
    EXPECT_EQ(IcrDrvProcess(handle, &src, &dst, results), ICR_DRV_DONE);
    EXPECT_EQ(results[0], 0x1111u);
    EXPECT_EQ(results[1], 0x2222u);

    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].code, kEscProcess);
    ASSERT_EQ(trace[0].input.size(), 48u);
    DWORD words[12];
    std::memcpy(words, trace[0].input.data(), sizeof words);
    const DWORD expected[12] = {handle, 0x80000000, 240u << 16 | 320, 1, 0x90000000, 480u << 16 | 640,
                                34u << 16 | 12, 240u << 16 | 320, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
    }

    // A refusal leaves the caller's words alone.
    display::AnswerNext(kEscProcess, 5u);
    // With the driver answering status 5, the call returns 5 and the results keep their 0xBD
    // values.
    results[0] = results[1] = 0xBD;
    EXPECT_EQ(IcrDrvProcess(handle, &src, &dst, results), 5u);
    EXPECT_EQ(results[0], 0xBDu);
    // A null results pointer is accepted when the call succeeds.
    EXPECT_EQ(IcrDrvProcess(handle, &src, &dst, nullptr), ICR_DRV_DONE);
}

// A zero handle, a null descriptor, or a zero address, width or height in either descriptor is
// refused as ICR_DRV_BAD_ARGUMENT before any escape. Only a failed escape yields
// ICR_DRV_ESCAPE_FAILED.
TEST_F(IcrOs, ProcessRefusesMissingArgumentsWithoutAnEscape)
{
    IcrSurfaceDesc src = {0x1000, 16, 16, 0};
    IcrDestDesc dst = {{0x2000, 16, 16, 0}, 0, 0};
    IcrSurfaceDesc noAddress = src, noWidth = src, noHeight = src;
    noAddress.address = 0;
    noWidth.width = 0;
    noHeight.height = 0;
    IcrDestDesc dstNoAddress = dst, dstNoWidth = dst, dstNoHeight = dst;
    dstNoAddress.surface.address = 0;
    dstNoWidth.surface.width = 0;
    dstNoHeight.surface.height = 0;
    EXPECT_EQ(IcrDrvProcess(0, &src, &dst, nullptr), ICR_DRV_BAD_ARGUMENT);
    EXPECT_EQ(IcrDrvProcess(handle, nullptr, &dst, nullptr), ICR_DRV_BAD_ARGUMENT);
    EXPECT_EQ(IcrDrvProcess(handle, &src, nullptr, nullptr), ICR_DRV_BAD_ARGUMENT);
    for (const IcrSurfaceDesc *bad : {&noAddress, &noWidth, &noHeight}) {
        EXPECT_EQ(IcrDrvProcess(handle, bad, &dst, nullptr), ICR_DRV_BAD_ARGUMENT);
    }
    for (const IcrDestDesc *bad : {&dstNoAddress, &dstNoWidth, &dstNoHeight}) {
        EXPECT_EQ(IcrDrvProcess(handle, &src, bad, nullptr), ICR_DRV_BAD_ARGUMENT);
    }
    EXPECT_TRUE(display::Escapes().empty());
    display::FailNext(kEscProcess);
    EXPECT_EQ(IcrDrvProcess(handle, &src, &dst, nullptr), ICR_DRV_ESCAPE_FAILED);
}

// Control needs a nonzero handle and at least one nonzero value. The pointer is optional: value 1
// with a null pointer still reaches the escape at the end.
TEST_F(IcrOs, ControlNeedsAValue)
{
    EXPECT_EQ(IcrDrvControl(handle, 0, 0, nullptr), ICR_DRV_BAD_ARGUMENT);
    EXPECT_EQ(IcrDrvControl(handle, 0, 0, &handle), ICR_DRV_BAD_ARGUMENT); // the pointer alone is not enough
    EXPECT_EQ(IcrDrvControl(0, 1, 0, &handle), ICR_DRV_BAD_ARGUMENT);
    EXPECT_TRUE(display::Escapes().empty());

    EXPECT_EQ(IcrDrvControl(handle, 0, 2, &handle), ICR_DRV_DONE);
    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].code, kEscControl);
    // The record holds the handle, a zero word, both values, the pointer and another zero word,
    // each checked after copying the record out of the trace.
    ASSERT_EQ(trace[0].input.size(), sizeof(IcrControlRecord));
    IcrControlRecord sent;
    std::memcpy(&sent, trace[0].input.data(), sizeof sent);
    EXPECT_EQ(sent.handle, handle);
    EXPECT_EQ(sent.reserved0, 0u);
    EXPECT_EQ(sent.value1, 0u);
    EXPECT_EQ(sent.value2, 2u);
    EXPECT_EQ(sent.pointer, &handle);
    EXPECT_EQ(sent.reserved1, 0u);

    display::FailNext(kEscControl, -1);
    EXPECT_EQ(IcrDrvControl(handle, 1, 0, nullptr), ICR_DRV_ESCAPE_FAILED);
}

// Freeing null is accepted, and of the instance numbers tried only 0 is valid.
TEST(IcrOsHeap, AllocAndInstances)
{
    void *block = IcrAlloc(64);
    ASSERT_NE(block, nullptr);
    IcrFree(block);
    IcrFree(nullptr);
    EXPECT_TRUE(IcrInstanceValid(0));
    EXPECT_FALSE(IcrInstanceValid(1));
    EXPECT_FALSE(IcrInstanceValid(0xFFFFFFFF));
}

} // namespace
