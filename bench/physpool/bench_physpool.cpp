// Benchmark of the contiguous heap: one free and one allocation at a steady number of live blocks (10 to 10000): the heap called directly, through the driver "HPM1:" and through physpoolapi, against a reference allocator with ordered free lists.
#include <windows.h>
#include <devload.h>

#include <hosted/registry.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "hpm_heap.h"
#include "hpm_ioctl.h"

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
    using Handle = DWORD;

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
    using Handle = DWORD;

    HeapAllocator() : heap_(HpmHeap_Create(kBase, kRegion)) {}
    ~HeapAllocator() { HpmHeap_Destroy(heap_); }
    HeapAllocator(const HeapAllocator &) = delete;
    HeapAllocator &operator=(const HeapAllocator &) = delete;

    DWORD Allocate(DWORD size) { return HpmHeap_Allocate(heap_, size, 0, 1, 1, nullptr, kGranule, nullptr, nullptr); }
    bool Free(DWORD handle) { return HpmHeap_Free(heap_, handle, 1); }

private:
    HpmHeap *heap_;
};

// The driver loaded by the device manager as "HPM1:", once for the process;
// its region is the one the adaptation layer sets aside.
void LoadDriver()
{
    static const bool loaded = [] {
        std::string error;
        if (!hosted::registry::LoadText("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\HPM]\n"
                                        "\"Dll\"=\"physpool.dll\"\n\"Prefix\"=\"HPM\"\n\"Index\"=dword:1\n",
                                        "bench.reg", &error) ||
            !ActivateDeviceEx(u"Drivers\\BuiltIn\\HPM", nullptr, 0, nullptr)) {
            std::fprintf(stderr, "bench_physpool: cannot load the driver (%s, error %u)\n", error.c_str(),
                         GetLastError());
            std::exit(1);
        }
        return true;
    }();
    (void)loaded;
}

// What a program pays through the device: one DeviceIoControl per
// allocation and per free on an open handle of "HPM1:".
class DeviceAllocator {
public:
    using Handle = DWORD;

    DeviceAllocator()
    {
        LoadDriver();
        device_ = CreateFileW(u"HPM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~DeviceAllocator() { CloseHandle(device_); }
    DeviceAllocator(const DeviceAllocator &) = delete;
    DeviceAllocator &operator=(const DeviceAllocator &) = delete;

    DWORD Allocate(DWORD size)
    {
        HpmAllocRequest request{1, size, 0, nullptr, 0, kGranule};
        HpmAllocResult result{};
        DWORD returned = 0;
        if (!DeviceIoControl(device_, IOCTL_HPM_ALLOCATE, &request, sizeof(request), &result, sizeof(result),
                             &returned, nullptr))
            return 0;
        return result.handle;
    }
    bool Free(DWORD handle)
    {
        HpmFreeRequest request{1, handle};
        DWORD returned = 0;
        return DeviceIoControl(device_, IOCTL_HPM_FREE, &request, sizeof(request), nullptr, 0, &returned,
                               nullptr);
    }

private:
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

// What an application pays through physpoolapi: the driver's allocation,
// a range reserved and mapped into the process, the library's table; and
// the reverse on free.
class ApiAllocator {
public:
    using Handle = PVOID;

    ApiAllocator()
    {
        LoadDriver();
        HMODULE module = LoadLibraryW(u"physpoolapi.dll");
        initialize_ = reinterpret_cast<DWORD (*)(HpmClientId)>(GetProcAddress(module, u"HPMInitialize"));
        deinitialize_ = reinterpret_cast<DWORD (*)()>(GetProcAddress(module, u"HPMDeInitialize"));
        allocate_ = reinterpret_cast<PVOID (*)(DWORD, DWORD, DWORD *)>(GetProcAddress(module, u"HPMAllocateBuffer"));
        free_ = reinterpret_cast<DWORD (*)(PVOID)>(GetProcAddress(module, u"HPMFree"));
        if (!initialize_ || !deinitialize_ || !allocate_ || !free_ || initialize_(1) != ERROR_SUCCESS) {
            std::fprintf(stderr, "bench_physpool: cannot use physpoolapi.dll (error %u)\n", GetLastError());
            std::exit(1);
        }
    }
    ~ApiAllocator() { deinitialize_(); }
    ApiAllocator(const ApiAllocator &) = delete;
    ApiAllocator &operator=(const ApiAllocator &) = delete;

    PVOID Allocate(DWORD size)
    {
        DWORD pa = 0;
        return allocate_(size, 0, &pa);
    }
    bool Free(PVOID buffer) { return free_(buffer) == ERROR_SUCCESS; }

private:
    DWORD (*initialize_)(HpmClientId) = nullptr;
    DWORD (*deinitialize_)() = nullptr;
    PVOID (*allocate_)(DWORD, DWORD, DWORD *) = nullptr;
    DWORD (*free_)(PVOID) = nullptr;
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
    std::vector<typename Allocator::Handle> handles;
    // Twice as many, then every other one freed: live blocks with holes.
    for (size_t i = 0; i < 2 * live; ++i) {
        handles.push_back(allocator.Allocate(RandomSize(rng)));
        if (!handles.back()) {
            handles.pop_back();
            break;
        }
    }
    std::vector<typename Allocator::Handle> kept;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 2)
            allocator.Free(handles[i]);
        else
            kept.push_back(handles[i]);
    }
    // The region or a table too small for this many blocks.
    const bool filled = handles.size() == 2 * live;
    if (!filled)
        state.SkipWithError("no room for this many blocks");
    for (auto _ : state) {
        if (!filled)
            break;
        size_t victim = rng() % kept.size();
        if (!allocator.Free(kept[victim]))
            state.SkipWithError("free failed");
        kept[victim] = allocator.Allocate(RandomSize(rng));
        if (!kept[victim])
            state.SkipWithError("allocation failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2); // a free and an allocation
    // The region is the driver's for the whole run: give every block back.
    for (auto handle : kept) {
        if (handle)
            allocator.Free(handle);
    }
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int live : {10, 100, 1000, 10000})
        b->Arg(live);
}

BENCHMARK_TEMPLATE(BM_FreeAndAllocate, HeapAllocator)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FreeAndAllocate, DeviceAllocator)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FreeAndAllocate, ApiAllocator)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FreeAndAllocate, MapAllocator)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
