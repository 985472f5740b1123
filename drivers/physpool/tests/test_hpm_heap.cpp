// The contiguous heap on its own: the rounding table, first fit and merging, share keys, owner checks, mapping slots, the history dump, and long random runs against a page-map reference with an invariant check after every step.
#include <windows.h>

#include <hosted/clock.h>
#include <hosted/devmgr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hpm_heap.h"

namespace {

constexpr DWORD kBase = 0x07C00000;
constexpr DWORD kSize = 0x300000;
constexpr DWORD kPage = 4096;

// Every invariant of the block list and (unless keys is false: it is the
// slow part) of the key map.
testing::AssertionResult Consistent(const HpmHeap *heap, DWORD base, DWORD size, bool keys = true)
{
    DWORD expected = base;
    std::vector<bool> keyCarried(HPM_MAX_SHARE_KEY + 1, false);
    const HpmBlock *prev = nullptr;
    for (const HpmBlock *b = heap->first; b; prev = b, b = b->next) {
        if (b->prev != prev)
            return testing::AssertionFailure() << "bad prev link at 0x" << std::hex << b->start;
        if (b->start != expected)
            return testing::AssertionFailure() << "gap or overlap at 0x" << std::hex << b->start
                                               << ", expected 0x" << expected;
        expected = b->start + b->size;
        DWORD holds = 0;
        for (DWORD h : b->holds)
            holds += h;
        if (holds != b->refCount)
            return testing::AssertionFailure() << "holds " << holds << " != refCount " << b->refCount;
        if (!b->inUse) {
            if (b->handle || b->clientId || b->context || b->shareKey || b->refCount)
                return testing::AssertionFailure() << "free block with fields at 0x" << std::hex << b->start;
            if (prev && !prev->inUse)
                return testing::AssertionFailure() << "two free neighbours at 0x" << std::hex << b->start;
        } else if (b->refCount == 0) {
            return testing::AssertionFailure() << "block in use without holders";
        }
        if (b->shareKey) {
            if (keyCarried[b->shareKey])
                return testing::AssertionFailure() << "key " << b->shareKey << " on two blocks";
            keyCarried[b->shareKey] = true;
        }
    }
    if (expected != base + size)
        return testing::AssertionFailure() << "blocks end at 0x" << std::hex << expected;
    for (DWORD k = 1; keys && k <= HPM_MAX_SHARE_KEY; ++k) {
        if (heap->keyMap[k - 1] != (keyCarried[k] ? 1 : 0))
            return testing::AssertionFailure() << "key map of key " << k << " is " << int(heap->keyMap[k - 1]);
    }
    return testing::AssertionSuccess();
}

class HeapTest : public testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        heap_ = HpmHeap_Create(kBase, kSize);
        ASSERT_NE(heap_, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(Consistent(heap_, kBase, kSize));
        HpmHeap_Destroy(heap_);
    }

    // A private block of the library's kind (granule 4096).
    DWORD Alloc(DWORD size, HpmContextId context = 1, DWORD *allocated = nullptr)
    {
        return HpmHeap_Allocate(heap_, size, 0, 0x77, context, nullptr, kPage, allocated, nullptr);
    }
    DWORD Share(HpmShareKey *key, HpmContextId context, DWORD *isNew = nullptr, DWORD size = 1)
    {
        return HpmHeap_Allocate(heap_, size, 0, 0x77, context, key, kPage, nullptr, isNew);
    }
    // Rows committed so far.
    DWORD CommittedRows() const
    {
        DWORD n = 0;
        for (const HpmHistoryEntry &row : heap_->history)
            n += row.valid;
        return n;
    }
    const HpmHistoryEntry &LastRow() const
    {
        return heap_->history[(heap_->writePosition + HPM_HISTORY_ROWS - 1) % HPM_HISTORY_ROWS];
    }

    HpmHeap *heap_ = nullptr;
};

// ---------------------------------------------------------------------------
// Rounding and placement
// ---------------------------------------------------------------------------

