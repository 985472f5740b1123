// Display settings: ChangeDisplaySettingsEx turns the screen or answers the orientation query, every call traced for the peer record.
#include <hosted/displaysettings.h>
#include <hosted/guard.h>
#include <hosted/peertrace.h>
#include <hosted/text.h>
#include <hosted/threads.h>
#include <winbase.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace hosted::display {
namespace {

// By default the orientation query reports every turn as supported.
constexpr DWORD kAllTurns = DMDO_90 | DMDO_180 | DMDO_270;

// Guarded by gMutex, not by the escape driver's DriverLock().
struct Settings {
    DWORD orientation = DMDO_0;
    LONG queryResult = DISP_CHANGE_SUCCESSFUL;
    DWORD supported = kAllTurns;
    // Each queued result fails one non-test change, oldest first.
    std::deque<LONG> changeFailures;
};

std::mutex gMutex;

Settings &S()
{
    static Settings settings;
    return settings;
}

bool IsOrientationCode(DWORD code)
{
    return code == DMDO_0 || code == DMDO_90 || code == DMDO_180 || code == DMDO_270;
}

// Only the fields the driver reads are copied; the rest of the record is
// the caller's business.
struct ModeFields {
    WORD dmSize;
    DWORD dmFields;
    DWORD dmDisplayOrientation;
};

// Each field is read with its own guarded copy from its DEVMODEW offset; false as soon as any of
// the three cannot be read.
bool ReadMode(const DEVMODEW *mode, ModeFields &out)
{
    return SafeCopy(&out.dmSize, reinterpret_cast<const BYTE *>(mode) + offsetof(DEVMODEW, dmSize),
                    sizeof out.dmSize) &&
           SafeCopy(&out.dmFields, reinterpret_cast<const BYTE *>(mode) + offsetof(DEVMODEW, dmFields),
                    sizeof out.dmFields) &&
           SafeCopy(&out.dmDisplayOrientation,
                    reinterpret_cast<const BYTE *>(mode) + offsetof(DEVMODEW, dmDisplayOrientation),
                    sizeof out.dmDisplayOrientation);
}

LONG Change(LPCWSTR device, LPDEVMODEW mode, DWORD flags, const ModeFields &fields)
{
    // Only a null device name is served.
    if (device || !mode)
        return DISP_CHANGE_BADPARAM;
    // The record must be exactly this build's DEVMODEW size.
    if (fields.dmSize != sizeof(DEVMODEW))
        return DISP_CHANGE_BADMODE;
    Settings &s = S();
    if (flags & CDS_TEST) {
        // On a successful query the supported turns go straight into the caller's record; a test
        // call never takes a queued failure and never turns the screen.
        if (s.queryResult == DISP_CHANGE_SUCCESSFUL && (fields.dmFields & DM_DISPLAYQUERYORIENTATION))
            mode->dmDisplayOrientation = s.supported;
        return s.queryResult;
    }
    // Queued failures are taken before the orientation is checked, so one is used up even by a
    // mode that would be refused.
    if (!s.changeFailures.empty()) {
        LONG result = s.changeFailures.front();
        s.changeFailures.pop_front();
        return result;
    }
    // Without DM_DISPLAYORIENTATION the change succeeds and leaves the orientation as it was.
    if (fields.dmFields & DM_DISPLAYORIENTATION) {
        if (!IsOrientationCode(fields.dmDisplayOrientation))
            return DISP_CHANGE_BADMODE;
        s.orientation = fields.dmDisplayOrientation;
    }
    return DISP_CHANGE_SUCCESSFUL;
}

std::string Hex(const void *p)
{
    if (!p)
        return "NULL";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

} // namespace

DWORD Orientation()
{
    std::lock_guard lock(gMutex);
    return S().orientation;
}

// The code is stored unchecked, so a test can set a value ChangeDisplaySettingsEx would refuse.
void SetOrientation(DWORD code)
{
    std::lock_guard lock(gMutex);
    S().orientation = code;
}

void SetQueryAnswer(LONG result, DWORD supported)
{
    std::lock_guard lock(gMutex);
    S().queryResult = result;
    S().supported = supported;
}

// Appends count copies of the result; a count of 0 queues nothing.
void FailNextChange(LONG result, unsigned count)
{
    std::lock_guard lock(gMutex);
    S().changeFailures.insert(S().changeFailures.end(), count, result);
}

void ResetDisplaySettings()
{
    std::lock_guard lock(gMutex);
    S() = Settings{};
}

} // namespace hosted::display

using namespace hosted::display;

// Traced as one line: "device NULL, hwnd NULL, flags 0x00000002, dmSize 192,
// dmFields 0x01000000, dmDisplayOrientation 0 -> 0" (the mode's fields as
// passed, "mode NULL" without one, "mode unreadable" for a bad pointer).
extern "C" LONG ChangeDisplaySettingsExW(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd,
                                         DWORD dwflags, LPVOID)
{
    hosted::EndThreadOfEndedProcess();
    ModeFields fields{};
    bool readable = lpDevMode && ReadMode(lpDevMode, fields);
    char modeText[96];
    if (!lpDevMode)
        std::snprintf(modeText, sizeof modeText, "mode NULL");
    else if (!readable)
        std::snprintf(modeText, sizeof modeText, "mode unreadable");
    else
        std::snprintf(modeText, sizeof modeText, "dmSize %u, dmFields 0x%08X, dmDisplayOrientation %u",
                      unsigned(fields.dmSize), unsigned(fields.dmFields),
                      unsigned(fields.dmDisplayOrientation));
    std::string deviceText = lpszDeviceName ? "\"" + hosted::ToUtf8(lpszDeviceName) + "\"" : "NULL";
    LONG result;
    {
        std::lock_guard lock(gMutex);
        // A null mode still goes to Change, which answers DISP_CHANGE_BADPARAM; an unreadable one
        // gets that answer here, without taking a queued failure.
        result = readable || !lpDevMode ? Change(lpszDeviceName, lpDevMode, dwflags, fields)
                                        : DISP_CHANGE_BADPARAM;
    }
    // Traced after gMutex is released, with the mode's fields as read before the call.
    hosted::peers::TraceF("ChangeDisplaySettingsEx", "device %s, hwnd %s, flags 0x%08X, %s -> %ld",
                          deviceText.c_str(), Hex(hwnd).c_str(), unsigned(dwflags), modeText,
                          long(result));
    return result;
}
