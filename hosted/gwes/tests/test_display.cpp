// Conformance tests of the display driver's stand-in: the screen's device context, escape dispatch and trace, scripted replies, and the ICR escapes with their register file.
#include <hosted/display.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace display = hosted::display;

namespace {

// Sentinel written into outputs before a call, so a test can tell whether the call wrote anything;
// Regs also returns it when the escape itself was not served.
constexpr DWORD kMarker = 0xdeadbeef;

// ICR escape numbers and records, written here from the driver's interface.
constexpr int kOpen = 100201;
constexpr int kClose = 100202;
constexpr int kWriteRegs = 100203;
constexpr int kReadRegs = 100204;
constexpr int kProcess = 100205;
constexpr int kControl = 100206;
constexpr int kGetStatus = 100208;
constexpr int kSetStatus = 100209;

// Record read by kWriteRegs and kReadRegs. count is the number of value bytes, not ids; the tests
// send one id per four bytes, rounded up.
struct Transfer {
    DWORD handle;
    const WORD *ids;
    BYTE *values;
    DWORD count;
};

// Record read by kControl; these tests check only that a handle of 0 yields status 2.
struct Control {
    DWORD handle, spare, value1, value2;
    const void *pointer;
    DWORD spare2;
};

// Every call goes through the screen's context, so each one also asks GetDC for it.
int Escape(int code, const void *in, int inSize, void *out, int outSize)
{
    return ExtEscape(GetDC(nullptr), code, inSize, static_cast<LPCSTR>(in), outSize, static_cast<LPSTR>(out));
}

// handle starts as kMarker, so an open that writes no word returns the marker rather than a
// handle.
DWORD Open()
{
    DWORD value = 7, handle = kMarker;
    EXPECT_EQ(Escape(kOpen, &value, 4, &handle, 4), 1);
    return handle;
}

// Sends a register transfer; returns the status word, or kMarker when the
// escape itself failed.
DWORD Regs(int code, DWORD handle, const std::vector<WORD> &ids, std::vector<BYTE> &values)
{
    // The count comes from values.size(), so ids must hold at least (count + 3) / 4 entries.
    Transfer transfer{handle, ids.data(), values.data(), static_cast<DWORD>(values.size())};
    DWORD status = kMarker;
    // A result other than 1 means the escape was not served and status may be unwritten, so
    // kMarker stands in for it.
    return Escape(code, &transfer, sizeof transfer, &status, 4) == 1 ? status : kMarker;
}

TEST(ScreenDc, OneContextForTheScreen)
{
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDC(nullptr), screen);
    EXPECT_EQ(display::ScreenDcRequests(), 2u);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    // A pointer that is no context is refused with 0.
    EXPECT_EQ(ReleaseDC(nullptr, reinterpret_cast<HDC>(&screen)), 0);

    SetLastError(kMarker);
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(&screen)), nullptr); // no such window
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    display::FailScreenDc(true);
    EXPECT_EQ(GetDC(nullptr), nullptr);
    display::FailScreenDc(false);
    EXPECT_EQ(GetDC(nullptr), screen);
    // Three: the two requests at the start and the last one; the window request and the failed
    // request add nothing.
    EXPECT_EQ(display::ScreenDcRequests(), 3u);
}

TEST(Escapes, TraceKeepsEveryCallWithItsInputAsSent)
{
    DWORD value = 0x11223344, handle = 0;
    ASSERT_EQ(Escape(kOpen, &value, 4, &handle, 4), 1);
    value = 0; // the trace holds the input as it was at call time
    EXPECT_EQ(Escape(4242, nullptr, 0, nullptr, 0), 0); // not implemented
    EXPECT_EQ(Escape(kClose, &handle, 4, nullptr, 0), 1);

    std::vector<display::Escape> trace = display::Escapes();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].hdc, GetDC(nullptr));
    EXPECT_EQ(trace[0].code, kOpen);
    EXPECT_EQ(trace[0].inSize, 4);
    EXPECT_EQ(trace[0].outSize, 4);
    // The trace copies the input's raw bytes in memory order: 0x11223344 is kept as 44 33 22 11,
    // although value was later set to 0.
    EXPECT_EQ(trace[0].input, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(trace[0].result, 1);
    EXPECT_EQ(trace[1].code, 4242);
    EXPECT_EQ(trace[1].result, 0);
    // The codes come in call order, and the unimplemented 4242 is listed like the others.
    EXPECT_EQ(display::EscapeCodes(), (std::vector<int>{kOpen, 4242, kClose}));

    display::ClearEscapes();
    EXPECT_TRUE(display::Escapes().empty());
}