TEST(HeapRounding, Table)
{
    struct Case {
        DWORD size, alignment, granule, allocated; // 0: the allocation fails
    };
    const Case cases[] = {
        {0, 0, 4096, 4096},
        {1, 0, 4096, 4096},
        {4095, 0, 4096, 4096},
        {4096, 0, 4096, 8192},  // a whole multiple gains one granule
        {8192, 0, 4096, 12288},
        {1, 8, 4096, 4096},     // 1 + 7 fits one granule
        {4090, 8, 4096, 8192},  // 4090 + 7 does not
        {100, 0, 0, 100},       // no granule: as asked
        {100, 16, 0, 115},      // plus alignment - 1
        {0xFFFFF000, 0, 4096, 0},         // would need 2^32
        {0xFFFFFF00, 0x1000, 0, 0},       // alignment pushes past 2^32
        {0x2000000, 0, 4096, 0},          // fits 32 bits, not the region
    };
    for (const Case &c : cases) {
        HpmHeap *heap = HpmHeap_Create(0x04000000, 0x1000000);
        DWORD allocated = 0xdeadbeef;
        DWORD handle = HpmHeap_Allocate(heap, c.size, c.alignment, 1, 1, nullptr, c.granule, &allocated, nullptr);
        EXPECT_EQ(allocated, c.allocated) << "size " << c.size << " alignment " << c.alignment << " granule " << c.granule;
        EXPECT_EQ(handle != 0, c.allocated != 0) << "size " << c.size;
        EXPECT_TRUE(Consistent(heap, 0x04000000, 0x1000000));
        HpmHeap_Destroy(heap);
    }
}

TEST_F(HeapTest, DefaultRegionHolds384PageAllocations)
{
    for (int i = 0; i < 384; ++i)
        ASSERT_EQ(Alloc(4096), kBase + DWORD(i) * 8192) << i;
    EXPECT_EQ(Alloc(4096), 0u);
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), 0u);
    EXPECT_EQ(HpmHeap_Size(heap_), kSize);
}

TEST_F(HeapTest, LowestGapWinsAndFreeingMergesBothSides)
{
    DWORD a = Alloc(1), b = Alloc(1), c = Alloc(1);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(HpmHeap_Free(heap_, b, 1));
    EXPECT_EQ(Alloc(100), b); // the middle gap, not the end
    EXPECT_TRUE(HpmHeap_Free(heap_, a, 1));
    EXPECT_TRUE(HpmHeap_Free(heap_, c, 1));
    EXPECT_TRUE(HpmHeap_Free(heap_, b, 1)); // both neighbours free now
    ASSERT_NE(heap_->first, nullptr);
    EXPECT_EQ(heap_->first->next, nullptr);
    EXPECT_EQ(heap_->first->start, kBase);
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize);
}

TEST_F(HeapTest, AlignmentMovesTheHandleInsideTheBlock)
{
    ASSERT_EQ(Alloc(1), kBase); // the next block starts at kBase + 0x1000
    DWORD allocated = 0;
    DWORD handle = HpmHeap_Allocate(heap_, 0x1000, 0x4000, 1, 1, nullptr, kPage, &allocated, nullptr);
    EXPECT_EQ(handle, kBase + 0x4000);
    EXPECT_EQ(allocated, 0x1000u * ((0x1000 + 0x3FFF) / 0x1000 + 1));
    EXPECT_TRUE(HpmHeap_ContextHolds(heap_, 1, handle, 0x1000));
    EXPECT_TRUE(HpmHeap_Free(heap_, handle, 1));
}

TEST(HeapEmpty, NoRegionFailsEverything)
{
    HpmHeap *heap = HpmHeap_Create(0, 0x1000);
    EXPECT_EQ(HpmHeap_Allocate(heap, 1, 0, 1, 1, nullptr, 4096, nullptr, nullptr), 0u);
    EXPECT_FALSE(HpmHeap_Free(heap, 0x1000, 1));
    EXPECT_EQ(heap->writePosition, 2u); // both failures committed
    EXPECT_EQ(heap->history[0].success, 0u);
    HpmHeap_Destroy(heap);
}

// ---------------------------------------------------------------------------
// Share keys and holders
// ---------------------------------------------------------------------------

