// Guarded access: probes and copies through the host's process-memory calls, CeSafeCopyMemory and the caller-buffer checks.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/guard.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace hosted {

namespace {

constexpr uintptr_t kProbePage = 0x1000;
constexpr size_t kIovBatch = 256; // well under IOV_MAX

// Our own process id, asked of the system once and again in the child of a
// fork (0: not known yet).
std::atomic<pid_t> g_ownPid{0};

pid_t OwnPid()
{
    pid_t pid = g_ownPid.load(std::memory_order_relaxed);
    if (pid)
        return pid;
    static const int forgetInChild =
        pthread_atfork(nullptr, nullptr, [] { g_ownPid.store(0, std::memory_order_relaxed); });
    (void)forgetInChild;
    pid = getpid();
    g_ownPid.store(pid, std::memory_order_relaxed);
    return pid;
}

// Copies through the kernel between two ranges of our own process: the
// kernel reports EFAULT for an unmapped or no-access page on either side
// instead of delivering a fault.
bool KernelCopy(const struct iovec *local, const struct iovec *remote, size_t count, size_t total)
{
    ssize_t done = process_vm_readv(OwnPid(), local, count, remote, count, 0);
    return done >= 0 && size_t(done) == total;
}

// Reads one byte of every page of [p, p + n) into a scratch buffer (access
// rights are per page, so these bytes answer for the whole range).  The
// pages go to the kernel in batches as they are reached, so a long range
// costs no list of its pages.
bool ProbeRead(const void *p, size_t n)
{
    if (n == 0)
        return true;
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + n - 1;
    if (last < reinterpret_cast<uintptr_t>(p))
        return false;
    uint8_t scratch[kIovBatch];
    iovec local[kIovBatch], remote[kIovBatch];
    uintptr_t byte = reinterpret_cast<uintptr_t>(p);
    for (bool more = true; more;) {
        size_t count = 0;
        while (more && count < kIovBatch) {
            remote[count] = {reinterpret_cast<void *>(byte), 1};
            local[count] = {&scratch[count], 1};
            ++count;
            uintptr_t next = (byte & ~(kProbePage - 1)) + kProbePage;
            more = next != 0 && next <= last;
            byte = next;
        }
        if (!KernelCopy(local, remote, count, count))
            return false;
    }
    return true;
}

// The calling thread's stack: [low, high).  Found once per thread.
struct StackRange {
    uintptr_t low = 0;
    uintptr_t high = 0;
};

StackRange ThisStack()
{
    thread_local StackRange range = [] {
        StackRange r;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &base, &size) == 0) {
                r.low = reinterpret_cast<uintptr_t>(base);
                r.high = r.low + size;
            }
            pthread_attr_destroy(&attr);
        }
        return r;
    }();
    return range;
}

// Is every byte of [first, last] in a mapping the process may write?  Reads
// the process's memory map, which lists mappings in address order, only up
// to the range.
bool MappedWritable(uintptr_t first, uintptr_t last)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A line is at most a path (4096) and its fields.
    char buf[16384];
    size_t have = 0;
    uintptr_t from = first; // the first byte not yet found writable
    bool answer = false, done = false;
    while (!done) {
        ssize_t got = read(fd, buf + have, sizeof buf - have);
        if (got <= 0)
            break;
        have += size_t(got);
        char *line = buf;
        char *end = buf + have;
        for (char *nl; !done && (nl = static_cast<char *>(std::memchr(line, '\n', size_t(end - line))));
             line = nl + 1) {
            *nl = '\0';
            unsigned long start = 0, stop = 0;
            char perms[5] = {};
            if (std::sscanf(line, "%lx-%lx %4s", &start, &stop, perms) != 3)
                continue;
            if (stop <= from)
                continue;
            if (start > from || perms[1] != 'w') {
                done = true; // a gap or a page without write access
            } else if (stop - 1 >= last) {
                answer = done = true;
            } else {
                from = stop;
            }
        }
        have = size_t(end - line);
        std::memmove(buf, line, have);
        if (have == sizeof buf)
            break; // no line is that long
    }
    close(fd);
    return answer;
}

} // namespace

bool CanRead(const void *p, size_t n)
{
    return ProbeRead(p, n);
}

