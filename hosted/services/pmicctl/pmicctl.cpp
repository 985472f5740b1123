// The PMIC library's stand-in: the kernel-wide PMIC lock, the bus lock it is checked against, and the lock-order check of operating-point changes.
#include <pmicctl.h>

#include <hosted/pmic.h>
#include <hosted/process.h>
#include <hosted/threads.h>

#include <dbgapi.h>
#include <winbase.h>
#include <winfile.h>
#include <winioctl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace hosted::pmic {
namespace {

// The bus driver's lock codes (FILE_DEVICE_UNKNOWN, functions 264 and 265).
constexpr DWORD kIoctlBusLock = CTL_CODE(FILE_DEVICE_UNKNOWN, 264, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kIoctlBusUnlock = CTL_CODE(FILE_DEVICE_UNKNOWN, 265, METHOD_BUFFERED, FILE_ANY_ACCESS);

// pmic is the section that PMIC_Lock and PMIC_UnLock act on. The separate mutex guards only
// busLock and violations.
struct State {
    State() { InitializeCriticalSection(&pmic); }

    CRITICAL_SECTION pmic;
    std::mutex lock; // guards what follows
    const void *busLock = nullptr;
    std::vector<Violation> violations;
};

// Never destroyed: a driver may hold the lock while the process exits.
State &S()
{
    static State *state = new State;
    return *state;
}

} // namespace

// Reads the learned bus lock under the mutex, then searches the list from HeldCriticalSections
// without holding it.
LockState CallerLocks()
{
    const void *bus;
    {
        std::lock_guard lock(S().lock);
        bus = S().busLock;
    }
    std::vector<const void *> held = HeldCriticalSections();
    auto pmic = std::find(held.begin(), held.end(), &S().pmic);
    // When no bus lock has been learned, busAt stays at end, so busHeld and pmicFirst are both
    // false.
    auto busAt = bus ? std::find(held.begin(), held.end(), bus) : held.end();
    LockState state;
    state.pmicHeld = pmic != held.end();
    state.busHeld = busAt != held.end();
    // True only when both sections are held and the PMIC section comes before the bus lock in the
    // held list; for example [pmic, bus] gives true and [bus, pmic] gives false.
    state.pmicFirst = state.pmicHeld && state.busHeld && pmic < busAt;
    return state;
}

bool WatchBusLock(std::u16string_view device)
{
    // The device is opened and driven as the kernel process for the rest of this function.
    ProcessScope kernel(KernelProcess());
    std::u16string name(device);
    HANDLE handle = CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The list is taken just before the lock request, so comparing it with the list afterwards
    // isolates what the request added.
    std::vector<const void *> before = HeldCriticalSections();
    const void *found = nullptr;
    if (DeviceIoControl(handle, kIoctlBusLock, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
        // The one section held now that was not before is the bus lock.
        std::vector<const void *> after = HeldCriticalSections();
        std::vector<const void *> added;
        for (const void *cs : after) {
            if (std::find(before.begin(), before.end(), cs) == before.end())
                added.push_back(cs);
        }
        // If no new section appears, or several do, the bus lock stays unlearned. The unlock is
        // sent after any successful lock request.
        if (added.size() == 1)
            found = added[0];
        DeviceIoControl(handle, kIoctlBusUnlock, nullptr, 0, nullptr, 0, nullptr, nullptr);
    }
    CloseHandle(handle);
    // A failed lock request also returns false here; busLock changes only on success and keeps its
    // earlier value otherwise.
    if (!found)
        return false;
    std::lock_guard lock(S().lock);
    S().busLock = found;
    return true;
}

void ForgetBusLock()
{
    std::lock_guard lock(S().lock);
    S().busLock = nullptr;
}

// Returns the lock state in every case. A violation is recorded whenever the PMIC section was not
// taken before the bus lock, including when neither is held.
LockState CheckOperatingPointChange(DWORD command)
{
    LockState locks = CallerLocks();
    if (locks.pmicFirst)
        return locks;
    NKDbgPrintfW(TEXT("PMIC: command %u changes the operating point without the PMIC lock taken ")
                     TEXT("before the bus lock (PMIC %s, bus %s)\r\n"),
                 command, locks.pmicHeld ? TEXT("held") : TEXT("not held"),
                 locks.busHeld ? TEXT("held") : TEXT("not held"));
    // The debug print happens before the mutex is taken. The violation records the calling
    // thread's ID.
    std::lock_guard lock(S().lock);
    S().violations.push_back({command, CurrentThreadId(), locks});
    return locks;
}

std::vector<Violation> Violations()
{
    std::lock_guard lock(S().lock);
    return S().violations;
}

void ClearViolations()
{
    std::lock_guard lock(S().lock);
    S().violations.clear();
}

} // namespace hosted::pmic

extern "C" BOOL PMIC_Lock(void)
{
    EnterCriticalSection(&hosted::pmic::S().pmic);
    return TRUE;
}

// Returns FALSE without leaving the section when the PMIC section is not among the held sections,
// so an unbalanced unlock leaves it untouched.
extern "C" BOOL PMIC_UnLock(void)
{
    CRITICAL_SECTION &pmic = hosted::pmic::S().pmic;
    std::vector<const void *> held = hosted::HeldCriticalSections();
    if (std::find(held.begin(), held.end(), &pmic) == held.end())
        return FALSE;
    LeaveCriticalSection(&pmic);
    return TRUE;
}
