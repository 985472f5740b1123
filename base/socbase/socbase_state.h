// Per-process state of socbase: the register-map lock and the mapped register blocks.
#pragma once

#include <windows.h>

#include <hosted/process.h>

#include "pxa_periph.h"

struct SocbaseState {
    // Guards every read and write of mappedBase; made at process attach.
    CRITICAL_SECTION regMapLock;
    bool regMapLockReady = false;
    // Virtual base of each unit's registers, NULL until first mapped, then
    // fixed for the life of the process.
    PVOID mappedBase[PXA_REGMAP_ROWS] = {};
};

// A DLL's data lives once per process.
SocbaseState &Socbase();
