// The display driver's stand-in: the screen's and windows' device contexts, ExtEscape dispatched through a table of handlers per escape code, the escape trace and scripted replies.
#include "display_internal.h"

#include <hosted/guard.h>
#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <hosted/threads.h>
#include <winbase.h>
#include <winerror.h>
#include <winuser.h>

#include <algorithm>
#include <deque>
#include <map>

namespace hosted::display {
namespace {

// The screen's device context: a token whose address is the handle.
struct ScreenDc {
} gScreenDc;

// No escape record is larger; a bigger input size is a bad call.
constexpr int kMaxRecord = 4096;

HDC ScreenHdc()
{
    return reinterpret_cast<HDC>(&gScreenDc);
}

// Every escape family the driver serves; a new family adds its row.
constexpr EscapeFamily kFamilies[] = {
    {IcrEscapes, ResetIcr},
    {EpdEscapes, ResetEpd},
    {OverlayEscapes, ResetOverlay},
};

// Window device contexts are numbered tokens, never dereferenced.
constexpr uintptr_t kWindowDcBase = 0xDC000000;

struct Driver {
    RecentRecords<Escape> trace;
    std::map<int, std::deque<Reply>> replies;
    size_t screenDcRequests = 0;
    size_t screenDcReleases = 0;
    bool failScreenDc = false;
    // Window device contexts handed out and not released: DC -> window.
    std::map<HDC, HWND> windowDcs;
    uintptr_t nextWindowDc = 0;
    // Calls per escape code, and the call numbers that fail with a result.
    std::map<int, unsigned> calls;
    std::map<int, std::map<unsigned, int>> failAt;
};

Driver &State()
{
    static Driver driver;
    return driver;
}

EscapeHandler FindHandler(int code)
{
    for (const EscapeFamily &family : kFamilies) {
        for (const EscapeEntry &entry : family.escapes()) {
            if (entry.code == code) {
                return entry.handler;
            }
        }
    }
    return nullptr;
}

std::optional<Reply> NextReply(Driver &driver, int code)
{
    auto it = driver.replies.find(code);
    if (it == driver.replies.end() || it->second.empty()) {
        return std::nullopt;
    }
    Reply reply = it->second.front();
    it->second.pop_front();
    return reply;
}

// Serves one call of a known device context and records it.
int Dispatch(Driver &driver, HDC hdc, HWND window, int code, int inSize, const void *in, int outSize, void *out)
{
    Escape &record = driver.trace.emplace_back();
    record.hdc = hdc;
    record.window = window;
    record.code = code;
    record.inSize = inSize;
    record.outSize = outSize;
    if (inSize < 0 || outSize < 0 || inSize > kMaxRecord) {
        return record.result = kBadCall;
    }
    if (in && inSize > 0) {
        record.input.resize(static_cast<size_t>(inSize));
        if (!SafeCopy(record.input.data(), in, record.input.size())) {
            record.input.clear();
            return record.result = kBadCall;
        }
    }
    unsigned number = ++driver.calls[code];
    if (auto failing = driver.failAt.find(code); failing != driver.failAt.end()) {
        if (auto it = failing->second.find(number); it != failing->second.end()) {
            int result = it->second;
            failing->second.erase(it);
            return record.result = result;
        }
    }
    EscapeHandler handler = FindHandler(code);
    if (!handler) {
        return record.result = 0; // not implemented by this driver
    }
    std::optional<Reply> reply = NextReply(driver, code);
    // An output the caller cannot write fails the call before the driver
    // acts on it, as an unreadable input does.
    if (out && outSize > 0 && !CanWrite(out, static_cast<size_t>(outSize))) {
        return record.result = kBadCall;
    }
    if (reply && reply->result <= 0) {
        if (reply->word && out && outSize == sizeof(uint32_t) &&
            !SafeCopy(out, &*reply->word, sizeof(uint32_t))) {
            return record.result = kBadCall;
        }
        return record.result = reply->result;
    }
    EscapeCall call{hdc, code, inSize, in, outSize, out, reply ? reply->word : std::nullopt, record};
    int result = handler(call);
    if (reply) {
        result = reply->result;
    }
    return record.result = result;
}

} // namespace

bool WriteOutput(EscapeCall &call, const void *data, size_t size)
{
    return SafeCopy(call.out, data, size);
}

std::mutex &DriverLock()
{
    static std::mutex lock;
    return lock;
}

// ---------------------------------------------------------------------------
// Test handle
// ---------------------------------------------------------------------------

std::vector<Escape> Escapes()
{
    std::lock_guard guard(DriverLock());
    return State().trace;
}

std::vector<int> EscapeCodes()
{
    std::lock_guard guard(DriverLock());
    std::vector<int> codes;
    for (const Escape &escape : State().trace) {
        codes.push_back(escape.code);
    }
    return codes;
}

void ClearEscapes()
{
    std::lock_guard guard(DriverLock());
    State().trace.clear();
}

void FailCall(int code, unsigned k, int result)
{
    std::lock_guard guard(DriverLock());
    Driver &driver = State();
    driver.failAt[code][driver.calls[code] + k] = result;
}

void Script(int code, Reply reply)
{
    std::lock_guard guard(DriverLock());
    State().replies[code].push_back(reply);
}

size_t ScreenDcRequests()
{
    std::lock_guard guard(DriverLock());
    return State().screenDcRequests;
}

size_t UnreleasedDcs(HWND window)
{
    std::lock_guard guard(DriverLock());
    const Driver &driver = State();
    if (!window) {
        return driver.screenDcRequests - std::min(driver.screenDcReleases, driver.screenDcRequests);
    }
    size_t count = 0;
    for (const auto &[dc, owner] : driver.windowDcs) {
        count += owner == window;
    }
    return count;
}

void FailScreenDc(bool fail)
{
    std::lock_guard guard(DriverLock());
    State().failScreenDc = fail;
}

void Reset()
{
    std::lock_guard guard(DriverLock());
    State() = Driver{};
    for (const EscapeFamily &family : kFamilies) {
        family.reset();
    }
}

} // namespace hosted::display

