// socbase's message log through its exports: ring size and wrap, loggee life, tables, levels and rendering.
#include <windows.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/process.h>
#include <hosted/text.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "socbase_fixture.h"

namespace {

// Every rendered entry carries this between the time and the thread.
constexpr char kEntryMark[] = " ms, thread 0x";

class MsgLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::board::Build();
        // Counter 1 of the timer starts again at 0 and holds while the clock
        // is frozen: time stamps are what the test advances.
        hosted::board::Find("TIMER_U1")->Reset();
        hosted::debug::Clear();
    }
    void TearDown() override
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOCBASE_REG_KEY, 0, 0, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, SOCBASE_REG_LOGENTRIES);
            RegCloseKey(key);
        }
    }

    SocbaseLibrary lib;
    decltype(&PXA_CTX_RegisterLoggee) Register =
        lib.Bind<decltype(PXA_CTX_RegisterLoggee)>(TEXT("PXA_CTX_RegisterLoggee"));
    decltype(&PXA_CTX_DeRegisterLoggee) DeRegister =
        lib.Bind<decltype(PXA_CTX_DeRegisterLoggee)>(TEXT("PXA_CTX_DeRegisterLoggee"));
    decltype(&PXA_CTX_SetLogLevel) SetLevel =
        lib.Bind<decltype(PXA_CTX_SetLogLevel)>(TEXT("PXA_CTX_SetLogLevel"));
    decltype(&PXA_CTX_LogMessage) Log =
        lib.Bind<decltype(PXA_CTX_LogMessage)>(TEXT("PXA_CTX_LogMessage"));
    decltype(&PXA_CTX_PrintMyMessages) Print =
        lib.Bind<decltype(PXA_CTX_PrintMyMessages)>(TEXT("PXA_CTX_PrintMyMessages"));

    // Records one level-0 entry whose first argument is p1.
    void Note(Loggee *loggee, DWORD p1, DWORD id = 1) { Log(loggee, 0, id, 0, p1, 0, 0, 0); }

    static void SetLogEntries(DWORD type, const void *data, DWORD bytes)
    {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SOCBASE_REG_KEY, 0, nullptr, 0, 0, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, SOCBASE_REG_LOGENTRIES, 0, type,
                                 static_cast<const BYTE *>(data), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetLogEntries(DWORD entries)
    {
        SetLogEntries(REG_DWORD, &entries, sizeof(entries));
    }

    // The rendered entries kept by the debug sink, in UTF-8 without "\r".
    static std::vector<std::string> Rendered()
    {
        std::vector<std::string> out;
        for (const std::u16string &line : hosted::debug::Lines()) {
            std::string text = hosted::ToUtf8(line);
            if (text.find(kEntryMark) != std::string::npos)
                out.push_back(text.substr(0, text.find('\r')));
        }
        return out;
    }

    // The rendered entries of fn, however many: the sink keeps only the
    // newest messages, so they are taken from its echo.  When given,
    // duringFirst runs inside the echo of fn's first message, as if the
    // debug output stalled there.
    static std::vector<std::string> RenderedAll(const std::function<void()> &fn,
                                                const std::function<void()> &duringFirst = {})
    {
        struct Capture {
            std::string text;
            std::function<void()> duringFirst;
        } capture{{}, duringFirst};
        cookie_io_functions_t io{};
        io.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
            auto *c = static_cast<Capture *>(cookie);
            if (auto hook = std::exchange(c->duringFirst, nullptr))
                hook();
            c->text.append(data, size);
            return static_cast<ssize_t>(size);
        };
        FILE *echo = fopencookie(&capture, "w", io);
        EXPECT_NE(echo, nullptr);
        hosted::debug::SetEchoTarget(echo);
        hosted::debug::SetEcho(true);
        fn();
        hosted::debug::SetEcho(false);
        hosted::debug::SetEchoTarget(stderr);
        std::fclose(echo);
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = capture.text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = capture.text.substr(start, end - start);
            if (line.find(kEntryMark) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    // The first argument of each rendered entry.
    static std::vector<DWORD> FirstArgs(const std::vector<std::string> &lines)
    {
        std::vector<DWORD> out;
        for (const std::string &line : lines) {
            std::string args = line.substr(line.rfind('[') + 1);
            out.push_back(static_cast<DWORD>(std::stoul(args, nullptr, 16)));
        }
        return out;
    }
};

const MessageTableEntry kTable[] = {
    {.id = 1, .attr = 0, .text = TEXT("one")},
    {.id = 5, .attr = 7, .text = TEXT("five")},
};

// ---------------------------------------------------------------------------
// Ring size
// ---------------------------------------------------------------------------

struct RingSizeCase {
    const char *what;
    DWORD type; // REG_NONE: no value
    std::vector<BYTE> data;
    DWORD entries;
};

std::vector<BYTE> DwordBytes(DWORD value)
{
    return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
}

TEST_F(MsgLog, LogEntryNumberSizesTheSharedRingOncePerProcess)
{
    const RingSizeCase cases[] = {
        {"absent", REG_NONE, {}, 8192},
        {"zero", REG_DWORD, DwordBytes(0), 8192},
        {"a string", REG_SZ, {'4', 0, 0, 0}, 8192},
        {"four", REG_DWORD, DwordBytes(4), 4},
        {"above the cap", REG_DWORD, DwordBytes(200000), 163840},
    };
    for (const RingSizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.type != REG_NONE)
            SetLogEntries(c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        // The size is read once per process: each case runs in one of its own.
        hosted::Process &process = hosted::CreateProcess(u"ringsize.exe", true);
        std::vector<std::string> lines;
        {
            hosted::ProcessScope scope(process);
            HMODULE module = LoadLibraryW(TEXT("socbase.dll"));
            ASSERT_NE(module, nullptr);
            Loggee *loggee = Register(TEXT("ring"), 0, nullptr, 0, 0);
            ASSERT_NE(loggee, nullptr);
            // One entry more than the ring holds: the first is overwritten.
            for (DWORD i = 0; i <= c.entries; ++i)
                Note(loggee, i);
            lines = RenderedAll([&] { Print(loggee); });
            FreeLibrary(module);
        }
        hosted::EndProcess(process);
        TearDown();
        ASSERT_EQ(lines.size(), c.entries);
        std::vector<DWORD> args = FirstArgs({lines.front(), lines.back()});
        EXPECT_EQ(args[0], 1u) << lines.front();
        EXPECT_EQ(args[1], c.entries) << lines.back();
    }
}

TEST_F(MsgLog, FullRingOverwritesOldestAndPrintClearsFromIt)
{
    SetLogEntries(4);
    Loggee *loggee = Register(TEXT("wrap"), 0, nullptr, 0, 0);
    ASSERT_NE(loggee, nullptr);
    for (DWORD i = 1; i <= 5; ++i)
        Note(loggee, i);
    Print(loggee);
    // The fifth entry took the first one's slot; the print starts at the
    // second, the oldest left.
    EXPECT_EQ(FirstArgs(Rendered()), (std::vector<DWORD>{2, 3, 4, 5}));

    // The slots are empty now: nothing more to print.
    hosted::debug::Clear();
    Print(loggee);
    EXPECT_TRUE(Rendered().empty());

    // The write index stays where it was: two more entries still come out
    // oldest first.
    Note(loggee, 6);
    Note(loggee, 7);
    Print(loggee);
    EXPECT_EQ(FirstArgs(Rendered()), (std::vector<DWORD>{6, 7}));
}

TEST_F(MsgLog, SharedRingPrintConsumesEveryLoggeesEntries)
{
    Loggee *a = Register(TEXT("A"), 2, kTable, 0, 0);
    Loggee *b = Register(TEXT("B"), 0, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Note(a, 1);
    Note(b, 2);
    Note(a, 3);
    Print(b);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("A: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("B: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("A: ", 0), 0u) << lines[2];
    hosted::debug::Clear();
    Print(a);
    EXPECT_TRUE(Rendered().empty());
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------

TEST_F(MsgLog, PrintRendersLoggeeTimeThreadTextAndArguments)
{
    Loggee *loggee = Register(TEXT("drv"), 2, kTable, 0, 0);
    ASSERT_NE(loggee, nullptr);
    SetLevel(loggee, 1);
    // 1.5 s of counter 1 is 49152 counts.
    hosted::clock::AdvanceMs(1500);
    Log(loggee, 1, 5, 0x2, 0xA, 0xB, 0xC, 0xDEADBEEF);
    // a and b keep their low 16 bits; id 0x0001 has the text "one".
    Log(loggee, 0, 0x70001, 0x12345, 0, 0, 0, 0);
    // An id without a text, 125 ms (4096 counts) later.
    hosted::clock::AdvanceMs(125);
    Log(loggee, 0, 9, 0, 1, 2, 3, 4);
    Print(loggee);

    const DWORD tid = GetCurrentThreadId();
    auto expect = [&](const char16_t *format, auto... args) {
        return hosted::ToUtf8(hosted::Format(format, args...));
    };
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], expect(u"drv: 1500 ms, thread 0x%08X, message 5/2: five "
                               u"[0xA, 0xB, 0xC, 0xDEADBEEF]",
                               tid));
    EXPECT_EQ(lines[1], expect(u"drv: 1500 ms, thread 0x%08X, message 1/9029: one "
                               u"[0x0, 0x0, 0x0, 0x0]",
                               tid));
    EXPECT_EQ(lines[2], expect(u"drv: 1625 ms, thread 0x%08X, message 9/0: (no text) "
                               u"[0x1, 0x2, 0x3, 0x4]",
                               tid));
}

TEST_F(MsgLog, EntriesCarryTheRecordingThread)
{
    Loggee *loggee = Register(TEXT("threads"), 0, nullptr, 0, 0);
    ASSERT_NE(loggee, nullptr);
    struct Args {
        decltype(&PXA_CTX_LogMessage) log;
        Loggee *loggee;
    } args{Log, loggee};
    DWORD otherId = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *a = static_cast<Args *>(p);
            a->log(a->loggee, 0, 1, 0, 2, 0, 0, 0);
            return 0;
        },
        &args, 0, &otherId);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    Note(loggee, 3);
    Print(loggee);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 2u);
    auto tag = [](DWORD id) { return hosted::ToUtf8(hosted::Format(u"thread 0x%08X,", id)); };
    EXPECT_NE(lines[0].find(tag(otherId)), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(tag(GetCurrentThreadId())), std::string::npos) << lines[1];
}

