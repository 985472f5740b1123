// Power and device notifications: after a resume the system is forced back on; when a device of the power manager's classes leaves, the clients registered under its name are unregistered.
#include "pwrpolicy_internal.h"

#include <msgqueue.h>
#include <pm.h>

#include <string.h>

namespace {

// The power manager's display, generic and block device classes.
const WCHAR *const kDeviceClasses[IPM_DEVICE_CLASSES] = {
    TEXT("{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}"),
    TEXT("{A32942B7-920C-486b-B0E6-92A702A99B35}"),
    TEXT("{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}"),
};

constexpr DWORD kMaxMessage = 260;
constexpr DWORD kPowerBufferBytes = 272;
constexpr DWORD kDeviceBufferBytes = 288;
// Longest name a detach is acted on for, in bytes.
constexpr int kMaxNameBytes = 254;

// n hex digits of text into *value; FALSE unless all are hex digits.
BOOL ParseHex(const WCHAR *text, int n, DWORD *value)
{
    *value = 0;
    for (int i = 0; i < n; ++i) {
        WCHAR c = text[i];
        DWORD digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return FALSE;
        *value = (*value << 4) | digit;
    }
    return TRUE;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a GUID.
BOOL ParseGuid(const WCHAR *text, GUID *guid)
{
    if (wcslen(text) != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-' || text[37] != '}')
        return FALSE;
    DWORD value;
    if (!ParseHex(text + 1, 8, &value))
        return FALSE;
    guid->Data1 = value;
    if (!ParseHex(text + 10, 4, &value))
        return FALSE;
    guid->Data2 = static_cast<WORD>(value);
    if (!ParseHex(text + 15, 4, &value))
        return FALSE;
    guid->Data3 = static_cast<WORD>(value);
    // Two bytes before the last dash, six after it.
    static const int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ParseHex(text + kByteAt[i], 2, &value))
            return FALSE;
        guid->Data4[i] = static_cast<BYTE>(value);
    }
    return TRUE;
}

void OnPowerMessage(const POWER_BROADCAST *broadcast)
{
    if (broadcast->Message == PBT_RESUME) {
        RETAILMSG(ZONE_ACTIVITY, (TEXT("IPM: resume, system power state forced on\r\n")));
        SetSystemPowerState(NULL, POWER_STATE_ON, POWER_FORCE);
    }
}

// A device left: every client registered under its name goes.
void OnDeviceMessage(const DEVDETAIL *detail)
{
    if (detail->fAttached || detail->cbName > kMaxNameBytes)
        return;
    auto *list = static_cast<IpmClientList *>(LocalAlloc(LPTR, sizeof(IpmClientList)));
    if (!list)
        return;
    if (IpmClient_GetClientList(list) == IPM_OK) {
        for (DWORD i = 0; i < list->count; ++i) {
            if (wcscmp(list->entries[i].name, detail->szName) != 0)
                continue;
            IpmClientId id = IPM_CLIENT_ID_FIRST + list->entries[i].slot;
            RETAILMSG(ZONE_ACTIVITY, (TEXT("IPM: %s detached, client 0x%X unregistered\r\n"),
                                      detail->szName, id));
            IpmClient_Unregister(&id);
        }
    }
    LocalFree(list);
}

// Reads one message; FALSE when the queue can no longer be read (the
// thread then ends).  A failed read is not acted on.
BOOL ReadOne(HANDLE queue, BYTE *buffer, DWORD size, BOOL *got)
{
    DWORD read = 0, flags = 0;
    *got = ReadMsgQueue(queue, buffer, size, &read, INFINITE, &flags);
    if (*got)
        return TRUE;
    DWORD error = GetLastError();
    return error != ERROR_INVALID_HANDLE && error != ERROR_PIPE_NOT_CONNECTED;
}

DWORD WINAPI NotificationThread(LPVOID parameter)
{
    Notifications *n = static_cast<Notifications *>(parameter);
    BYTE powerBuffer[kPowerBufferBytes];
    BYTE deviceBuffer[kDeviceBufferBytes];
    HANDLE waits[3] = {n->powerQueue, n->deviceQueue, n->stop};
    for (;;) {
        DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        BOOL got = FALSE;
        if (woken == WAIT_OBJECT_0) {
            memset(powerBuffer, 0, sizeof(powerBuffer));
            if (!ReadOne(n->powerQueue, powerBuffer, sizeof(powerBuffer), &got))
                break;
            if (got)
                OnPowerMessage(reinterpret_cast<const POWER_BROADCAST *>(powerBuffer));
        } else if (woken == WAIT_OBJECT_0 + 1) {
            memset(deviceBuffer, 0, sizeof(deviceBuffer));
            if (!ReadOne(n->deviceQueue, deviceBuffer, sizeof(deviceBuffer), &got))
                break;
            if (got)
                OnDeviceMessage(reinterpret_cast<const DEVDETAIL *>(deviceBuffer));
        } else {
            // The stop event, or a wait that failed (a handle gone).
            break;
        }
    }
    return 0;
}

HANDLE CreateQueue()
{
    MSGQUEUEOPTIONS options = {};
    options.dwSize = sizeof(options);
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = 0;
    options.cbMaxMessage = kMaxMessage;
    options.bReadAccess = TRUE;
    return CreateMsgQueue(NULL, &options);
}

BOOL Fail(Notifications *n)
{
    Notifications_Stop(n);
    return FALSE;
}

} // namespace

BOOL Notifications_Start(Notifications *n)
{
    n->powerQueue = CreateQueue();
    n->deviceQueue = n->powerQueue ? CreateQueue() : NULL;
    if (!n->deviceQueue)
        return Fail(n);
    n->stop = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (!n->stop)
        return Fail(n);
    n->thread = CreateThread(NULL, 0, NotificationThread, n, 0, NULL);
    if (!n->thread)
        return Fail(n);
    n->powerRequest = RequestPowerNotifications(n->powerQueue, PBT_TRANSITION | PBT_RESUME);
    if (!n->powerRequest)
        return Fail(n);
    for (int i = 0; i < IPM_DEVICE_CLASSES; ++i) {
        GUID deviceClass;
        if (!ParseGuid(kDeviceClasses[i], &deviceClass))
            return Fail(n);
        n->deviceRequests[i] = RequestDeviceNotifications(&deviceClass, n->deviceQueue, TRUE);
        if (!n->deviceRequests[i])
            return Fail(n);
    }
    return TRUE;
}

void Notifications_Stop(Notifications *n)
{
    // The thread ends before the queues it reads go.
    if (n->stop)
        SetEvent(n->stop);
    Ipm_JoinThread(&n->thread);
    for (int i = 0; i < IPM_DEVICE_CLASSES; ++i) {
        if (n->deviceRequests[i]) {
            StopDeviceNotifications(n->deviceRequests[i]);
            n->deviceRequests[i] = NULL;
        }
    }
    if (n->powerRequest) {
        StopPowerNotifications(n->powerRequest);
        n->powerRequest = NULL;
    }
    if (n->deviceQueue) {
        CloseMsgQueue(n->deviceQueue);
        n->deviceQueue = NULL;
    }
    if (n->powerQueue) {
        CloseMsgQueue(n->powerQueue);
        n->powerQueue = NULL;
    }
    Ipm_CloseHandle(&n->stop);
}
