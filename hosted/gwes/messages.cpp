// Message queues of threads: sent, posted and input messages, timers on the hosted clock, waits that serve sent messages, focus and activation.
#include "gwes_internal.h"

#include <hosted/clock.h>
#include <hosted/process.h>
#include <hosted/threads.h>
#include <winbase.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace hosted::gwes {
namespace {

// Guarded by WaitLock().
struct Queues {
    // Each thread's queue, keyed by its thread id. MyQueue adds the entry on first use and
    // EndThreadQueue erases it. Shared ownership lets a sender or a QueueOf caller keep using a
    // queue after its entry is erased.
    std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
    // Notified when a thread starts waiting for messages and when a queue ends, so WaitIdle can
    // check again whether that thread has settled.
    std::condition_variable settled;
    // Windowless timers take their ids from this counter, which starts here and rises by one for
    // each new timer; SetTimer hands these out in place of the caller's id.
    UINT_PTR nextThreadTimer = 0x7FF0;
};

// Allocated once and never destroyed, so it stays valid for any code that runs during or after
// static destruction.
Queues &Qs()
{
    static auto *queues = new Queues;
    return *queues;
}

// This thread's queue: null until MyQueue creates it, and reset by EndThreadQueue.
thread_local std::shared_ptr<ThreadQueue> t_queue;

// Earliest due time over all timers, in nanoseconds on the hosted clock. With no timers it gives
// UINT64_MAX, the same value SendMessageW passes to WaitLocked to wait without a time limit.
uint64_t NextDue(const ThreadQueue &q)
{
    uint64_t due = UINT64_MAX;
    for (const Timer &t : q.timers)
        due = std::min(due, t.dueNs);
    return due;
}

// With lock (WaitLock) held: completes a sent message with this result.
void Complete(SentMessage &m, LRESULT result)
{
    // The result is stored before done is set, both under WaitLock, and then WakeWaiters lets the
    // sender see done and read the result.
    m.result = result;
    m.done = true;
    WakeWaiters();
}

// With lock (WaitLock) held: serves the oldest message another thread sent
// to this one; the lock is released while the procedure runs.  A procedure
// that does not return (its thread is ended in it) still completes the
// message, with 0, so its sender does not wait for ever: whether the
// thread is unwound or parked in the procedure.
bool ServeOneSent(std::unique_lock<std::mutex> &lock, ThreadQueue &q)
{
    // Returns false when nothing is waiting, so callers that loop on it move on to other work once
    // incoming is empty.
    if (q.incoming.empty())
        return false;
    std::shared_ptr<SentMessage> m = q.incoming.front();
    q.incoming.pop_front();
    // Once taken, a sender that is ending waits for the reply instead of withdrawing the message
    // from incoming (see Awaiting in SendMessageW).
    m->taken = true;
    // inSend counts nested serves; InSendMessage reports true while it is above zero.
    ++q.inSend;
    // Whether the procedure returns or the stack unwinds through here, the destructor relocks if
    // needed, lowers inSend and completes the message with the stored result, which stays 0 if the
    // procedure never returned one.
    struct Served {
        std::unique_lock<std::mutex> &lock;
        ThreadQueue &q;
        SentMessage &m;
        LRESULT result = 0;
        void Answer()
        {
            if (!lock.owns_lock())
                lock.lock();
            --q.inSend;
            Complete(m, result);
        }
        ~Served() { Answer(); }
    } served{lock, q, *m};
    // A parked thread never comes back to this frame, nor to the one that
    // holds the lock, so the lock is left free.
    UndoIfParked parked([&served] {
        served.Answer();
        served.lock.unlock();
    });
    // The procedure runs without WaitLock so it may itself send, post or wait; the shared pointer
    // m keeps the message alive meanwhile.
    lock.unlock();
    // A window destroyed after the send was queued yields 0 and no procedure is called.
    served.result = IsWindow(m->hwnd) ? CallProc(m->hwnd, m->msg, m->wParam, m->lParam) : 0;
    return true;
}

// With lock (WaitLock) held: the queue ends, so that nothing more is sent,
// posted or input to it, and what was sent to it and not taken gets 0.
void EndQueue(ThreadQueue &q)
{
    // From here on SendMessageW, PostMessageW, PostThreadMessageW and QueueInput refuse this
    // queue.
    q.ended = true;
    // Each message still waiting is answered with 0, so its sender's wait ends. Taken messages are
    // no longer in incoming; their server answers them.
    for (auto &m : q.incoming)
        Complete(*m, 0);
    q.incoming.clear();
}

// Both bounds zero means no filter. Otherwise the range is inclusive: lo = hi = WM_TIMER matches
// only WM_TIMER.
bool InFilter(UINT msg, UINT lo, UINT hi)
{
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// A null filter takes every message. A filter of -1 takes only messages with no window, which are
// thread messages. Any other handle takes only messages for that window.
bool MatchesWindow(HWND msgHwnd, HWND filter)
{
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(-1))
        return msgHwnd == nullptr;
    return msgHwnd == filter;
}

// Does a user's input still reach its window when it is read?  Not when the
// window, an ancestor or its top-level window is hidden or disabled.
bool AcceptsInput(HWND hwnd)
{
    // Walks from the window up through its parents, and the first window with no parent ends the
    // walk with true. A handle that is not found at any step, such as a destroyed window, gives
    // false.
    Guard g(Lock());
    for (Window *w = Find(hwnd); w; w = Find(w->parent)) {
        if ((w->style & WS_DISABLED) || !(w->style & WS_VISIBLE))
            return false;
        if (!w->parent)
            return true;
    }
    return false;
}

// With lock held: the next message for GetMessage/PeekMessage, serving sent
// messages first; then posted, the quit flag, input, due timers.
bool NextMessage(MSG *out, HWND filter, UINT lo, UINT hi, bool remove, bool block)
{
    std::unique_lock<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    // Each pass tries the sources in a fixed order. Any step that releases the lock (serving a
    // sent message, preparing input) leads to a fresh pass, because the queue may have changed in
    // the meantime.
    for (;;) {
        if (ServeOneSent(lock, q))
            continue;
        // The oldest posted message that matches wins. Earlier messages that fail the filter stay
        // where they are.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (MatchesWindow(it->hwnd, filter) && InFilter(it->message, lo, hi)) {
                *out = *it;
                if (remove)
                    q.posted.erase(it);
                // last feeds GetMessagePos and GetMessageTime, and a peek that does not remove the
                // message still records it.
                q.last = *out;
                return true;
            }
        }
        // quit is a flag, not a queued message, so it comes after every matching posted message. A
        // peek without removal leaves it set.
        if (q.quit && InFilter(WM_QUIT, lo, hi)) {
            *out = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, GetTickCount(), {}};
            if (remove)
                q.quit = false;
            return true;
        }
        bool retry = false;
        for (auto it = q.input.begin(); it != q.input.end(); ++it) {
            InputEvent e = *it;
            if (!InFilter(e.msg, lo, hi))
                continue;
            // A peek only reports the event: no activation, WM_SETCURSOR or acceptance check
            // happens until the event is removed. The target falls back to the focus window, then
            // to the active window.
            if (!remove) {
                *out = MSG{e.hwnd ? e.hwnd : (q.focus ? q.focus : q.active), e.msg, e.wParam,
                           e.lParam, GetTickCount(), {}};
                return true;
            }
            // Removed before the lock is released so it cannot be read twice. It is dropped for
            // good even if it turns out undeliverable.
            q.input.erase(it);
            if (!e.hwnd)
                e.hwnd = q.focus ? q.focus : q.active;
            // Released because AcceptsInput takes the window lock, and Activate and SendMessageW
            // run procedures that may use this queue.
            lock.unlock();
            bool deliver = e.hwnd && AcceptsInput(e.hwnd);
            // Any mouse event other than a move sends WM_SETCURSOR, with HTCLIENT and the message
            // packed in lParam. Left down, left double-click and right down first activate the
            // top-level window. Either step may destroy the window, so it is checked again
            // afterwards.
            if (deliver && e.mouse && e.msg != WM_MOUSEMOVE) {
                HWND top = TopLevelOf(e.hwnd);
                if (e.msg == WM_LBUTTONDOWN || e.msg == WM_LBUTTONDBLCLK || e.msg == WM_RBUTTONDOWN)
                    Activate(top, WA_CLICKACTIVE);
                SendMessageW(e.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(e.hwnd),
                             MAKELPARAM(HTCLIENT, e.msg));
                deliver = IsWindow(e.hwnd);
            }
            lock.lock();
            // The iterator is no longer valid after the erase and the unlock, and focus or the
            // queue may have changed, so the scan starts again from sent messages.
            if (!deliver) {
                retry = true; // look again from the top
                break;
            }
            *out = MSG{e.hwnd, e.msg, e.wParam, e.lParam, GetTickCount(), {}};
            q.last = *out;
            return true;
        }
        if (retry)
            continue;
        // Of the overdue timers that pass the window filter, the one with the earliest due time is
        // taken.
        uint64_t now = clock::NowNs();
        Timer *due = nullptr;
        for (Timer &t : q.timers)
            if (t.dueNs <= now && MatchesWindow(t.hwnd, filter) && InFilter(WM_TIMER, lo, hi) &&
                (!due || t.dueNs < due->dueNs))
                due = &t;
        if (due) {
            *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc),
                       GetTickCount(), {}};
            // Rescheduled from now, not from the old due time, so a late read pushes later ticks
            // back instead of causing a burst. For example, a 100 ms timer read 30 ms late next
            // fires 100 ms after that read.
            if (remove)
                due->dueNs = now + uint64_t(due->elapseMs) * 1000000u;
            q.last = *out;
            return true;
        }
        // A non-blocking read that finds nothing returns false and leaves *out untouched.
        if (!block)
            return false;
        // waitingForMessages together with an empty queue is what WaitIdle treats as idle, so
        // settled is notified as soon as the flag is set.
        q.waitMask = kWakeMessages;
        q.waitingForMessages = true;
        Qs().settled.notify_all();
        Waitable *self = &q;
        // Using the next due time as the deadline ends the wait when a timer falls due, even if
        // nothing is signalled. The loop then checks every source again.
        WaitLocked(lock, std::span<Waitable *const>(&self, 1), NextDue(q));
        q.waitingForMessages = false;
    }
}

