// Lock objects of socbase: one interface, a critical-section and a named-mutex implementation.
#pragma once

#include <windows.h>

// Kind of lock PXA_CTX_CreateLock3 builds.  The fixed width makes any
// 32-bit value a caller passes a valid value of the type, so an unknown
// one can be refused instead of being undefined.
typedef enum : DWORD {
    CTX_LOCK_CRITICAL_SECTION = 0,
    CTX_LOCK_MUTEX = 1,
} CtxLockType;

// Virtual slots in order: deleting destructor, Lock, Unlock.
class ILock {
public:
    virtual ~ILock() {}
    // TRUE when the caller now holds the lock.
    virtual BOOL Lock() = 0;
    // TRUE when the lock was released.
    virtual BOOL Unlock() = 0;
};

// An in-process critical section; a holder may enter again, each entry
// needs one Unlock.
class CCriticalSection : public ILock {
public:
    CCriticalSection();
    ~CCriticalSection() override;
    BOOL Lock() override;
    BOOL Unlock() override;

private:
    CRITICAL_SECTION m_cs;
};

// A named kernel mutex shared by name between threads and processes.  Each
// Lock opens its own handle and the matching Unlock closes it, so one object
// serves one holder at a time.
class CMutex : public ILock {
public:
    // A NULL or empty name gets a generated, practically private name.
    CMutex(const WCHAR *name, DWORD timeout);
    ~CMutex() override;
    BOOL Lock() override;
    BOOL Unlock() override;

    const WCHAR *Name() const { return m_name; }

private:
    WCHAR m_name[64];  // always terminated, at most 63 characters
    HANDLE m_handle;   // handle of the current holder, 0 when not held
    DWORD m_timeout;   // wait limit of Lock in ms, INFINITE waits for ever
};

// The value the client stub returns when the lock export cannot be reached.
#define CTX_INVALID_LOCK ((ILock *)(UINT_PTR)-1)
