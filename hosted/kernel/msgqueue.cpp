// CE point-to-point message queues: queue state shared by read and write ends, each end a waitable handle.
#include "kernel_internal.h"

#include <hosted/clock.h>
#include <hosted/threads.h>
#include <msgqueue.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace hosted {
namespace {

struct Message {
    std::vector<BYTE> data;
    DWORD flags;
};

// One queue.  Everything but the options is guarded by WaitLock().
struct Queue {
    explicit Queue(const MSGQUEUEOPTIONS &options)
        : flags(options.dwFlags), maxMessages(options.dwMaxMessages),
          cbMaxMessage(options.cbMaxMessage)
    {
    }

    const DWORD flags;
    const DWORD maxMessages; // 0: no limit
    const DWORD cbMaxMessage;
    std::deque<Message> messages;
    DWORD mostQueued = 0;
    int readers = 0;
    int writers = 0;

    bool HasRoom() const { return maxMessages == 0 || messages.size() < maxMessages; }
    bool AllowsBroken() const { return (flags & MSGQUEUE_ALLOW_BROKEN) != 0; }
    bool Connected(bool reading) const { return AllowsBroken() || (reading ? writers : readers) > 0; }

    // Alert messages go ahead of ordinary ones, after earlier alerts.
    void Push(Message message)
    {
        auto at = messages.end();
        if (message.flags & MSGQUEUE_MSGALERT)
            at = std::find_if(messages.begin(), messages.end(),
                              [](const Message &m) { return !(m.flags & MSGQUEUE_MSGALERT); });
        messages.insert(at, std::move(message));
        mostQueued = std::max<DWORD>(mostQueued, static_cast<DWORD>(messages.size()));
    }
};

// A read or write end; each handle names its own end.  A read end is
// signalled while the queue holds a message, a write end while it has room.
class QueueEnd : public Waitable {
public:
    QueueEnd(std::shared_ptr<Queue> queue, bool reading) : queue(std::move(queue)), reading(reading)
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ++(reading ? this->queue->readers : this->queue->writers);
    }

    bool IsSignalled(DWORD) const override
    {
        return reading ? !queue->messages.empty() : queue->HasRoom();
    }

    // The last end of one side going wakes reads and writes blocked on the
    // other side, which then fail as not connected.
    void OnHandleClose(Process &) override
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        --(reading ? queue->readers : queue->writers);
        WakeWaiters();
    }

    const std::shared_ptr<Queue> queue;
    const bool reading;
};

// Waited on by a blocked read or write beside its own end: signalled once
// the queue has no end left on the other side.
class PeerGone : public Waitable {
public:
    PeerGone(const Queue &queue, bool reading) : queue_(queue), reading_(reading) {}

    bool IsSignalled(DWORD) const override { return !queue_.Connected(reading_); }

private:
    const Queue &queue_;
    const bool reading_;
};

// Queue names: a name lives while any end of its queue is open.
struct QueueNames {
    std::mutex mutex;
    std::map<std::u16string, std::weak_ptr<Queue>, std::less<>> queues;
};

QueueNames &Names()
{
    static auto *names = new QueueNames;
    return *names;
}

bool ValidOptions(const MSGQUEUEOPTIONS *options)
{
    return options && options->dwSize == sizeof(MSGQUEUEOPTIONS);
}

bool IsOpen(const Queue &queue)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return queue.readers + queue.writers > 0;
}

// The end a handle of the current process names, if it is an end of the
// wanted direction.
std::shared_ptr<QueueEnd> LookupEnd(HANDLE handle, bool reading)
{
    auto end = LookupHandleAs<QueueEnd>(handle);
    return end && end->reading == reading ? end : nullptr;
}

} // namespace
} // namespace hosted

// ---------------------------------------------------------------------------
// Win32 message queues
// ---------------------------------------------------------------------------

