// Conformance tests of CE message queues: ends, signalling, limits, alerts, broken queues, names.
#include "kernel_test_support.h"

#include <msgqueue.h>

#include <gtest/gtest.h>

#include <cstring>

using kernel_test::BlockedWaits;
using kernel_test::Join;
using kernel_test::StartThread;

namespace {

// Fills dwSize so that the size check in CreateMsgQueue and OpenMsgQueue passes; bReadAccess picks
// the end the handle works as.
MSGQUEUEOPTIONS Options(BOOL read, DWORD maxMessages = 2, DWORD cbMax = 8, DWORD flags = 0)
{
    MSGQUEUEOPTIONS o;
    o.dwSize = sizeof(o);
    o.dwFlags = flags;
    o.dwMaxMessages = maxMessages;
    o.cbMaxMessage = cbMax;
    o.bReadAccess = read;
    return o;
}

// A queue's two ends: a read end made by CreateMsgQueue and a write end
// opened on it.
struct Pair {
    // Either end may be null if creating or opening fails; tests ASSERT on them where they use
    // both.
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // maxMessages, cbMax and flags take effect on the create; the write end is opened on the read
    // handle in the current process.
    explicit Pair(DWORD maxMessages = 2, DWORD cbMax = 8, DWORD flags = 0)
    {
        MSGQUEUEOPTIONS r = Options(TRUE, maxMessages, cbMax, flags);
        read = CreateMsgQueue(nullptr, &r);
        MSGQUEUEOPTIONS w = Options(FALSE);
        write = OpenMsgQueue(GetCurrentProcess(), read, &w);
    }
    // Closes only the ends that are still set, so a test may close one end itself and null it.
    ~Pair()
    {
        if (read)
            CloseMsgQueue(read);
        if (write)
            CloseMsgQueue(write);
    }
};

// Sends one DWORD, a 4-byte message, and returns WriteMsgQueue's result.
BOOL Write(HANDLE q, DWORD value, DWORD timeout = 0, DWORD flags = 0)
{
    return WriteMsgQueue(q, &value, sizeof(value), timeout, flags);
}

} // namespace