// Thread end: its queue ends, senders waiting on it get 0, its windows go
// (those of an ended process go with it, their procedures not called; a
// procedure that ends its call there leaves its window to go without
// further messages).
void EndThreadQueue()
{
    // A thread that never used a queue has nothing to end.
    if (!t_queue)
        return;
    DWORD tid = CurrentThreadId();
    std::vector<HWND> mine;
    // Windows are gathered only while the process is still running, and only this thread's
    // top-level windows are gathered.
    if (!IsProcessEnded(CurrentProcess())) {
        Guard g(Lock());
        for (HWND h : AllWindows())
            if (Window *w = Find(h); w && w->threadId == tid && !w->parent)
                mine.push_back(h);
    }
    for (HWND h : mine)
        CallAtEnd([h] { DestroyWindow(h); });
    UnlinkWindows(mine);
    // Under WaitLock, the queue now refuses new messages, its waiting senders get 0, its timers
    // go, and QueueOf returns null for this thread id.
    std::lock_guard<std::mutex> lock(WaitLock());
    EndQueue(*t_queue);
    t_queue->timers.clear();
    Qs().byThread.erase(tid);
    // Wakes the senders just answered, and any WaitIdle caller watching this thread.
    WakeWaiters();
    Qs().settled.notify_all();
    t_queue.reset();
}