TEST_F(HeapTest, KeysAreIssuedLowestFirstAndReturned)
{
    HpmShareKey k1 = 0, k2 = 0, k3 = 0;
    DWORD isNew = 0;
    DWORD h1 = Share(&k1, 1, &isNew);
    EXPECT_EQ(k1, 1u);
    EXPECT_EQ(isNew, 1u);
    ASSERT_TRUE(Share(&k2, 1));
    EXPECT_EQ(k2, 2u);
    EXPECT_TRUE(HpmHeap_Free(heap_, h1, 1));
    EXPECT_EQ(heap_->keyMap[0], 0);
    ASSERT_TRUE(Share(&k3, 1));
    EXPECT_EQ(k3, 1u);
}

TEST_F(HeapTest, LastKeyReturnsToThePool)
{
    memset(heap_->keyMap, 1, HPM_MAX_SHARE_KEY - 1); // keys 1..65534 taken
    HpmShareKey key = 0;
    DWORD h = Share(&key, 1);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(key, HPM_MAX_SHARE_KEY);
    HpmShareKey none = 0;
    DWORD rowsBefore = heap_->writePosition;
    EXPECT_EQ(Share(&none, 1), 0u); // no key left: no row
    EXPECT_EQ(heap_->writePosition, rowsBefore);
    EXPECT_TRUE(HpmHeap_Free(heap_, h, 1));
    EXPECT_EQ(heap_->keyMap[HPM_MAX_SHARE_KEY - 1], 0);
    memset(heap_->keyMap, 0, HPM_MAX_SHARE_KEY);
}

TEST_F(HeapTest, JoinGetsTheCreatorsBlockUntilEveryHolderFreed)
{
    HpmShareKey key = 0;
    DWORD h = Share(&key, 1, nullptr, 5000);
    HpmShareKey joinKey = key;
    DWORD isNew = 7, allocated = 0;
    EXPECT_EQ(HpmHeap_Allocate(heap_, 1, 64, 0x99, 2, &joinKey, kPage, &allocated, &isNew), h);
    EXPECT_EQ(isNew, 0u);
    EXPECT_EQ(allocated, 8192u); // the block's whole size
    EXPECT_EQ(LastRow().clientId, 0x99u);
    EXPECT_EQ(LastRow().context, 2u);
    EXPECT_EQ(heap_->first->context, 1u); // still the creator's

    EXPECT_TRUE(HpmHeap_Free(heap_, h, 1));
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize - 8192);
    EXPECT_FALSE(HpmHeap_Free(heap_, h, 1)); // context 1 holds nothing now
    EXPECT_TRUE(HpmHeap_Free(heap_, h, 2));
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize);
}

// A joiner of a block whose handle its creator aligned into it is told the
// bytes from the handle to the block's end.
TEST_F(HeapTest, JoiningAnAlignedBlockReportsTheBytesFromItsHandle)
{
    ASSERT_EQ(Alloc(1), kBase); // the next block starts at kBase + 0x1000
    HpmShareKey key = 0;
    DWORD allocated = 0;
    DWORD handle = HpmHeap_Allocate(heap_, 0x1000, 0x4000, 1, 1, &key, kPage, &allocated, nullptr);
    ASSERT_EQ(handle, kBase + 0x4000);
    ASSERT_EQ(allocated, 0x5000u);
    DWORD isNew = 7;
    EXPECT_EQ(HpmHeap_Allocate(heap_, 1, 0, 2, 2, &key, kPage, &allocated, &isNew), handle);
    EXPECT_EQ(isNew, 0u);
    EXPECT_EQ(allocated, 0x2000u) << "the block ends at kBase + 0x6000";
    EXPECT_TRUE(HpmHeap_ContextHolds(heap_, 2, handle, allocated));
}

