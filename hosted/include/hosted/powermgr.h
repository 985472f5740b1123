// The power manager's stand-in: activity timers from the registry, their named events, and the watcher that turns a timer Inactive after its time-out.
#pragma once

#include <wintypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::pm {

// Activity timers are configured below HKEY_LOCAL_MACHINE, one subkey per
// timer named after it:
//   "Timeout"      REG_DWORD, minutes without activity before the timer turns
//                  Inactive; 0 keeps it Active for good.  A timer without it
//                  is skipped.
//   "WakeSources"  REG_MULTI_SZ, optional: SYSINTR numbers (decimal or 0x
//                  hex) whose wake-up counts as activity on the timer.
inline constexpr char16_t kActivityTimersKey[] =
    u"System\\CurrentControlSet\\Control\\Power\\ActivityTimers";

// The named events of timer `name`, made by Start:
//   "PowerManager/ActivityTimer/<name>"  auto-reset: a component sets it to
//                                        report activity; the watcher
//                                        consumes it
//   "PowerManager/<name>_Active"         manual-reset: set while the timer is
//                                        Active
//   "PowerManager/<name>_Inactive"       manual-reset: set when the time-out
//                                        passed without activity
// The manager sets exactly one of the last two at each change; a listener
// that resets the Inactive event itself does not change the timer's state.
std::u16string ActivityEventName(std::u16string_view name);
std::u16string ActiveEventName(std::u16string_view name);
std::u16string InactiveEventName(std::u16string_view name);

struct TimerInfo {
    std::u16string name;             // the subkey's name
    uint64_t timeoutMs;              // 0: never times out
    std::vector<DWORD> wakeSources;  // SYSINTRs from "WakeSources"
    bool active;
};

// Reads the timers, creates their events in the kernel process (Active set,
// Inactive reset, the time-out counted from now on the hosted clock) and
// starts the watcher thread.  False when already started.  A timer whose key
// or events are unusable is skipped with a line in the debug output; no
// timers at all is not an error.
bool Start();
// Stops the watcher, joins it and closes the manager's event handles (events
// that others still hold open live on).  Nothing when not started.
void Stop();
bool Running();

// Activity on the timer, as if its activity event were set, applied before
// the call returns.  False for an unknown timer (names compare without case).
bool ReportActivity(std::u16string_view name);
// A wake-up from sysIntr: activity on every timer that lists it in
// "WakeSources".  Returns how many timers that touched.
size_t ReportWake(DWORD sysIntr);
// False for an Inactive or unknown timer.
bool IsActive(std::u16string_view name);
// Every timer in registry order; empty when not started.
std::vector<TimerInfo> Timers();

// A suspend and a resume as the manager makes them: PowerDown to every
// device (last loaded first), then PowerUp to every device (in load order);
// a wake-up from a SYSINTR enabled as a wake source counts as activity on
// the timers that list it.
void Suspend();
void Resume(DWORD wakeSysIntr);

// -- Test hooks ----------------------------------------------------------

// Replaces the timer's time-out (0: never), counted from its last activity:
// a time-out that has already passed turns it Inactive at once.  False for
// an unknown timer.
bool SetTimeoutMs(std::u16string_view name, uint64_t ms);
// Returns once the watcher has handled every activity event set before the
// call and every time-out due at the hosted time of the call.  Nothing when
// not started.
void Settle();

// -- Shell, user activity and notifications ------------------------------

// The shell's event, set once the shell is up; the manager's user-activity
// events (those of an activity timer named "UserActivity").  All
// manual-reset.
inline constexpr char16_t kShellReadyEvent[] = u"SYSTEM/ShellAPIReady";
inline constexpr char16_t kUserActiveEvent[] = u"PowerManager/UserActivity_Active";
inline constexpr char16_t kUserInactiveEvent[] = u"PowerManager/UserActivity_Inactive";

// The shell is up: sets "SYSTEM/ShellAPIReady" (made if missing).
void SignalShellReady();
// Sets the user-activity event of that state and resets the other, as the
// manager does when the user's state changes.
void SignalUserActivity(bool active);

// Posts a POWER_BROADCAST to every queue whose RequestPowerNotifications
// flags include the message (an empty state name has Length 0).
void PostPowerBroadcast(DWORD message, DWORD flags, std::u16string_view state);
// A suspend (PBT_TRANSITION to "suspend") and a resume (PBT_RESUME, then
// PBT_TRANSITION to "on").
void NotifySuspend();
void NotifyResume();

// A device of the class arrives or leaves: every queue that asked for the
// class gets a DEVDETAIL (cbName: the name's bytes with its terminator).
// Present devices are announced to later requests made with fAll.
// DetachDevice is false for a device not present.
void AttachDevice(const GUID &deviceClass, std::u16string_view name);
bool DetachDevice(const GUID &deviceClass, std::u16string_view name);
// A DEVDETAIL as given, cbName included, to the class's queues.
void PostDeviceDetail(const GUID &deviceClass, bool attached, std::u16string_view name, int cbName);

// Requests in force.
size_t PowerNotificationRequests();
size_t DeviceNotificationRequests();

// Every SetSystemPowerState call.
struct SystemPowerStateCall {
    std::u16string state; // empty when no name was given
    bool named;
    DWORD stateFlags;
    DWORD options;
};
std::vector<SystemPowerStateCall> SystemPowerStateCalls();

} // namespace hosted::pm