// Registered during static initialisation; the value is kept only so the call runs. On detach, the
// ending thread's queue is ended.
[[maybe_unused]] const int g_threadHook = AddThreadHook([](bool attach) {
    if (!attach)
        EndThreadQueue();
});

} // namespace

// waitMask, set by whichever wait is current, decides which conditions count: sent messages,
// posted messages or quit, input, or a reply to the innermost outstanding send. The DWORD argument
// is ignored.
bool ThreadQueue::IsSignalled(DWORD) const
{
    if ((waitMask & kWakeSent) && !incoming.empty())
        return true;
    if ((waitMask & kWakePosted) && (!posted.empty() || quit))
        return true;
    if ((waitMask & kWakeInput) && !input.empty())
        return true;
    // Only the last entry of awaiting is checked, because nested sends finish innermost first: an
    // outer send cannot return while an inner one is still pending.
    return (waitMask & kWakeReply) && !awaiting.empty() && awaiting.back()->done;
}

// Created on a thread's first call and registered under its thread id so other threads can reach
// it. A call after EndThreadQueue creates a new queue.
ThreadQueue &MyQueue()
{
    if (!t_queue) {
        DWORD tid = CurrentThreadId();
        t_queue = std::make_shared<ThreadQueue>(tid, ProcessId(CurrentProcess()));
        Qs().byThread[tid] = t_queue;
    }
    return *t_queue;
}

