// Message log: consuming a ring to the debug output, and reaping deregistered loggees.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "msglog.h"

namespace {

// What a shared-ring entry names once its loggee is destroyed (only compared,
// never read): the slot stays in use and prints as a removed loggee's, and a
// loggee made later at the same address cannot claim it.
alignas(Loggee) char g_removedLoggee;

// Counter 1 counts 32768 per second: milliseconds = ticks * 125 / 4096.
DWORD TicksToMs(DWORD ticks)
{
    return static_cast<DWORD>(static_cast<uint64_t>(ticks) * 125 / 4096);
}

// Writes one consumed entry as a debug line: the loggee, the time, the
// thread, the message ids, the text of the first id and the four arguments.
// The caller holds the logger's lock, which keeps loggees and texts alive.
void Render(const Logger &logger, const LogEntry &entry)
{
    const DWORD a = entry.code & 0xFFFF;
    const DWORD b = entry.code >> 16;
    const WCHAR *name = TEXT("(removed loggee)");
    const WCHAR *text = TEXT("(no text)");
    if (logger.Owns(entry.loggee)) {
        name = entry.loggee->name.c_str();
        auto found = entry.loggee->messages.find(static_cast<WORD>(a));
        if (found != entry.loggee->messages.end())
            text = found->second.text.c_str();
    }
    NKDbgPrintfW(TEXT("%s: %u ms, thread 0x%08X, message %u/%u: %s [0x%X, 0x%X, 0x%X, 0x%X]\r\n"),
                 name, TicksToMs(entry.ticks), entry.threadId, a, b, text, entry.p1, entry.p2,
                 entry.p3, entry.p4);
}

// Takes every entry out of the ring in one hold of its lock, oldest (the
// write index) first, clearing the slots, and renders them.  The shared ring
// holds every loggee's entries, and all of them are consumed.  Entries
// recorded while the print renders stay for the next print: none of them can
// take the slot of an entry not rendered yet.  Rendering needs the logger's
// lock, which is the shared ring's own; for a private ring it is taken after
// the ring's lock is released, so no path holds both.  When the copy cannot
// be had, the entries stay in the ring.
void ConsumeRing(Logger &logger, const RingView &ring)
{
    std::unique_ptr<LogEntry[]> taken(new (std::nothrow) LogEntry[ring.count]);
    if (!taken)
        return;
    std::optional<LockHold> hold(std::in_place, ring.lock);
    const DWORD start = *ring.index < ring.count ? *ring.index : 0;
    DWORD count = 0;
    for (DWORD visited = 0; visited < ring.count; ++visited) {
        uint64_t at = static_cast<uint64_t>(start) + visited;
        LogEntry &slot = ring.slots[at < ring.count ? at : at - ring.count];
        if (slot.loggee) {
            taken[count++] = slot;
            slot = LogEntry{};
        }
    }
    if (ring.lock != &logger.lock) {
        hold.reset();
        hold.emplace(&logger.lock);
    }
    for (DWORD i = 0; i < count; ++i)
        Render(logger, taken[i]);
}

// Points the shared ring's entries of a loggee about to be destroyed at the
// removed mark; the caller holds the logger's lock, which guards the ring.
void ForgetSharedEntries(Logger &logger, const Loggee *loggee)
{
    LogEntry *ring = logger.ring.load();
    if (!ring || (loggee->flags & LOGGEE_PRIVATE_RING))
        return;
    for (DWORD i = 0; i < logger.count; ++i) {
        if (ring[i].loggee == loggee)
            ring[i].loggee = reinterpret_cast<Loggee *>(&g_removedLoggee);
    }
}

// Destroys every loggee whose registrations have all been undone.  Its
// entries left in the shared ring (a private ring's print consumes only its
// own) stay there, marked as a removed loggee's.
void Reap(Logger &logger)
{
    LockHold hold(&logger.lock);
    for (auto it = logger.loggees.begin(); it != logger.loggees.end();) {
        if (it->second->refcount == 0) {
            ForgetSharedEntries(logger, it->second);
            delete it->second;
            it = logger.loggees.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

SOCBASE_API void PXA_CTX_PrintMyMessages(Loggee *loggee)
{
    if (!IsLoggeeHandle(loggee) || (loggee->flags & LOGGEE_SILENT))
        return;
    Logger &logger = *loggee->owner;
    RingView ring = RingOf(loggee);
    if (!ring.slots || ring.count == 0)
        return;
    ConsumeRing(logger, ring);
    // This may destroy the caller's own loggee; its handle is then invalid.
    Reap(logger);
}
