// I2C bus client: opens a bus device once and takes and releases its bus lock, by direct call in the kernel or by I/O control elsewhere.
#pragma once

#include <windows.h>

#include "i2c_ioctl.h"

// One open bus (48 bytes on the device).  Allocated zero-filled with
// LocalAlloc by I2cClient_Open; its owner releases it with I2cClient_Close
// (or by closing `device` and freeing the object with LocalFree).
typedef struct I2cClient {
    // Filled by the driver in kernel mode; `calls.available` is the flag
    // that direct calls may be used (0 when the driver refused them).
    I2cDirectCalls calls;
    HANDLE device;
} I2cClient;

// TRUE when the client runs in kernel mode; asked again on every call.
BOOL I2cClient_IsKernelMode(void);

// Opens the bus device (every user passes "I2C2:").  NULL when the device
// cannot be opened or the object cannot be allocated; nothing stays open.
I2cClient *I2cClient_Open(const WCHAR *device);

// Take and release the bus lock (recursive, owned by the calling thread;
// call them in pairs from one thread).  The result is what the driver
// said, FALSE too when a direct call could not be made; callers may ignore
// it and go on as if the lock had been taken or released.
BOOL I2cClient_Lock(I2cClient *client);
BOOL I2cClient_Unlock(I2cClient *client);

// Closes the device and frees the object; NULL does nothing.
void I2cClient_Close(I2cClient *client);