// byThread is shared, so callers hold WaitLock. The returned pointer keeps the queue alive even if
// it is erased from the map.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId)
{
    auto &map = Qs().byThread;
    auto it = map.find(threadId);
    return it == map.end() ? nullptr : it->second;
}

void NotifySettled()
{
    Qs().settled.notify_all();
}

// The same sources NextMessage reads, ignoring filters; a timer counts only once it is due at
// nowNs.
bool HasWork(const ThreadQueue &q, uint64_t nowNs)
{
    return !q.incoming.empty() || !q.posted.empty() || q.quit || !q.input.empty() ||
           NextDue(q) <= nowNs;
}

// Removes every timer of this window in threadId's queue; that thread's windowless timers stay.
void KillTimersOf(HWND hwnd, DWORD threadId)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    if (auto q = QueueOf(threadId))
        std::erase_if(q->timers, [&](const Timer &t) { return t.hwnd == hwnd; });
}

// Only a window of the calling thread can be activated here. An unknown window, another thread's
// window, or the window already active leads to no change and no messages.
void Activate(HWND hwnd, WORD how)
{
    HWND old;
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w || w->threadId != CurrentThreadId())
            return;
    }
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ThreadQueue &q = MyQueue();
        old = q.active;
        if (old == hwnd)
            return;
        q.active = hwnd;
    }
    // WM_ACTIVATE goes first to the old window as inactive, with the new window in lParam, then to
    // the new window with the old one. Both are sent after WaitLock is released, and an old window
    // already destroyed is skipped.
    if (old && IsWindow(old))
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
}

// The procedure is read under the window lock and called outside it, so it may create, change or
// destroy windows. An unknown handle gives 0, and a null procedure falls to DefWindowProcW.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        Guard g(Lock());
        Window *w = Find(hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A window without a parent sends nothing. The control's id is cut to its low word in the
// WM_COMMAND wParam.
void NotifyParent(HWND control, WORD code)
{
    HWND parent;
    UINT_PTR id;
    {
        Guard g(Lock());
        Window *w = Find(control);
        if (!w || !w->parent)
            return;
        parent = w->parent;
        id = w->id;
    }
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(id), code), reinterpret_cast<LPARAM>(control));
}

