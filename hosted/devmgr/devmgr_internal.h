// Internal declarations of the device manager and the file API: devices, the objects file handles name, and name parsing.
#pragma once

#include <devload.h>
#include <hosted/handles.h>
#include <winbase.h>
#include <winfile.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hosted::devmgr {

// Sets the calling thread's last error and returns the API's failure value:
// the one place where a device-manager or file failure becomes a Win32 error.
template <class T>
T Fail(DWORD error, T value)
{
    SetLastError(error);
    return value;
}

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

// The stream entry points bound from a driver library; null when not exported.
struct StreamEntries {
    PFN_DEV_INIT init = nullptr;
    PFN_DEV_DEINIT deinit = nullptr;
    PFN_DEV_PREDEINIT preDeinit = nullptr;
    PFN_DEV_OPEN open = nullptr;
    PFN_DEV_CLOSE close = nullptr;
    PFN_DEV_PRECLOSE preClose = nullptr;
    PFN_DEV_READ read = nullptr;
    PFN_DEV_WRITE write = nullptr;
    PFN_DEV_SEEK seek = nullptr;
    PFN_DEV_IOCONTROL ioControl = nullptr;
    PFN_DEV_POWERUP powerUp = nullptr;
    PFN_DEV_POWERDOWN powerDown = nullptr;
};

// One device instance.  Its fields are written before it becomes Active and
// read-only afterwards; state and refs are guarded by the manager's lock.
struct Device {
    enum class State { Initialising, Active, Dying, Gone };

    HANDLE handle = nullptr;
    std::u16string key;
    std::u16string activeKey;
    std::u16string dll;
    std::u16string prefix;
    std::u16string name; // "PFXn:"
    DWORD index = 0;
    DWORD order = 0;
    HMODULE module = nullptr;
    StreamEntries entries;
    DWORD_PTR context = 0;

    State state = State::Initialising;
    // The activation itself, each open handle and each call in progress hold
    // one reference; Deinit runs when a dying device drops its last one.
    int refs = 0;
    // Handles open on the device, for listings.
    std::atomic<int> openHandles{0};
};

// Takes a call reference on an active device; false once it is deactivated.
bool EnterDevice(Device &device);
// Drops a reference; the last one of a dying device runs its Deinit.
void LeaveDevice(const std::shared_ptr<Device> &device);

// The active device with this name ("PFXn", without the colon, any case).
std::shared_ptr<Device> FindDevice(std::u16string_view name);

// "PFXn:" (any case) or "\$device\PFXn" -> "PFXn"; nullopt for any other
// name, which then belongs to the file system.
std::optional<std::u16string> DeviceNameOf(std::u16string_view fileName);

// ---------------------------------------------------------------------------
// Objects named by file handles
// ---------------------------------------------------------------------------

// A device handle or a hosted file.  Each operation sets the last error
// itself when it fails.
class FileObject : public KernelObject {
public:
    virtual BOOL Read(LPVOID buffer, DWORD count, LPDWORD done) = 0;
    virtual BOOL Write(LPCVOID buffer, DWORD count, LPDWORD done) = 0;
    virtual DWORD Seek(LONG distance, PLONG distanceHigh, DWORD method) = 0;
    virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned)
    {
        return Fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    virtual DWORD Size(LPDWORD high) { return Fail(ERROR_NOT_SUPPORTED, INVALID_FILE_SIZE); }
    virtual BOOL Flush() { return Fail(ERROR_NOT_SUPPORTED, FALSE); }
};

// The device side of CreateFileW: a handle in the current process, or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenDevice(std::u16string_view name, DWORD access, DWORD share);

// The file-system side of CreateFileW, DeleteFileW and CreateDirectoryW.
HANDLE OpenHostFile(std::u16string_view fileName, DWORD access, DWORD share,
                    DWORD disposition);
BOOL DeleteHostFile(std::u16string_view fileName);
BOOL CreateHostDirectory(std::u16string_view pathName);

// The file-system side of FindFirstFileW, FindNextFileW and FindClose.
HANDLE FindFirstHostFile(std::u16string_view pattern, WIN32_FIND_DATAW &data);
BOOL FindNextHostFile(HANDLE search, WIN32_FIND_DATAW &data);
BOOL CloseHostSearch(HANDLE search);

} // namespace hosted::devmgr