TEST(MsgQueue, ReadEndSignalledWhileNonEmptyWriteEndWhileRoom)
{
    // Two messages of up to 8 bytes each.
    Pair q;
    ASSERT_NE(q.read, nullptr);
    ASSERT_NE(q.write, nullptr);
    // The read end is signalled only while a message waits, the write end only while there is
    // room.
    EXPECT_EQ(WaitForSingleObject(q.read, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(q.write, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(Write(q.write, 1));
    EXPECT_EQ(WaitForSingleObject(q.read, 0), WAIT_OBJECT_0);
    // Waiting does not consume a message.
    EXPECT_EQ(WaitForSingleObject(q.read, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(q.write, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(Write(q.write, 2));
    EXPECT_EQ(WaitForSingleObject(q.write, 0), DWORD(WAIT_TIMEOUT));

    // A full queue with time-out 0 fails with ERROR_TIMEOUT.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Write(q.write, 3));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));

    // Filled with a pattern so that any output the call leaves untouched is visible.
    DWORD value = 0xbdbdbdbd, read = 0xbdbdbdbd, flags = 0xbdbdbdbd;
    EXPECT_TRUE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(value, 1u);
    // read receives the byte count of the message taken: 4.
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(WaitForSingleObject(q.write, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(WaitForSingleObject(q.read, 0), DWORD(WAIT_TIMEOUT));
    SetLastError(0xdeadbeef);
    value = 0xbdbdbdbd;
    // An empty queue with time-out 0 fails and leaves the buffer as it was.
    EXPECT_FALSE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(value, 0xbdbdbdbdu);
}

TEST(MsgQueue, BlockedReaderAndWriterAreReleased)
{
    // Room for one message, so a second write blocks.
    Pair q(1);
    HANDLE reader = StartThread([&q] {
        DWORD value = 0, read = 0, flags = 0;
        return ReadMsgQueue(q.read, &value, sizeof(value), &read, INFINITE, &flags) ? value : 0;
    });
    // Waits until the reader is blocked, so the write below releases a waiting reader instead of
    // reaching the queue first.
    ASSERT_TRUE(BlockedWaits(1));
    EXPECT_TRUE(Write(q.write, 77));
    EXPECT_EQ(Join(reader), 77u);

    // Fills the queue, so the writer's INFINITE write blocks until the read below makes room.
    EXPECT_TRUE(Write(q.write, 1));
    HANDLE writer = StartThread([&q] { return DWORD(Write(q.write, 2, INFINITE)); });
    ASSERT_TRUE(BlockedWaits(1));
    DWORD value = 0, read = 0, flags = 0;
    EXPECT_TRUE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(value, 1u);
    // The thread returns the write's BOOL as its exit code.
    EXPECT_EQ(Join(writer), DWORD(TRUE));
    EXPECT_TRUE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(value, 2u);
}

TEST(MsgQueue, TimedReadEndsOnHostedTime)
{
    // Rate 0 freezes hosted time, so only AdvanceMs moves it and the 500 ms time-out ends on the
    // advance, not on wall time.
    hosted::clock::SetRate(0);
    Pair q;
    HANDLE reader = StartThread([&q] {
        DWORD value = 0, read = 0, flags = 0;
        SetLastError(0xdeadbeef);
        return ReadMsgQueue(q.read, &value, sizeof(value), &read, 500, &flags) ? 0 : GetLastError();
    });
    ASSERT_TRUE(BlockedWaits(1));
    hosted::clock::AdvanceMs(500);
    EXPECT_EQ(Join(reader), DWORD(ERROR_TIMEOUT));
}

TEST(MsgQueue, MessageSizeLimits)
{
    // No limit on the message count; messages of at most 8 bytes.
    Pair q(0, 8);
    BYTE big[9] = {};
    // Too large to write: ERROR_INSUFFICIENT_BUFFER.
    SetLastError(0xdeadbeef);
    // A 9-byte message exceeds cbMaxMessage 8.
    EXPECT_FALSE(WriteMsgQueue(q.write, big, sizeof(big), 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(WriteMsgQueue(q.write, eight, sizeof(eight), 0, 0));

    // Too large to read: the message stays queued and its size is reported.
    BYTE buffer[9];
    std::memset(buffer, 0xbd, sizeof(buffer));
    DWORD read = 0xbdbdbdbd, flags = 0xbdbdbdbd;
    SetLastError(0xdeadbeef);
    // A 4-byte buffer for an 8-byte message fails, reports 8 as the size needed, leaves flags and
    // buffer untouched and keeps the message queued.
    EXPECT_FALSE(ReadMsgQueue(q.read, buffer, 4, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(flags, 0xbdbdbdbdu);
    EXPECT_EQ(buffer[0], 0xbd);
    EXPECT_TRUE(ReadMsgQueue(q.read, buffer, sizeof(buffer), &read, 0, &flags));
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(std::memcmp(buffer, eight, 8), 0);
    // Only the message's 8 bytes are copied; the ninth keeps the fill.
    EXPECT_EQ(buffer[8], 0xbd);

    // An empty message is a message.
    EXPECT_TRUE(WriteMsgQueue(q.write, nullptr, 0, 0, 0));
    // A null buffer with zero size queues a zero-byte message, which signals the read end.
    EXPECT_EQ(WaitForSingleObject(q.read, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReadMsgQueue(q.read, buffer, sizeof(buffer), &read, 0, &flags));
    EXPECT_EQ(read, 0u);

    // dwMaxMessages 0: no limit.
    for (DWORD i = 0; i < 100; ++i)
        EXPECT_TRUE(Write(q.write, i)) << i;
    // With no limit, the 100 writes all succeed and the write end stays signalled.
    EXPECT_EQ(WaitForSingleObject(q.write, 0), WAIT_OBJECT_0);
    MSGQUEUEINFO info;
    std::memset(&info, 0xbd, sizeof(info));
    info.dwSize = sizeof(info);
    EXPECT_TRUE(GetMsgQueueInfo(q.read, &info));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.dwMaxMessages, 0u);
    EXPECT_EQ(info.cbMaxMessage, 8u);
    EXPECT_EQ(info.dwCurrentMessages, 100u);
    // Equals the current count of 100 here.
    EXPECT_EQ(info.dwMaxQueueMessages, 100u);
    // The Pair's one read end and one write end.
    EXPECT_EQ(info.wNumReaders, 1);
    EXPECT_EQ(info.wNumWriters, 1);
}

TEST(MsgQueue, AlertMessagesGoFirst)
{
    Pair q(4);
    // Alerts are read before normal messages, and each kind keeps its write order: 2, 3, 1, 4,
    // with the flag reported only on the alerts.
    EXPECT_TRUE(Write(q.write, 1));
    EXPECT_TRUE(Write(q.write, 2, 0, MSGQUEUE_MSGALERT));
    EXPECT_TRUE(Write(q.write, 3, 0, MSGQUEUE_MSGALERT));
    EXPECT_TRUE(Write(q.write, 4));
    const struct {
        DWORD value;
        DWORD flags;
    } expected[] = {{2, MSGQUEUE_MSGALERT}, {3, MSGQUEUE_MSGALERT}, {1, 0}, {4, 0}};
    for (const auto &e : expected) {
        DWORD value = 0, read = 0, flags = 0xbdbdbdbd;
        EXPECT_TRUE(ReadMsgQueue(q.read, &value, sizeof(value), &read, 0, &flags));
        EXPECT_EQ(value, e.value);
        EXPECT_EQ(flags, e.flags) << value;
    }
    SetLastError(0xdeadbeef);
    // A flag value the queue does not accept is rejected as a parameter error.
    EXPECT_FALSE(Write(q.write, 5, 0, 0x10));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(MsgQueue, BrokenQueues)
{
    // Without MSGQUEUE_ALLOW_BROKEN an end with no peer fails.
    MSGQUEUEOPTIONS r = Options(TRUE);
    // Made without MSGQUEUE_ALLOW_BROKEN and with no write end yet.
    HANDLE readOnly = CreateMsgQueue(nullptr, &r);
    DWORD value = 0, read = 0, flags = 0;
    SetLastError(0xdeadbeef);
    // With no writer the INFINITE read returns at once as not connected instead of blocking.
    EXPECT_FALSE(ReadMsgQueue(readOnly, &value, sizeof(value), &read, INFINITE, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_NOT_CONNECTED));
    MSGQUEUEOPTIONS w = Options(FALSE);
    HANDLE write = OpenMsgQueue(GetCurrentProcess(), readOnly, &w);
    EXPECT_TRUE(Write(write, 5));
    // Closing the only read end breaks the queue for the writer, though message 5 is still queued.
    EXPECT_TRUE(CloseMsgQueue(readOnly));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Write(write, 6));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_NOT_CONNECTED));
    CloseMsgQueue(write);

    // With it, a lone end works; queued messages remain readable.
    r = Options(TRUE, 2, 8, MSGQUEUE_ALLOW_BROKEN);
    // The same options with MSGQUEUE_ALLOW_BROKEN.
    HANDLE lone = CreateMsgQueue(nullptr, &r);
    SetLastError(0xdeadbeef);
    // A lone empty read end now times out like a connected one.
    EXPECT_FALSE(ReadMsgQueue(lone, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    write = OpenMsgQueue(GetCurrentProcess(), lone, &w);
    EXPECT_TRUE(Write(write, 8));
    // The writer closes first; message 8 stays readable from the lone read end.
    EXPECT_TRUE(CloseMsgQueue(write));
    EXPECT_TRUE(ReadMsgQueue(lone, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(value, 8u);
    CloseMsgQueue(lone);
}

// A read or write already blocked when the last end of the other side is
// closed fails at once as not connected, without waiting out its time-out.
TEST(MsgQueue, BlockedEndsFailWhenTheOtherSideCloses)
{
    hosted::clock::SetRate(0);
    // Runs once with a blocked reader and once with a blocked writer.
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reader" : "writer");
        // Room for one message, so one write fills it.
        Pair q(1);
        if (!reading) {
            ASSERT_TRUE(Write(q.write, 1)); // full: the next write blocks
        }
        HANDLE blocked = StartThread([&q, reading] {
            DWORD value = 0, read = 0, flags = 0;
            SetLastError(0xdeadbeef);
            BOOL ok = reading ? ReadMsgQueue(q.read, &value, sizeof(value), &read, 1000, &flags)
                              : Write(q.write, 2, 1000);
            return ok ? 0 : GetLastError();
        });
        ASSERT_TRUE(BlockedWaits(1));
        // A reference into q, so nulling it below keeps Pair's destructor from closing that end
        // again.
        HANDLE &peer = reading ? q.write : q.read;
        EXPECT_TRUE(CloseMsgQueue(peer));
        peer = nullptr;
        // Had the close not woken it, the jump would end the wait as a time-out.
        hosted::clock::AdvanceMs(1000);
        // The close, not the 1000 ms advance, ended the wait.
        EXPECT_EQ(Join(blocked), DWORD(ERROR_PIPE_NOT_CONNECTED));
    }
}

TEST(MsgQueue, NamedQueueEndsShareOneQueue)
{
    MSGQUEUEOPTIONS w = Options(FALSE, 3, 4);
    SetLastError(0xdeadbeef);
    // The first create with a name makes the queue and sets the last error to 0.
    HANDLE write = CreateMsgQueue(u"test.queue", &w);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The second create opens the queue; only bReadAccess of its options counts.
    MSGQUEUEOPTIONS r = Options(TRUE, 100, 100);
    SetLastError(0xdeadbeef);
    // The same name opens the existing queue: its limits of 100 are ignored, and
    // ERROR_ALREADY_EXISTS is set, as for named Win32 objects.
    HANDLE read = CreateMsgQueue(u"test.queue", &r);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    MSGQUEUEINFO info = {};
    info.dwSize = sizeof(info);
    EXPECT_TRUE(GetMsgQueueInfo(read, &info));
    // The limits are the first create's: 3 messages of 4 bytes.
    EXPECT_EQ(info.dwMaxMessages, 3u);
    EXPECT_EQ(info.cbMaxMessage, 4u);
    EXPECT_TRUE(Write(write, 11));
    DWORD value = 0, readBytes = 0, flags = 0;
    EXPECT_TRUE(ReadMsgQueue(read, &value, sizeof(value), &readBytes, 0, &flags));
    EXPECT_EQ(value, 11u);
    // Queue and event names are separate namespaces.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"test.queue");
    EXPECT_NE(event, nullptr);
    // A new name in the event namespace gives 0, not ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(event);

    // Once both ends are closed the name makes a new queue.
    CloseMsgQueue(write);
    // With both ends closed the name is released, so the next create makes a new queue with new
    // limits.
    CloseMsgQueue(read);
    r = Options(TRUE, 1, 2);
    SetLastError(0xdeadbeef);
    read = CreateMsgQueue(u"test.queue", &r);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(GetMsgQueueInfo(read, &info));
    EXPECT_EQ(info.dwMaxMessages, 1u);
    // The new queue has no write end yet.
    EXPECT_EQ(info.wNumWriters, 0);
    CloseMsgQueue(read);
}

TEST(MsgQueue, ParameterAndHandleErrors)
{
    // An oversized dwSize, a zero cbMaxMessage and an unaccepted flag, each rejected as a
    // parameter error.
    MSGQUEUEOPTIONS bad[] = {Options(TRUE), Options(TRUE, 2, 0), Options(TRUE, 2, 8, 0x100)};
    bad[0].dwSize = sizeof(MSGQUEUEOPTIONS) + 1;
    for (auto &o : bad) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CreateMsgQueue(nullptr, &o), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateMsgQueue(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    Pair q;
    DWORD value = 0, read = 0, flags = 0;
    // Each end works in its own direction only.
    SetLastError(0xdeadbeef);
    // The write end cannot read, nor the read end write: both fail as bad handles.
    EXPECT_FALSE(ReadMsgQueue(q.write, &value, sizeof(value), &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Write(q.read, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0xdeadbeef);
    // A null buffer is refused when a size is given, and so is a null pointer for the byte count.
    EXPECT_FALSE(ReadMsgQueue(q.read, nullptr, 4, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadMsgQueue(q.read, &value, 4, nullptr, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    // A null source with 4 bytes is refused, unlike the null, zero-byte message written earlier.
    EXPECT_FALSE(WriteMsgQueue(q.write, nullptr, 4, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    MSGQUEUEINFO info = {};
    // A dwSize one byte short is refused.
    info.dwSize = sizeof(info) - 1;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetMsgQueueInfo(q.read, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MSGQUEUEOPTIONS w = Options(FALSE);
    // A null handle, an event handle and an arbitrary value are each refused as bad handles by
    // CloseMsgQueue, OpenMsgQueue and GetMsgQueueInfo.
    for (HANDLE h : {HANDLE(nullptr), e, HANDLE(0x7770)}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(CloseMsgQueue(h)) << h;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << h;
        SetLastError(0xdeadbeef);
        EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), h, &w), nullptr) << h;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << h;
        info.dwSize = sizeof(info);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetMsgQueueInfo(h, &info)) << h;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << h;
    }
    SetLastError(0xdeadbeef);
    // The first argument is the process handle; an arbitrary value there is refused too.
    EXPECT_EQ(OpenMsgQueue(HANDLE(0x7771), q.read, &w), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The event is still open after CloseMsgQueue refused it.
    EXPECT_TRUE(CloseHandle(e));
}

TEST(MsgQueue, WaitOnQueueAmongOtherObjects)
{
    Pair q;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The queue's read end is at index 1, so the write wakes the waiter with WAIT_OBJECT_0 + 1.
    HANDLE list[] = {stop, q.read};
    HANDLE waiter = StartThread([&list] { return WaitForMultipleObjects(2, list, FALSE, INFINITE); });
    ASSERT_TRUE(BlockedWaits(1));
    EXPECT_TRUE(Write(q.write, 1));
    // The manual-reset stop event is never set, so only the queue can end the wait.
    EXPECT_EQ(Join(waiter), WAIT_OBJECT_0 + 1);
    CloseHandle(stop);
}