// hwndFrom and idFrom are filled in before the send, so callers set only the code and any extra
// fields. hdr must outlive the send, which returns only after the parent has handled it.
LRESULT NotifyParentHdr(HWND control, NMHDR &hdr)
{
    HWND parent;
    {
        Guard g(Lock());
        Window *w = Find(control);
        if (!w || !w->parent)
            return 0;
        parent = w->parent;
        hdr.hwndFrom = control;
        hdr.idFrom = w->id;
    }
    return SendMessageW(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// True once that thread is blocked in a message wait with nothing pending; false if the bound runs
// out first. The predicate is checked again on each settled notification, and a thread with no
// queue never counts as idle.
bool WaitIdle(DWORD threadId, unsigned boundMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::unique_lock<std::mutex> lock(WaitLock());
    return Qs().settled.wait_until(lock, giveUp, [&] {
        auto q = QueueOf(threadId);
        return q && q->waitingForMessages && !HasWork(*q, clock::NowNs());
    });
}

// Polls every 200 microseconds with no lock held. pred is tested at least once, and false is
// returned only if it is still false after the bound has passed.
bool WaitUntil(const std::function<bool()> &pred, unsigned boundMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Counts sent messages not yet taken; one that is being served is not counted.
unsigned PendingSends(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    auto q = QueueOf(threadId);
    return q ? unsigned(q->incoming.size()) : 0;
}

// The events are appended in order, as one batch under one lock, so a reader sees all of them or
// none. Returns false if the thread has no queue or its queue has ended.
bool QueueInput(DWORD threadId, const std::vector<InputEvent> &events)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    auto q = QueueOf(threadId);
    if (!q || q->ended)
        return false;
    q->input.insert(q->input.end(), events.begin(), events.end());
    WakeWaiters();
    return true;
}

HWND FocusOf(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    auto q = QueueOf(threadId);
    return q ? q->focus : nullptr;
}

} // namespace hosted::gwes

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

using namespace hosted;
using namespace hosted::gwes;

extern "C" LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    hosted::EndThreadOfEndedProcess();
    DWORD tid;
    {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        tid = w->threadId;
    }
    // A window of the calling thread is called directly: nothing is queued and inSend is not
    // touched.
    if (tid == CurrentThreadId())
        return CallProc(hWnd, Msg, wParam, lParam);
    // Shared so the sender, the target's incoming list and the serving thread can each hold it.
    auto m = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam});
    std::unique_lock<std::mutex> lock(WaitLock());
    auto target = QueueOf(tid);
    // A missing or ended target returns 0 without setting an error.
    if (!target || target->ended)
        return 0;
    target->incoming.push_back(m);
    WakeWaiters();
    ThreadQueue &me = MyQueue();
    // Pushed so that IsSignalled, under kWakeReply, can see the reply to this innermost send.
    me.awaiting.push_back(m);
    Waitable *self = &me;
    // The wait ends this thread when its process has ended (or a procedure
    // it serves meanwhile calls ExitThread).  The message must not outlive
    // the frames its parameters may point into: one not yet taken is
    // withdrawn; one being served is waited for, since the procedure may read
    // them until it returns, and only then does the thread go on ending.
    // Its queue ends meanwhile, so it is not asked to serve anything more.
    struct Awaiting {
        std::unique_lock<std::mutex> &lock;
        ThreadQueue &me;
        ThreadQueue &target;
        const std::shared_ptr<SentMessage> &m;
        Waitable *self;
        ~Awaiting()
        {
            if (!lock.owns_lock())
                lock.lock();
            // Not yet taken: the message is still in the target's incoming list, so removing it
            // there means no procedure will read its parameters.
            if (!m->done && !m->taken) {
                std::erase(target.incoming, m);
            } else if (!m->done) {
                EndQueue(me);
                me.waitMask = kWakeReply;
                // A thread being unwound is not ended again by a wait.
                while (!m->done)
                    WaitLocked(lock, std::span<Waitable *const>(&self, 1), UINT64_MAX);
            }
            // Runs on every way out of the send, removing this message, which is the last in
            // awaiting.
            me.awaiting.pop_back();
        }
    } awaiting{lock, me, *target, m, self};
    // While it waits for its reply, this thread serves messages sent to it. Two threads sending to
    // each other therefore both finish instead of blocking each other.
    while (!m->done) {
        if (ServeOneSent(lock, me))
            continue;
        me.waitMask = kWakeSent | kWakeReply;
        // Woken by a new sent message or by this send completing.
        WaitLocked(lock, std::span<Waitable *const>(&self, 1), UINT64_MAX);
    }
    return m->result;
}

extern "C" BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    hosted::EndThreadOfEndedProcess();
    std::lock_guard<std::mutex> lock(WaitLock());
    auto q = QueueOf(idThread);
    if (!q || q->ended) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // WM_QUIT is never queued. It sets the quit flag and its code, so repeated quits keep only the
    // last code, and NextMessage reports it after all posted messages.
    if (Msg == WM_QUIT) {
        q->quit = true;
        q->quitCode = int(wParam);
    } else {
        // Thread messages carry no window, so only a null or -1 filter reads them.
        q->posted.push_back(MSG{nullptr, Msg, wParam, lParam, GetTickCount(), {}});
    }
    WakeWaiters();
    return TRUE;
}

