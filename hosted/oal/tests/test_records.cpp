// The stand-ins' records of calls stay bounded in a long run: each keeps its latest entries, oldest first, and tests still read what they just caused.
#include <hosted/debug.h>
#include <hosted/display.h>
#include <hosted/gwes.h>
#include <hosted/keybd.h>
#include <hosted/loader.h>
#include <hosted/mmio.h>
#include <hosted/oal.h>
#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <hosted/text.h>
#include <pkfuncs.h>
#include <windows.h>
#include <winmem.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each call's input size carries the record number, and a failing call is recorded like any other.
constexpr DWORD kUnhandledIoctl = 0x7FFF0000;
// The escape's input size carries the record number.
constexpr int kUnknownEscape = 4242;
constexpr DWORD kExtra = 5; // records made beyond the limit

// Ties one record to three things: a way to add to it, a way to read back the numbers it keeps,
// and a way to empty it. Each add stores n in a field that kept reads back.
struct RecordList {
    const char *name;
    std::function<void(DWORD n)> add;       // makes record number n
    std::function<std::vector<DWORD>()> kept; // the numbers of the records kept
    std::function<void()> clear;
};

// Maps each record to the DWORD field that holds its number.
template <class T, class Key>
std::vector<DWORD> Keys(const std::vector<T> &records, Key key)
{
    std::vector<DWORD> keys;
    for (const T &r : records)
        keys.push_back(key(r));
    return keys;
}

// Parses each text back into its number. std::stoul throws on text that is not a number, which
// fails the test.
std::vector<DWORD> Numbers(const std::vector<std::u16string> &texts)
{
    std::vector<DWORD> keys;
    for (const std::u16string &text : texts)
        keys.push_back(static_cast<DWORD>(std::stoul(hosted::ToUtf8(text))));
    return keys;
}

std::vector<DWORD> Numbers(const std::vector<std::string> &lines)
{
    std::vector<DWORD> keys;
    for (const std::string &line : lines)
        keys.push_back(static_cast<DWORD>(std::stoul(line)));
    return keys;
}

} // namespace

TEST(Records, EachListKeepsTheLatestEntries)
{
    // VirtualSetAttributes needs a committed page, and its attributes argument carries the number.
    void *page = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    // SetWindowTextW needs a real window, and the numbers are read back from that window's text
    // history.
    HWND window = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Each list stores n in a different place: a size, attributes, extra key data or text. Each
    // reader turns its records back into those numbers.
    const std::vector<RecordList> lists = {
        {"KernelIoControl calls",
         [](DWORD n) { KernelIoControl(kUnhandledIoctl, nullptr, n, nullptr, 0, nullptr); },
         [] { return Keys(hosted::oal::IoctlCalls(), [](const auto &c) { return c.inSize; }); },
         hosted::oal::ClearIoctlCalls},
        {"cache flushes", [](DWORD n) { CacheRangeFlush(nullptr, n, 0); },
         [] { return Keys(hosted::mmio::CacheFlushes(), [](const auto &f) { return f.size; }); },
         hosted::mmio::ClearCacheFlushes},
        {"attribute changes", [page](DWORD n) { VirtualSetAttributes(page, 0x1000, n, 0, nullptr); },
         [] {
             return Keys(hosted::mmio::AttributeChanges(), [](const auto &a) { return a.attributes; });
         },
         hosted::mmio::ClearAttributeChanges},
        {"VirtualCopyEx calls",
         [](DWORD n) { VirtualCopyEx(nullptr, nullptr, nullptr, nullptr, n, PAGE_READWRITE); },
         [] { return Keys(hosted::mmio::ProcessCopies(), [](const auto &c) { return c.size; }); },
         hosted::mmio::ClearProcessCopies},
        {"display escapes",
         [](DWORD n) { ExtEscape(GetDC(nullptr), kUnknownEscape, int(n), nullptr, 0, nullptr); },
         [] {
             return Keys(hosted::display::Escapes(), [](const auto &e) { return DWORD(e.inSize); });
         },
         hosted::display::ClearEscapes},
        {"key events", [](DWORD n) { keybd_event(VK_RETURN, 0, 0, n); },
         [] { return Keys(hosted::gwes::KeyEvents(), [](const auto &k) { return k.extra; }); },
         hosted::gwes::ClearKeyEvents},
        {"peer trace", [](DWORD n) { hosted::peers::Trace("records", std::to_string(n)); },
         [] { return Numbers(hosted::peers::TraceLines("records")); }, hosted::peers::ClearTrace},
        {"debug messages", [](DWORD n) { hosted::debug::Write(hosted::FromUtf8(std::to_string(n))); },
         [] {
             std::vector<std::string> lines;
             for (const std::u16string &line : hosted::debug::Lines())
                 lines.push_back(hosted::ToUtf8(line));
             return Numbers(lines);
         },
         hosted::debug::Clear},
        {"text history",
         [window](DWORD n) { SetWindowTextW(window, hosted::FromUtf8(std::to_string(n)).c_str()); },
         [window] { return Numbers(hosted::gwes::TextHistory(window)); }, hosted::gwes::ClearTextHistory},
        {"library requests",
         [](DWORD n) { LoadLibraryW(hosted::FromUtf8(std::to_string(n) + ".dll").c_str()); },
         [] { return Numbers(hosted::loader::Requests()); }, hosted::loader::ClearRequests},
    };
    constexpr DWORD kLimit = hosted::kRecordLimit;
    // With a limit of L, numbers 0 to L + 4 are made and the first five drop out. L entries stay,
    // from 5 up to L + 4, oldest first.
    for (const RecordList &list : lists) {
        SCOPED_TRACE(list.name);
        // Clearing first makes sure that records left by earlier tests don't count.
        list.clear();
        for (DWORD n = 0; n < kLimit + kExtra; ++n)
            list.add(n);
        std::vector<DWORD> kept = list.kept();
        ASSERT_EQ(kept.size(), kLimit);
        EXPECT_EQ(kept.front(), kExtra);
        EXPECT_EQ(kept.back(), kLimit + kExtra - 1);
        // After clearing, a single new record must be seen on its own. This shows that the list
        // empties fully and still records afterwards.
        list.clear();
        EXPECT_TRUE(list.kept().empty());
        list.add(7);
        EXPECT_EQ(list.kept(), std::vector<DWORD>{7});
        list.clear();
    }
    DestroyWindow(window);
    VirtualFree(page, 0, MEM_RELEASE);
}

