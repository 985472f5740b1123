// The display driver's stand-in: the screen's device context, ExtEscape dispatched through a table of handlers per escape code, the escape trace and scripted replies.
#include "display_internal.h"

#include <hosted/guard.h>
#include <winbase.h>
#include <winerror.h>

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
};

struct Driver {
    std::vector<Escape> trace;
    std::map<int, std::deque<Reply>> replies;
    size_t screenDcRequests = 0;
    bool failScreenDc = false;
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
int Dispatch(Driver &driver, HDC hdc, int code, int inSize, const void *in, int outSize, void *out)
{
    Escape &record = driver.trace.emplace_back();
    record.hdc = hdc;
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
    EscapeHandler handler = FindHandler(code);
    if (!handler) {
        return record.result = 0; // not implemented by this driver
    }
    std::optional<Reply> reply = NextReply(driver, code);
    if (reply && reply->result <= 0) {
        if (reply->word && out && outSize == sizeof(uint32_t)) {
            std::memcpy(out, &*reply->word, sizeof(uint32_t));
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
        // Windows and their device contexts belong to the window manager.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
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
    return !hWnd && hDC == ScreenHdc() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Escapes
// ---------------------------------------------------------------------------

extern "C" int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData)
{
    if (hdc != ScreenHdc()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard guard(DriverLock());
    return Dispatch(State(), hdc, iEscape, cjInput, lpInData, cjOutput, lpOutData);
}