// ---------------------------------------------------------------------------
// Loggee life and message tables
// ---------------------------------------------------------------------------

TEST_F(MsgLog, SameNameSharesTheLoggeeUntilAPrintReapsIt)
{
    Loggee *first = Register(TEXT("A"), 2, kTable, 0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Register(TEXT("A"), 0, nullptr, 0, 0), first);
    Loggee *other = Register(TEXT("B"), 0, nullptr, 0, 0);
    ASSERT_NE(other, nullptr);

    DeRegister(first);
    DeRegister(first);
    DeRegister(first); // a refcount of 0 stays 0
    // Still registered and usable until the next print, through any loggee.
    Note(first, 0x11, 5);
    Print(other);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("A: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": five ["), std::string::npos) << lines[0];

    // That print destroyed "A": the name registers afresh with a new table.
    const MessageTableEntry fresh[] = {{.id = 5, .attr = 0, .text = TEXT("new five")}};
    Loggee *second = Register(TEXT("A"), 1, fresh, 0, 0);
    ASSERT_NE(second, nullptr);
    hosted::debug::Clear();
    Note(second, 0x12, 5);
    Print(second);
    lines = Rendered();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": new five ["), std::string::npos) << lines[0];
}

TEST_F(MsgLog, DuplicateIdsFailFirstRegistrationAndMergeKeepsOldTexts)
{
    const MessageTableEntry twice[] = {
        {.id = 5, .attr = 0, .text = TEXT("five")},
        {.id = 5, .attr = 0, .text = TEXT("again")},
    };
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Register(TEXT("dup"), 2, twice, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // An id whose first text is empty may be given one later in the table.
    const MessageTableEntry emptyFirst[] = {
        {.id = 3, .attr = 0, .text = TEXT("")},
        {.id = 3, .attr = 0, .text = TEXT("three")},
    };
    Loggee *loggee = Register(TEXT("dup"), 2, emptyFirst, 0, 0);
    ASSERT_NE(loggee, nullptr);

    const MessageTableEntry more[] = {
        {.id = 3, .attr = 0, .text = TEXT("other three")}, // duplicate: ignored
        {.id = 6, .attr = 0, .text = TEXT("six")},
    };
    EXPECT_EQ(Register(TEXT("dup"), 2, more, LOGGEE_MERGE_TABLE, 0), loggee);
    // Without the merge flag a new table is not looked at.
    const MessageTableEntry ignored[] = {{.id = 7, .attr = 0, .text = TEXT("seven")}};
    EXPECT_EQ(Register(TEXT("dup"), 1, ignored, 0, 0), loggee);

    Note(loggee, 0, 3);
    Note(loggee, 0, 6);
    Note(loggee, 0, 7);
    Print(loggee);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("message 3/0: three ["), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("message 6/0: six ["), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("message 7/0: (no text) ["), std::string::npos) << lines[2];
}

