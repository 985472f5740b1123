// The colour engine's OS layer: heap, instance test, register-id translation of shadow blocks and one wrapper per ICR display escape.
#pragma once

#include <windows.h>

#include "icr_escape.h"

#include <array>

// ---------------------------------------------------------------------------
// Register ids
// ---------------------------------------------------------------------------

// Position p of the table stands for register offset 0x400 + 4p and holds
// the driver's id of that register; positions without a register hold the
// hole id.
#define ICR_REG_BASE 0x400u
#define ICR_REG_ID_COUNT 482u
#define ICR_REG_ID_HOLE 27u
extern const std::array<WORD, ICR_REG_ID_COUNT> IcrRegIdTable;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// A block (or single register) of the register shadow to transfer.
typedef struct IcrBlockRef {
    WORD offset; // register offset
    BYTE *data;  // first byte (a single register: its 32-bit value)
    WORD length; // bytes
} IcrBlockRef;

// The lists of one register transfer.
typedef struct IcrRegList {
    const WORD *ids;
    BYTE *values;
    DWORD count;
} IcrRegList;

// A frame in memory.
typedef struct IcrSurfaceDesc {
    DWORD address;
    WORD width;
    WORD height;
    DWORD flag;
} IcrSurfaceDesc;

// The destination frame and where the result goes in it.
typedef struct IcrDestDesc {
    IcrSurfaceDesc surface;
    WORD x;
    WORD y;
} IcrDestDesc;

// ---------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------

// Block and register transfers.
#define ICR_XFER_DONE 0u
#define ICR_XFER_FAILED 0xFFFFu

// Escape wrappers; any other value is the status the driver wrote.
#define ICR_DRV_DONE 0u
#define ICR_DRV_NO_CONTEXT 1u // also: a register list with a missing part
#define ICR_DRV_BAD_ARGUMENT 3u
#define ICR_DRV_ESCAPE_FAILED 6u

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// A heap block of the calling process; what a process still holds when it
// ends is freed with it.
PVOID IcrAlloc(DWORD size);
void IcrFree(PVOID block);
// Only instance 0 exists.
BOOL IcrInstanceValid(DWORD instance);

// Writes a whole block of the shadow; only the blocks at 0x400, 0x800, 0x8A0
// and 0x8E0 are known, any other offset fails without an escape.
WORD IcrBlockWrite(DWORD handle, const IcrBlockRef *block);
// One register, or (IcrBlockRead) length bytes from it, named by the id at
// position (offset - 0x400) / 4.  Offsets below 0x400 and ranges past the
// table's last position fail without an escape.
WORD IcrRegWrite(DWORD handle, const IcrBlockRef *reg);
WORD IcrRegRead(DWORD handle, const IcrBlockRef *reg);
WORD IcrBlockRead(DWORD handle, const IcrBlockRef *block);

// Obtains the screen's device context on first use (kept for the life of
// the process).  Returns the driver handle, 0 on failure.
DWORD IcrDrvOpen(DWORD openValue);
void IcrDrvClose(DWORD handle);
DWORD IcrDrvWriteRegs(DWORD handle, const IcrRegList *list);
DWORD IcrDrvReadRegs(DWORD handle, const IcrRegList *list);
// results (may be null) receives the driver's two result words on status 0.
DWORD IcrDrvProcess(DWORD handle, const IcrSurfaceDesc *src, const IcrDestDesc *dst, DWORD *results);
DWORD IcrDrvControl(DWORD handle, DWORD value1, DWORD value2, PVOID pointer);
