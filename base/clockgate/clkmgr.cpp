// Clock manager: owner tokens, per-clock locks and power-state changes of each client's clocks.
#include "clkmgr.h"

#include <pkfuncs.h>
#include <hosted/process.h>

#include <atomic>

#include "clkmgr_internal.h"
#include "ctxclient.h"
#include "soctimer.h"

namespace {

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

struct ClockRuntime {
    // Made on the clock's first use and kept for the life of the process.
    std::atomic<ILock *> lock{nullptr};
    // Under the clock's lock: the state last applied (unused for the shared
    // clock) and the shared clock's count of D0 requests.
    DWORD state = D4;
    DWORD refcount = 0;
};

// The manager's data lives once per process, as a DLL's data does.
struct ClkMgrState {
    ClkMgrState() { InitializeCriticalSection(&lockCreation); }
    // The locks live as long as the process and go with it.
    ~ClkMgrState()
    {
        for (ClockRuntime &clock : clocks)
            delete clock.lock.load();
        DeleteCriticalSection(&lockCreation);
    }
    ClkMgrState(const ClkMgrState &) = delete;
    ClkMgrState &operator=(const ClkMgrState &) = delete;

    // Serialises the first creation of a clock's lock, so that two callers
    // meeting a clock for the first time get one lock.
    CRITICAL_SECTION lockCreation;
    // One caller drives a client, which the token enforces; the check and
    // the update are not under a lock.
    std::array<std::atomic<ClockOwnerToken>, CLKMGR_CLIENT_COUNT> tokens{};
    std::array<ClockRuntime, kClockCount> clocks;
};

hosted::ProcessLocal<ClkMgrState> g_clkmgr;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The clock's lock, created through socbase on first use; NULL when it
// cannot be made.
ILock *ClockLock(ClkMgrState &state, ClockIndex clock)
{
    ClockRuntime &runtime = state.clocks[clock];
    ILock *lock = runtime.lock.load(std::memory_order_acquire);
    if (lock)
        return lock;
    EnterCriticalSection(&state.lockCreation);
    lock = runtime.lock.load(std::memory_order_acquire);
    if (!lock) {
        lock = CtxClient_CreateLock3(CTX_LOCK_CRITICAL_SECTION, INFINITE, nullptr);
        // Without socbase the stub hands out an invalid lock, not NULL.
        if (lock == CTX_INVALID_LOCK)
            lock = nullptr;
        if (lock)
            runtime.lock.store(lock, std::memory_order_release);
    }
    LeaveCriticalSection(&state.lockCreation);
    return lock;
}

// The settings of one power state, the reset-when-off rule included.
void Program(const ClkMgrBlocks &blocks, ClockIndex clock, const ClockStateConfig &cfg)
{
    ClkMgr_ConfigureClock(blocks, clock, cfg.select, cfg.enable, cfg.aux);
    if (cfg.resetWhenOff != 0 && cfg.enable == 0)
        ClkMgr_AssertReset(blocks, clock);
}

// With the clock's lock held.
void ApplyState(const ClkMgrBlocks &blocks, ClockRuntime &runtime, ClockIndex clock, DWORD power,
                BOOL pulseReset)
{
    const ClockRow &row = kClocks[clock];
    const ClockStateConfig &cfg = row.config[power];

    if (!row.shared) {
        // An unchanged state is left alone, without a pulse.
        if (runtime.state == power)
            return;
        if (pulseReset)
            ClkMgr_AssertReset(blocks, clock);
        Program(blocks, clock, cfg);
        runtime.state = power;
        return;
    }

    // The shared clock counts D0 and D4 only: the first D0 switches it on,
    // the D4 that brings the count back to 0 switches it off.
    if (power != D0 && power != D4)
        return;
    DWORD on = power == D0 ? 1 : 0;
    if (runtime.refcount + on == 1) {
        if (runtime.refcount == 0 && pulseReset)
            ClkMgr_AssertReset(blocks, clock);
        Program(blocks, clock, cfg);
        runtime.refcount = on;
    } else if (on) {
        ++runtime.refcount;
    } else if (runtime.refcount != 0) {
        --runtime.refcount;
    }
}

// A fresh owner for D0..D3 from the latched timer count (never 0), none
// for D4.
ClockOwnerToken NewToken(DWORD power)
{
    if (power == D4)
        return 0;
    ClockOwnerToken token = SocTimer_ReadCounter(0);
    return token != 0 ? token : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

CLKMGR_API BOOL CLKMGR_ActiveClientClock(PeripheralId client, CEDEVICE_POWER_STATE state,
                                         BOOL pulseReset, ClockOwnerToken *token)
{
    DWORD power = static_cast<DWORD>(state);
    if (client >= CLKMGR_CLIENT_COUNT || power >= kPowerStateCount)
        return Fail(ERROR_INVALID_PARAMETER);

    // The token is the caller's memory: it is read and written back under
    // guard, so that a bad pointer fails the call instead of the thread.
    ClockOwnerToken given;
    if (!CeSafeCopyMemory(&given, token, sizeof given) ||
        !CeSafeCopyMemory(token, &given, sizeof given))
        return Fail(ERROR_INVALID_PARAMETER);

    const ClockClientRow &row = kClockClients[client];
    if (row.count == 0 || row.clocks[0] == kNoClock)
        return Fail(ERROR_NOT_SUPPORTED);

    ClkMgrState &manager = g_clkmgr.Get();
    ClockOwnerToken owner = manager.tokens[client].load();
    if (owner != 0 && given != owner)
        return Fail(ERROR_ACCESS_DENIED);

    // Every register the call may touch must be reachable before anything
    // changes: the APBC and PMUA clocks, and the blocks behind the settle
    // and reset waits and the token (a delay of 0 maps them and waits not).
    ClkMgrBlocks blocks;
    if (!ClkMgr_MapBlocks(&blocks) || !SocTimer_DelayUs(0))
        return Fail(ERROR_DEV_NOT_EXIST);

    // The new owner is in place before any clock is touched.
    ClockOwnerToken fresh = NewToken(power);
    if (!CeSafeCopyMemory(token, &fresh, sizeof fresh))
        return Fail(ERROR_INVALID_PARAMETER);
    manager.tokens[client].store(fresh);

    for (DWORD i = 0; i < row.count; ++i) {
        ClockIndex clock = row.clocks[i];
        if (clock == kNoClock)
            continue;
        ILock *lock = ClockLock(manager, clock);
        if (!lock)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        if (!CtxClient_DoLock(lock))
            return Fail(ERROR_NOT_READY);
        ApplyState(blocks, manager.clocks[clock], clock, power, pulseReset);
        CtxClient_DoUnlock(lock);
    }
    return TRUE;
}