TEST_F(MsgLog, BadArgumentsAreRefusedWithoutAFault)
{
    const WCHAR *unreadable = reinterpret_cast<const WCHAR *>(static_cast<UINT_PTR>(0x10));
    const MessageTableEntry badText[] = {{.id = 1, .attr = 0, .text = unreadable}};
    const MessageTableEntry nullText[] = {{.id = 1, .attr = 0, .text = nullptr}};
    struct Case {
        const char *what;
        const WCHAR *name;
        DWORD count;
        const MessageTableEntry *table;
        DWORD error;
    } cases[] = {
        {"NULL name", nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"empty name", TEXT(""), 0, nullptr, ERROR_INVALID_PARAMETER},
        {"unreadable name", unreadable, 0, nullptr, ERROR_NOACCESS},
        {"NULL table with rows", TEXT("t"), 1, nullptr, ERROR_INVALID_PARAMETER},
        {"unreadable table", TEXT("t"), 1, reinterpret_cast<const MessageTableEntry *>(unreadable),
         ERROR_NOACCESS},
        {"unreadable text", TEXT("t"), 1, badText, ERROR_NOACCESS},
        {"NULL text", TEXT("t"), 1, nullText, ERROR_NOACCESS},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(Register(c.name, c.count, c.table, 0, 0), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A failed registration leaves no loggee behind: the name is free.
    Loggee *loggee = Register(TEXT("t"), 2, kTable, 0, 0);
    ASSERT_NE(loggee, nullptr);
    Note(loggee, 1, 5);

    // NULL, unreadable, foreign and misaligned handles do nothing.
    alignas(8) BYTE notALoggee[512];
    memset(notALoggee, 0xbd, sizeof notALoggee);
    for (Loggee *bad : {static_cast<Loggee *>(nullptr), reinterpret_cast<Loggee *>(0x10),
                        reinterpret_cast<Loggee *>(notALoggee),
                        reinterpret_cast<Loggee *>(notALoggee + 1)}) {
        DeRegister(bad);
        SetLevel(bad, 5);
        Log(bad, 0, 1, 0, 0, 0, 0, 0);
        Print(bad);
    }
    EXPECT_TRUE(Rendered().empty());
    EXPECT_EQ(notALoggee[0], 0xbd);
    Print(loggee);
    EXPECT_EQ(Rendered().size(), 1u);
}

// ---------------------------------------------------------------------------
// Levels, silence and private rings
// ---------------------------------------------------------------------------

TEST_F(MsgLog, LevelFiltersByTheLow16BitsOfTheSetting)
{
    Loggee *loggee = Register(TEXT("levels"), 0, nullptr, 0, 0);
    ASSERT_NE(loggee, nullptr);
    struct Case {
        DWORD setting; // 0xFFFFFFFF: left at the default
        std::vector<DWORD> recorded;
    } cases[] = {
        {0xFFFFFFFF, {0}},
        {3, {0, 1, 2, 3}},
        {0x10002, {0, 1, 2}},
        {0, {0}},
    };
    for (const Case &c : cases) {
        if (c.setting != 0xFFFFFFFF)
            SetLevel(loggee, c.setting);
        hosted::debug::Clear();
        for (DWORD level = 0; level <= 5; ++level)
            Log(loggee, level, 1, 0, level, 0, 0, 0);
        // A level above 0xFFFF never passes.
        Log(loggee, 0x10000, 1, 0, 0x10000, 0, 0, 0);
        Print(loggee);
        EXPECT_EQ(FirstArgs(Rendered()), c.recorded) << "level setting " << c.setting;
    }
}

TEST_F(MsgLog, SilentLoggeeRecordsAndPrintsNothing)
{
    Loggee *silent = Register(TEXT("quiet"), 0, nullptr, LOGGEE_SILENT, 0);
    Loggee *silentPrivate =
        Register(TEXT("quiet2"), 0, nullptr, LOGGEE_SILENT | LOGGEE_PRIVATE_RING, 16);
    Loggee *loud = Register(TEXT("loud"), 0, nullptr, 0, 0);
    ASSERT_NE(silent, nullptr);
    ASSERT_NE(silentPrivate, nullptr);
    ASSERT_NE(loud, nullptr);
    SetLevel(silent, 10);
    Note(silent, 1);
    Note(silentPrivate, 2);
    Note(loud, 3);
    // A silent loggee's print consumes nothing, not even others' entries.
    Print(silent);
    Print(silentPrivate);
    EXPECT_TRUE(Rendered().empty());
    Print(loud);
    EXPECT_EQ(FirstArgs(Rendered()), (std::vector<DWORD>{3}));
}

TEST_F(MsgLog, PrivateRingKeepsALoggeesEntriesApart)
{
    Loggee *own = Register(TEXT("own"), 0, nullptr, LOGGEE_PRIVATE_RING, 2);
    Loggee *none = Register(TEXT("none"), 0, nullptr, LOGGEE_PRIVATE_RING, 0);
    Loggee *shared = Register(TEXT("shared"), 0, nullptr, 0, 0);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(none, nullptr);
    ASSERT_NE(shared, nullptr);
    Note(own, 1);
    Note(own, 2);
    Note(own, 3); // overwrites 1
    Note(none, 4); // a private ring of 0 entries records nothing
    Note(shared, 5);
    Print(shared);
    EXPECT_EQ(FirstArgs(Rendered()), (std::vector<DWORD>{5}));
    hosted::debug::Clear();
    Print(none);
    EXPECT_TRUE(Rendered().empty());
    Print(own);
    EXPECT_EQ(FirstArgs(Rendered()), (std::vector<DWORD>{2, 3}));
}

// Entries recorded while a print renders take no place of entries it has not
// rendered yet: everything the ring held when the print began comes out, and
// what came in meanwhile waits for the next print.  The late entries are
// recorded from within the debug output, the slow part of a print.
TEST_F(MsgLog, EntriesRecordedDuringAPrintLeaveTheUnprintedOnesAlone)
{
    constexpr DWORD kEntries = 256;
    SetLogEntries(kEntries);
    Loggee *privateRing = Register(TEXT("private"), 0, nullptr, LOGGEE_PRIVATE_RING, kEntries);
    Loggee *sharedRing = Register(TEXT("shared"), 0, nullptr, 0, 0);
    for (Loggee *loggee : {privateRing, sharedRing}) {
        ASSERT_NE(loggee, nullptr);
        SCOPED_TRACE(loggee == privateRing ? "private ring" : "shared ring");
        std::vector<DWORD> early, late;
        for (DWORD i = 0; i < kEntries; ++i) {
            early.push_back(i);
            late.push_back(0x1000 + i);
            Note(loggee, i);
        }
        std::vector<std::string> lines = RenderedAll([&] { Print(loggee); }, [&] {
            for (DWORD value : late)
                Note(loggee, value);
        });
        EXPECT_EQ(FirstArgs(lines), early);
        EXPECT_EQ(FirstArgs(RenderedAll([&] { Print(loggee); })), late);
    }
}

// A loggee whose refcount reached 0 goes with the next print of a private
// ring too, its own included.
TEST_F(MsgLog, PrivateRingPrintReapsDeregisteredLoggees)
{
    Loggee *own = Register(TEXT("own"), 0, nullptr, LOGGEE_PRIVATE_RING, 4);
    Loggee *gone = Register(TEXT("gone"), 2, kTable, 0, 0);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(gone, nullptr);
    DeRegister(gone);
    Note(own, 1);
    Print(own);
    const MessageTableEntry fresh[] = {{.id = 5, .attr = 0, .text = TEXT("fresh")}};
    Loggee *again = Register(TEXT("gone"), 1, fresh, 0, 0);
    ASSERT_NE(again, nullptr);
    hosted::debug::Clear();
    Note(again, 2, 5);
    Print(again);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": fresh ["), std::string::npos) << lines[0];
}

