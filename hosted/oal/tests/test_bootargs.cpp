// Conformance tests of the boot-argument record: the whole record copied out, short buffers refused, the record as tests set it.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/oal.h>

#include <gtest/gtest.h>

#include <vector>

using namespace hosted::oal;

namespace {

// The word is put together byte by byte as little-endian, so the offset needs no alignment.
DWORD Word(const std::vector<BYTE> &b, size_t offset)
{
    return DWORD(b[offset]) | DWORD(b[offset + 1]) << 8 | DWORD(b[offset + 2]) << 16 | DWORD(b[offset + 3]) << 24;
}

} // namespace

TEST(BootArgs, DefaultRecordIsZeroButWord136)
{
    // One spare 0xbd byte past the record shows whether the call writes beyond kBootArgsSize.
    std::vector<BYTE> out(kBootArgsSize + 1, 0xbd);
    DWORD returned = 0xdeadbeef;
    ASSERT_TRUE(KernelIoControl(0x01013E80, nullptr, 0, out.data(), kBootArgsSize, &returned))
        << GetLastError();
    EXPECT_EQ(returned, kBootArgsSize);
    EXPECT_EQ(Word(out, 56), 0u);
    EXPECT_EQ(Word(out, 72), 0u);
    EXPECT_EQ(Word(out, 136), 1u);
    EXPECT_EQ(out[kBootArgsSize], 0xbd) << "one byte past the record is left alone";
}

TEST(BootArgs, ShortBufferGetsNothing)
{
    std::vector<BYTE> out(kBootArgsSize, 0xbd);
    DWORD returned = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    // With a buffer one byte short, the call fails with ERROR_INSUFFICIENT_BUFFER and leaves both
    // the buffer and the returned count untouched.
    EXPECT_FALSE(KernelIoControl(0x01013E80, nullptr, 0, out.data(), kBootArgsSize - 1, &returned));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0xdeadbeefu);
    EXPECT_EQ(out[0], 0xbd);
    // A null output buffer of full size is refused as well.
    EXPECT_FALSE(KernelIoControl(0x01013E80, nullptr, 0, nullptr, kBootArgsSize, nullptr));
}

TEST(BootArgs, WordsAsSet)
{
    SetBootArgWord(56, 1);
    SetBootArgWord(72, 0xBFA00000);
    // A word written at kBootArgsSize - 2 would run past the record's end.
    SetBootArgWord(kBootArgsSize - 2, 7); // past the end: ignored
    std::vector<BYTE> out(kBootArgsSize);
    ASSERT_TRUE(KernelIoControl(0x01013E80, nullptr, 0, out.data(), kBootArgsSize, nullptr));
    EXPECT_EQ(Word(out, 56), 1u);
    EXPECT_EQ(Word(out, 72), 0xBFA00000u);
    EXPECT_EQ(Word(out, 136), 1u);

    // The three bytes fill the record's start, so the word at 0 reads as 0x030201, and SetBootArgs
    // replaces the whole record, so word 136 reads 0.
    SetBootArgs({1, 2, 3});
    ASSERT_TRUE(KernelIoControl(0x01013E80, nullptr, 0, out.data(), kBootArgsSize, nullptr));
    EXPECT_EQ(Word(out, 0), 0x030201u);
    EXPECT_EQ(Word(out, 136), 0u) << "the rest of a short record is zero";
}
