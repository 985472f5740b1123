// Message log: consuming a ring to the debug output, and reaping deregistered loggees.
#include <windows.h>

#include <cstdint>

#include "msglog.h"

namespace {

// Entries taken out of a ring per hold of its lock, so recorders wait for at
// most one batch.
constexpr DWORD kPrintBatch = 64;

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

// Visits every slot once, oldest (the write index) first, and renders and
// clears each one in use.  The shared ring holds every loggee's entries, and
// all of them are consumed.
void ConsumeRing(Logger &logger, const RingView &ring)
{
    LogEntry batch[kPrintBatch];
    DWORD start = 0;
    DWORD visited = 0;
    while (visited < ring.count) {
        DWORD taken = 0;
        {
            LockHold hold(ring.lock);
            if (visited == 0)
                start = *ring.index < ring.count ? *ring.index : 0;
            while (visited < ring.count && taken < kPrintBatch) {
                uint64_t at = static_cast<uint64_t>(start) + visited++;
                LogEntry &slot = ring.slots[at < ring.count ? at : at - ring.count];
                if (slot.loggee) {
                    batch[taken++] = slot;
                    slot = LogEntry{};
                }
            }
        }
        // Rendered under the logger's lock, after the ring's is released:
        // no path holds both.
        if (taken) {
            LockHold hold(&logger.lock);
            for (DWORD i = 0; i < taken; ++i)
                Render(logger, batch[i]);
        }
    }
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
