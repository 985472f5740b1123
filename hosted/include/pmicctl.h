// The PMIC library's lock: one kernel-wide lock that every user of the power-management IC takes around operating-point changes.
#pragma once

#include <wintypes.h>

extern "C" {

// Takes the PMIC lock (recursive, owned by the calling thread); waits while
// another thread holds it.  Always TRUE.
BOOL PMIC_Lock(void);
// Releases one hold of the calling thread; FALSE when it holds none.
BOOL PMIC_UnLock(void);

} // extern "C"