TEST_F(HeapTest, JoiningAKeyNoBlockCarriesFails)
{
    HpmShareKey key = 42;
    EXPECT_EQ(Share(&key, 1), 0u);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(LastRow().success, 0u);
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize);

    // With no room the failure is the heap's, and the word keeps the key.
    while (Alloc(0x10000)) {
    }
    while (Alloc(1)) {
    }
    key = 42;
    EXPECT_EQ(Share(&key, 1), 0u);
    EXPECT_EQ(key, 42u);
    // A new key that was issued and then unwound is cleared and returned.
    HpmShareKey fresh = 0;
    EXPECT_EQ(Share(&fresh, 1), 0u);
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(heap_->keyMap[0], 0);
}

TEST_F(HeapTest, KeysOutsideTheRangeAreRefused)
{
    for (HpmShareKey bad : {HPM_MAX_SHARE_KEY + 1, 0x10000000u, 0xFFFFFFFFu}) {
        HpmShareKey key = bad;
        EXPECT_EQ(Share(&key, 1), 0u) << bad;
        EXPECT_EQ(key, bad);
        EXPECT_EQ(LastRow().success, 0u);
    }
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize);
}

TEST_F(HeapTest, ContextsFreeOnlyWhatTheyHold)
{
    DWORD mine = Alloc(1, 1);
    ASSERT_NE(mine, 0u);
    DWORD rows = heap_->writePosition;
    EXPECT_FALSE(HpmHeap_Free(heap_, mine, 2));
    EXPECT_FALSE(HpmHeap_Free(heap_, 0, 1)); // a free block's handle is 0
    EXPECT_FALSE(HpmHeap_Free(heap_, mine + 4, 1));
    EXPECT_EQ(heap_->writePosition, rows); // no rows for any of these
    EXPECT_TRUE(HpmHeap_Free(heap_, mine, 1));
    EXPECT_EQ(LastRow().op, HPM_HISTORY_FREE);
    EXPECT_EQ(LastRow().clientId, 0x77u);
    EXPECT_EQ(LastRow().context, 1u);
}

// A mapping covers whole pages, so a block is held for a range only when
// every page the range touches lies inside it.  Blocks carved without a
// granule need not be whole pages.
TEST_F(HeapTest, HoldingIsCheckedPageByPage)
{
    auto carve = [&](DWORD size) { return HpmHeap_Allocate(heap_, size, 0, 1, 1, nullptr, 0, nullptr, nullptr); };
    const DWORD small = carve(256);             // [kBase, kBase + 256)
    const DWORD rest = carve(kPage - 256);      // the rest of that page
    const DWORD page = carve(kPage);            // the next page, whole
    const DWORD tail = carve(kPage + 16);       // one page and 16 bytes
    ASSERT_TRUE(small && rest && page && tail);
    struct Case {
        const char *name;
        DWORD pa, size;
        BOOL held;
    };
    const Case cases[] = {
        {"a block of 256 bytes", small, 256, FALSE},
        {"its first byte", small, 1, FALSE},
        {"the rest of its page", rest, kPage - 256, FALSE},
        {"a whole page", page, kPage, TRUE},
        {"inside a whole page", page + 100, 200, TRUE},
        {"the whole page of a longer block", tail, kPage, TRUE},
        {"its last 16 bytes", tail + kPage, 16, FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HpmHeap_ContextHolds(heap_, 1, c.pa, c.size), c.held) << c.name;
}

TEST_F(HeapTest, ClosingAContextKeepsBlocksOthersHold)
{
    HpmShareKey key = 0;
    DWORD shared = Share(&key, 1);
    DWORD priv = Alloc(1, 1);
    HpmShareKey join = key;
    ASSERT_EQ(Share(&join, 2), shared);
    ASSERT_EQ(Share(&join, 2), shared); // context 2 holds it twice

    EXPECT_TRUE(HpmHeap_ReleaseContext(heap_, 1));
    EXPECT_FALSE(HpmHeap_ContextHolds(heap_, 1, priv, 1));
    EXPECT_TRUE(HpmHeap_ContextHolds(heap_, 2, shared, 1));
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize - 4096);
    // A context that reuses number 1 took nothing and drops nothing.
    EXPECT_FALSE(HpmHeap_ReleaseContext(heap_, 1));
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize - 4096);
    EXPECT_TRUE(HpmHeap_ReleaseContext(heap_, 2));
    EXPECT_EQ(HpmHeap_FreeTotal(heap_), kSize);
    EXPECT_EQ(heap_->keyMap[key - 1], 0);
}

