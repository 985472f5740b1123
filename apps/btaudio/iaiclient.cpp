// The program's client of the power-management gateway "IAI1:": one device handle for the process, open while registrations made through it remain.
#include "iaiclient.h"

#include "iai_ioctl.h"

#include <windows.h>

namespace {

HANDLE g_device; // 0 while closed
LONG g_registrations;

bool IsClientId(IpmClientId id)
{
    return id >= IPM_CLIENT_ID_FIRST && id <= IPM_CLIENT_ID_LAST;
}

// The gateway refuses every call without a returned-bytes variable, so one
// is always passed (it is never written).
IpmResult Call(DWORD code, void *in, DWORD inSize, void *out, DWORD outSize)
{
    DWORD returned = 0;
    return DeviceIoControl(g_device, code, in, inSize, out, outSize, &returned, nullptr) ? IPM_OK
                                                                                          : IPM_ERR_FAILED;
}

void CloseWhenUnused()
{
    if (g_registrations == 0 && g_device) {
        CloseHandle(g_device);
        g_device = 0;
    }
}

IpmResult Register(const WCHAR *name, IpmClientId *id)
{
    if (!name || !id)
        return IPM_ERR_NULL_ARGUMENT;
    if (!g_device) {
        HANDLE device = CreateFileW(TEXT("IAI1:"), 0, 0, nullptr, 0, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE)
            return IPM_ERR_FAILED;
        g_device = device;
    }
    // The gateway passes the name's address on: four bytes of input.
    if (Call(IOCTL_IAI_REGISTER, const_cast<WCHAR *>(name), sizeof(DWORD), id, sizeof(*id)) != IPM_OK)
        return IPM_ERR_FAILED;
    ++g_registrations;
    return IPM_OK;
}

} // namespace

IpmResult IaiClient_Register(const WCHAR *name, IpmClientId *id)
{
    IpmResult result = Register(name, id);
    if (result != IPM_OK)
        CloseWhenUnused();
    return result;
}

IpmResult IaiClient_Unregister(IpmClientId *id)
{
    if (!id)
        return IPM_ERR_NULL_ARGUMENT;
    if (!IsClientId(*id))
        return IPM_ERR_CLIENT_ID;
    if (!g_device)
        return IPM_ERR_FAILED;
    if (g_registrations > 0)
        --g_registrations;
    IpmResult result = Call(IOCTL_IAI_UNREGISTER, id, sizeof(*id), nullptr, 0);
    CloseWhenUnused();
    return result;
}

IpmResult IaiClient_RequestMinOp(IpmClientId id, OperatingPoint op)
{
    if (!IsClientId(id))
        return IPM_ERR_CLIENT_ID;
    if (!g_device)
        return IPM_ERR_FAILED;
    // The operating point travels in the output buffer.
    return Call(IOCTL_IAI_REQUEST_MIN_OP, &id, sizeof(id), &op, sizeof(op));
}

IpmResult IaiClient_ReleaseMinOp(IpmClientId id)
{
    if (!IsClientId(id))
        return IPM_ERR_CLIENT_ID;
    if (!g_device)
        return IPM_ERR_FAILED;
    return Call(IOCTL_IAI_RELEASE_MIN_OP, &id, sizeof(id), nullptr, 0);
}