extern "C" BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    hosted::EndThreadOfEndedProcess();
    // A null window makes this a thread message to the calling thread.
    if (!hWnd)
        return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    DWORD tid;
    {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        tid = w->threadId;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    auto q = QueueOf(tid);
    // A missing or ended queue returns FALSE here without setting an error.
    if (!q || q->ended)
        return FALSE;
    q->posted.push_back(MSG{hWnd, Msg, wParam, lParam, GetTickCount(), {}});
    WakeWaiters();
    return TRUE;
}

extern "C" void PostQuitMessage(int nExitCode)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    q.quit = true;
    q.quitCode = nExitCode;
    WakeWaiters();
}

extern "C" BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    hosted::EndThreadOfEndedProcess();
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The blocking read always returns with a message, so the result only tells WM_QUIT (FALSE)
    // from everything else (TRUE); -1 is returned only for a null pointer.
    NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message != WM_QUIT;
}

extern "C" BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                             UINT wRemoveMsg)
{
    hosted::EndThreadOfEndedProcess();
    // With a null lpMsg the peek still runs, including any removal, into scratch.
    MSG scratch;
    return NextMessage(lpMsg ? lpMsg : &scratch, hWnd, wMsgFilterMin, wMsgFilterMax,
                       wRemoveMsg & PM_REMOVE, false);
}

extern "C" BOOL WaitMessage(void)
{
    MSG scratch;
    // Blocks until something can be read, without taking it and with no filter; sent messages are
    // served meanwhile.
    NextMessage(&scratch, nullptr, 0, 0, false, true);
    return TRUE;
}

extern "C" BOOL TranslateMessage(const MSG *lpMsg)
{
    // Only key-down messages are translated: letters become lower case ('A' gives 'a'); digits,
    // space, backspace, return, escape and tab map to themselves. Every other key gives FALSE, and
    // no shift state is considered.
    if (!lpMsg || lpMsg->message != WM_KEYDOWN)
        return FALSE;
    WPARAM vk = lpMsg->wParam;
    WCHAR ch = 0;
    if (vk >= 'A' && vk <= 'Z')
        ch = WCHAR(vk - 'A' + 'a');
    else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_BACK || vk == VK_RETURN ||
             vk == VK_ESCAPE || vk == VK_TAB)
        ch = WCHAR(vk);
    if (!ch)
        return FALSE;
    std::lock_guard<std::mutex> lock(WaitLock());
    // Pushed to the front so this WM_CHAR is the next posted message read, ahead of anything
    // posted earlier.
    MyQueue().posted.push_front(MSG{lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam, GetTickCount(), {}});
    return TRUE;
}

extern "C" LRESULT DispatchMessageW(const MSG *lpMsg)
{
    hosted::EndThreadOfEndedProcess();
    if (!lpMsg)
        return 0;
    // A timer message with a TIMERPROC calls that procedure with the current tick count in place
    // of any window procedure. This check comes before the window check so that windowless timers
    // work.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam,
                                                   GetTickCount());
        return 0;
    }
    // A thread message has no window to dispatch to and returns 0.
    if (!lpMsg->hwnd)
        return 0;
    {
        Guard g(Lock());
        Window *w = Find(lpMsg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Dispatching to another thread's window is refused.
        if (w->threadId != CurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                   LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam)
                         : DefWindowProcW(hWnd, Msg, wParam, lParam);
}

extern "C" LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    switch (Msg) {
    // WM_CLOSE destroys the window. WM_SYSCOMMAND with SC_CLOSE sends WM_CLOSE, so a procedure
    // that handles WM_CLOSE can decide instead; the low four bits of wParam are masked off before
    // the comparison.
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessageW(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_SETTEXT: {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w)
            return FALSE;
        // A null lParam stores an empty text, and RecordText is told of every change.
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        RecordText(hWnd, w->text);
        return TRUE;
    }
    case WM_GETTEXT: {
        Guard g(Lock());
        Window *w = Find(hWnd);
        return w ? CopyOut(w->text, reinterpret_cast<LPWSTR>(lParam), int(wParam)) : 0;
    }
    case WM_GETTEXTLENGTH: {
        Guard g(Lock());
        Window *w = Find(hWnd);
        // The length is in UTF-16 units and does not count a terminator.
        return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_ACTIVATE:
        // On activation, focus moves to the window only if nothing has focus or the focus lies
        // under another top-level window; a control inside this window keeps its focus.
        if (LOWORD(wParam) != WA_INACTIVE) {
            HWND focus = GetFocus();
            if (!focus || TopLevelOf(focus) != hWnd)
                SetFocus(hWnd);
        }
        return 0;
    case WM_SETCURSOR:
        // The class cursor is set only for the client area and only if the class has one; FALSE is
        // always returned.
        if (LOWORD(lParam) == HTCLIENT) {
            HCURSOR cursor = nullptr;
            {
                Guard g(Lock());
                if (Window *w = Find(hWnd))
                    cursor = w->cls->info.hCursor;
            }
            if (cursor)
                SetCursor(cursor);
        }
        return FALSE;
    }
    return 0;
}

extern "C" BOOL InSendMessage(void)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return MyQueue().inSend > 0;
}