// ---------------------------------------------------------------------------
// Mapping slots
// ---------------------------------------------------------------------------

TEST_F(HeapTest, MappingLookups)
{
    DWORD pa = Alloc(4096);
    const DWORD_PTR va = 0x7F0000100000;
    EXPECT_FALSE(HpmHeap_AddMapping(heap_, va, va, pa + 4, 0x1001, 4096, 1)); // no block's handle
    EXPECT_FALSE(HpmHeap_AddMapping(heap_, va, va, 0, 0x1001, 4096, 1));      // a free block
    ASSERT_TRUE(HpmHeap_AddMapping(heap_, va, va, pa, 0x1001, 4096, 1));

    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va + 100), pa + 100);
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va + 4096), 0u); // past the asked size
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1003, va), 0u);        // another process
    EXPECT_EQ(HpmHeap_PaToVa(heap_, 0x1001, pa + 8), va + 8);
    EXPECT_EQ(HpmHeap_MappedSize(heap_, 0x1001, va + 1, 0), 4096u);
    EXPECT_EQ(HpmHeap_MappedSize(heap_, 0x1001, 0, pa), 4096u);
    EXPECT_EQ(HpmHeap_MappedSize(heap_, 0x1001, 0, 0), 0u);

    // Mapped twice by one process counts twice.
    ASSERT_TRUE(HpmHeap_AddMapping(heap_, va + 0x10000, va + 0x10000, pa, 0x1001, 0, 2));
    DWORD total = 0;
    EXPECT_TRUE(HpmHeap_ProcessTotal(heap_, 0x1001, &total));
    EXPECT_EQ(total, 2u * 8192);
    EXPECT_FALSE(HpmHeap_ProcessTotal(heap_, 0x1001, nullptr));
    // A slot of size 0 still answers for its VA itself.
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va + 0x10000), pa);
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va + 0x10001), 0u);

    // The slots of a closed context go; the others stay.
    HpmHeap_DropContextMappings(heap_, 2);
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va + 0x10000), 0u);
    DWORD_PTR reserved = 0;
    EXPECT_FALSE(HpmHeap_RemoveMapping(heap_, 0x1001, va + 1, pa, &reserved));
    EXPECT_TRUE(HpmHeap_RemoveMapping(heap_, 0x1001, va, pa, &reserved));
    EXPECT_EQ(reserved, va);
    EXPECT_EQ(HpmHeap_VaToPa(heap_, 0x1001, va), 0u);
}

TEST_F(HeapTest, MappingTableFillsUp)
{
    DWORD pa = Alloc(1);
    for (DWORD i = 0; i < HPM_MAPPING_SLOTS; ++i)
        ASSERT_TRUE(HpmHeap_AddMapping(heap_, 0x1000 * (i + 1), 0, pa, 0x1001, 1, 1)) << i;
    EXPECT_FALSE(HpmHeap_AddMapping(heap_, 0x100000000, 0, pa, 0x1001, 1, 1));
}

// ---------------------------------------------------------------------------
// History and dump
// ---------------------------------------------------------------------------

