// The boot-argument record (KernelIoControl 0x01013E80): the 4096 bytes the boot loader hands the kernel, copied out whole.
#include <windows.h>

#include <hosted/guard.h>
#include <hosted/oal.h>

#include <algorithm>
#include <mutex>

namespace hosted::oal {

namespace {

struct Record {
    std::mutex lock;
    // Starts as DefaultBootArgs; SetBootArgs writes into it without resizing, so it always holds
    // kBootArgsSize bytes.
    std::vector<BYTE> bytes = DefaultBootArgs();
};

Record &R()
{
    static Record *record = new Record;
    return *record;
}

// Output: the whole record; a smaller buffer gets nothing.
BOOL BootArgsIoctl(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned)
{
    // A short buffer fails before any byte is written.
    if (!out || outSize < kBootArgsSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::lock_guard lock(R().lock);
    if (!SafeCopy(out, R().bytes.data(), kBootArgsSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (returned)
        *returned = kBootArgsSize;
    return TRUE;
}

// Runs during static initialization, so the handler is registered as soon as this library is
// loaded.
const bool g_registered = [] {
    RegisterIoctl(kIoctlBootArgs, BootArgsIoctl);
    return true;
}();

} // namespace

std::vector<BYTE> DefaultBootArgs()
{
    std::vector<BYTE> record(kBootArgsSize, 0);
    record[136] = 1;
    return record;
}

void SetBootArgs(const std::vector<BYTE> &record)
{
    std::lock_guard lock(R().lock);
    std::fill(R().bytes.begin(), R().bytes.end(), 0);
    // A shorter record leaves the rest zero and a longer one is cut: a 10-byte record sets offsets
    // 0 to 9 only.
    std::copy_n(record.begin(), std::min<size_t>(record.size(), kBootArgsSize), R().bytes.begin());
}

void SetBootArgWord(DWORD offset, DWORD value)
{
    std::lock_guard lock(R().lock);
    // A word must fit wholly in the record. The value is stored low byte first, so 0x11223344 at
    // offset 8 puts 0x44 at offset 8 and 0x11 at offset 11.
    if (offset > kBootArgsSize - 4)
        return;
    for (int i = 0; i < 4; ++i)
        R().bytes[offset + i] = BYTE(value >> (8 * i));
}

} // namespace hosted::oal
