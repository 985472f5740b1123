// Message log: the per-process logger, loggee registration, levels and recording into the rings.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/process.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "msglog.h"
#include "soctimer.h"

namespace {

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

// Shared-ring entries when "LogEntryNumber" is absent, 0 or not a DWORD, and
// the most it may ask for (5 MiB of device entries).
constexpr DWORD kDefaultRingEntries = 8192;
constexpr DWORD kMaxRingEntries = 163840;

// The log's time base: counter 1 of the SoC timer, 32768 counts per second.
constexpr DWORD kTimestampCounter = 1;

// A caller's text is read in chunks that never cross a page boundary, so a
// chunk fails only when the text itself runs into an unreadable page.
constexpr uintptr_t kProbePage = 4096;
constexpr size_t kTextChunkUnits = 64;

hosted::ProcessLocal<Logger> g_logger;

DWORD ReadRingEntries()
{
    DWORD entries = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOCBASE_REG_KEY, 0, 0, &key) == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        DWORD value = 0;
        DWORD bytes = sizeof(value);
        if (RegQueryValueExW(key, SOCBASE_REG_LOGENTRIES, nullptr, &type,
                             reinterpret_cast<BYTE *>(&value), &bytes) == ERROR_SUCCESS &&
            type == REG_DWORD && bytes == sizeof(value))
            entries = value;
        RegCloseKey(key);
    }
    if (entries == 0)
        return kDefaultRingEntries;
    return entries > kMaxRingEntries ? kMaxRingEntries : entries;
}

// ---------------------------------------------------------------------------
// Reading the caller's table
// ---------------------------------------------------------------------------

// Copies a caller's zero-terminated text under guarded reads; false for a
// NULL or unreadable text.
bool ReadCallerText(const WCHAR *text, std::u16string &out)
{
    out.clear();
    if (!text)
        return false;
    const BYTE *at = reinterpret_cast<const BYTE *>(text);
    WCHAR chunk[kTextChunkUnits];
    for (;;) {
        // Up to the end of the page, at least one unit.
        size_t units = (kProbePage - reinterpret_cast<uintptr_t>(at) % kProbePage) / sizeof(WCHAR);
        if (units == 0)
            units = 1;
        if (units > kTextChunkUnits)
            units = kTextChunkUnits;
        if (!CeSafeCopyMemory(chunk, at, static_cast<DWORD>(units * sizeof(WCHAR))))
            return false;
        for (size_t i = 0; i < units; ++i) {
            if (chunk[i] == 0)
                return true;
            out.push_back(chunk[i]);
        }
        at += units * sizeof(WCHAR);
    }
}

// Adds one table row to the loggee's messages.  A row fails when it cannot
// be read, its text cannot be read, or its id already has a text.
bool AddMessage(Loggee &loggee, const MessageTableEntry *entry)
{
    MessageTableEntry row;
    if (!CeSafeCopyMemory(&row, entry, sizeof(row))) {
        SetLastError(ERROR_NOACCESS);
        return false;
    }
    std::u16string text;
    if (!ReadCallerText(row.text, text)) {
        SetLastError(ERROR_NOACCESS);
        return false;
    }
    MessageText &slot = loggee.messages[row.id];
    if (!slot.text.empty()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    slot.text = std::move(text);
    slot.attr = row.attr;
    return true;
}

// A new loggee with its table and ring, or NULL; the caller holds the
// logger's lock.
Loggee *CreateLoggee(Logger &logger, std::u16string name, DWORD count,
                     const MessageTableEntry *table, DWORD flags, DWORD privateCount)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto loggee = std::make_unique<Loggee>(&logger, flags);
    loggee->name = name;
    for (DWORD i = 0; i < count; ++i) {
        if (!AddMessage(*loggee, &table[i]))
            return nullptr;
    }
    if (flags & LOGGEE_PRIVATE_RING) {
        // A silent loggee records nothing, so it gets no ring; a count of 0
        // gives a ring of no entries, which records nothing either.
        if (!(flags & LOGGEE_SILENT) && privateCount) {
            loggee->privateRing = AllocateRing(privateCount);
            if (!loggee->privateRing) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            loggee->privateCount = privateCount;
        }
    } else if (!logger.ring.load()) {
        // Without the shared ring entries are dropped; registration goes on.
        logger.ring.store(AllocateRing(logger.count));
    }
    logger.loggees[name] = loggee.get();
    loggee->refcount = 1;
    return loggee.release();
}