// A reader waiting for new entries compares counts: they grow past the
// limit, and the entries from a count on are those still kept.
TEST(Records, CountGrowsPastTheLimitAndNamesTheEntriesKept)
{
    hosted::RecentRecords<int, 4> list;
    for (int n = 0; n < 6; ++n)
        list.push_back(n);
    // Six pushes keep entries 2 to 5. size() counts the entries kept, while count() counts every
    // push since the last clear.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.count(), 6u);
    // Since(k) returns the kept entries numbered k and up, numbering from 0 at the last clear.
    EXPECT_EQ(list.Since(5), std::vector<int>{5});
    EXPECT_EQ(list.Since(3), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(list.Since(0), (std::vector<int>{2, 3, 4, 5})) << "entries 0 and 1 are dropped";
    // A count equal to count() names no entry yet.
    EXPECT_TRUE(list.Since(6).empty());
    // Clearing resets the count, so the numbering starts again at 0 and 9 becomes entry 0.
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    list.push_back(9);
    EXPECT_EQ(list.Since(0), std::vector<int>{9});
}

// The key events' count and the events after a count, past the record's limit.
TEST(Records, KeyEventsAreCountedPastTheLimit)
{
    hosted::gwes::ClearKeyEvents();
    constexpr DWORD kLimit = hosted::kRecordLimit;
    for (DWORD n = 0; n < kLimit + kExtra; ++n)
        keybd_event(VK_RETURN, 0, 0, n);
    // The count reaches L + 5 although only L events are kept.
    ASSERT_EQ(hosted::gwes::KeyEventCount(), kLimit + kExtra);
    // A reader notes the count, then asks only for what came after it.
    size_t before = hosted::gwes::KeyEventCount();
    keybd_event(VK_ESCAPE, 0, 0, 99);
    EXPECT_EQ(hosted::gwes::KeyEventCount(), before + 1);
    // KeyEventsSince finds the new event even though the older ones have dropped out of the
    // record.
    auto after = hosted::gwes::KeyEventsSince(before);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].extra, 99u);
    hosted::gwes::ClearKeyEvents();
}
