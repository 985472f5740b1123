// The power manager's stand-in: activity timers read from the registry, their named events, and the watcher thread that turns each Inactive once its time-out passes without activity; the shell's ready event, power and device notifications to message queues, and the system power states asked for.
#include <hosted/powermgr.h>

#include "regvalues.h"

#include <dbgapi.h>
#include <hosted/clock.h>
#include <hosted/devmgr.h>
#include <hosted/oal.h>
#include <hosted/peertrace.h>
#include <hosted/process.h>
#include <hosted/records.h>
#include <hosted/text.h>
#include <hosted/waitable.h>
#include <msgqueue.h>
#include <pm.h>
#include <winbase.h>
#include <winerror.h>
#include <winreg.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace hosted::pm {
namespace {

using devmgr::Key;
using devmgr::QueryDword;

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kMsPerMinute = 60000;
constexpr uint64_t kNever = UINT64_MAX;
// Registry key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

// Overflow-safe product and sum: a time-out too long to count never ends.
uint64_t Scaled(uint64_t value, uint64_t factor)
{
    return value > kNever / factor ? kNever : value * factor;
}

uint64_t After(uint64_t start, uint64_t span)
{
    return span > kNever - start ? kNever : start + span;
}

// One named event: the manager's handle in the kernel process keeps the name
// alive; the object itself is set, reset and waited on directly.
struct NamedEvent {
    HANDLE handle = nullptr;
    std::shared_ptr<Event> event;
};

struct Timer {
    std::u16string name;
    uint64_t timeoutNs = 0; // 0: never times out
    std::vector<DWORD> wakeSources;
    NamedEvent activity;    // auto-reset
    NamedEvent active;      // manual-reset
    NamedEvent inactive;    // manual-reset
    bool isActive = true;
    uint64_t lastActivityNs = 0;
};

struct Manager {
    // Serialises Start and Stop, which alone start and join the watcher.
    std::mutex control;
    std::thread watcher;
    // Wakes the watcher to look at the timers again (auto-reset).
    const std::shared_ptr<Event> wake = std::make_shared<Event>(false, false);
    // Guards everything below.  Taken before WaitLock(), never after it.
    std::mutex mutex;
    // Fixed while the watcher runs: made by Start before it, emptied by Stop
    // after it has been joined.
    std::vector<std::unique_ptr<Timer>> timers;
    bool running = false;
    bool stopping = false;
    // Settle tickets: the newest asked for and the newest the watcher has
    // handled.
    uint64_t settleAsked = 0;
    uint64_t settleDone = 0;
    std::condition_variable settled;
};

// Never destroyed: a watcher left running at exit must not outlive its state.
Manager &State()
{
    static Manager *manager = new Manager;
    return *manager;
}

// With the manager's lock held.
Timer *Find(Manager &m, std::u16string_view name)
{
    for (auto &timer : m.timers) {
        if (EqualNoCase(timer->name, name))
            return timer.get();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

// The strings of a REG_MULTI_SZ value; empty when absent or of another type.
std::vector<std::u16string> QueryMultiString(HKEY key, LPCWSTR name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return {};
    std::u16string data((size + 1) / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                         &size) != ERROR_SUCCESS)
        return {};
    std::vector<std::u16string> strings;
    for (size_t start = 0; start < data.size();) {
        size_t end = std::min(data.find(u'\0', start), data.size());
        if (end == start)
            break;
        strings.emplace_back(data, start, end - start);
        start = end + 1;
    }
    return strings;
}

// A number written in decimal or with a 0x prefix in hex.
std::optional<DWORD> ParseNumber(std::u16string_view text)
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        unsigned digit = c >= u'0' && c <= u'9'   ? c - u'0'
                         : c >= u'a' && c <= u'f' ? c - u'a' + 10
                         : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                  : 16;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<DWORD>(value);
}

// The timer's settings from its subkey; null (after a message) when unusable.
std::unique_ptr<Timer> ReadTimer(HKEY timers, const std::u16string &name)
{
    Key key;
    if (!key.Open(timers, name.c_str())) {
        NKDbgPrintfW(TEXT("PM: activity timer %s: key cannot be opened\r\n"), name.c_str());
        return nullptr;
    }
    std::optional<DWORD> minutes = QueryDword(key.Get(), TEXT("Timeout"));
    if (!minutes) {
        NKDbgPrintfW(TEXT("PM: activity timer %s: no DWORD \"Timeout\", skipped\r\n"), name.c_str());
        return nullptr;
    }
    auto timer = std::make_unique<Timer>();
    timer->name = name;
    timer->timeoutNs = Scaled(Scaled(*minutes, kMsPerMinute), kNsPerMs);
    for (const std::u16string &text : QueryMultiString(key.Get(), TEXT("WakeSources"))) {
        if (std::optional<DWORD> sysIntr = ParseNumber(text))
            timer->wakeSources.push_back(*sysIntr);
        else
            NKDbgPrintfW(TEXT("PM: activity timer %s: wake source \"%s\" is not a number\r\n"),
                         name.c_str(), text.c_str());
    }
    return timer;
}

std::vector<std::unique_ptr<Timer>> ReadTimers()
{
    std::vector<std::unique_ptr<Timer>> timers;
    Key key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kActivityTimersKey))
        return timers;
    WCHAR name[kMaxKeyName];
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxKeyName;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (auto timer = ReadTimer(key.Get(), std::u16string(name, length)))
            timers.push_back(std::move(timer));
    }
    return timers;
}

