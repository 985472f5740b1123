// SoC timer helpers: counter reads, busy-wait delays on counter 0 and the core-clock frequency.
#include "soctimer.h"

#include <ceddk.h>
#include <hosted/process.h>

#include <atomic>
#include <cstdint>

#ifdef SOCTIMER_IN_SOCBASE
#include "socbase.h"
#else
#include "ctxclient.h"
#endif

namespace {

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// Core clock sources by PMUA source select; select 2 is PLL2.
constexpr DWORD kCoreSourceHz[4] = {312000000, 624000000, 0, 26000000};
constexpr DWORD kCoreSourcePll2 = 2;
constexpr DWORD kPll2ReferenceHz = 26000000;

// Iterations of the settle spin between latching counter 0 and reading
// the latch (a count-down from 100 to 0).
constexpr DWORD kLatchSpin = 101;
// Below this many ticks the wait is a spin alone, without a poll.
constexpr DWORD kFirstPolledTicks = 3;
// Cycles the spin set-up and the poll cost, and cycles per spin iteration.
constexpr DWORD kSpinOverheadCycles = 40;
constexpr DWORD kCyclesPerSpin = 4;

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

// The cached block bases; a library's data lives once per process.  A block
// once mapped keeps its address for the life of the process.
struct SocTimerState {
    std::atomic<PVOID> timerBase{nullptr};
    std::atomic<PVOID> pmuaBase{nullptr};
    std::atomic<PVOID> mpmuBase{nullptr};
};

hosted::ProcessLocal<SocTimerState> g_timer;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

PVOID RegisterBlock(PeripheralId id)
{
#ifdef SOCTIMER_IN_SOCBASE
    return PXA_CTX_GetRegAddr2(id, 0);
#else
    return CtxClient_GetRegAddr2(id, 0);
#endif
}

// The block's base from the cache, mapped on first use; a failed map is
// tried again on the next call.
PVOID CachedBlock(std::atomic<PVOID> &cache, PeripheralId id)
{
    PVOID base = cache.load(std::memory_order_acquire);
    if (base)
        return base;
    // Two first callers may both map; they store the same address.
    base = RegisterBlock(id);
    if (base)
        cache.store(base, std::memory_order_release);
    return base;
}

volatile ULONG *Reg(PVOID base, DWORD offset)
{
    return reinterpret_cast<volatile ULONG *>(static_cast<BYTE *>(base) + offset);
}

// An empty count-down loop of the given number of iterations.
void Spin(DWORD iterations)
{
    volatile DWORD left = iterations;
    while (left != 0)
        left = left - 1;
}

DWORD Pll2Divisor(DWORD code)
{
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 3;
    case 2:
        return 2;
    default:
        return code + 2;
    }
}

// The blocks the core-clock calculation reads.
struct ClockBlocks {
    PVOID pmua;
    PVOID mpmu;
};

// False when the PMUA or MPMU block cannot be mapped.
bool MapClockBlocks(ClockBlocks *blocks)
{
    SocTimerState &state = g_timer.Get();
    blocks->pmua = CachedBlock(state.pmuaBase, PXA_PERIPH_PMUA);
    blocks->mpmu = CachedBlock(state.mpmuBase, PXA_PERIPH_MPMU);
    return blocks->pmua && blocks->mpmu;
}

DWORD CpuClockHz(const ClockBlocks &blocks)
{
    DWORD select = (READ_REGISTER_ULONG(Reg(blocks.pmua, SOCTIMER_PMUA_CORE_SOURCE)) >> 2) & 3;
    if (select == kCoreSourcePll2) {
        DWORD pll2 = READ_REGISTER_ULONG(Reg(blocks.mpmu, SOCTIMER_MPMU_PLL2));
        DWORD feedback = (pll2 >> 14) & 0x1FF;
        DWORD code = (pll2 >> 23) & 0x1F;
        // Feedback times 26 MHz overflows 32 bits from a feedback of 166 on.
        uint64_t result = uint64_t(feedback) * kPll2ReferenceHz / Pll2Divisor(code);
        return result > UINT32_MAX ? UINT32_MAX : DWORD(result);
    }
    DWORD divider = (READ_REGISTER_ULONG(Reg(blocks.pmua, SOCTIMER_PMUA_CORE_DIVIDER)) & 7) + 1;
    return kCoreSourceHz[select] / divider;
}

} // namespace

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

PVOID SocTimer_GetBase()
{
    return CachedBlock(g_timer.Get().timerBase, PXA_PERIPH_TIMER_U1);
}

DWORD SocTimer_GetCpuClockHz()
{
    ClockBlocks blocks;
    if (!MapClockBlocks(&blocks)) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return 0;
    }
    return CpuClockHz(blocks);
}

DWORD SocTimer_ReadCounter(DWORD timer)
{
    if (timer > 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PVOID base = SocTimer_GetBase();
    if (!base) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return 0;
    }
    if (timer == 0) {
        WRITE_REGISTER_ULONG(Reg(base, SOCTIMER_COUNTER0_LATCH), 1);
        Spin(kLatchSpin);
        return READ_REGISTER_ULONG(Reg(base, SOCTIMER_COUNTER0_LATCH));
    }
    // Counters 1 and 2 run on a clock of their own: a read that meets an
    // update may be torn, so only two equal reads in a row are trusted.
    volatile ULONG *counter = Reg(base, timer == 1 ? SOCTIMER_COUNTER1 : SOCTIMER_COUNTER2);
    DWORD value = READ_REGISTER_ULONG(counter);
    for (;;) {
        DWORD again = READ_REGISTER_ULONG(counter);
        if (again == value)
            return value;
        value = again;
    }
}

BOOL SocTimer_WaitTicks(volatile ULONG *counter, DWORD cyclesPerTick, DWORD ticks)
{
    if (!counter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD start = READ_REGISTER_ULONG(counter);
    // The spin covers most of the wait; the product wraps in 32 bits as on
    // the device.
    DWORD cycles = cyclesPerTick * ticks;
    DWORD spins = cycles > kSpinOverheadCycles ? (cycles - kSpinOverheadCycles) / kCyclesPerSpin : 0;
    Spin(spins != 0 ? spins : 1);
    if (ticks < kFirstPolledTicks)
        return TRUE;
    // The unsigned difference survives a wrap of the counter.
    while (DWORD(READ_REGISTER_ULONG(counter) - start) < ticks) {
    }
    return TRUE;
}

BOOL SocTimer_DelayUs(DWORD us)
{
    PVOID base = SocTimer_GetBase();
    ClockBlocks blocks;
    // Refused before any wait when a block is missing, rather than reading
    // through a NULL base.
    if (!MapClockBlocks(&blocks) || !base) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return FALSE;
    }
    volatile ULONG *counter = Reg(base, SOCTIMER_COUNTER0);

    // 828 counts per 256 us, not 832: the spin and the calls make up the
    // rest.  The core clock is read again for every block, as it may
    // change while a long delay runs.
    for (DWORD block = us >> 8; block != 0; --block)
        SocTimer_WaitTicks(counter, CpuClockHz(blocks) / SOCTIMER_COUNTER0_HZ, SOCTIMER_BLOCK_TICKS);

    DWORD remainder = us & 0xFF;
    if (remainder != 0) {
        // 3.25 counts per us less 3; a remainder of 1 spins 2 counts.
        DWORD ticks = remainder < 2 ? 2 : 13 * remainder / 4 - 3;
        SocTimer_WaitTicks(counter, CpuClockHz(blocks) / SOCTIMER_COUNTER0_HZ, ticks);
    }
    return TRUE;
}