extern "C" DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE *pHandles,
                                             DWORD dwMilliseconds, DWORD dwWakeMask, DWORD)
{
    hosted::EndThreadOfEndedProcess();
    // Fewer than MAXIMUM_WAIT_OBJECTS handles are allowed, because the queue takes one more slot
    // after the caller's handles.
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> held;
    std::vector<Waitable *> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        // held keeps each object alive through the wait; any handle that is not waitable fails the
        // whole call.
        held.push_back(std::dynamic_pointer_cast<Waitable>(LookupHandle(pHandles[i])));
        if (!held.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(held.back().get());
    }
    uint64_t deadline = clock::DeadlineAfterMs(dwMilliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    objects.push_back(&q);
    // Sent messages always wake the wait and are always served. When QS_SENDMESSAGE is not
    // requested, the call serves them and goes on waiting.
    unsigned mask = unsigned(kWakeSent) | ((dwWakeMask & QS_POSTMESSAGE) ? unsigned(kWakePosted) : 0u) |
                    ((dwWakeMask & QS_INPUT) ? unsigned(kWakeInput) : 0u);
    for (;;) {
        bool served = false;
        while (ServeOneSent(lock, q))
            served = true;
        // Returns the queue's slot, WAIT_OBJECT_0 + nCount, after serving a sent message only if
        // the caller asked for QS_SENDMESSAGE.
        if (served && (dwWakeMask & QS_SENDMESSAGE))
            return WAIT_OBJECT_0 + nCount;
        uint64_t now = clock::NowNs();
        // Checked before any wait, so messages already queued end the call at once. For example, a
        // posted message with QS_POSTMESSAGE returns WAIT_OBJECT_0 + nCount without waiting.
        if (((dwWakeMask & QS_POSTMESSAGE) && (!q.posted.empty() || q.quit)) ||
            ((dwWakeMask & QS_INPUT) && !q.input.empty()) ||
            ((dwWakeMask & QS_TIMER) && NextDue(q) <= now))
            return WAIT_OBJECT_0 + nCount;
        // An INFINITE wait never times out, whatever DeadlineAfterMs returns.
        if (now >= deadline && dwMilliseconds != INFINITE)
            return WAIT_TIMEOUT;
        q.waitMask = mask;
        q.waitingForMessages = true;
        Qs().settled.notify_all();
        // With QS_TIMER the wait ends when a timer falls due, so the check above can report it on
        // the next pass.
        uint64_t until = (dwWakeMask & QS_TIMER) ? std::min(deadline, NextDue(q)) : deadline;
        DWORD r = WaitLocked(lock, objects, until);
        q.waitingForMessages = false;
        // A result for one of the caller's handles is returned as it is; the mask takes its index
        // from both the WAIT_OBJECT_0 and the WAIT_ABANDONED_0 forms. A timeout or the queue's own
        // slot goes round the loop again.
        if (r != WAIT_TIMEOUT && (r & 0x7F) < nCount)
            return r;
    }
}

extern "C" DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll,
                                           DWORD dwMilliseconds, DWORD dwWakeMask)
{
    // Waiting for all handles is not supported and fails.
    if (fWaitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, 0);
}

extern "C" DWORD GetQueueStatus(UINT flags)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    DWORD status = 0;
    if (!q.posted.empty() || q.quit)
        status |= QS_POSTMESSAGE;
    if (!q.input.empty())
        status |= QS_INPUT;
    if (!q.incoming.empty())
        status |= QS_SENDMESSAGE;
    if (NextDue(q) <= clock::NowNs())
        status |= QS_TIMER;
    // Only the bits asked for in flags are returned; the high word of the result is always zero.
    return status & flags;
}