// ---------------------------------------------------------------------------
// Events (made and closed in the kernel process)
// ---------------------------------------------------------------------------

bool CreateNamed(const std::u16string &name, bool manualReset, NamedEvent &out)
{
    HANDLE handle = CreateEventW(nullptr, manualReset, FALSE, name.c_str());
    if (!handle) {
        NKDbgPrintfW(TEXT("PM: event %s cannot be created, error %u\r\n"), name.c_str(),
                     GetLastError());
        return false;
    }
    // Someone made the event before the manager: it is used as it is.
    if (GetLastError() == ERROR_ALREADY_EXISTS &&
        LookupEvent(handle)->ManualReset() != manualReset)
        NKDbgPrintfW(TEXT("PM: event %s already exists as %s-reset\r\n"), name.c_str(),
                     manualReset ? TEXT("auto") : TEXT("manual"));
    out.handle = handle;
    out.event = LookupEvent(handle);
    return true;
}

void CloseNamed(NamedEvent &named)
{
    if (named.handle)
        CloseHandle(std::exchange(named.handle, nullptr));
    named.event.reset();
}

void CloseEvents(Timer &timer)
{
    CloseNamed(timer.activity);
    CloseNamed(timer.active);
    CloseNamed(timer.inactive);
}

bool CreateEvents(Timer &timer)
{
    if (CreateNamed(ActivityEventName(timer.name), false, timer.activity) &&
        CreateNamed(ActiveEventName(timer.name), true, timer.active) &&
        CreateNamed(InactiveEventName(timer.name), true, timer.inactive))
        return true;
    CloseEvents(timer);
    return false;
}

// ---------------------------------------------------------------------------
// Timer state (with the manager's lock held)
// ---------------------------------------------------------------------------

void Touch(Timer &timer, uint64_t nowNs)
{
    timer.lastActivityNs = nowNs;
    if (timer.isActive)
        return;
    timer.isActive = true;
    // Inactive is reset first, so no listener ever sees both set.
    timer.inactive.event->Reset();
    timer.active.event->Set();
    NKDbgPrintfW(TEXT("PM: %s active\r\n"), timer.name.c_str());
}

void Expire(Timer &timer)
{
    timer.isActive = false;
    timer.active.event->Reset();
    timer.inactive.event->Set();
    NKDbgPrintfW(TEXT("PM: %s inactive\r\n"), timer.name.c_str());
}

// Consumes an activity a component reported through the event.
bool TakeActivity(Timer &timer)
{
    Waitable *object = timer.activity.event.get();
    return WaitForObjects(std::span<Waitable *const>(&object, 1), 0) == WAIT_OBJECT_0;
}

