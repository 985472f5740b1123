// Kernel-side CE interfaces of the hosted platform: KernelIoControl, SYSINTR and interrupts, physical copies into processes, guarded copies and caller buffers.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <winioctl.h>
#include <winmem.h>

// ---------------------------------------------------------------------------
// SYSINTR numbers
// ---------------------------------------------------------------------------

#define SYSINTR_NOP 0
#define SYSINTR_RESCHED 1
#define SYSINTR_BREAK 2
#define SYSINTR_CHAIN 3
#define SYSINTR_DEVICES 8
#define SYSINTR_PROFILE (SYSINTR_DEVICES + 1)
#define SYSINTR_TIMING (SYSINTR_DEVICES + 2)
#define SYSINTR_RTC_ALARM (SYSINTR_DEVICES + 5)
// The first SYSINTR handed out dynamically.
#define SYSINTR_FIRMWARE (SYSINTR_DEVICES + 8)
#define SYSINTR_MAX_DEVICES 64
// One above the last valid SYSINTR.
#define SYSINTR_MAXIMUM (SYSINTR_DEVICES + SYSINTR_MAX_DEVICES)
#define SYSINTR_UNDEFINED 0xFFFFFFFFu

// Flags of the extended SYSINTR request {0xFFFFFFFF, flags, irq...}.
#define OAL_INTR_DYNAMIC 0x0001
#define OAL_INTR_STATIC 0x0002
#define OAL_INTR_FORCE_STATIC 0x0004
#define OAL_INTR_TRANSLATE 0x0008
#define OAL_INTR_IRQ_UNDEFINED 0xFFFFFFFFu

// ---------------------------------------------------------------------------
// Kernel I/O-control codes answered by the adaptation layer
// ---------------------------------------------------------------------------

// In: one or more IRQ DWORDs (or {0xFFFFFFFF, OAL_INTR_* flags, irq...});
// out: the SYSINTR DWORD.
#define IOCTL_HAL_REQUEST_SYSINTR CTL_CODE(FILE_DEVICE_HAL, 38, METHOD_BUFFERED, FILE_ANY_ACCESS)
// In: the SYSINTR DWORD to release.
#define IOCTL_HAL_RELEASE_SYSINTR CTL_CODE(FILE_DEVICE_HAL, 54, METHOD_BUFFERED, FILE_ANY_ACCESS)
// In: a SYSINTR DWORD that may (or may no longer) wake the system.
#define IOCTL_HAL_ENABLE_WAKE CTL_CODE(FILE_DEVICE_HAL, 40, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_HAL_DISABLE_WAKE CTL_CODE(FILE_DEVICE_HAL, 41, METHOD_BUFFERED, FILE_ANY_ACCESS)
// No input; out: {DWORD kernel virtual base, DWORD size} of the region of
// physically contiguous memory set aside for the contiguous heap.
#define IOCTL_HAL_GET_HEAP_REGION CTL_CODE(FILE_DEVICE_HAL, 132, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Argument descriptors of CeOpenCallerBuffer.
#define ARG_DW 0
#define ARG_I_PTR 1
#define ARG_I_WSTR 2
#define ARG_I_ASTR 3
#define ARG_O_PTR 4
#define ARG_O_PDW 5
#define ARG_O_PI64 6
#define ARG_IO_PTR 7
#define ARG_IO_PDW 8
#define ARG_IO_PI64 9

extern "C" {

// ---------------------------------------------------------------------------
// Adaptation layer
// ---------------------------------------------------------------------------

// Dispatches by code to the handler the platform registered
// (hosted::oal::RegisterIoctl).  An unknown code fails with
// ERROR_NOT_SUPPORTED and leaves every output alone.  Each call is
// recorded (hosted::oal::IoctlCalls).
BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID lpOutBuf,
                     DWORD nOutBufSize, LPDWORD lpBytesReturned);

// ---------------------------------------------------------------------------
// System flags
// ---------------------------------------------------------------------------

// A numbered yes/no setting of the system (0 when unset).  Flag 83 is the
// power-key gate: nonzero lets a keyboard's power-off key through.
DWORD CeGetSystemFlag(DWORD dwFlag);

// ---------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------

// Binds a SYSINTR obtained with IOCTL_HAL_REQUEST_SYSINTR to an event of the
// calling process and enables its lines.  FALSE (ERROR_INVALID_PARAMETER)
// for a SYSINTR that is not allocated or already bound, FALSE
// (ERROR_INVALID_HANDLE) for a handle that is not an event.  A line already
// asserted signals the event at once.
BOOL InterruptInitialize(DWORD idInt, HANDLE hEvent, LPVOID pvData, DWORD cbData);
// Ends the handling of one interrupt: unmasks the lines; a line still
// asserted signals the event again (and is masked again).
void InterruptDone(DWORD idInt);
// Masks the lines and unbinds the event, so InterruptInitialize may be
// called again.
void InterruptDisable(DWORD idInt);
// Signals the event bound to the SYSINTR as if the interrupt had fired;
// FALSE when no event is bound.
BOOL SetInterruptEvent(DWORD idInt);

// ---------------------------------------------------------------------------
// Memory between processes
// ---------------------------------------------------------------------------

// VirtualCopy into a given process.  Simulated processes share one address
// space, so both process handles (GetCurrentProcess() or a caller-process
// value) are checked and the copy is VirtualCopy's.
BOOL VirtualCopyEx(HANDLE hDstProc, LPVOID pAddrDst, HANDLE hSrcProc, LPVOID pAddrSrc, DWORD cbSize,
                   DWORD dwProtect);

// ---------------------------------------------------------------------------
// Guarded access
// ---------------------------------------------------------------------------

// Copies cbSize bytes; FALSE when the source is not readable or the
// destination not writable, instead of faulting.  The destination may then
// be partly written.
BOOL CeSafeCopyMemory(LPVOID pDst, LPCVOID pSrc, DWORD cbSize);

// Checks a caller's buffer for the access ArgumentDescriptor asks (ARG_I_*
// read, ARG_O_* write, ARG_IO_* both) and hands out the pointer to use:
// the buffer itself, or with ForceDuplicate a private copy (filled from the
// caller's buffer for ARG_I_* and ARG_IO_*).  A NULL source gives a NULL
// pointer and S_OK.  E_INVALIDARG for a NULL ppDestMarshalled or an unknown
// descriptor, E_ACCESSDENIED for a buffer the access would fault on,
// E_OUTOFMEMORY when the copy cannot be made.
HRESULT CeOpenCallerBuffer(PVOID *ppDestMarshalled, PVOID pSrcUnmarshalled, DWORD cbSrc,
                           DWORD ArgumentDescriptor, BOOL ForceDuplicate);
// Ends the use of a buffer opened with CeOpenCallerBuffer (same source,
// size and descriptor): a private copy is written back for ARG_O_* and
// ARG_IO_* and freed.  E_INVALIDARG for a pointer that was not handed out
// for that source, E_ACCESSDENIED when the write-back faults.
HRESULT CeCloseCallerBuffer(PVOID pDestMarshalled, PVOID pSrcUnmarshalled, DWORD cbSrc,
                            DWORD ArgumentDescriptor);

} // extern "C"
