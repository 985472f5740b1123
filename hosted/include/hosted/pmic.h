// Controls of the PMIC library's stand-in: who holds the PMIC lock, the I2C bus lock it is checked against, and the lock-order check of operating-point changes.
#pragma once

#include <wintypes.h>

#include <string_view>
#include <vector>

namespace hosted::pmic {

// What the calling thread holds.
struct LockState {
    bool pmicHeld = false;
    bool busHeld = false;  // the watched bus lock (see WatchBusLock)
    bool pmicFirst = false; // both held, the PMIC lock taken before the bus lock
};

// The locks the calling thread holds now.
LockState CallerLocks();

// Learns which lock of the bus driver is the bus lock of `device` (the
// driver's recursive bus lock, taken with its lock I/O-control code):
// opens the device from the kernel, takes and releases the lock once and
// remembers the critical section the driver entered.  Call it after the
// bus is loaded, from a thread that does not hold the bus lock.  False
// (nothing watched) when the device cannot be opened or no new lock shows.
bool WatchBusLock(std::u16string_view device = u"I2C2:");
void ForgetBusLock();

// One operating-point change made without the PMIC lock taken before the
// bus lock.
struct Violation {
    DWORD command;
    DWORD threadId;
    LockState locks;
};

// The check the power-management service runs for every command that may
// change the operating point: records a violation (and a debug line) unless
// the caller holds the PMIC lock and, taken after it, the bus lock.  Returns
// the caller's locks.
LockState CheckOperatingPointChange(DWORD command);
std::vector<Violation> Violations();
void ClearViolations();

} // namespace hosted::pmic