extern "C" HANDLE CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions)
{
    using namespace hosted;
    if (!ValidOptions(lpOptions) || lpOptions->cbMaxMessage == 0 ||
        (lpOptions->dwFlags & ~DWORD(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)))
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    bool reading = lpOptions->bReadAccess != FALSE;
    std::u16string_view name = NameOf(lpszName);
    if (name.empty()) {
        HANDLE handle = InsertHandle(std::make_shared<QueueEnd>(std::make_shared<Queue>(*lpOptions), reading));
        SetLastError(ERROR_SUCCESS);
        return handle;
    }

    // The end is made under the names lock, so the queue cannot be taken for
    // closed between the lookup and the new end.
    QueueNames &names = Names();
    std::lock_guard<std::mutex> lock(names.mutex);
    auto it = names.queues.find(name);
    std::shared_ptr<Queue> queue = it != names.queues.end() ? it->second.lock() : nullptr;
    bool existed = queue && IsOpen(*queue);
    if (!existed) {
        std::erase_if(names.queues, [](const auto &e) {
            auto q = e.second.lock();
            return !q || !IsOpen(*q);
        });
        queue = std::make_shared<Queue>(*lpOptions);
        names.queues[std::u16string(name)] = queue;
    }
    HANDLE handle = InsertHandle(std::make_shared<QueueEnd>(queue, reading));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" HANDLE OpenMsgQueue(HANDLE hSrcProc, HANDLE hMsgQ, LPMSGQUEUEOPTIONS lpOptions)
{
    using namespace hosted;
    if (!ValidOptions(lpOptions))
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    Process *source = ProcessFromHandle(hSrcProc);
    std::shared_ptr<QueueEnd> end = source ? LookupHandleAs<QueueEnd>(*source, hMsgQ) : nullptr;
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
    return InsertHandle(std::make_shared<QueueEnd>(end->queue, lpOptions->bReadAccess != FALSE));
}

extern "C" BOOL ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize,
                             LPDWORD lpNumberOfBytesRead, DWORD dwTimeout, DWORD *pdwFlags)
{
    using namespace hosted;
    EndThreadOfEndedProcess();
    std::shared_ptr<QueueEnd> end = LookupEnd(hMsgQ, true);
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpBuffer || !lpNumberOfBytesRead)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Queue &queue = *end->queue;
    uint64_t deadline = clock::DeadlineAfterMs(dwTimeout);
    PeerGone gone(queue, true);
    Waitable *self[] = {end.get(), &gone};

    std::unique_lock<std::mutex> lock(WaitLock());
    for (;;) {
        if (!queue.messages.empty()) {
            Message &head = queue.messages.front();
            DWORD size = static_cast<DWORD>(head.data.size());
            // A message larger than the buffer stays queued; its size is
            // reported so the caller can retry with a larger buffer.
            *lpNumberOfBytesRead = size;
            if (size > cbBufferSize)
                return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
            if (size)
                std::memcpy(lpBuffer, head.data.data(), size);
            if (pdwFlags)
                *pdwFlags = head.flags;
            queue.messages.pop_front();
            WakeWaiters();
            return TRUE;
        }
        if (!queue.Connected(true))
            return Fail(ERROR_PIPE_NOT_CONNECTED, FALSE);
        if (WaitLocked(lock, self, deadline) == WAIT_TIMEOUT)
            return Fail(ERROR_TIMEOUT, FALSE);
    }
}

extern "C" BOOL WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout,
                              DWORD dwFlags)
{
    using namespace hosted;
    EndThreadOfEndedProcess();
    std::shared_ptr<QueueEnd> end = LookupEnd(hMsgQ, false);
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if ((!lpBuffer && cbDataSize) || (dwFlags & ~DWORD(MSGQUEUE_MSGALERT)))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Queue &queue = *end->queue;
    if (cbDataSize > queue.cbMaxMessage)
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    const BYTE *bytes = static_cast<const BYTE *>(lpBuffer);
    Message message{std::vector<BYTE>(bytes, bytes + cbDataSize), dwFlags};
    uint64_t deadline = clock::DeadlineAfterMs(dwTimeout);
    PeerGone gone(queue, false);
    Waitable *self[] = {end.get(), &gone};

    std::unique_lock<std::mutex> lock(WaitLock());
    for (;;) {
        if (!queue.Connected(false))
            return Fail(ERROR_PIPE_NOT_CONNECTED, FALSE);
        if (queue.HasRoom()) {
            queue.Push(std::move(message));
            WakeWaiters();
            return TRUE;
        }
        if (WaitLocked(lock, self, deadline) == WAIT_TIMEOUT)
            return Fail(ERROR_TIMEOUT, FALSE);
    }
}

extern "C" BOOL GetMsgQueueInfo(HANDLE hMsgQ, LPMSGQUEUEINFO lpInfo)
{
    using namespace hosted;
    auto end = LookupHandleAs<QueueEnd>(hMsgQ);
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpInfo || lpInfo->dwSize != sizeof(MSGQUEUEINFO))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const Queue &queue = *end->queue;
    std::lock_guard<std::mutex> lock(WaitLock());
    lpInfo->dwFlags = queue.flags;
    lpInfo->dwMaxMessages = queue.maxMessages;
    lpInfo->cbMaxMessage = queue.cbMaxMessage;
    lpInfo->dwCurrentMessages = static_cast<DWORD>(queue.messages.size());
    lpInfo->dwMaxQueueMessages = queue.mostQueued;
    lpInfo->wNumReaders = static_cast<WORD>(queue.readers);
    lpInfo->wNumWriters = static_cast<WORD>(queue.writers);
    return TRUE;
}

extern "C" BOOL CloseMsgQueue(HANDLE hMsgQ)
{
    using namespace hosted;
    if (!LookupHandleAs<QueueEnd>(hMsgQ))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    return CloseHandle(hMsgQ);
}