extern "C" DWORD GetMessagePos(void)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    const MSG &m = MyQueue().last;
    // Packs the low 16 bits of the x and y of the point in the last message NextMessage recorded,
    // with x in the low word.
    return MAKELONG(WORD(m.pt.x), WORD(m.pt.y));
}

extern "C" LONG GetMessageTime(void)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return LONG(MyQueue().last.time);
}

extern "C" UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    // Only a window of the calling thread can have a timer, because timers live in the caller's
    // queue.
    if (hWnd) {
        Guard g(Lock());
        Window *w = Find(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->threadId != CurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // When ShouldFail picks this call to fail, it reports out of memory and no timer is created.
    if (ShouldFail(Call::SetTimer)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    // An elapse of 0 becomes 1 ms, both for the first due time and for the period.
    uint64_t due = clock::NowNs() + uint64_t(std::max(uElapse, 1u)) * 1000000u;
    // A windowless timer keeps its id only if this thread already has a windowless timer with that
    // id; otherwise the shared counter supplies a new id. For example, the first SetTimer(nullptr,
    // 5, ...) returns the next counter value, not 5.
    if (!hWnd) {
        bool known = std::any_of(q.timers.begin(), q.timers.end(), [&](const Timer &t) {
            return !t.hwnd && t.id == nIDEvent;
        });
        if (!known)
            nIDEvent = Qs().nextThreadTimer++;
    }
    auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer &t) {
        return t.hwnd == hWnd && t.id == nIDEvent;
    });
    Timer timer{hWnd, nIDEvent, std::max(uElapse, 1u), lpTimerFunc, due};
    // A timer with the same window and id is replaced, which restarts its count.
    if (it != q.timers.end())
        *it = timer;
    else
        q.timers.push_back(timer);
    // A window timer returns its id, except that id 0 returns 1; the timer is still stored under
    // 0, so KillTimer needs 0 to remove it.
    return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
}

extern "C" BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    ThreadQueue &q = MyQueue();
    // Only the caller's queue is searched, so another thread's timer is never removed here.
    size_t removed = std::erase_if(
        q.timers, [&](const Timer &t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (!removed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

extern "C" HWND SetFocus(HWND hWnd)
{
    if (hWnd) {
        {
            Guard g(Lock());
            Window *w = Find(hWnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->threadId != CurrentThreadId()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        // Focusing a window under another top-level window first activates that top-level window.
        // Its WM_ACTIVATE may itself call SetFocus through DefWindowProcW.
        HWND top = TopLevelOf(hWnd);
        if (top != GetActiveWindow())
            Activate(top, WA_ACTIVE);
    }
    HWND old;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ThreadQueue &q = MyQueue();
        old = q.focus;
        // Setting the current focus again sends nothing and returns it. A null hWnd clears the
        // focus.
        if (old == hWnd)
            return old;
        q.focus = hWnd;
    }
    // WM_KILLFOCUS goes to the old window first, then WM_SETFOCUS to the new one, each with the
    // other's handle. Both are sent outside the lock, and a window destroyed meanwhile is skipped.
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd && IsWindow(hWnd))
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

extern "C" HWND GetFocus(void)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return MyQueue().focus;
}

extern "C" HWND SetActiveWindow(HWND hWnd)
{
    HWND old = GetActiveWindow();
    // Activation always goes to the top-level window, and Activate ignores windows of other
    // threads.
    Activate(TopLevelOf(hWnd), WA_ACTIVE);
    return old;
}

extern "C" HWND GetActiveWindow(void)
{
    std::lock_guard<std::mutex> lock(WaitLock());
    return MyQueue().active;
}

extern "C" BOOL SetForegroundWindow(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return FALSE;
    // The foreground window is simply this thread's active window, as GetForegroundWindow shows.
    Activate(TopLevelOf(hWnd), WA_ACTIVE);
    return TRUE;
}

extern "C" HWND GetForegroundWindow(void)
{
    return GetActiveWindow();
}
