// Display escapes of the ICR colour unit and the records they carry.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------
// Escape codes (ExtEscape on the screen's device context)
// ---------------------------------------------------------------------------

// In: DWORD open value.  Out: DWORD driver handle.
#define ICR_ESC_OPEN 100201
// In: DWORD driver handle.  No output; the result is not looked at.
#define ICR_ESC_CLOSE 100202
// In: IcrRegTransfer.  Out: DWORD status, 0 = done.
#define ICR_ESC_WRITE_REGS 100203
// As ICR_ESC_WRITE_REGS; the driver fills the value array.
#define ICR_ESC_READ_REGS 100204
// In: IcrProcessRequest (the driver writes its two result words into it).
// Out: DWORD status.
#define ICR_ESC_PROCESS 100205
// In: IcrControlRecord.  Out: DWORD status.
#define ICR_ESC_CONTROL 100206
// No input.  Out: DWORD, ICR in video playback (0 = off).  Result exactly 1.
#define ICR_ESC_GET_STATUS 100208
// In: DWORD new state, 1 or 0.  No output.  Result exactly 1.
#define ICR_ESC_SET_STATUS 100209

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// A register transfer (16 bytes on the device, where the pointers are 32
// bits; 32 bytes on a 64-bit host).
typedef struct IcrRegTransfer {
    DWORD handle;
    const WORD *ids; // the first register id
    BYTE *values;    // the register bytes
    DWORD count;     // the block length in bytes; 1 for a single register
} IcrRegTransfer;

// One frame from memory to memory (48 bytes: twelve 32-bit words).  Sizes
// and positions carry the width or x in bits 15-0 and the height or y in
// bits 31-16.
typedef struct IcrProcessRequest {
    DWORD handle;
    DWORD srcAddress;
    DWORD srcSize;
    DWORD srcFlag;
    DWORD dstAddress;
    DWORD dstSize;
    DWORD dstPosition;
    DWORD srcSizeAgain;
    DWORD dstFlag;
    DWORD reserved; // 0
    DWORD result[2]; // written by the driver
} IcrProcessRequest;

// A value for the driver's ICR control (24 bytes on the device, where the
// pointer is 32 bits; 32 bytes on a 64-bit host).
typedef struct IcrControlRecord {
    DWORD handle;
    DWORD reserved0; // 0
    DWORD value1;
    DWORD value2;
    PVOID pointer;
    DWORD reserved1; // 0
} IcrControlRecord;

static_assert(sizeof(IcrProcessRequest) == 48);
static_assert(sizeof(IcrRegTransfer) == (sizeof(PVOID) == 8 ? 32 : 16));
static_assert(sizeof(IcrControlRecord) == (sizeof(PVOID) == 8 ? 32 : 24));