// Turns every timer whose time-out has passed Inactive; returns the hosted
// time at which the next Active timer runs out (kNever: none).
uint64_t ExpireDue(Manager &m, uint64_t nowNs)
{
    uint64_t next = kNever;
    for (auto &timer : m.timers) {
        if (!timer->isActive || timer->timeoutNs == 0)
            continue;
        uint64_t deadline = After(timer->lastActivityNs, timer->timeoutNs);
        if (nowNs >= deadline)
            Expire(*timer);
        else
            next = std::min(next, deadline);
    }
    return next;
}

// The wait from now until deadline in whole milliseconds, rounded up so the
// watcher never wakes before it.
DWORD WaitMs(uint64_t nowNs, uint64_t deadlineNs)
{
    if (deadlineNs == kNever)
        return INFINITE;
    uint64_t ms = (deadlineNs - nowNs + kNsPerMs - 1) / kNsPerMs;
    return static_cast<DWORD>(std::min<uint64_t>(ms, INFINITE - 1));
}

// ---------------------------------------------------------------------------
// Watcher
// ---------------------------------------------------------------------------

// Each pass takes the reported activities and the time-outs due, then sleeps
// on the hosted clock until the next time-out, an activity event or a wake.
void Watch(Manager &m)
{
    std::unique_lock<std::mutex> lock(m.mutex);
    std::vector<Waitable *> objects{m.wake.get()};
    for (auto &timer : m.timers)
        objects.push_back(timer->activity.event.get());
    // The wait consumes the activity event that ended it.
    DWORD woken = WAIT_TIMEOUT;
    while (!m.stopping) {
        uint64_t ticket = m.settleAsked;
        uint64_t now = clock::NowNs();
        for (size_t i = 0; i < m.timers.size(); ++i) {
            if (woken == WAIT_OBJECT_0 + 1 + i || TakeActivity(*m.timers[i]))
                Touch(*m.timers[i], now);
        }
        uint64_t next = ExpireDue(m, now);
        m.settleDone = ticket;
        m.settled.notify_all();
        lock.unlock();
        woken = WaitForObjects(objects, WaitMs(now, next));
        lock.lock();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Event names
// ---------------------------------------------------------------------------

std::u16string ActivityEventName(std::u16string_view name)
{
    return u"PowerManager/ActivityTimer/" + std::u16string(name);
}

std::u16string ActiveEventName(std::u16string_view name)
{
    return u"PowerManager/" + std::u16string(name) + u"_Active";
}

std::u16string InactiveEventName(std::u16string_view name)
{
    return u"PowerManager/" + std::u16string(name) + u"_Inactive";
}

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------

bool Start()
{
    Manager &m = State();
    std::lock_guard<std::mutex> control(m.control);
    if (m.running)
        return false;

    std::vector<std::unique_ptr<Timer>> timers;
    {
        ProcessScope kernel(KernelProcess());
        uint64_t now = clock::NowNs();
        for (auto &timer : ReadTimers()) {
            if (!CreateEvents(*timer))
                continue;
            timer->lastActivityNs = now;
            timer->inactive.event->Reset();
            timer->active.event->Set();
            NKDbgPrintfW(TEXT("PM: activity timer %s, time-out %u min\r\n"), timer->name.c_str(),
                         static_cast<unsigned>(timer->timeoutNs / kNsPerMs / kMsPerMinute));
            timers.push_back(std::move(timer));
        }
    }

    std::lock_guard<std::mutex> lock(m.mutex);
    m.timers = std::move(timers);
    m.stopping = false;
    m.running = true;
    m.watcher = std::thread(Watch, std::ref(m));
    return true;
}

void Stop()
{
    Manager &m = State();
    std::lock_guard<std::mutex> control(m.control);
    if (!m.running)
        return;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.stopping = true;
        m.wake->Set();
    }
    m.watcher.join();

    std::vector<std::unique_ptr<Timer>> timers;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        timers = std::move(m.timers);
        m.timers.clear();
        m.running = false;
        // A wake left over from the last pass must not start the next run.
        m.wake->Reset();
        m.settled.notify_all();
    }
    ProcessScope kernel(KernelProcess());
    for (auto &timer : timers)
        CloseEvents(*timer);
}

