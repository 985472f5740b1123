// physpoolapi loaded by name into simulated processes over the real driver: counted initialisation, buffers and their translations, properties, sharing between processes, what a direct client's block reaches, joins and key words refused, de-initialisation and process end, every allocation step failing, and the aligned system allocator.
#include "hpm_test_support.h"

#include <hosted/loader.h>
#include <hosted/mmio.h>
#include <hosted/physmem.h>
#include <hosted/process.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace hpmtest;

namespace {

// The library's exports, bound by name.
struct Api {
    HMODULE module = nullptr;
    DWORD (*Initialize)(HpmClientId);
    DWORD (*DeInitialize)();
    PVOID (*AllocateBufferEx)(DWORD, DWORD, DWORD, HpmShareKey *, DWORD *, DWORD *, DWORD *);
    PVOID (*AllocateBuffer)(DWORD, DWORD, DWORD *);
    PVOID (*AllocateShareBuffer)(DWORD, DWORD, HpmShareKey *, DWORD *, DWORD *);
    DWORD (*Free)(PVOID);
    DWORD (*GetVMemoryProperties)(PVOID, DWORD *);
    DWORD (*GetPMemoryProperties)(DWORD, DWORD *);
    DWORD (*SetMemoryProperties)(PVOID, DWORD);
    PVOID (*GetVAFromPA)(DWORD);
    DWORD (*GetPAFromVA)(PVOID);
    DWORD (*GetVMemorySize)(PVOID, DWORD *);
    DWORD (*GetPMemorySize)(DWORD, DWORD *);
    DWORD (*GetAllocatedSize)();
    DWORD (*CacheFlush)(PVOID, DWORD);
    DWORD (*CacheInvalidate)(PVOID, DWORD);
    PVOID (*SystemAlloc)(DWORD, DWORD);
    void (*SystemFree)(PVOID);
};

template <class F>
void Bind(HMODULE module, F &f, const char16_t *name)
{
    // The cast trusts that the export has the pointer's signature, since nothing checks it.
    // EXPECT_NE rather than ASSERT_NE reports every missing name in one run.
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    EXPECT_NE(reinterpret_cast<void *>(f), nullptr) << "missing export";
}

// Loads the library into the current process.
Api LoadApi()
{
    Api a;
    // The library is loaded into whichever simulated process is current, so a call made inside a
    // ProcessScope gives that process its own load and its own copy of the library's state.
    a.module = LoadLibraryW(u"physpoolapi.dll");
    EXPECT_NE(a.module, nullptr) << "error " << GetLastError();
    // Every test passes a client id to Initialize: 7 for the fixture's own process, and 1 or 2 for
    // the simulated ones.
    Bind(a.module, a.Initialize, u"HPMInitialize");
    Bind(a.module, a.DeInitialize, u"HPMDeInitialize");
    Bind(a.module, a.AllocateBufferEx, u"HPMAllocateBufferEx");
    Bind(a.module, a.AllocateBuffer, u"HPMAllocateBuffer");
    Bind(a.module, a.AllocateShareBuffer, u"HPMAllocateShareBuffer");
    Bind(a.module, a.Free, u"HPMFree");
    Bind(a.module, a.GetVMemoryProperties, u"HPMGetVMemoryProperties");
    Bind(a.module, a.GetPMemoryProperties, u"HPMGetPMemoryProperties");
    Bind(a.module, a.SetMemoryProperties, u"HPMSetMemoryProperties");
    Bind(a.module, a.GetVAFromPA, u"HPMGetVAFromPA");
    Bind(a.module, a.GetPAFromVA, u"HPMGetPAFromVA");
    Bind(a.module, a.GetVMemorySize, u"HPMGetVMemorySize");
    Bind(a.module, a.GetPMemorySize, u"HPMGetPMemorySize");
    Bind(a.module, a.GetAllocatedSize, u"HPMGetAllocatedSize");
    Bind(a.module, a.CacheFlush, u"HPMCacheFlush");
    Bind(a.module, a.CacheInvalidate, u"HPMCacheInvalidate");
    Bind(a.module, a.SystemAlloc, u"HeapManagerSystemAlloc");
    Bind(a.module, a.SystemFree, u"HeapManagerSystemFree");
    return a;
}

// Counts the open handles on "HPM1:" across all processes. For example, TwoProcesses-style tests
// see 2 while both owner and sharer are initialised. A missing device gives -1, so it cannot be
// mistaken for a device with no handles open.
int DeviceHandles()
{
    for (const auto &d : hosted::devmgr::Devices()) {
        if (d.name == u"HPM1:")
            return d.openHandles;
    }
    return -1;
}

// The result is preset to kMarker so that a query which writes nothing cannot look like attributes
// of 0. The query's own return value is ignored.
DWORD PageAttributes(const void *va)
{
    DWORD attributes = kMarker;
    hosted::mmio::PageAttributes(va, &attributes);
    return attributes;
}

// The fixture loads the driver before the library, because Initialize opens "HPM1:" and fails with
// ERROR_INVALID_DRIVE when no device is active.
class PoolApiTest : public HpmTest {
protected:
    void SetUp() override
    {
        HpmTest::SetUp();
        ASSERT_NE(Load(), nullptr);
        api_ = LoadApi();
    }
    void TearDown() override
    {
        // The library is freed before the base teardown, so whatever handle it still holds is
        // closed while the driver is still present.
        FreeLibrary(api_.module); // detaching de-initialises once
        HpmTest::TearDown();
    }

