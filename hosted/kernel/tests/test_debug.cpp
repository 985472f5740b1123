// Conformance tests of debug output: zones, RETAILMSG/DEBUGMSG, NKDbgPrintfW, checks and the hosted sink.
#include <windows.h>

#include <hosted/debug.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#define ZONE_INIT DEBUGZONE(0)
#define ZONE_WARN DEBUGZONE(1)
#define ZONE_IO DEBUGZONE(5)

// The zone table the DEBUGMSG macros read: the mask turns on zones 0 (Init) and 1 (Warnings),
// while IO (zone 5) stays off until a test sets it.
DBGPARAM dpCurSettings = {
    TEXT("dbgtest"),
    {TEXT("Init"), TEXT("Warnings"), TEXT("Unused"), TEXT("Unused"), TEXT("Unused"), TEXT("IO"),
     TEXT("Unused"), TEXT("Unused"), TEXT("Unused"), TEXT("Unused"), TEXT("Unused"),
     TEXT("Unused"), TEXT("Unused"), TEXT("Unused"), TEXT("Unused"), TEXT("Unused")},
    ZONEMASK(0) | ZONEMASK(1)};

namespace {

// Each test starts with an empty sink and echo off, and ends with the zone mask and echo target
// restored, so changes made by one test do not reach the next.
class Debug : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::debug::Clear();
        hosted::debug::SetEcho(false);
        savedMask_ = dpCurSettings.ulZoneMask;
    }
    void TearDown() override
    {
        dpCurSettings.ulZoneMask = savedMask_;
        // The echo test closes its target file itself, so the target is cleared here to keep later
        // tests from writing to it.
        hosted::debug::SetEchoTarget(nullptr);
    }

private:
    ULONG savedMask_ = 0;
};

TEST_F(Debug, MessagesAreKeptAsWritten)
{
    NKDbgPrintfW(TEXT("PXA: %s started, irq %d\r\n"), TEXT("timer"), 12);
    OutputDebugStringW(TEXT("raw text"));
    OutputDebugStringW(nullptr); // ignored
    auto lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"PXA: timer started, irq 12\r\n");
    EXPECT_EQ(lines[1], u"raw text") << "no newline is added";
    // Text joins the messages with no separator and drops "\r", so "raw text" follows straight
    // after the first line's "\n".
    EXPECT_EQ(hosted::debug::Text(), "PXA: timer started, irq 12\nraw text");
}

TEST_F(Debug, ZoneMaskDecides)
{
    // A plain condition of 1 is shown and 0 is not, whatever the zone mask holds.
    RETAILMSG(1, (TEXT("retail always\r\n")));
    RETAILMSG(0, (TEXT("retail never\r\n")));
    DEBUGMSG(ZONE_INIT, (TEXT("init zone\r\n")));
    DEBUGMSG(ZONE_IO, (TEXT("io zone off\r\n")));
    // Only zone 5 is left on, so Init turns off, and Warnings also turns off for RETAILMSG, which
    // tests the same mask bit.
    dpCurSettings.ulZoneMask = ZONEMASK(5);
    DEBUGMSG(ZONE_IO, (TEXT("io zone on\r\n")));
    DEBUGMSG(ZONE_INIT, (TEXT("init zone off\r\n")));
    RETAILMSG(ZONE_WARN, (TEXT("warn off\r\n")));

    auto lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"retail always\r\n");
    EXPECT_EQ(lines[1], u"init zone\r\n");
    EXPECT_EQ(lines[2], u"io zone on\r\n");
}

// The argument list is evaluated only when the condition holds, so count() runs only in the
// ZONE_INIT message.
TEST_F(Debug, ArgumentsAreNotEvaluatedWhenTheZoneIsOff)
{
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    DEBUGMSG(ZONE_IO, (TEXT("%d\r\n"), count()));
    RETAILMSG(FALSE, (TEXT("%d\r\n"), count()));
    EXPECT_EQ(evaluated, 0);
    DEBUGMSG(ZONE_INIT, (TEXT("%d\r\n"), count()));
    EXPECT_EQ(evaluated, 1);
}

TEST_F(Debug, ContainsAndCount)
{
    NKDbgPrintfW(TEXT("alpha beta\r\n"));
    NKDbgPrintfW(TEXT("beta gamma\r\n"));
    NKDbgPrintfW(TEXT("beta beta\r\n"));
    EXPECT_TRUE(hosted::debug::Contains(u"gamma"));
    EXPECT_FALSE(hosted::debug::Contains(u"delta"));
    // "beta beta" counts once, so the result is 3 rather than 4.
    EXPECT_EQ(hosted::debug::Count(u"beta"), 3u) << "messages, not occurrences";
    EXPECT_EQ(hosted::debug::Count(u"alpha"), 1u);
    hosted::debug::Clear();
    EXPECT_TRUE(hosted::debug::Lines().empty());
    EXPECT_FALSE(hosted::debug::Contains(u"beta"));
}

