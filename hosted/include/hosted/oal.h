// The hosted adaptation layer: KernelIoControl handlers and their record, and the interrupt lines behind SYSINTRs.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace hosted::oal {

// ---------------------------------------------------------------------------
// KernelIoControl
// ---------------------------------------------------------------------------

// A handler gets KernelIoControl's arguments as passed (buffers unchecked)
// and returns its result, setting the last error itself on failure.
using IoctlHandler = std::function<BOOL(DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                        DWORD outSize, LPDWORD returned)>;

// Registers (or replaces) the handler of code.  IOCTL_HAL_REQUEST_SYSINTR
// and IOCTL_HAL_RELEASE_SYSINTR are registered from the start.
void RegisterIoctl(DWORD code, IoctlHandler handler);
// Removes the handler; KernelIoControl then fails with ERROR_NOT_SUPPORTED.
void UnregisterIoctl(DWORD code);

// One KernelIoControl call as seen on entry and its outcome.
struct IoctlCall {
    DWORD code;
    std::vector<BYTE> input; // copy of the input buffer (empty if unreadable)
    DWORD inSize;
    LPVOID out;
    DWORD outSize;
    bool returnedGiven;      // lpBytesReturned was not NULL
    BOOL result;
    DWORD error;             // last error after the call when it failed, else 0
};
std::vector<IoctlCall> IoctlCalls();
void ClearIoctlCalls();

// ---------------------------------------------------------------------------
// SYSINTR and interrupt lines
// ---------------------------------------------------------------------------

// Interrupt lines 0..kIrqCount-1 (the SoC's 64 main lines and room for
// lines a board adds behind them, e.g. GPIO pins).
constexpr DWORD kIrqCount = 256;

// Allocates a dynamic SYSINTR (SYSINTR_FIRMWARE up) for the lines, as
// IOCTL_HAL_REQUEST_SYSINTR does; translate returns the SYSINTR the first
// line has already, if any.  SYSINTR_UNDEFINED when a line is out of range
// or none is free.
DWORD RequestSysIntr(const std::vector<DWORD> &irqs, bool translate);
// Frees it and its line mapping (and unbinds its event); false when not
// allocated.
bool ReleaseSysIntr(DWORD sysIntr);
// The mapping both ways: SYSINTR_UNDEFINED / an empty list when unmapped.
DWORD IrqToSysIntr(DWORD irq);
std::vector<DWORD> SysIntrToIrqs(DWORD sysIntr);

// Board side: drives a level-sensitive line.  While asserted and the line
// is enabled (InterruptInitialize) and not masked, the SYSINTR's event is
// set and the line is masked until InterruptDone.
void SetIrqLevel(DWORD irq, bool asserted);
// Board side: an edge on an edge-triggered line.  It is latched and
// delivered like a level (masked until InterruptDone), once.
void PulseIrq(DWORD irq);

struct IrqState {
    bool asserted;  // level driven by the board
    bool latched;   // edge waiting to be delivered
    bool enabled;   // bound to an event by InterruptInitialize
    bool masked;    // delivered and waiting for InterruptDone, or not enabled
                    // (every line starts masked)
    DWORD sysIntr;  // SYSINTR_UNDEFINED when none
};
IrqState LineState(DWORD irq);

// How many times the SYSINTR's event was set by the lines or by
// SetInterruptEvent since it was bound.
DWORD SignalCount(DWORD sysIntr);
// The data InterruptInitialize was given (copy).
std::vector<BYTE> InterruptData(DWORD sysIntr);

// ---------------------------------------------------------------------------
// Wake sources
// ---------------------------------------------------------------------------

// The SYSINTRs enabled with IOCTL_HAL_ENABLE_WAKE and not disabled since
// (IOCTL_HAL_DISABLE_WAKE), in the order they were enabled.  Both codes
// take the SYSINTR as a 4-byte input and fail with ERROR_INVALID_PARAMETER
// for one that is not allocated; enabling twice or disabling a SYSINTR that
// is not a wake source succeeds and changes nothing.
std::vector<DWORD> WakeSources();
bool IsWakeSource(DWORD sysIntr);

} // namespace hosted::oal

namespace hosted::oal {

// ---------------------------------------------------------------------------
// Boot-argument record
// ---------------------------------------------------------------------------

// KernelIoControl code of the boot-argument record the boot loader leaves
// for the kernel: no input; the output buffer of at least kBootArgsSize
// bytes receives the whole record.
constexpr DWORD kIoctlBootArgs = 0x01013E80;
constexpr DWORD kBootArgsSize = 4096;

// The record as the loader of a normal boot leaves it: zero but for the
// word at offset 136, which is 1.
std::vector<BYTE> DefaultBootArgs();
// Replaces the record (cut or zero-filled to kBootArgsSize bytes).
void SetBootArgs(const std::vector<BYTE> &record);
// Sets one little-endian 32-bit word of the record.
void SetBootArgWord(DWORD offset, DWORD value);

} // namespace hosted::oal
