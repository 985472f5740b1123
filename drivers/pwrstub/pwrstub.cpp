// Power-management gateway: passes each I/O-control code to the kernel's power-management service as one command, the operating-point commands under the PMIC and bus locks.
#include <windows.h>
#include <pkfuncs.h>

#include "iai_ioctl.h"
#include "ipmclient.h"

#define IAI_API extern "C" __declspec(dllexport)

#define ZONE_INIT DEBUGZONE(0)
#define ZONE_ERROR DEBUGZONE(15)

namespace {

// The one device context.
constexpr DWORD_PTR kDeviceContext = 1;

BOOL SendCommand(const void *in, DWORD inSize, void *out, DWORD outSize)
{
    return KernelIoControl(IOCTL_HAL_IPM_COMMAND, const_cast<void *>(in), inSize, out, outSize, NULL);
}

// A buffer of exactly four bytes.
bool IsDword(const void *buffer, DWORD length)
{
    return buffer && length == sizeof(DWORD);
}

// Reads a caller's DWORD; FALSE when it faults.
bool ReadDword(const void *buffer, DWORD *value)
{
    return CeSafeCopyMemory(value, buffer, sizeof(*value)) != FALSE;
}

// {command, arg0, arg1} (words DWORDs of it) under the PMIC and bus locks,
// released also when the call fails.
BOOL SendLocked(DWORD command, DWORD arg0, DWORD arg1, DWORD words)
{
    IpmCommand input = {command, {arg0, arg1}};
    IpmClient_LockBus();
    BOOL ok = SendCommand(&input, words * sizeof(DWORD), NULL, 0);
    IpmClient_UnlockBus();
    return ok;
}

// Codes 2, 3 and 5: the client id in the input buffer.
BOOL ClientCommand(DWORD command, const BYTE *in, DWORD inLength)
{
    DWORD id;
    if (!IsDword(in, inLength) || !ReadDword(in, &id))
        return FALSE;
    if (command == IPM_CMD_RELEASE_MIN_OP)
        return SendLocked(command, id, 0, 2);
    return SendLocked(command, 0, id, 3);
}

BOOL RequestMinOp(const BYTE *in, DWORD inLength, const BYTE *out, DWORD outLength)
{
    DWORD id, op;
    if (!IsDword(in, inLength) || !IsDword(out, outLength) || !ReadDword(in, &id) ||
        !ReadDword(out, &op))
        return FALSE;
    return SendLocked(IPM_CMD_REQUEST_MIN_OP, op, id, 3);
}

BOOL SetLpmApproval(const BYTE *in, DWORD inLength, const BYTE *out, DWORD outLength)
{
    DWORD slot, mask;
    if (!IsDword(in, inLength) || !IsDword(out, outLength) || !ReadDword(in, &slot) ||
        !ReadDword(out, &mask))
        return FALSE;
    // A slot names one bit of 32.
    if (slot >= IPM_MAX_CLIENTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return IpmClient_ApplyLpmMask(mask, slot);
}

// The service's status into a record of the driver's own, then dropped.
BOOL FormatStatus()
{
    auto *status = static_cast<IpmStatus *>(LocalAlloc(LPTR, sizeof(IpmStatus)));
    if (!status)
        return FALSE;
    IpmCommand input = {IPM_CMD_GET_STATUS, {0, 0}};
    BOOL ok = SendCommand(&input, sizeof(DWORD), status, sizeof(*status));
    LocalFree(status);
    return ok;
}

BOOL Dispatch(DWORD code, BYTE *in, DWORD inLength, BYTE *out, DWORD outLength)
{
    switch (code) {
    case IOCTL_IAI_REGISTER: {
        // The service reads the name from the caller's buffer itself.
        if (!IsDword(in, inLength) || !IsDword(out, outLength))
            return FALSE;
        IpmRegisterCommand input = {IPM_CMD_REGISTER, reinterpret_cast<const WCHAR *>(in)};
        return SendCommand(&input, sizeof(input), out, outLength);
    }
    case IOCTL_IAI_UNREGISTER: {
        // The service reads the id from the buffer it is given as output.
        if (!IsDword(in, inLength))
            return FALSE;
        IpmCommand input = {IPM_CMD_UNREGISTER, {0, 0}};
        return SendCommand(&input, sizeof(DWORD), in, inLength);
    }
    case IOCTL_IAI_COMMAND6:
        return ClientCommand(IPM_CMD_6, in, inLength);
    case IOCTL_IAI_COMMAND7:
        return ClientCommand(IPM_CMD_7, in, inLength);
    case IOCTL_IAI_REQUEST_MIN_OP:
        return RequestMinOp(in, inLength, out, outLength);
    case IOCTL_IAI_RELEASE_MIN_OP:
        return ClientCommand(IPM_CMD_RELEASE_MIN_OP, in, inLength);
    case IOCTL_IAI_SET_LPM_APPROVAL:
        return SetLpmApproval(in, inLength, out, outLength);
    case IOCTL_IAI_FORMAT_STATUS:
        return FormatStatus();
    case IOCTL_IAI_GET_STATUS: {
        if (!out || outLength != sizeof(IpmStatus))
            return FALSE;
        IpmCommand input = {IPM_CMD_GET_STATUS, {0, 0}};
        return SendCommand(&input, sizeof(DWORD), out, outLength);
    }
    case IOCTL_IAI_COMMAND12: {
        if (!IsDword(out, outLength))
            return FALSE;
        IpmCommand input = {IPM_CMD_12, {0, 0}};
        return SendCommand(&input, sizeof(DWORD), out, outLength);
    }
    case IOCTL_IAI_COMMAND10: {
        DWORD value;
        if (!IsDword(in, inLength) || !ReadDword(in, &value))
            return FALSE;
        IpmCommand input = {IPM_CMD_10, {value, 0}};
        return SendCommand(&input, sizeof(input), NULL, 0);
    }
    default:
        return FALSE;
    }
}

} // namespace

IAI_API DWORD_PTR IAI_Init(LPCWSTR pContext, LPCVOID lpvBusContext)
{
    IpmFlags flags;
    if (!IpmClient_QueryFlags(&flags) || !(flags & IPM_FLAG_ENABLED)) {
        RETAILMSG(ZONE_ERROR, (TEXT("IAI: power-management service is off or unreachable\r\n")));
        return 0;
    }
    if (IpmClient_MapLpmMasks() && IpmClient_OpenI2c())
        return kDeviceContext;
    RETAILMSG(ZONE_ERROR, (TEXT("IAI: approval masks or I2C2: not available\r\n")));
    IpmClient_UnmapLpmMasks();
    IpmClient_CloseI2c();
    return 0;
}

IAI_API BOOL IAI_Deinit(DWORD_PTR hDeviceContext)
{
    IpmClient_UnmapLpmMasks();
    IpmClient_CloseI2c();
    return TRUE;
}

IAI_API DWORD_PTR IAI_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode)
{
    return hDeviceContext;
}

IAI_API BOOL IAI_Close(DWORD_PTR hOpenContext)
{
    return 1;
}

IAI_API DWORD IAI_Read(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count)
{
    return 1;
}

IAI_API DWORD IAI_Write(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count)
{
    return 1;
}

IAI_API DWORD IAI_Seek(DWORD_PTR hOpenContext, LONG Amount, DWORD Type)
{
    return 1;
}

// Every buffer is touched under guarded access (CeSafeCopyMemory here, the
// service's own checks for the buffers passed through), and every caller
// value is read before a lock is taken, so a fault never leaves one held.
IAI_API BOOL IAI_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                           PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut)
{
    if (dwCode > IOCTL_IAI_LAST)
        return FALSE;
    if (dwCode != IOCTL_IAI_FORMAT_STATUS && !pdwActualOut)
        return FALSE;
    return Dispatch(dwCode, pBufIn, dwLenIn, pBufOut, dwLenOut);
}
