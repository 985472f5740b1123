// Benchmark of the contiguous heap: one free and one allocation at a steady number of live blocks (10 to 10000), first fit over the block list against a reference allocator with ordered free lists.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "hpm_heap.h"

namespace {

constexpr DWORD kBase = 0x40000000;
constexpr DWORD kRegion = 0x40000000; // 1 GB: room for 10000 blocks and their holes
constexpr DWORD kGranule = 4096;

// The heap's rounding: one granule more than the whole granules asked for.
DWORD Rounded(DWORD size)
{
    return kGranule * (size / kGranule + 1);
}

// The reference: free ranges in two ordered maps, by address (to merge) and
// by size (best fit), and the blocks in use in a hash map.  Allocation and
// free are logarithmic in the number of free ranges.
class MapAllocator {
public:
    MapAllocator() { AddFree(kBase, kRegion); }

    DWORD Allocate(DWORD size)
    {
        DWORD rounded = Rounded(size);
        auto fit = bySize_.lower_bound(rounded);
        if (fit == bySize_.end())
            return 0;
        DWORD start = fit->second, length = fit->first;
        RemoveFree(start, length);
        if (length > rounded)
            AddFree(start + rounded, length - rounded);
        used_[start] = rounded;
        return start;
    }

    bool Free(DWORD handle)
    {
        auto it = used_.find(handle);
        if (it == used_.end())
            return false;
        DWORD start = handle, length = it->second;
        used_.erase(it);
        auto next = byAddress_.find(start + length);
        if (next != byAddress_.end()) {
            length += next->second;
            RemoveFree(next->first, next->second);
        }
        auto prev = byAddress_.lower_bound(start);
        if (prev != byAddress_.begin()) {
            --prev;
            if (prev->first + prev->second == start) {
                start = prev->first;
                length += prev->second;
                RemoveFree(prev->first, prev->second);
            }
        }
        AddFree(start, length);
        return true;
    }

private:
    void AddFree(DWORD start, DWORD length)
    {
        byAddress_[start] = length;
        bySize_.emplace(length, start);
    }
    void RemoveFree(DWORD start, DWORD length)
    {
        byAddress_.erase(start);
        auto [first, last] = bySize_.equal_range(length);
        for (auto it = first; it != last; ++it) {
            if (it->second == start) {
                bySize_.erase(it);
                break;
            }
        }
    }

    std::map<DWORD, DWORD> byAddress_;
    std::multimap<DWORD, DWORD> bySize_;
    std::unordered_map<DWORD, DWORD> used_;
};

// The heap as the driver calls it: one context, no key, the library's granule.
class HeapAllocator {
public:
    HeapAllocator() : heap_(HpmHeap_Create(kBase, kRegion)) {}
    ~HeapAllocator() { HpmHeap_Destroy(heap_); }
    HeapAllocator(const HeapAllocator &) = delete;
    HeapAllocator &operator=(const HeapAllocator &) = delete;

    DWORD Allocate(DWORD size) { return HpmHeap_Allocate(heap_, size, 0, 1, 1, nullptr, kGranule, nullptr, nullptr); }
    bool Free(DWORD handle) { return HpmHeap_Free(heap_, handle, 1); }

private:
    HpmHeap *heap_;
};

// Sizes of 1 to 4 pages, so that freed blocks leave holes of mixed sizes.
DWORD RandomSize(std::mt19937 &rng)
{
    return (1 + rng() % 4) * kGranule - 1;
}

// Fills the allocator with `live` blocks, frees a random one and allocates
// a new one per iteration, so the count of live blocks stays put while the
// holes move about as they do in a long-running system.
template <class Allocator>
void BM_FreeAndAllocate(benchmark::State &state)
{
    const size_t live = size_t(state.range(0));
    std::mt19937 rng(1);
    Allocator allocator{};
    std::vector<DWORD> handles;
    // Twice as many, then every other one freed: live blocks with holes.
    for (size_t i = 0; i < 2 * live; ++i)
        handles.push_back(allocator.Allocate(RandomSize(rng)));
    std::vector<DWORD> kept;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 2)
            allocator.Free(handles[i]);
        else
            kept.push_back(handles[i]);
    }
    for (auto _ : state) {
        size_t victim = rng() % kept.size();
        if (!allocator.Free(kept[victim]))
            state.SkipWithError("free failed");
        kept[victim] = allocator.Allocate(RandomSize(rng));
        if (!kept[victim])
            state.SkipWithError("allocation failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2); // a free and an allocation
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int live : {10, 100, 1000, 10000})
        b->Arg(live);
}

BENCHMARK_TEMPLATE(BM_FreeAndAllocate, HeapAllocator)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FreeAndAllocate, MapAllocator)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