// A loggee reaped by a private ring's print may still have entries in the
// shared ring.  They print as a removed loggee's, never as those of a loggee
// registered later (whose record may reuse the reaped one's memory; the heap
// does so at once in a build without the address sanitizer, which holds
// freed memory back).
TEST_F(MsgLog, SharedEntriesOfAReapedLoggeeAreNotTakenForANewOne)
{
    Loggee *own = Register(TEXT("reaper"), 0, nullptr, LOGGEE_PRIVATE_RING, 4);
    ASSERT_NE(own, nullptr);
    const MessageTableEntry oldTable[] = {{.id = 5, .attr = 0, .text = TEXT("old five")}};
    Loggee *gone = Register(TEXT("reaped"), 1, oldTable, 0, 0);
    ASSERT_NE(gone, nullptr);
    Note(gone, 0x21, 5);
    DeRegister(gone);
    Print(own);

    const MessageTableEntry newTable[] = {{.id = 5, .attr = 0, .text = TEXT("new five")}};
    Loggee *later = Register(TEXT("later"), 1, newTable, 0, 0);
    ASSERT_NE(later, nullptr);
    Note(later, 0x22, 5);
    hosted::debug::Clear();
    Print(later);
    std::vector<std::string> lines = Rendered();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("(removed loggee): ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("message 5/0: (no text) [0x21,"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("later: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("message 5/0: new five [0x22,"), std::string::npos) << lines[1];
}

} // namespace