TEST(Escapes, NotADeviceContext)
{
    SetLastError(kMarker);
    HDC bogus = reinterpret_cast<HDC>(&bogus);
    // An escape on a handle that is no device context returns 0, sets ERROR_INVALID_HANDLE and
    // leaves no trace entry.
    EXPECT_EQ(ExtEscape(bogus, kGetStatus, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(display::Escapes().empty());
}

// Each case pairs a code with sizes the driver rejects. For example, kProcess needs the whole
// 48-byte request (twelve words), so 44 bytes fail.
TEST(Escapes, BuffersThatDoNotFitFailTheCall)
{
    DWORD word = 1, out = kMarker;
    struct Case {
        int code;
        int inSize;
        int outSize;
    } cases[] = {
        {kOpen, 4, 0}, {kOpen, 8, 4}, {kClose, 4, 4}, {kWriteRegs, 4, 4}, {kProcess, 44, 4},
        {kGetStatus, 4, 4}, {kSetStatus, 0, 0}, {kOpen, -1, 4},
    };
    for (const Case &c : cases) {
        std::vector<BYTE> in(64, 0);
        // Every mismatch returns -1 rather than 0, which sets it apart from a served refusal.
        EXPECT_EQ(Escape(c.code, in.data(), c.inSize, &out, c.outSize), -1) << c.code << " " << c.inSize;
    }
    EXPECT_EQ(Escape(kOpen, nullptr, 4, &word, 4), -1); // a size without a buffer
    EXPECT_EQ(Escape(kOpen, reinterpret_cast<const void *>(16), 4, &word, 4), -1); // unreadable input
    EXPECT_EQ(Escape(kOpen, &word, 1 << 30, &word, 4), -1);                        // no record is that large
    // out still holds the marker, so no rejected call wrote its output.
    EXPECT_EQ(out, kMarker);
    // None of the rejected opens left a handle behind.
    EXPECT_EQ(display::IcrOpenHandles(), 0u);
}

// An output the caller cannot write fails the call as an unreadable input
// does, and the driver acts on none of it: no handle opens.
TEST(Escapes, OutputsThatCannotBeWrittenFailTheCall)
{
    // A read-only page is mapped but cannot be written; address 16 is not mapped at all.
    void *readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    DWORD value = 7;
    for (void *out : {readOnly, reinterpret_cast<void *>(16)}) {
        EXPECT_EQ(Escape(kOpen, &value, 4, out, 4), -1);
        EXPECT_EQ(Escape(kGetStatus, nullptr, 0, out, 4), -1);
        display::AnswerNext(kGetStatus, 5, 0); // a scripted refusal writes its word too
        EXPECT_EQ(Escape(kGetStatus, nullptr, 0, out, 4), -1);
        // A scripted handle is refused too when the output cannot take it.
        display::AnswerNext(kOpen, 9);
        EXPECT_EQ(Escape(kOpen, &value, 4, out, 4), -1);
    }
    // Neither the driver's open nor the scripted one counted a handle.
    EXPECT_EQ(display::IcrOpenHandles(), 0u);
    // The trace still records the -1 result of a failed call.
    EXPECT_EQ(display::Escapes().back().result, -1);
    munmap(readOnly, 4096);
}

TEST(IcrEscapes, OpenHandsOutDistinctHandlesThatCloseOnce)
{
    DWORD first = Open(), second = Open();
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(display::IcrOpenHandles(), 2u);
    EXPECT_EQ(Escape(kClose, &first, 4, nullptr, 0), 1);
    EXPECT_EQ(Escape(kClose, &first, 4, nullptr, 0), 0); // already closed
    EXPECT_EQ(display::IcrOpenHandles(), 1u);
}

// Each block the driver serves, by its first register id.
struct Block {
    WORD firstId;
    // Byte offset of the block in the register file.
    size_t offset;
    // Bytes in the block; ids follow at one per four bytes, e.g. 32 bytes from id 0 take ids 0 to
    // 7.
    size_t length;
};
constexpr Block kBlocks[] = {{0, 0x400, 32}, {107, 0x800, 80}, {263, 0x8A0, 32}, {317, 0x8E0, 1}};

TEST(IcrEscapes, WriteRegsFillsTheFileAndReadRegsAnswersFromIt)
{
    DWORD handle = Open();
    for (const Block &block : kBlocks) {
        // Rounds up: 80 bytes take 20 ids, 1 byte takes one id.
        std::vector<WORD> ids((block.length + 3) / 4);
        for (size_t i = 0; i < ids.size(); ++i) {
            ids[i] = static_cast<WORD>(block.firstId + i);
        }
        std::vector<BYTE> values(block.length);
        for (size_t i = 0; i < values.size(); ++i) {
            // Seeds each block differently, e.g. offset 0x400 gives bytes 64, 65, 66 and on.
            values[i] = static_cast<BYTE>(block.offset / 16 + i);
        }
        // The write that follows is then trace entry 0.
        display::ClearEscapes();
        EXPECT_EQ(Regs(kWriteRegs, handle, ids, values), 0u) << block.offset;
        EXPECT_EQ(display::IcrRegisters(block.offset, block.length), values) << block.offset;

        display::Escape sent = display::Escapes().at(0);
        // regOffset is the byte offset the driver resolved from the first id.
        EXPECT_EQ(sent.regOffset, static_cast<int>(block.offset));
        EXPECT_EQ(sent.regIds, ids);
        EXPECT_EQ(sent.regValues, values);

        // Pre-filled with 0xBD so a read that writes nothing shows up.
        std::vector<BYTE> back(block.length, 0xBD);
        EXPECT_EQ(Regs(kReadRegs, handle, ids, back), 0u);
        EXPECT_EQ(back, values);
    }
    // Nothing outside the blocks was touched.
    EXPECT_EQ(display::IcrRegisters(0x3FC, 4), std::vector<uint8_t>(4, 0));
    // 0x420 is where the first block ends (0x400 + 32); the gap up to 0x800 stays zero, as do the
    // four bytes before 0x400.
    EXPECT_EQ(display::IcrRegisters(0x420, 0x800 - 0x420), std::vector<uint8_t>(0x800 - 0x420, 0));
}

TEST(IcrEscapes, RefusedTransfersChangeNothing)
{
    DWORD handle = Open();
    // tooLong is 681 bytes, one more than runs from 0x8E0 to 0xB88.
    std::vector<BYTE> four(4, 0x5A), tooLong(0xB88 - 0x8E0 + 1, 0x5A), none;
    struct Case {
        const char *what;
        DWORD handle;
        std::vector<WORD> ids;
        std::vector<BYTE> *values;
        DWORD status;
    } cases[] = {
        {"unknown handle", handle + 1, {0}, &four, 2},
        {"handle 0", 0, {0}, &four, 2},
        {"not a block's first id", handle, {1}, &four, 1},
        {"the hole id", handle, {27}, &four, 1},
        {"past the end of the file", handle, std::vector<WORD>(171, 317), &tooLong, 1},
        {"no bytes", handle, {0}, &none, 1},
    };
    // Status 2 marks a bad handle; status 1 marks an id or length the file cannot serve.
    for (Case &c : cases) {
        EXPECT_EQ(Regs(kWriteRegs, c.handle, c.ids, *c.values), c.status) << c.what;
        // The trace shows what was sent all the same.
        display::Escape sent = display::Escapes().back();
        // A refused write is traced with regOffset -1.
        EXPECT_EQ(sent.regOffset, -1) << c.what;
        if (!c.values->empty()) {
            // Only as many ids as the bytes need are kept: 681 bytes give (681 + 3) / 4 = 171 ids.
            EXPECT_EQ(sent.regIds, std::vector<uint16_t>(c.ids.begin(), c.ids.begin() + (c.values->size() + 3) / 4))
                << c.what;
            EXPECT_EQ(sent.regValues, *c.values) << c.what;
        }
    }

    // Lists the driver cannot read, and a count beyond any block.
    const WORD id = 0;
    const struct {
        const char *what;
        const WORD *ids;
        BYTE *values;
        DWORD count;
    } unreadable[] = {
        {"ids unmapped", reinterpret_cast<const WORD *>(16), four.data(), 4},
        {"values unmapped", &id, reinterpret_cast<BYTE *>(16), 4},
        {"count 0xFFFFFFFF", &id, four.data(), 0xFFFFFFFF},
    };
    // The escape is served (1) but refused with status 1, and no ids are traced since the lists
    // could not be read.
    for (const auto &u : unreadable) {
        Transfer transfer{handle, u.ids, u.values, u.count};
        DWORD status = kMarker;
        EXPECT_EQ(Escape(kWriteRegs, &transfer, sizeof transfer, &status, 4), 1) << u.what;
        EXPECT_EQ(status, 1u) << u.what;
        EXPECT_TRUE(display::Escapes().back().regIds.empty()) << u.what;
    }
    // After all the refusals, the whole register file is still zero.
    EXPECT_EQ(display::IcrRegisters(0, display::kIcrRegisterFileSize),
              std::vector<uint8_t>(display::kIcrRegisterFileSize, 0));
}

TEST(IcrEscapes, ReadRegsIntoAnUnwritableBufferIsRefused)
{
    DWORD handle = Open();
    const WORD id = 0;
    Transfer transfer{handle, &id, reinterpret_cast<BYTE *>(16), 4};
    DWORD status = kMarker;
    // A read whose values cannot be written is served but refused with status 1.
    EXPECT_EQ(Escape(kReadRegs, &transfer, sizeof transfer, &status, 4), 1);
    EXPECT_EQ(status, 1u);
}

TEST(IcrEscapes, ProcessWritesTheResultWordsIntoTheRequest)
{
    DWORD request[12] = {Open(), 0x1000, 0x00200010};
    // Words 10 and 11 are where the driver writes its results, so they start as the marker.
    request[10] = request[11] = kMarker;
    // Sets the two words the driver writes back into a served request.
    display::SetIcrProcessResults(0xAAAA, 0xBBBB);
    DWORD status = kMarker;
    EXPECT_EQ(Escape(kProcess, request, sizeof request, &status, 4), 1);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(request[10], 0xAAAAu);
    EXPECT_EQ(request[11], 0xBBBBu);
    // The trace keeps the request as sent, before the driver's answer.
    std::vector<uint8_t> sent = display::Escapes().back().input;
    EXPECT_EQ(sent.size(), sizeof request);
    // Byte 40 is request[10]; it still holds the marker there, so the input was copied before the
    // driver wrote its answer.
    EXPECT_EQ(std::memcmp(sent.data() + 40, "\xef\xbe\xad\xde", 4), 0);

    request[0] = 0; // no such handle: refused, the words stay
    request[10] = kMarker;
    EXPECT_EQ(Escape(kProcess, request, sizeof request, &status, 4), 1);
    // Handle 0 is refused with status 2, as for the other handle checks.
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(request[10], kMarker);
}

TEST(IcrEscapes, ControlAndPlaybackState)
{
    // The pointer field points at the record itself.
    Control control{Open(), 0, 5, 0, &control, 0};
    DWORD status = kMarker;
    EXPECT_EQ(Escape(kControl, &control, sizeof control, &status, 4), 1);
    EXPECT_EQ(status, 0u);
    control.handle = 0;
    EXPECT_EQ(Escape(kControl, &control, sizeof control, &status, 4), 1);
    EXPECT_EQ(status, 2u);

    DWORD state = kMarker;
    EXPECT_EQ(Escape(kGetStatus, nullptr, 0, &state, 4), 1);
    // Playback is off until kSetStatus turns it on.
    EXPECT_EQ(state, 0u);
    DWORD on = 1;
    EXPECT_EQ(Escape(kSetStatus, &on, 4, nullptr, 0), 1);
    EXPECT_TRUE(display::IcrPlayback());
    EXPECT_EQ(Escape(kGetStatus, nullptr, 0, &state, 4), 1);
    EXPECT_EQ(state, 1u);
}

TEST(Scripting, RepliesAreUsedInOrderOnePerCall)
{
    display::FailNext(kOpen);                 // failed call: nothing served
    display::AnswerNext(kOpen, 0x55u, -2);    // failed call that leaves a word behind
    display::AnswerNext(kOpen, 0u);           // served, but hands out no handle
    display::AnswerNext(kOpen, 0x77u);        // hands out 0x77
    display::AnswerNext(kWriteRegs, 9u, 3);   // refuses with status 9, returns 3
    display::AnswerNext(kGetStatus, 1u);

    // handle starts as the marker so the first, failed call can be seen to write nothing.
    DWORD value = 0, handle = kMarker;
    EXPECT_EQ(Escape(kOpen, &value, 4, &handle, 4), 0);
    EXPECT_EQ(handle, kMarker);
    EXPECT_EQ(Escape(kOpen, &value, 4, &handle, 4), -2);
    EXPECT_EQ(handle, 0x55u);
    EXPECT_EQ(Escape(kOpen, &value, 4, &handle, 4), 1);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Escape(kOpen, &value, 4, &handle, 4), 1);
    EXPECT_EQ(handle, 0x77u);
    // Only 0x77 counts as open: the failed replies and the served reply of 0 leave no handle.
    EXPECT_EQ(display::IcrOpenHandles(), 1u);

    std::vector<WORD> ids{0};
    std::vector<BYTE> bytes(4, 0x5A);
    Transfer transfer{handle, ids.data(), bytes.data(), 4};
    DWORD status = kMarker;
    // The scripted result 3 comes back as the escape's result, with status 9 in the status word.
    EXPECT_EQ(Escape(kWriteRegs, &transfer, sizeof transfer, &status, 4), 3);
    EXPECT_EQ(status, 9u);
    // The scripted refusal left the registers untouched.
    EXPECT_EQ(display::IcrRegisters(0x400, 4), std::vector<uint8_t>(4, 0));
    // Each reply serves one call, so the driver handles this write itself.
    EXPECT_EQ(Regs(kWriteRegs, handle, ids, bytes), 0u); // the queue is empty again

    DWORD state = kMarker;
    EXPECT_EQ(Escape(kGetStatus, nullptr, 0, &state, 4), 1);
    // The scripted word is returned, though playback was never set.
    EXPECT_EQ(state, 1u);
    EXPECT_FALSE(display::IcrPlayback());
    // The first call's result 0, from FailNext, is kept in the trace.
    EXPECT_EQ(display::Escapes()[0].result, 0);
}

TEST(Scripting, ResetStartsOver)
{
    DWORD handle = Open();
    std::vector<BYTE> bytes(4, 0x5A);
    EXPECT_EQ(Regs(kWriteRegs, handle, {0}, bytes), 0u);
    display::SetIcrPlayback(true);
    display::FailNext(kOpen);
    // Reset clears the trace, handles, playback and registers, and drops the pending FailNext as
    // well, so the Open that follows is served.
    display::Reset();
    EXPECT_TRUE(display::Escapes().empty());
    EXPECT_EQ(display::IcrOpenHandles(), 0u);
    EXPECT_FALSE(display::IcrPlayback());
    EXPECT_EQ(display::IcrRegisters(0x400, 4), std::vector<uint8_t>(4, 0));
    EXPECT_NE(Open(), 0u);
}

} // namespace
