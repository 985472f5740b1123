// Device handles: device names, opening a device and running its stream entries on the caller's thread.
#include "devmgr_internal.h"

#include <hosted/ipm.h>
#include <hosted/process.h>
#include <hosted/text.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace hosted::devmgr {
namespace {

// A handle opened on a device.  It holds one reference on the device until
// its last handle is closed, so that Deinit waits for Close.
class DeviceHandle final : public FileObject {
public:
    DeviceHandle(std::shared_ptr<Device> device, DWORD_PTR open)
        : device_(std::move(device)), open_(open)
    {
        ++device_->openHandles;
    }

    // PreClose runs at once, so that the driver can wake threads blocked in
    // it on this handle; Close waits until the last call in progress on the
    // handle has returned, since the driver frees its open context there.
    // Both run as the kernel, with the process that owned the handle as
    // the caller: on the closing thread, or on the thread of that last call.
    void OnHandleClose(Process &owner) override
    {
        if (HandleCount() != 0 || closed_.exchange(true))
            return;
        {
            ProcessScope asOwner(owner);
            CallScope asKernel;
            if (device_->entries.preClose)
                device_->entries.preClose(open_);
        }
        {
            std::lock_guard<std::mutex> lock(callsLock_);
            owner_ = &owner;
            if (calls_ != 0)
                return;
            owner_ = nullptr;
        }
        Close(owner);
    }

    BOOL Read(LPVOID buffer, DWORD count, LPDWORD done) override
    {
        return Call(FALSE, [&](const StreamEntries &e) -> BOOL {
            if (!e.read)
                return Fail(ERROR_NOT_SUPPORTED, FALSE);
            return Transferred(e.read(open_, buffer, count), done);
        });
    }

    BOOL Write(LPCVOID buffer, DWORD count, LPDWORD done) override
    {
        return Call(FALSE, [&](const StreamEntries &e) -> BOOL {
            if (!e.write)
                return Fail(ERROR_NOT_SUPPORTED, FALSE);
            return Transferred(e.write(open_, buffer, count), done);
        });
    }

    // The driver's Seek moves by a 32-bit distance; the high word reads 0.
    DWORD Seek(LONG distance, PLONG distanceHigh, DWORD method) override
    {
        return Call(INVALID_SET_FILE_POINTER, [&](const StreamEntries &e) -> DWORD {
            if (!e.seek)
                return Fail(ERROR_NOT_SUPPORTED, INVALID_SET_FILE_POINTER);
            DWORD position = e.seek(open_, distance, method);
            if (distanceHigh)
                *distanceHigh = 0;
            return position;
        });
    }

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override
    {
        BOOL result = Call(FALSE, [&](const StreamEntries &e) -> BOOL {
            if (!e.ioControl)
                return Fail(ERROR_NOT_SUPPORTED, FALSE);
            return e.ioControl(open_, code, static_cast<PBYTE>(in), inSize,
                               static_cast<PBYTE>(out), outSize, returned);
        });
        // The power-management gateway's calls are logged beside the
        // service's record of the commands they became.
        if (device_->name == ipm::kGatewayDevice)
            ipm::RecordGatewayCall({code, inSize, outSize, returned != nullptr, result});
        return result;
    }

private:
    void Close(Process &owner)
    {
        {
            ProcessScope asOwner(owner);
            CallScope asKernel;
            if (device_->entries.close)
                device_->entries.close(open_);
        }
        --device_->openHandles;
        LeaveDevice(device_);
    }

    // Runs f(entries) as the kernel while holding a call reference; a
    // deactivated device fails with ERROR_DEVICE_NOT_CONNECTED.  A call
    // that looked the handle up just before it was closed fails with
    // ERROR_INVALID_HANDLE; the last call to return after a close runs the
    // deferred Close, keeping the caller's last error.
    template <class R, class F>
    R Call(R failure, F f)
    {
        {
            std::lock_guard<std::mutex> lock(callsLock_);
            if (closed_.load())
                return Fail(ERROR_INVALID_HANDLE, failure);
            ++calls_;
        }
        R result;
        if (EnterDevice(*device_)) {
            {
                CallScope asKernel;
                result = f(device_->entries);
            }
            LeaveDevice(device_);
        } else {
            result = Fail(ERROR_DEVICE_NOT_CONNECTED, failure);
        }
        Process *owner;
        {
            std::lock_guard<std::mutex> lock(callsLock_);
            owner = --calls_ == 0 ? std::exchange(owner_, nullptr) : nullptr;
        }
        if (owner) {
            DWORD error = GetLastError();
            Close(*owner);
            SetLastError(error);
        }
        return result;
    }

    // A Read or Write result: (DWORD)-1 fails with the driver's error.
    static BOOL Transferred(DWORD count, LPDWORD done)
    {
        if (count == static_cast<DWORD>(-1))
            return FALSE;
        if (done)
            *done = count;
        return TRUE;
    }

    const std::shared_ptr<Device> device_;
    const DWORD_PTR open_;
    std::atomic<bool> closed_{false};
    std::mutex callsLock_;
    int calls_ = 0;             // calls in progress on this handle
    Process *owner_ = nullptr;  // set while Close waits for them
};

bool IsDigits(std::u16string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<std::u16string> DeviceNameOf(std::u16string_view fileName)
{
    // Every name in the device namespace belongs to the device manager, even
    // one no driver could have.
    constexpr std::u16string_view kDeviceSpace = u"\\$device\\";
    if (fileName.size() >= kDeviceSpace.size() &&
        EqualNoCase(fileName.substr(0, kDeviceSpace.size()), kDeviceSpace))
        return std::u16string(fileName.substr(kDeviceSpace.size()));
    // "PFXn:": three characters, a decimal index and a colon.
    if (fileName.size() >= 5 && fileName.back() == u':' &&
        fileName.substr(0, 3).find_first_of(u"\\/:") == std::u16string_view::npos &&
        IsDigits(fileName.substr(3, fileName.size() - 4)))
        return std::u16string(fileName.substr(0, fileName.size() - 1));
    return std::nullopt;
}

HANDLE OpenDevice(std::u16string_view name, DWORD access, DWORD share)
{
    std::shared_ptr<Device> device = FindDevice(name);
    if (!device || !EnterDevice(*device))
        return Fail(ERROR_DEV_NOT_EXIST, INVALID_HANDLE_VALUE);
    if (!device->entries.open) {
        LeaveDevice(device);
        return Fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    }
    DWORD_PTR open;
    DWORD error;
    {
        CallScope asKernel;
        SetLastError(ERROR_SUCCESS);
        open = device->entries.open(device->context, access, share);
        error = GetLastError();
    }
    if (!open) {
        LeaveDevice(device);
        return Fail(error ? error : ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
    }
    // The call's reference now belongs to the handle.
    return InsertHandle(std::make_shared<DeviceHandle>(device, open));
}

} // namespace hosted::devmgr
