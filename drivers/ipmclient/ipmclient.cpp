// IPM client library: registration with the bus client and the approval masks set up on first use, approval updates by compare-and-exchange, operating-point requests under the PMIC and bus locks, and the client list.
#include "ipmclient.h"

#include <ceddk.h>
#include <pkfuncs.h>
#include <pmicctl.h>

#include <string.h>

namespace {

// The library's state in this deliverable.  Lock order: the PMIC lock, then
// this lock, then the bus lock.
struct IpmLibrary {
    IpmLibrary() { InitializeCriticalSection(&lock); }

    CRITICAL_SECTION lock;
    // Bit per slot that this library registered and has not withdrawn.
    DWORD ownSlots;
    IpmLpmApprovalMasks *masks;
    I2cClient *i2c;
};

IpmLibrary &Library()
{
    static IpmLibrary library;
    return library;
}

class LibraryLock {
public:
    LibraryLock() { EnterCriticalSection(&Library().lock); }
    ~LibraryLock() { LeaveCriticalSection(&Library().lock); }
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

BOOL SendCommand(const void *in, DWORD inSize, void *out, DWORD outSize)
{
    return KernelIoControl(IOCTL_HAL_IPM_COMMAND, const_cast<void *>(in), inSize, out, outSize, NULL);
}

BOOL SendWords(DWORD command, DWORD arg0, DWORD arg1, DWORD words)
{
    IpmCommand input = {command, {arg0, arg1}};
    return SendCommand(&input, words * sizeof(DWORD), NULL, 0);
}

BOOL IdInRange(IpmClientId id)
{
    return id >= IPM_CLIENT_ID_FIRST && id <= IPM_CLIENT_ID_LAST;
}

// With the lock held: the bus client and the mapping go once the library
// holds no registration.
void ReleaseWhenUnused()
{
    if (Library().ownSlots != 0)
        return;
    IpmClient_CloseI2c();
    IpmClient_UnmapLpmMasks();
}

// Up to IPM_MASK_ATTEMPTS compare-and-exchange attempts of one word.
BOOL UpdateBit(volatile LONG *word, DWORD bit, BOOL set)
{
    if (!word || bit >= IPM_MAX_CLIENTS)
        return FALSE;
    const LONG mask = static_cast<LONG>(1u << bit);
    for (int attempt = 0; attempt < IPM_MASK_ATTEMPTS; ++attempt) {
        LONG seen = *word;
        LONG wanted = set ? (seen | mask) : (seen & ~mask);
        if (InterlockedCompareExchange(word, wanted, seen) == seen)
            return TRUE;
    }
    return FALSE;
}

// A minimum operating-point command, sent under both locks.
IpmResult SendLocked(DWORD command, DWORD arg0, DWORD arg1, DWORD words)
{
    IpmClient_LockBus();
    BOOL ok = SendWords(command, arg0, arg1, words);
    IpmClient_UnlockBus();
    return ok ? IPM_OK : IPM_ERR_FAILED;
}

} // namespace

BOOL IpmClient_QueryFlags(IpmFlags *flags)
{
    IpmCommand input = {IPM_CMD_QUERY_FLAGS, {0, 0}};
    *flags = 0;
    return SendCommand(&input, sizeof(DWORD), flags, sizeof(*flags));
}

IpmResult IpmClient_Register(const WCHAR *name, IpmClientId *id)
{
    IpmFlags flags;
    if (!IpmClient_QueryFlags(&flags))
        return IPM_ERR_FAILED;
    if (!(flags & IPM_FLAG_ENABLED))
        return IPM_ERR_SERVICE_OFF;
    if (!name || !id)
        return IPM_ERR_NULL_ARGUMENT;

    LibraryLock lock;
    IpmResult result = IPM_ERR_FAILED;
    if (IpmClient_OpenI2c() && IpmClient_MapLpmMasks()) {
        IpmRegisterCommand input = {IPM_CMD_REGISTER, name};
        IpmClientId registered = 0;
        if (SendCommand(&input, sizeof(input), &registered, sizeof(registered)) &&
            IdInRange(registered)) {
            Library().ownSlots |= 1u << (registered - IPM_CLIENT_ID_FIRST);
            *id = registered;
            result = IPM_OK;
        }
    }
    if (result != IPM_OK)
        ReleaseWhenUnused();
    return result;
}

IpmResult IpmClient_Unregister(IpmClientId *id)
{
    if (!id)
        return IPM_ERR_NULL_ARGUMENT;
    IpmClientId target = *id;
    if (!IdInRange(target))
        return IPM_ERR_CLIENT_ID;
    IpmCommand input = {IPM_CMD_UNREGISTER, {0, 0}};

    LibraryLock lock;
    // The service reads the id from the output buffer.
    if (!SendCommand(&input, sizeof(DWORD), &target, sizeof(target)))
        return IPM_ERR_FAILED;
    // A client another deliverable registered (the notification activity
    // removes those) does not count against this library's own.
    DWORD bit = 1u << (target - IPM_CLIENT_ID_FIRST);
    if (Library().ownSlots & bit) {
        Library().ownSlots &= ~bit;
        ReleaseWhenUnused();
    }
    return IPM_OK;
}

IpmResult IpmClient_SetLpmApproval(IpmClientId id, LpmMask mask)
{
    if (!IdInRange(id))
        return IPM_ERR_CLIENT_ID;
    return IpmClient_ApplyLpmMask(mask, id - IPM_CLIENT_ID_FIRST) ? IPM_OK : IPM_ERR_FAILED;
}

IpmResult IpmClient_RequestMinOp(IpmClientId id, OperatingPoint op)
{
    if (!IdInRange(id))
        return IPM_ERR_CLIENT_ID;
    return SendLocked(IPM_CMD_REQUEST_MIN_OP, op, id, 3);
}

IpmResult IpmClient_ReleaseMinOp(IpmClientId id)
{
    if (!IdInRange(id))
        return IPM_ERR_CLIENT_ID;
    return SendLocked(IPM_CMD_RELEASE_MIN_OP, id, 0, 2);
}

IpmResult IpmClient_GetClientList(IpmClientList *list)
{
    if (!list)
        return IPM_ERR_NULL_ARGUMENT;
    auto *status = static_cast<IpmStatus *>(LocalAlloc(LPTR, sizeof(IpmStatus)));
    if (!status)
        return IPM_ERR_FAILED;
    IpmCommand input = {IPM_CMD_GET_STATUS, {0, 0}};
    if (!SendCommand(&input, sizeof(DWORD), status, sizeof(*status))) {
        LocalFree(status);
        return IPM_ERR_FAILED;
    }
    DWORD count = 0;
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot) {
        const WCHAR *name = status->names[slot];
        if (name[0] == 0)
            continue;
        IpmClientEntry &entry = list->entries[count++];
        // The service keeps the terminator inside the field; a name that
        // fills it is cut rather than read past.
        memcpy(entry.name, name, sizeof(entry.name));
        entry.name[IPM_CLIENT_NAME_CHARS - 1] = 0;
        entry.slot = slot;
    }
    list->count = count;
    LocalFree(status);
    return IPM_OK;
}