Loggee *Register(const WCHAR *name, DWORD count, const MessageTableEntry *table, DWORD flags,
                 DWORD privateCount)
{
    std::u16string key;
    if (!ReadCallerText(name, key)) {
        SetLastError(ERROR_NOACCESS);
        return nullptr;
    }
    Logger &logger = TheLogger();
    LockHold hold(&logger.lock);
    auto found = logger.loggees.find(key);
    if (found == logger.loggees.end())
        return CreateLoggee(logger, std::move(key), count, table, flags, privateCount);

    // The name is known: only the refcount moves, and with
    // LOGGEE_MERGE_TABLE the new texts are added where an id has none.
    Loggee *loggee = found->second;
    if (flags & LOGGEE_MERGE_TABLE) {
        for (DWORD i = 0; i < count; ++i) {
            try {
                AddMessage(*loggee, &table[i]);
            } catch (const std::bad_alloc &) {
                // Like any other row that fails, it is left out.
            }
        }
    }
    ++loggee->refcount;
    return loggee;
}

} // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

Loggee::Loggee(Logger *owner_, DWORD flags_)
    : signature(kLoggeeSignature), owner(owner_), flags(flags_)
{
    InitializeCriticalSection(&lock);
}

Loggee::~Loggee()
{
    signature = 0;
    FreeRing(privateRing);
    DeleteCriticalSection(&lock);
}

// Made once per process, on the first registration (ProcessLocal makes it
// under its own lock, so threads whose first calls overlap get one logger).
Logger::Logger() : count(ReadRingEntries())
{
    InitializeCriticalSection(&lock);
}

// Runs when the process's library data is dropped: every loggee still
// registered goes with the shared ring.
Logger::~Logger()
{
    for (auto &entry : loggees)
        delete entry.second;
    loggees.clear();
    FreeRing(ring.load());
    DeleteCriticalSection(&lock);
}

bool Logger::Owns(const Loggee *loggee) const
{
    for (const auto &entry : loggees) {
        if (entry.second == loggee)
            return true;
    }
    return false;
}

Logger &TheLogger()
{
    return g_logger.Get();
}

RingView RingOf(Loggee *loggee)
{
    if (loggee->flags & LOGGEE_PRIVATE_RING)
        return {loggee->privateRing, loggee->privateCount, &loggee->lock, &loggee->privateIndex};
    Logger *logger = loggee->owner;
    LogEntry *shared = logger->ring.load();
    return {shared, shared ? logger->count : 0, &logger->lock, &logger->index};
}

bool IsLoggeeHandle(const Loggee *loggee)
{
    // No loggee lives at a misaligned address, and such a pointer must not
    // be used as one.
    if (!loggee || reinterpret_cast<uintptr_t>(loggee) % alignof(Loggee) != 0)
        return false;
    alignas(Loggee) BYTE probe[sizeof(Loggee)];
    if (!CeSafeCopyMemory(probe, loggee, sizeof(Loggee)))
        return false;
    return loggee->signature == kLoggeeSignature;
}

LogEntry *AllocateRing(DWORD count)
{
    return static_cast<LogEntry *>(std::calloc(count, sizeof(LogEntry)));
}

void FreeRing(LogEntry *ring)
{
    std::free(ring);
}

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

SOCBASE_API Loggee *PXA_CTX_RegisterLoggee(const WCHAR *name, DWORD count,
                                           const MessageTableEntry *table, DWORD flags,
                                           DWORD privateCount)
{
    if (!name || (count && !table)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return Register(name, count, table, flags, privateCount);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

SOCBASE_API void PXA_CTX_DeRegisterLoggee(Loggee *loggee)
{
    if (!IsLoggeeHandle(loggee))
        return;
    // The loggee stays registered and usable until a print reaps it.
    LockHold hold(&loggee->owner->lock);
    if (loggee->refcount > 0)
        --loggee->refcount;
}

SOCBASE_API void PXA_CTX_SetLogLevel(Loggee *loggee, DWORD level)
{
    if (!IsLoggeeHandle(loggee))
        return;
    loggee->level.store(static_cast<WORD>(level), std::memory_order_relaxed);
}

SOCBASE_API void PXA_CTX_LogMessage(Loggee *loggee, DWORD level, DWORD a, DWORD b, DWORD p1,
                                    DWORD p2, DWORD p3, DWORD p4)
{
    if (!IsLoggeeHandle(loggee))
        return;
    if (level > loggee->level.load(std::memory_order_relaxed) || (loggee->flags & LOGGEE_SILENT))
        return;
    RingView ring = RingOf(loggee);
    if (!ring.slots || ring.count == 0)
        return;

    LockHold hold(ring.lock);
    DWORD i = *ring.index < ring.count ? *ring.index : 0;
    // A full ring overwrites its oldest entry, the one at the write index.
    ring.slots[i] = LogEntry{
        .loggee = loggee,
        .ticks = SocTimer_ReadCounter(kTimestampCounter),
        .threadId = GetCurrentThreadId(),
        .code = (b & 0xFFFF) << 16 | (a & 0xFFFF),
        .p1 = p1,
        .p2 = p2,
        .p3 = p3,
        .p4 = p4,
    };
    *ring.index = i + 1 == ring.count ? 0 : i + 1;
}
