// I2C bus driver verbs: transfers with retries and power-up, the recursive bus lock, bus speed, the direct-call entries and the power thread.
#include "i2cbus_internal.h"

#include "soctimer.h"
#include "twsi_engine.h"

namespace {

// Wait between two attempts of a transfer.
constexpr DWORD kRetryDelayUs = 100;

bool OwnedByCaller(const CRITICAL_SECTION &lock)
{
    return lock.OwnerThread == reinterpret_cast<HANDLE>(static_cast<DWORD_PTR>(GetCurrentThreadId()));
}

LONG LocksHeld(I2cHandle *handle)
{
    return InterlockedCompareExchange(&handle->locksHeld, 0, 0);
}

// With the bus lock held: a unit the power thread switched off is clocked
// and initialised again, at the speed it had or was given meanwhile.
void PowerUpLocked(I2cDevice *device)
{
    if (device->powerState != I2C_POWER_OFF)
        return;
    CLKMGR_ActiveClientClock(device->unit, D0, TRUE, &device->token);
    Twsi_InitUnit(device->regs, device->deviceId);
    Twsi_SetSpeed(device->regs, device->offSpeed);
    device->powerState = I2C_POWER_ON;
    DEBUGMSG(ZONE_POWER, (TEXT("I2C%u: powered up\r\n"), device->index));
}

// With the bus lock held.
void PowerDownLocked(I2cDevice *device)
{
    if (device->powerState != I2C_POWER_ON)
        return;
    Twsi_GetSpeed(device->regs, &device->offSpeed);
    Twsi_PowerDown(device->regs);
    CLKMGR_ActiveClientClock(device->unit, D4, FALSE, &device->token);
    device->powerState = I2C_POWER_OFF;
    DEBUGMSG(ZONE_POWER, (TEXT("I2C%u: powered down\r\n"), device->index));
}

// Switches the unit off each time the power manager reports the bus idle.
DWORD WINAPI I2c_PowerThread(LPVOID parameter)
{
    auto *device = static_cast<I2cDevice *>(parameter);
    ResetEvent(device->inactiveEvent);
    SetEvent(device->activityEvent);
    // The stop flag is looked at before each wait too: a stop asked for
    // before this thread first ran had its inactive signal reset above.
    while (!InterlockedCompareExchange(&device->stop, 0, 0)) {
        DWORD wait = WaitForSingleObject(device->inactiveEvent, INFINITE);
        if (InterlockedCompareExchange(&device->stop, 0, 0))
            break;
        if (wait != WAIT_OBJECT_0)
            continue;
        ResetEvent(device->inactiveEvent);
        EnterCriticalSection(&device->busLock);
        PowerDownLocked(device);
        LeaveCriticalSection(&device->busLock);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Direct-call entries: each checks the handle's magic first
// ---------------------------------------------------------------------------

BOOL I2cDirect_SetSlaveAddress(I2cHandle *handle, BYTE address)
{
    handle = I2c_HandleFrom(handle);
    if (!handle)
        return FALSE;
    if (address > I2C_MAX_SLAVE_ADDRESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handle->slaveAddress = address;
    return TRUE;
}

DWORD I2cDirect_Read(I2cHandle *handle, BYTE *buffer, DWORD length, BOOL stop, INT32 retries)
{
    I2cEngineStatus status;
    return I2c_Transfer(handle, TRUE, buffer, length, stop, retries, &status);
}

DWORD I2cDirect_Write(I2cHandle *handle, const BYTE *buffer, DWORD length, BOOL stop, INT32 retries)
{
    I2cEngineStatus status;
    // The engine only reads the data of a write.
    return I2c_Transfer(handle, FALSE, const_cast<BYTE *>(buffer), length, stop, retries, &status);
}

BOOL I2cDirect_Lock(I2cHandle *handle)
{
    handle = I2c_HandleFrom(handle);
    if (!handle)
        return FALSE;
    I2c_Lock(handle);
    return TRUE;
}

BOOL I2cDirect_Unlock(I2cHandle *handle)
{
    handle = I2c_HandleFrom(handle);
    return handle ? I2c_Unlock(handle) : FALSE;
}

I2cSpeed I2cDirect_GetBusSpeed(I2cHandle *handle)
{
    handle = I2c_HandleFrom(handle);
    return handle ? I2c_GetBusSpeed(handle->device) : 0;
}

I2cEngineStatus I2cDirect_SetBusSpeed(I2cHandle *handle, I2cSpeed speed)
{
    handle = I2c_HandleFrom(handle);
    return handle ? I2c_SetBusSpeed(handle->device, speed) : I2C_ERR_PARAM;
}

I2cSpeed I2cDirect_GetHandleSpeed(I2cHandle *handle)
{
    handle = I2c_HandleFrom(handle);
    return handle ? handle->speed : 0;
}

BOOL I2cDirect_SetHandleSpeed(I2cHandle *handle, I2cSpeed speed)
{
    handle = I2c_HandleFrom(handle);
    if (!handle)
        return FALSE;
    handle->speed = speed;
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

I2cDevice *I2c_DeviceFrom(DWORD_PTR context)
{
    auto *device = reinterpret_cast<I2cDevice *>(context);
    return device && device->magic == I2C_DEVICE_MAGIC ? device : nullptr;
}

I2cHandle *I2c_HandleFrom(I2cHandle *handle)
{
    return handle && handle->magic == I2C_HANDLE_MAGIC ? handle : nullptr;
}

I2cHandle *I2c_HandleFrom(DWORD_PTR context)
{
    return I2c_HandleFrom(reinterpret_cast<I2cHandle *>(context));
}

// ---------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------

DWORD I2c_Transfer(I2cHandle *handle, BOOL read, BYTE *buffer, DWORD length, BOOL stop,
                   INT32 retries, I2cEngineStatus *status)
{
    const DWORD failed = read ? I2C_READ_FAILED : I2C_WRITE_FAILED;
    *status = I2C_ERR_PARAM;
    handle = I2c_HandleFrom(handle);
    if (!handle)
        return failed;
    // The engine refuses a missing buffer, even for an address-only
    // transfer, so no attempt could succeed.
    if (retries < I2C_RETRIES_DEFAULT || retries > I2C_RETRIES_MAX || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    I2cDevice *device = handle->device;

    // Restarts the power manager's idle timer of the bus.
    if (device->powerManager)
        SetEvent(device->activityEvent);
    EnterCriticalSection(&device->busLock);
    PowerUpLocked(device);
    // An invalid handle speed leaves the bus speed as it is.
    Twsi_SetSpeed(device->regs, handle->speed);
    DWORD left = retries == I2C_RETRIES_DEFAULT ? device->retries : DWORD(retries);
    DWORD result = failed;
    for (;;) {
        *status = read ? Twsi_Read(device->regs, handle->slaveAddress, buffer, length, stop)
                       : Twsi_Write(device->regs, handle->slaveAddress, buffer, length, stop);
        if (*status == I2C_OK) {
            result = length;
            break;
        }
        // Another master has the bus: nothing of ours to recover.
        if (*status != I2C_ERR_ARB_LOST && *status != I2C_ERR_BUS_BUSY)
            Twsi_ResetBus(device->regs);
        DEBUGMSG(ZONE_TRANSFER, (TEXT("I2C%u: %s of 0x%02X failed with %u, %u retries left\r\n"),
                                 device->index, read ? TEXT("read") : TEXT("write"),
                                 handle->slaveAddress, *status, left));
        if (left == 0)
            break;
        SocTimer_DelayUs(kRetryDelayUs);
        --left;
    }
    LeaveCriticalSection(&device->busLock);
    return result;
}

// ---------------------------------------------------------------------------
// Bus lock
// ---------------------------------------------------------------------------

void I2c_Lock(I2cHandle *handle)
{
    EnterCriticalSection(&handle->device->busLock);
    InterlockedIncrement(&handle->locksHeld);
}

BOOL I2c_Unlock(I2cHandle *handle)
{
    // Leaving a lock the caller does not hold through this handle would
    // release someone else's hold (or nothing at all).
    if (!OwnedByCaller(handle->device->busLock) || LocksHeld(handle) <= 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    InterlockedDecrement(&handle->locksHeld);
    LeaveCriticalSection(&handle->device->busLock);
    return TRUE;
}

LONG I2c_ReleaseHandleLocks(I2cHandle *handle)
{
    LONG held = LocksHeld(handle);
    if (held <= 0)
        return 0;
    if (!OwnedByCaller(handle->device->busLock)) {
        // A critical section is released only by its owner.
        RETAILMSG(ZONE_ERROR, (TEXT("I2C%u: handle closed while another thread holds %d bus lock(s) through it\r\n"),
                               handle->device->index, held));
        return 0;
    }
    for (LONG i = 0; i < held; ++i) {
        InterlockedDecrement(&handle->locksHeld);
        LeaveCriticalSection(&handle->device->busLock);
    }
    RETAILMSG(ZONE_WARNING, (TEXT("I2C%u: handle closed holding %d bus lock(s); released\r\n"),
                             handle->device->index, held));
    return held;
}

// ---------------------------------------------------------------------------
// Bus speed
// ---------------------------------------------------------------------------

I2cSpeed I2c_GetBusSpeed(I2cDevice *device)
{
    EnterCriticalSection(&device->busLock);
    I2cSpeed speed = device->offSpeed;
    if (device->powerState == I2C_POWER_ON)
        Twsi_GetSpeed(device->regs, &speed);
    LeaveCriticalSection(&device->busLock);
    return speed;
}

I2cEngineStatus I2c_SetBusSpeed(I2cDevice *device, I2cSpeed speed)
{
    EnterCriticalSection(&device->busLock);
    I2cEngineStatus status;
    if (device->powerState == I2C_POWER_ON) {
        status = Twsi_SetSpeed(device->regs, speed);
    } else if (speed == I2C_SPEED_FAST || speed == I2C_SPEED_STANDARD) {
        // The unit's clock is off: the speed is set at power-up.
        device->offSpeed = speed;
        status = I2C_OK;
    } else {
        status = I2C_ERR_PARAM;
    }
    LeaveCriticalSection(&device->busLock);
    return status;
}

// ---------------------------------------------------------------------------
// Direct calls
// ---------------------------------------------------------------------------

void I2c_FillDirectCalls(I2cHandle *handle, I2cDirectCalls *calls)
{
    calls->context = handle;
    calls->SetSlaveAddress = I2cDirect_SetSlaveAddress;
    calls->Read = I2cDirect_Read;
    calls->Write = I2cDirect_Write;
    calls->Lock = I2cDirect_Lock;
    calls->Unlock = I2cDirect_Unlock;
    calls->GetBusSpeed = I2cDirect_GetBusSpeed;
    calls->SetBusSpeed = I2cDirect_SetBusSpeed;
    calls->GetHandleSpeed = I2cDirect_GetHandleSpeed;
    calls->SetHandleSpeed = I2cDirect_SetHandleSpeed;
    calls->available = I2C_DIRECT_CALLS_AVAILABLE;
}

// ---------------------------------------------------------------------------
// Power thread
// ---------------------------------------------------------------------------

BOOL I2c_StartPowerThread(I2cDevice *device)
{
    device->stop = 0;
    device->powerThread = CreateThread(nullptr, 0, I2c_PowerThread, device, 0, nullptr);
    return device->powerThread != nullptr;
}

void I2c_StopPowerThread(I2cDevice *device)
{
    if (!device->powerThread)
        return;
    InterlockedExchange(&device->stop, 1);
    SetEvent(device->inactiveEvent);
    WaitForSingleObject(device->powerThread, INFINITE);
    CloseHandle(device->powerThread);
    device->powerThread = nullptr;
}
