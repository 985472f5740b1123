// Clock manager, register level: APBC and PMUA clock and reset sequences.
#include "clkmgr_internal.h"

#include <ceddk.h>

#include "ctxclient.h"
#include "soctimer.h"

namespace {

// Offsets are byte counts, added before the cast to a 32-bit register pointer.
volatile ULONG *Reg(PVOID base, DWORD offset)
{
    return reinterpret_cast<volatile ULONG *>(static_cast<BYTE *>(base) + offset);
}

bool IsApbc(ClockIndex clock)
{
    // APBC clocks take the indices from 0 up to, but not including, kApbcClockCount.
    return clock >= 0 && clock < ClockIndex(kApbcClockCount);
}

bool IsPmua(ClockIndex clock)
{
    return clock >= kFirstPmuaClock && clock < ClockIndex(kClockCount);
}

const PmuaClockRow &PmuaRow(ClockIndex clock)
{
    // The PMUA table starts at kFirstPmuaClock, so callers must have checked IsPmua first.
    return kPmuaClocks[clock - kFirstPmuaClock];
}

} // namespace

bool ClkMgr_MapBlocks(ClkMgrBlocks *blocks)
{
    blocks->apbc = CtxClient_GetRegAddr2(PXA_PERIPH_APBC, kApbcMapBytes);
    blocks->pmua = CtxClient_GetRegAddr2(PXA_PERIPH_PMUA, kPmuaMapBytes);
    // Both blocks are always mapped, and the call fails if either mapping returns NULL.
    return blocks->apbc && blocks->pmua;
}

void ClkMgr_AssertReset(const ClkMgrBlocks &blocks, ClockIndex clock)
{
    if (IsApbc(clock)) {
        volatile ULONG *reg = Reg(blocks.apbc, kApbcClocks[clock].offset);
        // The reset bit stays set after the pulse delay; the next ClkMgr_ConfigureClock clears it.
        WRITE_REGISTER_ULONG(reg, READ_REGISTER_ULONG(reg) | kApbcReset);
        SocTimer_DelayUs(kApbcResetPulseUs);
    } else if (IsPmua(clock)) {
        const PmuaClockRow &row = PmuaRow(clock);
        volatile ULONG *reg = Reg(blocks.pmua, row.offset);
        // PMUA reset bits are active low: clearing them holds the unit.
        WRITE_REGISTER_ULONG(reg, READ_REGISTER_ULONG(reg) & ~row.resetMask);
        READ_REGISTER_ULONG(reg);
    }
}

// A negative select, enable or aux leaves that field as it is in the register.
void ClkMgr_ConfigureClock(const ClkMgrBlocks &blocks, ClockIndex clock, LONG select, LONG enable,
                           LONG aux)
{
    if (IsPmua(clock)) {
        ClkMgr_ConfigurePmuaClock(blocks, clock, select, enable, aux);
        return;
    }
    if (!IsApbc(clock))
        return;

    const ApbcClockRow &row = kApbcClocks[clock];
    volatile ULONG *reg = Reg(blocks.apbc, row.offset);
    // kApbcReset is dropped from the value read, so any configure releases a reset left by
    // ClkMgr_AssertReset.
    DWORD v = READ_REGISTER_ULONG(reg) & ~kApbcReset;
    if (select >= 0)
        v = (v & ~kApbcSelectMask) | ((DWORD(select) & 7) << kApbcSelectShift);
    if (enable >= 0)
        v = (v & ~kApbcEnableMask) | (DWORD(enable) & kApbcEnableMask);
    if (aux >= 0 && row.hasAuxBit)
        v = aux == 1 ? (v | kApbcAux) : (v & ~kApbcAux);
    WRITE_REGISTER_ULONG(reg, v & kApbcWriteMask);
    // The new function clock needs its settle time before the unit is used.
    SocTimer_DelayUs(row.settleUs[(v & kApbcSelectMask) >> kApbcSelectShift]);
}

void ClkMgr_ConfigurePmuaClock(const ClkMgrBlocks &blocks, ClockIndex clock, LONG select,
                               LONG enable, LONG aux)
{
    if (!IsPmua(clock))
        return;

    const PmuaClockRow &row = PmuaRow(clock);
    volatile ULONG *reg = Reg(blocks.pmua, row.offset);
    // Setting resetMask releases the active-low reset before the other fields change.
    DWORD v = READ_REGISTER_ULONG(reg) | row.resetMask;
    if (select >= 0)
        v = (v & ~row.selectMask) | ((DWORD(select) << kPmuaSelectShift) & row.selectMask);
    if (enable >= 0) {
        // kPmuaEnableAll is stripped from the shifted bits; when it is set, every enable bit
        // outside kPmuaBasicEnableMask is also turned on.
        DWORD bits = DWORD(enable) & ~DWORD(kPmuaEnableAll);
        v = (v & ~row.enableMask) | ((bits << kPmuaEnableShift) & row.enableMask);
        if (enable & kPmuaEnableAll)
            v |= row.enableMask & ~kPmuaBasicEnableMask;
    }
    if (aux >= 0) {
        // The aux field is cleared first, and auxValue is applied only when aux is 1.
        v &= ~row.auxMask;
        if (aux == 1)
            v |= row.auxMask & row.auxValue;
    }
    WRITE_REGISTER_ULONG(reg, v);
    // Every PMUA write is read back before the unit is used.
    READ_REGISTER_ULONG(reg);
}