bool Running()
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.running;
}

// ---------------------------------------------------------------------------
// Activity and state
// ---------------------------------------------------------------------------

bool ReportActivity(std::u16string_view name)
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    Timer *timer = Find(m, name);
    if (!timer)
        return false;
    Touch(*timer, clock::NowNs());
    // The watcher sleeps until the old time-out: it must count anew.
    m.wake->Set();
    return true;
}

size_t ReportWake(DWORD sysIntr)
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    uint64_t now = clock::NowNs();
    size_t touched = 0;
    for (auto &timer : m.timers) {
        const auto &sources = timer->wakeSources;
        if (std::find(sources.begin(), sources.end(), sysIntr) != sources.end()) {
            Touch(*timer, now);
            ++touched;
        }
    }
    if (touched)
        m.wake->Set();
    return touched;
}

bool IsActive(std::u16string_view name)
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    Timer *timer = Find(m, name);
    return timer && timer->isActive;
}

std::vector<TimerInfo> Timers()
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::vector<TimerInfo> list;
    for (auto &timer : m.timers)
        list.push_back({timer->name, timer->timeoutNs / kNsPerMs, timer->wakeSources,
                        timer->isActive});
    return list;
}

bool SetTimeoutMs(std::u16string_view name, uint64_t ms)
{
    Manager &m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    Timer *timer = Find(m, name);
    if (!timer)
        return false;
    timer->timeoutNs = Scaled(ms, kNsPerMs);
    m.wake->Set();
    return true;
}

void Settle()
{
    Manager &m = State();
    std::unique_lock<std::mutex> lock(m.mutex);
    if (!m.running)
        return;
    uint64_t ticket = ++m.settleAsked;
    m.wake->Set();
    m.settled.wait(lock, [&] { return m.settleDone >= ticket || !m.running; });
}

// ---------------------------------------------------------------------------
// Suspend and resume
// ---------------------------------------------------------------------------

void Suspend()
{
    devmgr::PowerDownAll();
}

void Resume(DWORD wakeSysIntr)
{
    devmgr::PowerUpAll();
    if (oal::IsWakeSource(wakeSysIntr))
        ReportWake(wakeSysIntr);
}

} // namespace hosted::pm

// ---------------------------------------------------------------------------
// Shell, user activity, power and device notifications
// ---------------------------------------------------------------------------

