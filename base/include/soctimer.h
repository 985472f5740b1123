// SoC timer helpers: counter reads, busy-wait delays on the 3.25 MHz counter and the core-clock frequency.
#pragma once

#include <windows.h>

#include "pxa_periph.h"

// The helpers are compiled into each deliverable that waits on the timer,
// and each copy keeps its own cached timer base.  Inside socbase they reach
// the register map directly (SOCTIMER_IN_SOCBASE); everywhere else through
// the socbase client stub, which the deliverable must carry too.

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

// Timer unit (block PXA_PERIPH_TIMER_U1), 32-bit registers.
#define SOCTIMER_COUNTER0 0x28u        // free-running, 3.25 MHz
#define SOCTIMER_COUNTER1 0x2Cu        // free-running, 32.768 kHz
#define SOCTIMER_COUNTER2 0x30u
#define SOCTIMER_COUNTER0_LATCH 0xA4u  // write 1 latches counter 0; a read returns the latch

// Clock registers read by the core-clock calculation.
#define SOCTIMER_PMUA_CORE_SOURCE 0xC4u   // PMUA: bits 2-3 select the core clock source
#define SOCTIMER_PMUA_CORE_DIVIDER 0x0Cu  // PMUA: bits 0-2 hold the divider minus one
#define SOCTIMER_MPMU_PLL2 0x10u          // MPMU: bits 14-22 feedback, bits 23-27 divider code

// Counts of counter 0 per second.
#define SOCTIMER_COUNTER0_HZ 3250000u
// A whole block of 256 us waits this many counts of counter 0.
#define SOCTIMER_BLOCK_TICKS 828u

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// The virtual base of the timer's register block, mapped on first use and
// kept; NULL (not cached, so the next call asks again) when the block
// cannot be mapped.
PVOID SocTimer_GetBase();

// The core clock in Hz, from the PMUA source select and divider, or from
// the PLL2 settings in the MPMU (computed in 64 bits; a result above
// 0xFFFFFFFF reads 0xFFFFFFFF).  0 with ERROR_DEV_NOT_EXIST when the PMUA
// or MPMU block cannot be mapped.
DWORD SocTimer_GetCpuClockHz();

// Counter 0 (through its latch), 1 or 2 (read until two consecutive reads
// agree).  0 with ERROR_DEV_NOT_EXIST when the timer block cannot be
// mapped, 0 with ERROR_INVALID_PARAMETER for a timer above 2.
DWORD SocTimer_ReadCounter(DWORD timer);

// Waits until *counter has advanced by ticks: a spin sized from
// cyclesPerTick covers most of it, and for 3 ticks or more a poll of the
// counter enforces the minimum (the difference survives a wrap).  FALSE
// with ERROR_INVALID_PARAMETER for a NULL counter.
BOOL SocTimer_WaitTicks(volatile ULONG *counter, DWORD cyclesPerTick, DWORD ticks);

// Busy-waits at least about us microseconds on counter 0: 828 counts per
// whole 256 us, then 3.25 counts per remaining us less 3 (2 counts for a
// remainder of 1).  Never sleeps.  FALSE with ERROR_DEV_NOT_EXIST, before
// any wait, when the timer, PMUA or MPMU block cannot be mapped.
BOOL SocTimer_DelayUs(DWORD us);
