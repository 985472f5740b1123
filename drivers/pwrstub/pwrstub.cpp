// Power-management gateway: passes each I/O-control code to the kernel's power-management service as one command, the operating-point commands under the PMIC and bus locks; each open handle may act only on the clients registered through it, while the service's status still shows them under the names it registered, and gives them back when it closes.
#include <windows.h>
#include <pkfuncs.h>

#include <string.h>

#include "iai_ioctl.h"
#include "ipmclient.h"

#define IAI_API extern "C" __declspec(dllexport)

#define ZONE_INIT DEBUGZONE(0)
#define ZONE_ERROR DEBUGZONE(15)

namespace {

// The one device context.
constexpr DWORD_PTR kDeviceContext = 1;

// One open handle: the name it registered in each slot.  The service knows
// nothing of handles, and another of its clients (the power policy, when a
// device departs) may unregister a client and another program then
// register into the freed slot.  So a slot is the handle's only while the
// service's status record shows the handle's name in it: the handle looks
// before every use of the slot and forgets a slot that shows another name
// or none.  The lock keeps a slot from being given back while a call on the
// same handle acts on it, and guards the status record fetched here.
struct IaiOpen {
    CRITICAL_SECTION lock;
    WCHAR names[IPM_MAX_CLIENTS][IPM_CLIENT_NAME_CHARS]; // empty: not the handle's
    IpmStatus status;
};

bool IsClientId(DWORD id)
{
    return id >= IPM_CLIENT_ID_FIRST && id <= IPM_CLIENT_ID_LAST;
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

BOOL Refuse(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL AccessDenied()
{
    return Refuse(ERROR_ACCESS_DENIED);
}

BOOL SendCommand(const void *in, DWORD inSize, void *out, DWORD outSize)
{
    return KernelIoControl(IOCTL_HAL_IPM_COMMAND, const_cast<void *>(in), inSize, out, outSize, NULL);
}

// The service's status into a record of sizeof(IpmStatus) bytes.
BOOL FetchStatus(void *record)
{
    IpmCommand input = {IPM_CMD_GET_STATUS, {0, 0}};
    return SendCommand(&input, sizeof(DWORD), record, sizeof(IpmStatus));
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

// With the handle's lock held: did the handle register the slot's client
// (and not learn since that it is gone)?
bool Registered(const IaiOpen *open, DWORD slot)
{
    return open->names[slot][0] != 0;
}

// With the handle's lock held: the slot is no longer the handle's.
void Forget(IaiOpen *open, DWORD slot)
{
    open->names[slot][0] = 0;
}

// With the handle's lock held: is the slot still the handle's?  It is
// while the service's status record shows the name the handle registered
// there.  A slot showing another name or none is forgotten and refused as
// another's (ERROR_ACCESS_DENIED); when the status cannot be fetched the
// slot stays the handle's and the call fails with the service's error.
BOOL StillOwn(IaiOpen *open, DWORD slot)
{
    if (!Registered(open, slot))
        return AccessDenied();
    if (!FetchStatus(&open->status))
        return FALSE;
    if (wcsncmp(open->status.names[slot], open->names[slot], IPM_CLIENT_NAME_CHARS) == 0)
        return TRUE;
    Forget(open, slot);
    return AccessDenied();
}

// A command on the slot's client under the PMIC and bus locks, sent only
// while the slot is still the handle's; the slot is looked at under the
// locks, so that only the command's own way to the service lies between
// the look and the act.  The locks are released also when the call fails.
BOOL SendLockedWhileOwn(IaiOpen *open, DWORD slot, DWORD command, DWORD arg0, DWORD arg1,
                        DWORD words)
{
    IpmCommand input = {command, {arg0, arg1}};
    IpmClient_LockBus();
    BOOL ok = StillOwn(open, slot) && SendCommand(&input, words * sizeof(DWORD), NULL, 0);
    IpmClient_UnlockBus();
    return ok;
}

BOOL SendUnregister(DWORD id)
{
    // The service reads the id from the buffer it is given as output.
    IpmCommand input = {IPM_CMD_UNREGISTER, {0, 0}};
    return SendCommand(&input, sizeof(DWORD), &id, sizeof(id));
}

// With the handle's lock held: gives the slot's client back while the slot
// is still the handle's.  Its approval bits are cleared first, so that none
// is left to whoever registers into the slot next, whatever the service
// does with them.  A refused unregister leaves the slot the handle's, as
// the service still holds the client.
BOOL GiveBack(IaiOpen *open, DWORD slot)
{
    if (!StillOwn(open, slot))
        return FALSE;
    IpmClient_ApplyLpmMask(LPM_MASK_NONE, slot);
    if (!SendUnregister(IPM_CLIENT_ID_FIRST + slot))
        return FALSE;
    Forget(open, slot);
    return TRUE;
}

// Could the caller's DWORD at out be written now?  The rights of its pages
// are asked, none of its bytes written; the buffer may still become
// unwritable before the write.
bool CanTakeDword(BYTE *out)
{
    PVOID checked = NULL;
    if (FAILED(CeOpenCallerBuffer(&checked, out, sizeof(DWORD), ARG_O_PDW, FALSE)))
        return false;
    CeCloseCallerBuffer(checked, out, sizeof(DWORD), ARG_O_PDW);
    return true;
}

// The caller's client name into name (IPM_CLIENT_NAME_CHARS characters,
// the terminator included) under guarded access; false when it faults, is
// empty or does not end within the field, as the status record could not
// show such a name.
bool CopyName(const BYTE *in, WCHAR *name)
{
    const WCHAR *source = reinterpret_cast<const WCHAR *>(in);
    for (DWORD i = 0; i < IPM_CLIENT_NAME_CHARS; ++i) {
        if (!CeSafeCopyMemory(&name[i], source + i, sizeof(WCHAR)))
            return false;
        if (name[i] == 0)
            return i > 0;
    }
    return false;
}

// Code 0.  The service reads the name from the driver's own copy, so the
// name the handle keeps for the slot is exactly the one the service holds,
// whatever the caller's buffer holds by then.  A name or an output buffer
// that cannot be used is refused before anything is sent
// (ERROR_INVALID_PARAMETER).  The handle's lock is held from the command to
// the name's store: another registration through the handle may get the
// same slot once the policy has given this one back, and the name the
// handle keeps for the slot must be the newest's.  The id comes back in a
// variable of the driver's own; when the caller's buffer cannot take it
// after all, the client is given back as a close gives it back, only while
// the slot still shows the name registered here: by then the policy may
// have given it back and another program registered into the slot.  The
// call then fails with ERROR_INVALID_PARAMETER; a client that could not be
// given back stays the handle's and goes at its close.
BOOL Register(IaiOpen *open, const BYTE *in, DWORD inLength, BYTE *out, DWORD outLength)
{
    if (!IsDword(in, inLength) || !IsDword(out, outLength))
        return FALSE;
    WCHAR name[IPM_CLIENT_NAME_CHARS] = {};
    if (!CopyName(in, name) || !CanTakeDword(out))
        return Refuse(ERROR_INVALID_PARAMETER);
    IpmRegisterCommand input = {IPM_CMD_REGISTER, name};
    DWORD id = 0;
    OpenLock lock(open);
    if (!SendCommand(&input, sizeof(input), &id, sizeof(id)))
        return FALSE;
    if (!IsClientId(id)) {
        SendUnregister(id);
        return FALSE;
    }
    DWORD slot = id - IPM_CLIENT_ID_FIRST;
    memcpy(open->names[slot], name, sizeof(name));
    if (CeSafeCopyMemory(out, &id, sizeof(id)))
        return TRUE;
    RETAILMSG(ZONE_ERROR, (TEXT("IAI: id 0x%04X not taken by the caller's buffer\r\n"), id));
    GiveBack(open, slot);
    return Refuse(ERROR_INVALID_PARAMETER);
}

// Codes 1 to 5 on a client registered through the handle, while its slot is
// still the handle's; any other id is refused before anything is sent.
BOOL ActOnClient(IaiOpen *open, DWORD command, DWORD id, DWORD op)
{
    if (!IsClientId(id))
        return AccessDenied();
    DWORD slot = id - IPM_CLIENT_ID_FIRST;
    OpenLock lock(open);
    if (!Registered(open, slot))
        return AccessDenied();
    switch (command) {
    case IPM_CMD_UNREGISTER:
        return GiveBack(open, slot);
    case IPM_CMD_RELEASE_MIN_OP:
        return SendLockedWhileOwn(open, slot, command, id, 0, 2);
    default:
        return SendLockedWhileOwn(open, slot, command, op, id, 3);
    }
}

// Codes 1, 2, 3 and 5: the client id in the input buffer.
BOOL ClientCommand(IaiOpen *open, DWORD command, const BYTE *in, DWORD inLength)
{
    DWORD id;
    if (!IsDword(in, inLength) || !ReadDword(in, &id))
        return FALSE;
    return ActOnClient(open, command, id, 0);
}

BOOL RequestMinOp(IaiOpen *open, const BYTE *in, DWORD inLength, const BYTE *out, DWORD outLength)
{
    DWORD id, op;
    if (!IsDword(in, inLength) || !IsDword(out, outLength) || !ReadDword(in, &id) ||
        !ReadDword(out, &op))
        return FALSE;
    return ActOnClient(open, IPM_CMD_REQUEST_MIN_OP, id, op);
}

// Code 6.  The approval words are shared memory, not a command, so the
// slot is looked at before the write and again after it: when the client
// was given back in between (by the policy), the slot's bits are cleared
// again, so that the approval stays neither with the free slot nor with
// the client registered there next, and the call is refused.
BOOL SetLpmApproval(IaiOpen *open, const BYTE *in, DWORD inLength, const BYTE *out,
                    DWORD outLength)
{
    DWORD slot, mask;
    if (!IsDword(in, inLength) || !IsDword(out, outLength) || !ReadDword(in, &slot) ||
        !ReadDword(out, &mask))
        return FALSE;
    // A slot names one bit of 32.
    if (slot >= IPM_MAX_CLIENTS)
        return Refuse(ERROR_INVALID_PARAMETER);
    OpenLock lock(open);
    if (!StillOwn(open, slot))
        return FALSE;
    BOOL applied = IpmClient_ApplyLpmMask(mask, slot);
    if (StillOwn(open, slot))
        return applied;
    DWORD error = GetLastError();
    if (mask & LPM_MASK_ALL)
        IpmClient_ApplyLpmMask(LPM_MASK_NONE, slot);
    return Refuse(error);
}

// A closing handle gives back every client registered through it whose
// slot is still the handle's: its floor first, then its approvals and the
// registration.  A slot that shows another name by now, or none, stays as
// it is.
void ReleaseClients(IaiOpen *open)
{
    OpenLock lock(open);
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
        if (!Registered(open, slot))
            continue;
        DWORD id = IPM_CLIENT_ID_FIRST + slot;
        SendLockedWhileOwn(open, slot, IPM_CMD_RELEASE_MIN_OP, id, 0, 2);
        if (GiveBack(open, slot))
            RETAILMSG(ZONE_INIT, (TEXT("IAI: client 0x%04X given back at close\r\n"), id));
        Forget(open, slot);
    }
}

// The service's status into a record of the driver's own, then dropped.
BOOL FormatStatus()
{
    auto *status = static_cast<IpmStatus *>(LocalAlloc(LPTR, sizeof(IpmStatus)));
    if (!status)
        return FALSE;
    BOOL ok = FetchStatus(status);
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
    case IOCTL_IAI_GET_STATUS:
        if (!out || outLength != sizeof(IpmStatus))
            return FALSE;
        return FetchStatus(out);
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