using namespace hosted::display;

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------

extern "C" HDC GetDC(HWND hWnd)
{
    if (hWnd) {
        if (!IsWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        std::lock_guard guard(DriverLock());
        Driver &driver = State();
        HDC dc = reinterpret_cast<HDC>(kWindowDcBase + 16 * ++driver.nextWindowDc);
        driver.windowDcs[dc] = hWnd;
        return dc;
    }
    std::lock_guard guard(DriverLock());
    if (State().failScreenDc) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++State().screenDcRequests;
    return ScreenHdc();
}

extern "C" int ReleaseDC(HWND hWnd, HDC hDC)
{
    std::lock_guard guard(DriverLock());
    Driver &driver = State();
    if (!hWnd) {
        if (hDC != ScreenHdc()) {
            return 0;
        }
        ++driver.screenDcReleases;
        return 1;
    }
    auto it = driver.windowDcs.find(hDC);
    if (it == driver.windowDcs.end() || it->second != hWnd) {
        return 0;
    }
    driver.windowDcs.erase(it);
    return 1;
}

// ---------------------------------------------------------------------------
// Escapes
// ---------------------------------------------------------------------------

// The window of a device context handed out for one (null for the screen's);
// false for anything else, or a window that is gone.
static bool DcWindow(HDC hdc, HWND *window)
{
    *window = nullptr;
    if (hdc == ScreenHdc()) {
        return true;
    }
    {
        std::lock_guard guard(DriverLock());
        auto it = State().windowDcs.find(hdc);
        if (it == State().windowDcs.end()) {
            return false;
        }
        *window = it->second;
    }
    return IsWindow(*window);
}

extern "C" int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData)
{
    hosted::EndThreadOfEndedProcess();
    HWND window;
    if (!DcWindow(hdc, &window)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    int result;
    {
        std::lock_guard guard(DriverLock());
        result = Dispatch(State(), hdc, window, iEscape, cjInput, lpInData, cjOutput, lpOutData);
    }
    // Also in the peer trace, in order with the other peers' calls; the
    // panel's codes read better in hexadecimal.
    hosted::peers::TraceF("display", iEscape >= 0x200000 ? "ExtEscape(0x%X, in %d, out %d) %s -> %d"
                                                         : "ExtEscape(%d, in %d, out %d) %s -> %d",
                          iEscape, cjInput, cjOutput, window ? "window" : "screen", result);
    return result;
}
