// Records of socbase's message log: the per-process logger, its loggees and the ring entries.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <string>

#include "socbase.h"

struct Logger;

// One recorded message (32 bytes on the device, where the loggee field is a
// 32-bit pointer).  A ring slot whose loggee is NULL is free.
struct LogEntry {
    Loggee *loggee;
    DWORD ticks;    // timer counter 1, 32768 per second
    DWORD threadId; // the recording thread
    DWORD code;     // (b & 0xFFFF) << 16 | (a & 0xFFFF)
    DWORD p1, p2, p3, p4;
};

struct MessageText {
    std::u16string text;
    WORD attr = 0;
};

// What a loggee handle points at.  Written by the registering thread under
// the logger's lock; the private ring and its index under the loggee's lock.
struct Loggee {
    // kLoggeeSignature while the loggee lives; a handle that does not carry
    // it is refused.
    DWORD signature;
    CRITICAL_SECTION lock;
    std::map<WORD, MessageText> messages;
    std::u16string name;
    LogEntry *privateRing = nullptr;
    DWORD privateCount = 0;
    Logger *owner;
    DWORD flags;
    // Set without a lock by PXA_CTX_SetLogLevel, read by every recording.
    std::atomic<WORD> level{LOGGEE_LEVEL_DEFAULT};
    DWORD privateIndex = 0;
    DWORD refcount = 0;

    Loggee(Logger *owner, DWORD flags);
    ~Loggee();
    Loggee(const Loggee &) = delete;
    Loggee &operator=(const Loggee &) = delete;
};

constexpr DWORD kLoggeeSignature = 0x4C4F4747; // "LOGG"

// One per process, made on the first registration or deregistration.  Its
// lock guards the map, the refcounts, the message texts, the shared ring and
// the shared index.
struct Logger {
    CRITICAL_SECTION lock;
    std::map<std::u16string, Loggee *> loggees;
    // The shared ring, made by the first registration that needs it; read
    // without the lock by recordings, which drop entries until it exists.
    std::atomic<LogEntry *> ring{nullptr};
    DWORD count = 0; // its entries, read from "LogEntryNumber" when the logger is made
    DWORD index = 0; // the next slot to fill

    Logger();
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    bool Owns(const Loggee *loggee) const;
};

// The logger of the calling process, made on first use.
Logger &TheLogger();

// A ring as a recording or a print sees it: the slots, their number, the
// lock that guards them and the write index.
struct RingView {
    LogEntry *slots;
    DWORD count;
    CRITICAL_SECTION *lock;
    DWORD *index;
};
RingView RingOf(Loggee *loggee);

// Is this a live loggee handle?  A pointer whose memory cannot be read, or
// that does not carry the loggee signature, is refused without a fault.
bool IsLoggeeHandle(const Loggee *loggee);

// Holds a critical section for its scope.
class LockHold {
public:
    explicit LockHold(CRITICAL_SECTION *lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~LockHold() { LeaveCriticalSection(lock_); }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;

private:
    CRITICAL_SECTION *lock_;
};

// Ring memory: count zeroed entries, or NULL when it cannot be had.
LogEntry *AllocateRing(DWORD count);
void FreeRing(LogEntry *ring);
