// Power-management gateway: passes each I/O-control code to the kernel's power-management service as one command, the operating-point commands under the PMIC and bus locks; each open handle may act only on the clients registered through it, while the service still holds those registrations, and gives them back when it closes.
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

// One open handle: the registrations made through it, by slot.  A slot is
// the handle's own only while the service's client in it is still that
// registration: another client (the power policy, on a device's departure)
// may unregister it, and another program then register into the same slot.
// So every command on a client names the registration, and the service
// refuses it for any other; the handle forgets a registration the service
// no longer holds.  The lock keeps a slot from being given back while a
// call on the same handle is acting on it.
struct IaiOpen {
    CRITICAL_SECTION lock;
    IpmRegistration registrations[IPM_MAX_CLIENTS]; // 0: not the handle's
};

bool IsClientId(DWORD id)
{
    return id >= IPM_CLIENT_ID_FIRST && id <= IPM_CLIENT_ID_LAST;
}

// With the handle's lock held: the registration the handle made for the
// client; 0 when it made none or the client is known to be given back.
IpmRegistration RegistrationOf(const IaiOpen *open, DWORD id)
{
    return IsClientId(id) ? open->registrations[id - IPM_CLIENT_ID_FIRST] : 0;
}

// With the handle's lock held: the client is no longer the handle's.
void Forget(IaiOpen *open, DWORD id)
{
    open->registrations[id - IPM_CLIENT_ID_FIRST] = 0;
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

// A client command with the registration it must still name: the
// command's own words, then the registration.
struct CheckedCommand {
    DWORD words[4];
};

// The command's words (count of them) and the registration, under the PMIC
// and bus locks, released also when the call fails.
BOOL SendLocked(DWORD command, DWORD arg0, DWORD arg1, DWORD count, IpmRegistration registration)
{
    CheckedCommand input = {{command, arg0, arg1, 0}};
    input.words[count] = registration;
    IpmClient_LockBus();
    BOOL ok = SendCommand(&input, (count + 1) * sizeof(DWORD), NULL, 0);
    IpmClient_UnlockBus();
    return ok;
}

// registration 0: unregisters whatever client the slot holds (only for an
// id the service has just given, before anyone else can know it).
BOOL SendUnregister(DWORD id, IpmRegistration registration)
{
    // The service reads the id from the buffer it is given as output.
    DWORD input[2] = {IPM_CMD_UNREGISTER, registration};
    return SendCommand(input, sizeof(input), &id, sizeof(id));
}

// Is the failure of a command naming a registration the service's word
// that the client no longer is that registration?
bool RegistrationGone()
{
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// Code 0.  The id and the registration's number come back in variables of
// the driver's own, so that they are known even when the caller's buffer
// cannot take the id; then the registration is withdrawn again.
BOOL Register(IaiOpen *open, BYTE *in, DWORD inLength, BYTE *out, DWORD outLength)
{
    if (!IsDword(in, inLength) || !IsDword(out, outLength))
        return FALSE;
    // The service reads the name from the caller's buffer itself.
    IpmRegisterCommand input = {IPM_CMD_REGISTER, reinterpret_cast<const WCHAR *>(in)};
    struct {
        DWORD id;
        IpmRegistration registration;
    } given = {0, 0};
    if (!SendCommand(&input, sizeof(input), &given, sizeof(given)))
        return FALSE;
    if (!IsClientId(given.id) || !given.registration ||
        !CeSafeCopyMemory(out, &given.id, sizeof(given.id))) {
        SendUnregister(given.id, given.registration);
        return FALSE;
    }
    OpenLock lock(open);
    open->registrations[given.id - IPM_CLIENT_ID_FIRST] = given.registration;
    return TRUE;
}

// Codes 1 to 5 on a client registered through the handle, naming its
// registration.  A client the service no longer holds as that registration
// is refused like another's and forgotten; any other refusal (the service
// off, a command failing) leaves it the handle's, as the service keeps it.
BOOL ActOnClient(IaiOpen *open, DWORD command, DWORD id, DWORD op)
{
    OpenLock lock(open);
    IpmRegistration registration = RegistrationOf(open, id);
    if (!registration)
        return AccessDenied();
    BOOL ok;
    if (command == IPM_CMD_UNREGISTER)
        ok = SendUnregister(id, registration);
    else if (command == IPM_CMD_RELEASE_MIN_OP)
        ok = SendLocked(command, id, 0, 2, registration);
    else
        ok = SendLocked(command, op, id, 3, registration);
    bool gone = !ok && RegistrationGone();
    if ((ok && command == IPM_CMD_UNREGISTER) || gone)
        Forget(open, id);
    return gone ? AccessDenied() : ok;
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
    DWORD id = IPM_CLIENT_ID_FIRST + slot;
    OpenLock lock(open);
    IpmRegistration registration = RegistrationOf(open, id);
    if (!registration)
        return AccessDenied();
    // The approval words are shared memory, not a command: the service is
    // asked first whether the slot still carries the registration.
    IpmCommand query = {IPM_CMD_REGISTRATION, {id, 0}};
    IpmRegistration current = 0;
    BOOL asked = SendCommand(&query, 2 * sizeof(DWORD), &current, sizeof(current));
    if (asked ? current != registration : GetLastError() == ERROR_INVALID_PARAMETER) {
        Forget(open, id);
        return AccessDenied();
    }
    if (!asked)
        return FALSE;
    return IpmClient_ApplyLpmMask(mask, slot);
}

// A closing handle gives back every client still registered through it: its
// floor first, then the registration (its approvals go with it).  Both name
// the registration, so a slot that another client holds by now stays as it
// is.
void ReleaseClients(IaiOpen *open)
{
    OpenLock lock(open);
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
        IpmRegistration registration = open->registrations[slot];
        if (!registration)
            continue;
        DWORD id = IPM_CLIENT_ID_FIRST + slot;
        SendLocked(IPM_CMD_RELEASE_MIN_OP, id, 0, 2, registration);
        if (SendUnregister(id, registration))
            RETAILMSG(ZONE_INIT, (TEXT("IAI: client 0x%04X given back at close\r\n"), id));
        open->registrations[slot] = 0;
    }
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