// Checks the rights of the pages without touching them: a probe that wrote
// could land on memory the caller does not own or undo a concurrent write.
bool CanWrite(void *p, size_t n)
{
    if (n == 0)
        return true;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p);
    const uintptr_t last = first + n - 1;
    if (last < first)
        return false;
    // The live part of the calling thread's own stack is writable: the
    // common case of a caller's local, answered without the memory map.
    StackRange stack = ThisStack();
    const auto live = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (first >= live && first >= stack.low && last < stack.high)
        return true;
    return MappedWritable(first, last);
}

bool SafeCopy(void *dst, const void *src, size_t n)
{
    if (n == 0)
        return true;
    iovec local{dst, n};
    iovec remote{const_cast<void *>(src), n};
    return KernelCopy(&local, &remote, 1, n);
}

} // namespace hosted

using namespace hosted;

extern "C" BOOL CeSafeCopyMemory(LPVOID pDst, LPCVOID pSrc, DWORD cbSize)
{
    return SafeCopy(pDst, pSrc, cbSize) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Caller buffers
// ---------------------------------------------------------------------------

namespace {

struct Access {
    bool valid;
    bool read;
    bool write;
};

Access AccessOf(DWORD descriptor)
{
    switch (descriptor) {
    case ARG_I_PTR:
    case ARG_I_WSTR:
    case ARG_I_ASTR:
        return {true, true, false};
    case ARG_O_PTR:
    case ARG_O_PDW:
    case ARG_O_PI64:
        return {true, false, true};
    case ARG_IO_PTR:
    case ARG_IO_PDW:
    case ARG_IO_PI64:
        return {true, true, true};
    default:
        return {false, false, false};
    }
}

// Private copies handed out by CeOpenCallerBuffer: copy -> caller's buffer.
struct Duplicates {
    std::mutex mutex;
    std::map<void *, void *> sourceOf;
};

Duplicates &Dups()
{
    static Duplicates *d = new Duplicates;
    return *d;
}

} // namespace

extern "C" HRESULT CeOpenCallerBuffer(PVOID *ppDestMarshalled, PVOID pSrcUnmarshalled, DWORD cbSrc,
                                      DWORD ArgumentDescriptor, BOOL ForceDuplicate)
{
    Access access = AccessOf(ArgumentDescriptor);
    if (!ppDestMarshalled || !access.valid)
        return E_INVALIDARG;
    if (!pSrcUnmarshalled) {
        *ppDestMarshalled = nullptr;
        return S_OK;
    }
    if ((access.read && !CanRead(pSrcUnmarshalled, cbSrc)) ||
        (access.write && !CanWrite(pSrcUnmarshalled, cbSrc)))
        return E_ACCESSDENIED;
    if (!ForceDuplicate || cbSrc == 0) {
        *ppDestMarshalled = pSrcUnmarshalled;
        return S_OK;
    }
    void *copy = std::malloc(cbSrc);
    if (!copy)
        return E_OUTOFMEMORY;
    if (access.read)
        std::memcpy(copy, pSrcUnmarshalled, cbSrc);
    else
        std::memset(copy, 0, cbSrc);
    {
        std::lock_guard lock(Dups().mutex);
        Dups().sourceOf[copy] = pSrcUnmarshalled;
    }
    *ppDestMarshalled = copy;
    return S_OK;
}

extern "C" HRESULT CeCloseCallerBuffer(PVOID pDestMarshalled, PVOID pSrcUnmarshalled, DWORD cbSrc,
                                       DWORD ArgumentDescriptor)
{
    Access access = AccessOf(ArgumentDescriptor);
    if (!access.valid)
        return E_INVALIDARG;
    if (pDestMarshalled == pSrcUnmarshalled)
        return S_OK; // the caller's own buffer was used: nothing to undo
    {
        std::lock_guard lock(Dups().mutex);
        auto it = Dups().sourceOf.find(pDestMarshalled);
        if (it == Dups().sourceOf.end() || it->second != pSrcUnmarshalled)
            return E_INVALIDARG;
        Dups().sourceOf.erase(it);
    }
    HRESULT hr = S_OK;
    if (access.write && !SafeCopy(pSrcUnmarshalled, pDestMarshalled, cbSrc))
        hr = E_ACCESSDENIED;
    std::free(pDestMarshalled);
    return hr;
}
