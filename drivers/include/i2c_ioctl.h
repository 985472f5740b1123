// I2C bus driver interface for its clients: bus speeds, engine results, I/O-control codes, the transfer record and the direct-call table.
#pragma once

#include <windows.h>
#include <winioctl.h>

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Bus speed of a handle or of the controller.
typedef DWORD I2cSpeed;
enum : I2cSpeed {
    I2C_SPEED_FAST = 1,     // 400 kHz
    I2C_SPEED_STANDARD = 2, // 100 kHz
};

// Result of an operation of the controller engine.
typedef DWORD I2cEngineStatus;
enum : I2cEngineStatus {
    I2C_OK = 0,
    I2C_ERR_PARAM = 3,     // null register block or buffer, or an unknown speed
    I2C_ERR_TIMEOUT = 4,   // the awaited status did not come within its time budget
    I2C_ERR_ARB_LOST = 26, // another master won the bus
    I2C_ERR_BUS_ERROR = 27, // the slave did not acknowledge, or another bus error
    I2C_ERR_BUS_BUSY = 29, // the bus was busy right after the start
};

// Highest 7-bit slave address.
#define I2C_MAX_SLAVE_ADDRESS 0x7Fu

// Retries value of a transfer that takes the driver's registry setting.
#define I2C_RETRIES_DEFAULT (-1)
// The most retries a transfer may ask for.  The bus stays locked through
// every attempt, and a failing one may cost an address time-out, so a larger
// count (like one below -1) is refused with ERROR_INVALID_PARAMETER before
// the bus is touched.
#define I2C_RETRIES_MAX 100

// What a failed transfer returns: a read 0, a write 0xFFFFFFFF.
#define I2C_READ_FAILED 0u
#define I2C_WRITE_FAILED 0xFFFFFFFFu

// ---------------------------------------------------------------------------
// I/O-control codes (FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS)
// ---------------------------------------------------------------------------

#define I2C_IOCTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

// Out: I2cDirectCalls.  Only for a caller in the driver's own process.
#define IOCTL_I2C_GET_DIRECT_CALLS I2C_IOCTL_CODE(256)  // 0x220400
// Out: the I2cTransfer record (read from the output buffer); the data go
// to its buffer.  *pdwActualOut = bytes read, 0 on failure.
#define IOCTL_I2C_READ I2C_IOCTL_CODE(257)              // 0x220404
// In: I2cTransfer.  *pdwActualOut = bytes written, 0xFFFFFFFF on failure.
#define IOCTL_I2C_WRITE I2C_IOCTL_CODE(258)             // 0x220408
// Out / in: the handle's I2cSpeed (a DWORD).
#define IOCTL_I2C_GET_HANDLE_SPEED I2C_IOCTL_CODE(259)  // 0x22040C
#define IOCTL_I2C_SET_HANDLE_SPEED I2C_IOCTL_CODE(260)  // 0x220410
// Out / in: the controller's I2cSpeed (a DWORD).
#define IOCTL_I2C_GET_BUS_SPEED I2C_IOCTL_CODE(261)     // 0x220414
#define IOCTL_I2C_SET_BUS_SPEED I2C_IOCTL_CODE(262)     // 0x220418
// No buffers: take and release the recursive bus lock.
#define IOCTL_I2C_LOCK I2C_IOCTL_CODE(264)              // 0x220420
#define IOCTL_I2C_UNLOCK I2C_IOCTL_CODE(265)            // 0x220424
// In: a DWORD, the handle's 7-bit slave address.
#define IOCTL_I2C_SET_SLAVE_ADDRESS I2C_IOCTL_CODE(512) // 0x220800

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One transfer (16 bytes on the device, where the buffer is 32 bits; the
// driver checks against this build's sizeof).
typedef struct I2cTransfer {
    INT32 retries;  // further attempts after the first; -1: the driver's "Retries"
    DWORD stop;     // nonzero: STOP after the last byte
    BYTE *buffer;   // the caller's data
    DWORD length;   // bytes
} I2cTransfer;

// The driver's open context, opaque to clients.
struct I2cHandle;

typedef BOOL (*PFN_I2C_SET_SLAVE_ADDRESS)(I2cHandle *handle, BYTE address);
// Returns length, or I2C_READ_FAILED.
typedef DWORD (*PFN_I2C_READ)(I2cHandle *handle, BYTE *buffer, DWORD length, BOOL stop, INT32 retries);
// Returns length, or I2C_WRITE_FAILED.
typedef DWORD (*PFN_I2C_WRITE)(I2cHandle *handle, const BYTE *buffer, DWORD length, BOOL stop,
                               INT32 retries);
// FALSE for a bad handle; Unlock also when the caller holds no lock taken
// through this handle (ERROR_NOT_OWNER).
typedef BOOL (*PFN_I2C_LOCK)(I2cHandle *handle);
typedef BOOL (*PFN_I2C_UNLOCK)(I2cHandle *handle);
// 0 for a bad handle.
typedef I2cSpeed (*PFN_I2C_GET_BUS_SPEED)(I2cHandle *handle);
// I2C_OK, or I2C_ERR_PARAM for a bad handle or speed.
typedef I2cEngineStatus (*PFN_I2C_SET_BUS_SPEED)(I2cHandle *handle, I2cSpeed speed);
// 0 for a bad handle.
typedef I2cSpeed (*PFN_I2C_GET_HANDLE_SPEED)(I2cHandle *handle);
// Stores the speed untested; FALSE for a bad handle.
typedef BOOL (*PFN_I2C_SET_HANDLE_SPEED)(I2cHandle *handle, I2cSpeed speed);

// The direct-call table for kernel-mode clients in the driver's process
// (44 bytes on the device: eleven 32-bit words).  Every entry takes
// `context` first.
typedef struct I2cDirectCalls {
    I2cHandle *context;
    PFN_I2C_SET_SLAVE_ADDRESS SetSlaveAddress;
    PFN_I2C_READ Read;
    PFN_I2C_WRITE Write;
    PFN_I2C_LOCK Lock;
    PFN_I2C_UNLOCK Unlock;
    PFN_I2C_GET_BUS_SPEED GetBusSpeed;
    PFN_I2C_SET_BUS_SPEED SetBusSpeed;
    PFN_I2C_GET_HANDLE_SPEED GetHandleSpeed;
    PFN_I2C_SET_HANDLE_SPEED SetHandleSpeed;
    DWORD available; // I2C_DIRECT_CALLS_AVAILABLE when filled by the driver
} I2cDirectCalls;

#define I2C_DIRECT_CALLS_AVAILABLE 1u