TEST_F(Debug, ChecksAreCountedAndReported)
{
    int value = 3;
    // A passing check writes nothing and adds no failure.
    DEBUGCHK(value == 3);
    EXPECT_EQ(hosted::debug::CheckFailures(), 0u);
    EXPECT_TRUE(hosted::debug::Lines().empty());

    DEBUGCHK(value == 4);
    // ASSERT is counted together with DEBUGCHK, giving two failures, each with its own message
    // that ends with the expression text.
    ASSERT(value < 0);
    EXPECT_EQ(hosted::debug::CheckFailures(), 2u);
    auto lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u"DEBUGCHK failed in file "), std::u16string::npos);
    EXPECT_NE(lines[0].find(u"test_debug.cpp at line "), std::u16string::npos);
    EXPECT_NE(lines[0].find(u": value == 4\r\n"), std::u16string::npos);
    EXPECT_NE(lines[1].find(u": value < 0\r\n"), std::u16string::npos);
    hosted::debug::Clear();
    // Clear also resets the failure count.
    EXPECT_EQ(hosted::debug::CheckFailures(), 0u);
}

TEST_F(Debug, ErrorMessagesCarryTheirPlace)
{
    // With a true condition the message is written with an "ERROR: " prefix, the file and the line
    // before the formatted text.
    ERRORMSG(1, (TEXT("bad %d\r\n"), 5));
    ERRORMSG(0, (TEXT("not shown\r\n")));
    NKDbgPrintfW(TEXT("plain\r\n"));
    auto lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(u"ERROR: ", 0), 0u);
    EXPECT_NE(lines[0].find(u"test_debug.cpp line "), std::u16string::npos);
    EXPECT_NE(lines[0].find(u": bad 5\r\n"), std::u16string::npos);
    EXPECT_EQ(lines[1], u"plain\r\n") << "the prefix is used once";
}

TEST_F(Debug, EchoGoesToTheTargetInUtf8)
{
    // A temporary file so the echoed bytes can be read back.
    FILE *target = std::tmpfile();
    ASSERT_NE(target, nullptr);
    hosted::debug::SetEchoTarget(target);
    // Written before echo is on: it is kept in the sink but not written to the target.
    NKDbgPrintfW(TEXT("before echo\r\n"));
    hosted::debug::SetEcho(true);
    EXPECT_TRUE(hosted::debug::Echo());
    // The UTF-16 é reaches the target as the two UTF-8 bytes C3 A9.
    NKDbgPrintfW(TEXT("caf\u00e9 %d\r\n"), 1);
    OutputDebugStringW(TEXT("no newline"));
    hosted::debug::SetEcho(false);
    NKDbgPrintfW(TEXT("after echo\r\n"));

    std::rewind(target);
    char text[128] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, target);
    std::fclose(target);
    // "\r" is dropped on the way out; the kept message still has it.
    EXPECT_EQ(std::string(text, n), "caf\xc3\xa9 1\nno newline");
    // Four messages: before echo, the two echoed, and after echo.
    EXPECT_EQ(hosted::debug::Lines().size(), 4u) << "kept whether echoed or not";
}

// No fixture here: the sink must not be touched before the variable is set.
TEST(DebugStart, EchoStartsOnWithTheEnvironmentVariable)
{
    // The threadsafe style re-executes the test binary for the statement instead of forking this
    // process, so the child's sink has not yet been used when setenv runs; the expected text is
    // matched against the child's stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh copy of the program reads the variable on its first message.
    EXPECT_EXIT(
        {
            setenv("PXA_DEBUG_ECHO", "1", 1);
            NKDbgPrintfW(TEXT("echoed at start\r\n"));
            std::exit(hosted::debug::Echo() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "echoed at start");
}

// Four threads writing 200 messages each: 800 messages in all.
TEST_F(Debug, ConcurrentWritersKeepWholeMessages)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                NKDbgPrintfW(TEXT("writer %d message %d\r\n"), t, i);
        });
    for (auto &thread : threads)
        thread.join();
    auto lines = hosted::debug::Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    // Each writer's prefix must appear in exactly its 200 messages, none lost or merged with
    // another's.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(hosted::debug::Count(hosted::Format(u"writer %d ", t)),
                  static_cast<size_t>(kEach));
    EXPECT_TRUE(hosted::debug::Contains(u"writer 3 message 199\r\n"));
}

TEST_F(Debug, RegistrationMacrosAreHarmless)
{
    // Null registrations write no messages, and RegisterDbgZones returns TRUE.
    DEBUGREGISTER(nullptr);
    RETAILREGISTERZONES(nullptr);
    EXPECT_TRUE(RegisterDbgZones(nullptr, &dpCurSettings));
    EXPECT_TRUE(hosted::debug::Lines().empty());
}

} // namespace
