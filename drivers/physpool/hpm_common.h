// Helpers shared by the contiguous heap, its driver and its library: range tests and a scoped hold of a lock object.
#pragma once

#include <windows.h>

#include "ilock.h"

// A mapping into a process covers whole pages of this size.
constexpr DWORD kHpmPage = 4096;

// Does [start, start + size) hold address?  A start holds itself even when
// the size is 0.
inline bool HpmRangeHolds(DWORD_PTR start, DWORD size, DWORD_PTR address)
{
    return address == start || address - start < size;
}

// Holds a lock object for the scope's life.
class HpmLocked {
public:
    explicit HpmLocked(ILock *lock) : lock_(lock) { lock_->Lock(); }
    ~HpmLocked() { lock_->Unlock(); }
    HpmLocked(const HpmLocked &) = delete;
    HpmLocked &operator=(const HpmLocked &) = delete;

private:
    ILock *lock_;
};
