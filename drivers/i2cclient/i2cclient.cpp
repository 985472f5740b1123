// I2C bus client: opening the bus device, fetching the direct-call table in the kernel, and the bus lock by direct call or I/O control.
#include "i2cclient.h"

#include <pkfuncs.h>
#include <hosted/process.h>

namespace {

// A direct entry of the driver, run under guarded access: the context the
// table names must be readable, else the call is skipped and fails.
BOOL CallDirect(BOOL (*entry)(I2cHandle *), I2cHandle *context)
{
    DWORD probe;
    if (!entry || !CeSafeCopyMemory(&probe, context, sizeof(probe)))
        return FALSE;
    return entry(context);
}

BOOL UseDirectCalls(const I2cClient *client)
{
    return I2cClient_IsKernelMode() && client->calls.available != 0;
}

BOOL SendCode(const I2cClient *client, DWORD code)
{
    return DeviceIoControl(client->device, code, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

} // namespace

BOOL I2cClient_IsKernelMode(void)
{
    // Kernel mode is a property of the process the code runs in.
    return hosted::InKernelMode() ? TRUE : FALSE;
}

I2cClient *I2cClient_Open(const WCHAR *device)
{
    HANDLE handle = CreateFileW(device, 0, 0, nullptr, 0, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    auto *client = static_cast<I2cClient *>(LocalAlloc(LPTR, sizeof(I2cClient)));
    if (!client) {
        CloseHandle(handle);
        return nullptr;
    }
    client->calls.available = 0;
    if (I2cClient_IsKernelMode()) {
        // The driver fills the whole table, its flag included; a refusal
        // (another process than the driver's) leaves the I/O-control path.
        client->calls.available = I2C_DIRECT_CALLS_AVAILABLE;
        if (!DeviceIoControl(handle, IOCTL_I2C_GET_DIRECT_CALLS, nullptr, 0, &client->calls,
                             sizeof(client->calls), nullptr, nullptr))
            client->calls.available = 0;
    }
    client->device = handle;
    return client;
}

BOOL I2cClient_Lock(I2cClient *client)
{
    if (!client)
        return FALSE;
    if (UseDirectCalls(client))
        return CallDirect(client->calls.Lock, client->calls.context);
    return SendCode(client, IOCTL_I2C_LOCK);
}

BOOL I2cClient_Unlock(I2cClient *client)
{
    if (!client)
        return FALSE;
    if (UseDirectCalls(client))
        return CallDirect(client->calls.Unlock, client->calls.context);
    return SendCode(client, IOCTL_I2C_UNLOCK);
}

void I2cClient_Close(I2cClient *client)
{
    if (!client)
        return;
    CloseHandle(client->device);
    LocalFree(client);
}
