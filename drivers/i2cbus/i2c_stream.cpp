// I2C bus driver stream entries: loading and unloading a bus, handles, and the I/O-control codes.
#include "i2cbus_internal.h"

#include <pkfuncs.h>

#include "ctxclient.h"
#include "pinmux.h"
#include "twsi_engine.h"

// The extern "C" linkage keeps the exported stream entry names undecorated.
#define I2C_API extern "C" __declspec(dllexport)

namespace {

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// "Index" 1 is the first TWSI unit, 2 the power bus.
bool UnitOf(DWORD index, PeripheralId *unit)
{
    // Any other "Index" makes I2C_Init fail with ERROR_INVALID_PARAMETER before the register block
    // is looked up; for example, "Index"=dword:2 selects PXA_PERIPH_TWSI5.
    switch (index) {
    case 1:
        *unit = PXA_PERIPH_TWSI;
        return true;
    case 2:
        *unit = PXA_PERIPH_TWSI5;
        return true;
    default:
        return false;
    }
}

// Undoes a load: the power thread ends before the clock goes off.  The
// pins stay in their I2C function and the registers are not touched.
void FreeDevice(I2cDevice *device, bool clockOn)
{
    I2c_StopPowerThread(device);
    // Callers pass false for failures that happen before the clock was switched on, so only a
    // clock that was actually requested is released.
    if (clockOn)
        CLKMGR_ActiveClientClock(device->unit, D4, FALSE, &device->token);
    if (device->busLockReady)
        DeleteCriticalSection(&device->busLock);
    if (device->activityEvent)
        CloseHandle(device->activityEvent);
    if (device->inactiveEvent)
        CloseHandle(device->inactiveEvent);
    // With the magic cleared, I2c_DeviceFrom returns NULL for a stale copy of this context.
    device->magic = 0;
    LocalFree(device);
}

// Returns 0 so I2C_Init can return this result directly; the error is set after FreeDevice so the
// cleanup calls cannot replace the code the caller sees.
DWORD_PTR FailInit(I2cDevice *device, bool clockOn, DWORD error, const WCHAR *what)
{
    RETAILMSG(ZONE_ERROR, (TEXT("I2C: load failed (%s), error %u\r\n"), what, error));
    FreeDevice(device, clockOn);
    SetLastError(error);
    return 0;
}

// ---------------------------------------------------------------------------
// I/O control
// ---------------------------------------------------------------------------

BOOL Refuse(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

void SetActual(PDWORD actual, DWORD value)
{
    if (actual)
        *actual = value;
}

bool ReadDwordIn(PBYTE in, DWORD length, DWORD *value)
{
    // Fails on a NULL buffer, a length under four bytes, or a copy that CeSafeCopyMemory reports
    // as failed.
    return in && length >= sizeof(DWORD) && CeSafeCopyMemory(value, in, sizeof(DWORD));
}

bool WriteDwordOut(PBYTE out, DWORD length, DWORD value)
{
    return out && length >= sizeof(DWORD) && CeSafeCopyMemory(out, &value, sizeof(DWORD));
}

// The error code a failed transfer reports.
DWORD TransferError(I2cEngineStatus status, BOOL read)
{
    // Only a bus error depends on direction: a read gives ERROR_READ_FAULT and a write gives
    // ERROR_WRITE_FAULT.
    switch (status) {
    case I2C_ERR_TIMEOUT:
        return ERROR_TIMEOUT;
    case I2C_ERR_ARB_LOST:
    case I2C_ERR_BUS_BUSY:
        return ERROR_BUSY;
    case I2C_ERR_BUS_ERROR:
        return read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    case I2C_ERR_PARAM:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL IoGetDirectCalls(I2cHandle *handle, PBYTE out, DWORD outLength, PDWORD actual)
{
    // The table holds addresses in the driver's process: nobody else may
    // call them.
    if (DWORD(reinterpret_cast<DWORD_PTR>(GetCallerProcess())) != GetCurrentProcessId())
        return Refuse(ERROR_ACCESS_DENIED);
    // The needed size is reported before the length check, so a caller whose buffer is too small
    // still learns how large it must be.
    SetActual(actual, sizeof(I2cDirectCalls));
    if (!out || outLength < sizeof(I2cDirectCalls))
        return Refuse(ERROR_INVALID_PARAMETER);
    I2cDirectCalls calls;
    I2c_FillDirectCalls(handle, &calls);
    if (!CeSafeCopyMemory(out, &calls, sizeof(calls)))
        return Refuse(ERROR_INVALID_PARAMETER);
    return TRUE;
}

// IOCTL_I2C_READ (record in the output buffer) and IOCTL_I2C_WRITE (record
// in the input buffer).  Success returns the byte count (TRUE for 0
// bytes); failure FALSE with an error code, *actual holding the failure
// value.
BOOL IoTransfer(I2cHandle *handle, BOOL read, PBYTE record, DWORD recordLength, PDWORD actual)
{
    // The record is copied into a local first, so the checks and the transfer use the same values.
    I2cTransfer transfer;
    if (!record || recordLength < sizeof(transfer) ||
        !CeSafeCopyMemory(&transfer, record, sizeof(transfer)))
        return Refuse(ERROR_INVALID_PARAMETER);
    // Retries outside I2C_RETRIES_DEFAULT..I2C_RETRIES_MAX, or a NULL data pointer, are refused
    // here without touching the bus.
    if (transfer.retries < I2C_RETRIES_DEFAULT || transfer.retries > I2C_RETRIES_MAX ||
        !transfer.buffer)
        return Refuse(ERROR_INVALID_PARAMETER);
    // The engine writes the caller's buffer for a read and reads it for a
    // write.
    const DWORD descriptor = read ? ARG_O_PTR : ARG_I_PTR;
    PVOID data = nullptr;
    // This validates the caller's pointer for the given direction and yields the address the
    // engine uses; a failure means nothing is transferred.
    if (FAILED(CeOpenCallerBuffer(&data, transfer.buffer, transfer.length, descriptor, FALSE)))
        return Refuse(ERROR_INVALID_PARAMETER);
    I2cEngineStatus status;
    DWORD result = I2c_Transfer(handle, read, static_cast<BYTE *>(data), transfer.length,
                                transfer.stop, transfer.retries, &status);
    // The buffer is closed before the status is examined, so it is released on both success and
    // failure.
    CeCloseCallerBuffer(data, transfer.buffer, transfer.length, descriptor);
    // *actual gets the engine's result in every case, including the failure value (0 for a read,
    // 0xFFFFFFFF for a write).
    SetActual(actual, result);
    if (status != I2C_OK)
        return Refuse(TransferError(status, read));
    // A 4-byte write that succeeds returns 4, which reads as TRUE; a 0-byte transfer returns 0,
    // which would read as FALSE, so TRUE is substituted.
    return transfer.length ? BOOL(result) : TRUE;
}

} // namespace

// ---------------------------------------------------------------------------
// Stream entries
// ---------------------------------------------------------------------------

I2C_API DWORD_PTR I2C_Init(LPCWSTR pContext, LPCVOID lpvBusContext)
{
    // LPTR zero-fills the block, so the event handles, power thread and flags start at zero, which
    // FreeDevice relies on when loading stops early.
    auto *device = static_cast<I2cDevice *>(LocalAlloc(LPTR, sizeof(I2cDevice)));
    if (!device) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    device->magic = I2C_DEVICE_MAGIC;
    InitializeCriticalSection(&device->busLock);
    device->busLockReady = TRUE;

    // If opening the inactive event fails, the activity event may already be open; FreeDevice
    // closes whichever events were opened.
    DWORD status = I2c_ReadSettings(pContext, device);
    if (status != ERROR_SUCCESS)
        return FailInit(device, false, status, TEXT("settings"));
    if (!UnitOf(device->index, &device->unit))
        return FailInit(device, false, ERROR_INVALID_PARAMETER, TEXT("Index"));

    device->regs = CtxClient_GetRegAddr2(device->unit, 0);
    // The pins are switched before the register block is checked; a NULL block fails the load
    // without the clock having been turned on.
    PMX_ActivateModulePins(device->unit, TRUE);
    if (!device->regs)
        return FailInit(device, false, ERROR_DEV_NOT_EXIST, TEXT("register block"));

    // The clock comes on with a reset pulse, which clears the load counts.
    device->token = 0;
    DWORD loadCounts = Twsi_SaveLoadCounts(device->regs);
    CLKMGR_ActiveClientClock(device->unit, D0, TRUE, &device->token);
    Twsi_RestoreLoadCounts(device->regs, loadCounts);

    // From here on every failure passes clockOn true, because the clock has been requested.
    if (Twsi_InitUnit(device->regs, device->deviceId) != I2C_OK)
        return FailInit(device, true, ERROR_GEN_FAILURE, TEXT("unit"));
    device->powerState = I2C_POWER_ON;
    device->offSpeed = I2C_SPEED_STANDARD;

    if (device->powerManager && !I2c_StartPowerThread(device))
        return FailInit(device, true, GetLastError(), TEXT("power thread"));

    RETAILMSG(ZONE_INIT, (TEXT("I2C%u: unit %u, own address 0x%02X, %u retries%s\r\n"), device->index,
                          device->unit, device->deviceId, device->retries,
                          device->powerManager ? TEXT(", power managed") : TEXT("")));
    // The device pointer becomes the context the device manager hands back to I2C_Deinit and
    // I2C_Open.
    return reinterpret_cast<DWORD_PTR>(device);
}

I2C_API BOOL I2C_Deinit(DWORD_PTR hDeviceContext)
{
    I2cDevice *device = I2c_DeviceFrom(hDeviceContext);
    if (!device)
        return FALSE;
    // The exchange of 0 for 0 is an atomic read; while any handle is open, the device stays loaded
    // and unload returns FALSE.
    if (InterlockedCompareExchange(&device->openCount, 0, 0) > 0) {
        RETAILMSG(ZONE_WARNING, (TEXT("I2C%u: not unloaded, %d handle(s) open\r\n"), device->index,
                                 device->openCount));
        return FALSE;
    }
    FreeDevice(device, true);
    return TRUE;
}

I2C_API DWORD_PTR I2C_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode)
{
    I2cDevice *device = I2c_DeviceFrom(hDeviceContext);
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The zero-filled allocation leaves slaveAddress 0 and locksHeld 0 until set.
    auto *handle = static_cast<I2cHandle *>(LocalAlloc(LPTR, sizeof(I2cHandle)));
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    handle->magic = I2C_HANDLE_MAGIC;
    handle->device = device;
    handle->speed = I2C_SPEED_FAST;
    // The count is raised only after the handle exists, so a failed open leaves I2C_Deinit free to
    // unload.
    InterlockedIncrement(&device->openCount);
    return reinterpret_cast<DWORD_PTR>(handle);
}

I2C_API BOOL I2C_Close(DWORD_PTR hOpenContext)
{
    I2cHandle *handle = I2c_HandleFrom(hOpenContext);
    if (!handle)
        return FALSE;
    // A closed handle must not leave the bus locked for good.
    I2c_ReleaseHandleLocks(handle);
    // Decremented only after the locks are released, so I2C_Deinit cannot free the device while
    // this handle still holds the bus.
    InterlockedDecrement(&handle->device->openCount);
    // Clearing the magic makes I2c_HandleFrom reject this value after it is freed.
    handle->magic = 0;
    LocalFree(handle);
    return TRUE;
}

I2C_API BOOL I2C_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                           PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut)
{
    I2cHandle *handle = I2c_HandleFrom(hOpenContext);
    if (!handle)
        return FALSE;
    DWORD value = 0;
    // Unknown codes fall to the default case, which returns FALSE without setting an error code.
    switch (dwCode) {
    case IOCTL_I2C_GET_DIRECT_CALLS:
        return IoGetDirectCalls(handle, pBufOut, dwLenOut, pdwActualOut);
    case IOCTL_I2C_READ:
        return IoTransfer(handle, TRUE, pBufOut, dwLenOut, pdwActualOut);
    case IOCTL_I2C_WRITE:
        return IoTransfer(handle, FALSE, pBufIn, dwLenIn, pdwActualOut);
    case IOCTL_I2C_GET_HANDLE_SPEED:
        // For the DWORD codes, *actual is set to four before the buffers are checked, so it is
        // written even when the call is refused.
        SetActual(pdwActualOut, sizeof(DWORD));
        return WriteDwordOut(pBufOut, dwLenOut, handle->speed) ? TRUE : Refuse(ERROR_INVALID_PARAMETER);
    case IOCTL_I2C_SET_HANDLE_SPEED:
        SetActual(pdwActualOut, sizeof(DWORD));
        if (!ReadDwordIn(pBufIn, dwLenIn, &value))
            return Refuse(ERROR_INVALID_PARAMETER);
        // The speed value is not checked here; it takes effect when this handle's next transfer
        // applies the handle's speed.
        handle->speed = value;
        return TRUE;
    case IOCTL_I2C_GET_BUS_SPEED:
        SetActual(pdwActualOut, sizeof(DWORD));
        if (!pBufOut || dwLenOut < sizeof(DWORD))
            return Refuse(ERROR_INVALID_PARAMETER);
        return WriteDwordOut(pBufOut, dwLenOut, I2c_GetBusSpeed(handle->device))
                   ? TRUE
                   : Refuse(ERROR_INVALID_PARAMETER);
    case IOCTL_I2C_SET_BUS_SPEED:
        SetActual(pdwActualOut, sizeof(DWORD));
        if (!ReadDwordIn(pBufIn, dwLenIn, &value))
            return Refuse(ERROR_INVALID_PARAMETER);
        // Accepted whatever the engine says; the next transfer sets the
        // handle's speed anyway.
        I2c_SetBusSpeed(handle->device, value);
        return TRUE;
    case IOCTL_I2C_LOCK:
        I2c_Lock(handle);
        return TRUE;
    case IOCTL_I2C_UNLOCK:
        // Returns FALSE with ERROR_NOT_OWNER when no lock was taken through this handle; I2C_Lock
        // itself always reports TRUE.
        return I2c_Unlock(handle);
    case IOCTL_I2C_SET_SLAVE_ADDRESS:
        SetActual(pdwActualOut, sizeof(DWORD));
        // The address is the low byte; the upper bytes are not looked at.
        if (!ReadDwordIn(pBufIn, dwLenIn, &value) || BYTE(value) > I2C_MAX_SLAVE_ADDRESS)
            return Refuse(ERROR_INVALID_PARAMETER);
        handle->slaveAddress = BYTE(value);
        return TRUE;
    default:
        return FALSE;
    }
}
