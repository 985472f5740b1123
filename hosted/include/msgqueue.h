// CE point-to-point message queues: a queue has read and write ends, each named by its own handle.
#pragma once

#include <wintypes.h>
#include <winerror.h>

// MSGQUEUEOPTIONS.dwFlags.
#define MSGQUEUE_NOPRECOMMIT 0x00000001
#define MSGQUEUE_ALLOW_BROKEN 0x00000002

// Message flags (WriteMsgQueue dwFlags, ReadMsgQueue *pdwFlags).  An alert
// message goes to the head of the queue, ahead of ordinary messages.
#define MSGQUEUE_MSGALERT 0x00000001

typedef struct MSGQUEUEOPTIONS_OS {
    DWORD dwSize;        // sizeof(MSGQUEUEOPTIONS)
    DWORD dwFlags;       // MSGQUEUE_NOPRECOMMIT, MSGQUEUE_ALLOW_BROKEN
    DWORD dwMaxMessages; // 0: no limit
    DWORD cbMaxMessage;  // largest message in bytes, not 0
    BOOL bReadAccess;    // TRUE: the handle is a read end, FALSE a write end
} MSGQUEUEOPTIONS, *LPMSGQUEUEOPTIONS, *PMSGQUEUEOPTIONS;

typedef struct MSG_QUEUE_INFO {
    DWORD dwSize;             // sizeof(MSGQUEUEINFO)
    DWORD dwFlags;
    DWORD dwMaxMessages;
    DWORD cbMaxMessage;
    DWORD dwCurrentMessages;
    DWORD dwMaxQueueMessages; // the most messages the queue has held at once
    WORD wNumReaders;
    WORD wNumWriters;
} MSGQUEUEINFO, *LPMSGQUEUEINFO, *PMSGQUEUEINFO;

extern "C" {

// Makes a queue, or opens the named queue that exists (then the options other
// than bReadAccess are ignored and the last error is ERROR_ALREADY_EXISTS).
// Returns a read end when lpOptions->bReadAccess, else a write end.
// Failures: NULL with ERROR_INVALID_PARAMETER for bad options.
HANDLE CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions);

// A new end, in the current process, of the queue that hMsgQ (a handle of
// process hSrcProc: GetCurrentProcess() or a value of GetCallerProcess())
// names.  Only lpOptions->dwSize and bReadAccess are used.
HANDLE OpenMsgQueue(HANDLE hSrcProc, HANDLE hMsgQ, LPMSGQUEUEOPTIONS lpOptions);

// Reads the message at the head of the queue, waiting up to dwTimeout ms.
// Errors: ERROR_INSUFFICIENT_BUFFER (message larger than cbBufferSize; the
// message stays queued and *lpNumberOfBytesRead is its size),
// ERROR_TIMEOUT, ERROR_PIPE_NOT_CONNECTED (empty and no writer; a read
// waiting when the last writer closes ends so at once),
// ERROR_INVALID_HANDLE (not a read end), ERROR_INVALID_PARAMETER.
BOOL ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize,
                  LPDWORD lpNumberOfBytesRead, DWORD dwTimeout, DWORD *pdwFlags);

// Queues a message, waiting up to dwTimeout ms for room.
// Errors: ERROR_INSUFFICIENT_BUFFER (cbDataSize above cbMaxMessage),
// ERROR_TIMEOUT (queue full), ERROR_PIPE_NOT_CONNECTED (no reader, also
// when the last reader closes while the write waits for room),
// ERROR_INVALID_HANDLE (not a write end), ERROR_INVALID_PARAMETER.
BOOL WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout,
                   DWORD dwFlags);

BOOL GetMsgQueueInfo(HANDLE hMsgQ, LPMSGQUEUEINFO lpInfo);

// Closes a queue end (CloseHandle restricted to queue handles).
BOOL CloseMsgQueue(HANDLE hMsgQ);

} // extern "C"