void IpmClient_LockBus(void)
{
    PMIC_Lock();
    EnterCriticalSection(&Library().lock);
    I2cClient_Lock(Library().i2c);
}

void IpmClient_UnlockBus(void)
{
    I2cClient_Unlock(Library().i2c);
    LeaveCriticalSection(&Library().lock);
    PMIC_UnLock();
}

BOOL IpmClient_OpenI2c(void)
{
    LibraryLock lock;
    if (!Library().i2c)
        Library().i2c = I2cClient_Open(TEXT("I2C2:"));
    return Library().i2c != NULL;
}

void IpmClient_CloseI2c(void)
{
    LibraryLock lock;
    if (Library().i2c) {
        I2cClient_Close(Library().i2c);
        Library().i2c = NULL;
    }
}

BOOL IpmClient_MapLpmMasks(void)
{
    LibraryLock lock;
    if (Library().masks)
        return TRUE;
    IpmCommand input = {IPM_CMD_GET_LPM_MASK_ADDRESS, {0, 0}};
    DWORD address = 0;
    if (!SendCommand(&input, sizeof(DWORD), &address, sizeof(address)))
        return FALSE;
    PHYSICAL_ADDRESS physical = {};
    physical.LowPart = address;
    Library().masks = static_cast<IpmLpmApprovalMasks *>(
        MmMapIoSpace(physical, sizeof(IpmLpmApprovalMasks), FALSE));
    return Library().masks != NULL;
}

void IpmClient_UnmapLpmMasks(void)
{
    LibraryLock lock;
    if (Library().masks) {
        MmUnmapIoSpace(Library().masks, sizeof(IpmLpmApprovalMasks));
        Library().masks = NULL;
    }
}

BOOL IpmClient_ApplyLpmMask(LpmMask mask, DWORD bit)
{
    LibraryLock lock;
    IpmLpmApprovalMasks *masks = Library().masks;
    if (!masks || bit >= IPM_MAX_CLIENTS)
        return FALSE;
    for (DWORD mode = 0; mode < IPM_LOW_POWER_MODES; ++mode) {
        BOOL ok = (mask & (1u << mode)) ? IpmClient_SetMaskBit(&masks->mask[mode], bit)
                                        : IpmClient_ClearMaskBit(&masks->mask[mode], bit);
        if (!ok)
            return FALSE;
    }
    return TRUE;
}

BOOL IpmClient_SetMaskBit(volatile LONG *word, DWORD bit)
{
    return UpdateBit(word, bit, TRUE);
}

BOOL IpmClient_ClearMaskBit(volatile LONG *word, DWORD bit)
{
    return UpdateBit(word, bit, FALSE);
}
