// Internal verbs of the clock manager: the register-level clock and reset sequences.
#pragma once

#include <windows.h>

#include "clkmgr_tables.h"

// The register blocks the manager programs.
struct ClkMgrBlocks {
    PVOID apbc;
    PVOID pmua;
};

// Maps the APBC and PMUA blocks through the socbase stub; false when
// either cannot be mapped.
bool ClkMgr_MapBlocks(ClkMgrBlocks *blocks);

// Puts one clock's unit into reset: APBC sets the reset bit and holds it
// 125 us; PMUA clears the row's reset bits and reads the register back.
// Nothing for a clock outside the table.
void ClkMgr_AssertReset(const ClkMgrBlocks &blocks, ClockIndex clock);

// Programs one clock and releases its reset.  A negative select, enable or
// aux leaves that field alone.  APBC clocks then wait their settle time;
// PMUA rows go to ClkMgr_ConfigurePmuaClock.  Nothing outside the table.
void ClkMgr_ConfigureClock(const ClkMgrBlocks &blocks, ClockIndex clock, LONG select, LONG enable,
                           LONG aux);

// The PMUA half of ClkMgr_ConfigureClock: one write, then a read of the
// same register.  Nothing for a row outside 34..50.
void ClkMgr_ConfigurePmuaClock(const ClkMgrBlocks &blocks, ClockIndex clock, LONG select,
                               LONG enable, LONG aux);
