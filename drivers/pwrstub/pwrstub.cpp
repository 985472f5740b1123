// Power-management gateway: passes each I/O-control code to the kernel's power-management service as one command, the operating-point commands under the PMIC and bus locks; each open handle may act only on the clients registered through it, and gives them back when it closes.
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

// One open handle: the slots of the clients registered through it.  The
// lock keeps a slot from being given back while a call on the same handle
// is acting on it.
struct IaiOpen {
    CRITICAL_SECTION lock;
    DWORD slots; // bit i: client IPM_CLIENT_ID_FIRST + i
};

bool IsClientId(DWORD id)
{
    return id >= IPM_CLIENT_ID_FIRST && id <= IPM_CLIENT_ID_LAST;
}

DWORD SlotBit(DWORD slot)
{
    return DWORD(1) << slot;
}

// With the handle's lock held: was the client registered through it?
bool Owns(const IaiOpen *open, DWORD id)
{
    return IsClientId(id) && (open->slots & SlotBit(id - IPM_CLIENT_ID_FIRST));
}

// Holds the handle's lock for a scope.
class OpenLock {
public:
    explicit OpenLock(IaiOpen *open) : open_(open) { EnterCriticalSection(&open_->lock); }
    ~OpenLock() { LeaveCriticalSection(&open_->lock); }
    OpenLock(const OpenLock &) = delete;
    OpenLock &operator=(const OpenLock &) = delete;

private:
    IaiOpen *open_;
};

BOOL AccessDenied()
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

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

BOOL SendUnregister(DWORD id)
{
    // The service reads the id from the buffer it is given as output.
    IpmCommand input = {IPM_CMD_UNREGISTER, {0, 0}};
    return SendCommand(&input, sizeof(DWORD), &id, sizeof(id));
}

// Code 0.  The id comes back in a variable of the driver's own, so that it is
// known even when the caller's buffer cannot take it; then the registration
// is withdrawn again.
BOOL Register(IaiOpen *open, BYTE *in, DWORD inLength, BYTE *out, DWORD outLength)
{
    if (!IsDword(in, inLength) || !IsDword(out, outLength))
        return FALSE;
    // The service reads the name from the caller's buffer itself.
    IpmRegisterCommand input = {IPM_CMD_REGISTER, reinterpret_cast<const WCHAR *>(in)};
    DWORD id = 0;
    if (!SendCommand(&input, sizeof(input), &id, sizeof(id)))
        return FALSE;
    if (!IsClientId(id) || !CeSafeCopyMemory(out, &id, sizeof(id))) {
        SendUnregister(id);
        return FALSE;
    }
    OpenLock lock(open);
    open->slots |= SlotBit(id - IPM_CLIENT_ID_FIRST);
    return TRUE;
}

// Codes 1, 2, 3 and 5: the client id in the input buffer.
BOOL ClientCommand(IaiOpen *open, DWORD command, const BYTE *in, DWORD inLength)
{
    DWORD id;
    if (!IsDword(in, inLength) || !ReadDword(in, &id))
        return FALSE;
    OpenLock lock(open);
    if (!Owns(open, id))
        return AccessDenied();
    if (command == IPM_CMD_UNREGISTER) {
        if (!SendUnregister(id))
            return FALSE;
        open->slots &= ~SlotBit(id - IPM_CLIENT_ID_FIRST);
        return TRUE;
    }
    if (command == IPM_CMD_RELEASE_MIN_OP)
        return SendLocked(command, id, 0, 2);
    return SendLocked(command, 0, id, 3);
}

BOOL RequestMinOp(IaiOpen *open, const BYTE *in, DWORD inLength, const BYTE *out, DWORD outLength)
{
    DWORD id, op;
    if (!IsDword(in, inLength) || !IsDword(out, outLength) || !ReadDword(in, &id) ||
        !ReadDword(out, &op))
        return FALSE;
    OpenLock lock(open);
    if (!Owns(open, id))
        return AccessDenied();
    return SendLocked(IPM_CMD_REQUEST_MIN_OP, op, id, 3);
}

BOOL SetLpmApproval(IaiOpen *open, const BYTE *in, DWORD inLength, const BYTE *out,
                    DWORD outLength)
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
    OpenLock lock(open);
    if (!Owns(open, IPM_CLIENT_ID_FIRST + slot))
        return AccessDenied();
    return IpmClient_ApplyLpmMask(mask, slot);
}

// A closing handle gives back every client still registered through it: its
// floor first, then the registration (its approvals go with it).
void ReleaseClients(IaiOpen *open)
{
    OpenLock lock(open);
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
        if (!(open->slots & SlotBit(slot)))
            continue;
        DWORD id = IPM_CLIENT_ID_FIRST + slot;
        SendLocked(IPM_CMD_RELEASE_MIN_OP, id, 0, 2);
        SendUnregister(id);
        RETAILMSG(ZONE_INIT, (TEXT("IAI: client 0x%04X given back at close\r\n"), id));
    }
    open->slots = 0;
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

BOOL Dispatch(IaiOpen *open, DWORD code, BYTE *in, DWORD inLength, BYTE *out, DWORD outLength)
{
    switch (code) {
    case IOCTL_IAI_REGISTER:
        return Register(open, in, inLength, out, outLength);
    case IOCTL_IAI_UNREGISTER:
        return ClientCommand(open, IPM_CMD_UNREGISTER, in, inLength);
    case IOCTL_IAI_COMMAND6:
        return ClientCommand(open, IPM_CMD_6, in, inLength);
    case IOCTL_IAI_COMMAND7:
        return ClientCommand(open, IPM_CMD_7, in, inLength);
    case IOCTL_IAI_REQUEST_MIN_OP:
        return RequestMinOp(open, in, inLength, out, outLength);
    case IOCTL_IAI_RELEASE_MIN_OP:
        return ClientCommand(open, IPM_CMD_RELEASE_MIN_OP, in, inLength);
    case IOCTL_IAI_SET_LPM_APPROVAL:
        return SetLpmApproval(open, in, inLength, out, outLength);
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

// Each handle keeps the clients registered through it; the device manager
// closes a program's handles when it ends, so no client outlives its program.
IAI_API DWORD_PTR IAI_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode)
{
    auto *open = static_cast<IaiOpen *>(LocalAlloc(LPTR, sizeof(IaiOpen)));
    if (!open)
        return 0;
    InitializeCriticalSection(&open->lock);
    return reinterpret_cast<DWORD_PTR>(open);
}

IAI_API BOOL IAI_Close(DWORD_PTR hOpenContext)
{
    auto *open = reinterpret_cast<IaiOpen *>(hOpenContext);
    if (!open)
        return FALSE;
    ReleaseClients(open);
    DeleteCriticalSection(&open->lock);
    LocalFree(open);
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
    auto *open = reinterpret_cast<IaiOpen *>(hOpenContext);
    if (!open || dwCode > IOCTL_IAI_LAST)
        return FALSE;
    if (dwCode != IOCTL_IAI_FORMAT_STATUS && !pdwActualOut)
        return FALSE;
    return Dispatch(open, dwCode, pBufIn, dwLenIn, pBufOut, dwLenOut);
}
