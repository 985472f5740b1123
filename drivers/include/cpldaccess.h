// CPLD access unit: the "Flash Control" lock pair around every CPLD access, the CPLD's mapped register window, the board variant and CPLDAction, which switches one board line per call.
#pragma once

#include <windows.h>

// The system-wide named mutex held around every read or write of a CPLD
// register, by every component that touches the CPLD.
#define CPLD_MUTEX_NAME TEXT("Flash Control")

// The CPLD's register window: 28 bytes at its fixed, uncached kernel
// mapping.
#define CPLD_WINDOW_ADDRESS 0xBF7F0000u
#define CPLD_WINDOW_SIZE 28u

// Byte registers of the window.  Reading offsets 0 and 4 gives the
// identification and option bytes; writing them sets lines of groups A and
// B.  Each set register has its clear register 2 bytes above it.
#define CPLD_REG_SET_A 0
#define CPLD_REG_CLEAR_A 2
#define CPLD_REG_SET_B 4
#define CPLD_REG_CLEAR_B 6
#define CPLD_REG_SET_C 8
#define CPLD_REG_CLEAR_C 10
#define CPLD_REG_VALUE 12
#define CPLD_REG_SET_D 16
#define CPLD_REG_CLEAR_D 18
#define CPLD_REG_ID CPLD_REG_SET_A
#define CPLD_REG_OPTION CPLD_REG_SET_B

// The first argument of CPLDAction: one board line (on or off by the second
// argument), the value register, or the board-variant query.  Ids the unit
// does not know name nothing.
typedef LONG CpldActionId;
#define CPLD_ACTION_PHY_RESET 3      // Ethernet PHY reset; on = held in reset
#define CPLD_ACTION_VALUE 128        // the low byte of the argument to the value register
#define CPLD_ACTION_GET_VARIANT 1024 // returns the board variant, writes nothing

// 0, 1 or 2, from the identification and option bytes.
typedef DWORD CpldBoardVariant;

// Takes "Flash Control" (made on first use and kept), waiting as long as it
// takes.  FALSE when the mutex cannot be made or taken: the caller must not
// touch the CPLD then, and must not call CPLDUnlock.
BOOL CPLDLock(void);
// Releases "Flash Control" after a CPLDLock that returned TRUE.
void CPLDUnlock(void);

// Maps size bytes of the kernel virtual address `address` (a static kernel
// mapping) uncached into a range reserved for it; returns the byte at
// `address`, or NULL when the range cannot be reserved or backed (nothing
// stays reserved then).  diagnostic names the caller's failure.
volatile BYTE *CPLDMapWindow(DWORD size, const char *diagnostic, DWORD address);

// Maps the CPLD window on first use and reads the board variant from it
// under the lock; stores the window through base when base is not NULL.
// FALSE when the window cannot be mapped or the identification cannot be
// read under the lock; the next call tries again.
BOOL CPLDGetBase(volatile BYTE **base);

// Switches a line (on when value is nonzero) and returns 1, writes the low
// byte of value to the value register and returns 1, or returns the board
// variant, each under the lock.  0 for an id that names nothing (after
// taking and releasing the lock), and 0 with nothing written when the
// window or the lock cannot be had.
LONG CPLDAction(CpldActionId action, LONG value);
