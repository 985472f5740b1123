// USB OTG driver stand-in "OTG1:" (usbotg.dll): function-driver unload and load requests, scripted answers, every call recorded with the settings then.
#include <hosted/otg.h>

#include <hosted/peertrace.h>
#include <hosted/records.h>
#include <hosted/registry.h>
#include <usbotg.h>
#include <winbase.h>
#include <winreg.h>

#include "stream_peer.h"

#include <deque>
#include <mutex>

namespace hosted::otg {
namespace {

// Returned by OtgInit; the entries ignore the context they get back.
constexpr DWORD_PTR kDeviceContext = 0x07C;

struct Device {
    std::mutex mutex;
    RecentRecords<Record> records;
    // Consumed one per valid load request, front first. Once empty, a default Answer is used.
    std::deque<Answer> answers;
    // Starts true. Each successful request sets it to whether load was 1; a failed request leaves
    // it unchanged.
    bool functionDriverLoaded = true;
    // Each open gets the next handle, 0x100, 0x101 and so on.
    DWORD_PTR nextOpen = 0x100;
};

Device &TheDevice()
{
    static Device *device = new Device;
    return *device;
}

std::string Settings()
{
    // Both key dumps are concatenated and attached to each IOControl record, so tests see the
    // settings at the moment of the request.
    return hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers") +
           hosted::registry::Dump(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\OTG");
}

DWORD_PTR OtgInit(LPCWSTR, LPCVOID)
{
    return kDeviceContext;
}

BOOL OtgDeinit(DWORD_PTR)
{
    return TRUE;
}

DWORD_PTR OtgOpen(DWORD_PTR, DWORD access, DWORD share)
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    device.records.push_back({hosted::peers::OpenCall(access, share)});
    hosted::peers::TraceF("OTG1:", "Open(access 0x%X, share %u)", access, share);
    return device.nextOpen++;
}

BOOL OtgClose(DWORD_PTR)
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    device.records.push_back({hosted::peers::CloseCall()});
    hosted::peers::Trace("OTG1:", "Close");
    return TRUE;
}

BOOL OtgIoControl(DWORD_PTR, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize,
                  PDWORD returned)
{
    // Read before taking the device lock, so registry access does not happen under it.
    std::string settings = Settings();
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    // Recorded before the request is checked, so unsupported and malformed requests appear too.
    device.records.push_back(
        {hosted::peers::IoControlCall(code, in, inSize, outSize), std::move(settings)});
    std::string head = hosted::peers::IoControlText(code, inSize, outSize);

    DWORD load;
    if (code != IOCTL_OTG_USBFN_LOAD) {
        hosted::peers::Trace("OTG1:", head + " not supported");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The input must hold a DWORD of 0 or 1. A value of 2 is refused with ERROR_INVALID_PARAMETER
    // and consumes no answer.
    if (!hosted::peers::ReadU32(in, inSize, load) || load > 1) {
        hosted::peers::Trace("OTG1:", head + " bad input");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Answer answer;
    if (!device.answers.empty()) {
        answer = device.answers.front();
        device.answers.pop_front();
    }
    std::string text = head + " " + std::to_string(load) + " ->";
    // The scripted output is written only when one exists and the caller's buffer holds a DWORD.
    // Otherwise it is left out of the trace and *returned, and the result still follows the
    // answer.
    if (answer.output && hosted::peers::WriteU32(out, outSize, *answer.output)) {
        text += " " + std::to_string(*answer.output);
        if (returned)
            *returned = sizeof(DWORD);
    }
    // On failure the last error is ERROR_GEN_FAILURE and the loaded flag keeps its value.
    if (answer.result)
        device.functionDriverLoaded = load == 1;
    else
        SetLastError(ERROR_GEN_FAILURE);
    // A load of 1 answered with output 7 and success traces head followed by " 1 -> 7"; a failed
    // answer adds " FALSE".
    hosted::peers::Trace("OTG1:", text + (answer.result ? "" : " FALSE"));
    return answer.result;
}

// usbotg.dll exists from start-up, for the registry to name.
const bool kRegistered = [] {
    // Runs during static initialisation, exporting OTG_Init and the other entries under kLibrary.
    hosted::peers::RegisterStreamPeer(kLibrary, "OTG",
                                      {OtgInit, OtgDeinit, OtgOpen, OtgClose, OtgIoControl});
    return true;
}();

} // namespace

std::vector<Record> Records()
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    return device.records;
}

void ClearRecords()
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    device.records.clear();
}

void ScriptAnswers(std::vector<Answer> answers)
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    // Replaces any unconsumed answers rather than appending to them.
    device.answers.assign(answers.begin(), answers.end());
}

bool FunctionDriverLoaded()
{
    Device &device = TheDevice();
    std::lock_guard<std::mutex> lock(device.mutex);
    return device.functionDriverLoaded;
}

} // namespace hosted::otg