    // The heap's free bytes, asked through a handle of the test's own.
    DWORD FreeBytes()
    {
        // The handle is opened and closed within this call, so it never shows in DeviceHandles
        // counts taken between calls.
        HANDLE h = CreateFileW(u"HPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD free = GetDword(h, IOCTL_HPM_GET_FREE_SIZE);
        CloseHandle(h);
        return free;
    }

    Api api_;
};

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

TEST_F(PoolApiTest, InitialisationIsCounted)
{
    // Initialisation is counted: each call raises the count, even the one that reports
    // ERROR_ALREADY_INITIALIZED. Only the first call opens the device. Trace: count 1, then 2;
    // DeInitialize takes it to 1 with the handle kept, then to 0 with the handle closed.
    EXPECT_EQ(api_.DeInitialize(), DWORD(ERROR_INVALID_HANDLE)) << "no lock yet";
    EXPECT_EQ(api_.Initialize(7), 0u);
    EXPECT_EQ(DeviceHandles(), 1);
    EXPECT_EQ(api_.Initialize(7), DWORD(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(DeviceHandles(), 1);
    EXPECT_EQ(api_.DeInitialize(), 0u);
    EXPECT_EQ(DeviceHandles(), 1) << "open until the second DeInitialize";
    EXPECT_EQ(api_.DeInitialize(), 0u);
    EXPECT_EQ(DeviceHandles(), 0);
    EXPECT_EQ(api_.DeInitialize(), DWORD(ERROR_INVALID_HANDLE)) << "the lock went with the last one";
}

TEST_F(PoolApiTest, FailedOpenIsCountedWithoutATable)
{
    // With no active device the open fails with ERROR_INVALID_DRIVE, but the count still rises to
    // 1. Load() brings the device back for the rest of the test.
    hosted::devmgr::DeactivateAll();
    EXPECT_EQ(api_.Initialize(7), DWORD(ERROR_INVALID_DRIVE));
    ASSERT_NE(Load(), nullptr);
    // Counted: no second try, and nothing works without the table.
    EXPECT_EQ(api_.Initialize(7), DWORD(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(DeviceHandles(), 0);
    // With no table, allocation returns null, freeing reports ERROR_INVALID_HANDLE and the
    // allocated total is 0.
    EXPECT_EQ(api_.AllocateBuffer(100, 0, nullptr), nullptr);
    EXPECT_EQ(api_.Free(reinterpret_cast<PVOID>(0x1000)), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(api_.GetAllocatedSize(), 0u);
    EXPECT_EQ(api_.DeInitialize(), 0u);
    // The second DeInitialize takes the count back to 0; only then does Initialize open the device
    // again.
    EXPECT_EQ(api_.DeInitialize(), 0u);
    EXPECT_EQ(api_.Initialize(7), 0u) << "tries again once back at 0";
    EXPECT_EQ(DeviceHandles(), 1);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

TEST_F(PoolApiTest, PageBufferSizesAndTranslations)
{
    ASSERT_EQ(api_.Initialize(7), 0u);
    // The mapping range count is taken before allocating, so that after Free an equal count shows
    // the buffer's range was released.
    const size_t ranges = hosted::mmio::RangeCount();
    DWORD pa = kMarker;
    auto *va = static_cast<BYTE *>(api_.AllocateBuffer(4096, 0, &pa));
    ASSERT_NE(va, nullptr);
    // The first block in an empty heap starts at the region's base.
    EXPECT_EQ(pa, kRegionBase);
    DWORD size = kMarker;
    EXPECT_EQ(api_.GetVMemorySize(va, &size), 0u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(api_.GetPMemorySize(pa, &size), 0u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(api_.GetAllocatedSize(), 8192u) << "the heap's rounding";

    // Translations are bounded by the asked size of 4096, not by the 8192-byte block. So va + 4096
    // gives 0 and pa + 4096 gives null, though that memory is mapped and reaches RAM, as the write
    // at offset 8000 shows.
    EXPECT_EQ(api_.GetPAFromVA(va + 100), pa + 100);
    EXPECT_EQ(api_.GetPAFromVA(va + 4096), 0u) << "past the asked size, though mapped";
    EXPECT_EQ(api_.GetVAFromPA(pa), va);
    EXPECT_EQ(api_.GetVAFromPA(pa + 4095), va + 4095);
    EXPECT_EQ(api_.GetVAFromPA(pa + 4096), nullptr);

    // The whole block is mapped, uncached, onto its RAM.
    std::memcpy(va + 8000, "block", 5);
    char ram[6] = {};
    hosted::phys::ReadRam(pa + 8000, ram, 5);
    EXPECT_STREQ(ram, "block");
    // Properties 0 leave page attributes of 0.
    EXPECT_EQ(PageAttributes(va), 0u);

    DWORD properties = kMarker;
    // Free(nullptr) succeeds and does nothing. An interior pointer such as va + 16 is not a
    // buffer's start: Free refuses it and leaves the mapping in place, which the write to va[0]
    // depends on.
    EXPECT_EQ(api_.Free(nullptr), 0u);
    EXPECT_EQ(api_.Free(va + 16), DWORD(ERROR_INVALID_DRIVE));
    va[0] = 0x5A; // still mapped
    EXPECT_EQ(api_.GetVMemoryProperties(va + 16, &properties), DWORD(ERROR_INVALID_DATA));
    // Pins how argument checks interact: a live buffer with a null out-pointer gives
    // ERROR_INVALID_DATA; a null buffer with an out-pointer succeeds and writes 0; both null give
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(api_.GetVMemorySize(va, nullptr), DWORD(ERROR_INVALID_DATA));
    size = kMarker;
    EXPECT_EQ(api_.GetVMemorySize(nullptr, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(api_.GetVMemorySize(nullptr, nullptr), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(api_.GetPMemorySize(0, nullptr), DWORD(ERROR_INVALID_PARAMETER));

    // After the free the allocated total, the translation, the range count and the heap's free
    // bytes all return to their starting values.
    EXPECT_EQ(api_.Free(va), 0u);
    EXPECT_EQ(api_.GetAllocatedSize(), 0u);
    EXPECT_EQ(api_.GetPAFromVA(va), 0u);
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
    EXPECT_EQ(FreeBytes(), kRegionSize);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

TEST_F(PoolApiTest, PropertiesSetThePageAttributes)
{
    ASSERT_EQ(api_.Initialize(7), 0u);
    DWORD pa = 0;
    // 5000 bytes take two pages, and properties 3 must reach both of them.
    auto *va = static_cast<BYTE *>(api_.AllocateBuffer(5000, 3, &pa)); // two pages
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(PageAttributes(va), 0xCu);
    EXPECT_EQ(PageAttributes(va + 4096), 0xCu) << "the whole block";
    DWORD properties = kMarker;
    EXPECT_EQ(api_.GetVMemoryProperties(va, &properties), 0u);
    EXPECT_EQ(properties, 3u);
    EXPECT_EQ(api_.GetPMemoryProperties(pa, &properties), 0u);
    EXPECT_EQ(properties, 3u);

    struct Case {
        DWORD set, attributes;
    };
    // Properties are stored exactly as passed, but the pinned attributes follow only the low two
    // bits: 1 gives 0x4, 2 gives 0x8, and both 3 and 7 give 0xC.
    for (Case c : {Case{7, 0xC}, Case{0, 0}, Case{1, 0x4}, Case{2, 0x8}}) {
        EXPECT_EQ(api_.SetMemoryProperties(va, c.set), 0u);
        EXPECT_EQ(api_.GetVMemoryProperties(va, &properties), 0u);
        EXPECT_EQ(properties, c.set) << "kept as passed";
        EXPECT_EQ(PageAttributes(va), c.attributes) << c.set;
    }
    // Refusals: an interior pointer or a physical address not at a block's handle (pa + 4) gives
    // ERROR_INVALID_DATA; a null pointer or a null out-pointer gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(api_.SetMemoryProperties(va + 16, 1), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(api_.SetMemoryProperties(nullptr, 1), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(api_.GetVMemoryProperties(nullptr, &properties), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(api_.GetVMemoryProperties(va, nullptr), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(api_.GetPMemoryProperties(pa + 4, &properties), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(api_.Free(va), 0u);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

TEST_F(PoolApiTest, AlignedBuffersMapTheirHandle)
{
    ASSERT_EQ(api_.Initialize(7), 0u);
    // The leading one-byte buffer puts the next block off the region's base, so each alignment
    // must move the handle rather than find it already aligned.
    ASSERT_NE(api_.AllocateBuffer(1, 0, nullptr), nullptr); // the next block starts a page in
    for (DWORD alignment : {64u, 0x10000u}) {
        DWORD pa = 0, allocated = 0, isNew = kMarker;
        // A null key asks for a private block; isNew still comes back 1.
        auto *va = static_cast<BYTE *>(api_.AllocateBufferEx(0x1000, alignment, 0, nullptr, &pa, &allocated, &isNew));
        ASSERT_NE(va, nullptr) << alignment;
        EXPECT_EQ(pa % alignment, 0u) << alignment;
        EXPECT_EQ(isNew, 1u);
        uint32_t mapped = 0;
        // The buffer's virtual address maps to the aligned handle pa, not to the start of the
        // underlying block. The write at 0x0FFF landing at pa + 0x0FFF shows the whole asked size
        // is mapped from there.
        EXPECT_TRUE(hosted::mmio::VirtualToPhysical(va, &mapped));
        EXPECT_EQ(mapped, pa) << alignment;
        va[0x0FFF] = 0x77;
        BYTE ram = 0;
        hosted::phys::ReadRam(pa + 0x0FFF, &ram, 1);
        EXPECT_EQ(ram, 0x77);
        EXPECT_EQ(api_.GetPAFromVA(va), pa);
        EXPECT_EQ(api_.Free(va), 0u);
    }
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

TEST_F(PoolApiTest, CacheCalls)
{
    char buffer[64];
    // Before Initialize, even a plain stack buffer is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(api_.CacheFlush(buffer, sizeof buffer), DWORD(ERROR_INVALID_HANDLE));
    ASSERT_EQ(api_.Initialize(7), 0u);
    auto *va = static_cast<BYTE *>(api_.AllocateBuffer(4096, 3, nullptr));
    // The record is cleared after allocation, so exactly the two calls below are counted.
    hosted::mmio::ClearCacheFlushes();
    EXPECT_EQ(api_.CacheFlush(va, 4096), 0u);
    EXPECT_EQ(api_.CacheInvalidate(va + 64, 128), 0u);
    auto flushes = hosted::mmio::CacheFlushes();
    ASSERT_EQ(flushes.size(), 2u);
    // Address and size pass through unchanged. Each call is told apart by the flags value the test
    // pins: 0x24 for flush and 0x41 for invalidate.
    EXPECT_EQ(flushes[0].address, va);
    EXPECT_EQ(flushes[0].size, 4096u);
    EXPECT_EQ(flushes[0].flags, 0x24u);
    EXPECT_EQ(flushes[1].address, va + 64);
    EXPECT_EQ(flushes[1].flags, 0x41u);
    EXPECT_EQ(api_.Free(va), 0u);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

TEST_F(PoolApiTest, SystemAllocatorAligns)
{
    // The system allocator needs the library initialised, and returns null before that.
    EXPECT_EQ(api_.SystemAlloc(100, 64), nullptr) << "no lock before HPMInitialize";
    ASSERT_EQ(api_.Initialize(7), 0u);
    auto *aligned = static_cast<BYTE *>(api_.SystemAlloc(100, 64));
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    std::memset(aligned, 0xAB, 100);
    auto *plain = static_cast<BYTE *>(api_.SystemAlloc(10, 0));
    ASSERT_NE(plain, nullptr);
    DWORD distance = 0;
    // The word just below the returned pointer holds the pointer's distance from the start of the
    // underlying allocation. With alignment 0 that distance is only the word itself, 4 bytes.
    std::memcpy(&distance, plain - 4, 4);
    EXPECT_EQ(distance, 4u) << "4 bytes into the allocation";
    // 0xFFFFFFF0 plus 0x100 wraps in 32 bits to 0xF0, so the request is refused rather than served
    // with too small a block.
    EXPECT_EQ(api_.SystemAlloc(0xFFFFFFF0u, 0x100), nullptr) << "size and alignment past 32 bits";
    api_.SystemFree(aligned);
    api_.SystemFree(plain);
    // SystemFree accepts null.
    api_.SystemFree(nullptr);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

TEST_F(PoolApiTest, TwoProcessesShareOneBuffer)
{
    hosted::Process &a = hosted::CreateProcess(u"a.exe");
    hosted::Process &b = hosted::CreateProcess(u"b.exe");
    HpmShareKey key = 0;
    DWORD paA = 0, paB = 0, isNew = kMarker;
    char *vaA = nullptr, *vaB = nullptr;
    {
        hosted::ProcessScope in(a);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(1), 0u);
        // A null key pointer is refused before any driver call, so the heap's free bytes are
        // unchanged.
        EXPECT_EQ(api.AllocateShareBuffer(4096, 0, nullptr, &paA, &isNew), nullptr);
        EXPECT_EQ(FreeBytes(), kRegionSize) << "the driver was not asked";
        // A key of 0 asks for a new share. The first key handed out is 1, and isNew reports that
        // the block was created.
        vaA = static_cast<char *>(api.AllocateShareBuffer(4096, 0, &key, &paA, &isNew));
        ASSERT_NE(vaA, nullptr);
        EXPECT_EQ(key, 1u);
        EXPECT_EQ(isNew, 1u);
        std::strcpy(vaA, "from a");
    }
    {
        hosted::ProcessScope in(b);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(2), 0u);
        HpmShareKey join = key;
        // Joining with the key needs only a size no larger than the block: b asks for 100 bytes
        // and gets the same physical block with isNew 0.
        vaB = static_cast<char *>(api.AllocateShareBuffer(100, 0, &join, &paB, &isNew));
        ASSERT_NE(vaB, nullptr);
        EXPECT_EQ(paB, paA);
        EXPECT_EQ(isNew, 0u);
        EXPECT_NE(vaB, vaA) << "each process has its own mapping";
        EXPECT_STREQ(vaB, "from a");
        // b's mapping covers more than the 100 bytes it asked for: its write at offset 100 is read
        // back through a's mapping.
        std::strcpy(vaB + 100, "from b");
        // The joined block counts in b's own allocated total, at its full rounded 8192 bytes.
        EXPECT_EQ(api.GetAllocatedSize(), 8192u);
        // Each process has its own translation table, so a's virtual address is unknown in b.
        EXPECT_EQ(api.GetPAFromVA(vaA), 0u) << "a's address means nothing in b";
    }
    EXPECT_STREQ(vaA + 100, "from b");
    hosted::EndProcess(a);
    hosted::EndProcess(b);
    // Ending both processes returns the shared block once its last holder is gone.
    EXPECT_EQ(FreeBytes(), kRegionSize);
}

// A shared block whose creator asked for an alignment above a page: its
// handle lies inside the block, and a joiner's mapping from the handle must
// stop at the block's end.
TEST_F(PoolApiTest, AnotherProcessJoinsAnAlignedSharedBlock)
{
    hosted::Process &a = hosted::CreateProcess(u"a.exe");
    hosted::Process &b = hosted::CreateProcess(u"b.exe");
    HpmShareKey key = 0;
    DWORD paA = 0, allocatedA = 0;
    char *vaA = nullptr;
    {
        hosted::ProcessScope in(a);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(1), 0u);
        // The leading one-byte block puts the next block a page into the region, which is not 64
        // KiB aligned, so the aligned handle must fall inside the block rather than at its start.
        ASSERT_NE(api.AllocateBuffer(1, 0, nullptr), nullptr); // the next block starts a page in
        vaA = static_cast<char *>(api.AllocateBufferEx(0x2000, 0x10000, 0, &key, &paA, &allocatedA, nullptr));
        ASSERT_NE(vaA, nullptr);
        ASSERT_EQ(paA % 0x10000, 0u);
        ASSERT_NE(paA, kRegionBase + kPage) << "the handle lies inside its block";
        std::strcpy(vaA + 0x1F00, "from a");
    }
    {
        hosted::ProcessScope in(b);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(2), 0u);
        // Both plain and non-zero properties are tried: the join maps 0x2000 bytes from the
        // handle, and the last byte, 0x1FFF, still translates.
        for (DWORD properties : {0u, 3u}) {
            HpmShareKey join = key;
            DWORD pa = 0, isNew = kMarker;
            auto *vaB = static_cast<char *>(api.AllocateShareBuffer(0x2000, properties, &join, &pa, &isNew));
            ASSERT_NE(vaB, nullptr) << properties;
            EXPECT_EQ(pa, paA);
            EXPECT_EQ(isNew, 0u);
            EXPECT_STREQ(vaB + 0x1F00, "from a");
            EXPECT_EQ(api.GetPAFromVA(vaB + 0x1FFF), paA + 0x1FFF);
            EXPECT_EQ(api.Free(vaB), 0u);
        }
    }
    hosted::EndProcess(a);
    hosted::EndProcess(b);
    EXPECT_EQ(FreeBytes(), kRegionSize);
}

TEST_F(PoolApiTest, ProcessEndFreesItsBlocksWhileASharerKeepsTheBlock)
{
    hosted::Process &owner = hosted::CreateProcess(u"owner.exe");
    hosted::Process &sharer = hosted::CreateProcess(u"sharer.exe");
    HpmShareKey key = 0;
    DWORD pa = 0;
    Api apiOwner, apiSharer;
    {
        hosted::ProcessScope in(owner);
        apiOwner = LoadApi();
        ASSERT_EQ(apiOwner.Initialize(1), 0u);
        auto *shared = static_cast<char *>(apiOwner.AllocateShareBuffer(4096, 0, &key, &pa, nullptr));
        ASSERT_NE(shared, nullptr);
        std::strcpy(shared, "kept");
        ASSERT_NE(apiOwner.AllocateBuffer(0x10000, 0, nullptr), nullptr);
        // The owner is left initialised twice, so ending the process must tear the library down
        // whatever the count.
        ASSERT_EQ(apiOwner.Initialize(1), DWORD(ERROR_ALREADY_INITIALIZED)); // counted twice
    }
    char *view = nullptr;
    {
        hosted::ProcessScope in(sharer);
        apiSharer = LoadApi();
        ASSERT_EQ(apiSharer.Initialize(2), 0u);
        view = static_cast<char *>(apiSharer.AllocateShareBuffer(4096, 0, &key, nullptr, nullptr));
        ASSERT_NE(view, nullptr);
    }
    EXPECT_EQ(DeviceHandles(), 2);
    // Trace: the 4096-byte share rounds to 8192 and the 0x10000 buffer to 0x11000, both taken from
    // the same heap.
    EXPECT_EQ(FreeBytes(), kRegionSize - 8192 - 0x11000);

    // Ending the owner closes its handle and unloads its library. Its private block is freed, but
    // the shared block stays while the sharer holds it, and the sharer's view still reads the
    // data.
    hosted::EndProcess(owner);
    EXPECT_EQ(DeviceHandles(), 1);
    EXPECT_EQ(hosted::loader::RefCount(u"physpoolapi", owner), 0u) << "detached";
    EXPECT_EQ(FreeBytes(), kRegionSize - 8192) << "the private block went, the shared one stays";
    EXPECT_STREQ(view, "kept");
    {
        hosted::ProcessScope in(sharer);
        EXPECT_EQ(apiSharer.GetAllocatedSize(), 8192u);
        EXPECT_EQ(apiSharer.GetPAFromVA(view), pa);
        EXPECT_EQ(apiSharer.Free(view), 0u);
        // Unloading the library de-initialises and closes the device.
        FreeLibrary(apiSharer.module);
    }
    // The sharer freed its view and then unloaded without DeInitialize. The device is still closed
    // and every byte is back.
    EXPECT_EQ(DeviceHandles(), 0);
    EXPECT_EQ(FreeBytes(), kRegionSize);
    hosted::EndProcess(sharer);
}

// A client that opens "HPM1:" itself and asks for a granule of less than a
// page still gets whole pages: the next program's buffer starts on a page of
// its own, and nothing the client can map reaches it.
TEST_F(PoolApiTest, ADirectClientsSmallBlockSharesNoPageWithAProgramsBuffer)
{
    // Granules below a page, zero and above a page all yield one page-aligned page of
    // allocatedSize.
    for (DWORD granule : {0u, 256u, 6000u}) {
        hosted::Process &direct = hosted::CreateProcess(u"direct.exe");
        hosted::Process &app = hosted::CreateProcess(u"app.exe");
        BYTE *view = nullptr;
        DWORD reach = 0;
        {
            hosted::ProcessScope in(direct);
            // The client talks to the driver directly, without the library, so only the driver's
            // own rounding protects the next block.
            HANDLE h = CreateFileW(u"HPM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            HpmAllocRequest request{9, 256, 0, nullptr, 0, granule};
            HpmAllocResult block{};
            ASSERT_TRUE(Io(h, IOCTL_HPM_ALLOCATE, &request, sizeof request, &block, sizeof block).result) << granule;
            EXPECT_EQ(block.handle % kPage, 0u) << granule;
            EXPECT_EQ(block.allocatedSize, kPage) << granule;
            view = static_cast<BYTE *>(VirtualAlloc(nullptr, 4 * kPage, MEM_RESERVE, PAGE_NOACCESS));
            ASSERT_NE(view, nullptr);
            // All it holds is mapped; the page behind is not its own.
            reach = (block.allocatedSize + kPage - 1) / kPage * kPage;
            ASSERT_TRUE(IoIn(h, IOCTL_HPM_MAP_TO_CALLER,
                             HpmMapRequest{DWORD_PTR(view), block.handle, block.allocatedSize})
                            .result);
            // Mapping one page past the block's end is refused, so the client cannot extend its
            // view into the neighbour's page.
            EXPECT_FALSE(IoIn(h, IOCTL_HPM_MAP_TO_CALLER,
                              HpmMapRequest{DWORD_PTR(view) + reach, block.handle + reach, 256})
                             .result);
        }
        char *buffer = nullptr;
        DWORD pa = 0;
        {
            hosted::ProcessScope in(app);
            Api api = LoadApi();
            ASSERT_EQ(api.Initialize(2), 0u);
            buffer = static_cast<char *>(api.AllocateBuffer(100, 0, &pa));
            ASSERT_NE(buffer, nullptr) << granule;
            EXPECT_EQ(pa % kPage, 0u) << granule;
            std::strcpy(buffer, "the program's own");
        }
        // The client's pages are none of the buffer's: it neither reads nor
        // writes it.
        for (DWORD at = 0; at < 4 * kPage; at += kPage) {
            uint32_t phys = 0;
            if (hosted::mmio::VirtualToPhysical(view + at, &phys)) {
                EXPECT_NE(phys / kPage, pa / kPage) << granule;
            }
        }
        // The buffer's 17-byte string is not found in the client's reach, and filling that reach
        // with 0xEE leaves the string intact.
        EXPECT_EQ(std::search(view, view + reach, buffer, buffer + 17), view + reach) << granule;
        std::memset(view, 0xEE, reach);
        EXPECT_STREQ(buffer, "the program's own") << granule;
        {
            hosted::ProcessScope in(direct);
            VirtualFree(view, 0, MEM_RELEASE);
        }
        hosted::EndProcess(direct);
        hosted::EndProcess(app);
        // Ending both processes returns every block before the next granule is tried.
        EXPECT_EQ(FreeBytes(), kRegionSize);
    }
}

// A join is refused when the shared block holds less than the size asked:
// nothing of the program's is then sized, translated or freed through a
// range that is not mapped.
TEST_F(PoolApiTest, JoinLargerThanTheSharedBlockIsRefused)
{
    hosted::Process &a = hosted::CreateProcess(u"a.exe");
    hosted::Process &b = hosted::CreateProcess(u"b.exe");
    HpmShareKey key = 0;
    DWORD shared = 0, allocated = 0;
    Api apiA;
    PVOID vaA = nullptr;
    {
        hosted::ProcessScope in(a);
        apiA = LoadApi();
        ASSERT_EQ(apiA.Initialize(1), 0u);
        // A 4096-byte share is backed by an 8192-byte block, so 8192 is the largest join the next
        // process can make.
        vaA = apiA.AllocateBufferEx(4096, 0, 0, &key, &shared, &allocated, nullptr);
        ASSERT_NE(vaA, nullptr);
        ASSERT_EQ(allocated, 8192u);
    }
    {
        hosted::ProcessScope in(b);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(2), 0u);
        DWORD own = 0;
        auto *mine = static_cast<BYTE *>(api.AllocateBuffer(4096, 0, &own));
        ASSERT_NE(mine, nullptr);
        // Free bytes and the range count are taken before the oversized join, so its refusal can
        // be shown to have allocated and mapped nothing.
        const DWORD freeBytes = FreeBytes();
        const size_t ranges = hosted::mmio::RangeCount();

        HpmShareKey join = key;
        DWORD pa = kMarker, isNew = kMarker;
        // Asking 0x40000 of an 8192-byte block is refused. The key is left as passed, the physical
        // address and isNew come back 0, and b's own buffer and its translation are untouched.
        EXPECT_EQ(api.AllocateShareBuffer(0x40000, 0, &join, &pa, &isNew), nullptr);
        EXPECT_EQ(join, key) << "the key stays the caller's";
        EXPECT_EQ(pa, 0u);
        EXPECT_EQ(isNew, 0u);
        EXPECT_EQ(FreeBytes(), freeBytes);
        EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
        EXPECT_EQ(api.GetAllocatedSize(), 8192u) << "its own buffer only";
        EXPECT_EQ(api.GetVAFromPA(own), mine);

        // Up to the whole block is joined.
        auto *view = static_cast<BYTE *>(api.AllocateShareBuffer(8192, 0, &join, &pa, &isNew));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(pa, shared);
        DWORD size = 0;
        EXPECT_EQ(api.GetVMemorySize(view, &size), 0u);
        EXPECT_EQ(size, 8192u);
        EXPECT_EQ(api.GetVAFromPA(own), mine);
        EXPECT_EQ(api.Free(mine), 0u);
        // Freeing the joined view takes it out of b's total without freeing a's block; a still
        // frees vaA below.
        EXPECT_EQ(api.Free(view), 0u);
        EXPECT_EQ(api.GetAllocatedSize(), 0u);
        EXPECT_EQ(api.DeInitialize(), 0u);
    }
    {
        hosted::ProcessScope in(a);
        EXPECT_EQ(apiA.Free(vaA), 0u);
        EXPECT_EQ(apiA.DeInitialize(), 0u);
    }
    EXPECT_EQ(FreeBytes(), kRegionSize);
    hosted::EndProcess(a);
    hosted::EndProcess(b);
}

// The key word is read and written as a 32-bit word: one that is not
// 4-aligned is refused before the driver is asked.
TEST_F(PoolApiTest, MisalignedKeyWordIsRefused)
{
    ASSERT_EQ(api_.Initialize(7), 0u);
    // The array is 4-aligned, so offsets 1 to 3 give every misaligned position of the key word.
    alignas(4) BYTE words[8] = {};
    for (DWORD offset : {1u, 2u, 3u}) {
        auto *key = reinterpret_cast<HpmShareKey *>(words + offset);
        DWORD pa = kMarker, isNew = kMarker;
        EXPECT_EQ(api_.AllocateShareBuffer(1, 0, key, &pa, &isNew), nullptr) << offset;
        EXPECT_EQ(pa, 0u);
        EXPECT_EQ(isNew, 0u);
        // All eight bytes are still 0, so a refused key word is neither read as a join nor written
        // back.
        EXPECT_EQ(std::count(words, words + sizeof words, 0), 8) << offset;
        EXPECT_EQ(FreeBytes(), kRegionSize) << offset;
    }
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

// The de-initialisation that closes the device gives the blocks back, so it
// first unmaps every buffer still allocated: no old pointer reaches the next
// owner's data.
TEST_F(PoolApiTest, LastDeInitializeUnmapsTheBuffersLeft)
{
    const size_t ranges = hosted::mmio::RangeCount();
    ASSERT_EQ(api_.Initialize(7), 0u);
    // The three buffers cover a plain buffer, an aligned buffer with properties, and one freed
    // before teardown.
    BYTE *buffers[] = {
        static_cast<BYTE *>(api_.AllocateBuffer(100, 0, nullptr)),
        static_cast<BYTE *>(api_.AllocateBufferEx(0x1000, 0x10000, 3, nullptr, nullptr, nullptr, nullptr)),
        static_cast<BYTE *>(api_.AllocateBuffer(0x3000, 0, nullptr)),
    };
    for (BYTE *va : buffers)
        ASSERT_NE(va, nullptr);
    ASSERT_EQ(api_.Free(buffers[2]), 0u);
    buffers[0][0] = 1;

    // A second Initialize raises the count to 2, so the first DeInitialize must leave the mappings
    // in place.
    ASSERT_EQ(api_.Initialize(7), DWORD(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(api_.DeInitialize(), 0u);
    uint32_t phys = 0;
    EXPECT_TRUE(hosted::mmio::VirtualToPhysical(buffers[0], &phys)) << "still initialised";
    // The closing DeInitialize unmaps both remaining buffers before the blocks go back, and
    // restores the range count and the free bytes.
    EXPECT_EQ(api_.DeInitialize(), 0u);
    for (BYTE *va : {buffers[0], buffers[1]})
        EXPECT_FALSE(hosted::mmio::VirtualToPhysical(va, &phys));
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
    EXPECT_EQ(FreeBytes(), kRegionSize);
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

// Each step of an allocation failing in turn: nothing is left behind and a
// new key that was handed out is taken back.
TEST_F(PoolApiTest, FailureAtEachStepLeavesNothingBehind)
{
    using hosted::mmio::VirtualCall;
    ASSERT_EQ(api_.Initialize(7), 0u);
    struct Step {
        const char *name;
        DWORD size;
        DWORD properties;
        std::function<void()> inject;
    };
    // The first step needs no injection, because 0x7FFFFFFF bytes cannot fit in the region. Each
    // other step fails one virtual memory call of the named kind: reserving, mapping or setting
    // attributes.
    const Step steps[] = {
        {"the driver has no room", 0x7FFFFFFF, 0, [] {}},
        {"no address range", 4096, 0, [] { hosted::mmio::FailNextVirtualCalls(VirtualCall::Alloc, 1); }},
        {"the mapping fails", 4096, 0, [] { hosted::mmio::FailNextVirtualCalls(VirtualCall::Copy, 1); }},
        {"the attributes fail", 4096, 3, [] { hosted::mmio::FailNextVirtualCalls(VirtualCall::SetAttributes, 1); }},
    };
    const size_t ranges = hosted::mmio::RangeCount();
    for (const Step &step : steps) {
        step.inject();
        HpmShareKey key = 0;
        DWORD pa = kMarker, allocated = kMarker, isNew = kMarker;
        // Every step asks for a new key (key 0) and presets all out-values. A failure must zero
        // every out-value and leave the key at 0.
        EXPECT_EQ(api_.AllocateBufferEx(step.size, 0, step.properties, &key, &pa, &allocated, &isNew), nullptr)
            << step.name;
        EXPECT_EQ(key, 0u) << step.name;
        EXPECT_EQ(pa, 0u) << step.name;
        EXPECT_EQ(allocated, 0u) << step.name;
        EXPECT_EQ(isNew, 0u) << step.name;
        EXPECT_EQ(FreeBytes(), kRegionSize) << step.name;
        EXPECT_EQ(hosted::mmio::RangeCount(), ranges) << step.name;
        EXPECT_EQ(api_.GetAllocatedSize(), 0u) << step.name;
    }
    // Key 1 is free again.
    HpmShareKey key = 0;
    PVOID va = api_.AllocateShareBuffer(1, 0, &key, nullptr, nullptr);
    EXPECT_NE(va, nullptr);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(api_.Free(va), 0u);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

// The last two steps: the process's table full, then the driver's slots.
TEST_F(PoolApiTest, FullTablesFailTheLastSteps)
{
    hosted::Process &full = hosted::CreateProcess(u"full.exe");
    {
        hosted::ProcessScope in(full);
        Api api = LoadApi();
        ASSERT_EQ(api.Initialize(1), 0u);
        // 8192 zero-size buffers fill this process's table. The next allocation fails before the
        // driver is asked, leaving free bytes and ranges as they were.
        for (DWORD i = 0; i < 8192; ++i)
            ASSERT_NE(api.AllocateBuffer(0, 0, nullptr), nullptr) << i;
        const size_t ranges = hosted::mmio::RangeCount();
        const DWORD freeBytes = FreeBytes();
        EXPECT_EQ(api.AllocateBuffer(0, 0, nullptr), nullptr) << "no free record";
        EXPECT_EQ(FreeBytes(), freeBytes);
        EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
    }
    // The driver's 8192 slots are all this process's now.
    ASSERT_EQ(api_.Initialize(7), 0u);
    const size_t ranges = hosted::mmio::RangeCount();
    const DWORD freeBytes = FreeBytes();
    // The driver's slots are all held by the other process, so this process fails at the driver's
    // step even with its own table empty.
    EXPECT_EQ(api_.AllocateBuffer(0, 0, nullptr), nullptr) << "no free slot in the driver";
    EXPECT_EQ(FreeBytes(), freeBytes);
    EXPECT_EQ(hosted::mmio::RangeCount(), ranges);
    EXPECT_EQ(api_.GetAllocatedSize(), 0u);

    // Its end gives every block and slot back.
    hosted::EndProcess(full);
    EXPECT_EQ(FreeBytes(), kRegionSize);
    PVOID va = api_.AllocateBuffer(0, 0, nullptr);
    EXPECT_NE(va, nullptr);
    EXPECT_EQ(api_.Free(va), 0u);
    EXPECT_EQ(api_.DeInitialize(), 0u);
}

} // namespace
