// I2C bus driver internals: the device and open contexts, settings, and the bus verbs the stream entries and the direct calls share.
#pragma once

#include <windows.h>

#include "clkmgr.h"
#include "i2c_ioctl.h"
#include "pxa_periph.h"

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

#define I2C_DEVICE_MAGIC 0x69326344u // "i2cD"
#define I2C_HANDLE_MAGIC 0x69326349u // "i2cI"

// Power states of the unit.
#define I2C_POWER_ON 0u  // D0: clocked and initialised
#define I2C_POWER_OFF 4u // D4: disabled, clock off

// Registry values of the active key.
#define I2C_REG_INDEX TEXT("Index")
#define I2C_REG_RETRIES TEXT("Retries")
#define I2C_REG_DEVICE_ID TEXT("DeviceID")
#define I2C_REG_POWER_MANAGER TEXT("PowerManager")
#define I2C_REG_ACTIVITY_EVENT TEXT("ActivityEvent")
// The power manager's event for the bus going idle.
#define I2C_INACTIVE_EVENT TEXT("PowerManager/I2C_Inactive")

// "Retries" when the value is missing or out of range; the highest value
// taken (a failing transfer may cost a 0.5 s address time-out per attempt).
#define I2C_DEFAULT_RETRIES 3u
#define I2C_MAX_RETRIES 10u
// Bytes read for "ActivityEvent".
#define I2C_EVENT_NAME_BYTES 256u

// Debug zones.
#define ZONE_INIT DEBUGZONE(0)
#define ZONE_TRANSFER DEBUGZONE(1)
#define ZONE_POWER DEBUGZONE(2)
#define ZONE_WARNING DEBUGZONE(14)
#define ZONE_ERROR DEBUGZONE(15)

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

// The device context I2C_Init returns (allocated zero-filled).
struct I2cDevice {
    DWORD magic;             // I2C_DEVICE_MAGIC
    volatile LONG openCount; // handles open on the device
    DWORD index;             // "Index"
    PVOID regs;              // the unit's register block
    PeripheralId unit;       // PXA_PERIPH_TWSI or PXA_PERIPH_TWSI5
    CRITICAL_SECTION busLock;
    BOOL busLockReady;
    ClockOwnerToken token;   // for CLKMGR_ActiveClientClock, 0 before the first call
    HANDLE activityEvent;    // with PowerManager only
    HANDLE inactiveEvent;
    HANDLE powerThread;
    volatile LONG stop;      // tells the power thread to end
    DWORD powerManager;      // "PowerManager"
    DWORD retries;           // "Retries"
    DWORD deviceId;          // "DeviceID": the unit's own slave address
    DWORD powerState;        // I2C_POWER_ON or I2C_POWER_OFF
    // The controller speed while the unit is off: what it had when it went
    // off, or what a client asked for since; applied at power-up.
    I2cSpeed offSpeed;
};

// The open context I2C_Open returns (allocated zero-filled).
struct I2cHandle {
    DWORD magic;        // I2C_HANDLE_MAGIC
    I2cDevice *device;
    BYTE slaveAddress;  // 7-bit, 0 at first
    I2cSpeed speed;     // I2C_SPEED_FAST at first
    // Bus locks the lock's owner took through this handle and has not
    // released; changed by the owner only, under the lock.
    volatile LONG locksHeld;
};

// ---------------------------------------------------------------------------
// Verbs (i2c_settings.cpp)
// ---------------------------------------------------------------------------

// Reads the active key's settings into device, and with "PowerManager"
// opens the activity and inactive events.  ERROR_SUCCESS or the error.
DWORD I2c_ReadSettings(LPCWSTR activeKey, I2cDevice *device);

// ---------------------------------------------------------------------------
// Verbs (i2c_bus.cpp)
// ---------------------------------------------------------------------------

// The contexts behind the values the device manager hands back; NULL when
// the value is NULL or its magic is wrong.
I2cDevice *I2c_DeviceFrom(DWORD_PTR context);
I2cHandle *I2c_HandleFrom(DWORD_PTR context);
I2cHandle *I2c_HandleFrom(I2cHandle *handle);

// One transfer with the handle's address and speed, retried; powers the
// unit up first when it is off.  Returns length, or the failure value (0
// for a read, 0xFFFFFFFF for a write), with the engine status of the last
// attempt in *status.  Retries below -1 or above I2C_RETRIES_MAX, or a NULL
// buffer, fail before the bus is touched, with ERROR_INVALID_PARAMETER.
DWORD I2c_Transfer(I2cHandle *handle, BOOL read, BYTE *buffer, DWORD length, BOOL stop,
                   INT32 retries, I2cEngineStatus *status);

// The bus lock taken and released through a handle.  Unlock fails
// (ERROR_NOT_OWNER) when the caller holds no lock taken through it.
void I2c_Lock(I2cHandle *handle);
BOOL I2c_Unlock(I2cHandle *handle);
// Releases what the calling thread still holds through the handle (at
// close); returns how many locks were released.
LONG I2c_ReleaseHandleLocks(I2cHandle *handle);

// The controller speed, under the bus lock; while the unit is off only the
// speed for its power-up is read or recorded.
I2cSpeed I2c_GetBusSpeed(I2cDevice *device);
I2cEngineStatus I2c_SetBusSpeed(I2cDevice *device, I2cSpeed speed);

// Fills the direct-call table for a handle.
void I2c_FillDirectCalls(I2cHandle *handle, I2cDirectCalls *calls);

// Starts the power thread; FALSE when it cannot.
BOOL I2c_StartPowerThread(I2cDevice *device);
// Ends it and waits for it (nothing when none runs).
void I2c_StopPowerThread(I2cDevice *device);