namespace hosted::pm {
namespace {

// A queue the manager posts to: the write end it opened in the process of
// the caller that asked.
struct Subscriber {
    HANDLE id;
    Process *process;
    HANDLE writer;
    DWORD flags; // power: the PBT_* messages asked for
    GUID deviceClass; // device: the class asked for
};

struct PresentDevice {
    GUID deviceClass;
    std::u16string name;
};

struct Notifier {
    std::mutex lock;
    uintptr_t nextId = 1;
    std::vector<Subscriber> power;
    std::vector<Subscriber> device;
    std::vector<PresentDevice> present;
    RecentRecords<SystemPowerStateCall> calls;
    std::map<std::u16string, HANDLE> named;
};

Notifier &N()
{
    static Notifier *notifier = new Notifier;
    return *notifier;
}

// Request handles are tokens of the manager, not kernel handles.
HANDLE NewRequestId(Notifier &n)
{
    return reinterpret_cast<HANDLE>(0x7E000000 + n.nextId++);
}

HANDLE OpenWriter(HANDLE queue)
{
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof(options);
    options.bReadAccess = FALSE;
    return OpenMsgQueue(GetCurrentProcess(), queue, &options);
}

void CloseWriter(const Subscriber &s)
{
    ProcessScope scope(*s.process);
    CloseMsgQueue(s.writer);
}

// Writes without waiting: a full or abandoned queue loses the message.
void Post(const std::vector<Subscriber> &to, const std::vector<BYTE> &record)
{
    for (const Subscriber &s : to) {
        ProcessScope scope(*s.process);
        WriteMsgQueue(s.writer, const_cast<BYTE *>(record.data()), DWORD(record.size()), 0, 0);
    }
}

std::vector<BYTE> DeviceRecord(const GUID &deviceClass, bool attached, std::u16string_view name,
                               std::optional<int> cbName)
{
    size_t nameBytes = (name.size() + 1) * sizeof(WCHAR);
    std::vector<BYTE> record(offsetof(DEVDETAIL, szName) + nameBytes, 0);
    auto *detail = reinterpret_cast<DEVDETAIL *>(record.data());
    detail->guidDevClass = deviceClass;
    detail->fAttached = attached ? TRUE : FALSE;
    detail->cbName = cbName ? *cbName : int(nameBytes);
    std::memcpy(record.data() + offsetof(DEVDETAIL, szName), name.data(), name.size() * sizeof(WCHAR));
    return record;
}

std::vector<Subscriber> DeviceSubscribers(Notifier &n, const GUID &deviceClass)
{
    std::vector<Subscriber> to;
    for (const Subscriber &s : n.device) {
        if (IsEqualGUID(s.deviceClass, deviceClass))
            to.push_back(s);
    }
    return to;
}

// Sets or resets a named manual-reset event, made in the kernel process on
// first use and kept open for the whole run.
void SetNamed(const char16_t *name, bool set)
{
    ProcessScope kernel(KernelProcess());
    HANDLE event;
    {
        std::lock_guard lock(N().lock);
        auto it = N().named.find(name);
        if (it == N().named.end())
            it = N().named.emplace(name, CreateEventW(nullptr, TRUE, FALSE, name)).first;
        event = it->second;
    }
    if (!event)
        return;
    if (set)
        SetEvent(event);
    else
        ResetEvent(event);
}

} // namespace

void SignalShellReady()
{
    SetNamed(kShellReadyEvent, true);
}

void SignalUserActivity(bool active)
{
    SetNamed(active ? kUserActiveEvent : kUserInactiveEvent, true);
    SetNamed(active ? kUserInactiveEvent : kUserActiveEvent, false);
}

void PostPowerBroadcast(DWORD message, DWORD flags, std::u16string_view state)
{
    size_t nameBytes = state.empty() ? 0 : (state.size() + 1) * sizeof(WCHAR);
    std::vector<BYTE> record(offsetof(POWER_BROADCAST, SystemPowerState) + std::max<size_t>(nameBytes, sizeof(WCHAR)), 0);
    auto *broadcast = reinterpret_cast<POWER_BROADCAST *>(record.data());
    broadcast->Message = message;
    broadcast->Flags = flags;
    broadcast->Length = DWORD(nameBytes);
    std::memcpy(broadcast->SystemPowerState, state.data(), state.size() * sizeof(WCHAR));
    std::vector<Subscriber> to;
    {
        std::lock_guard lock(N().lock);
        for (const Subscriber &s : N().power) {
            if (s.flags & message)
                to.push_back(s);
        }
    }
    Post(to, record);
}

void NotifySuspend()
{
    PostPowerBroadcast(PBT_TRANSITION, POWER_STATE_SUSPEND, u"suspend");
}

void NotifyResume()
{
    PostPowerBroadcast(PBT_RESUME, 0, u"");
    PostPowerBroadcast(PBT_TRANSITION, POWER_STATE_ON, u"on");
}

void AttachDevice(const GUID &deviceClass, std::u16string_view name)
{
    std::vector<Subscriber> to;
    {
        std::lock_guard lock(N().lock);
        N().present.push_back({deviceClass, std::u16string(name)});
        to = DeviceSubscribers(N(), deviceClass);
    }
    Post(to, DeviceRecord(deviceClass, true, name, std::nullopt));
}

bool DetachDevice(const GUID &deviceClass, std::u16string_view name)
{
    std::vector<Subscriber> to;
    {
        std::lock_guard lock(N().lock);
        auto &present = N().present;
        auto it = std::find_if(present.begin(), present.end(), [&](const PresentDevice &d) {
            return IsEqualGUID(d.deviceClass, deviceClass) && d.name == name;
        });
        if (it == present.end())
            return false;
        present.erase(it);
        to = DeviceSubscribers(N(), deviceClass);
    }
    Post(to, DeviceRecord(deviceClass, false, name, std::nullopt));
    return true;
}

void PostDeviceDetail(const GUID &deviceClass, bool attached, std::u16string_view name, int cbName)
{
    std::vector<Subscriber> to;
    {
        std::lock_guard lock(N().lock);
        to = DeviceSubscribers(N(), deviceClass);
    }
    Post(to, DeviceRecord(deviceClass, attached, name, cbName));
}

size_t PowerNotificationRequests()
{
    std::lock_guard lock(N().lock);
    return N().power.size();
}

size_t DeviceNotificationRequests()
{
    std::lock_guard lock(N().lock);
    return N().device.size();
}

std::vector<SystemPowerStateCall> SystemPowerStateCalls()
{
    std::lock_guard lock(N().lock);
    return N().calls;
}

} // namespace hosted::pm