std::vector<std::string> DumpLines()
{
    std::ifstream file(hosted::devmgr::FileRoot() + "/HeapManagerDump.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> lines;
    std::string all = text.str();
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back("unterminated: " + all.substr(at));
            break;
        }
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST_F(HeapTest, FreshHeapDumpsAnEmptyFile)
{
    EXPECT_TRUE(HpmHeap_DumpHistory(heap_));
    EXPECT_TRUE(DumpLines().empty());
}

TEST_F(HeapTest, DumpAfter1025OperationsListsNewestThenOldest)
{
    // Operation i happens at tick i: 1025 failed frees of an empty heap
    // cannot be had here, so allocations and frees alternate, and the
    // last one fails.
    DWORD start = GetTickCount();
    DWORD handle = 0;
    for (DWORD i = 0; i < 1024; ++i) {
        hosted::clock::AdvanceMs(1);
        if (i % 2 == 0)
            handle = Alloc(1, 3);
        else
            EXPECT_TRUE(HpmHeap_Free(heap_, handle, 3));
    }
    hosted::clock::AdvanceMs(1);
    EXPECT_EQ(Alloc(0x10000000), 0u); // operation 1025 fails
    EXPECT_EQ(CommittedRows(), 1024u);

    ASSERT_TRUE(HpmHeap_DumpHistory(heap_));
    std::vector<std::string> lines = DumpLines();
    ASSERT_EQ(lines.size(), 1024u);
    auto line = [&](DWORD op) { // operation op (1-based)
        char text[128];
        bool failed = op == 1025;
        snprintf(text, sizeof(text), "%lu: ClientID %u, ContextID %u, %s, %s ", static_cast<unsigned long>(start + op),
                 failed ? 0 : 0x77, failed ? 0 : 3, op % 2 ? "Alloc" : "Free", failed ? "Fail" : "Success");
        return std::string(text);
    };
    EXPECT_EQ(lines[0], line(1025));   // the newest first
    EXPECT_EQ(lines[1], line(2));      // then the oldest surviving one
    EXPECT_EQ(lines[1023], line(1024)); // up to the second newest
}

// An allocation that finds no key left commits no row, so once the ring has
// wrapped the oldest row stays as it was.
TEST_F(HeapTest, NoKeyLeftAfterTheRingWrappedKeepsTheOldestRow)
{
    DWORD handle = 0;
    for (DWORD i = 0; i < HPM_HISTORY_ROWS; ++i) {
        hosted::clock::AdvanceMs(1);
        if (i % 2 == 0)
            handle = Alloc(1, 3);
        else
            ASSERT_TRUE(HpmHeap_Free(heap_, handle, 3));
    }
    ASSERT_EQ(heap_->writePosition, 0u);
    ASSERT_TRUE(HpmHeap_DumpHistory(heap_));
    const std::vector<std::string> before = DumpLines();

    memset(heap_->keyMap, 1, HPM_MAX_SHARE_KEY);
    HpmShareKey none = 0;
    hosted::clock::AdvanceMs(1);
    EXPECT_EQ(Share(&none, 1), 0u);
    EXPECT_EQ(none, 0u);
    memset(heap_->keyMap, 0, HPM_MAX_SHARE_KEY);
    EXPECT_EQ(heap_->writePosition, 0u);
    ASSERT_TRUE(HpmHeap_DumpHistory(heap_));
    EXPECT_EQ(DumpLines(), before);
}

// ---------------------------------------------------------------------------
// Random runs against a reference
// ---------------------------------------------------------------------------

// The reference: a map of pages, first fit over runs of free pages, and the
// holders of each live block.  With every size a whole number of pages,
// first fit over merged blocks and over pages pick the same address.
class Reference {
public:
    Reference(DWORD base, DWORD pages) : base_(base), used_(pages, false) {}

    struct Block {
        DWORD pages;
        HpmShareKey key;
        std::map<HpmContextId, DWORD> holds;
    };

    DWORD FirstFit(DWORD pages) const
    {
        DWORD run = 0;
        for (DWORD p = 0; p < used_.size(); ++p) {
            run = used_[p] ? 0 : run + 1;
            if (run == pages)
                return base_ + (p + 1 - pages) * kPage;
        }
        return 0;
    }
    void Take(DWORD handle, DWORD pages, HpmShareKey key, HpmContextId context)
    {
        for (DWORD p = 0; p < pages; ++p)
            used_[(handle - base_) / kPage + p] = true;
        blocks_[handle] = {pages, key, {{context, 1}}};
    }
    // Drops references; true when the block went.
    bool Drop(DWORD handle, HpmContextId context, DWORD count)
    {
        Block &b = blocks_.at(handle);
        if ((b.holds[context] -= count) == 0)
            b.holds.erase(context);
        if (!b.holds.empty())
            return false;
        for (DWORD p = 0; p < b.pages; ++p)
            used_[(handle - base_) / kPage + p] = false;
        blocks_.erase(handle);
        return true;
    }
    DWORD FreeBytes() const { return DWORD(std::count(used_.begin(), used_.end(), false)) * kPage; }
    DWORD LowestFreeKey() const
    {
        for (HpmShareKey k = 1;; ++k) {
            bool taken = false;
            for (const auto &[h, b] : blocks_)
                taken |= b.key == k;
            if (!taken)
                return k;
        }
    }

    std::map<DWORD, Block> blocks_;

private:
    DWORD base_;
    std::vector<bool> used_;
};

TEST(HeapRandom, LongSequencesMatchTheReference)
{
    constexpr DWORD kRegion = 0x100000; // 256 pages: fills up often
    constexpr HpmContextId kContexts = 4;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](DWORD n) { return DWORD(rng() % n); };
        HpmHeap *heap = HpmHeap_Create(kBase, kRegion);
        Reference ref(kBase, kRegion / kPage);
        for (int step = 0; step < 4000; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            DWORD what = pick(100);
            HpmContextId context = 1 + pick(kContexts);
            if (what < 45) {
                // Allocate: private, new shared, or a join of a live key.
                DWORD size = pick(4) ? pick(3 * kPage) : pick(40 * kPage);
                DWORD pages = size / kPage + 1;
                HpmShareKey key = 0;
                HpmShareKey *keyWord = nullptr;
                DWORD joinHandle = 0;
                if (what < 15) {
                    keyWord = &key;
                } else if (what < 25 && !ref.blocks_.empty()) {
                    auto it = std::next(ref.blocks_.begin(), pick(DWORD(ref.blocks_.size())));
                    if (it->second.key) {
                        key = it->second.key;
                        keyWord = &key;
                        joinHandle = it->first;
                    }
                }
                DWORD expectedNewKey = keyWord && !key ? ref.LowestFreeKey() : 0;
                DWORD isNew = 9;
                DWORD handle = HpmHeap_Allocate(heap, size, 0, context, context, keyWord, kPage, nullptr, &isNew);
                if (joinHandle) {
                    ASSERT_EQ(handle, joinHandle);
                    ASSERT_EQ(isNew, 0u);
                    ref.blocks_[handle].holds[context]++;
                } else {
                    ASSERT_EQ(handle, ref.FirstFit(pages));
                    if (handle) {
                        ASSERT_EQ(isNew, 1u);
                        if (keyWord) {
                            ASSERT_EQ(key, expectedNewKey);
                        }
                        ref.Take(handle, pages, key, context);
                    } else if (keyWord) {
                        ASSERT_EQ(key, 0u);
                    }
                }
            } else if (what < 85 && !ref.blocks_.empty()) {
                // Free one reference, by a holder or (failing) by another.
                auto it = std::next(ref.blocks_.begin(), pick(DWORD(ref.blocks_.size())));
                DWORD handle = it->first;
                bool holds = it->second.holds.count(context) != 0;
                ASSERT_EQ(HpmHeap_Free(heap, handle, context), holds ? TRUE : FALSE);
                if (holds)
                    ref.Drop(handle, context, 1);
            } else if (what < 90) {
                // Close a context.
                bool any = false;
                std::vector<DWORD> handles;
                for (auto &[h, b] : ref.blocks_) {
                    if (b.holds.count(context))
                        handles.push_back(h);
                }
                for (DWORD h : handles) {
                    any = true;
                    ref.Drop(h, context, ref.blocks_.at(h).holds.at(context));
                }
                ASSERT_EQ(HpmHeap_ReleaseContext(heap, context), any ? TRUE : FALSE);
            } else {
                // An address that is no block's handle.
                ASSERT_FALSE(HpmHeap_Free(heap, (kBase + pick(kRegion)) | 1, context));
            }
            ASSERT_TRUE(Consistent(heap, kBase, kRegion, step % 64 == 0));
            ASSERT_EQ(HpmHeap_FreeTotal(heap), ref.FreeBytes());
        }
        ASSERT_TRUE(Consistent(heap, kBase, kRegion));
        HpmHeap_Destroy(heap);
    }
}

} // namespace
