// Camera pin device stand-in "PIN1:" (campin.dll): pin selection, streaming state and overlay source, every call recorded.
#include <hosted/campin.h>

#include <camera.h>
#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <winbase.h>

#include "stream_peer.h"

#include <cstring>
#include <map>
#include <mutex>

namespace hosted::campin {
namespace {

// Valid pins are 0 to kPins - 1, so a select request for pin 3 or above is refused.
constexpr DWORD kPins = 3;
// Returned by PinInit. The entries below ignore the context they get back.
constexpr DWORD_PTR kDeviceContext = 0xCA0;

struct Device {
    std::mutex mutex;
    RecentRecords<Record> records;
    // Starts at pin 1. Overlay-source queries are answered for whichever pin is selected here.
    DWORD pin = 1;
    DWORD state = CSSTATE_STOP;
    // Per-pin values set by SetOverlaySource. Querying a pin that was never set inserts it and
    // answers 0.
    std::map<DWORD, DWORD> overlaySources;
    // When nonzero, PinOpen fails with this error. Set by RefuseOpen.
    DWORD openError = 0;
    // Maps control codes to the error PinIoControl fails them with, before Serve is reached. Set
    // by RefuseRequest.
    std::map<DWORD, DWORD> requestErrors;
    // Each successful open gets the next value, 0x100, 0x101 and so on, so a handle is never 0,
    // which PinOpen returns on refusal.
    DWORD_PTR nextOpen = 0x100;
};

Device &TheState()
{
    // Never deleted, so the device outlives static destruction.
    static Device *state = new Device;
    return *state;
}

// The property header of a request, when its input holds one.
bool ReadProperty(const std::vector<uint8_t> &input, CSPROPERTY &property)
{
    // An input shorter than the header is not a property request; a null input reaches here as an
    // empty copy.
    if (input.size() < sizeof property)
        return false;
    std::memcpy(&property, input.data(), sizeof property);
    return true;
}

bool Is(const CSPROPERTY &property, REFGUID set, ULONG id, ULONG flags)
{
    // Set, id and flags must all match exactly, so a request with extra flag bits is not
    // recognised.
    return IsEqualGUID(property.Set, set) && property.Id == id && property.Flags == flags;
}

// Carries out a request (the state's lock held); the result with the last
// error set on failure.
BOOL Serve(Device &state, DWORD code, const std::vector<uint8_t> &input, PBYTE out,
           DWORD outSize, PDWORD returned, std::string &detail)
{
    CSPROPERTY property;
    if (!ReadProperty(input, property))
        return (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
    // Pin selection has its own control code and is checked first. Its input is the property
    // header followed by a DWORD pin number.
    if (code == IOCTL_CAM_SELECT_PIN && Is(property, CAMPROPSETID_PinSelect, 0, 0)) {
        DWORD pin;
        if (input.size() < sizeof property + sizeof pin)
            return (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
        std::memcpy(&pin, input.data() + sizeof property, sizeof pin);
        // Filled before the range check, so a refused pin still shows in the trace. Selecting 2
        // traces " pin 2"; selecting 5 traces " pin 5 failed".
        detail = " pin " + std::to_string(pin);
        if (pin >= kPins)
            return (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
        state.pin = pin;
        return TRUE;
    }
    if (code != IOCTL_CS_PROPERTY)
        return (SetLastError(ERROR_NOT_SUPPORTED), FALSE);
    // The new state is read from the output buffer. Values above CSSTATE_RUN are refused and leave
    // the state unchanged.
    if (Is(property, CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET)) {
        DWORD next;
        if (!hosted::peers::ReadU32(out, outSize, next))
            return (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
        if (next > CSSTATE_RUN)
            return (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
        state.state = next;
        return TRUE;
    }
    // Both queries answer one DWORD. A buffer under four bytes fails with
    // ERROR_INSUFFICIENT_BUFFER and leaves *returned untouched.
    DWORD answer;
    if (Is(property, CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_GET))
        answer = state.state;
    else if (Is(property, CAMPROPSETID_OverlaySource, 0, 0))
        answer = state.overlaySources[state.pin];
    else
        return (SetLastError(ERROR_NOT_SUPPORTED), FALSE);
    if (!hosted::peers::WriteU32(out, outSize, answer))
        return (SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE);
    // The bytes-returned pointer is optional.
    if (returned)
        *returned = sizeof answer;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Stream entries
// ---------------------------------------------------------------------------

DWORD_PTR PinInit(LPCWSTR, LPCVOID)
{
    return kDeviceContext;
}

BOOL PinDeinit(DWORD_PTR)
{
    return TRUE;
}

DWORD_PTR PinOpen(DWORD_PTR, DWORD access, DWORD share)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Recorded and traced even when refused; the trace then ends with " refused".
    state.records.push_back({hosted::peers::OpenCall(access, share)});
    hosted::peers::TraceF("PIN1:", "Open(access 0x%X, share %u)%s", access, share,
                          state.openError ? " refused" : "");
    if (state.openError) {
        SetLastError(state.openError);
        return 0;
    }
    return state.nextOpen++;
}

BOOL PinClose(DWORD_PTR)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.records.push_back({hosted::peers::CloseCall()});
    hosted::peers::Trace("PIN1:", "Close");
    return TRUE;
}

BOOL PinIoControl(DWORD_PTR, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize,
                  PDWORD returned)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The record copies the caller's input here, and later reads use record.input instead of the
    // caller's buffer.
    Record record{hosted::peers::IoControlCall(code, in, inSize, outSize)};
    CSPROPERTY property;
    std::string detail;
    // For a set-state request, the value in the output buffer is captured for the record whether
    // the request is later refused or served.
    if (ReadProperty(record.input, property) &&
        Is(property, CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET) &&
        hosted::peers::ReadU32(out, outSize, record.setState)) {
        record.hasSetState = true;
        detail = " state " + std::to_string(record.setState);
    }
    // Recorded before the request is carried out, so refused and failed requests also appear in
    // Records().
    state.records.push_back(record);

    BOOL result;
    // A scripted refusal for this code takes precedence over anything Serve would do, including a
    // valid state change.
    auto refusal = state.requestErrors.find(code);
    if (refusal != state.requestErrors.end()) {
        SetLastError(refusal->second);
        result = FALSE;
        detail += " refused";
    } else {
        std::string served;
        result = Serve(state, code, record.input, out, outSize, returned, served);
        if (!record.hasSetState)
            detail += served;
        if (!result)
            detail += " failed";
    }
    hosted::peers::Trace("PIN1:", hosted::peers::IoControlText(code, inSize, outSize) + detail);
    return result;
}

// campin.dll exists from start-up, for the registry to name.
const bool kRegistered = [] {
    // Runs during static initialisation. It exports PIN_Init, PIN_Open and the other entries under
    // kLibrary before any test runs.
    hosted::peers::RegisterStreamPeer(kLibrary, "PIN",
                                      {PinInit, PinDeinit, PinOpen, PinClose, PinIoControl});
    return true;
}();

} // namespace

std::vector<Record> Records()
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.records;
}

void ClearRecords()
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.records.clear();
}

DWORD Pin()
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.pin;
}

DWORD State()
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.state;
}

void SetOverlaySource(DWORD pin, DWORD value)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Takes effect on the next overlay-source query made while that pin is selected.
    state.overlaySources[pin] = value;
}

void RefuseOpen(DWORD error)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.openError = error;
}

void RefuseRequest(DWORD code, DWORD error)
{
    Device &state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // An error of 0 removes the refusal, so the code is served normally again.
    if (error)
        state.requestErrors[code] = error;
    else
        state.requestErrors.erase(code);
}

} // namespace hosted::campin
