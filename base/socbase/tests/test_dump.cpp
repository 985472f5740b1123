// socbase's memory dump through its export: the exact lines written to the debug output.
#include <windows.h>

#include <hosted/debug.h>

#include <string>
#include <vector>

#include "socbase_fixture.h"

namespace {

class Dump : public ::testing::Test {
protected:
    // Each test compares the whole debug output, so the sink is emptied before it runs.
    void SetUp() override { hosted::debug::Clear(); }

    SocbaseLibrary lib;
    // Resolves the export by name from the loaded library; every test calls through this pointer.
    decltype(&PXA_CTX_DumpMemory) DumpMemory =
        lib.Bind<decltype(PXA_CTX_DumpMemory)>(TEXT("PXA_CTX_DumpMemory"));
};

using Lines = std::vector<std::u16string>;

TEST_F(Dump, ThreeBytesMakeOneLineOf71Characters)
{
    const BYTE data[] = {0x41, 0x42, 0x0A};
    DumpMemory(data, sizeof data);
    // Blank byte positions keep their separator, "-" after the eighth.
    Lines expected = {
        u"\r\n",
        u"0000 41 42 0A               -                          AB.             \r\n",
        u"\r\n",
    };
    EXPECT_EQ(hosted::debug::Lines(), expected) << hosted::debug::Text();
    // Although only three bytes fill it, the line still has 71 characters before its "\r\n".
    EXPECT_EQ(expected[1].size(), 71u + 2u);
}

TEST_F(Dump, FullAndPartialChunksWithUnprintableBytes)
{
    // 0x20 and 0x7E print as themselves; below, above and 0x7F as ".".
    const BYTE data[] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF, 0x30,
                         0x31, 0x32, 0x33, 0x61, 0x62, 0x63, 0x2D, 0x5A};
    DumpMemory(data, sizeof data);
    Lines expected = {
        u"\r\n",
        u"0000 00 1F 20 41 7E 7F 80 FF-30 31 32 33 61 62 63 2D   .. A~...0123abc-\r\n",
        u"0010 5A                     -                          Z               \r\n",
        u"\r\n",
    };
    EXPECT_EQ(hosted::debug::Lines(), expected) << hosted::debug::Text();
}

TEST_F(Dump, EmptyAreaWritesOnlyTheTwoLineBreaks)
{
    const BYTE data[] = {0x41};
    // With a length of zero nothing is read, so the one-byte buffer is never touched.
    DumpMemory(data, 0);
    EXPECT_EQ(hosted::debug::Lines(), (Lines{u"\r\n", u"\r\n"}));
}

TEST_F(Dump, OffsetShowsItsLow16Bits)
{
    // 0x10010 bytes make 0x1001 sixteen-byte chunks, so there are 4097 dump lines plus the two
    // bare line breaks.
    std::vector<BYTE> data(0x10010, 0x2E);
    data[0x10000] = 0x41;
    DumpMemory(data.data(), static_cast<DWORD>(data.size()));
    Lines lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), 0x1001u + 2u);
    EXPECT_EQ(lines[1].substr(0, 5), u"0000 ");
    // Index 0x1000 is chunk 0xFFF, whose offset 0xFFF0 is the last one that fits in four hex
    // digits.
    EXPECT_EQ(lines[0x1000].substr(0, 5), u"FFF0 ");
    // The next chunk starts at 0x10000, which shows as 0000; the 0x41 placed there tells it apart
    // from the first dump line.
    EXPECT_EQ(lines[0x1001].substr(0, 8), u"0000 41 ") << "chunk at 0x10000";
}

TEST_F(Dump, NullAreaIsRefused)
{
    // A sentinel value, so the check below shows that the refused call set the error code.
    SetLastError(0xdeadbeef);
    DumpMemory(nullptr, 16);
    EXPECT_TRUE(hosted::debug::Lines().empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // With nothing to read, NULL is harmless.
    DumpMemory(nullptr, 0);
    EXPECT_EQ(hosted::debug::Lines(), (Lines{u"\r\n", u"\r\n"}));
}

} // namespace
