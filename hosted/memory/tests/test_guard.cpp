// Conformance tests of guarded access: probes, CeSafeCopyMemory and the caller-buffer checks.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace {

// Two pages: the first read-write, the second with no access, so a range
// can run from good memory into a fault.
struct Fence {
    // Maps two read-write pages and then revokes all access to the second one. A separate
    // read-only page is mapped for write checks.
    Fence()
    {
        base = static_cast<BYTE *>(mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + 0x1000, 0x1000, PROT_NONE);
        readOnly = static_cast<BYTE *>(mmap(nullptr, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Fence()
    {
        munmap(base, 0x2000);
        munmap(readOnly, 0x1000);
    }
    // `good()` is the start of the read-write page; `bad()` is the first byte of the no-access
    // page.
    BYTE *good() { return base; }
    BYTE *bad() { return base + 0x1000; }
    // For example, a range of 8 bytes from `edge()` covers 4 readable bytes and then 4 bytes in
    // the no-access page.
    BYTE *edge() { return base + 0x1000 - 4; } // 4 good bytes, then the fault
    BYTE *base;
    BYTE *readOnly;
};

} // namespace

// Each case gives the expected read and write answers for one range. The last two show that a null
// pointer fails for a length of 1 but succeeds for a length of 0.
TEST(Guard, ProbesAnswerPerPage)
{
    Fence f;
    struct Case {
        const char *what;
        void *p;
        size_t n;
        bool canRead, canWrite;
    } cases[] = {
        {"read-write page", f.good(), 0x1000, true, true},
        {"no-access page", f.bad(), 1, false, false},
        {"runs into no access", f.edge(), 8, false, false},
        {"stops before it", f.edge(), 4, true, true},
        {"read-only page", f.readOnly, 16, true, false},
        {"NULL", nullptr, 1, false, false},
        {"zero length anywhere", nullptr, 0, true, true},
    };
    // Each failing case is labelled with its `what` text, so a failure names the range that gave
    // the wrong answer.
    for (const Case &c : cases) {
        EXPECT_EQ(hosted::CanRead(c.p, c.n), c.canRead) << c.what;
        EXPECT_EQ(hosted::CanWrite(c.p, c.n), c.canWrite) << c.what;
    }
    // A known byte is planted before the write probe; reading it back afterwards shows the probe
    // did not rewrite the page.
    f.good()[0] = 0x3C;
    hosted::CanWrite(f.good(), 1);
    EXPECT_EQ(f.good()[0], 0x3C) << "a write probe keeps the contents";
}

// A write probe checks the pages' rights and touches no byte: memory the
// caller does not own stays as it is, and a concurrent writer's update
// cannot be undone.  Pages never touched stay out of memory.
TEST(Guard, AWriteProbeTouchesNoByte)
{
    constexpr size_t kPages = 3;
    // Fresh anonymous pages are never touched before the probes run, so the residency check below
    // can see whether a probe faulted any of them in.
    auto *fresh = static_cast<BYTE *>(
        mmap(nullptr, kPages * 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(fresh, MAP_FAILED);
    EXPECT_TRUE(hosted::CanWrite(fresh, kPages * 0x1000));
    // The range starts at 0x1FFF and covers 2 bytes, so it straddles the boundary between the
    // second and third pages.
    EXPECT_TRUE(hosted::CanWrite(fresh + 0x1FFF, 2));
    // The array is preset to 1, so a page still counts as resident if `mincore` left its entry
    // unset. Bit 0 is the residency bit.
    unsigned char resident[kPages] = {1, 1, 1};
    ASSERT_EQ(mincore(fresh, kPages * 0x1000, resident), 0);
    for (size_t i = 0; i < kPages; ++i)
        EXPECT_EQ(resident[i] & 1, 0) << "page " << i;
    munmap(fresh, kPages * 0x1000);

    // A stack variable and a heap buffer, which the caller does own, must also pass the write
    // probe.
    DWORD local = 0; // the caller's own stack
    EXPECT_TRUE(hosted::CanWrite(&local, sizeof local));
    std::vector<BYTE> heap(100);
    EXPECT_TRUE(hosted::CanWrite(heap.data(), heap.size()));
}

TEST(Guard, CeSafeCopyMemoryReportsFaults)
{
    Fence f;
    BYTE dst[16];
    // The destination is filled with 0xbd so that any byte a failed copy wrote would show up.
    std::memset(dst, 0xbd, sizeof dst);
    std::memcpy(f.good(), "0123456789abcdef", 16);
    EXPECT_TRUE(CeSafeCopyMemory(dst, f.good(), 16));
    EXPECT_EQ(std::memcmp(dst, "0123456789abcdef", 16), 0);

    std::memset(dst, 0xbd, sizeof dst);
    EXPECT_FALSE(CeSafeCopyMemory(dst, f.bad(), 4)) << "unreadable source";
    // An unreadable source leaves the destination's first byte untouched, so the call did not copy
    // part of the data before failing.
    EXPECT_EQ(dst[0], 0xbd);
    // A null source, a destination with no access, a read-only destination and a source that runs
    // from good memory into the fault all fail.
    EXPECT_FALSE(CeSafeCopyMemory(dst, nullptr, 4)) << "NULL source";
    EXPECT_FALSE(CeSafeCopyMemory(f.bad(), dst, 4)) << "unwritable destination";
    EXPECT_FALSE(CeSafeCopyMemory(f.readOnly, dst, 4)) << "read-only destination";
    EXPECT_FALSE(CeSafeCopyMemory(dst, f.edge(), 8)) << "source runs into a fault";
    // A copy of zero bytes succeeds even with null pointers on both sides.
    EXPECT_TRUE(CeSafeCopyMemory(nullptr, nullptr, 0)) << "nothing to copy";
}

// Each case gives a buffer, a size and an argument descriptor. Input descriptors need only read
// access, while output and in-out descriptors need write access. An unknown descriptor and a plain
// DWORD descriptor are rejected as invalid arguments.
TEST(CallerBuffer, ChecksTheAccessTheDescriptorAsks)
{
    Fence f;
    struct Case {
        const char *what;
        void *src;
        DWORD size, descriptor;
        HRESULT hr;
    } cases[] = {
        {"input from read-write", f.good(), 64, ARG_I_PTR, S_OK},
        {"input from read-only", f.readOnly, 64, ARG_I_PTR, S_OK},
        {"output to read-only", f.readOnly, 64, ARG_O_PTR, E_ACCESSDENIED},
        {"in-out to read-only", f.readOnly, 64, ARG_IO_PTR, E_ACCESSDENIED},
        {"I/O DWORD descriptor (8) on read-write", f.good(), 64, ARG_IO_PDW, S_OK},
        {"input running into no access", f.edge(), 8, ARG_I_PTR, E_ACCESSDENIED},
        {"output to no access", f.bad(), 4, ARG_O_PTR, E_ACCESSDENIED},
        {"unknown descriptor", f.good(), 4, 10, E_INVALIDARG},
        {"a plain DWORD is no buffer", f.good(), 4, ARG_DW, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        // The output is preset to a sentinel so the test can tell whether a failing call wrote it.
        void *dest = reinterpret_cast<void *>(0xbdbdbdbd);
        // `FALSE` here means no duplicate is forced, so on success the caller's own buffer is
        // handed back rather than a copy.
        HRESULT hr = CeOpenCallerBuffer(&dest, c.src, c.size, c.descriptor, FALSE);
        EXPECT_EQ(hr, c.hr) << c.what << std::hex << " got 0x" << hr;
        if (hr == S_OK) {
            EXPECT_EQ(dest, c.src) << c.what << ": the caller's own buffer is used";
            // Every successful open is closed with the same source, size and descriptor that
            // opened it.
            EXPECT_EQ(CeCloseCallerBuffer(dest, c.src, c.size, c.descriptor), S_OK) << c.what;
        } else {
            EXPECT_EQ(dest, reinterpret_cast<void *>(0xbdbdbdbd)) << c.what << ": untouched on failure";
        }
    }
}

TEST(CallerBuffer, NullArguments)
{
    void *dest = reinterpret_cast<void *>(0xbdbdbdbd);
    // A null source is accepted and opens as null rather than being rejected.
    EXPECT_EQ(CeOpenCallerBuffer(&dest, nullptr, 16, ARG_I_PTR, FALSE), S_OK);
    EXPECT_EQ(dest, nullptr) << "a NULL source opens as NULL";
    BYTE buffer[4];
    // A null output pointer leaves nowhere to put the result, so the call is rejected as an
    // invalid argument.
    EXPECT_EQ(CeOpenCallerBuffer(nullptr, buffer, 4, ARG_I_PTR, FALSE), E_INVALIDARG);
}

// With a forced duplicate, input descriptors copy the caller's bytes in at open. Output
// descriptors copy the duplicate back at close. In-out descriptors do both.
TEST(CallerBuffer, DuplicatesAreCopiedInAndBack)
{
    BYTE caller[8];
    std::memcpy(caller, "ABCDEFGH", 8);
    struct Case {
        DWORD descriptor;
        bool copiedIn, copiedBack;
    } cases[] = {
        {ARG_I_PTR, true, false},
        {ARG_O_PTR, false, true},
        {ARG_IO_PTR, true, true},
    };
    for (const Case &c : cases) {
        // The caller's bytes are reset each round, so one case's copy-back cannot leak into the
        // next.
        std::memcpy(caller, "ABCDEFGH", 8);
        void *dest = nullptr;
        // `TRUE` forces a private duplicate for each descriptor.
        ASSERT_EQ(CeOpenCallerBuffer(&dest, caller, 8, c.descriptor, TRUE), S_OK);
        ASSERT_NE(dest, nullptr);
        EXPECT_NE(dest, static_cast<void *>(caller)) << "a private copy";
        EXPECT_EQ(std::memcmp(dest, "ABCDEFGH", 8) == 0, c.copiedIn) << c.descriptor;
        // The duplicate is overwritten, so whether these bytes reach the caller shows whether a
        // copy-back happens at close.
        std::memcpy(dest, "abcdefgh", 8);
        EXPECT_EQ(caller[0], 'A') << "the caller sees nothing before the close";
        // Closing with a pointer that was not handed out for this source fails.
        EXPECT_EQ(CeCloseCallerBuffer(caller + 1, caller, 8, c.descriptor), E_INVALIDARG);
        // The earlier close with a wrong pointer did not end the duplicate, so the close with the
        // right pointer still succeeds.
        EXPECT_EQ(CeCloseCallerBuffer(dest, caller, 8, c.descriptor), S_OK);
        EXPECT_EQ(std::memcmp(caller, c.copiedBack ? "abcdefgh" : "ABCDEFGH", 8), 0) << c.descriptor;
        // After a successful close the pointer is no longer recognised, so closing it a second
        // time fails.
        EXPECT_EQ(CeCloseCallerBuffer(dest, caller, 8, c.descriptor), E_INVALIDARG) << "closed already";
    }
}