using namespace hosted;

extern "C" HANDLE RequestPowerNotifications(HANDLE hMsgQ, DWORD Flags)
{
    HANDLE writer = pm::OpenWriter(hMsgQ);
    if (!writer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto &n = pm::N();
    std::lock_guard lock(n.lock);
    HANDLE id = pm::NewRequestId(n);
    n.power.push_back({id, &CurrentProcess(), writer, Flags, {}});
    return id;
}

extern "C" DWORD StopPowerNotifications(HANDLE h)
{
    auto &n = pm::N();
    std::unique_lock lock(n.lock);
    auto it = std::find_if(n.power.begin(), n.power.end(), [h](const auto &s) { return s.id == h; });
    if (it == n.power.end())
        return ERROR_INVALID_HANDLE;
    pm::Subscriber gone = *it;
    n.power.erase(it);
    lock.unlock();
    pm::CloseWriter(gone);
    return ERROR_SUCCESS;
}

extern "C" DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options)
{
    std::string name = pwsSystemState ? "\"" + hosted::ToUtf8(pwsSystemState) + "\"" : "NULL";
    hosted::peers::TraceF("SetSystemPowerState", "%s, 0x%X, 0x%X", name.c_str(), StateFlags, Options);
    auto &n = pm::N();
    std::lock_guard lock(n.lock);
    n.calls.push_back({pwsSystemState ? std::u16string(pwsSystemState) : std::u16string(),
                       pwsSystemState != nullptr, StateFlags, Options});
    return ERROR_SUCCESS;
}

extern "C" HANDLE RequestDeviceNotifications(LPCGUID devclass, HANDLE hMsgQ, BOOL fAll)
{
    if (!devclass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE writer = pm::OpenWriter(hMsgQ);
    if (!writer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto &n = pm::N();
    std::vector<std::u16string> present;
    pm::Subscriber subscriber;
    {
        std::lock_guard lock(n.lock);
        subscriber = {pm::NewRequestId(n), &CurrentProcess(), writer, 0, *devclass};
        n.device.push_back(subscriber);
        for (const auto &device : n.present) {
            if (fAll && IsEqualGUID(device.deviceClass, *devclass))
                present.push_back(device.name);
        }
    }
    for (const auto &name : present)
        pm::Post({subscriber}, pm::DeviceRecord(*devclass, true, name, std::nullopt));
    return subscriber.id;
}

extern "C" BOOL StopDeviceNotifications(HANDLE h)
{
    auto &n = pm::N();
    std::unique_lock lock(n.lock);
    auto it = std::find_if(n.device.begin(), n.device.end(), [h](const auto &s) { return s.id == h; });
    if (it == n.device.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pm::Subscriber gone = *it;
    n.device.erase(it);
    lock.unlock();
    pm::CloseWriter(gone);
    return TRUE;
}
